// Replayed histories that together hold every Event type, wrapped and bare,
// with concurrent Events: the ground of the snapshot codec's tests and of
// its fuzz seeds. Header-only, since the test build compiles only
// *_test.cpp files.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "history/policy_update.hpp"
#include "ledger/explain/integration_explain_lab.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/lab_records.hpp"
#include "operation/operation.hpp"

namespace quorl::ledger::test {

// Canonical `main` born by an acceptance, Runs completed plainly and as
// Candidates, Workspaces with Capture Policies and captures, a root Event
// concurrent with everything before it and Events on both sides of it.
inline void build_acceptance_history(HistoryLab& lab) {
  namespace h = quorl::history;
  const Basics b = lab.basics(true);
  accept_main(lab, b, true);
  const auto [carol, carol_registration] = concurrent_actor(lab, "carol");
  // Runs of a second Change, the first being accepted.
  const h::ChangeId next = lab.change(b.actor, "next");
  lab.emit(h::ChangeCreated{next});
  auto start = [&](bool bare) {
    const h::RunId run = lab.run(next, b.actor, b.base);
    lab.emit(h::RunStarted{run}, Emit().bare(bare));
    return run;
  };
  const h::RunId plain = start(false);
  lab.emit(h::RunCompleted{plain, lab.checkpoint("plain", {b.base})});

  const capture_policy::CapturePolicy policy = capture_policy::CapturePolicy::make({"f"}, {}).value();
  lab.put(policy);
  const std::vector<std::pair<h::RunId, workspace::WorkspaceId>> workspaces = {
      {start(true), workspace::WorkspaceId{{0x11}}}, {start(false), workspace::WorkspaceId{{0x22}}}};
  for (const auto& [run, workspace] : workspaces) {
    auto request = h::CapturePolicyUpdateRequestV1::make(std::nullopt, {"f"}, {}, {}, {}).value();
    const digest::Digest set = operation::capture_policy_update_request_digest(run, workspace, request);
    lab.emit(h::CapturePolicySet{run, workspace, std::nullopt, policy.id(), std::move(request),
                                 lab.mutation(b.actor, set)});
    // One file of two bytes in one directory.
    const id::ObjectId captured = lab.checkpoint(std::to_string(workspace.bytes[0]).substr(0, 2), {b.base});
    lab.emit(h::WorkspaceCheckpointCaptured{
        run, workspace, captured, b.base, policy.id(), {1, 1, 0, 2, 1, 0},
        lab.mutation(b.actor, operation::workspace_capture_request_digest(run, workspace, b.base, policy.id()))});
  }
  // Two Events with the same parents, then one that joins them.
  const std::vector<id::ObjectId> fork = lab.frontier();
  const h::ChangeId left = lab.change(carol, "left");
  const h::ChangeId right = lab.change(b.actor, "right");
  lab.emit(h::ChangeCreated{left}, Emit().parents(fork));
  lab.emit(h::ChangeCreated{right}, Emit().bare().parents(fork));
  lab.emit(h::ChangeRejected{carol, left, std::nullopt});
  // A Change depending on three others, declared in an order other than
  // their IDs'.
  std::vector<h::ChangeId> antecedents = {b.change, left, right};
  std::ranges::sort(antecedents, std::greater<>());
  for (const h::ChangeId& antecedent : antecedents)
    lab.emit(h::RelationDeclared{declare(b.actor, relation::RelationKind::DependsOn,
                                         relation::RelationEndpoint::change(next),
                                         relation::RelationEndpoint::change(antecedent))});
}

// Integration Runs applied, with Conflicts resolved, completed as
// Candidates, and Workspace captures and restores, all written through the
// keyed mutations; the lab's history is its stored Events.
inline void build_integration_history(IntegrationExplainLab& l) {
  const IntegrationRunView conflicted = l.integrated({l.s2});
  const IntegrationRunView resolved = l.resolve(conflicted, l.alice, IntegrationExplainLab::keep_current);
  l.complete_candidate(resolved);
  // A Workspace of a clean Integration Run still active: a capture on its
  // result, then a restore from main.
  const IntegrationRunView clean = l.integrated({l.s1});
  const history::RunId& run = clean.run.run_id;
  const id::ObjectId result = *clean.application->result_checkpoint_id;
  const workspace::WorkspaceId workspace{{0x33}};
  const id::ObjectId changed =
      l.files({{"a", "A\n2\nC\n"}, {"k", "k main\n"}, {"n", "other\n"}, {"x/y/z", "deep\n"}}, {result});
  l.capture(run, workspace, changed, result);
  l.restore(run, workspace, l.main_checkpoint, "a");
}

}  // namespace quorl::ledger::test
