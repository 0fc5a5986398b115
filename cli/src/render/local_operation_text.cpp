/*
 * Renders local-operation receipts as text, as a labelled block for one receipt or as one line for
 * each receipt in a list, with idempotency keys quoted in both.
 */
#include "render/local_operation_text.hpp"

#include "base/text_format.hpp"
#include "render/human_helpers.hpp"

namespace quorl::cli {

std::string display_local_operation(const local_operation::LocalOperationView& view) {
  const std::string result =
      view.exact_result ? quorl::format("{} bytes", view.exact_result->size()) : std::string("pending");
  return quorl::format(
      "Local operation {}\nauthority: non-authoritative local operational receipt\ncommand family: {}\n"
      "recovery state: {}\nidempotency key: {}\nrequest digest: {}\ncanonical request: {} bytes\n"
      "exact result: {}",
      view.operation_id.to_string(), view.command_family, local_operation::recovery_state_name(view.recovery_state),
      quote_metadata(view.idempotency_key), view.request_digest.digest_hex(), view.canonical_request.size(), result);
}

std::string display_local_operation_list(std::span<const local_operation::LocalOperationSummary> operations) {
  // Without this return an empty span would give an empty string and the reader would see no
  // answer at all.
  if (operations.empty()) return "No non-authoritative local operation receipts matched.";
  std::string text;
  for (const auto& row : operations) {
    // The separator goes before every row but the first, so three rows hold two line breaks and
    // the text has no trailing one.
    if (!text.empty()) text += '\n';
    // A row without a result says null, where the block for one receipt says pending.
    const std::string result = row.result_bytes ? quorl::format("{} bytes", *row.result_bytes) : std::string("null");
    text += quorl::format("{} | local_operational (non-authoritative) | {} | {} | key={} | request={} bytes | result={}",
                          row.operation_id.to_string(), row.command_family,
                          local_operation::recovery_state_name(row.recovery_state),
                          quote_metadata(row.idempotency_key), row.request_bytes, result);
  }
  return text;
}

}  // namespace quorl::cli
