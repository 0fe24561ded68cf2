// The real binary, run in scratch directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/transfer_sizes.h"
#include "harness.h"

namespace {

using amici::e2e::have_strace;
using amici::e2e::joined;
using amici::e2e::lines;
using amici::e2e::listing_of;
using amici::e2e::numbered_words;
using amici::e2e::Outcome;
using amici::e2e::run_amici;
using amici::e2e::RunOptions;
using amici::e2e::ScratchDir;
using amici::e2e::Stdout;
using namespace std::string_literals;

void expect_clean(const Outcome& outcome) {
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.err, "");
}

bool windows() { return amici::e2e::target_is_windows(); }

// A failure is one line on standard error, "amici: <subject>: <reason>",
// and status 1.  On POSIX the reason is strerror()'s, pinned here; on
// Windows it is the system's own message text, which Wine words otherwise
// than Windows does, so only its presence and its form are checked.
void expect_failure(const Outcome& outcome, const std::string& subject,
                    const std::string& posix_reason) {
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.signal, 0);
  const std::string head = "amici: " + subject + ": ";
  if (!windows()) {
    EXPECT_EQ(outcome.err, head + posix_reason + "\n");
    return;
  }
  const std::string& err = outcome.err;
  EXPECT_EQ(err.compare(0, head.size(), head), 0) << err;
  EXPECT_GT(err.size(), head.size() + 2) << "no reason given: " << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1)
      << "not one line ending in CR LF: " << err;
  EXPECT_EQ(err.find('\r'), err.size() - 2)
      << "not one line ending in CR LF: " << err;
  // What the C runtime's errno makes of most system errors, saying nothing.
  EXPECT_EQ(err.find("Invalid argument"), std::string::npos) << err;
}

TEST(Listing, PrintsEachWordOnALineInFileOrder) {
  struct Sample {
    const char* name;
    std::string file;
    std::vector<std::string> words;
  };
  const std::vector<Sample> samples = {
      {"names and surnames",
       "Anna Rossi\nBruno\tBianchi\n\n  Carla  \n",
       {"Anna", "Rossi", "Bruno", "Bianchi", "Carla"}},
      {"no final newline", "Anna\nBruno", {"Anna", "Bruno"}},
      {"vertical tab and form feed", "a\vb\fc", {"a", "b", "c"}},
      {"empty", "", {}},
      {"only whitespace", " \r\n\t\v\f ", {}},
      {"NUL and high bytes pass through",
       "a\0b Nicol\xf2 Jos\xc3\xa9\xc2\xa0Z\n"s,
       {"a\0b"s, "Nicol\xf2", "Jos\xc3\xa9\xc2\xa0Z"}},
  };
  for (const Sample& sample : samples) {
    ScratchDir dir;
    dir.write("amici.dat", sample.file);
    const Outcome outcome = run_amici(dir.path());
    EXPECT_EQ(outcome.out, lines(sample.words)) << sample.name;
    expect_clean(outcome);
  }
}

TEST(Listing, CrLfLineEndsListLikeLf) {
  const std::string names = "Anna Rossi\nBruno\n\nCarla\n";
  ScratchDir lf_dir;
  ScratchDir crlf_dir;
  lf_dir.write("amici.dat", names);
  crlf_dir.write("amici.dat", amici::e2e::with_crlf(names));
  const Outcome from_lf = run_amici(lf_dir.path());
  const Outcome from_crlf = run_amici(crlf_dir.path());
  EXPECT_EQ(from_crlf.out, from_lf.out);
  EXPECT_EQ(from_lf.out, lines({"Anna", "Rossi", "Bruno", "Carla"}));
  expect_clean(from_crlf);
}

TEST(Listing, ControlZIsAWordByteOnPosixAndEndsTheListOnWindows) {
  struct Sample {
    const char* name;
    std::string file;
    std::vector<std::string> posix_words;
    std::vector<std::string> windows_words;
  };
  const std::vector<Sample> samples = {
      {"inside a word",
       "Anna Bru\x1ano\nCarla\n",
       {"Anna", "Bru\x1ano", "Carla"},
       {"Anna", "Bru"}},
      {"first byte",
       "\x1a"
       "Anna",
       {"\x1a"
        "Anna"},
       {}},
      {"after whitespace, then more",
       "Anna \x1a Bruno\x1a"
       "Carla\r\n",
       {"Anna", "\x1a",
        "Bruno\x1a"
        "Carla"},
       {"Anna"}},
      {"last byte", "Anna\r\n\x1a", {"Anna", "\x1a"}, {"Anna"}},
  };
  for (const Sample& sample : samples) {
    ScratchDir dir;
    dir.write("amici.dat", sample.file);
    const Outcome outcome = run_amici(dir.path());
    EXPECT_EQ(outcome.out,
              lines(windows() ? sample.windows_words : sample.posix_words))
        << sample.name;
    expect_clean(outcome);
  }
}

// The list is read in chunks of 64 KiB.  On Windows the runtime turns CR LF
// into LF as it reads, and a CR that ends one read must be matched with
// the first byte of the next, whatever that byte is.
TEST(Listing, LineEndsAndControlZAtAReadBoundary) {
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  const std::string front(kChunk - 1,
                          'a');  // its last byte ends the first read
  struct Sample {
    const char* name;
    std::string tail;  // from the last byte of the first chunk on
    std::vector<std::string> posix_words;
    std::vector<std::string> windows_words;
  };
  const std::vector<Sample> samples = {
      {"CR LF split", "\r\nbee\r\n", {front, "bee"}, {front, "bee"}},
      {"CR then a word byte", "\rbee", {front, "bee"}, {front, "bee"}},
      {"CR as the very last byte", "\r", {front}, {front}},
      {"CR CR LF split", "\r\r\nbee", {front, "bee"}, {front, "bee"}},
      {"control Z first in the next read",
       "\r\x1a"
       "bee",
       {front,
        "\x1a"
        "bee"},
       {front}},
      {"control Z last in the first read",
       "\x1a\nbee",
       {front + "\x1a", "bee"},
       {front}},
  };
  for (const Sample& sample : samples) {
    ScratchDir dir;
    dir.write("amici.dat", front + sample.tail);
    const Outcome outcome = run_amici(dir.path());
    EXPECT_TRUE(outcome.out ==
                lines(windows() ? sample.windows_words : sample.posix_words))
        << sample.name << ": " << outcome.out.size() << " bytes out";
    expect_clean(outcome);
  }
}

