#include "args/list_arguments.hpp"

#include <nlohmann/json.hpp>

#include "dispatch/frame.hpp"

namespace quorl::cli {

namespace {

nlohmann::json or_null(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json page_json(const pagination::PageFacts& page) {
  return {
      {"offset", page.offset},
      {"limit", page.limit},
      {"count", or_null(page.count)},
      {"returned", page.returned},
      {"truncated", page.truncated},
      {"next_offset", or_null(page.next_offset)},
  };
}

nlohmann::json with_page(nlohmann::json document, const std::optional<pagination::PageFacts>& page) {
  if (!page) return document;
  if (!document.is_object()) fatal_internal_error("list JSON must be an object");
  document["page"] = page_json(*page);
  return document;
}

}  // namespace quorl::cli
