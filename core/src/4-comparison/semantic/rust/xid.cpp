#include "semantic/rust/xid.hpp"

#include <algorithm>

namespace quorl::semantic::rust {

bool in_ranges(std::span<const CodePointRange> ranges, char32_t code_point) {
  // The first range that ends at or after the code point is the only one
  // that can hold it.
  const auto it = std::lower_bound(ranges.begin(), ranges.end(), code_point,
                                   [](const CodePointRange& range, char32_t c) { return range.last < c; });
  return it != ranges.end() && it->first <= code_point;
}

}  // namespace quorl::semantic::rust