TEST(Listing, WordsLongerThanAnyBufferComeOutWhole) {
  const std::string huge(3 * 1024 * 1024 + 17, 'h');
  std::string file = "first ";
  std::vector<std::string> words = {"first"};
  // Words of many lengths, so that chunk ends fall inside words.
  for (std::size_t length = 1; length < 200000; length = length * 3 + 1) {
    words.push_back(std::string(length, static_cast<char>('a' + length % 26)));
    file += words.back() + (length % 2 != 0 ? "\n" : " \t ");
  }
  words.push_back(huge);
  file += huge;  // the last word, with no whitespace after it
  ScratchDir dir;
  dir.write("amici.dat", file);
  const Outcome outcome = run_amici(dir.path());
  EXPECT_TRUE(outcome.out == lines(words)) << "output of " << outcome.out.size()
                                           << " bytes differs from the listing";
  expect_clean(outcome);
}

TEST(Invocation, ArgumentsAndStandardInputAreIgnored) {
  ScratchDir dir;
  dir.write("amici.dat", "Anna Rossi\n");
  dir.write("other.dat", "Zeno\n");
  RunOptions run;
  run.args = {"other.dat", "--help", "-"};
  run.stdin_data = "Ugo Foscolo\n";
  const Outcome outcome = run_amici(dir.path(), run);
  EXPECT_EQ(outcome.out, lines({"Anna", "Rossi"}));
  expect_clean(outcome);
}

TEST(Invocation, ReadsTheListOfTheWorkingDirectory) {
  ScratchDir dir;
  dir.write("amici.dat", "Anna\n");
  std::filesystem::create_directory(dir.path() / "inner");
  dir.write("inner/amici.dat", "Bruno\n");
  EXPECT_EQ(run_amici(dir.path()).out, lines({"Anna"}));
  EXPECT_EQ(run_amici(dir.path() / "inner").out, lines({"Bruno"}));
}

TEST(Invocation, ListThatCannotBeOpenedIsEmpty) {
  {
    ScratchDir dir;  // no amici.dat at all
    const Outcome outcome = run_amici(dir.path());
    EXPECT_EQ(outcome.out, "");
    expect_clean(outcome);
  }
  {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "amici.dat");
    const Outcome outcome = run_amici(dir.path());
    EXPECT_EQ(outcome.out, "");
    expect_clean(outcome);
  }
  {
    ScratchDir dir;
    std::filesystem::create_symlink("nowhere", dir.path() / "amici.dat");
    const Outcome outcome = run_amici(dir.path());
    EXPECT_EQ(outcome.out, "");
    expect_clean(outcome);
  }
  {
    ScratchDir dir;  // a link to itself: ELOOP
    std::filesystem::create_symlink("amici.dat", dir.path() / "amici.dat");
    const Outcome outcome = run_amici(dir.path());
    EXPECT_EQ(outcome.out, "");
    expect_clean(outcome);
  }
}

TEST(Invocation, SocketInPlaceOfTheListIsEmpty) {
  if (windows()) GTEST_SKIP() << "Wine does not open a POSIX socket as a file";
  ScratchDir dir;
  const std::string path = (dir.path() / "amici.dat").string();
  struct sockaddr_un address = {};
  ASSERT_LT(path.size(), sizeof address.sun_path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // cppcheck-suppress resourceLeak ; a failed socket() leaves nothing open
  ASSERT_GE(listener, 0);
  const int bound = bind(listener, reinterpret_cast<const sockaddr*>(&address),
                         sizeof address);
  const Outcome outcome = run_amici(dir.path());
  close(listener);
  ASSERT_EQ(bound, 0) << std::strerror(errno);
  EXPECT_EQ(outcome.out, "");
  expect_clean(outcome);
}

// A device node with no driver behind it fails to open with ENODEV (no
// driver for its major number) or ENXIO (none for its minor): either way
// there is no file to list, as with the socket above.
TEST(Invocation, DeviceWithNoDriverInPlaceOfTheListIsEmpty) {
  if (windows()) GTEST_SKIP() << "Wine does not open a POSIX device as a file";
  ScratchDir dir;
  const std::string path = (dir.path() / "amici.dat").string();
  // Major 10, minor 250: a miscellaneous device that no driver claims.
  if (mknod(path.c_str(), S_IFCHR | 0644, makedev(10, 250)) != 0)
    GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
  const int probe = open(path.c_str(), O_RDONLY);
  const int probe_error = errno;
  if (probe >= 0) {
    close(probe);
    GTEST_SKIP() << "this system has a driver for device 10,250";
  }
  ASSERT_TRUE(probe_error == ENODEV || probe_error == ENXIO)
      << std::strerror(probe_error);
  const Outcome outcome = run_amici(dir.path());
  EXPECT_EQ(outcome.out, "");
  expect_clean(outcome);
}

TEST(Invocation, UnreadableListIsEmpty) {
  if (amici::e2e::target_is_windows())
    GTEST_SKIP() << "POSIX permissions do not reach a Wine process";
  ScratchDir dir;
  dir.write("amici.dat", "Anna\n");
  namespace fs = std::filesystem;
  fs::permissions(dir.path() / "amici.dat", fs::perms::none);
  RunOptions run;
  if (geteuid() == 0) {
    // Root reads any file, so the run drops to an unprivileged user, with
    // a copy of the binary that such a user can surely reach.
    if (!amici::e2e::have_program("setpriv"))
      GTEST_SKIP() << "running as root without setpriv";
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read |
                                    fs::perms::others_exec);
    run.binary = (dir.path() / "amici").string();
    fs::copy_file(std::getenv("AMICI_BIN"), run.binary);
    run.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  "--"};
  }
  const Outcome outcome = run_amici(dir.path(), run);
  EXPECT_EQ(outcome.out, "");
  expect_clean(outcome);
}

