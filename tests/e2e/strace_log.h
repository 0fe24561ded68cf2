// Reading the log that `strace -o LOG` writes of a run of amici.  Shared by
// the end-to-end tests and bench/run-windows, which counts the write calls
// that carry a listing with it.
#ifndef AMICI_TESTS_E2E_STRACE_LOG_H
#define AMICI_TESTS_E2E_STRACE_LOG_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace amici::e2e {

// One line of an strace log: "[PID ]NAME(FD, ..., SIZE) = RESULT", or one
// of the two halves of such a call when another thread's call came in
// between: "NAME(FD, ... <unfinished ...>" and "<... NAME resumed>...)
// = RESULT".
struct TracedCall {
  std::string process;  // the PID, with strace -f
  std::string name;     // empty when the line is no call
  int fd = -1;          // not on a resumed half
  long last_argument = -1;
  long result = -1;
  std::string error;      // the error's name, as "EIO", when it failed
  bool injected = false;  // the result was strace's, by -e inject=
  bool unfinished = false;
  bool resumed = false;
};
TracedCall parse_traced_call(std::string_view line);

// The calls of a log, in order; lines that are no call are left out.
std::vector<TracedCall> traced_calls(const std::filesystem::path& log);

// The bytes that the writes to descriptor `fd` stored, by the log of a
// native run under strace.
std::size_t stored_by_writes(const std::filesystem::path& log, int fd);

// The sizes of the write calls that carried a listing of `listing_size`
// bytes, from the log of `strace -f -e trace=write`: those of the one
// process and descriptor whose writes add up to it.  Under Wine standard
// output is not descriptor 1, and the writes come from a process that
// wine starts.  Empty when no descriptor carried exactly that much.
std::vector<std::size_t> listing_writes(const std::filesystem::path& log,
                                        std::size_t listing_size);

}  // namespace amici::e2e

#endif
