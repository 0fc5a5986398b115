// Cutting one page from a list: the window, the truncation and next offset,
// and the exact count.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "pagination/pagination.hpp"

namespace quorl::pagination {
namespace {

// Near this value a plain offset + limit would wrap: kMax + 100 comes out as 99, which would look
// like a valid end inside a short list.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(CutPage, WindowAndFacts) {
  const struct {
    const char* name;
    // Offset, limit, then whether the exact count is wanted: {3, 1, true} asks for one item from
    // offset 3 and the total.
    PageRequest request;
    std::uint64_t total;
    // A half-open range clamped to the total: offset 25 with limit 5 of 28 gives 25 to 28, so 3
    // items are returned.
    std::uint64_t start, end;
    // In each row next_offset is set exactly when truncated is true, and then equals end.
    PageFacts page;
  } cases[] = {
      // count, next_offset, offset, returned, limit, truncated
      {"first page of a long list", {0, 10, false}, 28, 0, 10, {std::nullopt, 10, 0, 10, 10, true}},
      {"middle page", {20, 5, false}, 28, 20, 25, {std::nullopt, 25, 20, 5, 5, true}},
      {"last partial page", {25, 5, false}, 28, 25, 28, {std::nullopt, std::nullopt, 25, 3, 5, false}},
      {"page ending exactly at the end", {0, 28, false}, 28, 0, 28, {std::nullopt, std::nullopt, 0, 28, 28, false}},
      {"one short of the end", {0, 27, false}, 28, 0, 27, {std::nullopt, 27, 0, 27, 27, true}},
      // The offset is reported as requested, not clamped.
      {"offset past the end", {50, 100, false}, 28, 28, 28, {std::nullopt, std::nullopt, 50, 0, 100, false}},
      {"offset exactly at the end", {28, 1, false}, 28, 28, 28, {std::nullopt, std::nullopt, 28, 0, 1, false}},
      {"exact count requested", {0, 100, true}, 28, 0, 28, {28, std::nullopt, 0, 28, 100, false}},
      {"count of an empty list", {0, 100, true}, 0, 0, 0, {0, std::nullopt, 0, 0, 100, false}},
      {"count beyond the page", {3, 1, true}, 28, 3, 4, {28, 4, 3, 1, 1, true}},
      // No wrap-around at the top of the range.
      {"largest offset", {kMax, 100, false}, 28, 28, 28, {std::nullopt, std::nullopt, kMax, 0, 100, false}},
      {"huge total", {kMax - 50, 100, true}, kMax, kMax - 50, kMax, {kMax, std::nullopt, kMax - 50, 50, 100, false}},
      {"huge total, truncated", {kMax - 150, 100, false}, kMax, kMax - 150, kMax - 50,
       {std::nullopt, kMax - 50, kMax - 150, 100, 100, true}},
  };
  for (const auto& c : cases) {
    const PageWindow window = cut_page(c.request, c.total);
    EXPECT_EQ(window.start, c.start) << c.name;
    EXPECT_EQ(window.end, c.end) << c.name;
    EXPECT_EQ(window.page, c.page) << c.name;
  }
}

// Following next_offset visits every item exactly once and stops.
TEST(CutPage, FollowingNextOffsetWalksTheWholeList) {
  // With a limit of 7, 28 fills four pages exactly and must not yield an empty fifth; 27 and 29
  // fall on either side of that edge.
  for (std::uint64_t total : {0u, 1u, 27u, 28u, 29u, 250u}) {
    PageRequest request{0, 7, false};
    std::uint64_t seen = 0;
    for (;;) {
      const PageWindow window = cut_page(request, total);
      // A start above seen would mean skipped items, one below it repeated items.
      EXPECT_EQ(window.start, seen) << total;
      seen = window.end;
      if (!window.page.next_offset) break;
      // Fatal on purpose: an offset that did not advance would keep this loop running forever.
      ASSERT_GT(*window.page.next_offset, request.offset) << total;
      request.offset = *window.page.next_offset;
    }
    // Catches a walk that stops early, which the checks inside the loop would not notice.
    EXPECT_EQ(seen, total);
  }
}

}  // namespace
}  // namespace quorl::pagination
