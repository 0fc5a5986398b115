// What every list and log command shares beyond its option sets: the "page"
// object of a paged document and the reordering of a list by --order.
//
// The page request, the in-memory page window and the summary projection are
// functions of the option records themselves (grammar/option_sets.hpp); the
// Event type filter converts with token() and to_event_type()
// (grammar/enums.hpp). Each list command supplies only what is its own: the
// expansions it offers, the key of a timestamp order, and its core query.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "grammar/enums.hpp"
#include "grammar/option_sets.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "pagination/pagination.hpp"

namespace quorl::cli {

// {"count": the exact count or null, "limit", "next_offset": the next
//  page's offset or null, "offset", "returned", "truncated"}.
nlohmann::json page_json(const pagination::PageFacts& page);

// The document with page_json of `page` under "page", replacing an earlier
// member of that name; unchanged without a page. Every paged list document
// is an object; anything else is a defect and ends the process with
// "list JSON must be an object".
nlohmann::json with_page(nlohmann::json document, const std::optional<pagination::PageFacts>& page);

namespace list_order {

// For a list in the core's order (an unpaged query's result): newest-first
// reverses it exactly, oldest-first leaves it. Paged queries take the order
// themselves and apply it before cutting the page.
template <class T>
void apply(ListOrderArgument order, std::vector<T>& items) {
  if (order == ListOrderArgument::NewestFirst) std::reverse(items.begin(), items.end());
}

// The key of a timestamp-ordered list: the item's time, then its identity to
// break ties (kind code, then digest bytes unsigned).
using TimestampKey = std::pair<history::Timestamp, id::ObjectId>;

// For a list whose newest-first order is by time: oldest-first leaves the
// list as it is; newest-first sorts it stably by ascending key and reverses
// the whole, so the newest item comes first whatever the incoming order and
// items with equal keys end in reverse of their incoming order.
template <class T, class KeyFn>
void apply_timestamp(ListOrderArgument order, std::vector<T>& items, KeyFn key) {
  if (order != ListOrderArgument::NewestFirst) return;
  std::stable_sort(items.begin(), items.end(), [&key](const T& a, const T& b) {
    return TimestampKey(key(a)) < TimestampKey(key(b));
  });
  std::reverse(items.begin(), items.end());
}

}  // namespace list_order

}  // namespace quorl::cli
