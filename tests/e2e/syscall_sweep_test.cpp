// Every system call amici makes, failed in turn at each of its first few
// calls and at its last with each error it can give, against one rule: the
// run ends with status 0, nothing on standard error and the whole listing
// (or none, when the list could not be opened for a reason that means
// there is no list), or with status 1, one message and the start of the
// listing, with nothing after it.  Never by a signal, never anything else.
//
// The calls to fail are found by a run under strace without faults: the
// dynamic loader's calls come first, and amici's own begin with its first
// call on standard output, so the loader's calls of each name are counted
// and skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using amici::e2e::listing_of;
using amici::e2e::Outcome;
using amici::e2e::run_amici;
using amici::e2e::RunOptions;
using amici::e2e::ScratchDir;
using amici::e2e::Stdout;
using amici::e2e::strace_prefix;

struct Calls {
  int loader = 0;  // made before amici's own
  int own = 0;
};

// The calls of each name in a log of `strace -f` of one run.
std::map<std::string, Calls> calls_by_name(const std::filesystem::path& log) {
  std::map<std::string, Calls> calls;
  bool own = false;
  for (const amici::e2e::TracedCall& call : amici::e2e::traced_calls(log)) {
    if (call.resumed) continue;
    if (call.fd == 1) own = true;
    Calls& of_name = calls[call.name];
    ++(own ? of_name.own : of_name.loader);
  }
  return calls;
}

// A list that makes the tool use every call it has: many short lines
// (several reads and writes), then a word of 1 MiB that the buffer grows
// for, then more lines.
std::string sweep_list() {
  std::string list;
  for (int i = 0; i < 12000; ++i) list += "word" + std::to_string(i) + " x\n";
  list.append(1 << 20, 'L');
  list += "\n\t";
  for (int i = 0; i < 12000; ++i) list += "more" + std::to_string(i) + '\n';
  return list;
}

TEST(SystemCallFaults, EveryCallFailingEndsWithTheWholeListingOrOneMessage) {
  if (!amici::e2e::traces_natively()) {
    GTEST_SKIP() << "needs strace and a native binary run directly";
  }
#ifdef AMICI_SANITIZED_BINARY
  GTEST_SKIP() << "the sanitizer's own calls would fail too";
#endif
  // The errors each call can give that amici may meet.
  const std::map<std::string, std::vector<std::string>> errors = {
      {"openat",
       {"ENOENT", "EACCES", "EIO", "ENXIO", "ENODEV", "EMFILE", "EINTR"}},
      {"newfstatat", {"EIO", "ENOMEM", "EOVERFLOW"}},
      {"fcntl", {"EBADF", "EINVAL"}},
      {"lseek", {"ESPIPE", "EINVAL", "EOVERFLOW"}},
      {"read", {"EIO", "EINTR", "EAGAIN", "ENOMEM"}},
      {"write", {"EIO", "ENOSPC", "EINTR", "EAGAIN", "EPIPE"}},
      {"mmap", {"ENOMEM", "EAGAIN"}},
      {"mremap", {"ENOMEM", "EFAULT"}},
      {"madvise", {"EINVAL", "ENOMEM"}},
      {"munmap", {"EINVAL", "ENOMEM"}},
      {"close", {"EIO", "EINTR", "EBADF"}},
  };
  // A list missing, unreadable or no file is no list, not a failure.
  const std::vector<std::string> no_list = {"ENOENT", "EACCES", "ENXIO",
                                            "ENODEV"};
  const std::string list = sweep_list();
  const std::string listing = listing_of(list);
  std::set<std::string> swept;

  for (const Stdout mode : {Stdout::kFile, Stdout::kPipe}) {
    const char* into = mode == Stdout::kFile ? "into a file" : "into a pipe";
    std::map<std::string, Calls> calls;
    {
      ScratchDir dir;
      dir.write("amici.dat", list);
      const std::filesystem::path log = dir.path() / "trace.log";
      RunOptions run;
      run.stdout_mode = mode;
      run.prefix = strace_prefix(log, {});
      const Outcome outcome = run_amici(dir.path(), run);
      ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
      ASSERT_TRUE(outcome.out == listing);
      calls = calls_by_name(log);
    }
    for (const auto& [name, name_errors] : errors) {
      const Calls made = calls[name];
      if (made.own == 0) continue;  // lseek, into a pipe
      swept.insert(name);
      std::vector<int> whens;
      for (int k = 1; k <= 3 && k <= made.own; ++k) whens.push_back(k);
      if (made.own > 3) whens.push_back(made.own);
      for (const std::string& error : name_errors) {
        for (const int when : whens) {
          std::string where = name;
          where.append(" failing with ").append(error);
          where.append(" at amici's call ").append(std::to_string(when));
          where.append(" of ").append(std::to_string(made.own));
          where.append(" ").append(into);
          SCOPED_TRACE(where);
          std::string inject = "inject=";
          inject.append(name).append(":error=").append(error);
          inject.append(":when=").append(std::to_string(made.loader + when));
          ScratchDir dir;
          dir.write("amici.dat", list);
          RunOptions run;
          run.stdout_mode = mode;
          run.prefix =
              strace_prefix("/dev/null", {"-e", "trace=" + name, "-e", inject});
          const Outcome outcome = run_amici(dir.path(), run);
          ASSERT_EQ(outcome.signal, 0);
          if (outcome.exit_status == 0) {
            EXPECT_EQ(outcome.err, "");
            const bool may_be_empty =
                name == "openat" && std::find(no_list.begin(), no_list.end(),
                                              error) != no_list.end();
            EXPECT_TRUE(outcome.out == listing ||
                        (may_be_empty && outcome.out.empty()))
                << "status 0 after " << outcome.out.size() << " of "
                << listing.size() << " bytes";
            continue;
          }
          ASSERT_EQ(outcome.exit_status, 1) << outcome.err;
          EXPECT_TRUE(outcome.err.starts_with("amici: ") &&
                      outcome.err.find('\n') == outcome.err.size() - 1)
              << "not one message: " << outcome.err;
          EXPECT_TRUE(amici::e2e::is_listing_prefix(outcome.out, listing));
          // Only a failed write may leave the last line unfinished.
          if (name != "write") {
            EXPECT_TRUE(
                amici::e2e::is_whole_lines_prefix(outcome.out, listing));
          }
        }
      }
    }
  }
  for (const auto& [name, name_errors] : errors) {
    EXPECT_TRUE(swept.contains(name))
        << name << " is no call amici makes: the sweep has lost it";
  }
}

}  // namespace
