// Pages of a list: the request a paged query takes and the page facts it
// returns.
//
// A paged query orders its whole filtered list first, then cuts one window
// from it: `limit` items starting at `offset`. The facts of that window are a
// ListPage, which the command line prints as a document's "page" object. A
// caller fetches the next page by passing `next_offset` back as the offset;
// it is present exactly when more items follow, so following it always
// advances and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorl::pagination {

// The page size when paging is active but no limit was given; also the
// largest limit a request may carry.
inline constexpr std::uint16_t kDefaultLimit = 100;
inline constexpr std::uint16_t kMaxLimit = 100;

struct PageRequest {
  std::uint64_t offset = 0;
  // 1 to kMaxLimit. The command line's grammar refuses anything else before a
  // request is built.
  std::uint16_t limit = kDefaultLimit;
  // Whether the page reports the exact number of matching items.
  bool count = false;

  friend bool operator==(const PageRequest&, const PageRequest&) = default;
};

struct ListPage {
  // The exact number of matching items; present when the request asked.
  std::optional<std::uint64_t> count;
  // The offset of the following page; present exactly when `truncated`.
  std::optional<std::uint64_t> next_offset;
  // As requested, never clamped to the list's length.
  std::uint64_t offset = 0;
  // Items on this page.
  std::uint64_t returned = 0;
  std::uint16_t limit = 0;
  // More items follow this page.
  bool truncated = false;

  friend bool operator==(const ListPage&, const ListPage&) = default;
};

// One page cut from a list of `total` items: the items [start, end) and
// their facts. start = min(offset, total), end = min(start + limit, total);
// an offset at or past the end gives an empty, untruncated page.
struct PageWindow {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  ListPage page;

  friend bool operator==(const PageWindow&, const PageWindow&) = default;
};

// Never overflows, whatever the offset and total.
PageWindow cut_page(const PageRequest& request, std::uint64_t total);

}  // namespace quorl::pagination
