// The payload view's own JSON form, and the Relation and Tag records.
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "history/event_payload.hpp"
#include "history/json.hpp"

namespace quorl::history {

namespace {

using json = nlohmann::json;

// True when T is exactly one of U, by is_same, so a type merely convertible to one of them doesn't
// count. Lets payloads with the same viewed fields share a branch.
template <class T, class... U>
constexpr bool is_one_of = (std::is_same_v<T, U> || ...);

// An absent id keeps its key with a null value, so a reader can rely on the key being there.
template <class Id>
json optional_id(const std::optional<Id>& id) {
  // Both arms are built as json, so the conditional has a single type and nullptr becomes JSON
  // null.
  return id ? json(id->to_string()) : json(nullptr);
}

// Absent text and empty text stay distinct: no value gives null, a present empty string gives "".
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The kind rests on as_run() alone: an endpoint for which it returns null is labelled "change".
json endpoint_json(const relation::RelationEndpoint& endpoint) {
  // Nested braces become a JSON object only while every element is a pair that starts with a
  // string; one element of another shape would turn the whole list into an array. The same holds
  // for the lists returned below.
  return {{"id", endpoint.id().to_string()}, {"kind", endpoint.as_run() != nullptr ? "run" : "change"}};
}

}  // namespace

// Both ends go through endpoint_json and so have the same shape; only the keys subject and
// antecedent tell the direction of the relation.
json relation_json(const relation::RelationDeclarationV1& relation) {
  return {{"declaring_actor_id", relation.declaring_actor_id().to_string()},
          {"kind", std::string(relation::as_str(relation.kind()))},
          {"subject", endpoint_json(relation.subject())},
          {"antecedent", endpoint_json(relation.antecedent())}};
}

json tag_json(const tag::TagDefinitionV1& tag) {
  return {{"declaring_actor_id", tag.declaring_actor_id().to_string()},
          {"name", tag.name()},
          {"target_main_event_id", tag.target_main_event_id().to_string()},
          {"target_checkpoint_id", tag.target_checkpoint_id().to_string()}};
}

// The result doesn't name the payload's type. RunCompleted and RunCompletedCandidate, for one,
// yield the same keys, so a caller that must tell them apart has to take the type from elsewhere.
json payload_view_json(const EventPayload& payload) {
  // The explicit json return type is needed because the branches return braced lists, from which a
  // lambda can't deduce a type.
  return payload.visit(
      [](const auto& p) -> json {
        using T = std::remove_cvref_t<decltype(p)>;
        // The tests are if constexpr, so only the matching branch is instantiated for each T and a
        // branch may name fields that other payloads lack.
        if constexpr (std::is_same_v<T, ActorRegistered>) {
          return {{"actor_id", p.actor_id.to_string()}};
        } else if constexpr (std::is_same_v<T, ChangeCreated>) {
          return {{"change_id", p.change_id.to_string()}};
        } else if constexpr (std::is_same_v<T, RunStarted>) {
          return {{"run_id", p.run_id.to_string()}};
        } else if constexpr (is_one_of<T, RunCompleted, RunCompletedCandidate>) {
          return {{"run_id", p.run_id.to_string()}, {"result_checkpoint_id", p.result_checkpoint_id.to_string()}};
        } else if constexpr (std::is_same_v<T, RunFailed>) {
          // A failed run may have no result checkpoint and no reason; each then shows as null,
          // unlike the completed forms above, whose checkpoint id is always written.
          return {{"run_id", p.run_id.to_string()},
                  {"result_checkpoint_id", optional_id(p.result_checkpoint_id)},
                  {"reason", optional_text(p.reason)}};
        } else if constexpr (is_one_of<T, LeaseAcquired, LeaseReleased>) {
          return {{"lease_id", p.lease_id.to_string()}};
        } else if constexpr (std::is_same_v<T, LeaseRenewed>) {
          return {{"lease_id", p.lease_id.to_string()}, {"expires_at", p.expires_at}};
        } else if constexpr (is_one_of<T, IntentReserved, IntentReleased>) {
          return {{"intent_reservation_id", p.intent_reservation_id.to_string()}};
        } else if constexpr (std::is_same_v<T, EvidenceAttached>) {
          return {{"evidence_id", p.evidence_id.to_string()}};
        } else if constexpr (std::is_same_v<T, ChangeAccepted>) {
          return {{"decision_actor_id", p.decision_actor_id.to_string()},
                  {"change_id", p.change_id.to_string()},
                  {"candidate_run_id", p.candidate_run_id.to_string()},
                  {"target_checkpoint_id", p.target_checkpoint_id.to_string()},
                  {"previous_main_event_id", optional_id(p.previous_main_event_id)}};
        } else if constexpr (std::is_same_v<T, ChangeRejected>) {
          return {{"decision_actor_id", p.decision_actor_id.to_string()},
                  {"change_id", p.change_id.to_string()},
                  {"reason", optional_text(p.reason)}};
        } else if constexpr (std::is_same_v<T, ChangeSuperseded>) {
          return {{"decision_actor_id", p.decision_actor_id.to_string()},
                  {"change_id", p.change_id.to_string()},
                  {"successor_change_id", p.successor_change_id.to_string()},
                  {"reason", optional_text(p.reason)}};
        } else if constexpr (std::is_same_v<T, CapturePolicySet>) {
          return {{"run_id", p.run_id.to_string()},
                  {"workspace_id", p.workspace_id.to_string()},
                  {"previous_capture_policy_id", optional_id(p.previous_capture_policy_id)},
                  {"capture_policy_id", p.capture_policy_id.to_string()},
                  {"mutation", p.mutation}};
        } else if constexpr (std::is_same_v<T, WorkspaceCheckpointCaptured>) {
          return {{"run_id", p.run_id.to_string()},
                  {"workspace_id", p.workspace_id.to_string()},
                  {"checkpoint_id", p.checkpoint_id.to_string()},
                  {"parent_checkpoint_id", p.parent_checkpoint_id.to_string()},
                  {"capture_policy_id", p.capture_policy_id.to_string()},
                  {"stats", p.stats},
                  {"mutation", p.mutation}};
        } else if constexpr (std::is_same_v<T, WorkspacePathRestored>) {
          // restored_entry is neither an id nor text, so its null case is spelled out here instead
          // of going through the optional helpers.
          return {{"run_id", p.run_id.to_string()},
                  {"workspace_id", p.workspace_id.to_string()},
                  {"source_checkpoint_id", p.source_checkpoint_id.to_string()},
                  {"capture_policy_id", optional_id(p.capture_policy_id)},
                  {"restored_entry", p.restored_entry ? json(*p.restored_entry) : json(nullptr)},
                  {"mutation", p.mutation}};
        } else if constexpr (std::is_same_v<T, RationaleAttached>) {
          return {{"rationale_id", p.rationale_id.to_string()}, {"mutation", p.mutation}};
        } else if constexpr (std::is_same_v<T, ContextManifestAttached>) {
          return {{"context_manifest_id", p.context_manifest_id.to_string()}, {"mutation", p.mutation}};
        } else if constexpr (std::is_same_v<T, ChangeSelected>) {
          return {{"selection_decision_id", p.selection_decision_id.to_string()},
                  {"target_checkpoint_id", p.target_checkpoint_id.to_string()},
                  {"previous_main_event_id", optional_id(p.previous_main_event_id)},
                  {"mutation", p.mutation}};
        } else if constexpr (std::is_same_v<T, IntegrationRunStarted>) {
          return {{"run_id", p.run_id.to_string()},
                  {"integration_plan_id", p.integration_plan_id.to_string()},
                  {"mutation", p.mutation}};
        } else if constexpr (std::is_same_v<T, IntegrationApplied>) {
          // The outcome holds one id whose meaning depends on its kind, so exactly one of the two
          // keys below is non-null. A Clean outcome with id X gives result_checkpoint_id X and
          // conflict_set_id null; any other kind gives the reverse.
          const bool clean = p.outcome.kind() == IntegrationApplyOutcome::Kind::Clean;
          return {{"run_id", p.run_id.to_string()},
                  {"integration_plan_id", p.integration_plan_id.to_string()},
                  {"result_checkpoint_id", clean ? json(p.outcome.id().to_string()) : json(nullptr)},
                  {"conflict_set_id", clean ? json(nullptr) : json(p.outcome.id().to_string())},
                  {"mutation", p.mutation}};
        } else if constexpr (std::is_same_v<T, IntegrationConflictsResolved>) {
          // Starts as an explicit array because a default json is null: with no resolutions the
          // view must show [] and not null.
          json ids = json::array();
          // Ids keep the order of resolution_ids.
          for (const auto& id : p.resolution_ids) ids.push_back(id.to_string());
          return {{"run_id", p.run_id.to_string()},
                  {"conflict_set_id", p.conflict_set_id.to_string()},
                  {"result_checkpoint_id", p.result_checkpoint_id.to_string()},
                  {"resolution_ids", std::move(ids)},
                  {"mutation", p.mutation}};
        } else if constexpr (std::is_same_v<T, RelationDeclared>) {
          return {{"relation", relation_json(p.relation)}};
        } else if constexpr (std::is_same_v<T, TagCreated>) {
          return {{"tag", tag_json(p.tag)}};
        } else {
          // Reaching this branch with any other type stops the build, so a new payload alternative
          // can't be added without a view. The recursion drops the wrapper itself: a wrapped
          // ActorRegistered gives just its actor_id object, as a bare one does. effect must point
          // to a payload here.
          static_assert(std::is_same_v<T, OperationCommitted>);
          // A wrapped Event is seen as the Event it carries.
          return payload_view_json(*p.effect);
        }
      });
}

}  // namespace quorl::history
