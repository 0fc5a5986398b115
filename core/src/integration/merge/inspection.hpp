// How an Integration computation inspects Checkpoints: one small interface
// with an implementation per caller. Every inspection verifies the
// Checkpoint's whole Tree graph and returns its root Tree, parents and
// counts, or the error that the computation returns unchanged.
//
// - FullCheckpointInspector: a full inspection, with or without the
//   expansion bounds; subtrees and Blobs the inspected Checkpoints share are
//   verified once per inspector (the inspection's own memo never changes a
//   verdict or an error).
// - ScopedCheckpointInspector: the expansion inspection answered by a memo
//   the caller lends for a whole replay, each Checkpoint inspected at most
//   once while the memo keeps it.
// - Replay supplies its own implementation over its verification cache.
//
// Descent and root loading take the same strategy, so one computation sees
// every Checkpoint through one inspector.
#pragma once

#include "base/result.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "checkpoint/tree/scoped_inspections.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "integration/merge/node.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::integration {

class CheckpointInspector {
 public:
  virtual ~CheckpointInspector() = default;
  virtual Result<checkpoint::CheckpointInspection> inspect(const id::ObjectId& checkpoint_id) = 0;
};

class FullCheckpointInspector final : public CheckpointInspector {
 public:
  // `expansion` turns the expansion bounds on.
  FullCheckpointInspector(const repository::Repository& repo, bool expansion) : repo_(repo), expansion_(expansion) {}
  Result<checkpoint::CheckpointInspection> inspect(const id::ObjectId& checkpoint_id) override;

 private:
  const repository::Repository& repo_;
  bool expansion_;
  checkpoint::TreeVerificationCache verified_ = checkpoint::command_verification_cache();
};

class ScopedCheckpointInspector final : public CheckpointInspector {
 public:
  ScopedCheckpointInspector(const repository::Repository& repo, checkpoint::ScopedCheckpointInspections& scope)
      : repo_(repo), scope_(scope) {}
  Result<checkpoint::CheckpointInspection> inspect(const id::ObjectId& checkpoint_id) override;

 private:
  const repository::Repository& repo_;
  checkpoint::ScopedCheckpointInspections& scope_;
};

// True when `descendant` is `ancestor` or reaches it through parent links.
// The ancestor is inspected first; then every Checkpoint visited, once each,
// depth-first with parents in their listed order. The first inspection error
// is returned.
Result<bool> checkpoint_descends_from(const id::ObjectId& descendant, const id::ObjectId& ancestor,
                                      CheckpointInspector& inspector);

// Inspects `checkpoint_id` and loads its root Tree at depth 0.
Result<Node> load_checkpoint_root_with_inspector(const repository::Repository& repo, const id::ObjectId& checkpoint_id,
                                                 CheckpointInspector& inspector, TreeLoadMemo* memo = nullptr);

}  // namespace quorl::integration
