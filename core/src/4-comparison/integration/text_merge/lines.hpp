// Exact lines and the edits between two texts, the material of the text
// merge (text_merge.hpp).
//
// A text is split at every newline byte and nowhere else: a line is its bytes
// without the newline, plus whether a newline ended it. A carriage return is
// an ordinary byte, and a last line without a newline differs from the same
// bytes followed by one, so splitting and writing back (`write_line`) give
// the very same bytes.
//
// An edit replaces a half-open run of base lines by a half-open run of side
// lines. The edits of one side come out in base order and never overlap or
// touch each other: every two of them are separated by at least one kept line.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "line_diff/compare.hpp"

namespace quorl::integration {

// One line exactly as stored. Lines order by their bytes (unsigned, a proper
// prefix first), then without a newline before with one.
struct ExactLine {
  std::string bytes;
  bool newline = false;

  friend auto operator<=>(const ExactLine&, const ExactLine&) = default;
  friend bool operator==(const ExactLine&, const ExactLine&) = default;
};

// The lines of `text`: one per newline byte, plus a last line without one
// when the text does not end with a newline. Empty text has no lines.
std::vector<ExactLine> split_exact_lines(std::string_view text);

// The number of lines split_exact_lines would give, counted without
// splitting.
std::uint64_t count_exact_lines(std::string_view text);

// One step of an edit script from base lines to side lines, coded as the
// line comparison codes it: keep (both advance), delete (a base line is
// dropped), insert (a side line is added).
using LineOperation = line_diff::Operation;

// Base lines [base_start, base_end) are replaced by side lines
// [side_start, side_end), copied into `replacement`. A pure insertion has an
// empty base range, a pure deletion an empty side range. Edits order field
// by field in declaration order.
struct LineEdit {
  std::uint64_t base_start = 0;
  std::uint64_t base_end = 0;
  std::uint64_t side_start = 0;
  std::uint64_t side_end = 0;
  std::vector<ExactLine> replacement;

  bool is_insertion() const { return base_start == base_end; }

  friend auto operator<=>(const LineEdit&, const LineEdit&) = default;
  friend bool operator==(const LineEdit&, const LineEdit&) = default;
};

// The edits of `operations`, a script from some base lines to `side`: every
// maximal run of deletes and inserts, in any interleaving, becomes one edit.
// The script must account for exactly the lines of both texts; the merges
// only pass scripts built over the same lines.
std::vector<LineEdit> replacements_from_operations(std::span<const ExactLine> side,
                                                   std::span<const LineOperation> operations);

// The edits from `base` to `side` by a longest common subsequence table of
// (base lines + 1) x (side lines + 1) 32-bit counters. `cells` is that
// product, computed and bounded by the caller (the table is allocated
// whole); any other value is refused. Where dropping the base line and
// adding the side line keep an equally long common subsequence, the base
// line is dropped first. InvalidArgument "text merge line count overflow"
// when a counter would pass 2^32 - 1.
Result<std::vector<LineEdit>> line_replacements(std::span<const ExactLine> base, std::span<const ExactLine> side,
                                                std::uint64_t cells);

// Appends `line` as stored: its bytes, then a newline when it had one.
void write_line(std::string& out, const ExactLine& line);

}  // namespace quorl::integration
