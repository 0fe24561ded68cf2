// The real binary when system calls are interrupted, cut short or fail
// partway, faults injected with strace; and large lists, byte for byte
// against the reference model (the cases the valgrind run uses).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../reference_model.h"
#include "harness.h"

namespace {

using amici::e2e::Outcome;
using amici::e2e::read_file;
using amici::e2e::run_amici;
using amici::e2e::RunOptions;
using amici::e2e::ScratchDir;
using amici::e2e::Stdout;

// What amici prints for `list` on its target.
std::string listing_of(const std::string& list) {
  std::string listing = amici::reference::list_words(list);
  if (!amici::e2e::target_is_windows()) return listing;
  std::string crlf;
  for (const char c : listing) crlf += c == '\n' ? "\r\n" : std::string(1, c);
  return crlf;
}

// Words of many lengths between runs of every kind of whitespace, so that
// reads and writes end inside words as well as between them.
std::string mixed_list(std::size_t size, unsigned seed) {
  static const char kSpaces[] = " \t\n\v\f\r";
  std::mt19937 random(seed);
  std::string list;
  while (list.size() < size) {
    const std::size_t length =
        random() % 8 == 0 ? random() % 100000 : 1 + random() % 12;
    for (std::size_t i = 0; i < length; ++i) {
      list += static_cast<char>('a' + (list.size() + i) % 26);
    }
    list.append(1 + random() % 3, kSpaces[random() % 6]);
  }
  return list;
}

// Output that stopped early: whole lines from the start of the listing.
void expect_whole_prefix(const std::string& out, const std::string& listing) {
  EXPECT_LT(out.size(), listing.size()) << "nothing was lost to the fault";
  EXPECT_GT(out.size(), 0u) << "words listed before the fault were lost";
  EXPECT_EQ(listing.compare(0, out.size(), out), 0)
      << "output is not the start of the listing";
  if (!out.empty()) {
    EXPECT_EQ(out.back(), '\n') << "the last word was cut";
  }
}

bool can_trace() {
  return !amici::e2e::target_is_windows() && amici::e2e::have_program("strace");
}

#define SKIP_UNLESS_TRACEABLE()                                  \
  if (!can_trace()) {                                            \
    GTEST_SKIP() << "needs strace and a native binary to trace"; \
  }

int count(const std::string& text, const std::string& what) {
  int found = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++found;
  }
  return found;
}

// strace, logging to `log`, with these filters and faults.
std::vector<std::string> strace(const std::filesystem::path& log,
                                const std::vector<std::string>& args) {
  std::vector<std::string> prefix = {"strace", "-qq", "-o", log.string()};
  prefix.insert(prefix.end(), args.begin(), args.end());
  return prefix;
}

TEST(InterruptedIo, InterruptedReadsAndWritesAreRetried) {
  SKIP_UNLESS_TRACEABLE();
  const std::string list = mixed_list(1 << 20, 1);
  struct Fault {
    const char* name;
    std::vector<std::string> trace;
  };
  // Every other call fails with EINTR, the first one included.
  const std::vector<Fault> faults = {
      {"read",
       {"-P", "amici.dat", "-e", "trace=read", "-e",
        "inject=read:error=EINTR:when=1+2"}},
      {"write",
       {"-e", "trace=write", "-e", "inject=write:error=EINTR:when=1+2"}},
  };
  for (const Fault& fault : faults) {
    ScratchDir dir;
    dir.write("amici.dat", list);
    const std::filesystem::path log = dir.path() / "trace.log";
    RunOptions run;
    run.prefix = strace(log, fault.trace);
    for (std::string& arg : run.prefix) {
      if (arg == "amici.dat") arg = (dir.path() / arg).string();  // for -P
    }
    const Outcome outcome = run_amici(dir.path(), run);
    EXPECT_TRUE(outcome.out == listing_of(list))
        << fault.name << ": output of " << outcome.out.size()
        << " bytes differs from the listing";
    EXPECT_EQ(outcome.err, "") << fault.name;
    EXPECT_EQ(outcome.exit_status, 0) << fault.name;
    // Enough interruptions that reads and writes both saw several.
    EXPECT_GE(
        count(read_file(log), "EINTR (Interrupted system call) (INJECTED)"), 4)
        << fault.name;
  }
}

// Reads a pipe to its end, 4 KiB at a time with a pause after each: far
// slower than amici writes.
std::string read_slowly(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "read: " << std::strerror(errno);
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return got;
}

