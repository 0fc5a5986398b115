// Documents of declared provenance: Rationale, Context Manifests, their
// entries and the subjects they are about, and Relations. Every key is always written; an
// absent value is null. None of them fails.
#pragma once

#include <nlohmann/json.hpp>

#include "ledger/views/provenance.hpp"
#include "provenance/context_manifest.hpp"
#include "provenance/subject.hpp"
#include "relation/relation.hpp"

namespace quorl::cli {

// {"kind": the subject's kind word, and by kind "change_id", "run_id" (a Run
// or a Candidate), "checkpoint_id", "event_id" (a decision), "anchor" (a
// source anchor) or "conflict_set_id"}.
nlohmann::json provenance_subject_json(const provenance::ProvenanceSubject& subject);

// {"blob_id" (or null), "digest": {"algorithm", "value_base64"} or null,
//  "kind", "locator" (or null)}.
nlohmann::json context_entry_json(const provenance::ContextEntry& entry);

// {"attached_at", "attachment_event_id", "declaring_actor_id", "kind",
//  "mutation", "rationale_id", "subject", "text"}.
nlohmann::json rationale_json(const ledger::RationaleView& view);

// {"attached_at", "attachment_event_id", "context_manifest_id",
//  "declaring_actor_id", "entries": [context_entry_json], "mutation",
//  "subject"}.
nlohmann::json context_manifest_json(const ledger::ContextManifestView& view);

// {"id": the Change or Run ID, "kind": "change" or "run"}.
nlohmann::json relation_endpoint_json(const relation::RelationEndpoint& endpoint);

// {"antecedent", "basis", "basis_event_id", "declaring_actor_id" (or null),
//  "integration_plan_id" (or null), "kind", "recorded_at",
//  "source_position", "subject"}.
nlohmann::json relation_view_json(const ledger::RelationView& view);

}  // namespace quorl::cli
