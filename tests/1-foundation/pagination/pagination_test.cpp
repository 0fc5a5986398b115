// Cutting one page from a list: the window, the truncation and next offset,
// and the exact count; the collector that keeps one page of an order and
// stops after it; hydration of a page.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"

#include "pagination/pagination.hpp"

namespace quorl::pagination {
namespace {
namespace pagination_test {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(CutPage, WindowAndFacts) {
  const struct {
    const char* name;
    PageRequest request;
    std::uint64_t total;
    std::uint64_t start, end;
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
  for (std::uint64_t total : {0u, 1u, 27u, 28u, 29u, 250u}) {
    PageRequest request{0, 7, false};
    std::uint64_t seen = 0;
    for (;;) {
      const PageWindow window = cut_page(request, total);
      EXPECT_EQ(window.start, seen) << total;
      seen = window.end;
      if (!window.page.next_offset) break;
      ASSERT_GT(*window.page.next_offset, request.offset) << total;
      request.offset = *window.page.next_offset;
    }
    EXPECT_EQ(seen, total);
  }
}

// The message of a failed Result, or "ok".
template <class T>
std::string failure_of(const Result<T>& r) {
  return r ? "ok" : std::string(r.error().code()) + ": " + r.error().message();
}

std::vector<int> numbers(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

TEST(ListPageCollector, RefusesALimitOutsideOneToOneHundred) {
  for (std::uint16_t limit : {std::uint16_t{0}, std::uint16_t{101}, std::uint16_t{65535}}) {
    EXPECT_EQ(failure_of(ListPageCollector<int>::create({0, limit, false})),
              "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100")
        << limit;
    EXPECT_EQ(failure_of(collect_list_page(ListPageRequest{0, limit, true}, numbers(3))),
              "INVALID_ARGUMENT: invalid argument: list page limit must be between 1 and 100")
        << limit;
  }
  for (std::uint16_t limit : {std::uint16_t{1}, std::uint16_t{100}})
    EXPECT_TRUE(collect_list_page(ListPageRequest{0, limit, false}, numbers(3)).has_value()) << limit;
}

// The collector's page is the window cut_page gives for the same list, for
// every offset and limit around the list's ends, with and without a count.
TEST(ListPageCollector, AgreesWithTheWindowOfTheWholeList) {
  for (int total : {0, 1, 2, 3, 7, 8, 9}) {
    for (std::uint64_t offset : {0u, 1u, 2u, 3u, 6u, 7u, 8u, 9u, 10u, 50u}) {
      for (std::uint16_t limit : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{3}, std::uint16_t{7},
                                  std::uint16_t{100}}) {
        for (bool count : {false, true}) {
          const ListPageRequest request{offset, limit, count};
          const PageWindow window = cut_page(request, static_cast<std::uint64_t>(total));
          const ListPage<int> page = collect_list_page(request, numbers(total)).value();
          const std::string where = std::to_string(total) + "/" + std::to_string(offset) + "/" +
                                    std::to_string(limit) + "/" + std::to_string(count);
          EXPECT_EQ(static_cast<const PageFacts&>(page), window.page) << where;
          std::vector<int> expected;
          for (std::uint64_t i = window.start; i < window.end; ++i) expected.push_back(static_cast<int>(i));
          EXPECT_EQ(page.items, expected) << where;
        }
      }
    }
  }
}

// Without a count the walk stops at the first item past the page; with one
// it asks for every item.
TEST(ListPageCollector, AsksForNoItemPastTheFirstBeyondThePage) {
  const struct {
    ListPageRequest request;
    int offered;  // items offered before the collector said stop, of 10
    std::vector<int> items;
  } cases[] = {
      {{0, 1, false}, 2, {0}},
      {{0, 1, true}, 10, {0}},
      {{3, 2, false}, 6, {3, 4}},
      {{8, 2, false}, 10, {8, 9}},  // the order ran out first
      {{20, 5, false}, 10, {}},
  };
  for (const auto& c : cases) {
    auto collector = ListPageCollector<int>::create(c.request).value();
    int offered = 0;
    for (int i = 0; i < 10; ++i) {
      ++offered;
      if (!collector.observe(i).value()) break;
    }
    EXPECT_EQ(offered, c.offered) << c.request.offset << "/" << c.request.limit;
    EXPECT_EQ(std::move(collector).finish().items, c.items) << c.request.offset << "/" << c.request.limit;
  }
}

// Sort-key pairs page their items in the order given, even when keys tie.
TEST(ListPageCollector, PagesSortKeyPairsByTheirItems) {
  std::vector<Keyed<int, std::string>> order = {{5, "b"}, {5, "a"}, {7, "c"}};
  const ListPage<std::string> page = collect_list_page(ListPageRequest{1, 5, true}, std::move(order)).value();
  EXPECT_EQ(page.items, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(page.count, 3u);
}

TEST(ListPageTryMap, MapsInPageOrderKeepingTheFacts) {
  const ListPage<int> page = collect_list_page(ListPageRequest{2, 3, true}, numbers(9)).value();
  ListPage<int> copy = page;
  const ListPage<std::string> mapped =
      std::move(copy).try_map([](int i) -> Result<std::string> { return std::string(1, static_cast<char>('a' + i)); })
          .value();
  EXPECT_EQ(mapped.items, (std::vector<std::string>{"c", "d", "e"}));
  EXPECT_EQ(static_cast<const PageFacts&>(mapped), static_cast<const PageFacts&>(page));
}

TEST(ListPageTryMap, StopsAtTheFirstFailure) {
  ListPage<int> page = collect_list_page(ListPageRequest{0, 3, false}, numbers(5)).value();
  std::vector<int> mapped;
  const auto result = std::move(page).try_map([&](int i) -> Result<int> {
    mapped.push_back(i);
    if (i == 1) return fail(error::Error::invalid_argument("item 1"));
    return i;
  });
  EXPECT_EQ(failure_of(result), "INVALID_ARGUMENT: invalid argument: item 1");
  EXPECT_EQ(mapped, (std::vector<int>{0, 1}));
}

}  // namespace pagination_test
}  // namespace
}  // namespace quorl::pagination
