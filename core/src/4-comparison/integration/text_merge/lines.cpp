/*
 * Splits text into lines that remember whether a newline ended them, and derives the edits that
 * turn a base into one side. line_replacements fills a longest-common-subsequence table, walks it
 * into a sequence of line operations and hands that to replacements_from_operations, which groups
 * it into edits. No state is kept between calls.
 */
#include "integration/text_merge/lines.hpp"

#include <algorithm>
#include <limits>

#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::integration {

// "a\nb" gives a line with a newline and one without; "a\n" gives one line, with no empty line
// after it, and empty text gives none. write_line restores the exact bytes.
std::vector<ExactLine> split_exact_lines(std::string_view text) {
  std::vector<ExactLine> lines;
  lines.reserve(count_exact_lines(text));
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back({std::string(text.substr(start)), false});
      break;
    }
    lines.push_back({std::string(text.substr(start, newline - start)), true});
    start = newline + 1;
  }
  return lines;
}

std::uint64_t count_exact_lines(std::string_view text) {
  const auto newlines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // Text after the last newline counts as one more line, so "a\nb" is 1 + 1 = 2. The empty test
  // must precede back(), which is undefined on an empty view.
  return newlines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Ranges are half-open and count from 0. Context, Remove, Add, Add, Context yields one edit with
// base [1, 2) and side [1, 3); a pure insertion has base_start equal to base_end. The operations
// must not consume more lines than `side` holds, since the replacement is copied from it.
std::vector<LineEdit> replacements_from_operations(std::span<const ExactLine> side,
                                                   std::span<const LineOperation> operations) {
  std::vector<LineEdit> edits;
  std::uint64_t base_at = 0;
  std::uint64_t side_at = 0;
  std::size_t i = 0;
  while (i < operations.size()) {
    if (operations[i] == LineOperation::Context) {
      ++base_at;
      ++side_at;
      ++i;
      continue;
    }
    LineEdit edit;
    edit.base_start = base_at;
    edit.side_start = side_at;
    // Takes a whole run of removes and adds in whatever order they come, so two neighbouring edits
    // always have a context line between them.
    for (; i < operations.size() && operations[i] != LineOperation::Context; ++i) {
      if (operations[i] == LineOperation::Remove) {
        ++base_at;
      } else {
        ++side_at;
      }
    }
    edit.base_end = base_at;
    edit.side_end = side_at;
    edit.replacement.assign(side.begin() + static_cast<std::ptrdiff_t>(edit.side_start),
                            side.begin() + static_cast<std::ptrdiff_t>(edit.side_end));
    edits.push_back(std::move(edit));
  }
  return edits;
}

Result<std::vector<LineEdit>> line_replacements(std::span<const ExactLine> base, std::span<const ExactLine> side,
                                                std::uint64_t cells) {
  const std::size_t m = base.size();
  const std::size_t n = side.size();
  const std::size_t width = n + 1;
  // The caller's count must match the table exactly, for example 4 * 3 = 12 for 3 base and 2 side
  // lines; a mismatch is refused before the table is allocated.
  if (cells != static_cast<std::uint64_t>(m + 1) * width) {
    return std::unexpected(error::Error::invalid_argument(
        format("text merge table has {} cells for {} base and {} side lines", cells, m, n)));
  }
  // L(i, j), the longest common subsequence of base[i..] and side[j..], at
  // i * width + j; row m and column n stay zero.
  std::vector<std::uint32_t> table(cells, 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
  // Runs backwards because each cell depends on the row below and the column to its right.
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t j = n; j-- > 0;) {
      if (base[i] == side[j]) {
        const std::uint32_t diagonal = at(i + 1, j + 1);
        // Tested before the increment, which would otherwise wrap to 0.
        if (diagonal == std::numeric_limits<std::uint32_t>::max()) {
          return std::unexpected(error::Error::invalid_argument("text merge line count overflow"));
        }
        at(i, j) = diagonal + 1;
      } else {
        at(i, j) = std::max(at(i + 1, j), at(i, j + 1));
      }
    }
  }
  std::vector<LineOperation> operations;
  operations.reserve(m + n);
  std::size_t i = 0;
  std::size_t j = 0;
  // Each step advances i, j or both, so the walk ends after at most m + n operations. The tests
  // for an exhausted side come before the table lookups. For base a, b and side b, a the first
  // step is a tie, giving Remove, Context, Add.
  while (i < m || j < n) {
    if (i < m && j < n && base[i] == side[j]) {
      operations.push_back(LineOperation::Context);
      ++i;
      ++j;
    } else if (i == m) {
      operations.push_back(LineOperation::Add);
      ++j;
    } else if (j == n) {
      operations.push_back(LineOperation::Remove);
      ++i;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      operations.push_back(LineOperation::Add);
      ++j;
    } else {
      // A tie drops the base line before adding side lines.
      operations.push_back(LineOperation::Remove);
      ++i;
    }
  }
  return replacements_from_operations(side, operations);
}

void write_line(std::string& out, const ExactLine& line) {
  out.append(line.bytes);
  if (line.newline) out.push_back('\n');
}

}  // namespace quorl::integration
