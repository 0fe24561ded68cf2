// What amici.exe does where the C runtime's text mode once did it: the
// list and standard output are binary, the tool stops at Ctrl-Z and puts
// the CRs in front of the LFs itself, in writes sized for where the
// output goes.  Most cases are for the Windows program under Wine; those
// that hold on POSIX as well run there too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using amici::e2e::have_strace;
using amici::e2e::lines;
using amici::e2e::numbered_words;
using amici::e2e::Outcome;
using amici::e2e::run_amici;
using amici::e2e::RunOptions;
using amici::e2e::ScratchDir;
using amici::e2e::target_is_windows;

constexpr std::size_t kReadSize = std::size_t{64} * 1024;

// Runs amici with its standard output sent to `path` by the shell.
RunOptions output_to(const std::filesystem::path& path) {
  RunOptions run;
  run.prefix = {"/bin/sh", "-c", "exec \"$@\" >'" + path.string() + "'", "sh"};
  return run;
}

// The sizes asked for by the reads of the list, in order, from the log of
// `strace -f -P LIST -e trace=read`.
std::vector<std::size_t> list_reads(const std::filesystem::path& log) {
  std::vector<std::size_t> asked;
  for (const amici::e2e::TracedCall& call : amici::e2e::traced_calls(log)) {
    if (call.name == "read" && call.last_argument >= 0) {
      asked.push_back(static_cast<std::size_t>(call.last_argument));
    }
  }
  return asked;
}

RunOptions tracing_reads(const ScratchDir& dir,
                         const std::filesystem::path& log) {
  RunOptions run;
  run.prefix =
      amici::e2e::strace_prefix(log, amici::e2e::trace_list_reads(dir.path()));
  return run;
}

// A text-mode read that ends in CR reads one byte more, to see whether
// an LF follows.  Read in binary, amici asks for whole chunks: 64 KiB with
// the output in a file.  (Wine itself goes on reading a short read for
// the rest of it.)
TEST(BinaryInput, NoReadLooksAheadPastACrThatEndsARead) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const std::string front(kReadSize - 1, 'a');
  ScratchDir dir;
  dir.write("amici.dat", front + "\r\nbee\r\n" + std::string(kReadSize, 'c'));
  const std::filesystem::path log = dir.path() / "trace.log";
  const std::filesystem::path out = dir.path() / "out.txt";
  RunOptions run = tracing_reads(dir, log);
  const RunOptions to_file = output_to(out);
  run.prefix.insert(run.prefix.end(), to_file.prefix.begin(),
                    to_file.prefix.end());
  const Outcome outcome = run_amici(dir.path(), run);
  EXPECT_TRUE(amici::e2e::read_file(out) ==
              lines({front, "bee", std::string(kReadSize, 'c')}))
      << amici::e2e::read_file(out).size() << " bytes out";
  EXPECT_EQ(outcome.exit_status, 0);
  const std::vector<std::size_t> asked = list_reads(log);
  ASSERT_GE(asked.size(), 2u) << "no reads of the list traced";
  EXPECT_EQ(asked[0], kReadSize);
  for (std::size_t size : asked) EXPECT_NE(size, 1u) << "a look-ahead read";
}

TEST(BinaryInput, NothingIsReadAfterTheChunkThatHoldsControlZ) {
  if (!target_is_windows()) GTEST_SKIP() << "Ctrl-Z is a word byte on POSIX";
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  dir.write("amici.dat", "Anna Bruno\x1a" + std::string(3 * kReadSize, 'x'));
  const std::filesystem::path log = dir.path() / "trace.log";
  const Outcome outcome = run_amici(dir.path(), tracing_reads(dir, log));
  EXPECT_EQ(outcome.out, lines({"Anna", "Bruno"}));
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(list_reads(log).size(), 1u);
}

// Ctrl-Z first and last in a read, and CR LF split between two, at the
// read size for a file (64 KiB) and for a pipe (56 KiB, so that a chunk's
// lines with their CRs fit in the 64 KiB a pipe holds).
TEST(BinaryInput, ControlZAndCrLfAtTheEdgesOfAReadIntoAFileOrAPipe) {
  if (!target_is_windows()) GTEST_SKIP() << "Ctrl-Z is a word byte on POSIX";
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  struct Sample {
    const char* name;
    std::string tail;  // from the last byte of the first read on
    std::vector<std::string> words_after_front;
  };
  const std::vector<Sample> samples = {
      {"CR LF split", "\r\nbee\r\n", {"bee"}},
      {"control Z first in the next read",
       "\r\x1a"
       "bee",
       {}},
      {"control Z last in the first read", "\x1a\nbee", {}},
  };
  for (const bool into_file : {true, false}) {
    const std::size_t chunk = into_file ? kReadSize : kReadSize - kReadSize / 8;
    const std::string front(chunk - 1, 'a');
    for (const Sample& sample : samples) {
      ScratchDir dir;
      dir.write("amici.dat", front + sample.tail);
      const std::filesystem::path log = dir.path() / "trace.log";
      const std::filesystem::path out = dir.path() / "out.txt";
      RunOptions run = tracing_reads(dir, log);
      if (into_file) {
        const RunOptions to_file = output_to(out);
        run.prefix.insert(run.prefix.end(), to_file.prefix.begin(),
                          to_file.prefix.end());
      }
      const Outcome outcome = run_amici(dir.path(), run);
      std::vector<std::string> words = {front};
      words.insert(words.end(), sample.words_after_front.begin(),
                   sample.words_after_front.end());
      const std::string listed =
          into_file ? amici::e2e::read_file(out) : outcome.out;
      EXPECT_TRUE(listed == lines(words))
          << sample.name << (into_file ? " into a file: " : " into a pipe: ")
          << listed.size() << " bytes out";
      EXPECT_EQ(outcome.exit_status, 0);
      const std::vector<std::size_t> asked = list_reads(log);
      ASSERT_FALSE(asked.empty()) << "no reads of the list traced";
      EXPECT_EQ(asked[0], chunk) << sample.name;
    }
  }
}

