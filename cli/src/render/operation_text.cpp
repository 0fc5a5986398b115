/*
 * Formats operations, and the results of work on them, as text for a person, from the same ledger
 * views that the JSON renderers take. The log is built from single summary lines, while the
 * detailed form reads the summary inside its view and adds the event counts of both cuts.
 * Placeholders are filled by position, so reordering a format string means reordering its
 * arguments as well.
 */
#include "render/operation_text.hpp"

#include "base/text_format.hpp"
#include "render/human_helpers.hpp"

namespace quorl::cli {

std::string display_operation_summary(const ledger::OperationSummaryView& view) {
  return format("{} | {} | {} | actor={} | retry_safe={} | key={}", view.operation_id.to_string(),
                history::as_str(view.semantic_event_type), ledger::as_str(view.generation), view.actor_id.to_string(),
                flag_text(view.retry_safe), quote_optional_metadata(view.idempotency_key));
}

std::string display_operation_list(const ledger::OperationListView& list) {
  std::string out;
  for (const ledger::OperationSummaryView& summary : list.operations) {
    // The separator goes in front of every line but the first, so two operations give one line
    // feed between them and none at the end. An empty list gives an empty string.
    if (!out.empty()) out += '\n';
    out += display_operation_summary(summary);
  }
  return out;
}

std::string display_operation(const ledger::OperationView& view) {
  const ledger::OperationSummaryView& s = view.summary;
  // Fourteen placeholders take fourteen arguments in the same order. Parents are shown as a count,
  // so an operation with three parents prints 3; their ids appear only in the JSON summary.
  return format(
      "Operation {}\nsemantic event: {}\nwire event: {}\ngeneration: {}\nactor: {}\nchange: {}\nrun: {}\n"
      "parents: {}\nretry safe: {}\nidempotency key: {}\nrequest digest: {}\ncompensates: {}\n"
      "before events: {}\nafter events: {}",
      s.operation_id.to_string(), history::as_str(s.semantic_event_type), s.wire_event_type,
      ledger::as_str(s.generation), s.actor_id.to_string(), optional_display(s.change_id), optional_display(s.run_id),
      s.parents.size(), flag_text(s.retry_safe), quote_optional_metadata(s.idempotency_key),
      s.request_digest_hex.value_or("null"), optional_display(s.compensates_operation_id), view.before.event_count,
      view.after.event_count);
}

std::string display_operation_preflight(const ledger::OperationPreflightView& view) {
  // The key is not optional in this view, hence quote_metadata, where the summary line needs the
  // variant that accepts an absent key.
  return format("{} | {} | actor={} | key={} | existing={} | writes=false | revalidates=true",
                ledger::as_str(view.state), history::as_str(view.semantic_event_type), view.actor_id.to_string(),
                quote_metadata(view.idempotency_key), optional_display(view.existing_operation_id));
}

std::string display_operation_restore(const ledger::OperationRestoreOutcome& outcome) {
  return format("{} {}", outcome.operation.summary.operation_id, ledger::as_str(outcome.state));
}

std::string display_operation_compensation(const ledger::OperationCompensationOutcome& outcome) {
  return format("{} -> {} ({})", outcome.source_operation_id, outcome.compensation_operation_id,
                ledger::as_str(outcome.effect));
}

}  // namespace quorl::cli
