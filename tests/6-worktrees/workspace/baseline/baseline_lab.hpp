// A Workspace container beside a history that records Capture Policies,
// captures and restores of it, appended as writers append them, so that
// every history here is one the replay accepts. Header-only, since the test
// build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capture_policy/capture_policy.hpp"
#include "history/event_payload.hpp"
#include "ledger/append/writer.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "operation/operation.hpp"
#include "workspace/container/container_lab.hpp"

namespace quorl::workspace::test {

class BaselineLab : public ContainerLab {
 public:
  BaselineLab() { history().put(policy); }

  ledger::test::HistoryLab& history() { return lab.lab; }

  // A stored Checkpoint of one file "f" holding `content`, on `parent`.
  id::ObjectId checkpoint(const std::string& content, const id::ObjectId& parent) {
    return lab.checkpoint(content, {parent});
  }

  // Another Run of the Road's Change and Actor on the same base.
  history::RunId other_run() { return lab.run(road.change, road.actor, road.base); }

  // Records `tracked` (stored here) as the Workspace's policy, replacing
  // `previous`.
  void set_policy(const WorkspaceId& workspace, const capture_policy::CapturePolicy& tracked,
                  std::optional<capture_policy::CapturePolicyId> previous = std::nullopt) {
    history().put(tracked);
    auto request = history::CapturePolicyUpdateRequestV1::make(previous, tracked.tracked_paths(), {}, {}, {}).value();
    const digest::Digest digest = operation::capture_policy_update_request_digest(road.run, workspace, request);
    append(history::CapturePolicySet{road.run, workspace, previous, tracked.id(), std::move(request),
                                     history().mutation(road.actor, digest, key())});
  }

  // Records a capture of `workspace` by `run` into `captured`, a Checkpoint
  // of one file of `bytes` bytes on `parent`, under `policy`.
  void capture(const WorkspaceId& workspace, const id::ObjectId& captured, const id::ObjectId& parent,
               std::uint64_t bytes, std::optional<history::RunId> run = std::nullopt) {
    const history::RunId by = run.value_or(road.run);
    append(history::WorkspaceCheckpointCaptured{
        by, workspace, captured, parent, policy.id(), {1, 1, 0, bytes, 0, 0},
        history().mutation(road.actor,
                           operation::workspace_capture_request_digest(by, workspace, parent, policy.id()),
                           key())});
  }

  // Records a restore of "f" in `workspace` from `source`, whose "f" holds
  // `content`; the Workspace's policy must be `policy`.
  void restore(const WorkspaceId& workspace, const id::ObjectId& source, const std::string& content) {
    const auto entry =
        history::RestoredPathEntry::make(object::EntryKind::File, false, history().blob(content)).value();
    append(history::WorkspacePathRestored{
        road.run, workspace, source, policy.id(), "f", entry,
        history().mutation(road.actor, operation::workspace_restore_request_digest(road.run, workspace, source,
                                                                                    policy.id(), "f"),
                           key())});
  }

  void append(history::EventPayload payload) {
    ledger::test::Session session(history());
    auto appended = session.append(std::move(payload));
    ASSERT_TRUE(appended) << appended.error().message();
  }

  // The history on disk, loaded under the shared lock.
  ledger::LockedHistorySnapshot snapshot() const {
    const ledger::HistoryLock held = lock();
    return ledger::locked_history_snapshot(repo()).value();
  }

  // A key of its own for each Workspace mutation, apart from the keys of the
  // Road's registrations.
  std::string key() { return "workspace-key-" + std::to_string(++keys_); }

  // The one policy of captures and restores: it tracks "f".
  capture_policy::CapturePolicy policy = capture_policy::CapturePolicy::make({"f"}, {}).value();

 private:
  int keys_ = 0;
};

}  // namespace quorl::workspace::test