// `amici >> amici.dat` would read back each line it appended and never
// reach the end; a file size limit stops a broken build instead of the
// disk filling.  `amici > amici.dat` finds the list already emptied by the
// shell: refused too, so that the loss does not pass as an empty listing.
TEST(Invocation, ListThatIsAlsoStandardOutputIsRefused) {
  if (windows()) {
    GTEST_SKIP() << "Wine gives a standard output inherited from the shell "
                    "no full file identity (GetFileInformationByHandle fails "
                    "with ERROR_INVALID_HANDLE, FileIdInfo has no volume), "
                    "so it cannot be matched with the list";
  }
  struct Redirection {
    const char* shell;
    const char* list;
    const char* after;  // what the list holds once amici has ended
  };
  const std::vector<Redirection> redirections = {
      {"exec \"$@\" >> amici.dat", "Anna Rossi\nBruno\n",
       "Anna Rossi\nBruno\n"},
      {"exec \"$@\" 1<> amici.dat", "Anna Rossi\nBruno\n",
       "Anna Rossi\nBruno\n"},
      {"exec \"$@\" >> amici.dat", "", ""},
      // The shell has emptied the list before amici starts.
      {"exec \"$@\" > amici.dat", "Anna Rossi\nBruno\n", ""},
  };
  for (const Redirection& redirection : redirections) {
    SCOPED_TRACE(redirection.shell);
    ScratchDir dir;
    dir.write("amici.dat", redirection.list);
    RunOptions run;
    run.prefix = {"/bin/sh", "-c",
                  std::string("ulimit -f 64 && ") + redirection.shell, "sh"};
    const Outcome outcome = run_amici(dir.path(), run);
    const std::string after = amici::e2e::read_file(dir.path() / "amici.dat");
    expect_failure(outcome, "amici.dat", "input file is output file");
    EXPECT_TRUE(after == redirection.after)
        << "the list holds " << after.size() << " bytes";
  }
}

namespace {

// Runs amici under `shell` (whose "$@" is amici) in `dir`, and
// `while_running` once it has started; kills it if it has not ended within
// a bound.  Standard error is captured, standard output is the shell's.
Outcome run_within_bound(const ScratchDir& dir, const std::string& shell,
                         const std::function<void()>& while_running = {}) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  RunOptions run;
  run.prefix = {"/bin/sh", "-c", shell, "sh"};
  run.stderr_fd = err[1];
  const amici::e2e::Started started = amici::e2e::start_amici(dir.path(), run);
  close(err[1]);
  close(started.stdout_fd);
  if (while_running) while_running();
  Outcome outcome = amici::e2e::wait_for_at_most(started.pid, 10);
  char buffer[4096];
  for (ssize_t got; (got = read(err[0], buffer, sizeof buffer)) > 0;) {
    outcome.err.append(buffer, static_cast<std::size_t>(got));
  }
  close(err[0]);
  return outcome;
}

// What a FIFO holds now, read through `fd`, which is non-blocking.
std::string drain(int fd) {
  std::string held;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    held.append(buffer, static_cast<std::size_t>(got));
  }
  return held;
}

}  // namespace

// A FIFO list that is also standard output reads back its own lines
// without end, or, with nothing in it, waits for itself without end: it
// is refused as a file is, before anything is read, whichever name of the
// FIFO standard output was opened by.
TEST(Invocation, FifoListThatIsAlsoStandardOutputIsRefused) {
  if (windows()) {
    GTEST_SKIP() << "Wine does not open a POSIX FIFO as a file";
  }
  struct Way {
    const char* shell;
    bool fed;  // the test holds the FIFO open, with a list in it
  };
  const std::vector<Way> ways = {
      {"exec \"$@\" 1<> amici.dat", true},
      {"exec \"$@\" 1<> amici.dat", false},
      {"exec \"$@\" > amici.dat", true},
      {"exec \"$@\" 1<> hard-link", true},
      {"exec \"$@\" 1<> symbolic-link", true},
  };
  const std::string list = "Anna Rossi\nBruno\n";
  for (const Way& way : ways) {
    SCOPED_TRACE(std::string(way.shell) + (way.fed ? ", fed" : ", not fed"));
    ScratchDir dir;
    const std::filesystem::path fifo = dir.path() / "amici.dat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(link(fifo.c_str(), (dir.path() / "hard-link").c_str()), 0);
    ASSERT_EQ(symlink("amici.dat", (dir.path() / "symbolic-link").c_str()), 0);
    int held = -1;
    if (way.fed) {
      // Open for reading and writing, this never waits for another end.
      held = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(write(held, list.data(), list.size()),
                static_cast<ssize_t>(list.size()));
    }
    const Outcome outcome = run_within_bound(dir, way.shell);
    EXPECT_FALSE(outcome.timed_out) << "still running after 10 s: killed";
    expect_failure(outcome, "amici.dat", "input file is output file");
    if (held >= 0) {
      EXPECT_EQ(drain(held), list) << "the FIFO was read or written";
      close(held);
    }
  }
}

