// The shapes of the documents the commands print: one function per document
// form or embedded view, so that a document embedding a view (an acceptance
// embeds the Change, Candidate, canonical ref and selection views) checks it
// with the same shape as the command that shows the view alone.
//
// How shapes are written and checked: tests/support/document_shape.hpp.
// Put the shape of every new document form here, next to the ones it embeds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/document_shape.hpp"

namespace quorl::test::shapes {

using namespace quorl::test::shape;

// ---------------------------------------------------------------------------
// Value forms every family prints: identifiers, digests, Timestamps, Event
// type names, the bounded texts of summary rows.

namespace detail {

inline bool lower_hex(const std::string& text, std::size_t from) {
  if (text.size() != from + 64) return false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

inline Shape prefixed_hex(std::string prefix) {
  return text_where(prefix + "<64 lowercase hex>", [prefix](const std::string& text) {
    return text.starts_with(prefix) && lower_hex(text, prefix.size());
  });
}

}  // namespace detail

// The canonical text of an object identifier of `kind` ("change", "run",
// "event", "checkpoint", "blob", ...): "<kind>:v1:b3:" and 64 lowercase hex
// digits, so an identifier of the wrong kind fails where it stands.
inline Shape identifier(const std::string& kind) { return detail::prefixed_hex(kind + ":v1:b3:"); }

// A 32-byte digest as 64 lowercase hex digits.
inline Shape hex_digest() { return detail::prefixed_hex(""); }

// A local operation receipt's identifier.
inline Shape local_operation_id() { return detail::prefixed_hex("local-operation:v1:b3:"); }

// {"nanoseconds", "seconds"}.
inline Shape timestamp() { return object({{"nanoseconds", unsigned_integer()}, {"seconds", integer()}}); }

// The snake-case names of the 26 semantic Event types.
inline Shape event_type_name() {
  return one_of_text({"actor_registered", "change_created", "run_started", "run_completed",
                      "run_completed_candidate", "run_failed", "lease_acquired", "lease_renewed",
                      "lease_released", "intent_reserved", "intent_released", "evidence_attached",
                      "change_accepted", "change_rejected", "change_superseded", "capture_policy_set",
                      "workspace_checkpoint_captured", "workspace_path_restored", "rationale_attached",
                      "context_manifest_attached", "change_selected", "integration_run_started",
                      "integration_applied", "integration_conflicts_resolved", "relation_declared",
                      "tag_created"});
}

// The keys a bounded text adds under the base name `base`: its byte length,
// preview and preview-truncated flag, and the base itself (the whole text)
// only when it was expanded.
inline std::vector<Member> summary_text(const std::string& base, bool expanded) {
  std::vector<Member> out = {{base + "_byte_length", unsigned_integer()},
                             {base + "_preview", text()},
                             {base + "_preview_truncated", boolean()}};
  if (expanded) out.emplace_back(base, text());
  return out;
}

// An object of `members` whose record may lack the bounded text `base`: with
// the text, its keys (all of them, never some); without it, no key of that
// base, or "base": null when the list was expanded and `null_when_absent`.
inline Shape with_optional_summary_text(std::vector<Member> members, const std::string& base, bool expanded,
                                        bool null_when_absent) {
  std::vector<Member> present = members;
  for (Member& m : summary_text(base, expanded)) present.push_back(std::move(m));
  std::vector<Member> absent = std::move(members);
  if (expanded && null_when_absent) absent.emplace_back(base, null());
  const Shape with_text = object(std::move(present));
  const Shape without_text = object(std::move(absent));
  return Shape([with_text, without_text, key = base + "_byte_length"](
                   const nlohmann::json& v, const std::string& path, std::vector<std::string>& out) {
    (v.is_object() && v.contains(key) ? with_text : without_text).check(v, path, out);
  });
}

// ---------------------------------------------------------------------------
// Envelopes: every printed line is one of these two.

// {"command", "data", "ok": true, "schema_version": 1}.
inline Shape success(const std::string& command, const Shape& data) {
  return object({{"command", literal(command)},
                 {"data", data},
                 {"ok", literal(true)},
                 {"schema_version", literal(1)}});
}

// {"command", "error": {"code", "details", "message"}, "ok": false,
//  "schema_version": 1}.
inline Shape failure(const std::string& command, const std::string& code, const Shape& details) {
  return object({{"command", literal(command)},
                 {"error", object({{"code", literal(code)}, {"details", details}, {"message", text()}})},
                 {"ok", literal(false)},
                 {"schema_version", literal(1)}});
}

// The details of a failure that carries none.
inline Shape no_details() { return object({}); }

// Details of the lifecycle failures that carry some.
inline Shape change_already_terminal_details() {
  return object({{"change_id", identifier("change")},
                 {"status", one_of_text({"open", "active", "accepted", "rejected", "superseded"})}});
}

inline Shape invalid_change_successor_details() {
  return object(
      {{"change_id", identifier("change")}, {"reason", text()}, {"successor_change_id", identifier("change")}});
}

inline Shape evidence_not_found_details() { return object({{"evidence_id", identifier("evidence")}}); }

inline Shape invalid_evidence_checkpoint_details() {
  return object({{"base_checkpoint_id", identifier("checkpoint")},
                 {"checkpoint_id", identifier("checkpoint")},
                 {"run_id", identifier("run")}});
}

// An Actor-scoped key carries its Actor; a repository-scoped one does not.
inline Shape idempotency_key_conflict_details(bool actor_scoped) {
  std::vector<Member> members = {{"idempotency_key", text()}};
  if (actor_scoped) members.emplace_back("actor_id", identifier("actor"));
  return object(std::move(members));
}

// A success document longer than one machine line: its size, the bound, and
// what a caller must assume about the work the command did.
inline Shape success_over_bound_details() {
  return object({{"actual_bytes", unsigned_integer()},
                 {"maximum_bytes", literal(4194304)},
                 {"mutation_may_have_completed", boolean()},
                 {"recovery_identity_required", boolean()},
                 {"retry_key_required_after_mutation_ambiguity", boolean()},
                 {"success_was_computed", literal(true)}});
}

// ---------------------------------------------------------------------------
// Mutation results: the domain object with the operation's identity beside it.

// A ledger mutation recorded as one Event.
inline Shape operation_mutation(const std::vector<Member>& domain) {
  return object(with(domain, {{"operation_id", identifier("event")}, {"replayed", boolean()}}));
}

// A repository-local command made retry-safe by a receipt.
inline Shape local_operation_result(const std::vector<Member>& domain) {
  return object(with(domain, {{"operation_id", local_operation_id()},
                              {"request_digest_hex", hex_digest()},
                              {"replayed", boolean()}}));
}

// ---------------------------------------------------------------------------
// Lists: the "page" of a paged list and the "projection" of a summary list.

// {"count", "limit", "next_offset", "offset", "returned", "truncated"};
// "count" is null unless the exact count was asked for.
inline Shape page(const Shape& count = nullable(unsigned_integer())) {
  return object({{"count", count},
                 {"limit", unsigned_integer()},
                 {"next_offset", nullable(unsigned_integer())},
                 {"offset", unsigned_integer()},
                 {"returned", unsigned_integer()},
                 {"truncated", boolean()}});
}

// {"detail": "summary", "expanded": names among `allowed`, "version": 1}.
inline Shape projection(std::vector<std::string> allowed) {
  return object({{"detail", literal("summary")},
                 {"expanded", array_of(one_of_text(std::move(allowed)))},
                 {"version", literal(1)}});
}

// A list document: `members`, and "page" exactly when the list was paged.
inline Shape list_document(std::vector<Member> members, bool paged) {
  if (paged) members.emplace_back("page", page());
  return object(std::move(members));
}

// ---------------------------------------------------------------------------
// Actors: the view (actor show, and the domain of actor register).

inline std::vector<Member> actor_view_members() {
  return {{"actor_id", identifier("actor")},
          {"actor_type", text()},
          {"model", nullable(text())},
          {"name", text()},
          {"principal", nullable(text())},
          {"registered_at", timestamp()},
          {"registration_event_id", identifier("event")},
          {"system", nullable(text())}};
}

inline Shape actor_view() { return object(actor_view_members()); }

// ---------------------------------------------------------------------------
// Changes: the view (change show, the domain of create, reject and
// supersede, the rows of change list), the summary row and the list documents.

inline Shape change_status() { return one_of_text({"open", "active", "accepted", "rejected", "superseded"}); }

// The keys the view and its summary row share.
inline std::vector<Member> change_common_members() {
  return {{"accepted_candidate_run_id", nullable(identifier("run"))},
          {"change_id", identifier("change")},
          {"created_at", timestamp()},
          {"created_by_actor_id", identifier("actor")},
          {"created_event_id", identifier("event")},
          {"decided_at", nullable(timestamp())},
          {"decision_actor_id", nullable(identifier("actor"))},
          {"decision_event_id", nullable(identifier("event"))},
          {"status", change_status()},
          {"successor_change_id", nullable(identifier("change"))}};
}

inline std::vector<Member> change_view_members() {
  return with(change_common_members(), {{"decision_reason", nullable(text())}, {"intent", text()}});
}

inline Shape change_view() { return object(change_view_members()); }

// A row of change list --detail summary: the intent always bounded, the
// decision reason bounded when the Change has one.
inline Shape change_summary(bool text_expanded) {
  std::vector<Member> members = change_common_members();
  for (Member& m : summary_text("intent", text_expanded)) members.push_back(std::move(m));
  return with_optional_summary_text(std::move(members), "decision_reason", text_expanded, true);
}

// {"changes"} in full detail, {"changes", "projection"} in summary detail,
// each with "page" when paged.
inline Shape change_list(bool paged) { return list_document({{"changes", array_of(change_view())}}, paged); }

inline Shape change_summary_list(bool paged, bool text_expanded) {
  return list_document({{"changes", array_of(change_summary(text_expanded))}, {"projection", projection({"text"})}},
                       paged);
}

// ---------------------------------------------------------------------------
// Runs: the view (run show, the domain of start, complete and fail, the rows
// of run list), the summary row and the list documents.

inline Shape run_status() { return one_of_text({"active", "completed", "failed"}); }

inline std::vector<Member> run_common_members() {
  return {{"actor_id", identifier("actor")},
          {"base_checkpoint_id", identifier("checkpoint")},
          {"candidate", boolean()},
          {"change_id", identifier("change")},
          {"finished_at", nullable(timestamp())},
          {"mode", one_of_text({"normal", "speculative"})},
          {"result_checkpoint_id", nullable(identifier("checkpoint"))},
          {"run_id", identifier("run")},
          {"started_at", timestamp()},
          {"started_event_id", identifier("event")},
          {"status", run_status()},
          {"terminal_event_id", nullable(identifier("event"))}};
}

inline std::vector<Member> run_view_members() { return with(run_common_members(), {{"reason", nullable(text())}}); }

inline Shape run_view() { return object(run_view_members()); }

// A row of run list --detail summary: the reason bounded, never expanded, and
// no key of it when the Run has none. The lists of this program always hand
// the summary fields, never the whole view.
inline Shape run_summary() { return with_optional_summary_text(run_common_members(), "reason", false, false); }

inline Shape run_list(bool paged) { return list_document({{"runs", array_of(run_view())}}, paged); }

// run list allows no expansion: "expanded" is always empty.
inline Shape run_summary_list(bool paged) {
  return list_document({{"runs", array_of(run_summary())}, {"projection", projection({})}}, paged);
}

// ---------------------------------------------------------------------------
// Evidence: the record (evidence show, list rows, the attachment's
// "evidence"), the attachment, the summary row and the two list documents.

inline std::vector<Member> evidence_common_members() {
  return {{"artifact_id", nullable(identifier("blob"))},
          {"attached_at", timestamp()},
          {"attachment_event_id", identifier("event")},
          {"change_id", identifier("change")},
          {"checkpoint_id", identifier("checkpoint")},
          {"evidence_id", identifier("evidence")},
          {"producer_actor_id", identifier("actor")},
          {"result", text()},
          {"run_id", identifier("run")},
          {"type", text()}};
}

inline Shape evidence_view() { return object(with(evidence_common_members(), {{"command", nullable(text())}})); }

// The store's report on an attached artifact's Blob.
inline Shape evidence_artifact_report() {
  return object({{"artifact_id", identifier("blob")},
                 {"canonical_bytes", unsigned_integer()},
                 {"deduplicated", boolean()},
                 {"stored_bytes", unsigned_integer()}});
}

// evidence attach: {"artifact", "evidence", "operation_id", "replayed"}.
inline Shape evidence_attachment() {
  return operation_mutation({{"artifact", nullable(evidence_artifact_report())}, {"evidence", evidence_view()}});
}

inline Shape evidence_summary(bool command_expanded) {
  return with_optional_summary_text(evidence_common_members(), "command", command_expanded, true);
}

// The filters a list was asked for, each null when not given.
inline Shape evidence_filters() {
  return object({{"change_id", nullable(identifier("change"))},
                 {"checkpoint_id", nullable(identifier("checkpoint"))},
                 {"producer_actor_id", nullable(identifier("actor"))},
                 {"result", nullable(text())},
                 {"run_id", nullable(identifier("run"))},
                 {"type", nullable(text())}});
}

inline Shape evidence_list(bool paged) {
  return list_document({{"evidence", array_of(evidence_view())}, {"filters", evidence_filters()}}, paged);
}

inline Shape evidence_summary_list(bool paged, bool command_expanded) {
  return list_document({{"evidence", array_of(evidence_summary(command_expanded))},
                        {"filters", evidence_filters()},
                        {"projection", projection({"command"})}},
                       paged);
}

// ---------------------------------------------------------------------------
// Index: the rebuild result and the browse page with its rows.

// index rebuild: the sixteen counts and the receipt's identity.
inline Shape index_rebuild() {
  std::vector<Member> counts;
  for (const char* family : {"events", "actors", "changes", "runs", "leases", "intent_reservations", "evidence",
                             "rationales", "context_manifests", "selections", "candidates", "integration_runs",
                             "integration_sources", "conflict_sets", "conflict_resolutions", "refs"})
    counts.emplace_back(std::string(family) + "_indexed", unsigned_integer());
  return local_operation_result(counts);
}

// The fixed description of how far a browse page can be trusted.
inline Shape index_browse_projection() {
  return object({{"algorithm", literal("sqlite_history_navigation_page:v1")},
                 {"authoritative_coverage", literal(false)},
                 {"authority", literal("derived")},
                 {"document", literal("sqlite-history-navigation-page")},
                 {"epistemic", literal("derived")},
                 {"order", literal("timestamp_descending")},
                 {"validation", object({{"continuation_identity", literal("immutable_object_witnessed")},
                                        {"indexed_frontier", literal("max_topological_event_witnessed")},
                                        {"lifecycle_absence_and_status", literal("derived")},
                                        {"visible_positive_fields", literal("immutable_object_witnessed")}})},
                 {"version", literal(1)}});
}

// The row of each browse kind: "change", "run", "evidence", "selection", "event".
inline Shape index_browse_row(const std::string& kind) {
  if (kind == "change")
    return object({{"change_id", identifier("change")},
                   {"created_at", timestamp()},
                   {"intent_preview", text()},
                   {"intent_preview_truncated", boolean()},
                   {"kind", literal("change")},
                   {"status", change_status()}});
  if (kind == "run")
    return object({{"candidate", boolean()},
                   {"change_id", identifier("change")},
                   {"finished_at", nullable(timestamp())},
                   {"kind", literal("run")},
                   {"mode", one_of_text({"normal", "speculative"})},
                   {"run_id", identifier("run")},
                   {"started_at", timestamp()},
                   {"status", run_status()}});
  if (kind == "evidence")
    return object({{"attached_at", timestamp()},
                   {"evidence_id", identifier("evidence")},
                   {"kind", literal("evidence")},
                   {"result", text()},
                   {"run_id", identifier("run")},
                   {"type", text()}});
  if (kind == "selection")
    return object({{"acceptance_event_id", identifier("event")},
                   {"accepted_at", timestamp()},
                   {"change_id", identifier("change")},
                   {"kind", literal("selection")},
                   {"selected_candidate_run_id", identifier("run")},
                   {"target_checkpoint_id", identifier("checkpoint")}});
  return object({{"actor_id", identifier("actor")},
                 {"change_id", nullable(identifier("change"))},
                 {"event_id", identifier("event")},
                 {"event_type", event_type_name()},
                 {"kind", literal("event")},
                 {"run_id", nullable(identifier("run"))},
                 {"timestamp", timestamp()}});
}

// index browse KIND: always paged, never with an exact count.
inline Shape index_browse(const std::string& kind) {
  return object({{"filters", object({{"actor_id", nullable(identifier("actor"))},
                                     {"change_id", nullable(identifier("change"))},
                                     {"event_type", nullable(event_type_name())},
                                     {"run_id", nullable(identifier("run"))}})},
                 {"items", array_of(index_browse_row(kind))},
                 {"kind", literal(kind)},
                 {"page", page(null())},
                 {"projection", index_browse_projection()}});
}

}  // namespace quorl::test::shapes
