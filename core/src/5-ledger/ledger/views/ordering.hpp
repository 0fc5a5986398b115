// The one order of every `_views` list: ascending by the Timestamp of the
// record's defining Event (seconds, then nanoseconds), then by identifier
// (kind byte, then digest bytes). Identifiers are unique, so the order is
// total and a stable sort of any starting order gives the same list.
#pragma once

#include <algorithm>
#include <tuple>
#include <vector>

namespace quorl::ledger {

// `key(view)` gives a tuple of references (time, identifier).
template <class View, class Key>
void sort_by_time_then_id(std::vector<View>& views, Key key) {
  std::stable_sort(views.begin(), views.end(), [&](const View& a, const View& b) { return key(a) < key(b); });
}

}  // namespace quorl::ledger
