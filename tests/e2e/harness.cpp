/*
 * Builds a command from environment variables and RunOptions, runs it in a given directory, and
 * checks what came out. Both run_amici and start_amici take their words from command_line before
 * forking, so a missing AMICI_BIN throws in the test process, and both end the child's side in
 * exec_child. run_amici drains the pipes and reaps the process; start_amici leaves both to its
 * caller, who finishes with wait_for or wait_for_at_most. The classes hold a directory, a mount
 * and a cgroup and release them when destroyed. For traced runs, parse_traced_call turns log lines
 * into TracedCall records, from which the write sizes are added up.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "../reference_model.h"

namespace amici::e2e {
namespace {

// A variable that is set but empty yields "", not the fallback.
std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Words are split at white space with no quoting, so a runner path cannot contain a space. The
// result is empty without a runner.
std::vector<std::string> runner_words() {
  return split_words(env_or("AMICI_RUNNER", ""));
}

// The file that amici_peak_rss writes its figure to, in the run's directory.
constexpr const char kPeakFile[] = "peak-rss.txt";

// The words go from the outermost program to the innermost: memory meter, prefix, address space
// cap, runner, binary, arguments. Each program starts the rest, so the shell's cap applies to what
// follows it and not to a tracer in the prefix.
std::vector<std::string> command_line(const std::filesystem::path& dir,
                                      const RunOptions& run) {
  std::vector<std::string> argv;
  if (run.measure_memory) {
    // Beside this program, where the build puts it.
    argv = {(std::filesystem::read_symlink("/proc/self/exe").parent_path() /
             "amici_peak_rss")
                .string(),
            (dir / kPeakFile).string()};
  }
  argv.insert(argv.end(), run.prefix.begin(), run.prefix.end());
  const bool qemu = runner_is_qemu();
  // The shell sets the limit on itself and then execs the remaining words, which keep it. The
  // final "sh" fills $0, so that "$@" starts at the real command.
  if (run.address_space_kib > 0 && !qemu) {
    argv.insert(argv.end(),
                {"/bin/sh", "-c",
                 "ulimit -v " + std::to_string(run.address_space_kib) +
                     " && exec \"$@\"",
                 "sh"});
  }
  std::vector<std::string> emulator = runner_words();
  // The option must come right after the emulator's name, before the program it runs: "qemu-arm -L
  // /x" with 65536 becomes "qemu-arm -R 65536K -L /x".
  if (run.address_space_kib > 0 && qemu) {
    // `ulimit -v` would cap qemu's own memory too, and qemu fails in its
    // own allocations long before amici does: qemu caps the address
    // space it gives the program instead.
    emulator.insert(emulator.begin() + 1,
                    {"-R", std::to_string(run.address_space_kib) + "K"});
  }
  argv.insert(argv.end(), emulator.begin(), emulator.end());
  const std::string binary =
      run.binary.empty() ? env_or("AMICI_BIN", "") : run.binary;
  if (binary.empty()) throw std::runtime_error("AMICI_BIN is not set");
  // The child changes directory before it execs, so a relative path has to be resolved here,
  // against the test's own directory.
  argv.push_back(std::filesystem::absolute(binary).string());
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  return argv;
}

// Reads until end of file, which comes only when every copy of the write end is closed. An
// interrupted read is retried; another error ends the reading and keeps what has arrived.
void read_all(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

// Close-on-exec keeps the spare ends out of the program that is run: a read end left open there
// would hide that the reader has gone. dup2 clears the flag on the copy it makes, so the standard
// descriptors survive the exec.
void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

#ifdef AMICI_SANITIZED_BINARY
// A sanitized binary reserves terabytes of address space for its shadow
// memory, so no `ulimit -v` can show how much memory it really needs.
[[maybe_unused]] const bool kNoUlimit = setenv("AMICI_NO_ULIMIT", "1", 0) == 0;
#endif

// Runs in the forked child and leaves by exec or _exit; a plain exit would run the test process's
// exit handlers and flush its copied buffers a second time. Status 126 means that the directory
// could not be entered, 127 that the program could not be started.
[[noreturn]] void exec_child(const std::filesystem::path& dir,
                             const std::vector<std::string>& argv) {
  if (chdir(dir.c_str()) != 0) _exit(126);
  const bool traced =
      std::any_of(argv.begin(), argv.end(), [](const std::string& arg) {
        return std::filesystem::path(arg).filename() == "strace";
      });
  if (traced) {
    // The leak check stops the process with ptrace, which a tracer already
    // holds; the same runs without the tracer are still checked.
    const std::string asan = env_or("ASAN_OPTIONS", "");
    // The option is added after the existing ones with a colon between: "a=1" becomes
    // "a=1:detect_leaks=0". Only the child's environment changes.
    setenv("ASAN_OPTIONS",
           (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  // execvp finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "amici-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable string, and
  // it holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, std::string_view bytes) const {
  std::ofstream file(path_ / name, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Bytes may sit in the stream's buffer until the flush, so a full disk may show only here.
  if (!file.flush()) throw std::runtime_error("cannot write " + name);
}

bool target_is_windows() { return env_or("AMICI_TARGET", "") == "windows"; }

std::string runner_name() {
  const std::vector<std::string> words = runner_words();
  return words.empty()
             ? ""
             : std::filesystem::path(words.front()).filename().string();
}

bool runner_is_qemu() { return runner_name().starts_with("qemu-"); }

// A CR already in the text is not looked at: "a\n" becomes "a\r\n", but "a\r\n" becomes "a\r\r\n".
std::string with_crlf(std::string_view text) {
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 4);
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

std::string lines(const std::vector<std::string>& words) {
  const std::string listing = joined(words, "\n");
  return target_is_windows() ? with_crlf(listing) : listing;
}

std::string listing_of(std::string_view list) {
  const std::string listing = amici::reference::list_words(list);
  return target_is_windows() ? with_crlf(listing) : listing;
}

std::vector<std::string> numbered_words(int count) {
  std::vector<std::string> words;
  words.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    char word[16];
    // Seven digits keep every word eight characters wide for counts up to 10000000; from there on
    // the words grow longer.
    std::snprintf(word, sizeof word, "w%07d", i);
    words.push_back(word);
  }
  return words;
}

std::string joined(const std::vector<std::string>& words,
                   std::string_view separator) {
  std::string text;
  for (const std::string& word : words) text.append(word).append(separator);
  return text;
}

testing::AssertionResult is_listing_prefix(const std::string& out,
                                           const std::string& listing) {
  const std::size_t common = std::min(out.size(), listing.size());
  std::size_t same = 0;
  while (same < common && out[same] == listing[same]) ++same;
  // Output longer than the listing fails here too, since the comparison stops at the shorter
  // length: "ab\ncd" against "ab\n" matches 3 of 5 bytes. Empty output passes.
  if (same < out.size()) {
    return testing::AssertionFailure()
           << "the " << out.size() << " bytes out are not the start of the "
           << listing.size() << "-byte listing: they differ from byte " << same
           << " on";
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult is_whole_lines_prefix(const std::string& out,
                                               const std::string& listing) {
  testing::AssertionResult prefix = is_listing_prefix(out, listing);
  if (!prefix) return prefix;
  if (!out.empty() && out.back() != '\n') {
    return testing::AssertionFailure()
           << "the last line of " << out.size() << " bytes out was cut";
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult is_cut_short_at_a_line_end(
    const std::string& out, const std::string& listing) {
  testing::AssertionResult whole = is_whole_lines_prefix(out, listing);
  if (!whole) return whole;
  if (out.empty()) {
    return testing::AssertionFailure()
           << "nothing out: the words listed before the fault were lost";
  }
  // The output is already known to be a prefix, so equal sizes mean equal text.
  if (out.size() == listing.size()) {
    return testing::AssertionFailure()
           << "the whole listing is out: the fault cost nothing";
  }
  return testing::AssertionSuccess();
}

// The pipes are drained before the process is waited for: once a pipe is full the child blocks in
// its write, and waiting first would then never end.
Outcome run_amici(const std::filesystem::path& dir, const RunOptions& run) {
  const std::vector<std::string> argv = command_line(dir, run);
  int out[2];
  int err[2];
  int in[2];
  make_pipe(out);
  make_pipe(err);
  make_pipe(in);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(err[1], STDERR_FILENO);
    switch (run.stdout_mode) {
      case Stdout::kPipe:
        dup2(out[1], STDOUT_FILENO);
        break;
      case Stdout::kClosed:
        close(STDOUT_FILENO);
        break;
      case Stdout::kDevFull:
      case Stdout::kDevNull: {
        const int device = open(
            run.stdout_mode == Stdout::kDevFull ? "/dev/full" : "/dev/null",
            O_WRONLY);
        // Status 125 marks a child whose standard output could not be set up, apart from the 126
        // and 127 of exec_child.
        if (device < 0) _exit(125);
        dup2(device, STDOUT_FILENO);
        break;
      }
      case Stdout::kFile:
      case Stdout::kAppendFile: {
        // Append mode keeps what an earlier run left in the file and adds to it; the other mode
        // empties it first.
        const int mode = run.stdout_mode == Stdout::kFile ? O_TRUNC : O_APPEND;
        const int file =
            open((dir / kStdoutFile).c_str(), O_WRONLY | O_CREAT | mode, 0644);
        if (file < 0) _exit(125);
        dup2(file, STDOUT_FILENO);
        break;
      }
    }
    // This has to follow the switch, so that stderr goes wherever stdout has just been sent.
    if (run.stderr_to_stdout) dup2(STDOUT_FILENO, STDERR_FILENO);
    // An ignored signal stays ignored across fork and exec, and the parent may ignore SIGPIPE
    // since an earlier run with input. The disposition is therefore set explicitly in both cases.
    signal(SIGPIPE, run.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    exec_child(dir, argv);
  }
  // The parent's copies of the child's ends must go: with a write end still open here, read_all
  // would never see the end of file, and with in[0] open a write to an ended child would not fail.
  close(out[1]);
  close(err[1]);
  close(in[0]);
  if (run.close_stdout_read_end) close(out[0]);
  // Standard input is fed whole before anything is read back; it is small.
  // amici never reads it and may already have ended: the write must then
  // fail with EPIPE rather than kill the test with SIGPIPE.  The child
  // sets its own disposition above.
  if (!run.stdin_data.empty()) {
    signal(SIGPIPE, SIG_IGN);
    const ssize_t ignored =
        ::write(in[1], run.stdin_data.data(), run.stdin_data.size());
    (void)ignored;
  }
  // Closing the write end gives the child end of file on standard input, at once when there is no
  // data.
  close(in[1]);
  Outcome outcome;
  // amici writes stderr only at its end, so draining stdout first is safe.
  if (!run.close_stdout_read_end) {
    // When stdout goes elsewhere than the pipe, the child's last write end closes at its exec, so
    // this reads nothing and does not block.
    read_all(out[0], outcome.out);
    close(out[0]);
  }
  read_all(err[0], outcome.err);
  close(err[0]);
  const Outcome ended = wait_for(pid);
  // Only the two fields that describe the ending are copied, since assigning the whole Outcome
  // would erase the captured text.
  outcome.exit_status = ended.exit_status;
  outcome.signal = ended.signal;
  if (run.stdout_mode == Stdout::kFile ||
      run.stdout_mode == Stdout::kAppendFile) {
    // The file is read only after the process has been reaped, when its writes are complete.
    outcome.out = read_file(dir / kStdoutFile);
  }
  if (run.measure_memory) {
    std::istringstream figure(read_file(dir / kPeakFile));
    // A missing or empty figure file leaves the peak at 0.
    figure >> outcome.peak_rss_kib;
  }
  return outcome;
}

// The caller owns both results: it must close stdout_fd and collect the pid. Standard input, and
// stderr unless stderr_fd is given, are those of the test process.
Started start_amici(const std::filesystem::path& dir, const RunOptions& run) {
  const std::vector<std::string> argv = command_line(dir, run);
  int out[2];
  make_pipe(out);
  // The flag belongs to the pipe, not to a descriptor: amici inherits it.
  if (run.nonblocking_stdout && fcntl(out[1], F_SETFL, O_NONBLOCK) != 0) {
    throw std::runtime_error("fcntl failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (run.stderr_fd >= 0) dup2(run.stderr_fd, STDERR_FILENO);
    exec_child(dir, argv);
  }
  // Without this the caller, reading stdout_fd, would never reach end of file.
  close(out[1]);
  return {pid, out[0]};
}

namespace {

// Collects the process if it has ended, or waits for it with `options` 0.
// Returns whether it was collected.
bool collect(int pid, int options, Outcome* outcome) {
  int status = 0;
  pid_t got;
  // A signal may interrupt the wait, which is then repeated. Collecting the same pid twice throws,
  // because it is no longer a child.
  while ((got = waitpid(pid, &status, options)) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // waitpid returns 0 only under WNOHANG, while the process is still running.
  if (got == 0) return false;
  // Just one of the two fields is set, so a process killed by a signal keeps exit_status -1, and
  // one that exited keeps signal 0.
  if (WIFEXITED(status)) outcome->exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome->signal = WTERMSIG(status);
  return true;
}

}  // namespace

Outcome wait_for(int pid) {
  Outcome outcome;
  collect(pid, 0, &outcome);
  return outcome;
}

// Polls every 10 ms, looking at the process before the clock, so one that has already ended is
// collected even when `seconds` is 0.
Outcome wait_for_at_most(int pid, int seconds) {
  Outcome outcome;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!collect(pid, WNOHANG, &outcome)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // The pid has not been reaped yet, so it cannot have passed to another process. The collect
      // that follows may block, but SIGKILL cannot be caught. A process that ended just before the
      // kill shows its own exit status along with timed_out.
      kill(pid, SIGKILL);
      collect(pid, 0, &outcome);
      outcome.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return outcome;
}

// A file that cannot be opened reads as empty text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file),
          std::istreambuf_iterator<char>()};
}

// A file that is missing, shorter than five bytes or not ELF counts as not 32-bit. The magic is
// written as two literals because the E would otherwise be read as part of the hex escape.
bool binary_is_32_bit() {
  std::ifstream binary(env_or("AMICI_BIN", ""), std::ios::binary);
  char ident[5] = {};
  binary.read(ident, sizeof ident);
  // ELF's class byte: 1 for 32-bit, 2 for 64-bit.
  return binary &&
         std::memcmp(ident,
                     "\x7f"
                     "ELF",
                     4) == 0 &&
         ident[4] == 1;
}

bool have_program(const std::string& name) {
  const std::string path = env_or("PATH", "/usr/bin:/bin");
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry, which a shell takes as the current directory, is passed over.
    if (dir.empty()) continue;
    dir += '/';
    dir += name;
    if (access(dir.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The result is meant for RunOptions::prefix. -qq silences strace's own notices, and with -f and
// -o each log line starts with the PID that parse_traced_call strips.
std::vector<std::string> strace_prefix(const std::filesystem::path& log,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> prefix = {"strace", "-f", "-qq", "-o", log.string()};
  prefix.insert(prefix.end(), args.begin(), args.end());
  return prefix;
}

bool have_strace() { return have_program("strace"); }

bool traces_natively() {
  return !target_is_windows() && runner_name().empty() && have_strace();
}

std::vector<std::string> trace_list_reads(const std::filesystem::path& dir,
                                          const std::string& inject) {
  // -P narrows the trace to calls on this one file, leaving out reads of libraries and other
  // files.
  std::vector<std::string> args = {"-P", (dir / "amici.dat").string(), "-e",
                                   "trace=read"};
  if (!inject.empty()) args.insert(args.end(), {"-e", "inject=read:" + inject});
  return args;
}

SmallFileSystem::SmallFileSystem(const std::filesystem::path& where,
                                 const char* size)
    : where_(where) {
  std::filesystem::create_directory(where);
  const std::string options = std::string("size=") + size;
  // Without the right to mount this does not throw; callers ask mounted() instead.
  mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // If `where` lies in a ScratchDir, this object has to be destroyed first, or the directory is
  // still a mount point when it is removed.
  if (mounted_) umount(where_.c_str());
}

namespace {

// The kernel refuses a bad cgroup setting at the write itself, so the stream is flushed before its
// state is tested.
bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  return static_cast<bool>(file);
}

}  // namespace

// An empty path_ means that no limited group exists. The PID in the name keeps test programs
// running side by side apart, but allows one group at a time in each.
MemoryCgroup::MemoryCgroup(std::size_t limit) {
  const std::string name = "amici-e2e-" + std::to_string(getpid());
  const std::string bytes = std::to_string(limit);
  // Version 2: the memory controller enabled for the root's children.
  const std::filesystem::path v2 = "/sys/fs/cgroup";
  // mkdir stands last, so nothing is created unless the memory controller is enabled. A failure in
  // any of the three tests goes on to version 1; once the directory is made, version 1 is not
  // tried.
  if (std::filesystem::exists(v2 / "cgroup.subtree_control") &&
      read_file(v2 / "cgroup.subtree_control").find("memory") !=
          std::string::npos &&
      mkdir((v2 / name).c_str(), 0755) == 0) {
    path_ = v2 / name;
    if (!write_text(path_ / "memory.max", bytes) ||
        !write_text(path_ / "memory.swap.max", "0")) {
      // A group without its limits is removed at once, so that made() is true only for one that
      // really caps memory.
      rmdir(path_.c_str());
      path_.clear();
    }
    return;
  }
  const std::filesystem::path v1 = "/sys/fs/cgroup/memory";
  if (mkdir((v1 / name).c_str(), 0755) != 0) return;
  path_ = v1 / name;
  // Without swap accounting the limit holds for memory alone, which
  // without swap is the same.
  write_text(path_ / "memory.memsw.limit_in_bytes", bytes);
  // The memory limit goes first, since the kernel refuses a combined memory and swap limit below
  // it. The memsw file exists only with swap accounting, so its absence is no failure.
  if (!write_text(path_ / "memory.limit_in_bytes", bytes) ||
      (std::filesystem::exists(path_ / "memory.memsw.limit_in_bytes") &&
       !write_text(path_ / "memory.memsw.limit_in_bytes", bytes))) {
    rmdir(path_.c_str());
    path_.clear();
  }
}

MemoryCgroup::~MemoryCgroup() {
  // Every process put in it has ended: the run was waited for.
  if (!path_.empty()) rmdir(path_.c_str());
}

// Call this only when made() is true. The shell moves itself into the group and then becomes the
// command by exec, keeping its PID and membership, which child processes inherit. If the move
// fails, && keeps the command from running without the limit.
std::vector<std::string> MemoryCgroup::prefix() const {
  return {
      "/bin/sh", "-c",
      "echo $$ > '" + (path_ / "cgroup.procs").string() + "' && exec \"$@\"",
      "sh"};
}

namespace {

// Accepts plain decimal digits only, so "-1", "?" and "0x7f" give the fallback. Eighteen digits at
// most fit a 64-bit long without overflow.
long number_or(std::string_view text, long fallback) {
  if (text.empty() || text.size() > 18) return fallback;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// For `12 write(1, "ab"..., 4096) = 4096` this gives process "12", name "write", fd 1,
// last_argument 4096 and result 4096. Lines about signals and exits have no call form and come
// back with an empty name, which traced_calls drops.
TracedCall parse_traced_call(std::string_view line) {
  TracedCall call;
  const std::size_t digits = line.find_first_not_of("0123456789");
  if (digits != 0 && digits != std::string_view::npos && line[digits] == ' ') {
    call.process = line.substr(0, digits);
    line.remove_prefix(line.find_first_not_of(' ', digits));
  }
  constexpr std::string_view kResumedHead = "<... ";
  constexpr std::string_view kResumedTail = " resumed>";
  if (line.starts_with(kResumedHead)) {
    const std::size_t end = line.find(kResumedTail);
    if (end == std::string_view::npos) return {};
    call.name = line.substr(kResumedHead.size(), end - kResumedHead.size());
    call.resumed = true;
  } else {
    // A resumed half names no descriptor, so fd is read only on this branch. A first argument that
    // is no plain number leaves it at -1, as does a call with a single argument.
    const std::size_t open = line.find('(');
    if (open == std::string_view::npos) return {};
    call.name = line.substr(0, open);
    const std::size_t comma = line.find(',', open);
    if (comma != std::string_view::npos) {
      call.fd = static_cast<int>(
          number_or(line.substr(open + 1, comma - open - 1), -1));
    }
    // The first half carries no result; it arrives with the resumed half.
    if (line.ends_with("<unfinished ...>")) {
      call.unfinished = true;
      return call;
    }
  }
  // Padding may stand before the " = ".
  const std::size_t equals = line.rfind(" = ");
  // Both searches run from the end of the line, because the quoted data may itself contain " = "
  // or a parenthesis.
  const std::size_t close = line.rfind(')', equals);
  if (equals == std::string_view::npos || close == std::string_view::npos) {
    return {};
  }
  const std::string_view result = line.substr(equals + 3);
  call.result = number_or(result.substr(0, result.find(' ')), -1);
  // In `= -1 EIO (Input/output error) (INJECTED)` the error is the word after "-1 ", here "EIO",
  // and the mark at the end sets injected.
  if (result.starts_with("-1 ")) {
    const std::string_view name = result.substr(3);
    call.error = name.substr(0, name.find(' '));
  }
  call.injected = result.ends_with(" (INJECTED)");
  const std::size_t comma = line.rfind(", ", close);
  if (comma != std::string_view::npos) {
    call.last_argument =
        number_or(line.substr(comma + 2, close - comma - 2), -1);
  }
  return call;
}

std::vector<TracedCall> traced_calls(const std::filesystem::path& log) {
  std::vector<TracedCall> calls;
  std::ifstream trace(log);
  for (std::string line; std::getline(trace, line);) {
    TracedCall call = parse_traced_call(line);
    if (!call.name.empty()) calls.push_back(std::move(call));
  }
  return calls;
}

std::size_t stored_by_writes(const std::filesystem::path& log, int fd) {
  std::size_t stored = 0;
  for (const TracedCall& call : traced_calls(log)) {
    // A failed write has result -1 and adds nothing; a partial one counts for what it stored.
    if (call.name == "write" && call.fd == fd && call.result > 0) {
      stored += static_cast<std::size_t>(call.result);
    }
  }
  return stored;
}

std::vector<std::size_t> listing_writes(const std::filesystem::path& log,
                                        std::size_t listing_size) {
  // A process has one call outstanding at a time, so a single entry for each PID is enough to pair
  // the halves.
  std::map<std::string, std::string> pending;  // process -> its writer
  std::map<std::string, std::vector<std::size_t>> by_writer;
  for (const TracedCall& call : traced_calls(log)) {
    if (call.name != "write") continue;
    // A writer is "PID/fd". After `10 write(5, ... <unfinished ...>` the entry for 10 is "10/5",
    // and `10 <... write resumed>) = 4096` adds 4096 there. A resumed half with no first half gets
    // an empty writer and is dropped below.
    const std::string writer =
        call.resumed ? pending[call.process]
                     : call.process + "/" + std::to_string(call.fd);
    if (call.unfinished) {
      pending[call.process] = writer;
    } else if (call.result >= 0 && !writer.empty()) {
      by_writer[writer].push_back(static_cast<std::size_t>(call.result));
    }
  }
  for (const auto& [writer, sizes] : by_writer) {
    std::size_t total = 0;
    for (std::size_t size : sizes) total += size;
    // The sum must match exactly: writes of 4096, 4096 and 808 bytes answer for a listing of 9000.
    // Other output of the same process goes to other descriptors or gives another sum.
    if (total == listing_size) return sizes;
  }
  return {};
}

}  // namespace amici::e2e
