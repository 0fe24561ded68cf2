// Throughput of each scanning kernel this processor can run, the CR LF
// ones also as the Windows build calls them, looking for a Ctrl-Z, on
// 16 MiB of names in memory, or on a list of the user's.  Plain C++ and its
// standard library, so that it builds wherever the tool does: the 32-bit
// Windows cross build too, for which no benchmark library is packaged, runs
// it under Wine.
//
//   amici_kernel_timing [--file PATH] [REPETITIONS]
//   amici_kernel_timing [--file PATH] --alternate ROUNDS MIB KERNEL...
//
// The names are those amici_make_names writes (bench/names.h), taken
// 64 KiB at a time as the tool takes its input: each chunk is copied into
// the buffer, as a read stores it there, then squeezed where it lies.
// Each figure is the median of REPETITIONS (default 9) timings of at
// least 0.1 s each, in GiB/s of the list's bytes, the Windows steps'
// included, so that the time per byte of a kernel and of a step add up.
// One line per figure: what was timed, a tab, the GiB/s.
//
// With --alternate, the named kernels and a plain memcpy of the chunks
// are timed in turn, ROUNDS times, the order rotated each round, on MIB
// MiB of names and of the list with varied separators, each taken
// two ways: "driven" as above, and "stream", each chunk squeezed from the
// list into a second buffer.  Each round times a candidate once, over
// whole passes for at least 25 ms; a line gives the median GiB/s and the
// medians of the rounds' ratios to the first kernel named and to memcpy
// (the copy alone, as driven makes it).  Fresh data in every pass, so
// that the branch predictor cannot learn a chunk.
//
// With --file, the list is the file at PATH, read whole into memory, in
// place of the names: all of it without --alternate (its last chunk may
// be short), and with --alternate its first MIB MiB (the file over again
// where it is shorter), in place of both lists.  A list that fits in the
// cache (MIB 1, say) times the kernels in cache, a larger one from
// memory; "driven" squeezes each chunk in cache just after copying it.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kernels/kernel.h"
#include "names.h"

namespace {

constexpr std::size_t kInputSize = std::size_t{16} << 20;
constexpr std::size_t kChunk = std::size_t{64} << 10;
constexpr std::chrono::duration<double> kLeastTiming{0.1};
// One round's timing of a candidate with --alternate.
constexpr std::chrono::duration<double> kLeastRound{0.025};

// Whether a kernel ends each line with CR LF, which can make its output
// longer than its input, so that it cannot squeeze a chunk in place.
bool ends_lines_with_crlf(const amici::Kernel& kernel) {
  return kernel.line_end == amici::LineEnd::crlf;
}

// The one call into a kernel, as the lister makes it: `size` bytes just
// read into `chunk` are squeezed in place, or for a CR LF kernel into
// `room`, which holds twice as many.
std::size_t squeeze_chunk(const amici::Kernel& kernel, char* chunk,
                          std::size_t size, char* room, bool* in_word) {
  char* const out = ends_lines_with_crlf(kernel) ? room : chunk;
  return kernel.squeeze(chunk, size, out, in_word);
}

// Where the results go, so that no pass is optimized away.
volatile std::size_t sink;

// The bytes of the chunk at `at` of a list of `size` bytes.
std::size_t chunk_size(std::size_t size, std::size_t at) {
  return size - at < kChunk ? size - at : kChunk;
}

// A list to time the kernels on, and what a line calls it.
struct List {
  std::string name;
  std::string text;
};

List make_list(const char* name, amici::bench::Layout layout,
               std::size_t size) {
  amici::bench::Random random{2026};
  List list{name, {}};
  amici::bench::append_names(random, list.text, size, layout);
  list.text.resize(size);
  return list;
}

// Reads the file at `path` whole into `text`; false, having said why, when
// it cannot, or when it is empty.
bool read_file(const char* path, std::string& text) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "amici_kernel_timing: %s: %s\n", path,
                 std::strerror(errno));
    return false;
  }
  char block[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    text.append(block, got);
  }
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "amici_kernel_timing: %s: %s\n", path,
                 std::strerror(error));
    return false;
  }
  if (text.empty()) {
    std::fprintf(stderr, "amici_kernel_timing: %s is empty\n", path);
    return false;
  }
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle]
                                : (values[middle - 1] + values[middle]) / 2;
}

