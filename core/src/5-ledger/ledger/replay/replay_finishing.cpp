// The checks that close every replay, in their fixed order: supersession
// cycles, Run ends against Leases and Intent Reservations, Run ends against
// Workspaces; then the frontier.
//
// After a full replay each check runs over the whole snapshot. After a suffix
// replay the prefix is known to pass, so each check looks only at the records
// the suffix touched (and, for Run ends, the records of the Runs it ended);
// when that finds a failure, the whole check runs again to report the one
// the written check reports.
#include <algorithm>

#include "base/text_format.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

Result<void> Replayer::check_supersession_cycles() const {
  std::set<history::ChangeId> proven;
  for (const auto& [start, record] : s_.changes) {
    std::set<history::ChangeId> walk;
    history::ChangeId current = start;
    for (;;) {
      if (proven.contains(current)) break;
      const auto& decision = s_.changes.at(current).decision;
      if (!decision || decision->status != ChangeStatus::Superseded) break;
      if (walk.contains(current))
        return fail(invalid_history(decision->decision_event_id,
                                    format("Change supersession graph contains a cycle through {}", current)));
      walk.insert(current);
      current = *decision->successor_change_id;
    }
    proven.insert(walk.begin(), walk.end());
  }
  return ok();
}

Result<void> Replayer::check_run_ends_against_coordination(const std::set<lease::LeaseId>* leases,
                                                           const std::set<intent::IntentReservationId>* intents) const {
  const EventGraph graph = s_.graph();
  auto check_lease = [&](const LeaseRecord& record) -> Result<void> {
    const RunRecord& run = s_.runs.at(record.lease.run());
    if (!run.terminal) return ok();
    const id::ObjectId& terminal = run.terminal->terminal_event_id;
    QUORL_CHECK(require_causal_ancestor(graph, terminal, record.acquired_event_id,
                                        "Run terminal Event does not descend from its Lease acquisition"));
    for (const id::ObjectId& renewal : record.renewal_event_ids)
      QUORL_CHECK(require_causal_ancestor(graph, terminal, renewal,
                                          "Run terminal Event does not descend from its Lease renewal"));
    return ok();
  };
  auto check_intent = [&](const IntentReservationRecord& record) -> Result<void> {
    const RunRecord& run = s_.runs.at(record.reservation.run());
    if (!run.terminal) return ok();
    const id::ObjectId& terminal = run.terminal->terminal_event_id;
    QUORL_CHECK(require_causal_ancestor(graph, terminal, record.reserved_event_id,
                                        "Run terminal Event does not descend from its Intent reservation"));
    if (record.released_event_id)
      QUORL_CHECK(require_causal_ancestor(graph, terminal, *record.released_event_id,
                                          "Run terminal Event does not descend from its Intent release"));
    return ok();
  };
  if (leases == nullptr) {
    for (const auto& [lease_id, record] : s_.leases) QUORL_CHECK(check_lease(record));
  } else {
    for (const lease::LeaseId& lease_id : *leases) QUORL_CHECK(check_lease(s_.leases.at(lease_id)));
  }
  if (intents == nullptr) {
    for (const auto& [intent_id, record] : s_.intent_reservations) QUORL_CHECK(check_intent(record));
  } else {
    for (const intent::IntentReservationId& intent_id : *intents)
      QUORL_CHECK(check_intent(s_.intent_reservations.at(intent_id)));
  }
  return ok();
}

Result<void> Replayer::check_run_ends_against_workspaces(const std::set<workspace::WorkspaceId>* workspaces) const {
  const EventGraph graph = s_.graph();
  auto check = [&](const WorkspaceHistoryRecord& record) -> Result<void> {
    const RunRecord& run = s_.runs.at(record.run_id);
    if (!run.terminal) return ok();
    const id::ObjectId& terminal = run.terminal->terminal_event_id;
    if (graph.descends(record.latest_event_id, terminal)) return ok();  // a salvage capture after the end
    return require_causal_ancestor(graph, terminal, record.latest_event_id,
                                   "Run terminal Event does not descend from its latest pre-terminal Workspace mutation");
  };
  if (workspaces == nullptr) {
    for (const auto& [workspace_id, record] : s_.workspaces) QUORL_CHECK(check(record));
  } else {
    for (const workspace::WorkspaceId& workspace_id : *workspaces) QUORL_CHECK(check(s_.workspaces.at(workspace_id)));
  }
  return ok();
}

// The causal index, rebuilt or extended for every Event of `order`, knows
// which of them no Event names as a parent.
void Replayer::update_frontier() { s_.frontier = s_.causal_.frontier(); }

Result<void> Replayer::finish() {
  if (full_) {
    QUORL_CHECK(check_supersession_cycles());
    QUORL_CHECK(check_run_ends_against_coordination(nullptr, nullptr));
    QUORL_CHECK(check_run_ends_against_workspaces(nullptr));
  } else {
    // A new cycle runs through a new supersession: walk on from each.
    bool cycle = false;
    for (const history::ChangeId& start : touched_.superseded) {
      std::set<history::ChangeId> walk;
      std::optional<history::ChangeId> current = start;
      while (current && !cycle) {
        cycle = !walk.insert(*current).second;
        const auto& decision = s_.changes.at(*current).decision;
        current = decision && decision->status == ChangeStatus::Superseded ? decision->successor_change_id
                                                                           : std::nullopt;
      }
    }
    if (cycle) QUORL_CHECK(check_supersession_cycles());
    std::set<lease::LeaseId> leases = touched_.leases;
    std::set<intent::IntentReservationId> intents = touched_.intents;
    std::set<workspace::WorkspaceId> workspaces = touched_.workspaces;
    for (const history::RunId& run : touched_.terminated) {
      if (auto found = s_.indexes_.leases_by_run.find(run); found != s_.indexes_.leases_by_run.end())
        leases.insert(found->second.begin(), found->second.end());
      if (auto found = s_.indexes_.intents_by_run.find(run); found != s_.indexes_.intents_by_run.end())
        intents.insert(found->second.begin(), found->second.end());
      if (auto found = s_.indexes_.workspaces_by_run.find(run); found != s_.indexes_.workspaces_by_run.end())
        workspaces.insert(found->second.begin(), found->second.end());
    }
    if (!check_run_ends_against_coordination(&leases, &intents))
      QUORL_CHECK(check_run_ends_against_coordination(nullptr, nullptr));
    if (!check_run_ends_against_workspaces(&workspaces)) QUORL_CHECK(check_run_ends_against_workspaces(nullptr));
  }
  update_frontier();
  return ok();
}

}  // namespace quorl::ledger
