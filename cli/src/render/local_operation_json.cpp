/*
 * Turns local-operation receipts into JSON: one full record, a summary row, a list of such rows,
 * and the paging facts of a page. The list calls the row renderer for each receipt and keeps their
 * order. The page document does not include the rows; it reports their number and where the next
 * page starts.
 */
#include "render/local_operation_json.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "command/frame.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

constexpr std::string_view kStateClass = "local_operational";

// Keeps an unknown count apart from a count of zero: an empty optional gives null, a stored 0
// gives 0.
json optional_count(const std::optional<std::uint64_t>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

json local_operation_json(const local_operation::LocalOperationView& view) {
  // Presence of the result, not its length, decides between value and null: a stored result of
  // zero bytes gives an empty Base64 string and "result_bytes" 0. The byte counts are taken before
  // encoding, so a 4-byte request reports 4 although its padded Base64 has 8 characters.
  const auto& result = view.exact_result;
  return json{
      {"authoritative", false},
      {"canonical_request_base64", encoding::base64_encode(view.canonical_request)},
      {"command_family", view.command_family},
      {"exact_result_base64", result ? json(encoding::base64_encode(*result)) : json(nullptr)},
      {"idempotency_key", view.idempotency_key},
      {"operation_id", view.operation_id.to_string()},
      {"recovery_state", local_operation::recovery_state_name(view.recovery_state)},
      {"request_bytes", view.canonical_request.size()},
      {"request_digest_hex", view.request_digest.digest_hex()},
      {"result_bytes", result ? json(result->size()) : json(nullptr)},
      {"state_class", kStateClass},
  };
}

json local_operation_summary_json(const local_operation::LocalOperationSummary& summary) {
  return json{
      {"command_family", summary.command_family},
      {"idempotency_key", summary.idempotency_key},
      {"operation_id", summary.operation_id.to_string()},
      {"recovery_state", local_operation::recovery_state_name(summary.recovery_state)},
      {"request_bytes", summary.request_bytes},
      {"request_digest_hex", summary.request_digest.digest_hex()},
      {"result_bytes", optional_count(summary.result_bytes)},
  };
}

json local_operation_list_json(const local_operation::LocalOperationList& list) {
  // Starts as an array because a default JSON value is null, and an empty list must print as [].
  json operations = json::array();
  for (const auto& summary : list.operations) operations.push_back(local_operation_summary_json(summary));
  return json{
      {"authoritative", false},
      {"next_cursor", list.next_cursor ? json(list.next_cursor->to_string()) : json(nullptr)},
      {"operations", std::move(operations)},
      {"state_class", kStateClass},
  };
}

json local_operation_page_json(const local_operation::LocalOperationPage& page, std::uint16_t limit) {
  const std::uint64_t returned = page.operations.size();
  json next_offset = nullptr;
  // Without truncation next_offset stays null, which tells the reader to stop. With offset 40 and
  // 20 rows returned, a truncated page gives 60. The check subtracts from the maximum because an
  // unsigned sum would wrap and hide the overflow.
  if (page.truncated) {
    // A truncated page has receipts beyond it, so the sum always fits.
    if (page.offset > std::numeric_limits<std::uint64_t>::max() - returned)
      fatal_internal_error("a continuing local-operation page offset cannot overflow u64");
    next_offset = page.offset + returned;
  }
  return json{
      {"count", optional_count(page.count)},
      {"limit", limit},
      {"next_offset", std::move(next_offset)},
      {"offset", page.offset},
      {"returned", returned},
      {"truncated", page.truncated},
  };
}

}  // namespace quorl::cli
