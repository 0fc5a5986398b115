// The shapes of the documents the commands print: one function per document
// form or embedded view, so that a document embedding a view (an acceptance
// embeds the Change, Candidate, canonical ref and selection views) checks it
// with the same shape as the command that shows the view alone.
//
// How shapes are written and checked: tests/support/document_shape.hpp.
// Put the shape of every new document form here, next to the ones it embeds.
#pragma once

#include "support/document_shape.hpp"

namespace quorl::test::shapes {

using namespace quorl::test::shape;

// ---- shared values ----

inline Shape timestamp() { return object({{"nanoseconds", unsigned_integer()}, {"seconds", integer()}}); }

inline Shape page() {
  return object({{"count", nullable(unsigned_integer())},
                 {"limit", unsigned_integer()},
                 {"next_offset", nullable(unsigned_integer())},
                 {"offset", unsigned_integer()},
                 {"returned", unsigned_integer()},
                 {"truncated", boolean()}});
}

inline Shape projection() {
  return object({{"detail", literal("summary")}, {"expanded", array_of(text())}, {"version", literal(1)}});
}

inline Shape mutation() {
  return object({{"actor_id", text()},
                 {"idempotency_key", text()},
                 {"request_digest_hex", text()},
                 {"version", literal(1)}});
}

inline Shape repository_path() { return object({{"bytes_base64", text()}, {"display", text()}}); }

// ---- views ----

inline Shape change() {
  return object({{"accepted_candidate_run_id", nullable(text())},
                 {"change_id", text()},
                 {"created_at", timestamp()},
                 {"created_by_actor_id", text()},
                 {"created_event_id", text()},
                 {"decided_at", nullable(timestamp())},
                 {"decision_actor_id", nullable(text())},
                 {"decision_event_id", nullable(text())},
                 {"decision_reason", nullable(text())},
                 {"intent", text()},
                 {"status", one_of_text({"open", "active", "accepted", "rejected", "superseded"})},
                 {"successor_change_id", nullable(text())}});
}

inline Shape evidence() {
  return object({{"artifact_id", nullable(text())},
                 {"attached_at", timestamp()},
                 {"attachment_event_id", text()},
                 {"change_id", text()},
                 {"checkpoint_id", text()},
                 {"command", nullable(text())},
                 {"evidence_id", text()},
                 {"producer_actor_id", text()},
                 {"result", text()},
                 {"run_id", text()},
                 {"type", text()}});
}

inline Shape diff_report() {
  const Shape state = object({{"executable", boolean()}, {"kind", text()}, {"object_id", text()}});
  return object({{"after_checkpoint_id", text()},
                 {"before_checkpoint_id", text()},
                 {"changes", array_of(object({{"after", nullable(state)},
                                              {"before", nullable(state)},
                                              {"change", text()},
                                              {"patch", nullable(any())},
                                              {"path", repository_path()}}))},
                 {"patches_included", boolean()},
                 {"path_filters", array_of(repository_path())}});
}

// The Candidate document; its Evidence is a list of IDs, or in the summary
// form the bounded collection of them.
inline std::vector<Member> candidate_members(const Shape& evidence_ids) {
  return {{"actor_id", text()},
          {"base_checkpoint_id", text()},
          {"canonical", boolean()},
          {"candidate_event_id", text()},
          {"change_id", text()},
          {"completed_at", timestamp()},
          {"decision_event_id", nullable(text())},
          {"evidence_ids", evidence_ids},
          {"mode", one_of_text({"normal", "speculative"})},
          {"result_checkpoint_id", text()},
          {"run_id", text()},
          {"status", one_of_text({"proposed", "accepted", "unselected", "rejected", "superseded"})}};
}

inline Shape bounded(const Shape& item) {
  return object({{"items", array_of(item)},
                 {"returned", unsigned_integer()},
                 {"total", unsigned_integer()},
                 {"truncated", boolean()}});
}

inline Shape candidate() { return object(candidate_members(array_of(text()))); }
inline Shape candidate_summary() { return object(candidate_members(bounded(text()))); }

inline Shape candidate_filters() {
  return object({{"actor_id", nullable(text())},
                 {"change_id", nullable(text())},
                 {"status", nullable(one_of_text({"proposed", "accepted", "unselected", "rejected", "superseded"}))}});
}

inline Shape candidate_comparison() {
  return object({{"candidates", array_of(object({{"base_to_result", diff_report()},
                                                 {"candidate", candidate()},
                                                 {"exact_result_evidence", array_of(evidence())}}))},
                 {"change", change()},
                 {"pairwise", array_of(object({{"base_skew", diff_report()},
                                               {"first_run_id", text()},
                                               {"result_diff", diff_report()},
                                               {"second_run_id", text()}}))}});
}

inline Shape selection_state() { return one_of_text({"recorded", "not_recorded", "unavailable"}); }

// The identity keys of a Selection and its five decision fields in `field`
// form (whole or bounded).
inline std::vector<Member> selection_members(const Shape& field) {
  return {{"acceptance_event_id", text()},
          {"accepted_at", timestamp()},
          {"change_id", text()},
          {"criteria", field},
          {"decision_actor_id", text()},
          {"evaluated_candidates", field},
          {"evidence", field},
          {"observed_candidates", field},
          {"previous_main_event_id", nullable(text())},
          {"rationales", field},
          {"selected_candidate_run_id", text()},
          {"selection_decision_id", nullable(text())},
          {"target_checkpoint_id", text()}};
}

inline Shape selection() {
  const Shape field = object({{"items", array_of(text())}, {"reason", nullable(text())}, {"state", selection_state()}});
  return object(with(selection_members(field), {{"mutation", nullable(mutation())}}));
}

// "mutation" stands exactly when the list asked for that expansion.
inline Shape selection_summary(bool mutation_expanded) {
  const Shape field = object({{"items", array_of(text())},
                              {"reason", nullable(text())},
                              {"returned", unsigned_integer()},
                              {"state", selection_state()},
                              {"total", unsigned_integer()},
                              {"truncated", boolean()}});
  if (!mutation_expanded) return object(selection_members(field));
  return object(with(selection_members(field), {{"mutation", nullable(mutation())}}));
}

inline Shape selection_filters() {
  return object({{"candidate_run_id", nullable(text())},
                 {"change_id", nullable(text())},
                 {"decision_actor_id", nullable(text())}});
}

// A list document: `members`, with "page" exactly when paged.
inline Shape list_document(std::vector<Member> members, bool paged) {
  if (paged) members.push_back({"page", page()});
  return object(std::move(members));
}

}  // namespace quorl::test::shapes
