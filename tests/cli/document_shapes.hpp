// The shapes of the documents the commands print: one function per document
// form or embedded view, so that a document embedding a view (an acceptance
// embeds the Change, Candidate, canonical ref and selection views) checks it
// with the same shape as the command that shows the view alone.
//
// How shapes are written and checked: tests/support/document_shape.hpp.
// Put the shape of every new document form here, next to the ones it embeds.
#pragma once

#include <algorithm>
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

// Tells whether exactly 64 lowercase hex digits follow the first `from` characters. It does not
// look at those first characters; prefixed_hex() compares them itself.
inline bool lower_hex(const std::string& text, std::size_t from) {
  // The exact length is settled first, so the loop needs no bound of its own and a text shorter
  // than `from` is refused here. With `from` 12 only a text of 76 characters goes on.
  if (text.size() != from + 64) return false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Builds the one form behind the identifiers and digests of this header. For "event:v1:b3:" it
// takes those 12 characters and 64 digits; with an empty prefix it takes a bare digest.
inline Shape prefixed_hex(std::string prefix) {
  // The first argument is the wording of the report: a bad value reads as "expected
  // event:v1:b3:<64 lowercase hex>, found ...". The lambda holds its own copy of the prefix
  // because the Shape is used after this call has returned.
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
  // A closed vocabulary: a new semantic type must be added here and given a branch in
  // event_payload(), or its Events fail on the name or on the payload. "operation_committed" is
  // not a semantic type and is let through only by operation_summary_document().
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
  // For the base "intent" the keys are "intent_byte_length", "intent_preview" and
  // "intent_preview_truncated". Each is checked by type alone, so whether the length, the preview
  // and the flag agree is left to tests that compare values.
  std::vector<Member> out = {{base + "_byte_length", unsigned_integer()},
                             {base + "_preview", text()},
                             {base + "_preview_truncated", boolean()}};
  // The whole text stands beside the preview and does not replace it, so an expanded row has four
  // keys for the base and an unexpanded one has three.
  if (expanded) out.emplace_back(base, text());
  return out;
}

// An object of `members` whose record may lack the bounded text `base`: with
// the text, its keys (all of them, never some); without it, no key of that
// base, or "base": null when the list was expanded and `null_when_absent`.
inline Shape with_optional_summary_text(std::vector<Member> members, const std::string& base, bool expanded,
                                        bool null_when_absent) {
  // The list is copied before it is moved into `absent` below. In the other order `present` would
  // start from a list whose members had been moved away.
  std::vector<Member> present = members;
  for (Member& m : summary_text(base, expanded)) present.push_back(std::move(m));
  std::vector<Member> absent = std::move(members);
  // This null takes the place of the whole text, not of the preview keys. An expanded Change row
  // without a decision reason has "decision_reason": null and no "decision_reason_preview".
  if (expanded && null_when_absent) absent.emplace_back(base, null());
  // Both shapes are built once, here, and the returned Shape only picks between them for each row
  // it checks.
  const Shape with_text = object(std::move(present));
  const Shape without_text = object(std::move(absent));
  // The byte length key alone decides which shape applies. A row with "reason_preview" but no
  // "reason_byte_length" is judged as having no text, so the preview is an unexpected key; a row
  // with only the length is missing the rest. A value that is no object goes to the shape without
  // the text, which reports it.
  return Shape([with_text, without_text, key = base + "_byte_length"](
                   const nlohmann::json& v, const std::string& path, std::vector<std::string>& out) {
    (v.is_object() && v.contains(key) ? with_text : without_text).check(v, path, out);
  });
}

// ---------------------------------------------------------------------------
// Envelopes: every printed line is one of these two.

// {"command", "data", "ok": true, "schema_version": 1}.
inline Shape success(const std::string& command, const Shape& data) {
  // The command is a literal, so a document printed under another command's identity fails even
  // when its data has the right shape. The four keys are the whole envelope: anything a command
  // adds beside them is an unexpected key.
  return object({{"command", literal(command)},
                 {"data", data},
                 {"ok", literal(true)},
                 {"schema_version", literal(1)}});
}

// {"command", "error": {"code", "details", "message"}, "ok": false,
//  "schema_version": 1}.
inline Shape failure(const std::string& command, const std::string& code, const Shape& details) {
  // The code must match exactly, while the message is only held to be text, so its wording can
  // change without touching a shape. There is no "data" key here, so a failure that also printed a
  // result would be reported.
  return object({{"command", literal(command)},
                 {"error", object({{"code", literal(code)}, {"details", details}, {"message", text()}})},
                 {"ok", literal(false)},
                 {"schema_version", literal(1)}});
}

// The details of a failure that carries none.
inline Shape no_details() { return object({}); }

// Details of the lifecycle failures that carry some.
inline Shape change_already_terminal_details() {
  // These are the same five words as change_status(), written out because that function is
  // declared further down. A new status has to go into both lists.
  return object({{"change_id", identifier("change")},
                 {"status", one_of_text({"open", "active", "accepted", "rejected", "superseded"})}});
}

inline Shape invalid_change_successor_details() {
  // Both identifiers are of the kind "change", so a Run or Event ID in either place fails. Whether
  // the two name different Changes is not something a shape can see.
  return object(
      {{"change_id", identifier("change")}, {"reason", text()}, {"successor_change_id", identifier("change")}});
}

// The details repeat the identifier asked for, in its canonical form, so a test can compare it
// with its own argument.
inline Shape evidence_not_found_details() { return object({{"evidence_id", identifier("evidence")}}); }

inline Shape invalid_evidence_checkpoint_details() {
  // Two of the three identifiers have the same kind, so the shape cannot notice the base and the
  // given Checkpoint being swapped; a test has to compare their values.
  return object({{"base_checkpoint_id", identifier("checkpoint")},
                 {"checkpoint_id", identifier("checkpoint")},
                 {"run_id", identifier("run")}});
}

// An Actor-scoped key carries its Actor; a repository-scoped one does not.
inline Shape idempotency_key_conflict_details(bool actor_scoped) {
  std::vector<Member> members = {{"idempotency_key", text()}};
  // The flag works both ways: with true a document without "actor_id" has a missing key, and with
  // false a document that prints one has an unexpected key.
  if (actor_scoped) members.emplace_back("actor_id", identifier("actor"));
  return object(std::move(members));
}

// A success document longer than one machine line: its size, the bound, and
// what a caller must assume about the work the command did.
inline Shape success_over_bound_details() {
  // The bound is a literal, 4 * 1024 * 1024 bytes, so changing the limit of a machine line means
  // changing it here too. The actual size is only held to be an unsigned integer and is not
  // compared with the bound.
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
  // The caller decides whether the result is flat or nested. lease_document_members() puts the
  // twelve Lease keys and the two operation keys side by side, while {{"rationale",
  // rationale_view()}} keeps the record under one key.
  return object(with(domain, {{"operation_id", identifier("event")}, {"replayed", boolean()}}));
}

// A repository-local command made retry-safe by a receipt.
inline Shape local_operation_result(const std::vector<Member>& domain) {
  // The operation ID has the local form, not the Event form of operation_mutation(). A command
  // that answers with the wrong one of the two fails on the prefix, even though the key has the
  // same name.
  return object(with(domain, {{"operation_id", local_operation_id()},
                              {"request_digest_hex", hex_digest()},
                              {"replayed", boolean()}}));
}

// ---------------------------------------------------------------------------
// Lists: the "page" of a paged list and the "projection" of a summary list.

// {"count", "limit", "next_offset", "offset", "returned", "truncated"};
// "count" is null unless the exact count was asked for.
inline Shape page(const Shape& count = nullable(unsigned_integer())) {
  // The count is a parameter because one list can never have it: index_browse() passes null(),
  // which turns any number there into a mismatch. The relations between the numbers, such as
  // "returned" against "limit", are not checked.
  return object({{"count", count},
                 {"limit", unsigned_integer()},
                 {"next_offset", nullable(unsigned_integer())},
                 {"offset", unsigned_integer()},
                 {"returned", unsigned_integer()},
                 {"truncated", boolean()}});
}

// {"detail": "summary", "expanded": names among `allowed`, "version": 1}.
inline Shape projection(std::vector<std::string> allowed) {
  // The names may come in any order, and an empty list passes for every vocabulary. With an empty
  // `allowed` no name can pass, so the empty list is the only one accepted.
  return object({{"detail", literal("summary")},
                 {"expanded", array_of(one_of_text(std::move(allowed)))},
                 {"version", literal(1)}});
}

// A list document: `members`, and "page" exactly when the list was paged.
inline Shape list_document(std::vector<Member> members, bool paged) {
  // The list is taken by value, so the added key stays out of the caller's copy. Without paging a
  // "page" key is unexpected, and with paging its absence is a missing key, so the flag must
  // follow the arguments the test gave the command.
  if (paged) members.emplace_back("page", page());
  return object(std::move(members));
}

// ---------------------------------------------------------------------------
// Actors: the view (actor show, and the domain of actor register).

inline std::vector<Member> actor_view_members() {
  // This is a member list and not a finished Shape because operation_mutation() and with() extend
  // lists. The same eight keys can so stand alone or with the operation's identity beside them.
  return {{"actor_id", identifier("actor")},
          {"actor_type", text()},
          {"model", nullable(text())},
          {"name", text()},
          {"principal", nullable(text())},
          {"registered_at", timestamp()},
          {"registration_event_id", identifier("event")},
          {"system", nullable(text())}};
}

// Shared by the attribution in explain_attribution() and the logical state of an Operation, so a
// new Actor key is added in one place.
inline Shape actor_view() { return object(actor_view_members()); }

// ---------------------------------------------------------------------------
// Changes: the view (change show, the domain of create, reject and
// supersede, the rows of change list), the summary row and the list documents.

inline Shape change_status() { return one_of_text({"open", "active", "accepted", "rejected", "superseded"}); }

// The keys the view and its summary row share.
inline std::vector<Member> change_common_members() {
  // The decision keys are nullable one by one. The shape accepts the status "accepted" beside a
  // null "decided_at", so agreement between the status and the decision needs a check on the
  // values.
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
  // These two texts are kept out of the common list because the summary row prints them under
  // other keys: "intent" becomes "intent_preview" and its companions unless it is expanded.
  return with(change_common_members(), {{"decision_reason", nullable(text())}, {"intent", text()}});
}

// Embedded by the comparison, the acceptance, the attribution and the logical state of an
// Operation; a key added to the member list above is then required in all of them.
inline Shape change_view() { return object(change_view_members()); }

// A row of change list --detail summary: the intent always bounded, the
// decision reason bounded when the Change has one.
inline Shape change_summary(bool text_expanded) {
  // A row has the ten common keys and three for the intent. A decision reason adds three more, so
  // a decided row without expansion has sixteen keys.
  std::vector<Member> members = change_common_members();
  for (Member& m : summary_text("intent", text_expanded)) members.push_back(std::move(m));
  // One flag governs both texts. When it is set, a Change without a reason must print
  // "decision_reason": null; when it is not, the row must have no key of that base.
  return with_optional_summary_text(std::move(members), "decision_reason", text_expanded, true);
}

// {"changes"} in full detail, {"changes", "projection"} in summary detail,
// each with "page" when paged.
inline Shape change_list(bool paged) { return list_document({{"changes", array_of(change_view())}}, paged); }

inline Shape change_summary_list(bool paged, bool text_expanded) {
  // The single name "text" stands for both the intent and the decision reason. The shape does not
  // compare "expanded" with `text_expanded`, so a test that wants them to agree has to read the
  // list itself.
  return list_document({{"changes", array_of(change_summary(text_expanded))}, {"projection", projection({"text"})}},
                       paged);
}

// ---------------------------------------------------------------------------
// Runs: the view (run show, the domain of start, complete and fail, the rows
// of run list), the summary row and the list documents.

inline Shape run_status() { return one_of_text({"active", "completed", "failed"}); }

inline std::vector<Member> run_common_members() {
  // The reason is left out because the view prints it whole or as null, while the summary row
  // bounds it. "candidate" is a flag beside the status and not a status word, so a completed Run
  // may have it either way.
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

// The key is always present in the view, also for a Run that has no reason; leaving it out is a
// missing key and not the same as null.
inline std::vector<Member> run_view_members() { return with(run_common_members(), {{"reason", nullable(text())}}); }

// The same view is embedded in integration_document(), explain_attribution() and
// operation_logical_document(), so the lists and these documents cannot drift apart in their Run
// keys.
inline Shape run_view() { return object(run_view_members()); }

// A row of run list --detail summary: the reason bounded, never expanded, and
// no key of it when the Run has none. The lists of this program always hand
// the summary fields, never the whole view.
inline Shape run_summary() { return with_optional_summary_text(run_common_members(), "reason", false, false); }

inline Shape run_list(bool paged) { return list_document({{"runs", array_of(run_view())}}, paged); }

// run list allows no expansion: "expanded" is always empty.
inline Shape run_summary_list(bool paged) {
  // The empty vocabulary gives one_of_text() no word to accept, so any name in "expanded" is
  // reported. This agrees with run_summary(), which has no form for an expanded reason.
  return list_document({{"runs", array_of(run_summary())}, {"projection", projection({})}}, paged);
}

// ---------------------------------------------------------------------------
// Evidence: the record (evidence show, list rows, the attachment's
// "evidence"), the attachment, the summary row and the two list documents.

inline std::vector<Member> evidence_common_members() {
  // The type and the result are open texts, not vocabularies, so new words for them need no change
  // here. Only the artifact may be null; the links to the Change, the Run and the Checkpoint are
  // required.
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

// The command is the one key in which the view and the summary row differ, and here it is whole or
// null, never a preview.
inline Shape evidence_view() { return object(with(evidence_common_members(), {{"command", nullable(text())}})); }

// The store's report on an attached artifact's Blob.
inline Shape evidence_artifact_report() {
  // The artifact ID cannot be null inside the report. Evidence without an artifact is shown by a
  // null in place of the whole report, as evidence_attachment() allows.
  return object({{"artifact_id", identifier("blob")},
                 {"canonical_bytes", unsigned_integer()},
                 {"deduplicated", boolean()},
                 {"stored_bytes", unsigned_integer()}});
}

// evidence attach: {"artifact", "evidence", "operation_id", "replayed"}.
inline Shape evidence_attachment() {
  // The record keeps its own object instead of being spread beside the operation keys. A null
  // "artifact" should go with a null "artifact_id" in the record, but the shape checks the two
  // separately.
  return operation_mutation({{"artifact", nullable(evidence_artifact_report())}, {"evidence", evidence_view()}});
}

inline Shape evidence_summary(bool command_expanded) {
  // The last argument asks for "command": null in an expanded row whose record has no command. Run
  // summaries pass false there, since their reason is never expanded.
  return with_optional_summary_text(evidence_common_members(), "command", command_expanded, true);
}

// The filters a list was asked for, each null when not given.
inline Shape evidence_filters() {
  // The keys match the options that narrow the list, and each must be present even when the option
  // was not used. An option missing from the echo shows up as a missing key.
  return object({{"change_id", nullable(identifier("change"))},
                 {"checkpoint_id", nullable(identifier("checkpoint"))},
                 {"producer_actor_id", nullable(identifier("actor"))},
                 {"result", nullable(text())},
                 {"run_id", nullable(identifier("run"))},
                 {"type", nullable(text())}});
}

inline Shape evidence_list(bool paged) {
  // The full list carries no "projection", so a command that printed one in full detail would fail
  // on an unexpected key.
  return list_document({{"evidence", array_of(evidence_view())}, {"filters", evidence_filters()}}, paged);
}

inline Shape evidence_summary_list(bool paged, bool command_expanded) {
  // The flag changes only the rows. "command" stays in the vocabulary of the projection whether or
  // not this call asked for it, and an empty "expanded" passes in both cases.
  return list_document({{"evidence", array_of(evidence_summary(command_expanded))},
                        {"filters", evidence_filters()},
                        {"projection", projection({"command"})}},
                       paged);
}

// ---------------------------------------------------------------------------
// Index: the rebuild result and the browse page with its rows.

// index rebuild: the sixteen counts and the receipt's identity.
inline Shape index_rebuild() {
  // The keys are made from the family names: "events" gives "events_indexed". A new indexed family
  // needs its name in this list, and a family dropped from the index must leave it, because the
  // result may have neither fewer nor more keys.
  std::vector<Member> counts;
  for (const char* family : {"events", "actors", "changes", "runs", "leases", "intent_reservations", "evidence",
                             "rationales", "context_manifests", "selections", "candidates", "integration_runs",
                             "integration_sources", "conflict_sets", "conflict_resolutions", "refs"})
    counts.emplace_back(std::string(family) + "_indexed", unsigned_integer());
  // The rebuild writes no Event to the ledger, so it takes the receipt form. The document ends up
  // with nineteen keys: sixteen counts, the operation ID, the request digest and the replay flag.
  return local_operation_result(counts);
}

// The fixed description of how far a browse page can be trusted.
inline Shape index_browse_projection() {
  // All of it is literal, so the text is the same for each browse kind and each page. Any new
  // wording, or a new claim about what was validated, has to be changed here in the same step.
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
  // The intent has a preview and a flag but no byte length, so summary_text() does not fit. Each
  // branch also fixes the row's own "kind", so a row of another kind fails on that literal as well
  // as on its keys.
  if (kind == "change")
    return object({{"change_id", identifier("change")},
                   {"created_at", timestamp()},
                   {"intent_preview", text()},
                   {"intent_preview_truncated", boolean()},
                   {"kind", literal("change")},
                   {"status", change_status()}});
  // Much narrower than run_summary(): the row leaves out the Actor, the Checkpoints, the Event IDs
  // and the reason. A test that needs those has to show the Run itself.
  if (kind == "run")
    return object({{"candidate", boolean()},
                   {"change_id", identifier("change")},
                   {"finished_at", nullable(timestamp())},
                   {"kind", literal("run")},
                   {"mode", one_of_text({"normal", "speculative"})},
                   {"run_id", identifier("run")},
                   {"started_at", timestamp()},
                   {"status", run_status()}});
  // The row leads back to its Run but names neither the Change nor the Checkpoint, unlike the rows
  // of evidence_summary().
  if (kind == "evidence")
    return object({{"attached_at", timestamp()},
                   {"evidence_id", identifier("evidence")},
                   {"kind", literal("evidence")},
                   {"result", text()},
                   {"run_id", identifier("run")},
                   {"type", text()}});
  // A Selection row has no status and no nullable key. It is identified by its acceptance Event,
  // so "selection_decision_id" does not appear here.
  if (kind == "selection")
    return object({{"acceptance_event_id", identifier("event")},
                   {"accepted_at", timestamp()},
                   {"change_id", identifier("change")},
                   {"kind", literal("selection")},
                   {"selected_candidate_run_id", identifier("run")},
                   {"target_checkpoint_id", identifier("checkpoint")}});
  // The last row has no test of `kind`, so a misspelled word also lands here. Such a word still
  // fails in index_browse(), where the document's own "kind" must equal the argument.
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
  // The argument is used twice, for the rows and for the document's "kind", so a page that names
  // one kind and lists another cannot pass. The same four filters are printed for each kind.
  return object({{"filters", object({{"actor_id", nullable(identifier("actor"))},
                                     {"change_id", nullable(identifier("change"))},
                                     {"event_type", nullable(event_type_name())},
                                     {"run_id", nullable(identifier("run"))}})},
                 {"items", array_of(index_browse_row(kind))},
                 {"kind", literal(kind)},
                 {"page", page(null())},
                 {"projection", index_browse_projection()}});
}

// ---------------------------------------------------------------------------
// Events: the payload document of each semantic type, the full event
// document and the summary row, and the `log` document.

// A repository path: {"bytes_base64", "display"}.
inline Shape repository_path() { return object({{"bytes_base64", text()}, {"display", text()}}); }

// The mutation envelope as printed beside a payload.
inline Shape mutation_envelope() {
  // The digest is printed as hex here. checkpoint_capture() has a mutation of another form, with
  // the digest as an array of numbers and no version, so the two shapes cannot be exchanged.
  return object({{"actor_id", identifier("actor")},
                 {"idempotency_key", text()},
                 {"request_digest_hex", hex_digest()},
                 {"version", literal(1)}});
}

// The payload document of one semantic Event type (its snake-case name).
inline Shape event_payload(const std::string& type) {
  // Identifiers inside a payload are only held to be text. The strict kinds are checked in the
  // heading of the Event and in the views, so a payload ID of the wrong kind is not noticed here.
  const Shape id = text();
  const Shape optional_id = nullable(text());
  const Shape scope = object({{"kind", one_of_text({"exact", "prefix"})}, {"path", repository_path()}});
  // The kind and the ID of an endpoint are checked apart from each other. relation_endpoint() is
  // the stricter form that requires the ID to be of the kind named beside it.
  const Shape endpoint = object({{"id", text()}, {"kind", one_of_text({"change", "run"})}});
  if (type == "actor_registered") return object({{"actor_id", id}});
  if (type == "change_created") return object({{"change_id", id}});
  if (type == "run_started") return object({{"run_id", id}});
  // Both completions have the same payload: that a Run became a Candidate is told by the type name
  // alone.
  if (type == "run_completed" || type == "run_completed_candidate")
    return object({{"run_id", id}, {"result_checkpoint_id", id}});
  // A failed Run may have no result Checkpoint and no reason, but both keys are still required,
  // with null as their value. A completed Run must have a result.
  if (type == "run_failed")
    return object({{"run_id", id}, {"result_checkpoint_id", optional_id}, {"reason", nullable(text())}});
  // Acquisition and release carry nothing but the Lease ID. Only a renewal prints a new expiry, so
  // it has a branch of its own below.
  if (type == "lease_acquired" || type == "lease_released") return object({{"lease_id", id}});
  if (type == "lease_renewed") return object({{"lease_id", id}, {"expires_at", timestamp()}});
  if (type == "intent_reserved" || type == "intent_released") return object({{"intent_reservation_id", id}});
  if (type == "evidence_attached") return object({{"evidence_id", id}});
  // The previous main Event may be null, which leaves room for an acceptance with no earlier one
  // to point to. The other four keys must hold text.
  if (type == "change_accepted")
    return object({{"decision_actor_id", id},
                   {"change_id", id},
                   {"candidate_run_id", id},
                   {"target_checkpoint_id", id},
                   {"previous_main_event_id", optional_id}});
  if (type == "change_rejected")
    return object({{"decision_actor_id", id}, {"change_id", id}, {"reason", nullable(text())}});
  if (type == "change_superseded")
    return object({{"decision_actor_id", id},
                   {"change_id", id},
                   {"successor_change_id", id},
                   {"reason", nullable(text())}});
  // "track" takes plain paths, while the other three lists take scopes with a kind, so {"kind",
  // "path"} inside "track" is a mismatch. The whole request may be null, but a present request
  // must have all six keys.
  if (type == "capture_policy_set")
    return object({{"run_id", id},
                   {"workspace_id", id},
                   {"previous_capture_policy_id", optional_id},
                   {"capture_policy_id", id},
                   {"request", nullable(object({{"version", literal(1)},
                                                {"expected_capture_policy_id", optional_id},
                                                {"track", array_of(repository_path())},
                                                {"untrack", array_of(scope)},
                                                {"exclude", array_of(scope)},
                                                {"include", array_of(scope)}}))},
                   {"mutation", mutation_envelope()}});
  // The stats include the objects written and reused, which describe the act of capturing. The
  // stats of a Checkpoint in checkpoint_list_members() have only the four counts of its content.
  if (type == "workspace_checkpoint_captured")
    return object({{"run_id", id},
                   {"workspace_id", id},
                   {"checkpoint_id", id},
                   {"parent_checkpoint_id", id},
                   {"capture_policy_id", id},
                   {"stats", object({{"regular_files", unsigned_integer()},
                                     {"directories", unsigned_integer()},
                                     {"symlinks", unsigned_integer()},
                                     {"file_bytes", unsigned_integer()},
                                     {"objects_written", unsigned_integer()},
                                     {"objects_reused", unsigned_integer()}})},
                   {"mutation", mutation_envelope()}});
  // A null "restored_entry" is the form for a path with no entry to restore. When there is an
  // entry, "executable" is required for directories and symlinks too.
  if (type == "workspace_path_restored")
    return object({{"run_id", id},
                   {"workspace_id", id},
                   {"source_checkpoint_id", id},
                   {"capture_policy_id", optional_id},
                   {"path", repository_path()},
                   {"restored_entry", nullable(object({{"kind", one_of_text({"file", "directory", "symlink"})},
                                                       {"executable", boolean()},
                                                       {"object_id", id}}))},
                   {"mutation", mutation_envelope()}});
  if (type == "rationale_attached") return object({{"rationale_id", id}, {"mutation", mutation_envelope()}});
  if (type == "context_manifest_attached") return object({{"context_manifest_id", id}, {"mutation", mutation_envelope()}});
  if (type == "change_selected")
    return object({{"selection_decision_id", id},
                   {"target_checkpoint_id", id},
                   {"previous_main_event_id", optional_id},
                   {"mutation", mutation_envelope()}});
  if (type == "integration_run_started")
    return object({{"run_id", id}, {"integration_plan_id", id}, {"mutation", mutation_envelope()}});
  // Both outcomes are nullable and neither excludes the other here: the shape accepts a result
  // Checkpoint, a conflict set, both or none. Which one belongs to a given Run has to be checked
  // by value.
  if (type == "integration_applied")
    return object({{"run_id", id},
                   {"integration_plan_id", id},
                   {"result_checkpoint_id", optional_id},
                   {"conflict_set_id", optional_id},
                   {"mutation", mutation_envelope()}});
  // Unlike the application above, a resolution must have a result Checkpoint. The resolution IDs
  // are a list of texts that may be empty as far as the shape can tell.
  if (type == "integration_conflicts_resolved")
    return object({{"run_id", id},
                   {"conflict_set_id", id},
                   {"result_checkpoint_id", id},
                   {"resolution_ids", array_of(text())},
                   {"mutation", mutation_envelope()}});
  // The Relation sits in an object of its own and the payload has no mutation envelope beside it,
  // as is also the case for Tags below.
  if (type == "relation_declared")
    return object({{"relation", object({{"declaring_actor_id", id},
                                        {"kind", one_of_text({"retry_of", "derived_from", "depends_on",
                                                              "fixes_failure_from", "integrates", "reverts"})},
                                        {"subject", endpoint},
                                        {"antecedent", endpoint}})}});
  if (type == "tag_created")
    return object({{"tag", object({{"declaring_actor_id", id},
                                   {"name", text()},
                                   {"target_main_event_id", id},
                                   {"target_checkpoint_id", id}})}});
  // ADD_FAILURE marks the running test as failed but lets it go on, so the rest of the document is
  // still checked. Without it a null payload of an unknown type would pass the null() returned
  // next.
  ADD_FAILURE() << "no payload shape for Event type " << type;
  return null();
}

// An event document with its payload checked by the shape of its own type.
inline Shape event_with(std::vector<Member> members) {
  // The base declares "payload" as null(), since its real shape depends on the Event type and is
  // known only when a document is checked. The shared pointer keeps the base alive inside the
  // returned Shape.
  auto base = std::make_shared<Shape>(object(std::move(members)));
  return Shape([base](const nlohmann::json& v, const std::string& at, std::vector<std::string>& out) {
    // The document is copied because the payload is blanked below, and `v` must stay as it was
    // printed.
    nlohmann::json heading = v;
    if (v.is_object() && v.contains("payload") && v["event_type"].is_string()) {
      // The type named by the document itself chooses the payload shape. A "run_started" Event at
      // "$.data.events[0]" is checked for {"run_id"} at "$.data.events[0].payload".
      event_payload(v["event_type"].get<std::string>()).check(v["payload"], at + ".payload", out);
      // The payload has had its own check, so it is replaced by the null that the base expects. If
      // it stayed, each correct payload would be reported a second time as not null.
      heading["payload"] = nullptr;
    }
    // The heading is checked after the payload, so in a failing document the payload's mismatches
    // come first in the list.
    base->check(heading, at, out);
  });
}

inline std::vector<Member> event_heading() {
  // The Change and the Run are null for Events that belong to neither. These keys are shared by
  // the full and the summary form, which differ only in how they show parents and payload.
  return {{"event_id", identifier("event")},          {"event_type", event_type_name()},
          {"timestamp", timestamp()},                  {"actor_id", identifier("actor")},
          {"change_id", nullable(identifier("change"))}, {"run_id", nullable(identifier("run"))}};
}

// event_json: the full event document.
inline Shape event() { return event_with(with(event_heading(), {{"parents", array_of(identifier("event"))}, {"payload", null()}})); }

// event_summary_json: the bounded parents and exactly one of "payload" and
// "payload_truncated" (checked by the caller's values; both are optional here).
inline Shape event_summary() {
  // When the payload is left out, event_with() has nothing to look up and checks the heading
  // alone. "payload_truncated" can only be true: a row that prints false is a mismatch, so a row
  // with its payload must omit the key.
  return event_with(with(event_heading(), {{"parents", object({{"items", array_of(identifier("event"))},
                                                                {"returned", unsigned_integer()},
                                                                {"total", unsigned_integer()},
                                                                {"truncated", boolean()}})},
                                           optional_key("payload", null()),
                                           optional_key("payload_truncated", literal(true))}));
}

// The `log` document: "filters", "events" (full or summary rows),
// "projection" in summary detail, "page" when paged.
inline Shape log(bool summary, bool paged) {
  // The filters are the same in both details. The rows are chosen by `summary`, so a summary row
  // in a full list fails on its bounded parents, which are an object where an array is expected.
  std::vector<Member> members = {
      {"filters", object({{"actor_id", nullable(identifier("actor"))},
                          {"change_id", nullable(identifier("change"))},
                          {"run_id", nullable(identifier("run"))},
                          {"event_type", nullable(event_type_name())}})},
      {"events", array_of(summary ? event_summary() : event())},
  };
  // The projection appears only in summary detail. It is added before list_document() adds the
  // page, but the order has no meaning, since object() matches members by key.
  if (summary) members.emplace_back("projection", projection({"parents", "payload"}));
  return list_document(std::move(members), paged);
}

// Diffs: the report of two Checkpoints, each changed path with its patch.

// One side of a changed path: its kind, mode and object.
inline Shape diff_side() {
  // "executable" is required for each kind, also for a directory or a symlink. The object ID is
  // only held to be text, with no identifier kind asked for.
  return object({{"executable", boolean()}, {"kind", one_of_text({"file", "symlink", "directory"})},
                 {"object_id", text()}});
}

// A changed path without its patch, as the working-copy status lists it.
inline Shape diff_entry() {
  // The sides are nullable one by one. That "added" goes with a null "before" and "removed" with a
  // null "after" is not checked here, so a test of such a change has to compare the sides.
  return object({{"after", nullable(diff_side())},
                 {"before", nullable(diff_side())},
                 {"change", one_of_text({"added", "removed", "modified", "type_changed", "executable_changed"})},
                 {"path", repository_path()}});
}

inline Shape diff_report() {
  // A change here has one key more than diff_entry(), the patch, which must be present and may
  // hold any value. The change word is open text in this report, whereas diff_entry() holds it to
  // five words.
  return object({{"after_checkpoint_id", identifier("checkpoint")},
                 {"before_checkpoint_id", identifier("checkpoint")},
                 {"changes", array_of(object({{"after", nullable(diff_side())},
                                              {"before", nullable(diff_side())},
                                              {"change", text()},
                                              {"patch", nullable(any())},
                                              {"path", repository_path()}}))},
                 {"patches_included", boolean()},
                 {"path_filters", array_of(repository_path())}});
}

// ---------------------------------------------------------------------------
// Candidates: the view (candidate list rows, embedded in a comparison), its
// summary row, the lists and the comparison.

inline Shape candidate_status() { return one_of_text({"proposed", "accepted", "unselected", "rejected", "superseded"}); }

// The Evidence is a list of IDs in the view, a bounded collection of them in
// the summary row.
inline std::vector<Member> candidate_members(const Shape& evidence_ids) {
  // The evidence shape is passed in because it is the only thing that differs between the view and
  // the summary row. A Candidate always has a result Checkpoint and a completion time, so neither
  // is nullable as it is for a Run.
  return {{"actor_id", identifier("actor")},
          {"base_checkpoint_id", identifier("checkpoint")},
          {"canonical", boolean()},
          {"candidate_event_id", identifier("event")},
          {"change_id", identifier("change")},
          {"completed_at", timestamp()},
          {"decision_event_id", nullable(identifier("event"))},
          {"evidence_ids", evidence_ids},
          {"mode", one_of_text({"normal", "speculative"})},
          {"result_checkpoint_id", identifier("checkpoint")},
          {"run_id", identifier("run")},
          {"status", candidate_status()}};
}

// {"items", "returned", "total", "truncated"}.
inline Shape bounded_collection(const Shape& item) {
  // Used where a summary row shows the first part of a longer list. The counts are checked as
  // unsigned integers only, so "returned" against the length of "items" and "truncated" against
  // "total" are matters for the tests.
  return object({{"items", array_of(item)},
                 {"returned", unsigned_integer()},
                 {"total", unsigned_integer()},
                 {"truncated", boolean()}});
}

// The IDs are printed as a plain array, so the view is never cut short.
inline Shape candidate_view() { return object(candidate_members(array_of(identifier("evidence")))); }
// The key is still "evidence_ids", but its value is an object with "items", so a row printed in
// the wrong detail fails at that key and nowhere else.
inline Shape candidate_summary() { return object(candidate_members(bounded_collection(identifier("evidence")))); }

inline Shape candidate_filters() {
  // The status filter takes the same five words as a Candidate's own status, so a new status
  // reaches the rows and the filter together.
  return object({{"actor_id", nullable(identifier("actor"))},
                 {"change_id", nullable(identifier("change"))},
                 {"status", nullable(candidate_status())}});
}

inline Shape candidate_list(bool paged) {
  // The full rows are those that candidate_comparison() and change_acceptance() embed, so the
  // three documents change together.
  return list_document({{"candidates", array_of(candidate_view())}, {"filters", candidate_filters()}}, paged);
}

inline Shape candidate_summary_list(bool paged) {
  // The only expansion is "evidence", and it does not alter the shape of the row: expanded or not,
  // the IDs stay a bounded collection.
  return list_document({{"candidates", array_of(candidate_summary())},
                        {"filters", candidate_filters()},
                        {"projection", projection({"evidence"})}},
                       paged);
}

inline Shape candidate_comparison() {
  // Each Candidate comes with its own diff and Evidence, and each pair with two diffs. The four
  // places use the same diff_report() and evidence_view() as the commands that print those alone.
  // The number of pairs is not checked against the number of Candidates.
  return object({{"candidates", array_of(object({{"base_to_result", diff_report()},
                                                 {"candidate", candidate_view()},
                                                 {"exact_result_evidence", array_of(evidence_view())}}))},
                 {"change", change_view()},
                 {"pairwise", array_of(object({{"base_skew", diff_report()},
                                               {"first_run_id", identifier("run")},
                                               {"result_diff", diff_report()},
                                               {"second_run_id", identifier("run")}}))}});
}

// ---------------------------------------------------------------------------
// Selections: the view (selection show, list rows), its summary row and the
// lists.

inline Shape selection_state() { return one_of_text({"recorded", "not_recorded", "unavailable"}); }

// The identity keys of a Selection and its five decision fields, each of
// the shape `field(item)` (whole or bounded).
template <class Field>
std::vector<Member> selection_members(Field field) {
  // The caller's `field` is applied to the item shape of each of the five decision fields:
  // criteria are texts, the others are identifiers of their kind. The view and the summary so
  // share one list of keys and differ only in the wrapper.
  return {{"acceptance_event_id", identifier("event")},
          {"accepted_at", timestamp()},
          {"change_id", identifier("change")},
          {"criteria", field(text())},
          {"decision_actor_id", identifier("actor")},
          {"evaluated_candidates", field(identifier("run"))},
          {"evidence", field(identifier("evidence"))},
          {"observed_candidates", field(identifier("run"))},
          {"previous_main_event_id", nullable(identifier("event"))},
          {"rationales", field(identifier("rationale"))},
          {"selected_candidate_run_id", identifier("run")},
          {"selection_decision_id", nullable(identifier("selection-decision"))},
          {"target_checkpoint_id", identifier("checkpoint")}};
}

inline Shape selection_view() {
  // Each field tells its state beside its items, so an empty list can be told apart as recorded or
  // not recorded. The shape does not demand a reason for either state.
  const auto field = [](const Shape& item) {
    return object({{"items", array_of(item)}, {"reason", nullable(text())}, {"state", selection_state()}});
  };
  // In the view "mutation" must be present, although it may be null. In the summary the same key
  // can be missing altogether.
  return object(with(selection_members(field), {{"mutation", nullable(mutation_envelope())}}));
}

// "mutation" stands exactly when the list asked for that expansion.
inline Shape selection_summary(bool mutation_expanded) {
  // The same three keys as in the view, with "returned", "total" and "truncated" added. A whole
  // field in a summary row so fails with three missing keys.
  const auto field = [](const Shape& item) {
    return object({{"items", array_of(item)},
                   {"reason", nullable(text())},
                   {"returned", unsigned_integer()},
                   {"state", selection_state()},
                   {"total", unsigned_integer()},
                   {"truncated", boolean()}});
  };
  // Without the expansion a "mutation" key is unexpected, even with a null value, because the
  // member is not in the list at all.
  if (!mutation_expanded) return object(selection_members(field));
  // With the expansion the key is required and has the same nullable form as in selection_view().
  return object(with(selection_members(field), {{"mutation", nullable(mutation_envelope())}}));
}

inline Shape selection_filters() {
  // "candidate_run_id" is a Run ID: Candidates have no identifier kind of their own in these
  // documents and are named by the Run that proposed them.
  return object({{"candidate_run_id", nullable(identifier("run"))},
                 {"change_id", nullable(identifier("change"))},
                 {"decision_actor_id", nullable(identifier("actor"))}});
}

inline Shape selection_list(bool paged) {
  // The view embedded here is also the one change_acceptance() and operation_logical_document()
  // embed under "selection".
  return list_document({{"filters", selection_filters()}, {"selections", array_of(selection_view())}}, paged);
}

inline Shape selection_summary_list(bool paged, bool mutation_expanded) {
  // Of the six names, only "mutation" changes which keys a row has. Expanding one of the five
  // decision fields leaves the row's shape as it is, so those need no flag here.
  return list_document({{"filters", selection_filters()},
                        {"projection", projection({"criteria", "evaluated_candidates", "evidence", "mutation",
                                                   "observed_candidates", "rationales"})},
                        {"selections", array_of(selection_summary(mutation_expanded))}},
                       paged);
}

// ---------------------------------------------------------------------------
// The canonical ref and change accept: its result and the details of its
// refusals that carry some.

// The canonical ref `main`: never null.
inline Shape canonical_ref() {
  // None of the members is nullable. A document that may have no `main` wraps the whole ref in
  // nullable(), as the working copy status and the logical state of an Operation do.
  return object({{"accepted_change_id", identifier("change")},
                 {"candidate_run_id", identifier("run")},
                 {"decision_actor_id", identifier("actor")},
                 {"name", literal("main")},
                 {"target_checkpoint_id", identifier("checkpoint")},
                 {"update_event_id", identifier("event")},
                 {"updated_at", timestamp()}});
}

// The details have a single key, the Run that was offered, and no status or reason.
inline Shape run_not_candidate_details() { return object({{"run_id", identifier("run")}}); }
inline Shape ref_update_conflict_details() {
  // The current pair may be null, which leaves room for a conflict with no current `main`; the
  // candidate pair may not. The two current keys are nullable apart from each other.
  return object({{"candidate_checkpoint_id", identifier("checkpoint")},
                 {"candidate_run_id", identifier("run")},
                 {"current_checkpoint_id", nullable(identifier("checkpoint"))},
                 {"current_event_id", nullable(identifier("event"))}});
}
inline Shape selection_reference_unavailable_details() {
  // The reference is plain text because the decision fields refer to objects of several kinds, so
  // one identifier kind would refuse valid details.
  return object({{"reason", text()}, {"reference", text()}});
}

// The result of change accept.
inline Shape change_acceptance() {
  // The operation keys are written out here but are the same two that operation_mutation() adds.
  // The ref is required, since an acceptance moves it, while the Selection may be null.
  return object({{"candidate", candidate_view()},
                 {"canonical_ref", canonical_ref()},
                 {"change", change_view()},
                 {"operation_id", identifier("event")},
                 {"replayed", boolean()},
                 {"selection", nullable(selection_view())}});
}

// ---------------------------------------------------------------------------
// Workspace capture records; the mutation's digest as 32 numbers.
inline Shape checkpoint_capture() {
  // The keys are those of capture_record_document(), with two differences: here the identifiers
  // must be of their kind, and the mutation has a numeric digest and no version. The length of the
  // digest array is not checked.
  return object({{"actor_id", identifier("actor")},
                 {"capture_event_id", identifier("event")},
                 {"capture_policy_id", identifier("capture-policy")},
                 {"captured_at", timestamp()},
                 {"change_id", identifier("change")},
                 {"checkpoint_id", identifier("checkpoint")},
                 {"mutation",
                  object({{"actor_id", identifier("actor")},
                          {"idempotency_key", text()},
                          {"request_digest", array_of(unsigned_integer())}})},
                 {"parent_checkpoint_id", identifier("checkpoint")},
                 {"run_id", identifier("run")},
                 {"stats",
                  object({{"directories", unsigned_integer()},
                          {"file_bytes", unsigned_integer()},
                          {"objects_reused", unsigned_integer()},
                          {"objects_written", unsigned_integer()},
                          {"regular_files", unsigned_integer()},
                          {"symlinks", unsigned_integer()}})},
                 {"workspace_id", text_where("workspace:v1:<32 lowercase hex>", [](const std::string& text) {
                    // The prefix has 13 characters, so 13 and 32 digits make 45. The search starts
                    // at 13 because the prefix itself has letters that are no hex digits. The
                    // length test guards against a text that is the prefix alone, for which the
                    // search would find nothing wrong.
                    return text.size() == 45 && text.starts_with("workspace:v1:") &&
                           text.find_first_not_of("0123456789abcdef", 13) == std::string::npos;
                  })}});
}

// ---------------------------------------------------------------------------
// Operations: the records an Operation embeds, its summary, its logical
// state at a cut, the whole view, a log page and a key preflight.

inline Shape scope_document() { return object({{"kind", one_of_text({"exact", "prefix"})}, {"path", repository_path()}}); }

inline std::vector<Member> lease_document_members() {
  // A Lease can leave the active state in two ways, by release or by expiry. Only the first has a
  // time of its own here, "released_at", which may be null; "expires_at" is always printed.
  return {{"acquired_at", timestamp()},
          {"acquisition_event_id", identifier("event")},
          {"actor_id", identifier("actor")},
          {"change_id", identifier("change")},
          {"expires_at", timestamp()},
          {"latest_event_id", identifier("event")},
          {"lease_id", identifier("lease")},
          {"mode", one_of_text({"advisory", "exclusive"})},
          {"released_at", nullable(timestamp())},
          {"run_id", identifier("run")},
          {"scope", scope_document()},
          {"status", one_of_text({"active", "released", "expired"})}};
}

// The nested form of the same members, for documents that put the Lease under a key.
// lease_mutation() uses the bare list to put the operation keys beside them.
inline Shape lease_document() { return object(lease_document_members()); }

inline std::vector<Member> intent_reservation_members() {
  // The last status word is "ended", where a Lease has "expired": a reservation has no expiry key.
  // Each target prints the text as given and its normalized form, both required.
  return {{"actor_id", identifier("actor")},
          {"change_id", identifier("change")},
          {"intent_reservation_id", identifier("intent")},
          {"latest_event_id", identifier("event")},
          {"operation", text()},
          {"path_scopes", array_of(scope_document())},
          {"released_at", nullable(timestamp())},
          {"reservation_event_id", identifier("event")},
          {"reserved_at", timestamp()},
          {"run_id", identifier("run")},
          {"status", one_of_text({"active", "released", "ended"})},
          {"summary", text()},
          {"tags", array_of(text())},
          {"targets", array_of(object({{"normalized", text()}, {"value", text()}}))}};
}

// Embedded by the reservation, overlap, compensation and attribution documents, so a change to the
// member list reaches all of them.
inline Shape intent_reservation_document() { return object(intent_reservation_members()); }

inline Shape tag_document() {
  // The same six keys as tag_view(), but with identifiers held only to be text. A test that cares
  // about the kind of an ID should use the view.
  return object({{"created_at", timestamp()},
                 {"declaring_actor_id", text()},
                 {"name", text()},
                 {"tag_event_id", text()},
                 {"target_checkpoint_id", text()},
                 {"target_main_event_id", text()}});
}

// The subject kinds this suite writes: a Change, a Run or a Candidate.
inline Shape provenance_subject_document() {
  // The IDs are optional and not tied to the kind, so {"kind": "change"} alone passes.
  // provenance_subject() is the strict form, in which the kind decides the one key that must
  // follow.
  return object({{"kind", one_of_text({"change", "run", "candidate"})},
                 optional_key("change_id", text()),
                 optional_key("run_id", text())});
}

inline Shape rationale_document() {
  // It has the keys of rationale_view(), with looser identifiers and the narrower subject above. A
  // Rationale about a Checkpoint, for example, would pass the view and fail here on its subject's
  // kind.
  return object({{"attached_at", timestamp()},
                 {"attachment_event_id", text()},
                 {"declaring_actor_id", text()},
                 {"kind", text()},
                 {"mutation", mutation_envelope()},
                 {"rationale_id", text()},
                 {"subject", provenance_subject_document()},
                 {"text", text()}});
}

inline Shape context_manifest_document() {
  // A digest is an object of algorithm and value or null as a whole; half a digest is a mismatch.
  // The blob, the digest and the locator may each be null without regard to the others.
  return object({{"attached_at", timestamp()},
                 {"attachment_event_id", text()},
                 {"context_manifest_id", text()},
                 {"declaring_actor_id", text()},
                 {"entries", array_of(object({{"blob_id", nullable(text())},
                                              {"digest", nullable(object({{"algorithm", text()},
                                                                          {"value_base64", text()}}))},
                                              {"kind", text()},
                                              {"locator", nullable(text())}}))},
                 {"mutation", mutation_envelope()},
                 {"subject", provenance_subject_document()}});
}

inline Shape capture_record_document() {
  // The mutation has the common envelope with its version and hex digest, which is what keeps this
  // record apart from checkpoint_capture().
  return object({{"actor_id", text()},
                 {"capture_event_id", text()},
                 {"capture_policy_id", text()},
                 {"captured_at", timestamp()},
                 {"change_id", text()},
                 {"checkpoint_id", text()},
                 {"mutation", mutation_envelope()},
                 {"parent_checkpoint_id", text()},
                 {"run_id", text()},
                 {"stats", object({{"directories", unsigned_integer()},
                                   {"file_bytes", unsigned_integer()},
                                   {"objects_reused", unsigned_integer()},
                                   {"objects_written", unsigned_integer()},
                                   {"regular_files", unsigned_integer()},
                                   {"symlinks", unsigned_integer()}})},
                 {"workspace_id", text()}});
}

// Checkpoint lists: an entry (capture records in full) or a summary row
// (capture records bounded), and the two list documents.
inline std::vector<Member> checkpoint_list_members(const Shape& capture_records) {
  // The capture records are a parameter since they are whole in the list and bounded in the
  // summary; the other keys are the same in both. The parents are a plain array in both forms, so
  // they are not shortened in a summary.
  return {{"capture_records", capture_records},
          {"checkpoint_id", identifier("checkpoint")},
          {"parents", array_of(identifier("checkpoint"))},
          {"root_tree_id", identifier("tree")},
          {"stats", object({{"directories", unsigned_integer()},
                            {"file_bytes", unsigned_integer()},
                            {"regular_files", unsigned_integer()},
                            {"symlinks", unsigned_integer()}})}};
}

inline Shape checkpoint_list(bool paged) {
  // One Checkpoint may have several capture records, so they are an array under it instead of
  // being merged into the row. The list can be narrowed by Run only.
  return list_document({{"checkpoints", array_of(object(checkpoint_list_members(array_of(capture_record_document()))))},
                        {"filters", object({{"run_id", nullable(identifier("run"))}})}},
                       paged);
}

inline Shape checkpoint_summary_list(bool paged) {
  // The expansion is named "captures" although the key in the row is "capture_records". It does
  // not change the shape: the records stay inside a bounded collection either way.
  return list_document(
      {{"checkpoints", array_of(object(checkpoint_list_members(bounded_collection(capture_record_document()))))},
       {"filters", object({{"run_id", nullable(identifier("run"))}})},
       {"projection", projection({"captures"})}},
      paged);
}

inline Shape workspace_restore_document() {
  // The entry has the same three keys as in the payload of "workspace_path_restored", and null is
  // again allowed in its place. "source_checkpoint_id" is required here.
  return object({{"actor_id", text()},
                 {"change_id", text()},
                 {"mutation", mutation_envelope()},
                 {"path", repository_path()},
                 {"restore_event_id", text()},
                 {"restored_at", timestamp()},
                 {"restored_entry", nullable(object({{"executable", boolean()},
                                                     {"kind", one_of_text({"file", "directory", "symlink"})},
                                                     {"object_id", text()}}))},
                 {"run_id", text()},
                 {"source_checkpoint_id", text()},
                 {"workspace_id", text()}});
}

inline Shape integration_document() {
  // "algorithm" is the one key that may be missing, and it may not be null: an integration either
  // prints all three fixed values or leaves the key out. The application and the resolution work
  // the other way, as required keys with a nullable value.
  return object({optional_key("algorithm", object({{"schema_version", literal(2)},
                                                   {"text", literal("line_merge_v2")},
                                                   {"tree", literal("tree_integrate_v2")}})),
                 {"application", nullable(object({{"actor_id", text()},
                                                  {"applied_at", timestamp()},
                                                  {"conflict_set_id", nullable(text())},
                                                  {"event_id", text()},
                                                  {"mutation", mutation_envelope()},
                                                  {"result_checkpoint_id", nullable(text())}}))},
                 {"destination_checkpoint_id", text()},
                 {"destination_main_event_id", text()},
                 {"integration_plan_id", text()},
                 {"mutation", mutation_envelope()},
                 {"operation", one_of_text({"integrate", "transplant", "revert"})},
                 {"resolution", nullable(object({{"actor_id", text()},
                                                 {"conflict_set_id", text()},
                                                 {"event_id", text()},
                                                 {"mutation", mutation_envelope()},
                                                 {"resolution_ids", array_of(text())},
                                                 {"resolved_at", timestamp()},
                                                 {"result_checkpoint_id", text()}}))},
                 {"run", run_view()},
                 {"sources", array_of(object({{"base_checkpoint_id", text()},
                                              {"candidate_run_id", text()},
                                              {"completion_event_id", text()},
                                              {"result_checkpoint_id", text()}}))},
                 {"started_at", timestamp()},
                 {"state", one_of_text({"planned", "ready", "conflicted", "resolved", "completed", "failed"})}});
}

inline Shape operation_summary_document() {
  // The wire type is the semantic one, or the wrapper's.
  const Shape semantic = event_type_name();
  // The Shape is written by hand because one extra word is allowed in this place only. Adding it
  // to event_type_name() would let it pass in the log and in "semantic_event_type" as well.
  const Shape wire([semantic](const nlohmann::json& v, const std::string& path, std::vector<std::string>& out) {
    // A value that is not a string also differs from the word, so it goes to the semantic shape,
    // which reports it at this path in its usual form.
    if (v != "operation_committed") semantic.check(v, path, out);
  });
  // The key and the digest are nullable, and the shape does not tie either to "generation" or
  // "retry_safe". An Operation has the ID of its Event, hence the kind "event" for the operation
  // and for the one it compensates.
  return object({{"actor_id", identifier("actor")},
                 {"change_id", nullable(identifier("change"))},
                 {"compensates_operation_id", nullable(identifier("event"))},
                 {"generation", one_of_text({"native", "legacy_keyed", "legacy_unkeyed"})},
                 {"idempotency_key", nullable(text())},
                 {"operation_id", identifier("event")},
                 {"parents", array_of(identifier("event"))},
                 {"request_digest_hex", nullable(hex_digest())},
                 {"retry_safe", boolean()},
                 {"run_id", nullable(identifier("run"))},
                 {"semantic_event_type", semantic},
                 {"timestamp", timestamp()},
                 {"wire_event_type", wire}});
}

// The effect prints with the payload document of the Event log, whose tests
// check it.
inline Shape operation_logical_document() {
  // All sixteen keys are required in each state. The records an Operation does not touch are null,
  // not missing; only the cut and the Event count have no null form. A new kind of record
  // therefore has to be added here even for Operations that never use it.
  return object({{"actor", nullable(actor_view())},
                 {"canonical_main", nullable(canonical_ref())},
                 {"causal_cut", array_of(identifier("event"))},
                 {"change", nullable(change_view())},
                 {"checkpoint_capture", nullable(capture_record_document())},
                 {"context_manifest", nullable(context_manifest_document())},
                 {"event_count", unsigned_integer()},
                 {"evidence", nullable(evidence_view())},
                 {"integration", nullable(integration_document())},
                 {"intent_reservation", nullable(intent_reservation_document())},
                 {"lease", nullable(lease_document())},
                 {"rationale", nullable(rationale_document())},
                 {"run", nullable(run_view())},
                 {"selection", nullable(selection_view())},
                 {"tag", nullable(tag_document())},
                 {"workspace_restore", nullable(workspace_restore_document())}});
}

inline Shape operation_document() {
  // The two states have the same shape, so one that did not yet exist before the Operation shows
  // as null under "before". The effect must be present, whatever its value.
  return object({{"after", operation_logical_document()},
                 {"before", operation_logical_document()},
                 {"effect", any()},
                 {"summary", operation_summary_document()}});
}

inline Shape operation_list_document() {
  // The list continues from an Event ID and not from an offset, so it has "next_cursor" and no
  // "page". There is no `paged` flag, as the cursor key is always there and may be null.
  return object(
      {{"next_cursor", nullable(identifier("event"))}, {"operations", array_of(operation_summary_document())}});
}

inline Shape operation_preflight_document() {
  // The two literals state that the preflight writes nothing and that execution checks again, so
  // neither may vary with the state. An existing operation is nullable for all three states; a
  // test has to check that it fits the one reported.
  return object({{"actor_id", identifier("actor")},
                 {"execution_revalidates_under_lock", literal(true)},
                 {"existing_operation_id", nullable(identifier("event"))},
                 {"idempotency_key", text()},
                 {"request_digest_hex", hex_digest()},
                 {"semantic_event_type", event_type_name()},
                 {"state", one_of_text({"unused", "exact_replay", "conflict"})},
                 {"writes_performed", literal(false)}});
}

// ---------------------------------------------------------------------------
// Leases: the documents of `lease acquire|renew|release|inspect|list` and
// the details of their refusals. A renewal or release answers the Lease
// document with the operation's identity beside it.

inline Shape lease_mutation() { return operation_mutation(lease_document_members()); }

inline Shape lease_overlap_document() {
  // A cut-down Lease: it has no status, no Change and no acquisition data. Using lease_document()
  // here would report each of those as missing.
  return object({{"actor_id", identifier("actor")},
                 {"expires_at", timestamp()},
                 {"lease_id", identifier("lease")},
                 {"mode", one_of_text({"advisory", "exclusive"})},
                 {"run_id", identifier("run")},
                 {"scope", scope_document()}});
}

inline Shape lease_acquisition() {
  // The new Lease stands under its own key because the answer also lists overlaps. Renewal and
  // release have nothing to list and use the flat form of lease_mutation().
  return operation_mutation({{"lease", lease_document()}, {"overlaps", array_of(lease_overlap_document())}});
}

// The time of evaluation stands beside the Lease and not in it, so the embedded document is the
// same one that other commands print.
inline Shape lease_inspection() { return object({{"evaluated_at", timestamp()}, {"lease", lease_document()}}); }

inline Shape lease_filters() {
  // The mode and status words repeat those of lease_document_members(). A new word has to be added
  // in both places, or a filter for it fails while the rows pass.
  return object({{"actor_id", nullable(identifier("actor"))},
                 {"change_id", nullable(identifier("change"))},
                 {"mode", nullable(one_of_text({"advisory", "exclusive"}))},
                 {"run_id", nullable(identifier("run"))},
                 {"status", nullable(one_of_text({"active", "released", "expired"}))}});
}

inline Shape lease_list(bool paged) {
  // One time of evaluation serves the whole list, so the rows carry none of their own. There is no
  // summary form of this list, hence no projection.
  return list_document(
      {{"evaluated_at", timestamp()}, {"filters", lease_filters()}, {"leases", array_of(lease_document())}}, paged);
}

// The identifier must be in canonical form, so the details can be compared directly with the ID
// the test asked for.
inline Shape lease_not_found_details() { return object({{"lease_id", identifier("lease")}}); }

inline Shape lease_conflict_details() {
  // The details name the Run and the scope along with the Lease, but neither its Actor nor its
  // expiry; lease_overlap_document() has those.
  return object({{"lease_id", identifier("lease")}, {"run_id", identifier("run")}, {"scope", scope_document()}});
}

inline Shape lease_not_active_details() {
  // "active" is not in the vocabulary, because a refusal for an inactive Lease that reported it as
  // active would contradict itself.
  return object({{"lease_id", identifier("lease")}, {"status", one_of_text({"released", "expired"})}});
}

// ---------------------------------------------------------------------------
// Operation repairs: `operation restore` and `operation compensate`.

inline Shape operation_restore_document() {
  // The flag and the state are checked separately, so {"index_rebuilt": true} beside
  // "verified_after_state" passes. The Operation is embedded whole, with both of its logical
  // states.
  return object({{"index_rebuilt", boolean()},
                 {"operation", operation_document()},
                 {"state", one_of_text({"verified_after_state", "derived_index_rebuilt"})}});
}

// A release compensation: the one record of its effect, the other two null.
inline Shape compensation_document(const std::string& effect) {
  // The argument fixes the effect and opens one of the three records. "lease_released" requires a
  // Lease document and a null integration and reservation; an unknown word would require all three
  // to be null. Each record key is present in each case.
  return object({{"actor_id", identifier("actor")},
                 {"compensation_operation_id", identifier("event")},
                 {"effect", literal(effect)},
                 {"integration", effect == "revert_integration_started" ? integration_document() : null()},
                 {"intent_reservation", effect == "intent_released" ? intent_reservation_document() : null()},
                 {"lease", effect == "lease_released" ? lease_document() : null()},
                 {"operation_id", identifier("event")},
                 {"replayed", boolean()},
                 {"source_operation_id", identifier("event")}});
}
// The three functions from here on pass the only words that compensation_document() tells apart,
// so tests do not have to spell them.
inline Shape lease_compensation_document() { return compensation_document("lease_released"); }
inline Shape intent_compensation_document() { return compensation_document("intent_released"); }
inline Shape revert_compensation_document() { return compensation_document("revert_integration_started"); }

inline Shape operation_not_compensatable_details() {
  // The Operation is named by its Event, and the reason is open text, so a new reason needs no
  // change to the shape.
  return object({{"operation_id", identifier("event")}, {"reason", text()}});
}

// ---------------------------------------------------------------------------
// Rationale and Context Manifests: the provenance subject (and its source
// anchor), the context entry, each record's view, summary row, attachment and
// list documents.

inline std::vector<Member> provenance_subject_members(const std::string& kind) {
  // A subject has one key beside its kind. The kinds "run" and "candidate" share "run_id" below,
  // so only the kind tells them apart. Any word without a branch gets the source anchor, which is
  // why provenance_subject() refuses unknown kinds before it calls this.
  if (kind == "change") return {{"change_id", identifier("change")}};
  if (kind == "run" || kind == "candidate") return {{"run_id", identifier("run")}};
  if (kind == "checkpoint") return {{"checkpoint_id", identifier("checkpoint")}};
  if (kind == "decision") return {{"event_id", identifier("event")}};
  if (kind == "conflict_set") return {{"conflict_set_id", identifier("conflict-set")}};
  // The byte range is null as a whole or has both ends. The side and the comparison Checkpoint are
  // not tied to each other, so {"side": "before"} beside a null comparison passes the shape.
  return {{"anchor",
           object({{"byte_range", nullable(object({{"end", unsigned_integer()}, {"start", unsigned_integer()}}))},
                   {"checkpoint_id", identifier("checkpoint")},
                   {"comparison_checkpoint_id", nullable(identifier("checkpoint"))},
                   {"entry_kind", one_of_text({"file", "symlink"})},
                   {"executable", boolean()},
                   {"object_id", identifier("blob")},
                   {"path", repository_path()},
                   {"side", one_of_text({"exact", "before", "after"})}})}};
}

// {"kind", and the members of that kind}; the kind decides which.
inline Shape provenance_subject() {
  // A fixed object() cannot describe a subject, because its second key depends on the value of the
  // first. The kind is therefore read when the document is checked and the matching shape is built
  // then.
  return Shape([](const nlohmann::json& v, const std::string& path, std::vector<std::string>& out) {
    // The list is static, so it is built once and not for each subject. It must have each kind
    // that provenance_subject_members() knows; one that is left out is refused before its branch
    // is reached.
    static const std::vector<std::string> kinds = {"change",   "run",    "candidate",   "checkpoint",
                                                   "decision", "source", "conflict_set"};
    // The order of the tests matters: `v` is const, so "kind" may be read by operator[] only after
    // contains() has found it, and get<std::string>() only after the type is known to be a string.
    if (!v.is_object() || !v.contains("kind") || !v["kind"].is_string() ||
        std::find(kinds.begin(), kinds.end(), v["kind"].get<std::string>()) == kinds.end()) {
      out.push_back(path + ": expected a provenance subject, found " + v.dump());
      // The check stops at this one report. Without a known kind any further comparison would be
      // against the members of "source", and its missing keys would hide the real fault.
      return;
    }
    const std::string kind = v["kind"];
    // The literal is true by now, but the member has to be declared, or object() would report
    // "kind" as unexpected. The path is passed on, so faults inside the subject keep their full
    // place.
    object(with(provenance_subject_members(kind), {{"kind", literal(kind)}})).check(v, path, out);
  });
}

inline Shape context_entry() {
  // The kind of an entry is open text, and the three other keys are nullable apart from each
  // other. An entry with all three null passes, so a test has to check which of them its kind
  // needs.
  return object({{"blob_id", nullable(identifier("blob"))},
                 {"digest", nullable(object({{"algorithm", text()}, {"value_base64", text()}}))},
                 {"kind", text()},
                 {"locator", nullable(text())}});
}

inline std::vector<Member> provenance_record_members() {
  // The keys a Rationale and a Context Manifest have in common. "mutation" is not among them,
  // although both views print it, because the summary rows show it only on request.
  return {{"attached_at", timestamp()},
          {"attachment_event_id", identifier("event")},
          {"declaring_actor_id", identifier("actor")},
          {"subject", provenance_subject()}};
}

inline Shape rationale_view() {
  // The text and the envelope are both whole and required; there is no null form for either.
  return object(with(provenance_record_members(), {{"kind", text()},
                                                   {"mutation", mutation_envelope()},
                                                   {"rationale_id", identifier("rationale")},
                                                   {"text", text()}}));
}

// The two flags act independently. With the text expanded and the mutation not, a row has ten
// keys: six that are always there, three for the bounded text and the text itself.
inline Shape rationale_summary(bool text_expanded, bool mutation_expanded) {
  std::vector<Member> members =
      with(provenance_record_members(), {{"kind", text()}, {"rationale_id", identifier("rationale")}});
  // The text is added without with_optional_summary_text(), because a Rationale always has one and
  // there is no absent case to choose.
  for (Member& m : summary_text("text", text_expanded)) members.push_back(std::move(m));
  if (mutation_expanded) members.emplace_back("mutation", mutation_envelope());
  return object(std::move(members));
}

inline Shape rationale_filters() {
  // The subject filter is echoed as a whole subject with its kind, so it goes through the same
  // strict check as the subject of a row.
  return object({{"declaring_actor_id", nullable(identifier("actor"))},
                 {"kind", nullable(text())},
                 {"subject", nullable(provenance_subject())}});
}

// rationale attach: {"operation_id", "rationale", "replayed"}.
inline Shape rationale_attachment() { return operation_mutation({{"rationale", rationale_view()}}); }

inline Shape rationale_list(bool paged) {
  // The rows are the views that rationale_attachment() embeds, so a record reads the same when it
  // is attached and when it is listed.
  return list_document({{"filters", rationale_filters()}, {"rationales", array_of(rationale_view())}}, paged);
}

inline Shape rationale_summary_list(bool paged, bool text_expanded, bool mutation_expanded) {
  // Both flags go to the rows only. The projection accepts either name in each call, so the list
  // of expanded names is not held against the flags.
  return list_document({{"filters", rationale_filters()},
                        {"projection", projection({"mutation", "text"})},
                        {"rationales", array_of(rationale_summary(text_expanded, mutation_expanded))}},
                       paged);
}

inline Shape context_manifest_view() {
  // The entries are a plain array here and a bounded object in the summary row, so a document
  // printed in the wrong detail fails at "entries".
  return object(with(provenance_record_members(), {{"context_manifest_id", identifier("context-manifest")},
                                                   {"entries", array_of(context_entry())},
                                                   {"mutation", mutation_envelope()}}));
}

// The entries stay bounded in each form of the row; only the mutation has a flag, since it is the
// only expansion that adds a key.
inline Shape context_manifest_summary(bool mutation_expanded) {
  std::vector<Member> members =
      with(provenance_record_members(), {{"context_manifest_id", identifier("context-manifest")},
                                         {"entries", object({{"items", array_of(context_entry())},
                                                             {"returned", unsigned_integer()},
                                                             {"total", unsigned_integer()},
                                                             {"truncated", boolean()}})}});
  // Without the flag an envelope in the row is an unexpected key, which catches a command that
  // prints more than it was asked for.
  if (mutation_expanded) members.emplace_back("mutation", mutation_envelope());
  return object(std::move(members));
}

inline Shape context_manifest_filters() {
  // These are the filters of a Rationale without "kind", as a manifest has no kind of its own; its
  // entries do.
  return object({{"declaring_actor_id", nullable(identifier("actor"))}, {"subject", nullable(provenance_subject())}});
}

// context-manifest attach: {"context_manifest", "operation_id", "replayed"}.
inline Shape context_manifest_attachment() { return operation_mutation({{"context_manifest", context_manifest_view()}}); }

inline Shape context_manifest_list(bool paged) {
  // The list is narrowed by the declaring Actor and the subject, and both are echoed in the full
  // and in the summary form.
  return list_document(
      {{"context_manifests", array_of(context_manifest_view())}, {"filters", context_manifest_filters()}}, paged);
}

// The details of the provenance refusals that carry some.
inline Shape rationale_not_found_details() { return object({{"rationale_id", identifier("rationale")}}); }
inline Shape context_manifest_not_found_details() {
  // The prefix is "context-manifest" with a hyphen, while the key has underscores; the two
  // spellings are not interchangeable.
  return object({{"context_manifest_id", identifier("context-manifest")}});
}
// Only a reason is given, without the path or the Checkpoint of the anchor, so a test has to tell
// the refusals apart by that text.
inline Shape invalid_source_anchor_details() { return object({{"reason", text()}}); }

inline Shape context_manifest_summary_list(bool paged, bool mutation_expanded) {
  // "entries" is an allowed name, yet it has no flag here: it does not change the keys of a row,
  // whose entries are a bounded collection either way.
  return list_document({{"context_manifests", array_of(context_manifest_summary(mutation_expanded))},
                        {"filters", context_manifest_filters()},
                        {"projection", projection({"entries", "mutation"})}},
                       paged);
}

// ---------------------------------------------------------------------------
// Intent commands: intent reserve, release, list and overlaps, and the
// details of their refusals.

inline Shape intent_overlap_reasons() {
  // Two reservations can overlap for several reasons at once, so this is an array. An empty one
  // passes the shape, so a test should compare the reasons it expects.
  return array_of(one_of_text({"exact_target", "normalized_target", "path_scope", "tag", "same_operation"}));
}

// intent reserve: the new reservation and the active ones it overlaps.
inline Shape intent_reservation_outcome() {
  // The new reservation and each overlapping one have the same document, so they can be compared
  // key by key. With no overlaps the list is empty, not null.
  return operation_mutation(
      {{"overlaps", array_of(object({{"reasons", intent_overlap_reasons()}, {"reservation", intent_reservation_document()}}))},
       {"reservation", intent_reservation_document()}});
}

// intent release: the released reservation.
inline Shape intent_release() { return operation_mutation(intent_reservation_members()); }

inline Shape intent_filters() {
  // The operation and the tag are open texts, as they are in the reservation itself, while the
  // status must be one of the three words of a reservation.
  return object({{"actor_id", nullable(identifier("actor"))},
                 {"change_id", nullable(identifier("change"))},
                 {"operation", nullable(text())},
                 {"run_id", nullable(identifier("run"))},
                 {"status", nullable(one_of_text({"active", "released", "ended"}))},
                 {"tag", nullable(text())}});
}

inline Shape intent_list(bool paged) {
  // The rows are under "reservations" and not under the name of the command. There is no summary
  // detail for this list, so it takes no flag but `paged`.
  return list_document({{"filters", intent_filters()}, {"reservations", array_of(intent_reservation_document())}},
                       paged);
}

inline Shape intent_overlap_list() {
  // The list is not paged and takes no flag: a "page" key would be unexpected. Both members of a
  // pair are printed whole, unlike the overlaps of a Lease, which are cut down.
  return object({{"filters", object({{"change_id", nullable(identifier("change"))},
                                     {"intent_reservation_id", nullable(identifier("intent"))},
                                     {"run_id", nullable(identifier("run"))}})},
                 {"overlaps", array_of(object({{"first", intent_reservation_document()},
                                               {"reasons", intent_overlap_reasons()},
                                               {"second", intent_reservation_document()}}))}});
}

inline Shape intent_reservation_not_found_details() {
  // The identifier's prefix is "intent", shorter than the key that holds it.
  return object({{"intent_reservation_id", identifier("intent")}});
}
inline Shape intent_reservation_not_active_details() {
  // Only the two inactive words are allowed, for the same reason as in lease_not_active_details():
  // this refusal cannot report the status "active".
  return object({{"intent_reservation_id", identifier("intent")}, {"status", one_of_text({"released", "ended"})}});
}

// Relations, Tags and Capture Policies: relation declare|list, tag
// create|show|list, capture-policy show.

// {"id": a Change or Run ID, "kind": "change" or "run"}, the ID of that kind.
inline Shape relation_endpoint() {
  // Each shape ties the ID to its kind. {"id": a Run ID, "kind": "change"} fails the first on the
  // ID and the second on the kind, so a mixed endpoint cannot pass.
  const Shape change = object({{"id", identifier("change")}, {"kind", literal("change")}});
  const Shape run = object({{"id", identifier("run")}, {"kind", literal("run")}});
  // The alternatives are tried inside one predicate, so a bad endpoint gives one report at its own
  // path and not the mismatches of both shapes. The qualified name is needed because this
  // namespace has a `detail` of its own, which would be found first.
  return shape::detail::of_type("a Change or Run endpoint", [change, run](const nlohmann::json& value) {
    return mismatches(value, change).empty() || mismatches(value, run).empty();
  });
}

inline Shape relation_view() {
  // A Relation can be declared or follow from an integration plan, so the declaring Actor and the
  // plan are both nullable. Which of them must be present for a given "basis" is not checked here.
  return object({{"antecedent", relation_endpoint()},
                 {"basis", one_of_text({"declared", "integration_plan"})},
                 {"basis_event_id", identifier("event")},
                 {"declaring_actor_id", nullable(identifier("actor"))},
                 {"integration_plan_id", nullable(identifier("integration-plan"))},
                 {"kind", one_of_text({"retry_of", "derived_from", "depends_on", "fixes_failure_from", "integrates",
                                       "reverts"})},
                 {"recorded_at", timestamp()},
                 {"source_position", unsigned_integer()},
                 {"subject", relation_endpoint()}});
}

// relation declare: the projection of the one Relation, as a mutation.
inline Shape relation_declaration() {
  // The domain is the projection document itself, so the operation keys stand beside
  // "document_kind" and "version" and not inside the Relation.
  return operation_mutation({{"document_kind", literal("quorl.relation_projection")},
                             {"relation", relation_view()},
                             {"version", literal(1)}});
}

// relation list: the page's Relations with "bounds" in place of "page".
inline Shape relation_list() {
  // "matched" is a required number, while the "count" of page() may be null. The history limit is
  // a literal, so a change of that limit has to be made here as well; the number of Events loaded
  // is not compared with it.
  return object({{"bounds", object({{"limit", unsigned_integer()},
                                    {"matched", unsigned_integer()},
                                    {"maximum_history_events", literal(100000)},
                                    {"next_offset", nullable(unsigned_integer())},
                                    {"offset", unsigned_integer()},
                                    {"returned", unsigned_integer()},
                                    {"truncated", boolean()}})},
                 {"document_kind", literal("quorl.relation_projection")},
                 {"relations", array_of(relation_view())},
                 {"usage", object({{"history_events_loaded", unsigned_integer()}})},
                 {"version", literal(1)}});
}

inline Shape tag_view() {
  // A Tag points at an Event of `main` and at a Checkpoint, and both are required. Its own
  // identity is the Event that created it, so there is no separate Tag ID.
  return object({{"created_at", timestamp()},
                 {"declaring_actor_id", identifier("actor")},
                 {"name", text()},
                 {"tag_event_id", identifier("event")},
                 {"target_checkpoint_id", identifier("checkpoint")},
                 {"target_main_event_id", identifier("event")}});
}

inline std::vector<Member> tag_projection_members() {
  // A member list, so that showing a Tag and creating one can share it: the first makes it an
  // object, the second adds the operation's identity.
  return {{"document_kind", literal("quorl.tag_projection")}, {"tag", tag_view()}, {"version", literal(1)}};
}

// tag show.
inline Shape tag_projection() { return object(tag_projection_members()); }

// tag create.
inline Shape tag_creation() { return operation_mutation(tag_projection_members()); }

// tag list: always one page.
inline Shape tag_list() {
  // There is no `paged` argument, since "page" is always required here. Its count may be null or a
  // number, by the default of page().
  return object({{"document_kind", literal("quorl.tag_projection")},
                 {"page", page()},
                 {"tags", array_of(tag_view())},
                 {"version", literal(1)}});
}

inline Shape capture_scope() {
  // The same two keys and words as scope_document(); a third kind of scope would have to be added
  // to both.
  return object({{"kind", one_of_text({"exact", "prefix"})}, {"path", repository_path()}});
}

// capture-policy show.
inline Shape capture_policy_document() {
  // Tracked paths are plain paths and excluded scopes have a kind, as in the request of
  // "capture_policy_set". Each classification gives one path one of three words; whether it agrees
  // with the two lists is not checked.
  return object({{"capture_policy_id", identifier("capture-policy")},
                 {"classifications", array_of(object({{"classification",
                                                        one_of_text({"excluded", "tracked", "untracked"})},
                                                       {"path", repository_path()}}))},
                 {"excluded_scopes", array_of(capture_scope())},
                 {"tracked_paths", array_of(repository_path())},
                 {"version", literal(1)}});
}

// ---------------------------------------------------------------------------
// The repository-root working copy: its status, and the results of attach,
// sync and recovery, each embedding the status taken after its work.

inline Shape working_copy_operation_id() { return detail::prefixed_hex("working-copy-operation:v1:b3:"); }

// working-copy status.
inline Shape working_copy_status() {
  // The status of `main` and the status of the files are two separate keys with their own words,
  // so a copy can be "behind" and "dirty" at once. The applied pair and the current ref may be
  // null, but the root tree may not: it is required even for a copy that is not registered.
  return object({{"applied_checkpoint_id", nullable(identifier("checkpoint"))},
                 {"applied_main_event_id", nullable(identifier("event"))},
                 {"canonical_state", one_of_text({"unborn", "unregistered", "detached", "current", "behind"})},
                 {"changes", array_of(diff_entry())},
                 {"current_main", nullable(canonical_ref())},
                 {"foreign_mounts", array_of(object({{"device", unsigned_integer()},
                                                     {"inode", unsigned_integer()},
                                                     {"kind", one_of_text({"directory", "file", "symlink", "other"})},
                                                     {"path", repository_path()}}))},
                 {"recovery_state", one_of_text({"none", "required", "published_cleanup"})},
                 {"root_tree_id", identifier("tree")},
                 {"source_state", one_of_text({"unregistered", "clean", "dirty"})}});
}

// working-copy attach.
inline Shape working_copy_attach() {
  // The attached Checkpoint is required while its main Event may be null, so a copy can be
  // attached to a Checkpoint that no main Event is named for. Both previous keys are nullable too.
  return object({{"already_attached", boolean()},
                 {"attached_checkpoint_id", identifier("checkpoint")},
                 {"attached_main_event_id", nullable(identifier("event"))},
                 {"operation_id", working_copy_operation_id()},
                 {"previous_checkpoint_id", nullable(identifier("checkpoint"))},
                 {"previous_main_event_id", nullable(identifier("event"))},
                 {"replayed", boolean()},
                 {"status", working_copy_status()}});
}

// working-copy sync: the after record always names a main Event.
inline Shape working_copy_sync() {
  // Unlike an attach, a sync must name the Checkpoint it started from; only the main Event of that
  // earlier state may be null. "already_applied" and "replayed" are separate flags, and the shape
  // does not link them.
  return object({{"already_applied", boolean()},
                 {"applied_checkpoint_id", identifier("checkpoint")},
                 {"applied_main_event_id", identifier("event")},
                 {"operation_id", working_copy_operation_id()},
                 {"previous_checkpoint_id", identifier("checkpoint")},
                 {"previous_main_event_id", nullable(identifier("event"))},
                 {"replayed", boolean()},
                 {"status", working_copy_status()}});
}

// working-copy recover.
inline Shape working_copy_recovery() {
  // There is no "replayed" flag and no previous state here, so the keys of a sync cannot be taken
  // over as they are. The embedded status still has its own "recovery_state", which a test can use
  // to see the outcome.
  return object({{"applied_checkpoint_id", identifier("checkpoint")},
                 {"applied_main_event_id", nullable(identifier("event"))},
                 {"operation_id", working_copy_operation_id()},
                 {"status", working_copy_status()}});
}

// The details of a working-copy mutation's failure: the core error's own,
// with the operation the Actor and key derive.
inline Shape working_copy_failure_details(std::vector<Member> core_members) {
  // The operation ID is added to whatever the core error carries. For an error without details of
  // its own the caller passes an empty list, and the result is an object with that one key, so
  // no_details() does not fit these failures.
  return object(with(std::move(core_members), {{"operation_id", working_copy_operation_id()}}));
}

// ---------------------------------------------------------------------------
// Explain: one fact and the six lists of facts, a derivation with its
// sources and resolution, a declared approach, the attribution of one
// accepted transition, one accepted revision, and the documents of
// `explain` and `explain --history`.

// Any identifier: a fact rests on objects of many kinds.
inline Shape any_identifier() {
  return text_where("<kind>:v1:b3:<64 lowercase hex>", [](const std::string& text) {
    // The kind is whatever stands before ":v1:b3:", so its length is not known beforehand and the
    // marker has to be searched for.
    const auto at = text.find(":v1:b3:");
    // The marker has 7 characters and the digest 64. For a Run the marker is at 3, so the whole
    // text must have 3 + 7 + 64 = 74. Position 0 is refused, because the kind would be empty.
    return at != std::string::npos && at > 0 && text.size() == at + 7 + 64;
  });
}

inline Shape explain_fact() {
  // The kind and the summary are always there; the stage, the Event and the object are nullable
  // apart from each other. The stage has a word for Events that neither precede nor follow,
  // "causally_concurrent", which is not the same as null.
  return object({{"causal_stage", nullable(one_of_text({"before_completion", "after_completion", "before_acceptance",
                                                        "after_acceptance", "causally_concurrent"}))},
                 {"event_id", nullable(identifier("event"))},
                 {"kind", text()},
                 {"object_id", nullable(any_identifier())},
                 {"summary", text()}});
}

inline Shape explain_epistemic() {
  // All six lists are required, and an empty one is an empty array. A fact has the same shape in
  // each, so a fact filed under the wrong heading is not noticed here and needs a check on the
  // values.
  return object({{"attested", array_of(explain_fact())},
                 {"decided", array_of(explain_fact())},
                 {"declared", array_of(explain_fact())},
                 {"derived", array_of(explain_fact())},
                 {"missing", array_of(explain_fact())},
                 {"observed", array_of(explain_fact())}});
}

inline Shape explain_derivation() {
  // Each key of a source is required: it stands for a completed Run, so it has a completion Event
  // and a result Checkpoint. Only the list of Evidence may be empty.
  const Shape source = object({{"actor_id", identifier("actor")},
                               {"base_checkpoint_id", identifier("checkpoint")},
                               {"change_id", identifier("change")},
                               {"completion_event_id", identifier("event")},
                               {"evidence_ids", array_of(identifier("evidence"))},
                               {"result_checkpoint_id", identifier("checkpoint")},
                               {"run_id", identifier("run")}});
  // The selected source and the two reuse keys are nullable whatever the method is. That "source"
  // goes with a selected Run and "reuse" with an earlier resolution has to be checked by value.
  const Shape resolution = object({{"conflict_fingerprint", hex_digest()},
                                   {"conflict_set_id", identifier("conflict-set")},
                                   {"method", one_of_text({"current", "source", "custom", "reuse"})},
                                   {"rationale_ids", array_of(identifier("rationale"))},
                                   {"resolution_event_id", identifier("event")},
                                   {"resolution_id", identifier("conflict-resolution")},
                                   {"resolving_actor_id", identifier("actor")},
                                   {"reused_resolution_actor_id", nullable(identifier("actor"))},
                                   {"reused_resolution_id", nullable(identifier("conflict-resolution"))},
                                   {"selected_source_run_id", nullable(identifier("run"))}});
  // The resolution is null as a whole when there is none, but the key remains. The application
  // Event is required, so a derivation always points at an applied integration.
  return object({{"application_event_id", identifier("event")},
                 {"integration_plan_id", identifier("integration-plan")},
                 {"integration_run_id", identifier("run")},
                 {"kind", one_of_text({"applied_from_candidate", "automatically_merged", "conflict_resolved"})},
                 {"operation", one_of_text({"integrate", "transplant", "revert"})},
                 {"resolution", nullable(resolution)},
                 {"sources", array_of(source)}});
}

inline Shape explain_path_state() {
  // The words are not those of diff_entry(): a path that went away is "deleted" here and "removed"
  // there, and "unchanged" and "absent" have no counterpart in a diff.
  return one_of_text({"added", "modified", "type_changed", "executable_changed", "deleted", "unchanged", "absent"});
}

inline Shape explain_attribution() {
  // The path asked about has its own "path_change", while "observed_changed_paths" lists changes
  // of the whole transition with the same entry shape. The time of evaluation for the Leases
  // stands beside their list, as in lease_list(). The deciding Actor and the working Actor are
  // both printed whole.
  return object({{"acceptance_event_id", identifier("event")},
                 {"actor", actor_view()},
                 {"base_checkpoint_id", identifier("checkpoint")},
                 {"change", change_view()},
                 {"checkpoint_id", identifier("checkpoint")},
                 {"comparison_basis", one_of_text({"initial_run_base", "previous_main"})},
                 {"decision_actor", actor_view()},
                 {"declared_approaches", array_of(object({{"intent_reservation_id", identifier("intent")},
                                                          {"operation", text()},
                                                          {"summary", text()}}))},
                 {"derivations", array_of(explain_derivation())},
                 {"epistemic", explain_epistemic()},
                 {"evidence", array_of(evidence_view())},
                 {"intent_reservations", array_of(intent_reservation_document())},
                 {"leases", array_of(lease_document())},
                 {"leases_evaluated_at", timestamp()},
                 {"observed_changed_paths", array_of(diff_entry())},
                 {"path_change", diff_entry()},
                 {"run", run_view()}});
}

inline Shape accepted_path_history_entry() {
  // The attribution cannot be null in a history entry, since each entry stands for an accepted
  // revision. The file entry can, which leaves room for a revision in which the path does not
  // exist.
  return object({{"attribution", explain_attribution()},
                 {"entry", nullable(diff_side())},
                 {"state", explain_path_state()}});
}

inline Shape explain_document() {
  // Here the attribution may be null, unlike in a history entry, while the ref is required:
  // without an accepted `main` there is nothing this document could describe. The facts at the top
  // level are separate from those inside the attribution.
  return object({{"attribution", nullable(explain_attribution())},
                 {"canonical_ref", canonical_ref()},
                 {"current_checkpoint_id", identifier("checkpoint")},
                 {"current_entry", nullable(diff_side())},
                 {"epistemic", explain_epistemic()},
                 {"path", repository_path()},
                 {"state", explain_path_state()}});
}

inline Shape explain_history_document() {
  // The state and the facts are not repeated at the top: they are found in each history entry. An
  // empty history passes the shape, so a test that expects revisions has to count them.
  return object({{"canonical_ref", canonical_ref()},
                 {"current_checkpoint_id", identifier("checkpoint")},
                 {"current_entry", nullable(diff_side())},
                 {"history", array_of(accepted_path_history_entry())},
                 {"path", repository_path()}});
}

}  // namespace quorl::test::shapes