// GiB/s of `bytes` per call of `pass`, calling it until `least` has gone
// by.
template <typename Pass>
double one_timing(const Pass& pass, std::size_t bytes,
                  std::chrono::duration<double> least) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::chrono::duration<double> elapsed{};
  double passes = 0;
  do {
    pass();
    ++passes;
    elapsed = Clock::now() - start;
  } while (elapsed < least);
  return passes * static_cast<double>(bytes) / elapsed.count() /
         (1024.0 * 1024.0 * 1024.0);
}

// GiB/s of `bytes` per call of `pass`: the median of `repetitions`
// timings of at least kLeastTiming each.
template <typename Pass>
double gib_per_second(const Pass& pass, std::size_t bytes, int repetitions) {
  pass();  // the caches and the branch predictor warmed
  std::vector<double> rates;
  for (int i = 0; i < repetitions; ++i) {
    rates.push_back(one_timing(pass, bytes, kLeastTiming));
  }
  return median(rates);
}

void report(const std::string& what, double gib) {
  std::printf("%s\t%.2f\n", what.c_str(), gib);
}

const amici::Kernel* find_kernel(std::string_view name) {
  for (const amici::Kernel* kernel : amici::usable_kernels()) {
    if (name == kernel->name) return kernel;
  }
  return nullptr;
}

