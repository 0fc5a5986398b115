#include "render/index_json.hpp"

namespace quorl::cli {

nlohmann::json index_rebuild_json(const ledger::IndexRebuildOutcome& c) {
  nlohmann::json document = nlohmann::json::object();
  document["events_indexed"] = c.events_indexed;
  document["actors_indexed"] = c.actors_indexed;
  document["changes_indexed"] = c.changes_indexed;
  document["runs_indexed"] = c.runs_indexed;
  document["leases_indexed"] = c.leases_indexed;
  document["intent_reservations_indexed"] = c.intent_reservations_indexed;
  document["evidence_indexed"] = c.evidence_indexed;
  document["rationales_indexed"] = c.rationales_indexed;
  document["context_manifests_indexed"] = c.context_manifests_indexed;
  document["selections_indexed"] = c.selections_indexed;
  document["candidates_indexed"] = c.candidates_indexed;
  document["integration_runs_indexed"] = c.integration_runs_indexed;
  document["integration_sources_indexed"] = c.integration_sources_indexed;
  document["conflict_sets_indexed"] = c.conflict_sets_indexed;
  document["conflict_resolutions_indexed"] = c.conflict_resolutions_indexed;
  document["refs_indexed"] = c.refs_indexed;
  return document;
}

}  // namespace quorl::cli
