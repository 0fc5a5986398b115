// Human text of declared provenance: Rationale, Context Manifests, their
// entries and subjects, and Relations. Free text an Actor wrote (kinds,
// texts, locators, idempotency keys) is quoted with quote_metadata, so every
// row stays one line. None of them fails.
#pragma once

#include <string>

#include "id/id.hpp"
#include "ledger/views/provenance.hpp"
#include "provenance/context_manifest.hpp"
#include "provenance/subject.hpp"
#include "relation/relation.hpp"

namespace quorl::cli {

// "change {}", "run {}", "candidate {}", "checkpoint {}", "decision {}",
// "conflict set {}", or "source {side} {checkpoint}:{path} object={}
// comparison={} range={start}..{end}" with null for an absent comparison
// Checkpoint or range.
std::string display_provenance_subject(const provenance::ProvenanceSubject& subject);

// "kind={} locator={} digest={algorithm}:{base64} blob={}", null for each
// absent member.
std::string display_context_entry(const provenance::ContextEntry& entry);

// Lines "Rationale {}", "actor: ", "subject: ", "kind: ", "text: ",
// "attached: ", "attachment event: ", "idempotency key: ".
std::string display_rationale(const ledger::RationaleView& view);
// "{id} | {kind} | actor={} | subject={}", the same line at both details.
std::string display_rationale_summary(const ledger::RationaleView& view);
std::string display_rationale_projection_summary(const ledger::RationaleSummaryView& view);

// Lines "Context Manifest {}", "actor: ", "subject: ", "entries:" with one
// line per entry indented by two blanks, "attached: ", "attachment event: ",
// "idempotency key: ".
std::string display_context_manifest(const ledger::ContextManifestView& view);
// "{id} | actor={} | subject={} | entries={count}"; at summary detail the
// count is the collection's total.
std::string display_context_manifest_summary(const ledger::ContextManifestView& view);
std::string display_context_manifest_projection_summary(const ledger::ContextManifestSummaryView& view);

// "run {}" or "change {}" with the endpoint's ID.
std::string display_relation_endpoint(const relation::RelationEndpoint& endpoint);

// A declared Relation: "{kind} {subject} -> {antecedent} ({operation})".
std::string display_relation_declared(const ledger::RelationView& view, const id::ObjectId& operation_id);

// A row of the Relation list: "{kind} {subject} -> {antecedent} [{basis Event}]".
std::string display_relation_row(const ledger::RelationView& view);

}  // namespace quorl::cli
