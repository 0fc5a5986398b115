/*
 * Checks page limits and turns a request and a list's length into a window with its facts.
 * cut_page and the header's ListPageCollector both end in page_facts, so they report alike.
 * check_limit has to come before cut_page, which does not check: a limit of 0 would give a
 * next_offset that never advances.
 */
#include "pagination/pagination.hpp"

#include <algorithm>
#include <string>

#include "base/text_format.hpp"

namespace quorl::pagination {

Result<void> check_limit(const ListPageRequest& request) {
  if (request.limit == 0 || request.limit > kMaxLimit)
    return fail(error::Error::invalid_argument(format("list page limit must be between 1 and {}", kMaxLimit)));
  return ok();
}

Result<void> match_count_overflow() {
  return fail(error::Error::invalid_argument("list match count exceeds u64"));
}

PageFacts page_facts(const ListPageRequest& request, std::uint64_t returned, bool truncated,
                     std::optional<std::uint64_t> count) {
  PageFacts page;
  page.offset = request.offset;
  page.limit = request.limit;
  page.returned = returned;
  page.truncated = truncated;
  if (truncated) page.next_offset = request.offset + returned;
  page.count = count;
  return page;
}

PageWindow cut_page(const ListPageRequest& request, std::uint64_t total) {
  PageWindow window;
  // Offset 250 of 230 items starts at 230 with nothing remaining, while the facts still report
  // 250.
  window.start = std::min(request.offset, total);
  const std::uint64_t remaining = total - window.start;
  // Compared against what remains rather than as start + limit < total, so a
  // total near the top of the range cannot wrap.
  const std::uint64_t returned = std::min<std::uint64_t>(request.limit, remaining);
  window.end = window.start + returned;
  // Strictly less: 100 items left under a limit of 100 fill the page without truncating it.
  window.page = page_facts(request, returned, request.limit < remaining,
                           request.count ? std::optional(total) : std::nullopt);
  return window;
}

}  // namespace quorl::pagination
