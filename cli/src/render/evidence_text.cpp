/*
 * Writes Evidence as text, either as a labelled block for one record or as a single row for a
 * list. The block and the rows are built separately, so a new field has to be added to each.
 */
#include "render/evidence_text.hpp"

#include "render/human_helpers.hpp"

namespace quorl::cli {
namespace {

template <class View>
std::string evidence_line(const View& view) {
  // Type and result are quoted one by one, so the slash between them stands outside the quotes.
  // The row leaves out the change, the command and the time of attachment, which the block shows.
  return view.evidence_id.to_string() + " | " + quote_metadata(view.type) + "/" + quote_metadata(view.result) +
         " | checkpoint=" + view.checkpoint_id.to_string() + " | run=" + view.run_id.to_string() +
         " | producer=" + view.producer_actor_id.to_string() + " | artifact=" + optional_display(view.artifact_id);
}

}  // namespace

// Each label brings its own leading line break, so the text ends without one and the caller
// decides what follows.
std::string display_evidence(const ledger::EvidenceView& view) {
  return "Evidence " + view.evidence_id.to_string() + "\nproducer: " + view.producer_actor_id.to_string() +
         "\nchange: " + view.change_id.to_string() + "\nrun: " + view.run_id.to_string() +
         "\ncheckpoint: " + view.checkpoint_id.to_string() + "\ntype: " + quote_metadata(view.type) +
         "\nresult: " + quote_metadata(view.result) + "\ncommand: " + quote_optional_metadata(view.command) +
         "\nartifact: " + optional_display(view.artifact_id) + "\nattached: " + timestamp_text(view.attached_at) +
         "\nattachment event: " + view.attachment_event_id.to_string();
}

std::string display_evidence_summary(const ledger::EvidenceView& view) { return evidence_line(view); }

// Uses the same template as the full list, so both kinds of list have identical columns.
std::string display_evidence_projection_summary(const ledger::EvidenceSummaryView& view) { return evidence_line(view); }

}  // namespace quorl::cli