// Each line ends in one CR LF, also where the list has CR LF or lone CRs,
// and a word longer than the largest write goes out whole in several.
TEST(BinaryOutput, EveryLineEndsInOneCrLfAcrossWrites) {
  const std::string huge(9 * 1024 * 1024 + 5, 'h');
  ScratchDir dir;
  dir.write("amici.dat", "Anna\r\nBruno\r\r\n\r\n" + huge + "\rCarla\n\r");
  const Outcome outcome = run_amici(dir.path());
  const std::string expected = lines({"Anna", "Bruno", huge, "Carla"});
  EXPECT_TRUE(outcome.out == expected)
      << outcome.out.size() << " bytes out, " << expected.size() << " expected";
  EXPECT_EQ(outcome.out.find("\r\r"), std::string::npos);
  EXPECT_EQ(outcome.exit_status, 0);
}

// A console takes writes of at most 16 KiB.  Under Wine /dev/null, like
// a console, is a character device, so the pieces can be traced there.
TEST(BinaryOutput, CharacterDeviceGetsWritesOfAtMost16KiB) {
  if (!target_is_windows()) GTEST_SKIP() << "no limit on POSIX";
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  std::vector<std::string> words = numbered_words(40000);
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    list += words[i] + (i % 2 == 0 ? "\n" : " ");
  }
  words.push_back(std::string(100000, 'z'));  // held whole, written in pieces
  list += words.back();
  ScratchDir dir;
  dir.write("amici.dat", list);
  const std::filesystem::path log = dir.path() / "trace.log";
  RunOptions run = output_to("/dev/null");
  const std::vector<std::string> traced =
      amici::e2e::strace_prefix(log, {"-e", "trace=write"});
  run.prefix.insert(run.prefix.begin(), traced.begin(), traced.end());
  const Outcome outcome = run_amici(dir.path(), run);
  EXPECT_EQ(outcome.exit_status, 0);
  const std::vector<std::size_t> writes =
      amici::e2e::listing_writes(log, lines(words).size());
  ASSERT_FALSE(writes.empty()) << "no descriptor carried the listing";
  for (std::size_t size : writes) EXPECT_LE(size, std::size_t{16} * 1024);
}

// A file system that fills partway through a write: the system's own
// reason, the same as for a device that is always full.
TEST(BinaryOutput, FileSystemFillingPartwayIsReportedAsFull) {
  const std::vector<std::string> words = numbered_words(50000);
  ScratchDir dir;
  dir.write("amici.dat", amici::e2e::joined(words, "\n"));
  const amici::e2e::SmallFileSystem small(dir.path() / "small", "100k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (not root?)";
  const std::filesystem::path out = dir.path() / "small" / "out.txt";
  const Outcome outcome = run_amici(dir.path(), output_to(out));
  RunOptions full;
  full.stdout_mode = amici::e2e::Stdout::kDevFull;
  const Outcome always_full = run_amici(dir.path(), full);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(always_full.exit_status, 1);
  EXPECT_EQ(outcome.err, always_full.err);
  EXPECT_EQ(outcome.err.find("amici: write error: "), 0u) << outcome.err;
  const std::string written = amici::e2e::read_file(out);
  EXPECT_GT(written.size(), 50u * 1024) << "the file system was not filled";
  EXPECT_TRUE(amici::e2e::is_listing_prefix(written, lines(words)));
}

// Linked large address aware, the 32-bit program has 4 GiB of address
// space on a 64-bit system instead of 2, and holds a word of 600 MiB.
TEST(Memory, WordBeyondTwoGiBOfAddressSpaceIsListed) {
  if (!target_is_windows()) GTEST_SKIP() << "a 32-bit Windows limit";
  ScratchDir dir;
  dir.write("amici.dat", "Anna ");
  std::filesystem::resize_file(dir.path() / "amici.dat",
                               std::uintmax_t{600} << 20);
  const Outcome outcome = run_amici(dir.path(), output_to("/dev/null"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.exit_status, 0);
}

}  // namespace
