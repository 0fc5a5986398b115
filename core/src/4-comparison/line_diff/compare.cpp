#include "line_diff/compare.hpp"

#include <algorithm>
#include <utility>

namespace quorl::line_diff {
namespace {

// The work spent against the budget. The test comes before every unit, so
// a comparison needing exactly `budget` units succeeds and a budget of 0
// never does.
class WorkCounter {
 public:
  explicit WorkCounter(std::uint64_t budget) : budget_(budget) {}

  // Spends one unit; false when the budget is already spent.
  bool spend() {
    if (spent_ >= budget_) return false;
    ++spent_;
    return true;
  }

 private:
  std::uint64_t budget_;
  std::uint64_t spent_ = 0;
};

// The x at which entry f of row d starts, before its snake. Where both
// neighbours reach the same x the step taken is the Remove from diagonal
// k - 1; traceback() resolves the tie the same way.
std::uint64_t starting_x(const std::vector<std::uint32_t>& prev, std::uint64_t d, std::uint64_t f) {
  if (f == 0) return prev[0];
  if (f == d) return std::uint64_t{prev[d - 1]} + 1;
  return std::max(std::uint64_t{prev[f - 1]} + 1, std::uint64_t{prev[f]});
}

}  // namespace

std::optional<EditScript> compare(std::span<const std::uint32_t> left, std::span<const std::uint32_t> right,
                                  std::uint64_t budget) {
  const std::uint64_t n = left.size();
  const std::uint64_t m = right.size();
  if (n >= kMaxLines || m >= kMaxLines) return std::nullopt;
  WorkCounter work(budget);
  SearchRows rows;
  // Row n + m always reaches the end of both lists; the bound only guards.
  for (std::uint64_t d = 0; d <= n + m; ++d) {
    std::vector<std::uint32_t> row;
    row.reserve(d + 1);
    for (std::uint64_t f = 0; f <= d; ++f) {
      if (!work.spend()) return std::nullopt;  // one unit per diagonal visited
      std::uint64_t x = d == 0 ? 0 : starting_x(rows.back(), d, f);
      // y = x - k with k = 2f - d; never negative, as every entry on
      // diagonal k > 0 lies at x >= k.
      std::uint64_t y = x + d - 2 * f;
      if (x < n && y < m) {
        for (;;) {
          if (!work.spend()) return std::nullopt;  // one unit per line pair compared
          if (left[x] != right[y]) break;
          ++x;
          ++y;
          if (x == n || y == m) break;
        }
      }
      if (x >= kMaxLines) return std::nullopt;  // cannot happen with n below 2^32
      row.push_back(static_cast<std::uint32_t>(x));
      if (x == n && y == m) {
        rows.push_back(std::move(row));
        return traceback(rows, n, m);
      }
    }
    rows.push_back(std::move(row));
  }
  return std::nullopt;
}

EditScript traceback(const SearchRows& rows, std::size_t left_length, std::size_t right_length) {
  EditScript out;
  out.reserve(left_length + right_length);
  auto x = static_cast<std::int64_t>(left_length);
  auto y = static_cast<std::int64_t>(right_length);
  // The common lines of a snake, walked backwards down to (to_x, to_y).
  auto snake_back = [&](std::int64_t to_x, std::int64_t to_y) {
    while (x > to_x && y > to_y) {
      out.push_back(Operation::Context);
      --x;
      --y;
    }
  };
  for (std::size_t d = rows.size(); d-- > 1;) {
    const std::vector<std::uint32_t>& prev = rows[d - 1];
    const std::int64_t k = x - y;
    const auto f = static_cast<std::size_t>((static_cast<std::int64_t>(d) + k) / 2);
    Operation step;
    std::int64_t prev_x;
    if (f == 0 || (f != d && std::int64_t{prev[f - 1]} + 1 < std::int64_t{prev[f]})) {
      step = Operation::Add;  // down from diagonal k + 1
      prev_x = prev[f];
    } else {
      step = Operation::Remove;  // right from diagonal k - 1; a tie lands here
      prev_x = prev[f - 1];
    }
    const std::int64_t prev_y = prev_x - (step == Operation::Add ? k + 1 : k - 1);
    snake_back(prev_x, prev_y);
    out.push_back(step);
    x = prev_x;
    y = prev_y;
  }
  snake_back(0, 0);  // the leading common lines
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace quorl::line_diff
