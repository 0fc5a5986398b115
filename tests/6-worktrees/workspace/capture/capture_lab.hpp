// A retained Workspace written by hand beside its Run (Workspace creation
// is not needed to test capture): a container on the Run's base whose root
// holds the base's one file "f", and the keyed capture of it. Header-only,
// since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "checkpoint/tree/entries.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "support/files.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/capture/capture.hpp"
#include "workspace/record.hpp"

namespace quorl::workspace::test {

inline const WorkspaceId kCaptured = workspace_of(0x5c);

class CaptureLab : public BaselineLab {
 public:
  CaptureLab() {
    write_container(record(kCaptured));
    put("f", "base");
  }

  std::string root() const { return root_path(kCaptured); }

  // A file of the root holding `content`.
  void put(const std::string& path, const std::string& content) const {
    quorl::test::write_file(root() + "/" + path, content, 0644);
  }

  Result<WorkspaceCaptureResult> take(const std::string& key, std::optional<id::ObjectId> parent = std::nullopt) {
    return capture_workspace_idempotent(repo(), kCaptured, parent, key, lab.installer);
  }

  // The record as it is on disk.
  WorkspaceRecord stored_record() const { return WorkspaceRecord::decode(record_bytes(kCaptured)).value(); }

  // Writes the record back as naming `last`, as a capture cut off before
  // its rewrite leaves it.
  void set_last(const id::ObjectId& last) const {
    quorl::test::write_file(record_path(kCaptured), record(kCaptured, last).encode(), 0600);
  }

  // Every path of a Checkpoint with its entry.
  std::vector<checkpoint::CheckpointEntry> entries(const id::ObjectId& checkpoint) const {
    return checkpoint::checkpoint_entries(repo(), checkpoint).value();
  }

  // The capture Events history holds for the Workspace.
  std::vector<ledger::CheckpointCaptureView> captures() const {
    const ledger::LockedHistorySnapshot history = snapshot();
    std::vector<ledger::CheckpointCaptureView> found;
    for (const auto& capture : history.snapshot.checkpoint_captures)
      if (capture.workspace_id == kCaptured) found.push_back(capture);
    return found;
  }
};

}  // namespace quorl::workspace::test