// Refusing its own FIFO refuses no other: a FIFO list into another FIFO
// is listed.
TEST(Invocation, FifoListIntoAnotherFifoIsListed) {
  if (windows()) {
    GTEST_SKIP() << "Wine does not open a POSIX FIFO as a file";
  }
  ScratchDir dir;
  const std::filesystem::path list = dir.path() / "amici.dat";
  const std::filesystem::path out = dir.path() / "out.fifo";
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  // A reader first, so that the shell's `>` need not wait for one.
  const int reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Opening a FIFO to write without waiting fails until it has a reader:
  // amici, once it has opened its list.
  const auto feed = [&] {
    int writer = -1;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
      writer = open(list.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(writer, 0) << "amici never opened its list";
    if (writer < 0) return;
    EXPECT_EQ(write(writer, "Anna Rossi\nBruno", 16), 16);
    close(writer);
  };
  const Outcome outcome = run_within_bound(dir, "exec \"$@\" > out.fifo", feed);
  EXPECT_FALSE(outcome.timed_out) << "still running after 10 s: killed";
  expect_clean(outcome);
  EXPECT_EQ(drain(reader), lines({"Anna", "Rossi", "Bruno"}));
  close(reader);
}

// A standard output that the system cannot describe may be the list
// itself, which amici would then read back without end: nothing is read,
// and the failure is one message with status 1.
TEST(Invocation, StandardOutputThatCannotBeDescribedIsRefused) {
  if (!amici::e2e::traces_natively()) {
    GTEST_SKIP() << "needs strace and a native binary run directly";
  }
  struct Row {
    const char* shell;
    const char* error;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"exec \"$@\" >> amici.dat", "EIO", "Input/output error"},
      {"exec \"$@\" > out.txt", "ENOMEM", "Cannot allocate memory"},
  };
  const std::string list = "Anna Rossi\nBruno\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shell);
    ScratchDir dir;
    dir.write("amici.dat", list);
    // Which of the run's fstat calls asks about standard output.
    const std::filesystem::path log = dir.path() / "trace.log";
    const auto under_shell = [&](const std::vector<std::string>& strace) {
      std::vector<std::string> prefix = {
          "/bin/sh", "-c", std::string("ulimit -f 64 && ") + row.shell, "sh"};
      prefix.insert(prefix.end(), strace.begin(), strace.end());
      return prefix;
    };
    RunOptions probe;
    probe.prefix =
        under_shell(amici::e2e::strace_prefix(log, {"-e", "trace=newfstatat"}));
    run_amici(dir.path(), probe);
    int when = 0;
    const std::vector<amici::e2e::TracedCall> calls =
        amici::e2e::traced_calls(log);
    for (std::size_t i = 0; i < calls.size() && when == 0; ++i) {
      if (calls[i].fd == 1) when = static_cast<int>(i) + 1;
    }
    ASSERT_GT(when, 0) << "no fstat of standard output";
    dir.write("amici.dat", list);
    RunOptions run;
    run.prefix = under_shell(amici::e2e::strace_prefix(
        "/dev/null", {"-e", "trace=newfstatat", "-e",
                      std::string("inject=newfstatat:error=") + row.error +
                          ":when=" + std::to_string(when)}));
    const Outcome outcome = run_amici(dir.path(), run);
    expect_failure(outcome, "standard output", row.reason);
    EXPECT_TRUE(amici::e2e::read_file(dir.path() / "amici.dat") == list);
    if (std::filesystem::exists(dir.path() / "out.txt")) {
      EXPECT_EQ(amici::e2e::read_file(dir.path() / "out.txt"), "");
    }
  }
}

