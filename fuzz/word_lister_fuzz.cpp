// Differential fuzzing of the core against the plain reference model.
//
// An input is decoded into the bytes of a word list and a plan for reading
// it, so that the fuzzer explores both what is read and how it arrives:
//
//   byte 0          bits 0-3: plan length p (0..15); bits 4-7: b, and
//                   with b > 0 lines are held back for whole blocks of
//                   2^b bytes, as the tool does into a file
//   4 * p bytes     p steps, each: asked (2 bytes, little endian), given
//                   (1 byte) and flags (1 byte)
//   the rest        the word list
//
// A step asks the lister for room for 1 + asked % 8192 bytes and hands it
// a share of them from one byte (given 0) to all (given 255), a short or
// a full read; bit 0 of flags keeps the complete lines in the lister
// instead of writing out what is due.  The steps repeat, up to 256 of
// them, and what is left of the list then comes in one read; no plan
// means one read of the whole list.  The bound keeps every run short:
// after a few hundred reads the lister has seen every state a plan can
// lead it to.
//
// Every kernel this processor can run, for either line end, is checked,
// through WordLister, after every step; through the tool's loop,
// list_words(), which asks every read for the first step's room and is
// given what the steps give; and on its own, between two buffers and in
// place (where its line end allows), in buffers sized exactly so that
// AddressSanitizer sees any byte touched beyond either end.  The checks between
// steps look only at what is new, so that a plan of thousands of one-byte reads
// costs no more than the bytes it reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernels/kernel.h"
#include "core/line_output.h"
#include "core/list_words.h"
#include "core/word_lister.h"
#include "list_fakes.h"
#include "reference_model.h"

namespace {

constexpr std::size_t kMaxSteps = 256;

struct Step {
  std::size_t asked;
  std::size_t given;
  bool keep_lines;
};

struct Plan {
  std::vector<Step> steps;
  std::size_t block_size = 0;  // 0: every complete line goes out at once
  std::string_view list;
};

Plan decode(const std::uint8_t* data, std::size_t size) {
  Plan plan;
  if (size == 0) return plan;
  std::size_t count = data[0] & 15;
  if ((data[0] >> 4) != 0) plan.block_size = std::size_t{1} << (data[0] >> 4);
  std::size_t at = 1;
  while (count-- > 0 && size - at >= 4) {
    const std::size_t asked =
        1 + (static_cast<std::size_t>(data[at]) |
             static_cast<std::size_t>(data[at + 1]) << 8) %
                8192;
    const std::size_t given = 1 + (asked - 1) * data[at + 2] / 255;
    plan.steps.push_back({asked, given, (data[at + 3] & 1) != 0});
    at += 4;
  }
  plan.list = {reinterpret_cast<const char*>(data + at), size - at};
  return plan;
}

[[noreturn]] void fail(const char* kernel, const char* what) {
  // A crash with the kernel's name, so the fuzzer keeps the input.
  std::fprintf(stderr, "kernel %s: %s\n", kernel, what);
  std::abort();
}

std::string_view line_end_of(amici::LineEnd line_end) {
  return line_end == amici::LineEnd::lf ? "\n" : "\r\n";
}

// What must have been listed once the first k bytes are in, for each k:
// the size of every word that a space has ended, with its line end, and
// the size of the word still open.
struct Progress {
  std::vector<std::size_t> complete;
  std::vector<std::size_t> open_word;
};

Progress progress_of(std::string_view list, std::size_t line_end_size) {
  Progress progress;
  progress.complete.assign(list.size() + 1, 0);
  progress.open_word.assign(list.size() + 1, 0);
  std::size_t complete = 0;
  std::size_t word = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (amici::reference::is_space(list[k])) {
      if (word != 0) complete += word + line_end_size;
      word = 0;
    } else {
      ++word;
    }
    progress.complete[k + 1] = complete;
    progress.open_word[k + 1] = word;
  }
  return progress;
}

// The lister's own lines are what is checked, not what this output counts.
using amici::testing_fakes::CountingSink;

// Writes the lines that are due and checks what went, `taken` bytes having
// gone before: returns how many bytes that was.
std::size_t write_due(const amici::Kernel& kernel, amici::WordLister& lister,
                      amici::LineOutput& output, const CountingSink& sink,
                      std::size_t taken, std::size_t block_size) {
  const std::size_t ready = lister.complete_lines().size();
  const amici::WriteResult put = output.write_due(lister.complete_lines());
  if (put.error != 0) fail(kernel.name, "a write failed");
  lister.drop_complete_lines(put.stored);
  const std::size_t due = sink.written - taken;
  if (due != put.stored || due > ready ||
      lister.complete_lines().size() != ready - due) {
    fail(kernel.name, "wrote other than the lines it dropped");
  }
  if (block_size != 0 && (ready - due >= block_size ||
                          (due != 0 && sink.written % block_size != 0))) {
    fail(kernel.name, "a whole block held back, or a block cut");
  }
  return due;
}