struct WriteCall {
  long asked;
  long result;  // -1 for an error
  bool would_block;
};

// The write(1, ...) calls of an strace log, in order.
std::vector<WriteCall> stdout_writes(const std::string& log) {
  std::vector<WriteCall> calls;
  std::size_t at = 0;
  for (std::size_t end; (end = log.find('\n', at)) != std::string::npos;
       at = end + 1) {
    const std::string line = log.substr(at, end - at);
    if (line.rfind("write(1, ", 0) != 0) continue;
    const std::size_t equals = line.rfind(") = ");
    const std::size_t comma = line.rfind(", ", equals);
    if (equals == std::string::npos || comma == std::string::npos) continue;
    calls.push_back({std::stol(line.substr(comma + 2, equals - comma - 2)),
                     std::stol(line.substr(equals + 4)),
                     line.find("EAGAIN") != std::string::npos});
  }
  return calls;
}

TEST(InterruptedIo, NonBlockingPipeReadSlowlyGetsEveryByte) {
  const std::string list = mixed_list(2 << 20, 2);
  ScratchDir dir;
  dir.write("amici.dat", list);
  const std::filesystem::path log = dir.path() / "trace.log";
  RunOptions run;
  run.nonblocking_stdout = true;
  if (can_trace()) run.prefix = strace(log, {"-e", "trace=write,poll,ppoll"});
  const amici::e2e::Started started = amici::e2e::start_amici(dir.path(), run);
  const std::string out = read_slowly(started.stdout_fd);
  close(started.stdout_fd);
  const Outcome ended = amici::e2e::wait_for(started.pid);
  EXPECT_TRUE(out == listing_of(list))
      << "output of " << out.size() << " bytes differs from the listing";
  EXPECT_EQ(ended.exit_status, 0);
  if (!can_trace()) return;

  // The full pipe made writes stop short and then refuse; each refusal
  // was followed by a wait in poll, not by another write straight away.
  const std::string trace = read_file(log);
  const std::vector<WriteCall> writes = stdout_writes(trace);
  int short_writes = 0;
  int refused = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].result >= 0 && writes[i].result < writes[i].asked) {
      ++short_writes;
    }
    if (writes[i].would_block) ++refused;
  }
  EXPECT_GT(short_writes, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(count(trace, "poll("), refused) << "a wait for every refusal";
}

