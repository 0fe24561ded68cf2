// Prints how many write calls carried a listing of SIZE bytes, from the
// log of `strace -f -e trace=write`: bench/run-windows counts amici.exe's
// writes with it, by the same reading of the log as the end-to-end tests.
//
//   amici_listing_writes LOG SIZE
//
// Prints "?" and exits with status 1 when no process and descriptor
// carried exactly SIZE bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/e2e/strace_log.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: amici_listing_writes LOG SIZE\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long long size = std::strtoull(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0') {
    std::fprintf(stderr, "amici_listing_writes: %s: not a size\n", argv[2]);
    return 2;
  }
  const std::size_t writes =
      amici::e2e::listing_writes(argv[1], static_cast<std::size_t>(size))
          .size();
  if (writes == 0) {
    std::puts("?");
    return 1;
  }
  std::printf("%zu\n", writes);
  return 0;
}
