#include "render/index_text.hpp"

#include "base/text_format.hpp"

namespace quorl::cli {

std::string index_rebuild_text(const ledger::IndexRebuildOutcome& c) {
  return quorl::format(
      "Indexed {} events, {} actors, {} changes, {} runs, {} leases, {} Intent Reservations, {} Evidence records, "
      "{} Rationales, {} Context Manifests, {} selections, {} Candidates, {} Integration Runs, {} Integration "
      "sources, {} Conflict Sets, {} Conflict Resolutions, and {} canonical Refs",
      c.events_indexed, c.actors_indexed, c.changes_indexed, c.runs_indexed, c.leases_indexed,
      c.intent_reservations_indexed, c.evidence_indexed, c.rationales_indexed, c.context_manifests_indexed,
      c.selections_indexed, c.candidates_indexed, c.integration_runs_indexed, c.integration_sources_indexed,
      c.conflict_sets_indexed, c.conflict_resolutions_indexed, c.refs_indexed);
}

}  // namespace quorl::cli

namespace quorl::cli {

std::string index_browse_row_line(const ledger::ChangeSummaryView& row) {
  return quorl::format("{} {} {}", row.change_id.to_string(), ledger::display_name(row.status), row.intent.preview);
}

std::string index_browse_row_line(const ledger::RunSummaryView& row) {
  return quorl::format("{} {} {}", row.run_id.to_string(),
                       row.mode == history::RunMode::Normal ? "Normal" : "Speculative",
                       ledger::display_name(row.status));
}

std::string index_browse_row_line(const ledger::EvidenceSummaryView& row) {
  return quorl::format("{} {} {}", row.evidence_id.to_string(), row.type, row.result);
}

std::string index_browse_row_line(const ledger::SelectionSummaryView& row) {
  return quorl::format("{} {} {}", row.acceptance_event_id.to_string(), row.change_id.to_string(),
                       row.selected_candidate_run_id.to_string());
}

std::string index_browse_row_line(const ledger::EventSummaryView& row) {
  return quorl::format("{} {}", row.event_id.to_string(), history::as_str(row.event_type));
}

}  // namespace quorl::cli
