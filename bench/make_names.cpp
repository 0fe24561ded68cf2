// Writes the benchmark's list of names to standard output.
//
//   amici_make_names SIZE          a list of SIZE bytes
//   amici_make_names SIZE word     one word of SIZE bytes: the names run
//                                  together with no whitespace
//   amici_make_names SIZE varied   a list of SIZE bytes whose separators
//                                  vary more: a third of them two bytes
//   amici_make_names SIZE runs     a list of SIZE bytes whose separators
//                                  are runs of 1 to 5 whitespace bytes
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "names.h"

int main(int argc, char** argv) {
  amici::bench::Layout layout = amici::bench::Layout::names;
  if (argc == 3 && std::strcmp(argv[2], "word") == 0) {
    layout = amici::bench::Layout::word;
  } else if (argc == 3 && std::strcmp(argv[2], "varied") == 0) {
    layout = amici::bench::Layout::varied;
  } else if (argc == 3 && std::strcmp(argv[2], "runs") == 0) {
    layout = amici::bench::Layout::runs;
  } else if (argc != 2) {
    std::fprintf(stderr, "usage: amici_make_names SIZE [word|varied|runs]\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long long size = std::strtoull(argv[1], &end, 10);
  if (*end != '\0') {
    std::fprintf(stderr, "amici_make_names: bad size: %s\n", argv[1]);
    return 2;
  }
  amici::bench::Random random{2026};
  std::string block;
  unsigned long long left = size;
  while (left > 0) {
    block.clear();
    amici::bench::append_names(random, block, std::size_t{1} << 16, layout);
    const std::size_t take =
        left < block.size() ? static_cast<std::size_t>(left) : block.size();
    if (std::fwrite(block.data(), 1, take, stdout) != take) {
      std::perror("amici_make_names");
      return 1;
    }
    left -= take;
  }
  if (std::fflush(stdout) != 0) {
    std::perror("amici_make_names");
    return 1;
  }
  return 0;
}
