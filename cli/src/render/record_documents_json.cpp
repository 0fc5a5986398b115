/*
 * Renders the payloads of history Events and the capture policy update request as JSON. The
 * payload function visits the variant and picks the branch for its type at compile time; small
 * helpers write scopes, endpoints, optional values and mutations. The two public functions meet in
 * the payload that sets a capture policy, which may embed an update request. Nothing is stored
 * between calls, and the inputs are only read.
 */
#include "render/record_documents_json.hpp"

#include <string>
#include <type_traits>

#include "dispatch/frame.hpp"
#include "history/json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

// True when T equals one of the listed types, so payload types with the same members can share a
// branch. For LeaseReleased tested against LeaseAcquired and LeaseReleased, the fold is false ||
// true, hence true; an empty list gives false.
template <class T, class... U>
constexpr bool is_one_of = (std::is_same_v<T, U> || ...);

// Whatever is not Exact is written as "prefix", so a third scope kind would pass through here
// under the wrong word without a compile error.
json excluded_scope_json(const capture_policy::ExcludedScope& scope) {
  return json{{"kind", scope.kind == capture_policy::ScopeKind::Exact ? "exact" : "prefix"},
              {"path", path_json(scope.path)}};
}

// Starts from json::array() because a default json value is null: without scopes the result must
// be [] and not null. Order and duplicates are kept as given.
json scopes_json(const history::CapturePolicyUpdateRequestV1::Scopes& scopes) {
  json out = json::array();
  for (const capture_policy::ExcludedScope& scope : scopes) out.push_back(excluded_scope_json(scope));
  return out;
}

// Writes the kind word from the endpoint's variant beside the ID, so a reader need not infer from
// the ID text whether it names a Change or a Run.
json endpoint_json(const relation::RelationEndpoint& endpoint) {
  return json{{"id", endpoint.id().to_string()}, {"kind", std::string(relation::as_str(endpoint.variant()))}};
}

}  // namespace

// Paths to track are a plain path list, while "exclude", "include" and "untrack" hold scopes, each
// with its kind. The version is the constant 1, tied to this V1 request type and not read from the
// request, so another request version needs its own function.
json capture_policy_update_request_json(const history::CapturePolicyUpdateRequestV1& request) {
  return json{{"exclude", scopes_json(request.exclude())},
              {"expected_capture_policy_id", optional_id_json(request.expected())},
              {"include", scopes_json(request.include())},
              {"track", path_list_json(request.track())},
              {"untrack", scopes_json(request.untrack())},
              {"version", 1}};
}

