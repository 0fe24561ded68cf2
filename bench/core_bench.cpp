// Throughput of the core, per kernel, on in-memory input: the kernel alone
// on 64 KiB chunks of names and of one long word, and the tool's loop
// (list_words) from memory to an output that takes every write.  Bytes per
// second are input bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/kernels/kernel.h"
#include "core/line_output.h"
#include "core/list_words.h"
#include "list_fakes.h"
#include "names.h"

namespace {

constexpr std::size_t kInputSize = std::size_t{16} << 20;
constexpr std::size_t kChunk = std::size_t{64} << 10;

std::string make_input(bool separated) {
  amici::bench::Random random{2026};
  std::string text;
  amici::bench::append_names(
      random, text, kInputSize,
      separated ? amici::bench::Layout::names : amici::bench::Layout::word);
  text.resize(kInputSize);
  return text;
}

const std::string& input(bool separated) {
  static const std::string names = make_input(true);
  static const std::string word = make_input(false);
  return separated ? names : word;
}

// The kernel 64 KiB at a time through `size` bytes of the input: all of
// it, or only its first chunk over and over, as the tool squeezes a chunk
// it has just read, with input and output in the processor's cache.
void squeeze(benchmark::State& state, const amici::Kernel* kernel,
             bool separated, bool one_chunk) {
  const std::string& text = input(separated);
  const std::size_t size = one_chunk ? kChunk : text.size();
  std::vector<char> out(amici::output_room(kernel->line_end, kChunk));
  for (auto _ : state) {
    bool in_word = false;
    for (std::size_t at = 0; at < size; at += kChunk) {
      benchmark::DoNotOptimize(
          kernel->squeeze(text.data() + at, kChunk, out.data(), &in_word));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

void lister(benchmark::State& state, const amici::Kernel* kernel) {
  const std::string& text = input(true);
  for (auto _ : state) {
    amici::testing_fakes::ScriptedList list(text, kChunk);
    amici::testing_fakes::CountingSink sink;
    amici::LineOutput output(sink);
    if (amici::list_words(list, kChunk, output, *kernel).end !=
        amici::Listing::End::kListed) {
      state.SkipWithError("the listing failed");
      return;
    }
    benchmark::DoNotOptimize(sink.written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

int register_all() {
  for (const amici::Kernel* kernel : amici::usable_kernels()) {
    const std::string name = kernel->name;
    benchmark::RegisterBenchmark(("squeeze/names/" + name).c_str(), squeeze,
                                 kernel, true, false);
    benchmark::RegisterBenchmark(("squeeze/word/" + name).c_str(), squeeze,
                                 kernel, false, false);
    benchmark::RegisterBenchmark(("squeeze/names-hot/" + name).c_str(), squeeze,
                                 kernel, true, true);
    benchmark::RegisterBenchmark(("lister/names/" + name).c_str(), lister,
                                 kernel);
  }
  return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
