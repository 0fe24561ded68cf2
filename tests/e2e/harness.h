// Runs the real amici binary in a scratch directory and captures what it does.
//
// The binary comes from the environment: AMICI_BIN is its path, and
// AMICI_RUNNER, if set, is a command put in front of it (such as "wine").
// AMICI_TARGET=windows says that the binary is a Windows program, whose
// output lines end in "\r\n".  A runner named qemu-* (qemu-user, for a
// binary built for another processor) is known by its name.
#ifndef AMICI_TESTS_E2E_HARNESS_H
#define AMICI_TESTS_E2E_HARNESS_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace amici::e2e {

struct Outcome {
  std::string out;
  std::string err;
  int exit_status = -1;    // when the process exited
  int signal = 0;          // when a signal ended it
  long peak_rss_kib = 0;   // KiB, with RunOptions::measure_memory
  bool timed_out = false;  // wait_for_at_most() killed it
};

// kFile and kAppendFile put standard output on the file kStdoutFile in
// the run's directory, as `>` and `>>` do; Outcome::out is then the whole
// file when the run has ended, anything it held before included.
enum class Stdout { kPipe, kClosed, kDevFull, kDevNull, kFile, kAppendFile };
inline constexpr const char kStdoutFile[] = "stdout.txt";

struct RunOptions {
  std::vector<std::string> args;    // after the binary
  std::vector<std::string> prefix;  // before the runner and the binary
  std::string binary;               // instead of AMICI_BIN
  Stdout stdout_mode = Stdout::kPipe;
  bool ignore_sigpipe = false;
  bool close_stdout_read_end = false;  // the reader goes away at once
  bool nonblocking_stdout = false;     // start_amici only
  int stderr_fd = -1;                  // start_amici only
  bool stderr_to_stdout = false;       // as 2>&1, after stdout_mode
  std::string stdin_data;
  // Caps the process's address space (KiB) with `ulimit -v`, or under
  // qemu with its -R.
  long address_space_kib = 0;
  // Runs it all under amici_peak_rss, for Outcome::peak_rss_kib: run_amici
  // only.
  bool measure_memory = false;
};

// A scratch directory, removed with everything in it when it goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to the file `name` in the directory.
  void write(const std::string& name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

bool target_is_windows();

// The file name of the runner's program ("" without one), and whether it
// is qemu-user.
std::string runner_name();
bool runner_is_qemu();

// `text` with a CR put in front of each LF, as a Windows program writes
// its lines.
std::string with_crlf(std::string_view text);

// The listing amici prints for these words on its target.
std::string lines(const std::vector<std::string>& words);

// The listing amici prints for the list `list` on its target, by the
// reference model.
std::string listing_of(std::string_view list);

// `count` words of one width ("w0000000", "w0000001", ...), so that a word
// printed cut shows as a short line.
std::vector<std::string> numbered_words(int count);

// The words, each followed by `separator`.
std::string joined(const std::vector<std::string>& words,
                   std::string_view separator);

// Whether `out` is the start of `listing`, cut anywhere.
testing::AssertionResult is_listing_prefix(const std::string& out,
                                           const std::string& listing);

// Whether output that ended early is the start of `listing`, cut only at
// a line end.
testing::AssertionResult is_whole_lines_prefix(const std::string& out,
                                               const std::string& listing);

// Whether output that a fault stopped holds some of `listing`'s lines but
// not all, each whole, from the first: nothing listed before the fault was
// lost, and nothing was cut.
testing::AssertionResult is_cut_short_at_a_line_end(const std::string& out,
                                                    const std::string& listing);

// Runs amici with `dir` as its working directory.
Outcome run_amici(const std::filesystem::path& dir, const RunOptions& run = {});

// Starts amici with its standard output on a pipe and returns at once;
// the caller reads the pipe and collects the process.
struct Started {
  int pid;
  int stdout_fd;
};
// Takes prefix, args, binary, nonblocking_stdout and stderr_fd from `run`.
Started start_amici(const std::filesystem::path& dir,
                    const RunOptions& run = {});
Outcome wait_for(int pid);
// As wait_for(), but a process still running after `seconds` is killed
// (SIGKILL, by its pid) and its outcome says so: a build that would never
// end fails its test instead of hanging it.
Outcome wait_for_at_most(int pid, int seconds);

// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

// Whether the binary under test is a 32-bit ELF program.
bool binary_is_32_bit();

// Whether a program is on PATH.
bool have_program(const std::string& name);

// The words that run amici under strace, logging to `log` (/dev/null for
// none) with these filters and faults; -f, since under Wine the calls are
// made by a process that wine starts.
std::vector<std::string> strace_prefix(const std::filesystem::path& log,
                                       const std::vector<std::string>& args);

bool have_strace();
// Whether strace is installed and the binary is native and run directly,
// with no runner in front: then its own system calls are the ones traced.
bool traces_natively();

// The strace arguments that trace the reads of the list in `dir` alone
// and, unless `inject` is empty, make them fail as it says
// ("error=EIO:when=3" injects -e inject=read:error=EIO:when=3).
std::vector<std::string> trace_list_reads(const std::filesystem::path& dir,
                                          const std::string& inject = "");

// A tmpfs of `size` (as mount takes it, "64k") mounted at `where` for as
// long as this lives; needs root.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& where, const char* size);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

// A memory cgroup that holds at most `limit` bytes, swap included, for as
// long as this lives: a real memory limit, as a container's, under which
// the kernel kills a process that touches more.  Needs root and a
// writable cgroup file system, version 2 or the version 1 memory
// controller.
class MemoryCgroup {
 public:
  explicit MemoryCgroup(std::size_t limit);
  ~MemoryCgroup();
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;
  bool made() const { return !path_.empty(); }
  // Words to put in front of a command, so that it runs inside.
  std::vector<std::string> prefix() const;

 private:
  std::filesystem::path path_;
};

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
