/*
 * Renders a list's paging facts as JSON and attaches them to its document.
 */
#include "args/list_arguments.hpp"

#include <nlohmann/json.hpp>

#include "command/frame.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

nlohmann::json page_json(const pagination::PageFacts& page) {
  return {
      {"offset", page.offset},
      {"limit", page.limit},
      {"count", optional_json(page.count)},
      {"returned", page.returned},
      {"truncated", page.truncated},
      {"next_offset", optional_json(page.next_offset)},
  };
}

nlohmann::json with_page(nlohmann::json document, const std::optional<pagination::PageFacts>& page) {
  if (!page) return document;
  // Tested before the assignment because a string key on an array would throw, while a null
  // document would quietly turn into an object.
  if (!document.is_object()) fatal_internal_error("list JSON must be an object");
  document["page"] = page_json(*page);
  return document;
}

}  // namespace quorl::cli