// A message must wait for room in a non-blocking standard error as the
// words wait on standard output: here the pipe is full before amici runs.
TEST(InterruptedIo, MessageWaitsForRoomInANonBlockingStandardError) {
  SKIP_UNLESS_TRACEABLE();
  const std::string list = mixed_list(1 << 20, 7);
  ScratchDir dir;
  dir.write("amici.dat", list);
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
  std::string filler;
  for (const std::string block(4096, '.');
       write(err[1], block.data(), block.size()) > 0;) {
    filler += block;
  }
  RunOptions run;
  run.stderr_fd = err[1];
  // The first read is listed, the second fails: what is listed fits in
  // the pipe on standard output, which is read only at the end.
  run.prefix =
      strace("/dev/null", {"-P", (dir.path() / "amici.dat").string(), "-e",
                           "trace=read", "-e", "inject=read:error=EIO:when=2"});
  const amici::e2e::Started started = amici::e2e::start_amici(dir.path(), run);
  close(err[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fcntl(err[0], F_SETFL, 0);
  const std::string errors = read_slowly(err[0]);
  close(err[0]);
  const std::string out = read_slowly(started.stdout_fd);
  close(started.stdout_fd);
  const Outcome ended = amici::e2e::wait_for(started.pid);
  EXPECT_EQ(ended.exit_status, 1);
  const std::string message = "amici: amici.dat: Input/output error\n";
  EXPECT_TRUE(errors == filler + message)
      << errors.size() << " bytes on standard error, not the " << filler.size()
      << " put there before and then the message; last: "
      << errors.substr(errors.size() -
                       std::min<std::size_t>(errors.size(), 40));
  expect_whole_prefix(out, listing_of(list));
}

TEST(InterruptedIo, WriteFaultPartwayIsOneMessageAfterWholeLines) {
  SKIP_UNLESS_TRACEABLE();
  const std::string list = mixed_list(1 << 20, 3);
  struct Fault {
    const char* inject;
    const char* message;
  };
  const std::vector<Fault> faults = {
      {"error=ENOSPC", "amici: write error: No space left on device\n"},
      // A write that stores nothing would store nothing the next time.
      {"retval=0", "amici: write error: No space left on device\n"},
      {"error=EIO", "amici: write error: Input/output error\n"},
      {"error=EBADF", "amici: write error: Bad file descriptor\n"},
      {"error=EPIPE", "amici: write error: Broken pipe\n"},
      {"error=EFBIG", "amici: write error: File too large\n"},
  };
  // Into a file amici writes whole blocks, which end inside words, and
  // cuts the file back to a line end when a write fails; appending to a
  // file, it never cuts what was there before.
  const std::string before = "earlier\n";
  for (const Stdout mode :
       {Stdout::kPipe, Stdout::kFile, Stdout::kAppendFile}) {
    for (const Fault& fault : faults) {
      ScratchDir dir;
      dir.write("amici.dat", list);
      if (mode == Stdout::kAppendFile)
        dir.write(amici::e2e::kStdoutFile, before);
      RunOptions run;
      run.stdout_mode = mode;
      run.prefix = strace("/dev/null", {"-e", "trace=write", "-e",
                                        std::string("inject=write:") +
                                            fault.inject + ":when=3"});
      run.ignore_sigpipe = true;
      const Outcome outcome = run_amici(dir.path(), run);
      const std::string where =
          std::string(fault.inject) + " into " +
          (mode == Stdout::kPipe   ? "a pipe"
           : mode == Stdout::kFile ? "a file"
                                   : "a file appended to");
      EXPECT_EQ(outcome.err, fault.message) << where;
      EXPECT_EQ(outcome.exit_status, 1) << where;
      std::string out = outcome.out;
      if (mode == Stdout::kAppendFile) {
        ASSERT_EQ(out.compare(0, before.size(), before), 0) << where;
        out.erase(0, before.size());
      }
      SCOPED_TRACE(where);
      expect_whole_prefix(out, listing_of(list));
    }
  }
}

// A file system may report a failure to store written data only when the
// file is closed (NFS, a quota): the listing is then not safely stored.
TEST(InterruptedIo, FailingCloseOfStandardOutputIsAWriteError) {
  SKIP_UNLESS_TRACEABLE();
  const std::string list = "Anna Rossi\nBruno\n";
  struct Fault {
    const char* error;
    const char* message;
  };
  const std::vector<Fault> faults = {
      {"EIO", "amici: write error: Input/output error\n"},
      {"EDQUOT", "amici: write error: Disk quota exceeded\n"},
  };
  for (const Fault& fault : faults) {
    ScratchDir dir;
    dir.write("amici.dat", list);
    RunOptions run;
    run.stdout_mode = amici::e2e::Stdout::kFile;
    run.prefix = strace("/dev/null",
                        {"-P", (dir.path() / amici::e2e::kStdoutFile).string(),
                         "-e", "trace=close", "-e",
                         std::string("inject=close:error=") + fault.error});
    const Outcome outcome = run_amici(dir.path(), run);
    EXPECT_EQ(outcome.err, fault.message) << fault.error;
    EXPECT_EQ(outcome.exit_status, 1) << fault.error;
    EXPECT_EQ(outcome.out, listing_of(list)) << fault.error;
  }
}

TEST(InterruptedIo, ReaderLeavingPartwayWithSigpipeIgnoredIsAWriteError) {
  if (amici::e2e::target_is_windows()) GTEST_SKIP() << "no SIGPIPE on Windows";
  const std::string list = mixed_list(4 << 20, 4);
  ScratchDir dir;
  dir.write("amici.dat", list);
  RunOptions run;
  // An ignored signal stays ignored across exec.
  run.prefix = {"/bin/sh", "-c", "trap '' PIPE && exec \"$@\"", "sh"};
  const amici::e2e::Started started = amici::e2e::start_amici(dir.path(), run);
  std::string out;
  char buffer[4096];
  while (out.size() < 100000) {
    const ssize_t n = read(started.stdout_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(started.stdout_fd);
  const Outcome ended = amici::e2e::wait_for(started.pid);
  EXPECT_EQ(ended.signal, 0);
  EXPECT_EQ(ended.exit_status, 1);
  const std::string listing = listing_of(list);
  EXPECT_EQ(listing.compare(0, out.size(), out), 0);
  EXPECT_LT(out.size(), listing.size());
}

TEST(InterruptedIo, ReadFaultPartwayIsOneMessageAfterWholeLines) {
  SKIP_UNLESS_TRACEABLE();
  const std::string list = mixed_list(1 << 20, 5);
  struct Fault {
    const char* inject;
    const char* message;
  };
  const std::vector<Fault> faults = {
      {"error=EIO", "amici: amici.dat: Input/output error\n"},
      {"error=ENOMEM", "amici: amici.dat: Cannot allocate memory\n"},
      {"error=EISDIR", "amici: amici.dat: Is a directory\n"},
  };
  // Three whole reads of a file, of 64 KiB each, come before the fault:
  // every word that ended in them is listed, also those held back to fill
  // a block.
  const std::string listed_before_fault = amici::reference::list_words(
      std::string_view(list).substr(0, std::size_t{3} * 65536),
      /*input_ended=*/false);
  for (const Stdout mode : {Stdout::kPipe, Stdout::kFile}) {
    for (const Fault& fault : faults) {
      ScratchDir dir;
      dir.write("amici.dat", list);
      RunOptions run;
      run.stdout_mode = mode;
      run.prefix = strace(
          "/dev/null",
          {"-P", (dir.path() / "amici.dat").string(), "-e", "trace=read", "-e",
           std::string("inject=read:") + fault.inject + ":when=4"});
      const Outcome outcome = run_amici(dir.path(), run);
      const std::string where =
          std::string(fault.inject) +
          (mode == Stdout::kPipe ? " into a pipe" : " into a file");
      EXPECT_EQ(outcome.err, fault.message) << where;
      EXPECT_EQ(outcome.exit_status, 1) << where;
      EXPECT_TRUE(outcome.out == listed_before_fault)
          << where << ": " << outcome.out.size() << " bytes listed";
    }
  }
}

// Without the sanitizers, e2e_test.cpp shows this under `ulimit -v`.
TEST(OutOfMemory, SanitizedBinaryReportsItAfterTheWordsBefore) {
#ifndef AMICI_SANITIZED_BINARY
  GTEST_SKIP() << "only a sanitized binary takes an allocation cap";
#else
  ScratchDir dir;
  dir.write("amici.dat", "Anna Rossi\nBruno ");
  // A sparse tail: one word of NUL bytes, larger than the cap.
  std::filesystem::resize_file(dir.path() / "amici.dat",
                               std::uintmax_t{1} << 28);
  const char* asan = std::getenv("ASAN_OPTIONS");
  RunOptions run;
  run.prefix = {"env", std::string("ASAN_OPTIONS=") +
                           (asan != nullptr ? asan : "") +
                           ":max_allocation_size_mb=64"};
  const Outcome outcome = run_amici(dir.path(), run);
  EXPECT_EQ(outcome.out, amici::e2e::lines({"Anna", "Rossi", "Bruno"}));
  // The sanitizer notes each allocation it refused; all else is amici's.
  std::string err;
  std::size_t at = 0;
  for (std::size_t end; (end = outcome.err.find('\n', at)) != std::string::npos;
       at = end + 1) {
    const std::string line = outcome.err.substr(at, end + 1 - at);
    if (line.find("WARNING: AddressSanitizer failed to allocate") ==
        std::string::npos) {
      err += line;
    }
  }
  err += outcome.err.substr(at);
  EXPECT_EQ(err, "amici: out of memory\n");
  EXPECT_EQ(outcome.exit_status, 1);
#endif
}

TEST(LargeLists, AreListedExactly) {
  struct Sample {
    const char* name;
    std::string list;
  };
  const std::vector<Sample> samples = {
      {"16 MiB of mixed words", mixed_list(16 << 20, 6)},
      {"an 8 MiB word among short ones",
       "Anna Rossi\n" + std::string(8 << 20, '\xe9') + "\r\nBruno\tBianchi"},
      {"4 MiB of whitespace around one word",
       std::string(2 << 20, '\n') + "Carla" + std::string(2 << 20, ' ')},
  };
  // Into a file the lines go out in whole blocks, into a pipe as read.
  for (const Stdout mode : {Stdout::kPipe, Stdout::kFile}) {
    for (const Sample& sample : samples) {
      ScratchDir dir;
      dir.write("amici.dat", sample.list);
      RunOptions run;
      run.stdout_mode = mode;
      const Outcome outcome = run_amici(dir.path(), run);
      const std::string where =
          std::string(sample.name) +
          (mode == Stdout::kPipe ? " into a pipe" : " into a file");
      EXPECT_TRUE(outcome.out == listing_of(sample.list))
          << where << ": output of " << outcome.out.size()
          << " bytes differs from the listing";
      EXPECT_EQ(outcome.err, "") << where;
      EXPECT_EQ(outcome.exit_status, 0) << where;
    }
  }
}

}  // namespace