// The lister's listing is `expected` and its progress `progress`, over
// the first `text_size` bytes of the list: for a CR LF kernel, a Windows
// text file's, those before its first Ctrl-Z.
void check_lister(const amici::Kernel& kernel, const Plan& plan,
                  const std::string& expected, const Progress& progress,
                  std::size_t text_size) {
  amici::WordLister lister(kernel);
  CountingSink sink;
  amici::LineOutput output = plan.block_size == 0
                                 ? amici::LineOutput(sink)
                                 : amici::LineOutput(sink, plan.block_size, 0);
  std::size_t taken = 0;    // bytes of lines taken out of the lister
  std::size_t checked = 0;  // bytes of its complete lines already checked
  std::size_t offset = 0;
  std::size_t step = 0;
  while (offset < plan.list.size()) {
    const std::size_t left = plan.list.size() - offset;
    Step next = {left, left, false};
    if (!plan.steps.empty() && step < kMaxSteps) {
      next = plan.steps[step++ % plan.steps.size()];
    }
    const std::size_t size = std::min(next.given, left);
    const std::span<char> room = lister.input_room(next.asked);
    if (room.size() != next.asked) fail(kernel.name, "no input room");
    char* into = room.data();
    // The first and last bytes of the room offered are written, so that
    // ASan sees any shortfall, and the bytes just beyond those read, which
    // must never reach the output.
    into[next.asked - 1] = 'x';
    std::memset(into + size, 'x', std::min<std::size_t>(next.asked - size, 64));
    std::memcpy(into, plan.list.data() + offset, size);
    lister.take_input(size);
    offset += size;
    const std::string_view lines = lister.complete_lines();
    const std::size_t seen = std::min(offset, text_size);
    if (lister.text_ended() != (offset > text_size)) {
      fail(kernel.name, "the text's end at a Ctrl-Z missed or made up");
    }
    if (taken + lines.size() != progress.complete[seen] ||
        expected.compare(taken + checked, lines.size() - checked,
                         lines.substr(checked)) != 0) {
      fail(kernel.name, "complete lines differ from the reference");
    }
    checked = lines.size();
    if (lister.unfinished_word_size() != progress.open_word[seen]) {
      fail(kernel.name, "holds other than the word still open");
    }
    if (!next.keep_lines) {
      const std::size_t due =
          write_due(kernel, lister, output, sink, taken, plan.block_size);
      taken += due;
      checked -= due;
    }
  }
  lister.finish();
  const std::string_view rest = lister.complete_lines();
  if (taken + rest.size() != expected.size() ||
      expected.compare(taken, rest.size(), rest) != 0) {
    fail(kernel.name, "listing differs from the reference");
  }
  lister.drop_complete_lines();
  if (lister.unfinished_word_size() != 0 || !lister.complete_lines().empty()) {
    fail(kernel.name, "something is left over");
  }
}

// The plan's list, each read given what its step gives, at most what the
// read asks for.
class PlannedList final : public amici::ListSource {
 public:
  explicit PlannedList(const Plan& plan) : plan_(plan) {}
  amici::ReadResult read(char* buffer, std::size_t size) override {
    const std::size_t left = plan_.list.size() - offset_;
    std::size_t given = left;
    if (!plan_.steps.empty() && step_ < kMaxSteps) {
      given = plan_.steps[step_++ % plan_.steps.size()].given;
    }
    given = std::min({given, size, left});
    if (given == 0) return {0, 0};  // the end of the list
    std::memcpy(buffer, plan_.list.data() + offset_, given);
    offset_ += given;
    return {given, 0};
  }

 private:
  const Plan& plan_;
  std::size_t offset_ = 0;
  std::size_t step_ = 0;
};

void check_loop(const amici::Kernel& kernel, const Plan& plan,
                const std::string& expected) {
  PlannedList list(plan);
  amici::testing_fakes::RecordingSink sink;
  amici::LineOutput output = plan.block_size == 0
                                 ? amici::LineOutput(sink)
                                 : amici::LineOutput(sink, plan.block_size, 0);
  const std::size_t chunk = plan.steps.empty()
                                ? std::max<std::size_t>(plan.list.size(), 1)
                                : plan.steps[0].asked;
  if (amici::list_words(list, chunk, output, kernel).end !=
          amici::Listing::End::kListed ||
      sink.stored != expected) {
    fail(kernel.name, "list_words differs from the reference");
  }
}