// Reads what amici has written so far, waiting up to a generous deadline
// for `wanted` bytes; the deadline only keeps a broken build from hanging.
std::string read_at_least(int fd, std::size_t wanted) {
  std::string got;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < wanted && std::chrono::steady_clock::now() < deadline) {
    struct pollfd source = {fd, POLLIN, 0};
    if (poll(&source, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(Streaming, EachWordAppearsWhileTheWriterStillHoldsTheFifo) {
  if (windows()) {
    GTEST_SKIP()
        << "Wine does not open a POSIX FIFO as a file (the list is "
           "empty), so a Wine process cannot be fed a list as it is written";
  }
  ScratchDir dir;
  const std::filesystem::path fifo = dir.path() / "amici.dat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const amici::e2e::Started started = amici::e2e::start_amici(dir.path());
  // Opening for writing waits for amici to open the FIFO for reading.
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  // cppcheck-suppress resourceLeak ; a failed open leaves nothing open
  ASSERT_GE(writer, 0);
  EXPECT_EQ(write(writer, "Anna Rossi\nBru", 14), 14);
  EXPECT_EQ(read_at_least(started.stdout_fd, 11), "Anna\nRossi\n");
  EXPECT_EQ(write(writer, "no\n", 3), 3);
  EXPECT_EQ(read_at_least(started.stdout_fd, 6), "Bruno\n");
  EXPECT_EQ(write(writer, "Carla", 5), 5);
  close(writer);
  EXPECT_EQ(read_at_least(started.stdout_fd, 6), "Carla\n");
  close(started.stdout_fd);
  const Outcome ended = amici::e2e::wait_for(started.pid);
  EXPECT_EQ(ended.exit_status, 0);
}

// Output faults: one message, status 1, and what was written stays written.
// Under Wine, /dev/full is a Windows file that reports a full disk.
TEST(OutputFaults, FullDeviceIsAWriteError) {
  ScratchDir dir;
  dir.write("amici.dat", "Anna Rossi\n");
  RunOptions run;
  run.stdout_mode = Stdout::kDevFull;
  expect_failure(run_amici(dir.path(), run), "write error",
                 "No space left on device");
}

TEST(OutputFaults, ClosedStandardOutputIsAWriteErrorOnlyWhenWordsAreLost) {
  ScratchDir dir;
  dir.write("amici.dat", "Anna\n");
  RunOptions run;
  run.stdout_mode = Stdout::kClosed;
  expect_failure(run_amici(dir.path(), run), "write error",
                 "Bad file descriptor");

  ScratchDir empty;
  empty.write("amici.dat", " \n");
  expect_clean(run_amici(empty.path(), run));
}

TEST(OutputFaults, VanishedReaderEndsTheRunQuietly) {
  const std::vector<std::string> words = numbered_words(100000);
  ScratchDir dir;
  dir.write("amici.dat", joined(words, "\n"));
  RunOptions run;
  run.close_stdout_read_end = true;
  const Outcome by_default = run_amici(dir.path(), run);
  EXPECT_EQ(by_default.err, "");
  if (windows()) {
    // Windows has no SIGPIPE: the write fails, and the run ends there, as
    // the signal would end it, with status 1 and no message.
    EXPECT_EQ(by_default.exit_status, 1);
    EXPECT_EQ(by_default.signal, 0);
    return;
  }
  EXPECT_EQ(by_default.signal, SIGPIPE);
  // With the signal ignored a filter is told, as every write error is.
  run.ignore_sigpipe = true;
  expect_failure(run_amici(dir.path(), run), "write error", "Broken pipe");
}

// A file size limit stores part of the write that crosses it and refuses
// the rest: the file holds the listing up to the limit, perhaps ending
// inside a word, as the system stored it; nothing is taken back.
TEST(OutputFaults, WriteStoredInPartIsAWriteError) {
  const std::vector<std::string> words = numbered_words(100000);
  ScratchDir dir;
  dir.write("amici.dat", joined(words, "\n"));
  RunOptions run;
  // 100 blocks of 512 bytes; with SIGXFSZ ignored the write fails instead.
  constexpr std::size_t kLimit = std::size_t{100} * 512;
  run.stdout_mode = Stdout::kFile;
  run.prefix = {"/bin/sh", "-c", "trap '' XFSZ && ulimit -f 100 && exec \"$@\"",
                "sh"};
  const Outcome outcome = run_amici(dir.path(), run);
  expect_failure(outcome, "write error", "File too large");
  EXPECT_TRUE(outcome.out == lines(words).substr(0, kLimit))
      << outcome.out.size() << " bytes in the file, not the first " << kLimit
      << " of the listing";
}

// A disk that fills: every byte the file system took stays, whole lines
// and the start of the line it cut.  The list: short lines, then spaces to
// the end of the first 64 KiB read, then more short lines and a word that
// no longer fits, so that a block write and the disk's end fall far
// inside lines that share a write with earlier ones.  With standard error
// in the same file, the message finds the disk full too: no gap of NULs
// appears in front of it.
TEST(OutputFaults, FullFileSystemKeepsEveryByteItStored) {
  std::string list;
  char line[16];
  // 5,600 short lines fit into the 64 KiB disk with either line end (LF
  // or CR LF); the long word then does not.
  for (int i = 0; i < 5600; ++i) {
    std::snprintf(line, sizeof line, "w%08d\n", i);
    list += line;
    if (i == 199) list.append(amici::kChunkSize - list.size(), ' ');
  }
  constexpr std::size_t kLongWord = 9999;
  list += std::string(kLongWord, 'W') + "\n";
  const std::string listing = amici::e2e::listing_of(list);
  for (const bool messages_too : {false, true}) {
    SCOPED_TRACE(messages_too ? "2>&1" : "2>pipe");
    ScratchDir dir;
    dir.write("amici.dat", list);
    const amici::e2e::SmallFileSystem small(dir.path() / "small", "64k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (not root?)";
    const std::filesystem::path out = dir.path() / "small" / "out.txt";
    RunOptions run;
    run.prefix = {
        "/bin/sh", "-c",
        "exec \"$@\" >'" + out.string() + "'" + (messages_too ? " 2>&1" : ""),
        "sh"};
    const Outcome outcome = run_amici(dir.path(), run);
    EXPECT_EQ(outcome.exit_status, 1);
    if (!messages_too) {
      EXPECT_EQ(outcome.err.find("amici: write error: "), 0u) << outcome.err;
    }
    const std::string stored = amici::e2e::read_file(out);
    EXPECT_EQ(stored.find('\0'), std::string::npos) << "a gap of NULs";
    const std::string listed =
        stored.substr(0, std::min(stored.size(), listing.size()));
    EXPECT_TRUE(listing.compare(0, listed.size(), listed) == 0)
        << "what was stored is not the start of the listing";
    // All the short lines fit; only the long word did not.
    EXPECT_GE(listed.size(), listing.size() - kLongWord - 2)
        << listed.size() << " bytes of the listing stored";
  }
}

RunOptions traced(const std::vector<std::string>& strace_args) {
  RunOptions run;
  run.prefix = amici::e2e::strace_prefix("/dev/null", strace_args);
  return run;
}

TEST(InputFaults, ReadErrorPartwayKeepsWhatWasListed) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> words = numbered_words(50000);  // 450 KB
  ScratchDir dir;
  dir.write("amici.dat", joined(words, "\n"));
  const Outcome outcome = run_amici(
      dir.path(),
      traced(amici::e2e::trace_list_reads(dir.path(), "error=EIO:when=3")));
  expect_failure(outcome, "amici.dat", "Input/output error");
  EXPECT_TRUE(
      amici::e2e::is_cut_short_at_a_line_end(outcome.out, lines(words)));
}

// The list is there but opening it fails: a failure of the system is
// reported, while the failures that mean "no list for this user" stay an
// empty listing.
TEST(InputFaults, OpenFailuresOfTheSystemAreReported) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  if (windows()) {
    GTEST_SKIP() << "Wine opens the list with several calls of its own, "
                    "which a fault on one of them does not reach as a "
                    "failure of opening";
  }
  struct Fault {
    const char* error;
    const char* reason;  // "" for an empty listing
  };
  const std::vector<Fault> faults = {
      {"EMFILE", "Too many open files"},
      {"ENFILE", "Too many open files in system"},
      {"ENOMEM", "Cannot allocate memory"},
      {"EIO", "Input/output error"},
      {"EOVERFLOW", "Value too large for defined data type"},
      {"ENOENT", ""},
      {"ENOTDIR", ""},
      {"EACCES", ""},
      {"EPERM", ""},
      {"ELOOP", ""},
      {"ENAMETOOLONG", ""},
  };
  for (const Fault& fault : faults) {
    ScratchDir dir;
    dir.write("amici.dat", "Anna Rossi\n");
    // -P matches the name as the call spells it, relative; strace notes
    // where that leads on standard error, and the note is not amici's.
    Outcome outcome = run_amici(
        dir.path(),
        traced({"-P", "amici.dat", "-e", "trace=open,openat", "-e",
                std::string("inject=open,openat:error=") + fault.error}));
    const std::string note = "strace: Requested path \"amici.dat\" resolved";
    if (outcome.err.rfind(note, 0) == 0) {
      outcome.err.erase(0, outcome.err.find('\n') + 1);
    }
    EXPECT_EQ(outcome.out, "") << fault.error;
    if (*fault.reason == '\0') {
      EXPECT_EQ(outcome.exit_status, 0) << fault.error;
      EXPECT_EQ(outcome.err, "") << fault.error;
    } else {
      expect_failure(outcome, "amici.dat", fault.reason);
    }
  }
}

// 32-bit builds need 64-bit file offsets to open a list of 2 GiB or more.
// It is opened if its one long word runs out of memory, where a 32-bit
// process can never hold it.
TEST(InputFaults, ListOfMoreThanTwoGiBIsOpened) {
  if (windows()) {
    GTEST_SKIP() << "the Windows program opens any size; its memory case is "
                    "MemoryRunningOutIsReportedAfterTheWordsBefore";
  }
  RunOptions run;
  if (!amici::e2e::binary_is_32_bit()) {
    if (std::getenv("AMICI_NO_ULIMIT") != nullptr) {
      GTEST_SKIP() << "a 64-bit build under AMICI_NO_ULIMIT would hold the "
                      "whole word";
    }
    run.address_space_kib = 256L * 1024;
  }
  ScratchDir dir;
  dir.write("amici.dat", "Anna Rossi\nBruno ");
  std::filesystem::resize_file(dir.path() / "amici.dat",
                               std::uintmax_t{5} << 29);  // 2.5 GiB, sparse
  const Outcome outcome = run_amici(dir.path(), run);
  EXPECT_EQ(outcome.out, lines({"Anna", "Rossi", "Bruno"}));
  EXPECT_EQ(outcome.err, lines({"amici: out of memory"}));
  EXPECT_EQ(outcome.exit_status, 1);
}

TEST(InputFaults, MemoryRunningOutIsReportedAfterTheWordsBefore) {
  // On POSIX the address space is capped; a 32-bit Windows program has at
  // most 4 GiB of it, so a word larger than that can never be held.
  if (!windows() && std::getenv("AMICI_NO_ULIMIT") != nullptr) {
    GTEST_SKIP() << "AMICI_NO_ULIMIT is set";
  }
  if (amici::e2e::runner_name() == "qemu-arm") {
    GTEST_SKIP() << "qemu-arm cannot cap the address space: `ulimit -v` "
                    "caps qemu itself, and its -R fails an assertion of its "
                    "own (qemu 7.2)";
  }
  ScratchDir dir;
  dir.write("amici.dat", "Anna Rossi\nBruno ");
  // A sparse tail: one word of NUL bytes, far larger than memory allows.
  const std::uintmax_t size =
      windows() ? std::uintmax_t{5} << 30 : std::uintmax_t{1} << 30;
  std::filesystem::resize_file(dir.path() / "amici.dat", size);
  RunOptions run;
  if (!windows()) run.address_space_kib = 256L * 1024;
  const Outcome outcome = run_amici(dir.path(), run);
  EXPECT_EQ(outcome.out, lines({"Anna", "Rossi", "Bruno"}));
  EXPECT_EQ(outcome.err, lines({"amici: out of memory"}));
  EXPECT_EQ(outcome.exit_status, 1);
}

TEST(Resources, MemoryStaysBoundedByTheLongestWord) {
  if (windows()) {
    GTEST_SKIP() << "the cap is POSIX's: Wine maps most of the 32-bit "
                    "address space at start, so no cap fits under it "
                    "(Memory.ShortWordsTakeTheResidentMemoryOfOneWord "
                    "measures the Windows program)";
  }
  if (std::getenv("AMICI_NO_ULIMIT") != nullptr) {
    GTEST_SKIP() << "AMICI_NO_ULIMIT is set";
  }
  if (amici::e2e::runner_is_qemu()) {
    GTEST_SKIP() << "qemu lays the program out over more than the 32 MiB "
                    "of address space it is to be listed in";
  }
  // 48 MiB of short words, listed in an address space of 32 MiB.
  const std::vector<std::string> words = numbered_words(48 * 1024 * 1024 / 9);
  ScratchDir dir;
  dir.write("amici.dat", joined(words, "\n"));
  RunOptions run;
  run.address_space_kib = 32L * 1024;
  const Outcome outcome = run_amici(dir.path(), run);
  EXPECT_TRUE(outcome.out == lines(words))
      << "listing of " << outcome.out.size() << " bytes differs";
  expect_clean(outcome);
}

// A run in `dir` with standard output as `mode` says, its peak resident
// memory measured.
Outcome measured_run(const ScratchDir& dir, Stdout mode = Stdout::kPipe) {
  RunOptions run;
  run.stdout_mode = mode;
  run.measure_memory = true;
  Outcome outcome = run_amici(dir.path(), run);
  EXPECT_GT(outcome.peak_rss_kib, 0) << "no figure from amici_peak_rss";
  return outcome;
}

// Tens of MiB of short words take the resident memory of a one-word list,
// into a file (lines held for whole blocks), a pipe and /dev/null alike:
// the buffer takes back the room of the lines written.  No address-space
// cap here: under one, the buffer is tidied for want of room anyway.
TEST(Memory, ShortWordsTakeTheResidentMemoryOfOneWord) {
  ScratchDir small;
  small.write("amici.dat", "Anna\n");
  const long baseline_kib = measured_run(small).peak_rss_kib;
  // The figure is amici's own: one word of 16 MiB is held whole.
  ScratchDir long_word;
  long_word.write("amici.dat", std::string(std::size_t{16} * 1024 * 1024, 'a'));
  EXPECT_GT(measured_run(long_word, Stdout::kDevNull).peak_rss_kib,
            baseline_kib + 16L * 1024)
      << "the peak resident memory measured is not amici's";

  ScratchDir dir;
  dir.write("amici.dat", joined(numbered_words(48 * 1024 * 1024 / 9), "\n"));
  const std::string listing =
      listing_of(amici::e2e::read_file(dir.path() / "amici.dat"));
  const struct {
    Stdout mode;
    const char* name;
  } outputs[] = {{Stdout::kFile, "a file"},
                 {Stdout::kPipe, "a pipe"},
                 {Stdout::kDevNull, "/dev/null"}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.name);
    const Outcome outcome = measured_run(dir, output.mode);
    expect_clean(outcome);
    if (output.mode != Stdout::kDevNull) {
      EXPECT_TRUE(outcome.out == listing)
          << "listing of " << outcome.out.size() << " bytes differs";
    }
    EXPECT_LT(outcome.peak_rss_kib, baseline_kib + 8L * 1024)
        << "48 MiB of short words peaked at " << outcome.peak_rss_kib
        << " KiB, one word at " << baseline_kib << " KiB";
  }
}

TEST(Resources, OutputGoesOutInFewWriteCalls) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> words =
      numbered_words(4 * 1024 * 1024 / 9);  // 4 MiB
  ScratchDir dir;
  dir.write("amici.dat", joined(words, " "));
  const std::filesystem::path log = dir.path() / "trace.log";
  RunOptions run;
  run.prefix = amici::e2e::strace_prefix(log, {"-e", "trace=write"});
  const Outcome outcome = run_amici(dir.path(), run);
  EXPECT_TRUE(outcome.out == lines(words));
  const std::size_t writes =
      amici::e2e::listing_writes(log, outcome.out.size()).size();
  EXPECT_GT(writes, 0u) << "no descriptor carried the listing";
  // A write per word would be nearly half a million; one per 16 KiB of
  // input is the most allowed.
  EXPECT_LE(writes, 4u * 1024 / 16) << writes << " write calls";
}

