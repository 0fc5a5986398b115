/*
 * Loads the retained Event graph under count and byte limits, checks it as a whole, and replays it
 * into a ledger snapshot with a record of the amounts read. Given a frozen query snapshot, it
 * first cuts the graph down to the Events that snapshot's causal cut reaches and proves that they
 * are the same set. The records which the replay will read are counted and measured before the
 * replay starts, so an oversized request fails early. The order of the steps matters, since it
 * decides which failure is reported and which Events each figure covers.
 */
#include "agent_query/bounded_load.hpp"

#include <limits>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/encoding.hpp"
#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/event_payload.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/load/load.hpp"
#include "ledger/replay/replay.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::agent_query {

using error::Error;

namespace {

// Compares against the room left before adding, so the sum cannot wrap. With 5 left below the
// maximum, adding 10 gives the maximum; a wrapped sum would be 4 and would slip under the byte
// bound.
std::uint64_t saturating_add(std::uint64_t sum, std::uint64_t more) {
  return more > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                 : sum + more;
}

// The records replaying `payload` reads, in the order they are admitted.
std::vector<id::ObjectId> definitions_of(const history::EventPayload& payload) {
  namespace h = quorl::history;
  // May hold repeats, within one Event or across several; the caller drops them. An operation
  // wrapper contributes what its effect does. The last overload names the payloads that add
  // nothing, so a new payload kind fails to compile until it is placed in one group or the other.
  std::vector<id::ObjectId> out;
  std::visit(
      Overloaded{
          [&](const h::ActorRegistered& e) { out.push_back(e.actor_id.id()); },
          [&](const h::ChangeCreated& e) { out.push_back(e.change_id.id()); },
          [&](const h::RunStarted& e) { out.push_back(e.run_id.id()); },
          [&](const h::LeaseAcquired& e) { out.push_back(e.lease_id.id()); },
          [&](const h::IntentReserved& e) { out.push_back(e.intent_reservation_id.id()); },
          [&](const h::EvidenceAttached& e) { out.push_back(e.evidence_id.id()); },
          [&](const h::CapturePolicySet& e) {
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
            // The outcome's id is listed only for a conflicted apply; any other outcome adds just
            // the plan.
            if (e.outcome.kind() == h::IntegrationApplyOutcome::Kind::Conflicted) out.push_back(e.outcome.id());
          },
          [&](const h::IntegrationConflictsResolved& e) {
            out.push_back(e.conflict_set_id.id());
            for (const integration::ConflictResolutionId& resolution : e.resolution_ids)
              out.push_back(resolution.id());
          },
          [&](const h::OperationCommitted& e) { out = definitions_of(*e.effect); },
          [&](const OneOf<h::RunCompleted, h::RunFailed, h::LeaseRenewed, h::LeaseReleased, h::IntentReleased,
                          h::RunCompletedCandidate, h::ChangeAccepted, h::ChangeRejected, h::ChangeSuperseded,
                          h::RelationDeclared, h::TagCreated> auto&) {},
      },
      payload.value());
  return out;
}

}  // namespace

// Returns the number of distinct records and their total canonical bytes. A record shared by many
// Events is charged once, and the first bound exceeded ends the walk.
Result<std::pair<std::uint64_t, std::uint64_t>> admit_query_replay_definitions(
    const repository::Repository& repo, const ledger::EventMap& events, const ReplayDefinitionBounds& bounds) {
  std::set<id::ObjectId> admitted;
  std::uint64_t bytes = 0;
  for (const auto& [event_id, event] : events) {
    for (const id::ObjectId& definition : definitions_of(event.payload())) {
      // Tested before the count bound, so a repeat passes even when the set is full. With a bound
      // of 3, the fourth distinct record is refused and reported as 4 against 3.
      if (admitted.contains(definition)) continue;
      if (admitted.size() >= bounds.definitions)
        return fail(Error::query_limit_exceeded(kReplayDefinitionsBound, bounds.definitions + 1, bounds.definitions));
      // Only the length is asked for here. A total equal to the bound is still accepted.
      bytes = saturating_add(bytes, QUORL_TRY(repo.objects.canonical_payload_length(definition)));
      if (bytes > bounds.canonical_bytes)
        return fail(Error::query_limit_exceeded(kReplayDefinitionBytesBound, bytes, bounds.canonical_bytes));
      admitted.insert(definition);
    }
  }
  return std::pair<std::uint64_t, std::uint64_t>(admitted.size(), bytes);
}

