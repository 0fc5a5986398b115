/*
 * Builds the two JSON documents of Workspace recovery, one from a view whose fields are largely
 * optional and one from an outcome whose fields are always present. Both start from an empty
 * object and assign key by key.
 */
#include "render/workspace_recovery_json.hpp"

#include "id/id.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

nlohmann::json workspace_recovery_json(const workspace::WorkspaceRecoveryView& view) {
  nlohmann::json out = nlohmann::json::object();
  // The assignments follow the sorted order of the keys, which makes a forgotten one easy to spot.
  // An absent ID still gets its key.
  out["actor_id"] = optional_id_json(view.actor_id);
  out["authoritative_event_id"] = optional_id_json(view.authoritative_event_id);
  // Both branches are wrapped in nlohmann::json because a conditional expression needs one common
  // type for the text and the null.
  out["blocked_reason"] = view.blocked_reason ? nlohmann::json(*view.blocked_reason) : nlohmann::json(nullptr);
  out["checkpoint_id"] = optional_id_json(view.checkpoint_id);
  out["idempotency_key"] = view.idempotency_key ? nlohmann::json(*view.idempotency_key) : nlohmann::json(nullptr);
  out["kind"] = view.kind ? nlohmann::json(workspace::to_string(*view.kind)) : nlohmann::json(nullptr);
  out["legacy_journal"] = view.legacy_journal;
  out["operation_id"] = optional_id_json(view.operation_id);
  out["path"] = view.path ? path_json(*view.path) : nlohmann::json(nullptr);
  // The digest is raw bytes, so it is hex-encoded before it can stand as JSON text.
  out["request_digest_hex"] =
      view.request_digest ? nlohmann::json(id::encode_hex(*view.request_digest)) : nlohmann::json(nullptr);
  out["run_id"] = optional_id_json(view.run_id);
  out["state"] = workspace::to_string(view.state);
  out["workspace_id"] = view.workspace_id.to_string();
  return out;
}

nlohmann::json workspace_recovery_outcome_json(const workspace::WorkspaceRecoveryOutcome& outcome) {
  nlohmann::json out = nlohmann::json::object();
  out["already_recovered"] = outcome.already_recovered;
  out["authoritative_event_id"] = outcome.authoritative_event_id.to_string();
  out["checkpoint_id"] = outcome.checkpoint_id.to_string();
  out["kind"] = workspace::to_string(outcome.kind);
  out["operation_id"] = outcome.operation_id.to_string();
  out["record_reconciled"] = outcome.record_reconciled;
  out["workspace_id"] = outcome.workspace_id.to_string();
  return out;
}

}  // namespace quorl::cli
