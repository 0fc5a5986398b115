// The replay indexes: the entry each rule adds, and the same entries taken
// from a restored snapshot's Events in causal order.
#include <algorithm>
#include <set>
#include <variant>

#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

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
  edges.insert(std::upper_bound(edges.begin(), edges.end(), to), to);
}

ReplayIndexSlice Replayer::index_slice(const LedgerSnapshot& s, std::span<const EventEntry* const> entries) {
  ReplayIndexSlice slice;
  for (const EventEntry* entry : entries) {
    const history::EventPayload& semantic = semantic_payload(entry->second);
    if (const auto* acquired = semantic.get_if<history::LeaseAcquired>()) {
      auto lease = s.leases.find(acquired->lease_id);
      if (lease == s.leases.end()) {
        slice.failure = error::Error::unsupported_object_format(
            format("Event {} acquires Lease {} that has no record", entry->first, acquired->lease_id));
        break;
      }
      slice.entries.emplace_back(ReplayIndexSlice::Lease{lease->second.lease.run(), acquired->lease_id});
    } else if (const auto* reserved = semantic.get_if<history::IntentReserved>()) {
      auto intent = s.intent_reservations.find(reserved->intent_reservation_id);
      if (intent == s.intent_reservations.end()) {
        slice.failure = error::Error::unsupported_object_format(format(
            "Event {} reserves Intent Reservation {} that has no record", entry->first, reserved->intent_reservation_id));
        break;
      }
      slice.entries.emplace_back(
          ReplayIndexSlice::Intent{intent->second.reservation.run(), reserved->intent_reservation_id});
    } else if (const auto* policy = semantic.get_if<history::CapturePolicySet>()) {
      slice.entries.emplace_back(ReplayIndexSlice::Workspace{policy->run_id, policy->workspace_id});
    } else if (const auto* capture = semantic.get_if<history::WorkspaceCheckpointCaptured>()) {
      slice.entries.emplace_back(ReplayIndexSlice::Workspace{capture->run_id, capture->workspace_id});
    } else if (const auto* restore = semantic.get_if<history::WorkspacePathRestored>()) {
      slice.entries.emplace_back(ReplayIndexSlice::Workspace{restore->run_id, restore->workspace_id});
    } else if (const auto* declared = semantic.get_if<history::RelationDeclared>()) {
      // Only a depends_on between Changes is an edge of the graph.
      const relation::RelationDeclarationV1& relation = declared->relation;
      const history::ChangeId* from = relation.subject().as_change();
      const history::ChangeId* to = relation.antecedent().as_change();
      if (relation.kind() == relation::RelationKind::DependsOn && from != nullptr && to != nullptr)
        slice.entries.emplace_back(ReplayIndexSlice::DependsOn{*from, *to});
    }
  }
  return slice;
}

Result<ReplayIndexes> Replayer::join_index_slices(const LedgerSnapshot& s, std::vector<ReplayIndexSlice>& slices) {
  ReplayIndexes indexes;
  // The Workspace Events that made a record: the first of each Workspace.
  std::set<workspace::WorkspaceId> workspaces;
  for (ReplayIndexSlice& slice : slices) {
    for (const auto& entry : slice.entries)
      std::visit(Overloaded{
                     [&](const ReplayIndexSlice::Lease& e) { index_lease(indexes, e.run, e.lease); },
                     [&](const ReplayIndexSlice::Intent& e) { index_intent(indexes, e.run, e.intent); },
                     [&](const ReplayIndexSlice::Workspace& e) {
                       if (workspaces.insert(e.workspace).second) index_new_workspace(indexes, e.run, e.workspace);
                     },
                     [&](const ReplayIndexSlice::DependsOn& e) { index_depends_on(indexes, e.from, e.to); },
                 },
                 entry);
    if (slice.failure) return fail(std::move(*slice.failure));
  }
  // Acquisitions and renewals index a Lease by its deadline and releases
  // take it out: what stays is every Lease without a release.
  for (const auto& [lease_id, record] : s.leases)
    if (!record.released_event_id) indexes.unreleased_leases.emplace(record.expires_at, lease_id);
  return indexes;
}

Result<ReplayIndexes> Replayer::indexes_of(const LedgerSnapshot& s, const std::vector<const EventEntry*>& entries) {
  std::vector<ReplayIndexSlice> whole;
  whole.push_back(index_slice(s, entries));
  return join_index_slices(s, whole);
}

}  // namespace quorl::ledger
