// A stored history with Workspace captures for the Checkpoint lists: two
// Runs, three Workspaces and four stored Checkpoints.
//
//   base     the Runs' base; no capture produced it
//   early    captured first by the Run (Workspace one), then by the other
//            Run (Workspace three): one Checkpoint of two captures
//   late     captured by the Run (Workspace two) after `early`
//   loose    stored, named by no Event
//
// `early` is the greater of the two captured IDs, so the Run's capture order
// (early, late) is the reverse of ID order. Header-only, since the test
// build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "capture_policy/capture_policy.hpp"
#include "history/event_payload.hpp"
#include "ledger/history_lab.hpp"
#include "operation/operation.hpp"
#include "workspace/ids.hpp"

namespace quorl::ledger::test {

class CheckpointCaptureLab {
 public:
  CheckpointCaptureLab()
      : b(lab.basics()),
        other_run(start_other_run()),
        captured_(std::minmax(lab.checkpoint("one", {b.base}), lab.checkpoint("two", {b.base}))),
        early(captured_.second),
        late(captured_.first),
        loose(lab.checkpoint("loose")),
        first_capture(capture(b.run, kWorkspaceOne, early)),
        late_capture(capture(b.run, kWorkspaceTwo, late)),
        other_capture(capture(other_run, kWorkspaceThree, early)) {
    lab.store_events();
  }

  const repository::Repository& repo() const { return lab.repo(); }

  // Every stored Checkpoint in ID order.
  std::vector<id::ObjectId> stored() const {
    std::vector<id::ObjectId> ids{b.base, early, late, loose};
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  static constexpr workspace::WorkspaceId kWorkspaceOne{{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  static constexpr workspace::WorkspaceId kWorkspaceTwo{{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};
  static constexpr workspace::WorkspaceId kWorkspaceThree{{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}};

  HistoryLab lab;
  HistoryLab::Basics b;
  history::RunId other_run;
  capture_policy::CapturePolicy policy = stored_policy();

 private:
  std::pair<id::ObjectId, id::ObjectId> captured_;

 public:
  id::ObjectId early;
  id::ObjectId late;
  id::ObjectId loose;
  id::ObjectId first_capture;
  id::ObjectId late_capture;
  id::ObjectId other_capture;

 private:
  history::RunId start_other_run() {
    const history::RunId run = lab.run(b.change, b.actor, b.base);
    lab.emit(history::RunStarted{run});
    return run;
  }

  capture_policy::CapturePolicy stored_policy() {
    capture_policy::CapturePolicy tracked = capture_policy::CapturePolicy::make({"f"}, {}).value();
    lab.put(tracked);
    return tracked;
  }

  // The Workspace's policy set, then its capture of `captured` on the base;
  // the capture Event's ID.
  id::ObjectId capture(const history::RunId& run, const workspace::WorkspaceId& workspace,
                       const id::ObjectId& captured) {
    auto request = history::CapturePolicyUpdateRequestV1::make(std::nullopt, {"f"}, {}, {}, {}).value();
    const digest::Digest set_digest = operation::capture_policy_update_request_digest(run, workspace, request);
    lab.emit(history::CapturePolicySet{run, workspace, std::nullopt, policy.id(), std::move(request),
                                       lab.mutation(b.actor, set_digest)});
    return lab.emit(history::WorkspaceCheckpointCaptured{
        run, workspace, captured, b.base, policy.id(), {1, 1, 0, 3, 1, 0},
        lab.mutation(b.actor, operation::workspace_capture_request_digest(run, workspace, b.base, policy.id()))});
  }
};

}  // namespace quorl::ledger::test
