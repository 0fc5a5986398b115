// Suggestions for mistyped words: the Jaro similarity of two texts, counted
// in characters, and the candidates close enough to suggest.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::cli::grammar {

// The Jaro similarity of two texts, from 0 to 1, over their characters
// (invalid UTF-8 counts one U+FFFD per ill-formed subsequence).
double jaro(std::string_view a, std::string_view b);

// The candidates whose similarity to `word` exceeds 0.7, from the least to the
// most similar; candidates equally similar keep their order, so the last one
// is the suggestion (the later of equals wins).
std::vector<std::string_view> similar_candidates(std::string_view word,
                                                 std::span<const std::string_view> candidates);

}  // namespace quorl::cli::grammar
