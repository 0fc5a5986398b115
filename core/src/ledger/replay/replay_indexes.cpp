// The replay indexes: the entry each rule adds, and the same entries taken
// from a restored snapshot's Events in causal order.
#include <algorithm>
#include <set>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

// The Run's list is created on first use and grows at the end, so its order is the order of the
// calls; indexes_of must therefore walk its entries in causal order.
void Replayer::index_lease(ReplayIndexes& indexes, const history::RunId& run, const lease::LeaseId& lease) {
  indexes.leases_by_run[run].push_back(lease);
}

void Replayer::index_intent(ReplayIndexes& indexes, const history::RunId& run,
                            const intent::IntentReservationId& intent) {
  indexes.intents_by_run[run].push_back(intent);
}

void Replayer::index_new_workspace(ReplayIndexes& indexes, const history::RunId& run,
                                   const workspace::WorkspaceId& workspace) {
  indexes.workspaces_by_run[run].push_back(workspace);
}

void Replayer::index_depends_on(ReplayIndexes& indexes, const history::ChangeId& from, const history::ChangeId& to) {
  std::vector<history::ChangeId>& edges = indexes.depends_on[from];
  // Keeps the list sorted whatever order the edges arrive in, with an equal edge placed after
  // those already there and not dropped: B added to [A, C] gives [A, B, C], and B once more gives
  // [A, B, B, C].
  edges.insert(std::upper_bound(edges.begin(), edges.end(), to), to);
}

// Builds a fresh value and leaves the snapshot as it was, so a failure halfway changes nothing in
// it. The Events give the order, while the records in the snapshot must already be complete, since
// Runs and deadlines are read from them.
Result<ReplayIndexes> Replayer::indexes_of(const LedgerSnapshot& s, const std::vector<const EventEntry*>& entries) {
  ReplayIndexes indexes;
  // The Workspace Events that made a record: the first of each Workspace.
  std::set<workspace::WorkspaceId> workspaces;
  auto workspace_event = [&](const history::RunId& run, const workspace::WorkspaceId& workspace) {
    // Three kinds of Event can be the first to name a Workspace, so whichever comes first places
    // it, under the Run that Event names. Later ones find the id in the set and add nothing:
    // captures of W1, W2 and W1 again list W1, W2.
    if (workspaces.insert(workspace).second) index_new_workspace(indexes, run, workspace);
  };
  for (const EventEntry* entry : entries) {
    const history::EventPayload& semantic = semantic_payload(entry->second);
    if (const auto* acquired = semantic.get_if<history::LeaseAcquired>()) {
      auto lease = s.leases.find(acquired->lease_id);
      if (lease == s.leases.end())
        return fail(error::Error::unsupported_object_format(format("Event {} acquires Lease {} that has no record", entry->first,
                                        acquired->lease_id)));
      // The Event is read only for the Lease's id; the Run to file it under comes from the record,
      // which is why a missing record ends the rebuild with an error.
      index_lease(indexes, lease->second.lease.run(), acquired->lease_id);
    } else if (const auto* reserved = semantic.get_if<history::IntentReserved>()) {
      auto intent = s.intent_reservations.find(reserved->intent_reservation_id);
      if (intent == s.intent_reservations.end())
        return fail(error::Error::unsupported_object_format(format("Event {} reserves Intent Reservation {} that has no record", entry->first,
                                        reserved->intent_reservation_id)));
      index_intent(indexes, intent->second.reservation.run(), reserved->intent_reservation_id);
    } else if (const auto* policy = semantic.get_if<history::CapturePolicySet>()) {
      workspace_event(policy->run_id, policy->workspace_id);
    } else if (const auto* capture = semantic.get_if<history::WorkspaceCheckpointCaptured>()) {
      workspace_event(capture->run_id, capture->workspace_id);
    } else if (const auto* restore = semantic.get_if<history::WorkspacePathRestored>()) {
      workspace_event(restore->run_id, restore->workspace_id);
    } else if (const auto* declared = semantic.get_if<history::RelationDeclared>()) {
      // Only a depends_on between Changes is an edge of the graph.
      const relation::RelationDeclarationV1& relation = declared->relation;
      // Either pointer may be null, when that end of the relation is not a Change; both are tested
      // before they are dereferenced.
      const history::ChangeId* from = relation.subject().as_change();
      const history::ChangeId* to = relation.antecedent().as_change();
      if (relation.kind() == relation::RelationKind::DependsOn && from != nullptr && to != nullptr)
        index_depends_on(indexes, *from, *to);
    }
  }
  // Acquisitions and renewals index a Lease by its deadline and releases
  // take it out: what stays is every Lease without a release.
  for (const auto& [lease_id, record] : s.leases)
    if (!record.released_event_id) indexes.unreleased_leases.emplace(record.expires_at, lease_id);
  return indexes;
}

}  // namespace quorl::ledger
