/*
 * Turns the text of an strace log into call records and adds up what the writes in it stored. Each
 * line is parsed on its own, and lines that are no call are dropped; both byte counters read the
 * log through that same path. A call split in two halves stays two records, which are joined again
 * only where writes are grouped by process and descriptor.
 */
#include "strace_log.h"

#include <fstream>
#include <map>

namespace amici::e2e {
namespace {

long number_or(std::string_view text, long fallback) {
  // Eighteen digits stay below 10^18, which a 64-bit long holds, so the loop cannot overflow
  // there. A sign, a "?" or a hex address gives the fallback.
  if (text.empty() || text.size() > 18) return fallback;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

TracedCall parse_traced_call(std::string_view line) {
  TracedCall call;
  const std::size_t digits = line.find_first_not_of("0123456789");
  // Digits count as a PID only when a space follows them.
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
    const std::size_t open = line.find('(');
    if (open == std::string_view::npos) return {};
    call.name = line.substr(0, open);
    const std::size_t comma = line.find(',', open);
    if (comma != std::string_view::npos) {
      call.fd = static_cast<int>(
          number_or(line.substr(open + 1, comma - open - 1), -1));
    }
    if (line.ends_with("<unfinished ...>")) {
      // The result comes with the resumed half, so it stays -1 here.
      call.unfinished = true;
      return call;
    }
  }
  // Padding may stand before the " = ".
  const std::size_t equals = line.rfind(" = ");
  // Searching back from the " = " skips the parentheses of an error text: in `write(1, "a, b", 4)
  // = -1 EIO (Input/output error)` this finds the one after 4, and the last ", " before it then
  // gives 4 as the last argument.
  const std::size_t close = line.rfind(')', equals);
  if (equals == std::string_view::npos || close == std::string_view::npos) {
    return {};
  }
  const std::string_view result = line.substr(equals + 3);
  // "-1" is no plain number to number_or, so a failed call gets -1 through the fallback.
  call.result = number_or(result.substr(0, result.find(' ')), -1);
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
    if (call.name == "write" && call.fd == fd && call.result > 0) {
      stored += static_cast<std::size_t>(call.result);
    }
  }
  return stored;
}

std::vector<std::size_t> listing_writes(const std::filesystem::path& log,
                                        std::size_t listing_size) {
  std::map<std::string, std::string> pending;  // process -> its writer
  std::map<std::string, std::vector<std::size_t>> by_writer;
  for (const TracedCall& call : traced_calls(log)) {
    if (call.name != "write") continue;
    // A resumed half names no descriptor, so it takes the writer its process left in `pending`;
    // without a first half that is empty and the result is not counted.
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
    // The total must match exactly.
    if (total == listing_size) return sizes;
  }
  return {};
}

}  // namespace amici::e2e
