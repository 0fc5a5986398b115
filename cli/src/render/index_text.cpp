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