Result<std::pair<ledger::LedgerSnapshot, AgentQueryHistoryValidation>> load_agent_query_history_v2(
    const repository::Repository& repo, const std::optional<AgentQuerySnapshot>& frozen, const GraphBounds& graph,
    const ReplayDefinitionBounds& definitions) {
  ledger::EventObjectNamespace ns = QUORL_TRY(
      ledger::event_namespace_with_limit(repo, ledger::EventLimit{graph.events, std::string(kGraphEventsBound)}));
  QUORL_CHECK(ns.verify_attached());
  std::uint64_t graph_bytes = 0;
  ledger::EventMap events = QUORL_TRY(ledger::read_namespace_events(
      repo, ns, ledger::EventBytesLimit{graph.canonical_bytes, std::string(kGraphCanonicalBytesBound)}, graph_bytes));
  // Taken before the cut, so it counts the whole graph, as graph_bytes does.
  const std::uint64_t graph_events = events.size();

  std::vector<id::ObjectId> legacy;
  for (const auto& [event_id, event] : events)
    if (!event.payload().is_operation_committed()) legacy.push_back(event_id);
  // Runs on the uncut graph, so an unwrapped Event outside the frozen cut is checked too.
  QUORL_CHECK(repo.validate_legacy_event_cutoff(legacy));
  // The whole graph is ordered first, so that its failures come before the
  // cut's; the replay orders the kept Events again, which can no longer
  // fail and gives the same order: Kahn's order by a fixed priority,
  // restricted to a set closed under parents, is that set's own order.
  QUORL_CHECK(ledger::topological_order(events));

  if (frozen) {
    // Walks from the cut back through parents with an explicit stack, so a long history cannot
    // exhaust the call stack.
    std::vector<id::ObjectId> stack(frozen->causal_cut.begin(), frozen->causal_cut.end());
    std::set<id::ObjectId> closure;
    while (!stack.empty()) {
      const id::ObjectId event_id = stack.back();
      stack.pop_back();
      auto found = events.find(event_id);
      if (found == events.end())
        return fail(Error::query_cursor_invalid(format("causal-cut Event {} is not retained", event_id)));
      // An Event reached by two paths is expanded once.
      if (!closure.insert(event_id).second) continue;
      stack.insert(stack.end(), found->second.parents().begin(), found->second.parents().end());
    }
    for (auto it = events.begin(); it != events.end();) it = closure.contains(it->first) ? std::next(it) : events.erase(it);
    // Compared after the erasure, so Events added outside the closure since the freeze do not
    // invalidate the cursor.
    if (ledger::event_set_fingerprint(events) != frozen->event_set_fingerprint)
      return fail(Error::query_cursor_invalid("causal-cut fingerprint does not match the retained Event closure"));
    std::unordered_set<id::ObjectId> parents;
    for (const auto& [event_id, event] : events) parents.insert(event.parents().begin(), event.parents().end());
    std::vector<id::ObjectId> tips;
    for (const auto& [event_id, event] : events)
      if (!parents.contains(event_id)) tips.push_back(event_id);
    // Tips are kept Events that no kept Event names as a parent. If B has parent A, the cut [A, B]
    // has the closure {A, B} but the single tip B, and is refused; [B] passes. The comparison also
    // depends on order and rejects repeats.
    if (tips != frozen->causal_cut)
      return fail(Error::query_cursor_invalid("causal cut must be a sorted minimal Event frontier"));
  }

  // Read before the map is moved into the replay.
  const std::uint64_t replayed = events.size();
  const auto [definition_count, definition_bytes] =
      QUORL_TRY(admit_query_replay_definitions(repo, events, definitions));
  ledger::LedgerSnapshot snapshot = QUORL_TRY(ledger::replay_reading_ahead(repo, std::move(events)));
  // Initialised by position: whole-graph figures, then those of the replayed part, then the
  // limits.
  AgentQueryHistoryValidation validation{std::string(kRequestedCausalCutCoverage),
                                         graph_events,
                                         graph_bytes,
                                         replayed,
                                         definition_count,
                                         definition_bytes,
                                         definitions.definitions,
                                         definitions.canonical_bytes,
                                         0,
                                         graph.events,
                                         graph.canonical_bytes};
  return std::pair<ledger::LedgerSnapshot, AgentQueryHistoryValidation>(std::move(snapshot), std::move(validation));
}

}  // namespace quorl::agent_query
