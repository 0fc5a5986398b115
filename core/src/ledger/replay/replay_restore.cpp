// The state a full replay derives besides the snapshot's members, rebuilt for
// a snapshot whose members were restored from bytes: the causal index from
// the causal order of its Events, as replay_all builds it, and the replay
// indexes, whose entries each rule adds in causal order, taken from the same
// Events in the same order.
#include <algorithm>
#include <set>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/replay/replay_restore.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace {

error::Error inconsistent(std::string reason) { return error::Error::unsupported_object_format(std::move(reason)); }

// The replay indexes as the rules fill them in while replaying `entries`
// (the causal order) over the finished records of `s`.
Result<ReplayIndexes> replay_indexes_of(const LedgerSnapshot& s, const std::vector<const EventEntry*>& entries) {
  ReplayIndexes indexes;
  // A Workspace is indexed under the Run of its first Event, the one that
  // made its record; later Events may move the record to another Run.
  std::set<workspace::WorkspaceId> workspaces;
  auto workspace_event = [&](const history::RunId& run, const workspace::WorkspaceId& workspace) {
    if (workspaces.insert(workspace).second) indexes.workspaces_by_run[run].push_back(workspace);
  };
  for (const EventEntry* entry : entries) {
    const history::EventPayload& semantic = semantic_payload(entry->second);
    if (const auto* acquired = semantic.get_if<history::LeaseAcquired>()) {
      auto lease = s.leases.find(acquired->lease_id);
      if (lease == s.leases.end())
        return fail(inconsistent(format("Event {} acquires Lease {} that has no record", entry->first,
                                        acquired->lease_id)));
      indexes.leases_by_run[lease->second.lease.run()].push_back(acquired->lease_id);
    } else if (const auto* reserved = semantic.get_if<history::IntentReserved>()) {
      auto intent = s.intent_reservations.find(reserved->intent_reservation_id);
      if (intent == s.intent_reservations.end())
        return fail(inconsistent(format("Event {} reserves Intent Reservation {} that has no record", entry->first,
                                        reserved->intent_reservation_id)));
      indexes.intents_by_run[intent->second.reservation.run()].push_back(reserved->intent_reservation_id);
    } else if (const auto* policy = semantic.get_if<history::CapturePolicySet>()) {
      workspace_event(policy->run_id, policy->workspace_id);
    } else if (const auto* capture = semantic.get_if<history::WorkspaceCheckpointCaptured>()) {
      workspace_event(capture->run_id, capture->workspace_id);
    } else if (const auto* restore = semantic.get_if<history::WorkspacePathRestored>()) {
      workspace_event(restore->run_id, restore->workspace_id);
    } else if (const auto* declared = semantic.get_if<history::RelationDeclared>()) {
      const relation::RelationDeclarationV1& relation = declared->relation;
      const history::ChangeId* from = relation.subject().as_change();
      const history::ChangeId* to = relation.antecedent().as_change();
      if (relation.kind() != relation::RelationKind::DependsOn || from == nullptr || to == nullptr) continue;
      std::vector<history::ChangeId>& edges = indexes.depends_on[*from];
      edges.insert(std::upper_bound(edges.begin(), edges.end(), *to), *to);
    }
  }
  for (const auto& [lease_id, record] : s.leases)
    if (!record.released_event_id) indexes.unreleased_leases.emplace(record.expires_at, lease_id);
  return indexes;
}

}  // namespace

Result<void> Replayer::rebuild_derived(LedgerSnapshot& s) {
  const CausalOrder causal = QUORL_TRY(causal_order(s.events));
  if (!std::ranges::equal(causal.entries, s.order, {}, &EventEntry::first))
    return fail(inconsistent("the Events are not listed in their causal order"));
  s.causal_.rebuild(causal);
  if (s.frontier != s.causal_.frontier()) return fail(inconsistent("the frontier is not the Events' frontier"));
  s.indexes_ = QUORL_TRY(replay_indexes_of(s, causal.entries));
  s.replayed_ = true;
  s.fingerprint_.reset();
  return ok();
}

Result<void> rebuild_replayed_state(LedgerSnapshot& snapshot) { return Replayer::rebuild_derived(snapshot); }

}  // namespace quorl::ledger
