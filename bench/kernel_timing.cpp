// Throughput of each scanning kernel this processor can run, the CR LF
// ones also as the Windows build calls them, looking for a Ctrl-Z, on
// 16 MiB of names in memory.  Plain C++ and its standard library, so that it
// builds wherever the tool does: the 32-bit Windows cross build too, for which
// no benchmark library is packaged, runs it under Wine.
//
//   amici_kernel_timing [REPETITIONS]
//
// The names are those amici_make_names writes (bench/names.h), taken
// 64 KiB at a time as the tool takes its input: each chunk is copied into
// the buffer, as a read stores it there, then squeezed where it lies.
// Each figure is the median of REPETITIONS (default 9) timings of at
// least 0.1 s each, in GiB/s of the list's bytes, the Windows steps'
// included, so that the time per byte of a kernel and of a step add up.
// One line per figure: what was timed, a tab, the GiB/s.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernels/kernel.h"
#include "names.h"

namespace {

constexpr std::size_t kInputSize = std::size_t{16} << 20;
constexpr std::size_t kChunk = std::size_t{64} << 10;
constexpr std::chrono::duration<double> kLeastTiming{0.1};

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

// GiB/s of `bytes` per call of `pass`: the median of `repetitions`
// timings, each calling it until kLeastTiming has gone by.
template <typename Pass>
double gib_per_second(Pass pass, std::size_t bytes, int repetitions) {
  using Clock = std::chrono::steady_clock;
  pass();  // the caches and the branch predictor warmed
  std::vector<double> rates;
  for (int i = 0; i < repetitions; ++i) {
    const Clock::time_point start = Clock::now();
    std::chrono::duration<double> elapsed{};
    double passes = 0;
    do {
      pass();
      ++passes;
      elapsed = Clock::now() - start;
    } while (elapsed < kLeastTiming);
    rates.push_back(passes * static_cast<double>(bytes) / elapsed.count() /
                    (1024.0 * 1024.0 * 1024.0));
  }
  std::sort(rates.begin(), rates.end());
  const std::size_t middle = rates.size() / 2;
  return rates.size() % 2 != 0 ? rates[middle]
                               : (rates[middle - 1] + rates[middle]) / 2;
}

void report(const std::string& what, double gib) {
  std::printf("%s\t%.2f\n", what.c_str(), gib);
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 9;
  if (argc > 2 || (argc == 2 && (repetitions = std::atoi(argv[1])) < 1)) {
    std::fprintf(stderr, "usage: amici_kernel_timing [REPETITIONS]\n");
    return 2;
  }

  amici::bench::Random random{2026};
  std::string names;
  amici::bench::append_names(random, names, kInputSize,
                             amici::bench::Layout::names);
  names.resize(kInputSize);

  // The lister's buffer holds a chunk behind what it keeps; it starts on
  // a page, and what it holds starts half a page in.
  alignas(4096) static char buffer[2048 + kChunk + 2 * kChunk];
  char* const chunk = buffer + 2048;
  char* const room = chunk + kChunk;

  for (const amici::Kernel* kernel : amici::usable_kernels()) {
    const auto pass = [&] {
      bool in_word = false;
      std::size_t kept = 0;
      for (std::size_t at = 0; at < names.size(); at += kChunk) {
        std::memcpy(chunk, names.data() + at, kChunk);
        kept += squeeze_chunk(*kernel, chunk, kChunk, room, &in_word);
      }
      sink = kept;
    };
    report(std::string(kernel->name) +
               (ends_lines_with_crlf(*kernel) ? " CR LF" : " LF"),
           gib_per_second(pass, names.size(), repetitions));
  }

  // A CR LF kernel as the Windows build calls it: finding the Ctrl-Z that
  // would end the list as it squeezes.
  for (const amici::Kernel* kernel : amici::usable_kernels()) {
    if (kernel->squeeze_text == nullptr) continue;
    const auto pass = [&] {
      bool in_word = false;
      bool ended = false;
      std::size_t kept = 0;
      for (std::size_t at = 0; at < names.size(); at += kChunk) {
        std::memcpy(chunk, names.data() + at, kChunk);
        kept += kernel->squeeze_text(chunk, kChunk, room, &in_word, &ended);
      }
      sink = kept;
    };
    report(std::string(kernel->name) + " CR LF, to a Ctrl-Z",
           gib_per_second(pass, names.size(), repetitions));
  }

  if (std::fflush(stdout) != 0) {
    std::perror("amici_kernel_timing");
    return 1;
  }
  return 0;
}
