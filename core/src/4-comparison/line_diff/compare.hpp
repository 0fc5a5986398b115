// Line comparison: the edit script that turns one list of lines into another,
// found by a forward search that stores one row of furthest reaching points
// per edit distance, then rebuilt by a traceback through those rows.
//
// The search never runs unbounded. Every diagonal visited and every pair of
// lines compared costs one unit of the caller's budget, tested before the unit
// is spent, so a comparison succeeds exactly when the units it needs are at
// most the budget; otherwise there is no result, and the caller reports its
// own limit. A row of edit distance d holds d + 1 values, so the stored rows
// never hold more values than the budget: it bounds memory as well as time.
//
// Results are exact, not merely minimal: callers build content-addressed
// records from these scripts, so the tie rules below are part of the contract.
// Within one run of changes (between two Context steps or the ends of the
// script) every Add comes before every Remove: left [a] against right [b]
// gives [Add, Remove].
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace quorl::line_diff {

// One step of an edit script.
enum class Operation : std::uint8_t {
  Context = 0,  // the next left line equals the next right line; both advance
  Remove = 1,   // the next left line is only on the left; the left advances
  Add = 2,      // the next right line is only on the right; the right advances
};

// Read from the start of both lists to their ends: Context plus Remove steps
// number the left list's lines, Context plus Add steps the right list's.
using EditScript = std::vector<Operation>;

// Row d holds d + 1 values: entry f is the furthest left position x reached
// on diagonal k = 2f - d (k = x - y) after d edits. Outer diagonals are not
// clipped to the grid, so an entry may lie beyond either list's end.
using SearchRows = std::vector<std::vector<std::uint32_t>>;

// Lists of 2^32 or more lines cannot be numbered and give no result.
inline constexpr std::uint64_t kMaxLines = std::uint64_t{1} << 32;

// Compares two lists of line numbers within `budget` work units.
std::optional<EditScript> compare(std::span<const std::uint32_t> left, std::span<const std::uint32_t> right,
                                  std::uint64_t budget);

// Rebuilds the script from the rows of a search that reached the end of both
// lists: `rows` must be exactly what that search stored, its last row ending
// at (left_length, right_length).
EditScript traceback(const SearchRows& rows, std::size_t left_length, std::size_t right_length);

namespace detail {

// Numbers every line of `left`, then of `right`, in order of first
// appearance over both lists (the first distinct line is 0); equal lines, by
// the line type's order, share a number. None when more than 2^32 distinct
// values would be needed.
template <class Line>
bool intern(std::span<const Line> left, std::span<const Line> right, std::vector<std::uint32_t>& left_numbers,
            std::vector<std::uint32_t>& right_numbers) {
  // Keys refer to the caller's lines, so no line is copied.
  std::map<std::reference_wrapper<const Line>, std::uint32_t, std::less<Line>> numbers;
  auto number_all = [&numbers](std::span<const Line> lines, std::vector<std::uint32_t>& out) {
    out.reserve(lines.size());
    for (const Line& line : lines) {
      if (numbers.size() >= kMaxLines) return false;
      auto next = static_cast<std::uint32_t>(numbers.size());
      out.push_back(numbers.try_emplace(std::cref(line), next).first->second);
    }
    return true;
  };
  return number_all(left, left_numbers) && number_all(right, right_numbers);
}

}  // namespace detail

// Compares two lists of lines of one totally ordered type: two lines are the
// same line exactly when neither orders before the other. The lines are
// numbered once, so the search compares integers.
template <class Line>
std::optional<EditScript> compare_lines(std::span<const Line> left, std::span<const Line> right,
                                        std::uint64_t budget) {
  std::vector<std::uint32_t> left_numbers;
  std::vector<std::uint32_t> right_numbers;
  if (!detail::intern(left, right, left_numbers, right_numbers)) return std::nullopt;
  return compare(left_numbers, right_numbers, budget);
}

template <class Line>
std::optional<EditScript> compare_lines(const std::vector<Line>& left, const std::vector<Line>& right,
                                        std::uint64_t budget) {
  return compare_lines(std::span<const Line>(left), std::span<const Line>(right), budget);
}

}  // namespace quorl::line_diff