// Because the lambda is generic, if constexpr discards the branches of other types, which lets
// each branch name members that exist only in its own payload. The explicit json return type keeps
// the branches consistent. A new payload type without a branch still compiles and reaches the
// fatal error at run time, so add its branch together with the type.
json event_payload_json(const ledger::EventPayloadView& payload) {
  return std::visit(
      [](const auto& p) -> json {
        using T = std::remove_cvref_t<decltype(p)>;
        namespace h = history;
        if constexpr (std::is_same_v<T, h::ActorRegistered>) {
          return json{{"actor_id", p.actor_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::ChangeCreated>) {
          return json{{"change_id", p.change_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::RunStarted>) {
          return json{{"run_id", p.run_id.to_string()}};
        } else if constexpr (is_one_of<T, h::RunCompleted, h::RunCompletedCandidate>) {
          // Both kinds of completion produce identical keys, so the payload alone cannot tell them
          // apart; the Event type written by the caller does.
          return json{{"result_checkpoint_id", p.result_checkpoint_id.to_string()}, {"run_id", p.run_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::RunFailed>) {
          // Unlike a completed Run, a failed one may lack a result Checkpoint, so its ID goes
          // through the optional helper.
          return json{{"reason", optional_json(p.reason)},
                      {"result_checkpoint_id", optional_id_json(p.result_checkpoint_id)},
                      {"run_id", p.run_id.to_string()}};
        } else if constexpr (is_one_of<T, h::LeaseAcquired, h::LeaseReleased>) {
          return json{{"lease_id", p.lease_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::LeaseRenewed>) {
          // Renewal has its own branch because it also carries the new expiry, which acquiring and
          // releasing do not have in their payloads.
          return json{{"expires_at", p.expires_at}, {"lease_id", p.lease_id.to_string()}};
        } else if constexpr (is_one_of<T, h::IntentReserved, h::IntentReleased>) {
          return json{{"intent_reservation_id", p.intent_reservation_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::EvidenceAttached>) {
          return json{{"evidence_id", p.evidence_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::ChangeAccepted>) {
          return json{{"candidate_run_id", p.candidate_run_id.to_string()},
                      {"change_id", p.change_id.to_string()},
                      {"decision_actor_id", p.decision_actor_id.to_string()},
                      {"previous_main_event_id", optional_id_json(p.previous_main_event_id)},
                      {"target_checkpoint_id", p.target_checkpoint_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::ChangeRejected>) {
          return json{{"change_id", p.change_id.to_string()},
                      {"decision_actor_id", p.decision_actor_id.to_string()},
                      {"reason", optional_json(p.reason)}};
        } else if constexpr (std::is_same_v<T, h::ChangeSuperseded>) {
          return json{{"change_id", p.change_id.to_string()},
                      {"decision_actor_id", p.decision_actor_id.to_string()},
                      {"reason", optional_json(p.reason)},
                      {"successor_change_id", p.successor_change_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::CapturePolicySet>) {
          // Remains null when the policy was set without an update request; otherwise it holds the
          // complete nested request document.
          json request = nullptr;
          if (p.update_request) request = capture_policy_update_request_json(*p.update_request);
          return json{{"capture_policy_id", p.capture_policy_id.to_string()},
                      {"mutation", mutation_json(p.mutation)},
                      {"previous_capture_policy_id", optional_id_json(p.previous_capture_policy_id)},
                      {"request", std::move(request)},
                      {"run_id", p.run_id.to_string()},
                      {"workspace_id", p.workspace_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::WorkspaceCheckpointCaptured>) {
          // The policy ID and parent Checkpoint are required here, so they are converted directly.
          // The stats use their type's own JSON conversion, not a helper of this file.
          return json{{"capture_policy_id", p.capture_policy_id.to_string()},
                      {"checkpoint_id", p.checkpoint_id.to_string()},
                      {"mutation", mutation_json(p.mutation)},
                      {"parent_checkpoint_id", p.parent_checkpoint_id.to_string()},
                      {"run_id", p.run_id.to_string()},
                      {"stats", p.stats},
                      {"workspace_id", p.workspace_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::WorkspacePathRestored>) {
          // The policy ID is optional in this payload, in contrast to a captured Checkpoint;
          // calling to_string() on it directly would not handle the absent case.
          return json{{"capture_policy_id", optional_id_json(p.capture_policy_id)},
                      {"mutation", mutation_json(p.mutation)},
                      {"path", path_json(p.path)},
                      {"restored_entry", optional_json(p.restored_entry)},
                      {"run_id", p.run_id.to_string()},
                      {"source_checkpoint_id", p.source_checkpoint_id.to_string()},
                      {"workspace_id", p.workspace_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::RationaleAttached>) {
          return json{{"mutation", mutation_json(p.mutation)}, {"rationale_id", p.rationale_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::ContextManifestAttached>) {
          return json{{"context_manifest_id", p.context_manifest_id.to_string()},
                      {"mutation", mutation_json(p.mutation)}};
        } else if constexpr (std::is_same_v<T, h::ChangeSelected>) {
          // Names the decision by ID only. The criteria, candidates and rationales are not in this
          // payload and have to be read from the decision record.
          return json{{"mutation", mutation_json(p.mutation)},
                      {"previous_main_event_id", optional_id_json(p.previous_main_event_id)},
                      {"selection_decision_id", p.selection_decision_id.to_string()},
                      {"target_checkpoint_id", p.target_checkpoint_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::IntegrationRunStarted>) {
          return json{{"integration_plan_id", p.integration_plan_id.to_string()},
                      {"mutation", mutation_json(p.mutation)},
                      {"run_id", p.run_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::IntegrationApplied>) {
          // The outcome holds a single ID whose meaning depends on its kind: a Checkpoint when
          // Clean, otherwise a conflict set. Exactly one of the two keys is therefore set. A clean
          // outcome with ID X gives "result_checkpoint_id": X and "conflict_set_id": null. Both
          // keys must test the same flag, or an ID would appear under the wrong name.
          const bool clean = p.outcome.kind() == h::IntegrationApplyOutcome::Kind::Clean;
          return json{{"conflict_set_id", clean ? json(nullptr) : json(p.outcome.id().to_string())},
                      {"integration_plan_id", p.integration_plan_id.to_string()},
                      {"mutation", mutation_json(p.mutation)},
                      {"result_checkpoint_id", clean ? json(p.outcome.id().to_string()) : json(nullptr)},
                      {"run_id", p.run_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::IntegrationConflictsResolved>) {
          // An explicit array keeps an empty list as []; the resolution IDs follow in payload
          // order.
          json resolutions = json::array();
          for (const auto& resolution : p.resolution_ids) resolutions.push_back(resolution.to_string());
          return json{{"conflict_set_id", p.conflict_set_id.to_string()},
                      {"mutation", mutation_json(p.mutation)},
                      {"resolution_ids", std::move(resolutions)},
                      {"result_checkpoint_id", p.result_checkpoint_id.to_string()},
                      {"run_id", p.run_id.to_string()}};
        } else if constexpr (std::is_same_v<T, h::RelationDeclared>) {
          // Nested under "relation" because the payload holds one Relation object. The subject is
          // the declared side and the antecedent the one it refers back to, so the two endpoints
          // must not be exchanged.
          return json{{"relation",
                       json{{"antecedent", endpoint_json(p.relation.antecedent())},
                            {"declaring_actor_id", p.relation.declaring_actor_id().to_string()},
                            {"kind", std::string(relation::as_str(p.relation.kind()))},
                            {"subject", endpoint_json(p.relation.subject())}}}};
        } else if constexpr (std::is_same_v<T, h::TagCreated>) {
          // A Tag records two targets, a Checkpoint and a main Event, and both IDs are required,
          // so neither is ever written as null.
          return json{{"tag", json{{"declaring_actor_id", p.tag.declaring_actor_id().to_string()},
                                   {"name", p.tag.name()},
                                   {"target_checkpoint_id", p.tag.target_checkpoint_id().to_string()},
                                   {"target_main_event_id", p.tag.target_main_event_id().to_string()}}}};
        } else {
          // A payload view is never a wrapper.
          fatal_internal_error("an Event payload view holds an OperationCommitted wrapper");
        }
      },
      payload.value());
}

}  // namespace quorl::cli
