// A deterministic list of names for the benchmarks: real first names and
// surnames, some of them accented UTF-8, laid out in one of a few ways
// (Layout).  The same seed always gives the same bytes, on every
// platform.
#ifndef AMICI_BENCH_NAMES_H
#define AMICI_BENCH_NAMES_H

#include <cstdint>
#include <string>

namespace amici::bench {

// The tables are laid out by hand, several names a line.
// clang-format off
inline const char* const kFirstNames[] = {
    "Anna",     "Bruno",   "Carla",    "Davide",  "Elena",    "Fabio",
    "Giulia",   "Luca",    "Marco",    "Chiara",  "Sofia",    "Matteo",
    "Francesca","Alessandro","Giorgia","Lorenzo", "Martina",  "Andrea",
    "Nicol\xc3\xb2", "Jos\xc3\xa9", "Zo\xc3\xab", "Fran\xc3\xa7ois",
    "Bj\xc3\xb6rn", "S\xc3\xb8ren", "Chlo\xc3\xa9", "\xc5\x81ukasz",
    "In\xc3\xa9s", "Ren\xc3\xa9" "e", "Mar\xc3\xad" "a", "J\xc3\xbcrgen",
    "Emma",     "Liam",    "Olivia",   "Noah",    "Ava",      "Ethan",
    "Mia",      "Lucas",   "Amelia",   "Hugo",    "Lea",      "Paul",
    "Ingrid",   "Sven",    "Aiko",     "Kenji",   "Priya",    "Ravi",
    "Fatima",   "Omar",    "Yusuf",    "Leila",   "Dmitri",   "Olga",
};

inline const char* const kSurnames[] = {
    "Rossi",    "Russo",   "Ferrari",  "Esposito","Bianchi",  "Romano",
    "Colombo",  "Ricci",   "Marino",   "Greco",   "Bruno",    "Gallo",
    "Conti",    "Lombardi", "Costa",    "Giordano","Mancini",  "Rizzo",
    "M\xc3\xbcller", "Garc\xc3\xad" "a", "N\xc3\xba\xc3\xb1" "ez",
    "Lef\xc3\xa8vre", "\xc3\x98" "berg", "Sch\xc3\xa4" "fer", "Dvo\xc5\x99\xc3\xa1k",
    "Wi\xc5\x9bniewski", "G\xc3\xb6m\xc3\xb6r\xc3\xbc", "Jim\xc3\xa9nez",
    "Smith",    "Johnson", "Williams", "Brown",   "Jones",    "Miller",
    "Martin",   "Bernard", "Dubois",   "Schmidt", "Schneider","Fischer",
    "Andersson","Nilsson", "Tanaka",   "Suzuki",  "Patel",    "Sharma",
    "Haddad",   "Khan",    "Ivanov",   "Petrova", "Kowalski", "Nowak",
};
// clang-format on

// SplitMix64: tiny, and exactly the same stream everywhere.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned bound) {
    return static_cast<unsigned>(next() % bound);
  }
};

template <std::size_t N>
const char* pick(Random& random, const char* const (&names)[N]) {
  return names[random.below(N)];
}

// How the names of a list are laid out.
enum class Layout {
  // Separated the way hand-kept lists are: mostly single spaces and line
  // feeds, with CR LF line ends, tabs, double spaces and blank lines mixed
  // in; about one separator in five is more than one byte.
  names,
  // The names run together with no whitespace: one long word.
  word,
  // Separated less predictably: single spaces, tabs and line feeds, CR LF
  // line ends, double spaces and tabs, and a third of the separators two
  // bytes long, so that squeezing drops a byte at every third separator.
  varied,
  // Every separator a run of one to five whitespace bytes, any of the six,
  // as lists put together from several sources are: most separators drop
  // bytes, and a CR LF kernel's every step takes its slow path.
  runs,
  // "First Last\n" lines: one space and one line feed, so that squeezing
  // drops nothing and an LF kernel's steps store what they read.
  single,
  // "First Last\r\n" lines: one space and CR LF, a Windows list with
  // nothing to drop.
  crlf,
};

// A run of one to five whitespace bytes, for Layout::runs.
inline std::string whitespace_run(Random& random) {
  static const char kSpace[] = {' ', '\t', '\n', '\v', '\f', '\r'};
  std::string run(1 + random.below(5), ' ');
  for (char& c : run) c = kSpace[random.below(sizeof kSpace)];
  return run;
}

// Between a first name and a surname.
inline const char* inner_separator(Random& random, Layout layout) {
  if (layout == Layout::varied) {
    static const char* const kChoices[] = {" ", "\t", " ", "\t", "  ", "\t\t"};
    return pick(random, kChoices);
  }
  const unsigned roll = random.below(20);
  if (roll < 16) return " ";
  if (roll < 18) return "\t";
  return "  ";
}

// After an entry.
inline const char* line_end(Random& random, Layout layout) {
  if (layout == Layout::varied) {
    static const char* const kChoices[] = {"\n", "\n", " ", "\t", "\r\n", "  "};
    return pick(random, kChoices);
  }
  const unsigned roll = random.below(20);
  if (roll < 12) return "\n";
  if (roll < 16) return "\r\n";
  if (roll < 18) return " ";
  if (roll < 19) return "\n\n";
  return "  ";
}

inline void append_entry(Random& random, std::string& out, Layout layout) {
  if (layout == Layout::single || layout == Layout::crlf) {
    out += pick(random, kFirstNames);
    out += ' ';
    out += pick(random, kSurnames);
    out += layout == Layout::crlf ? "\r\n" : "\n";
    return;
  }
  if (layout == Layout::runs) {
    out += pick(random, kFirstNames);
    out += whitespace_run(random);
    out += pick(random, kSurnames);
    out += whitespace_run(random);
    return;
  }
  out += pick(random, kFirstNames);
  if (layout != Layout::word) out += inner_separator(random, layout);
  out += pick(random, kSurnames);
  if (layout != Layout::word) out += line_end(random, layout);
}

// Appends entries to `out` until it holds at least `size` bytes.
inline void append_names(Random& random, std::string& out, std::size_t size,
                         Layout layout) {
  while (out.size() < size) append_entry(random, out, layout);
}

}  // namespace amici::bench

#endif
