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

// {"nanoseconds", "seconds"}.
inline Shape timestamp() { return object({{"nanoseconds", unsigned_integer()}, {"seconds", integer()}}); }

// The idempotency metadata of a recorded mutation, its digest in hex.
inline Shape mutation_hex() {
  return object({{"actor_id", text()},
                 {"idempotency_key", text()},
                 {"request_digest_hex", text()},
                 {"version", literal(1)}});
}

// A Change view, alone (change show) or embedded.
inline Shape change_view() {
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

// The keys a Candidate document and its summary row share.
inline std::vector<Member> candidate_members() {
  return {{"actor_id", text()},
          {"base_checkpoint_id", text()},
          {"canonical", boolean()},
          {"candidate_event_id", text()},
          {"change_id", text()},
          {"completed_at", timestamp()},
          {"decision_event_id", nullable(text())},
          {"mode", one_of_text({"normal", "speculative"})},
          {"result_checkpoint_id", text()},
          {"run_id", text()},
          {"status", one_of_text({"proposed", "accepted", "unselected", "rejected", "superseded"})}};
}

// {"items", "returned", "total", "truncated"} of `item`.
inline std::vector<Member> bounded_members(const Shape& item) {
  return {{"items", array_of(item)},
          {"returned", unsigned_integer()},
          {"total", unsigned_integer()},
          {"truncated", boolean()}};
}

inline Shape candidate() { return object(with(candidate_members(), {{"evidence_ids", array_of(text())}})); }
inline Shape candidate_summary() {
  return object(with(candidate_members(), {{"evidence_ids", object(bounded_members(text()))}}));
}
inline Shape candidate_filters() {
  return object({{"actor_id", nullable(text())},
                 {"change_id", nullable(text())},
                 {"status", nullable(one_of_text({"proposed", "accepted", "unselected", "rejected", "superseded"}))}});
}
inline Shape candidate_list() {
  return object({{"candidates", array_of(candidate())}, {"filters", candidate_filters()}});
}

// The canonical ref `main`: never null.
inline Shape canonical_ref() {
  return object({{"accepted_change_id", text()},
                 {"candidate_run_id", text()},
                 {"decision_actor_id", text()},
                 {"name", literal("main")},
                 {"target_checkpoint_id", text()},
                 {"update_event_id", text()},
                 {"updated_at", timestamp()}});
}

inline Shape selection_field_state() { return one_of_text({"recorded", "not_recorded", "unavailable"}); }

// One decision field of a Selection: every item a string (identifiers and
// criteria alike).
inline Shape selection_field() {
  return object({{"items", array_of(text())}, {"reason", nullable(text())}, {"state", selection_field_state()}});
}
inline Shape selection_field_summary() {
  return object(with(bounded_members(text()), {{"reason", nullable(text())}, {"state", selection_field_state()}}));
}

// The identifying keys a Selection and its summary row share.
inline std::vector<Member> selection_members() {
  return {{"acceptance_event_id", text()},
          {"accepted_at", timestamp()},
          {"change_id", text()},
          {"decision_actor_id", text()},
          {"previous_main_event_id", nullable(text())},
          {"selected_candidate_run_id", text()},
          {"selection_decision_id", nullable(text())},
          {"target_checkpoint_id", text()}};
}
inline std::vector<Member> selection_fields(const Shape& field) {
  return {{"criteria", field},
          {"evaluated_candidates", field},
          {"evidence", field},
          {"observed_candidates", field},
          {"rationales", field}};
}

inline Shape selection() {
  std::vector<Member> members = selection_members();
  for (Member& m : selection_fields(selection_field())) members.push_back(std::move(m));
  members.emplace_back("mutation", nullable(mutation_hex()));
  return object(std::move(members));
}
// The summary row; "mutation" only under its expansion.
inline Shape selection_summary() {
  std::vector<Member> members = selection_members();
  for (Member& m : selection_fields(selection_field_summary())) members.push_back(std::move(m));
  members.push_back(optional_key("mutation", nullable(mutation_hex())));
  return object(std::move(members));
}
inline Shape selection_filters() {
  return object({{"candidate_run_id", nullable(text())},
                 {"change_id", nullable(text())},
                 {"decision_actor_id", nullable(text())}});
}
inline Shape selection_list() {
  return object({{"filters", selection_filters()}, {"selections", array_of(selection())}});
}

// The result of change accept.
inline Shape change_acceptance() {
  return object({{"candidate", candidate()},
                 {"canonical_ref", canonical_ref()},
                 {"change", change_view()},
                 {"operation_id", text()},
                 {"replayed", boolean()},
                 {"selection", nullable(selection())}});
}

// One Workspace capture record; the mutation's digest as 32 numbers.
inline Shape checkpoint_capture() {
  return object({{"actor_id", text()},
                 {"capture_event_id", text()},
                 {"capture_policy_id", text()},
                 {"captured_at", timestamp()},
                 {"change_id", text()},
                 {"checkpoint_id", text()},
                 {"mutation",
                  object({{"actor_id", text()}, {"idempotency_key", text()}, {"request_digest", array_of(unsigned_integer())}})},
                 {"parent_checkpoint_id", text()},
                 {"run_id", text()},
                 {"stats",
                  object({{"directories", unsigned_integer()},
                          {"file_bytes", unsigned_integer()},
                          {"objects_reused", unsigned_integer()},
                          {"objects_written", unsigned_integer()},
                          {"regular_files", unsigned_integer()},
                          {"symlinks", unsigned_integer()}})},
                 {"workspace_id", text()}});
}

}  // namespace quorl::test::shapes
