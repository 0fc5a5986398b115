/*
 * Ranks known names by how close they are to a mistyped word. Both texts are first decoded to code
 * points, so a multi-byte character counts once, then scored pair by pair; the scores order the
 * result but are not returned.
 */
#include "grammar/similar.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/encoding.hpp"

namespace quorl::cli::grammar {
namespace {

// The code points of `text`, each ill-formed span read as one U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // The byte count is an upper bound on the number of code points, so the vector does not grow in
  // the loop.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const encoding::Utf8Char c = encoding::utf8_char_at(text, i);
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

}  // namespace

double jaro(std::string_view a_text, std::string_view b_text) {
  const std::vector<char32_t> a = code_points(a_text);
  const std::vector<char32_t> b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;

  // Equal characters pair up only within this distance. Lengths 4 and 4 give 4 / 2 - 1 = 1; the
  // test for zero keeps the unsigned subtraction from wrapping for one-character texts.
  std::size_t window = std::max(a.size(), b.size()) / 2;
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t low = i > window ? i - window : 0;
    const std::size_t high = std::min(b.size(), i + window + 1);
    for (std::size_t j = low; j < high; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  // Without this return the last term below would divide by zero.
  if (matches == 0) return 0.0;

  // Walks the matched characters of both sides in step. Each match marked one position on each
  // side, so j finds its partner before b ends. "josn" against "json" has 4 matches, 2 of them out
  // of step, hence 1 transposition and (1 + 1 + 3/4) / 3, about 0.917.
  std::size_t transpositions = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  transpositions /= 2;
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          static_cast<double>(matches - transpositions) / m) /
         3.0;
}

std::vector<std::string_view> similar_candidates(std::string_view word,
                                                 std::span<const std::string_view> candidates) {
  std::vector<std::pair<double, std::string_view>> scored;
  for (const std::string_view candidate : candidates) {
    const double score = jaro(word, candidate);
    if (score > 0.7) scored.emplace_back(score, candidate);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string_view> out;
  out.reserve(scored.size());
  for (const auto& [score, candidate] : scored) out.push_back(candidate);
  return out;
}

}  // namespace quorl::cli::grammar
