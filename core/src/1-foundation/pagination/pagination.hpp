// Pages of a list: the request a paged query takes, the page it returns, and
// the two ways a page is cut from an order.
//
// A paged query orders its whole filtered list first, then cuts one window
// from it: `limit` items starting at `offset`. The facts of that window are
// PageFacts, which the command line prints as a document's "page" object; a
// ListPage is those facts with the window's items. A caller fetches the next
// page by passing `next_offset` back as the offset; it is present exactly
// when more items follow, so following it always advances and ends.
//
// Two cutters give the same facts for the same order:
//   - cut_page, for a list whose length is known and whose items are
//     addressed by position (the caller slices [start, end) itself);
//   - ListPageCollector, which is offered the items one by one in list
//     order and keeps only the page's (at most `limit`, reserved up front).
//     Without a count it asks for no item past the first one beyond the
//     page, so a lazily produced order is produced only that far; with a
//     count it asks for every item and counts them. collect_list_page walks
//     a finished order through one.
//
// Lists select on cheap keys first and build their rich views only for the
// page: ListPage::try_map turns the page's items into views in page order,
// stops at the first failure and never returns a partial page. Items before
// the offset and after the page are never mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "error/error.hpp"

namespace quorl::pagination {

// The page size when paging is active but no limit was given; also the
// largest limit a request may carry.
inline constexpr std::uint16_t kDefaultLimit = 100;
inline constexpr std::uint16_t kMaxLimit = 100;

struct ListPageRequest {
  std::uint64_t offset = 0;
  // 1 to kMaxLimit; checked by the query (check_limit), which refuses a page
  // request out of range before it reads anything.
  std::uint16_t limit = kDefaultLimit;
  // Whether the page reports the exact number of matching items.
  bool count = false;

  friend bool operator==(const ListPageRequest&, const ListPageRequest&) = default;
};
using PageRequest = ListPageRequest;

// InvalidArgument "list page limit must be between 1 and 100" for a limit of
// 0 or above kMaxLimit.
Result<void> check_limit(const ListPageRequest& request);

// The facts of one page, whatever its items.
struct PageFacts {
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

  friend bool operator==(const PageFacts&, const PageFacts&) = default;
};

// The one rule of a page's facts: `returned` items kept from `offset`, and
// whether an item follows them. next_offset = offset + returned cannot wrap
// when an item follows, since that item's position is above it.
PageFacts page_facts(const ListPageRequest& request, std::uint64_t returned, bool truncated,
                     std::optional<std::uint64_t> count);

// One page with its items, in the list's order. `returned` equals the number
// of items.
template <class T>
struct ListPage : PageFacts {
  std::vector<T> items;

  // The page of `map(item)` for each item, in page order, with the same
  // facts; the first failure is returned and no later item is mapped.
  template <class F>
  auto try_map(F&& map) && -> Result<ListPage<typename std::invoke_result_t<F&, T&&>::value_type>> {
    using U = typename std::invoke_result_t<F&, T&&>::value_type;
    ListPage<U> mapped;
    static_cast<PageFacts&>(mapped) = static_cast<const PageFacts&>(*this);
    mapped.items.reserve(items.size());
    for (T& item : items) {
      auto value = map(std::move(item));
      if (!value) return fail(std::move(value).error());
      mapped.items.push_back(std::move(*value));
    }
    items.clear();
    return mapped;
  }

  friend bool operator==(const ListPage&, const ListPage&) = default;
};

// Observes the items of an order one at a time and keeps the page's.
template <class T>
class ListPageCollector {
 public:
  // Fails as check_limit does; otherwise room for `limit` items is reserved.
  static Result<ListPageCollector> create(const ListPageRequest& request) {
    QUORL_CHECK(check_limit(request));
    return ListPageCollector(request);
  }

  // Takes the next item of the order. True asks for the next one; false says
  // the page is complete and no count is wanted. InvalidArgument "list match
  // count exceeds u64" once 2^64 - 1 items have been observed.
  Result<bool> observe(T item) {
    QUORL_CHECK(count_one());
    const std::uint64_t position = observed_ - 1;
    if (position < request_.offset) return true;
    if (kept_.size() == request_.limit) {
      more_ = true;
      return request_.count;
    }
    kept_.push_back(std::move(item));
    return true;
  }

  ListPage<T> finish() && {
    const std::uint64_t returned = kept_.size();
    // With a count, `observed` is the total; without one, the walk stopped at
    // the first item past the page or ran out.
    const std::uint64_t end = request_.offset > UINT64_MAX - returned ? UINT64_MAX : request_.offset + returned;
    const bool truncated = request_.count ? end < observed_ : more_;
    ListPage<T> page;
    static_cast<PageFacts&>(page) =
        page_facts(request_, returned, truncated, request_.count ? std::optional(observed_) : std::nullopt);
    page.items = std::move(kept_);
    return page;
  }

 private:
  explicit ListPageCollector(const ListPageRequest& request) : request_(request) { kept_.reserve(request.limit); }
  Result<void> count_one();

  ListPageRequest request_;
  std::vector<T> kept_;
  std::uint64_t observed_ = 0;
  bool more_ = false;
};

// InvalidArgument "list match count exceeds u64".
Result<void> match_count_overflow();

template <class T>
Result<void> ListPageCollector<T>::count_one() {
  if (observed_ == UINT64_MAX) return match_count_overflow();
  ++observed_;
  return ok();
}

// A sort-key pair: the list is ordered by `key` (which carries its own
// tie-break), and a page of such pairs keeps `item`.
template <class Key, class Item>
struct Keyed {
  Key key;
  Item item;
};

// The page of a finished order: the limit checked before any item is read,
// then the items offered in order until the collector stops.
template <class T>
Result<ListPage<T>> collect_list_page(const ListPageRequest& request, std::vector<T> order) {
  auto collector = QUORL_TRY(ListPageCollector<T>::create(request));
  for (T& item : order)
    if (!QUORL_TRY(collector.observe(std::move(item)))) break;
  return std::move(collector).finish();
}

// The same over sort-key pairs, already in list order: the page holds their
// items.
template <class Key, class Item>
Result<ListPage<Item>> collect_list_page(const ListPageRequest& request, std::vector<Keyed<Key, Item>> order) {
  auto collector = QUORL_TRY(ListPageCollector<Item>::create(request));
  for (Keyed<Key, Item>& pair : order)
    if (!QUORL_TRY(collector.observe(std::move(pair.item)))) break;
  return std::move(collector).finish();
}

// One page cut from a list of `total` items addressed by position: the items
// [start, end) and their facts. start = min(offset, total), end = min(start +
// limit, total); an offset at or past the end gives an empty, untruncated
// page. Never overflows, whatever the offset and total.
struct PageWindow {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  PageFacts page;

  friend bool operator==(const PageWindow&, const PageWindow&) = default;
};

PageWindow cut_page(const ListPageRequest& request, std::uint64_t total);

}  // namespace quorl::pagination
