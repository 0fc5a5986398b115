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

// A Timestamp: {"nanoseconds", "seconds"}.
inline Shape timestamp() { return object({{"nanoseconds", unsigned_integer()}, {"seconds", integer()}}); }

// A repository path: {"bytes_base64", "display"}.
inline Shape path() { return object({{"bytes_base64", text()}, {"display", text()}}); }

// The mutation envelope as printed beside a payload.
inline Shape mutation() {
  return object({{"actor_id", text()},
                 {"idempotency_key", text()},
                 {"request_digest_hex", text()},
                 {"version", literal(1)}});
}

// The payload document of one semantic Event type (its snake-case name).
inline Shape event_payload(const std::string& type) {
  const Shape id = text();
  const Shape optional_id = nullable(text());
  const Shape scope = object({{"kind", one_of_text({"exact", "prefix"})}, {"path", path()}});
  const Shape endpoint = object({{"id", text()}, {"kind", one_of_text({"change", "run"})}});
  if (type == "actor_registered") return object({{"actor_id", id}});
  if (type == "change_created") return object({{"change_id", id}});
  if (type == "run_started") return object({{"run_id", id}});
  if (type == "run_completed" || type == "run_completed_candidate")
    return object({{"run_id", id}, {"result_checkpoint_id", id}});
  if (type == "run_failed")
    return object({{"run_id", id}, {"result_checkpoint_id", optional_id}, {"reason", nullable(text())}});
  if (type == "lease_acquired" || type == "lease_released") return object({{"lease_id", id}});
  if (type == "lease_renewed") return object({{"lease_id", id}, {"expires_at", timestamp()}});
  if (type == "intent_reserved" || type == "intent_released") return object({{"intent_reservation_id", id}});
  if (type == "evidence_attached") return object({{"evidence_id", id}});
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
  if (type == "capture_policy_set")
    return object({{"run_id", id},
                   {"workspace_id", id},
                   {"previous_capture_policy_id", optional_id},
                   {"capture_policy_id", id},
                   {"request", nullable(object({{"version", literal(1)},
                                                {"expected_capture_policy_id", optional_id},
                                                {"track", array_of(path())},
                                                {"untrack", array_of(scope)},
                                                {"exclude", array_of(scope)},
                                                {"include", array_of(scope)}}))},
                   {"mutation", mutation()}});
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
                   {"mutation", mutation()}});
  if (type == "workspace_path_restored")
    return object({{"run_id", id},
                   {"workspace_id", id},
                   {"source_checkpoint_id", id},
                   {"capture_policy_id", optional_id},
                   {"path", path()},
                   {"restored_entry", nullable(object({{"kind", one_of_text({"file", "directory", "symlink"})},
                                                       {"executable", boolean()},
                                                       {"object_id", id}}))},
                   {"mutation", mutation()}});
  if (type == "rationale_attached") return object({{"rationale_id", id}, {"mutation", mutation()}});
  if (type == "context_manifest_attached") return object({{"context_manifest_id", id}, {"mutation", mutation()}});
  if (type == "change_selected")
    return object({{"selection_decision_id", id},
                   {"target_checkpoint_id", id},
                   {"previous_main_event_id", optional_id},
                   {"mutation", mutation()}});
  if (type == "integration_run_started")
    return object({{"run_id", id}, {"integration_plan_id", id}, {"mutation", mutation()}});
  if (type == "integration_applied")
    return object({{"run_id", id},
                   {"integration_plan_id", id},
                   {"result_checkpoint_id", optional_id},
                   {"conflict_set_id", optional_id},
                   {"mutation", mutation()}});
  if (type == "integration_conflicts_resolved")
    return object({{"run_id", id},
                   {"conflict_set_id", id},
                   {"result_checkpoint_id", id},
                   {"resolution_ids", array_of(text())},
                   {"mutation", mutation()}});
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
  ADD_FAILURE() << "no payload shape for Event type " << type;
  return null();
}

// An event document with its payload checked by the shape of its own type.
inline Shape event_with(std::vector<Member> members) {
  auto base = std::make_shared<Shape>(object(std::move(members)));
  return Shape([base](const nlohmann::json& v, const std::string& at, std::vector<std::string>& out) {
    nlohmann::json heading = v;
    if (v.is_object() && v.contains("payload") && v["event_type"].is_string()) {
      event_payload(v["event_type"].get<std::string>()).check(v["payload"], at + ".payload", out);
      heading["payload"] = nullptr;
    }
    base->check(heading, at, out);
  });
}

inline std::vector<Member> event_heading() {
  return {{"event_id", text()}, {"event_type", text()}, {"timestamp", timestamp()}, {"actor_id", text()},
          {"change_id", nullable(text())}, {"run_id", nullable(text())}};
}

// event_json: the full event document.
inline Shape event() { return event_with(with(event_heading(), {{"parents", array_of(text())}, {"payload", null()}})); }

// event_summary_json: the bounded parents and exactly one of "payload" and
// "payload_truncated" (checked by the caller's values; both are optional here).
inline Shape event_summary() {
  return event_with(with(event_heading(), {{"parents", object({{"items", array_of(text())},
                                                                {"returned", unsigned_integer()},
                                                                {"total", unsigned_integer()},
                                                                {"truncated", boolean()}})},
                                           optional_key("payload", null()),
                                           optional_key("payload_truncated", literal(true))}));
}

// The "page" object of a paged list.
inline Shape page() {
  return object({{"count", nullable(unsigned_integer())},
                 {"limit", unsigned_integer()},
                 {"next_offset", nullable(unsigned_integer())},
                 {"offset", unsigned_integer()},
                 {"returned", unsigned_integer()},
                 {"truncated", boolean()}});
}

// The "projection" header of a summary list.
inline Shape projection() {
  return object({{"detail", literal("summary")}, {"expanded", array_of(text())}, {"version", literal(1)}});
}

// The `log` document: full or summary detail, paged or not.
inline Shape log(bool summary, bool paged) {
  std::vector<Member> members = {
      {"filters", object({{"actor_id", nullable(text())},
                          {"change_id", nullable(text())},
                          {"run_id", nullable(text())},
                          {"event_type", nullable(text())}})},
      {"events", array_of(summary ? event_summary() : event())},
  };
  if (summary) members.emplace_back("projection", projection());
  if (paged) members.emplace_back("page", page());
  return object(std::move(members));
}

}  // namespace quorl::test::shapes
