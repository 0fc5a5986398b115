/*
 * Collects the object IDs that replaying Events depends on. A payload is dispatched on its
 * concrete type, and the IDs it names are appended to the caller's list; a committed operation
 * recurses into its effect and adds nothing of its own. The whole-map walk gathers one such list
 * per Event, then joins, sorts and deduplicates them into a single ascending list.
 */
#include "ledger/replay/definitions.hpp"

#include <algorithm>

#include "base/overloaded.hpp"

namespace quorl::ledger {

void append_definitions(const history::EventPayload& payload, std::vector<id::ObjectId>& out) {
  namespace h = quorl::history;
  // No overload is a catch-all: the types that contribute nothing are listed by name in the last
  // one, so a type left out of every overload is not silently treated as having no definitions.
  payload.visit(
      Overloaded{
          [&](const h::ActorRegistered& e) { out.push_back(e.actor_id.id()); },
          [&](const h::ChangeCreated& e) { out.push_back(e.change_id.id()); },
          [&](const h::RunStarted& e) { out.push_back(e.run_id.id()); },
          [&](const h::LeaseAcquired& e) { out.push_back(e.lease_id.id()); },
          [&](const h::IntentReserved& e) { out.push_back(e.intent_reservation_id.id()); },
          [&](const h::EvidenceAttached& e) { out.push_back(e.evidence_id.id()); },
          [&](const h::CapturePolicySet& e) {
            // The policy being replaced goes before the new one, since the order of appending is
            // part of the contract. A first policy has no predecessor and adds one ID only.
            if (e.previous_capture_policy_id) out.push_back(e.previous_capture_policy_id->id());
            out.push_back(e.capture_policy_id.id());
          },
          [&](const h::WorkspaceCheckpointCaptured& e) { out.push_back(e.capture_policy_id.id()); },
          [&](const h::WorkspacePathRestored& e) {
            if (e.capture_policy_id) out.push_back(e.capture_policy_id->id());
          },
          [&](const h::RationaleAttached& e) { out.push_back(e.rationale_id.id()); },
          [&](const h::ContextManifestAttached& e) { out.push_back(e.context_manifest_id.id()); },
          [&](const h::ChangeSelected& e) { out.push_back(e.selection_decision_id.id()); },
          [&](const h::IntegrationRunStarted& e) {
            out.push_back(e.run_id.id());
            out.push_back(e.integration_plan_id.id());
          },
          [&](const h::IntegrationApplied& e) {
            out.push_back(e.integration_plan_id.id());
            // The outcome's ID is taken only for the Conflicted kind; any other kind adds just the
            // plan.
            if (e.outcome.kind() == h::IntegrationApplyOutcome::Kind::Conflicted) out.push_back(e.outcome.id());
          },
          [&](const h::IntegrationConflictsResolved& e) {
            out.push_back(e.conflict_set_id.id());
            for (const integration::ConflictResolutionId& resolution : e.resolution_ids)
              out.push_back(resolution.id());
          },
          [&](const h::OperationCommitted& e) { append_definitions(*e.effect, out); },
          [&](const OneOf<h::RunCompleted, h::RunFailed, h::LeaseRenewed, h::LeaseReleased, h::IntentReleased,
                          h::RunCompletedCandidate, h::ChangeAccepted, h::ChangeRejected, h::ChangeSuperseded,
                          h::RelationDeclared, h::TagCreated> auto&) {},
      });
}

std::vector<id::ObjectId> distinct_definitions(const EventMap& events) {
  // On the pool, each Event held from the checkpoint decoded for this walk
  // alone and let go: a refresh keeps none of a million Events decoded.
  std::vector<std::vector<id::ObjectId>> found(events.items());
  // Each call writes only the slot of its own item, so concurrent calls share no vector and need
  // no lock.
  events.visit_each([&](std::size_t item, const EventEntry& entry) { append_definitions(entry.second.payload(), found[item]); });
  std::size_t total = 0;
  for (const std::vector<id::ObjectId>& part : found) total += part.size();
  // Each part let go once copied: at a million Events the parts hold as
  // many IDs as the list.
  std::vector<id::ObjectId> out;
  out.reserve(total);
  for (std::vector<id::ObjectId>& part : found) {
    out.insert(out.end(), part.begin(), part.end());
    // Swapping with an empty temporary releases the part's buffer, whereas clear() would keep its
    // capacity allocated.
    std::vector<id::ObjectId>().swap(part);
  }
  found.clear();
  // std::unique drops only adjacent repeats, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace quorl::ledger