// Into a file the lines go out in whole blocks, which cost the system
// least: every write that carries the listing but the last ends on a block
// boundary of the file.  Into a pipe they go out as they are read.
TEST(Resources, IntoAFileEveryWriteButTheLastEndsOnABlock) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> words =
      numbered_words(2 * 1024 * 1024 / 9);  // 2 MiB
  ScratchDir dir;
  dir.write("amici.dat", joined(words, "\n"));
  const std::filesystem::path log = dir.path() / "trace.log";
  RunOptions run;
  run.stdout_mode = Stdout::kFile;
  run.prefix = amici::e2e::strace_prefix(log, {"-e", "trace=write"});
  const Outcome outcome = run_amici(dir.path(), run);
  ASSERT_TRUE(outcome.out == lines(words));
  expect_clean(outcome);
  const std::vector<std::size_t> writes =
      amici::e2e::listing_writes(log, outcome.out.size());
  ASSERT_GT(writes.size(), 1u) << "no descriptor carried the listing";
  std::size_t end = 0;
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    end += writes[i];
    EXPECT_EQ(end % amici::kFileBlockSize, 0u)
        << "write " << i + 1 << " of " << writes.size() << " ends at " << end;
  }
}

// Where no memory cgroup can be made, the same order is seen in the system
// calls: the lines held for a block go out before the buffer first grows.
TEST(Memory, HeldLinesAreWrittenBeforeTheBufferGrowsForALongWord) {
  if (!amici::e2e::traces_natively()) {
    GTEST_SKIP() << "needs strace and a native binary run directly";
  }
#ifdef AMICI_SANITIZED_BINARY
  GTEST_SKIP() << "a sanitized binary's buffer is on the heap";
#endif
  const std::vector<std::string> words = numbered_words(2000);
  std::string list = joined(words, " ");
  list.append(std::size_t{4} << 20, 'y');
  list += " last\n";
  ScratchDir dir;
  dir.write("amici.dat", list);
  const std::filesystem::path log = dir.path() / "trace.log";
  RunOptions run;
  run.stdout_mode = Stdout::kFile;
  run.prefix = amici::e2e::strace_prefix(log, {"-e", "trace=write,mremap"});
  const Outcome outcome = run_amici(dir.path(), run);
  expect_clean(outcome);
  ASSERT_TRUE(outcome.out == listing_of(list));
  std::size_t written = 0;
  bool grown = false;
  for (const amici::e2e::TracedCall& call : amici::e2e::traced_calls(log)) {
    if (call.name == "mremap") {
      grown = true;
      break;
    }
    if (call.name == "write" && call.fd == 1 && call.result > 0) {
      written += static_cast<std::size_t>(call.result);
    }
  }
  EXPECT_TRUE(grown) << "the buffer never grew: the word is too short";
  EXPECT_EQ(written, lines(words).size()) << "written before the buffer grew";
}