// The squeezed bytes of `list` after a byte that was (or was not) a word
// byte, by the reference model: its listing, less the line end after a
// word carried in from before, and less the last line end if the list
// ends in a word.
std::string squeezed(std::string_view list, bool in_word,
                     std::string_view line_end) {
  const std::string input = std::string(in_word ? "w" : "") + std::string(list);
  std::string listing = amici::reference::list_words(input, true, line_end);
  if (in_word) listing.erase(0, 1);
  if (!input.empty() && !amici::reference::is_space(input.back())) {
    listing.erase(listing.size() - line_end.size());
  }
  return listing;
}

// What every kernel of one line end must make of the list: a lister's
// listing of its text (for CR LF, what comes before the first Ctrl-Z),
// and the list squeezed after a space and after a word byte; for CR LF
// also the text alone squeezed so.
struct Expected {
  std::string_view text;
  std::string listing;
  Progress progress;
  std::string after_space;
  std::string after_word;
  std::string text_after_space;
  std::string text_after_word;
};

Expected expected_for(std::string_view list, amici::LineEnd line_end) {
  const std::string_view ends = line_end_of(line_end);
  const std::string_view text = line_end == amici::LineEnd::crlf
                                    ? list.substr(0, list.find('\x1a'))
                                    : list;
  return {text,
          amici::reference::list_words(text, true, ends),
          progress_of(text, ends.size()),
          squeezed(list, false, ends),
          squeezed(list, true, ends),
          squeezed(text, false, ends),
          squeezed(text, true, ends)};
}

// A CR LF kernel's squeeze of a Windows text file, between buffers: the
// text before the first Ctrl-Z squeezed, and the end said.
void check_text_squeeze(const amici::Kernel& kernel,
                        const std::vector<char>& in, std::vector<char>& out,
                        const Expected& squeezes, bool start_in_word) {
  const std::string_view text = squeezes.text;
  const std::string& expected =
      start_in_word ? squeezes.text_after_word : squeezes.text_after_space;
  const bool text_ends_in_word =
      text.empty() ? start_in_word : !amici::reference::is_space(text.back());
  bool in_word = start_in_word;
  bool ended = false;
  const std::size_t kept =
      kernel.squeeze_text(in.data(), in.size(), out.data(), &in_word, &ended);
  if (kept > out.size() || in_word != text_ends_in_word ||
      ended != (text.size() < in.size()) ||
      std::string_view(out.data(), kept) != expected) {
    fail(kernel.name, "squeeze of a text file differs");
  }
}

void check_kernel(const amici::Kernel& kernel, std::string_view list,
                  const Expected& squeezes) {
  const std::size_t n = list.size();
  const std::size_t room = amici::output_room(kernel.line_end, n);
  for (const bool start_in_word : {false, true}) {
    const std::string& expected =
        start_in_word ? squeezes.after_word : squeezes.after_space;
    const bool end_in_word =
        n == 0 ? start_in_word : !amici::reference::is_space(list[n - 1]);
    // Exactly n bytes in and the kernel's room out, each on the heap, so
    // that ASan guards both ends.
    std::vector<char> in(list.begin(), list.end());
    std::vector<char> out(room);
    bool in_word = start_in_word;
    std::size_t kept = kernel.squeeze(in.data(), n, out.data(), &in_word);
    if (kept > room || in_word != end_in_word ||
        std::string_view(out.data(), kept) != expected) {
      fail(kernel.name, "squeeze between buffers differs");
    }
    if (std::string_view(in.data(), n) != list) {
      fail(kernel.name, "squeeze wrote to its input");
    }
    if (kernel.line_end == amici::LineEnd::crlf) {
      check_text_squeeze(kernel, in, out, squeezes, start_in_word);
    }
    // Only a kernel whose output never outruns its input squeezes in place.
    if (room != n) continue;
    in_word = start_in_word;
    kept = kernel.squeeze(in.data(), n, in.data(), &in_word);
    if (kept > n || in_word != end_in_word ||
        std::string_view(in.data(), kept) != expected) {
      fail(kernel.name, "squeeze in place differs");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const Plan plan = decode(data, size);
  const Expected lf = expected_for(plan.list, amici::LineEnd::lf);
  const Expected crlf = expected_for(plan.list, amici::LineEnd::crlf);
  for (const amici::Kernel* kernel : amici::usable_kernels()) {
    const Expected& expected =
        kernel->line_end == amici::LineEnd::lf ? lf : crlf;
    check_lister(*kernel, plan, expected.listing, expected.progress,
                 expected.text.size());
    check_loop(*kernel, plan, expected.listing);
    check_kernel(*kernel, plan.list, expected);
  }
  return 0;
}
