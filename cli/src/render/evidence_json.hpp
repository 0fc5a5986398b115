// JSON documents of Evidence: one record, its attachment, the rows of the
// summary list, and the list document with the filters it was asked for.
// None fails.
#pragma once

#include <optional>
#include <span>

#include <nlohmann/json.hpp>

#include "ledger/views/candidate_evidence.hpp"
#include "store/store.hpp"

namespace quorl::cli {

// {"artifact_id", "attached_at", "attachment_event_id", "change_id",
//  "checkpoint_id", "command", "evidence_id", "producer_actor_id", "result",
//  "run_id", "type"}; no command or artifact is null.
nlohmann::json evidence_json(const ledger::EvidenceView& view);

// {"artifact": null, or {"artifact_id", "canonical_bytes", "deduplicated",
//  "stored_bytes"} as the store reported the artifact's Blob, "evidence"}.
nlohmann::json evidence_attachment_json(const ledger::EvidenceView& view,
                                        const std::optional<store::StoredObject>& artifact);

// The keys of evidence_json but "command", which is bounded text when a
// command was recorded, null under the "command" expansion when none was,
// and left out otherwise.
nlohmann::json evidence_summary_json(const ledger::EvidenceSummaryView& view, bool command_expanded);

// {"producer_actor_id", "change_id", "run_id", "checkpoint_id", "type",
//  "result"}: the filter a list was asked for, null where not given.
nlohmann::json evidence_filters_json(const ledger::EvidenceFilter& filter);

// {"evidence": evidence_json of each view in order, "filters"}.
nlohmann::json evidence_list_json(std::span<const ledger::EvidenceView> views, const ledger::EvidenceFilter& filter);

}  // namespace quorl::cli
