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
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../reference_model.h"
#include "core/transfer_sizes.h"
#include "harness.h"

namespace {

using amici::e2e::is_cut_short_at_a_line_end;
using amici::e2e::listing_of;
using amici::e2e::Outcome;
using amici::e2e::run_amici;
using amici::e2e::RunOptions;
using amici::e2e::ScratchDir;
using amici::e2e::Stdout;
using amici::e2e::strace_prefix;
using amici::e2e::trace_list_reads;
using amici::e2e::traced_calls;
using amici::e2e::TracedCall;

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

bool can_trace() {
  return !amici::e2e::target_is_windows() && amici::e2e::have_strace();
}

#define SKIP_UNLESS_TRACEABLE()                                  \
  if (!can_trace()) {                                            \
    GTEST_SKIP() << "needs strace and a native binary to trace"; \
  }

TEST(InterruptedIo, InterruptedReadsAndWritesAreRetried) {
  SKIP_UNLESS_TRACEABLE();
  const std::string list = mixed_list(1 << 20, 1);
  // Every other call fails with EINTR, the first one included.
  const std::string every_other = "error=EINTR:when=1+2";
  for (const std::string_view name : {"read", "write"}) {
    ScratchDir dir;
    dir.write("amici.dat", list);
    const std::filesystem::path log = dir.path() / "trace.log";
    RunOptions run;
    run.prefix = strace_prefix(
        log, name == "read"
                 ? trace_list_reads(dir.path(), every_other)
                 : std::vector<std::string>{"-e", "trace=write", "-e",
                                            "inject=write:" + every_other});
    const Outcome outcome = run_amici(dir.path(), run);
    EXPECT_TRUE(outcome.out == listing_of(list))
        << name << ": output of " << outcome.out.size()
        << " bytes differs from the listing";
    EXPECT_EQ(outcome.err, "") << name;
    EXPECT_EQ(outcome.exit_status, 0) << name;
    // Enough interruptions that reads and writes both saw several.
    int interrupted = 0;
    for (const TracedCall& call : traced_calls(log)) {
      if (call.name == name && call.injected && call.error == "EINTR") {
        ++interrupted;
      }
    }
    EXPECT_GE(interrupted, 4) << name;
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

TEST(InterruptedIo, NonBlockingPipeReadSlowlyGetsEveryByte) {
  const std::string list = mixed_list(2 << 20, 2);
  ScratchDir dir;
  dir.write("amici.dat", list);
  const std::filesystem::path log = dir.path() / "trace.log";
  RunOptions run;
  run.nonblocking_stdout = true;
  if (can_trace())
    run.prefix = strace_prefix(log, {"-e", "trace=write,poll,ppoll"});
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
  int short_writes = 0;
  int refused = 0;
  int waits = 0;
  for (const TracedCall& call : traced_calls(log)) {
    if (call.name == "poll" || call.name == "ppoll") ++waits;
    if (call.name != "write" || call.fd != 1) continue;
    if (call.result >= 0 && call.result < call.last_argument) ++short_writes;
    if (call.error == "EAGAIN") ++refused;
  }
  EXPECT_GT(short_writes, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(waits, refused) << "a wait for every refusal";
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
  run.prefix = strace_prefix("/dev/null",
                             trace_list_reads(dir.path(), "error=EIO:when=2"));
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
  EXPECT_TRUE(is_cut_short_at_a_line_end(out, listing_of(list)));
}

// A write that fails ends the output where the system stopped storing it:
// the output is exactly the first S bytes of the listing, S being the sum
// of what the writes before stored, with nothing taken back and nothing
// after.  Into a file, whole blocks end inside words; into a pipe every
// write ends at a line end.
TEST(InterruptedIo, FailedWriteLeavesExactlyWhatTheSystemStored) {
  SKIP_UNLESS_TRACEABLE();
  // Into a file, enough for more than seven whole blocks.
  const std::string list = mixed_list(2 << 20, 3);
  const std::string listing = listing_of(list);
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
  // Appending to a file, what was there before stays.
  const std::string before = "earlier\n";
  for (const Stdout mode :
       {Stdout::kPipe, Stdout::kFile, Stdout::kAppendFile}) {
    for (const Fault& fault : faults) {
      for (const int when : {1, 2, 3, 7}) {
        ScratchDir dir;
        dir.write("amici.dat", list);
        if (mode == Stdout::kAppendFile) {
          dir.write(amici::e2e::kStdoutFile, before);
        }
        const std::filesystem::path log = dir.path() / "trace.log";
        RunOptions run;
        run.stdout_mode = mode;
        run.prefix =
            strace_prefix(log, {"-e", "trace=write", "-e",
                                std::string("inject=write:") + fault.inject +
                                    ":when=" + std::to_string(when)});
        run.ignore_sigpipe = true;
        const Outcome outcome = run_amici(dir.path(), run);
        SCOPED_TRACE(std::string(fault.inject) + " at write " +
                     std::to_string(when) + " into " +
                     (mode == Stdout::kPipe   ? "a pipe"
                      : mode == Stdout::kFile ? "a file"
                                              : "a file appended to"));
        EXPECT_EQ(outcome.err, fault.message);
        EXPECT_EQ(outcome.exit_status, 1);
        std::string out = outcome.out;
        if (mode == Stdout::kAppendFile) {
          ASSERT_EQ(out.compare(0, before.size(), before), 0);
          out.erase(0, before.size());
        }
        const std::size_t stored = amici::e2e::stored_by_writes(log, 1);
        EXPECT_EQ(out.size(), stored);
        EXPECT_TRUE(out == listing.substr(0, stored))
            << "not the first " << stored << " bytes of the listing";
        if (mode == Stdout::kPipe) {
          EXPECT_TRUE(amici::e2e::is_whole_lines_prefix(out, listing));
        }
      }
    }
  }
}

// The message goes where the shell sent standard error, straight after
// the bytes stored: no gap, no byte of the listing lost or repeated.
TEST(InterruptedIo, MessageFollowsTheStoredBytesInTheSameFile) {
  SKIP_UNLESS_TRACEABLE();
  const std::string list = mixed_list(1 << 20, 8);
  ScratchDir dir;
  dir.write("amici.dat", list);
  const std::filesystem::path log = dir.path() / "trace.log";
  RunOptions run;
  run.stdout_mode = Stdout::kFile;
  run.stderr_to_stdout = true;
  run.prefix = strace_prefix(
      log, {"-e", "trace=write", "-e", "inject=write:error=ENOSPC:when=4"});
  const Outcome outcome = run_amici(dir.path(), run);
  EXPECT_EQ(outcome.exit_status, 1);
  const std::size_t stored = amici::e2e::stored_by_writes(log, 1);
  EXPECT_GT(stored, 0u);
  EXPECT_TRUE(outcome.out ==
              listing_of(list).substr(0, stored) +
                  "amici: write error: No space left on device\n")
      << outcome.out.size() << " bytes in the file, " << stored
      << " of them listed";
  EXPECT_EQ(outcome.out.find('\0'), std::string::npos);
}

// Another process writing into the same open file while amici lists into
// it (`{ amici & other; } > log`): the other's line survives whole, and
// the rest is exactly what amici's writes stored.  amici's second write
// waits a second, time for the other to write, and then fails.
TEST(InterruptedIo, AnotherWritersLineInTheSameFileSurvivesAFailedWrite) {
  SKIP_UNLESS_TRACEABLE();
  const std::string list = mixed_list(1 << 20, 9);
  ScratchDir dir;
  dir.write("amici.dat", list);
  const std::filesystem::path log = dir.path() / "trace.log";
  const std::string other = "OTHER WRITER WAS HERE\n";
  RunOptions run;
  run.stdout_mode = Stdout::kFile;
  // The shell starts amici (under strace, the last words) in the
  // background, waits for its first write to land, writes its own line at
  // the shared offset, and ends with amici's status.
  run.prefix = {"/bin/sh", "-c",
                "\"$@\" & pid=$!; "
                "while [ ! -s " +
                    std::string(amici::e2e::kStdoutFile) +
                    " ]; do sleep 0.01; done; "
                    "printf '" +
                    other.substr(0, other.size() - 1) +
                    "\\n'; "
                    "wait $pid",
                "sh"};
  const std::vector<std::string> traced =
      strace_prefix(log, {"-e", "trace=write", "-e",
                          "inject=write:delay_enter=1000000:error=EIO:when=2"});
  run.prefix.insert(run.prefix.end(), traced.begin(), traced.end());
  const Outcome outcome = run_amici(dir.path(), run);
  EXPECT_EQ(outcome.err, "amici: write error: Input/output error\n");
  EXPECT_EQ(outcome.exit_status, 1);
  const std::size_t at = outcome.out.find(other);
  ASSERT_NE(at, std::string::npos) << "the other writer's line is gone";
  std::string amici_out = outcome.out;
  amici_out.erase(at, other.size());
  const std::size_t stored = amici::e2e::stored_by_writes(log, 1);
  EXPECT_TRUE(amici_out == listing_of(list).substr(0, stored))
      << amici_out.size() << " bytes of amici's, " << stored << " stored";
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
    run.prefix = strace_prefix(
        "/dev/null", {"-P", (dir.path() / amici::e2e::kStdoutFile).string(),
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
  EXPECT_TRUE(amici::e2e::is_listing_prefix(out, listing));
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
  // Three whole reads of a file, of a chunk each, come before the fault:
  // every word that ended in them is listed, also those held back to fill
  // a block.
  const std::string listed_before_fault = amici::reference::list_words(
      std::string_view(list).substr(0, 3 * amici::kChunkSize),
      /*input_ended=*/false);
  for (const Stdout mode : {Stdout::kPipe, Stdout::kFile}) {
    for (const Fault& fault : faults) {
      ScratchDir dir;
      dir.write("amici.dat", list);
      RunOptions run;
      run.stdout_mode = mode;
      run.prefix = strace_prefix(
          "/dev/null",
          trace_list_reads(dir.path(), std::string(fault.inject) + ":when=4"));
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
