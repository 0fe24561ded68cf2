// Runs the fuzz target on saved inputs, for a build that has no libFuzzer
// (a cross build under qemu): each argument a file, or a folder whose
// files each are one input.  The target aborts on the first input that
// fails; an argument that gives no input at all fails too.
//   amici_fuzz_replay PATH...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

namespace {

bool replay(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  std::string input(error ? 0 : size, '\0');
  std::ifstream stream(file, std::ios::binary);
  if (error ||
      !stream.read(input.data(), static_cast<std::streamsize>(input.size()))) {
    std::fprintf(stderr, "amici_fuzz_replay: cannot read %s\n", file.c_str());
    return false;
  }
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()),
                         input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: amici_fuzz_replay PATH...\n");
    return 2;
  }
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    std::error_code error;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path, error)) {
      for (const auto& entry :
           std::filesystem::directory_iterator(path, error)) {
        if (entry.is_regular_file(error)) files.push_back(entry.path());
      }
    } else {
      files.push_back(path);
    }
    if (error || files.empty()) {
      std::fprintf(stderr, "amici_fuzz_replay: no input in %s\n", argv[i]);
      return 1;
    }
    for (const auto& file : files) {
      if (!replay(file)) return 1;
      ++inputs;
    }
  }
  std::printf("amici_fuzz_replay: %zu inputs passed\n", inputs);
  return 0;
}