int alternate(int rounds, const std::vector<List>& lists,
              const std::vector<const amici::Kernel*>& kernels) {
  alignas(4096) static char buffer[2048 + kChunk + 2 * kChunk];
  char* const chunk = buffer + 2048;
  char* const room = chunk + kChunk;
  static char stream_room[2 * kChunk];
  for (const List& list : lists) {
    const std::string& text = list.text;
    for (const bool driven : {true, false}) {
      // Candidate 0 is the copy alone; candidate k > 0 is kernels[k - 1].
      const std::size_t candidates = kernels.size() + 1;
      const auto pass = [&](std::size_t candidate) {
        bool in_word = false;
        std::size_t kept = 0;
        for (std::size_t at = 0; at < text.size(); at += kChunk) {
          const std::size_t size = chunk_size(text.size(), at);
          if (candidate == 0) {
            std::memcpy(chunk, text.data() + at, size);
            kept += static_cast<unsigned char>(chunk[0]);
          } else if (driven) {
            std::memcpy(chunk, text.data() + at, size);
            kept += squeeze_chunk(*kernels[candidate - 1], chunk, size, room,
                                  &in_word);
          } else {
            kept += kernels[candidate - 1]->squeeze(text.data() + at, size,
                                                    stream_room, &in_word);
          }
        }
        sink = kept;
      };
      for (std::size_t c = 0; c < candidates; ++c) pass(c);  // warmed
      std::vector<std::vector<double>> rates(candidates);
      for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < candidates; ++k) {
          const std::size_t c =
              (k + static_cast<std::size_t>(round)) % candidates;
          rates[c].push_back(
              one_timing([&] { pass(c); }, text.size(), kLeastRound));
        }
      }
      for (std::size_t c = 0; c < candidates; ++c) {
        std::vector<double> to_first;
        std::vector<double> to_copy;
        for (int round = 0; round < rounds; ++round) {
          const auto r = static_cast<std::size_t>(round);
          to_first.push_back(rates[c][r] / rates[1][r]);
          to_copy.push_back(rates[c][r] / rates[0][r]);
        }
        std::printf("%s %s\t%s\t%.2f GiB/s\t%.3fx %s\t%.3fx memcpy\n",
                    list.name.c_str(), driven ? "driven" : "stream",
                    c == 0 ? "memcpy" : kernels[c - 1]->name, median(rates[c]),
                    median(to_first), kernels[0]->name, median(to_copy));
      }
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// --alternate ROUNDS MIB KERNEL..., argv[1] being --alternate: on the
// file's list when `file` names one, else on names and the varied list.
int alternate_of(int argc, char** argv, const char* file,
                 const std::string& file_text) {
  const int rounds = std::atoi(argv[2]);
  const int mib = std::atoi(argv[3]);
  if (rounds < 1 || mib < 1) {
    std::fprintf(stderr, "amici_kernel_timing: ROUNDS and MIB must be > 0\n");
    return 2;
  }
  std::vector<const amici::Kernel*> kernels;
  for (int i = 4; i < argc; ++i) {
    kernels.push_back(find_kernel(argv[i]));
    if (kernels.back() == nullptr) {
      std::fprintf(stderr, "amici_kernel_timing: no usable kernel %s\n",
                   argv[i]);
      return 2;
    }
  }
  const std::size_t size = static_cast<std::size_t>(mib) << 20;
  std::vector<List> lists;
  if (file != nullptr) {
    List list{file, {}};
    while (list.text.size() < size) list.text += file_text;
    list.text.resize(size);
    lists.push_back(std::move(list));
  } else {
    lists.push_back(make_list("names", amici::bench::Layout::names, size));
    lists.push_back(make_list("varied", amici::bench::Layout::varied, size));
  }
  return alternate(rounds, lists, kernels);
}

// Each usable kernel on `list`, and each CR LF one as the Windows build
// calls it, a line each.
int time_each_kernel(const std::string& list, int repetitions) {
  // The lister's buffer holds a chunk behind what it keeps; it starts on
  // a page, and what it holds starts half a page in.
  alignas(4096) static char buffer[2048 + kChunk + 2 * kChunk];
  char* const chunk = buffer + 2048;
  char* const room = chunk + kChunk;

  for (const amici::Kernel* kernel : amici::usable_kernels()) {
    const auto pass = [&] {
      bool in_word = false;
      std::size_t kept = 0;
      for (std::size_t at = 0; at < list.size(); at += kChunk) {
        const std::size_t size = chunk_size(list.size(), at);
        std::memcpy(chunk, list.data() + at, size);
        kept += squeeze_chunk(*kernel, chunk, size, room, &in_word);
      }
      sink = kept;
    };
    report(std::string(kernel->name) +
               (ends_lines_with_crlf(*kernel) ? " CR LF" : " LF"),
           gib_per_second(pass, list.size(), repetitions));
  }

  // A CR LF kernel as the Windows build calls it: looking for the Ctrl-Z
  // that would end the list, then squeezing what comes before it.
  for (const amici::Kernel* kernel : amici::usable_kernels()) {
    if (kernel->squeeze_text == nullptr) continue;
    const auto pass = [&] {
      bool in_word = false;
      bool ended = false;
      std::size_t kept = 0;
      for (std::size_t at = 0; at < list.size(); at += kChunk) {
        const std::size_t size = chunk_size(list.size(), at);
        std::memcpy(chunk, list.data() + at, size);
        kept += kernel->squeeze_text(chunk, size, room, &in_word, &ended);
      }
      sink = kept;
    };
    report(std::string(kernel->name) + " CR LF, to a Ctrl-Z",
           gib_per_second(pass, list.size(), repetitions));
  }

  if (std::fflush(stdout) != 0) {
    std::perror("amici_kernel_timing");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A file's list, when --file names one; the arguments after it are then
  // read from argv[1] on as without it.
  const char* file = nullptr;
  std::string file_text;
  if (argc >= 3 && std::strcmp(argv[1], "--file") == 0) {
    file = argv[2];
    if (!read_file(file, file_text)) return 1;
    argv += 2;
    argc -= 2;
  }
  if (argc >= 5 && std::strcmp(argv[1], "--alternate") == 0) {
    return alternate_of(argc, argv, file, file_text);
  }
  int repetitions = 9;
  if (argc > 2 || (argc == 2 && (repetitions = std::atoi(argv[1])) < 1)) {
    std::fprintf(stderr,
                 "usage: amici_kernel_timing [--file PATH] [REPETITIONS]\n"
                 "       amici_kernel_timing [--file PATH] --alternate ROUNDS "
                 "MIB KERNEL...\n");
    return 2;
  }
  if (file != nullptr) return time_each_kernel(file_text, repetitions);
  return time_each_kernel(
      make_list("names", amici::bench::Layout::names, kInputSize).text,
      repetitions);
}
