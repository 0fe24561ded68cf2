// A deliberately plain statement of what amici prints, for comparison.
#ifndef AMICI_TESTS_REFERENCE_MODEL_H
#define AMICI_TESTS_REFERENCE_MODEL_H

#include <string>
#include <string_view>

namespace amici::reference {

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Each maximal run of non-space bytes, followed by `line_end`.  With
// `input_ended` false, a word that reaches the end of `input` may go on in
// input not yet seen, so it is left out.
inline std::string list_words(std::string_view input, bool input_ended = true,
                              std::string_view line_end = "\n") {
  std::string listing;
  std::size_t word = 0;  // where the current word began
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!is_space(input[i])) continue;
    if (i > word) listing.append(input.substr(word, i - word)).append(line_end);
    word = i + 1;
  }
  if (input_ended && input.size() > word) {
    listing.append(input.substr(word)).append(line_end);
  }
  return listing;
}

}  // namespace amici::reference

#endif
