// Documents of declared provenance: Rationale, Context Manifests, their
// entries and the subjects they are about, and Relations. Every key is
// always written; an absent value is null. None of them fails.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "id/id.hpp"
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

// ---- lists and attachments of Rationale

// {"declaring_actor_id", "kind", "subject"}: each filter given, else null.
nlohmann::json rationale_filters_json(const ledger::RationaleFilter& filter);

// {"filters", "rationales": [rationale_json]}.
nlohmann::json rationale_list_json(const std::vector<ledger::RationaleView>& views,
                                   const ledger::RationaleFilter& filter);

// The `--detail summary` row: the view's "rationale_id",
// "declaring_actor_id", "subject", "kind", "attached_at",
// "attachment_event_id"; the text as "text_byte_length", "text_preview",
// "text_preview_truncated" and "text" only when expanded; "mutation" only
// when the row carries it (left out, not null, otherwise).
nlohmann::json rationale_summary_json(const ledger::RationaleSummaryView& view);

// {"operation_id", "rationale": rationale_json, "replayed"}.
nlohmann::json rationale_attachment_json(const ledger::RationaleView& view, const id::ObjectId& operation_id,
                                         bool replayed);

// ---- lists and attachments of Context Manifests

// {"declaring_actor_id", "subject"}: each filter given, else null.
nlohmann::json context_manifest_filters_json(const ledger::ContextManifestFilter& filter);

// {"context_manifests": [context_manifest_json], "filters"}.
nlohmann::json context_manifest_list_json(const std::vector<ledger::ContextManifestView>& views,
                                          const ledger::ContextManifestFilter& filter);

// The `--detail summary` row: as context_manifest_json, the entries as
// {"items": [context_entry_json], "returned", "total", "truncated"} and
// "mutation" only when the row carries it.
nlohmann::json context_manifest_summary_json(const ledger::ContextManifestSummaryView& view);

// {"context_manifest": context_manifest_json, "operation_id", "replayed"}.
nlohmann::json context_manifest_attachment_json(const ledger::ContextManifestView& view,
                                                const id::ObjectId& operation_id, bool replayed);

// {"id": the Change or Run ID, "kind": "change" or "run"}.
nlohmann::json relation_endpoint_json(const relation::RelationEndpoint& endpoint);

// {"antecedent", "basis", "basis_event_id", "declaring_actor_id" (or null),
//  "integration_plan_id" (or null), "kind", "recorded_at",
//  "source_position", "subject"}.
nlohmann::json relation_view_json(const ledger::RelationView& view);

}  // namespace quorl::cli
