#include "pagination/pagination.hpp"

#include <algorithm>

namespace quorl::pagination {

PageWindow cut_page(const PageRequest& request, std::uint64_t total) {
  PageWindow window;
  window.start = std::min(request.offset, total);
  const std::uint64_t remaining = total - window.start;
  // Compared against what remains rather than as start + limit < total, so a
  // total near the top of the range cannot wrap.
  const std::uint64_t returned = std::min<std::uint64_t>(request.limit, remaining);
  window.end = window.start + returned;

  ListPage& page = window.page;
  page.offset = request.offset;
  page.limit = request.limit;
  page.returned = returned;
  page.truncated = request.limit < remaining;
  // Truncated implies offset < total, so offset + returned stays below total.
  if (page.truncated) page.next_offset = request.offset + returned;
  if (request.count) page.count = total;
  return window;
}

}  // namespace quorl::pagination