// Under a real memory limit the buffer may grow for a long word, and the
// kernel then kill the process as it fills the new pages.  The short words
// before the long one were held back for a block of the file: they must
// have been written before the buffer grew, so that the kill keeps them.
TEST(Memory, KilledWhileTheBufferGrowsForALongWordKeepsTheWordsBefore) {
  if (windows() || !amici::e2e::runner_name().empty()) {
    GTEST_SKIP() << "a memory cgroup limits a native process";
  }
#ifdef AMICI_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer's own memory would count against the limit";
#endif
  constexpr std::size_t kLimit = std::size_t{32} << 20;
  const amici::e2e::MemoryCgroup cgroup(kLimit);
  if (!cgroup.made()) GTEST_SKIP() << "cannot make a memory cgroup (not root?)";
  const std::vector<std::string> words = numbered_words(2000);
  std::string list = joined(words, " ");
  list.append(2 * kLimit, 'y');
  list += " last\n";
  ScratchDir dir;
  dir.write("amici.dat", list);
  RunOptions run;
  run.stdout_mode = Stdout::kFile;
  run.prefix = cgroup.prefix();
  const Outcome outcome = run_amici(dir.path(), run);
  if (outcome.signal == 0) {
    GTEST_SKIP() << "the limit did not stop the run (status "
                 << outcome.exit_status << ")";
  }
  EXPECT_EQ(outcome.signal, SIGKILL);
  EXPECT_TRUE(outcome.out == lines(words))
      << outcome.out.size() << " bytes kept, not the " << lines(words).size()
      << " of the words before the long one";
}

