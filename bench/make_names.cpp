// Writes the benchmark's list of names to standard output.
//
//   amici_make_names SIZE [names]  a list of SIZE bytes
//   amici_make_names SIZE word     one word of SIZE bytes: the names run
//                                  together with no whitespace
//   amici_make_names SIZE varied   a list of SIZE bytes whose separators
//                                  vary more: a third of them two bytes
//   amici_make_names SIZE runs     a list of SIZE bytes whose separators
//                                  are runs of 1 to 5 whitespace bytes
//   amici_make_names SIZE single   "First Last\n" lines: no whitespace
//                                  byte next to another
//   amici_make_names SIZE crlf     "First Last\r\n" lines: one space and
//                                  CR LF, nothing else
//
// The list is cut at SIZE bytes, which may fall inside a line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "names.h"

int main(int argc, char** argv) {
  using amici::bench::Layout;
  const struct {
    const char* name;
    Layout layout;
  } kLayouts[] = {{"names", Layout::names},   {"word", Layout::word},
                  {"varied", Layout::varied}, {"runs", Layout::runs},
                  {"single", Layout::single}, {"crlf", Layout::crlf}};
  Layout layout = Layout::names;
  bool known = argc == 2;
  for (const auto& named : kLayouts) {
    if (argc == 3 && std::strcmp(argv[2], named.name) == 0) {
      layout = named.layout;
      known = true;
    }
  }
  if (!known) {
    std::fprintf(stderr,
                 "usage: amici_make_names SIZE "
                 "[names|word|varied|runs|single|crlf]\n");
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
