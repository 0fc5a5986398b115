/*
 * Builds the JSON and the text of a printed list from the same optional page facts.
 */
#include "dispatch/arms/history.hpp"

#include "render/human_helpers.hpp"

namespace quorl::cli {

Rendered list_rendered(nlohmann::json document, const std::optional<pagination::PageFacts>& page,
                       const std::vector<std::string>& lines) {
  std::string text = join_lines(lines);
  // Stays empty for an unpaged list, so its text gets no count.
  std::optional<std::uint64_t> count;
  if (page) count = page->count;
  return Rendered{with_page(std::move(document), page),
                  HumanOutput::text(human_with_exact_count(std::move(text), count))};
}

}  // namespace quorl::cli