// Under an address-space cap that leaves room for little more than the
// lister's first buffer, the lines held for a block of a file cannot make
// the buffer grow: they go out instead, and the file gets the listing a
// pipe gets.  The least cap under which amici lists into a pipe depends on
// the C library and the build, so it is found here, and every cap from
// there to well past the room for a block is tried.
TEST(Memory, UnderATightCapAFileGetsTheListingAPipeGets) {
  if (windows()) {
    GTEST_SKIP() << "the cap is POSIX's: Wine maps most of the 32-bit "
                    "address space at start";
  }
  if (std::getenv("AMICI_NO_ULIMIT") != nullptr) {
    GTEST_SKIP() << "AMICI_NO_ULIMIT is set";
  }
  if (amici::e2e::runner_name() == "qemu-arm") {
    GTEST_SKIP() << "qemu-arm cannot cap the address space (qemu 7.2)";
  }
  const std::vector<std::string> words = numbered_words(100000);
  const std::string listing = lines(words);
  ScratchDir dir;
  dir.write("amici.dat", joined(words, "\n"));
  const auto run_capped = [&](long cap_kib, Stdout mode) {
    RunOptions run;
    run.address_space_kib = cap_kib;
    run.stdout_mode = mode;
    return run_amici(dir.path(), run);
  };
  const auto lists_into_a_pipe = [&](long cap_kib) {
    const Outcome outcome = run_capped(cap_kib, Stdout::kPipe);
    return outcome.exit_status == 0 && outcome.out == listing;
  };
  long fails = 0;
  long lists = 64L * 1024;
  ASSERT_TRUE(lists_into_a_pipe(lists)) << "not even under " << lists << " KiB";
  while (lists - fails > 4) {
    const long cap = (fails + lists) / 2;
    if (lists_into_a_pipe(cap)) {
      lists = cap;
    } else {
      fails = cap;
    }
  }
  // A block held and the read behind it, twice over.
  const long past_kib =
      static_cast<long>(4 * (amici::kFileBlockSize + amici::kChunkSize) / 1024);
  int compared = 0;
  for (long cap = lists; cap <= lists + past_kib; cap += 16) {
    const Outcome piped = run_capped(cap, Stdout::kPipe);
    if (piped.exit_status != 0) continue;  // a cap on the edge
    ++compared;
    const Outcome filed = run_capped(cap, Stdout::kFile);
    EXPECT_EQ(filed.err, piped.err) << "under " << cap << " KiB";
    EXPECT_EQ(filed.exit_status, 0) << "under " << cap << " KiB";
    EXPECT_TRUE(filed.out == listing)
        << "under " << cap << " KiB: " << filed.out.size() << " of "
        << listing.size() << " bytes listed into a file";
  }
  EXPECT_GT(compared, 0) << "no cap from " << lists << " KiB lists into a pipe";
}

// A long word takes little more address space than its own size while the
// buffer grows around it: the buffer's pages move, and the old and new
// buffers are never both mapped.
TEST(Resources, LongWordIsListedInLittleMoreAddressSpaceThanItsSize) {
  if (windows()) {
    GTEST_SKIP() << "the cap is POSIX's; the Windows program's case is "
                    "Memory.WordBeyondTwoGiBOfAddressSpaceIsListed";
  }
  if (std::getenv("AMICI_NO_ULIMIT") != nullptr) {
    GTEST_SKIP() << "AMICI_NO_ULIMIT is set";
  }
  if (amici::e2e::runner_is_qemu()) {
    GTEST_SKIP() << "qemu-user moves every mapping that mremap may move into "
                    "address space of its own, the old one still held";
  }
  // 256 MiB, in a pattern whose period divides no page size: a page lost
  // or moved to the wrong place shows.
  std::string word(std::size_t{256} << 20, '\0');
  for (std::size_t i = 0; i < word.size(); ++i) {
    word[i] = static_cast<char>('a' + i % 23);
  }
  ScratchDir dir;
  dir.write("amici.dat", word);
  RunOptions run;
  run.address_space_kib = 400000;  // 390 MiB: not room for the word twice
  const Outcome outcome = run_amici(dir.path(), run);
  expect_clean(outcome);
  ASSERT_EQ(outcome.out.size(), word.size() + 1);
  EXPECT_EQ(outcome.out.compare(0, word.size(), word), 0);
  EXPECT_EQ(outcome.out.back(), '\n');
}

}  // namespace
