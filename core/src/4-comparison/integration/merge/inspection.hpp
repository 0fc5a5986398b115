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
// - ProvenExpansionInspector: inspections the caller makes without the
//   expansion bounds through a memo of its own (history replay's) stand for
//   inspections with them when their counts prove every bound holds (the
//   walks differ in nothing else, so the answer is the one the bounded walk
//   gives); any other Checkpoint, and every one whose inspection failed, is
//   asked of the inspector it wraps, which reports the failure exactly.
// - Replay supplies its own implementation over its verification cache.
//
// Descent and root loading take the same strategy, so one computation sees
// every Checkpoint through one inspector.
#pragma once

#include <functional>
#include <optional>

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

class ProvenExpansionInspector final : public CheckpointInspector {
 public:
  // The caller's inspection of a Checkpoint without the expansion bounds,
  // or none when it failed.
  using Remembered = std::function<std::optional<checkpoint::CheckpointInspection>(const id::ObjectId&)>;

  // `expansion` says whether `fallback` inspects with the expansion bounds;
  // without them a remembered inspection is the answer as it is.
  ProvenExpansionInspector(Remembered remembered, CheckpointInspector& fallback, bool expansion)
      : remembered_(std::move(remembered)), fallback_(fallback), expansion_(expansion) {}
  Result<checkpoint::CheckpointInspection> inspect(const id::ObjectId& checkpoint_id) override;

 private:
  Remembered remembered_;
  CheckpointInspector& fallback_;
  bool expansion_;
};

// Whether a Checkpoint with these counts passes every expansion bound of an
// inspection: its expanded entries (every file, link and directory below
// the root) bound both entry counts a walk keeps, and its file bytes the
// byte count.
bool counts_within_expansion_bounds(const checkpoint::MaterializeStats& stats);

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
