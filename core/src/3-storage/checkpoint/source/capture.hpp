// Capture into a Checkpoint: the one way a live directory becomes a new
// Checkpoint. The directory is walked as a root (capture_walk.hpp), the
// Checkpoint is built over the resulting root Tree and the optional parent,
// and it is stored last, after its whole Tree graph is durable, unless the
// caller only identifies. Where one flush of the file system can be trusted,
// the walk's Blobs and Trees go through one write batch (store/batch.hpp),
// committed before the Checkpoint is stored; elsewhere each is stored
// durably on its own. A failure leaves whatever the walk already stored:
// immutable, unreferenced objects that a retry finds again and counts as
// reused (a batch that was not committed leaves nothing but removes its
// staging files). A capture told what it must make (CaptureOptions::expected)
// publishes nothing of a directory that no longer makes it.
//
// Every writer of a Checkpoint stores it only once its whole graph is
// durable (a batch's commit, or each object flushed with its shard and the
// directories above it, the ones found stored included: store.hpp), and no
// object file is ever removed, so every
// object of the graph of a stored Checkpoint is durable. A storing capture
// told the objects of its parent's graph (CaptureOptions::durable_graph)
// therefore flushes no shard directory for one of them it finds stored: an
// unchanged tree over its parent flushes none but the new Checkpoint's. The
// graph is told either by a memo that only inspections of stored
// Checkpoints filled (objects_verified_in), or, where the parent was
// inspected through a memo that other steps fill too (a command's), by the
// parent's Trees themselves (stored_graph_of): an object a memo holds
// because some other step found it stored may still wait for its flush.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "checkpoint/source/capture_walk.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

// For tests that compare both paths: while set, durable_graph is not
// consulted and every shard of an object found stored is flushed. The
// program sets it when started with QUORL_TEST_IGNORE_DURABLE_GRAPH=1 in its
// environment.
void set_durable_graph_ignored(bool ignored);
bool durable_graph_ignored();

// The objects `memo` verified, as CaptureOptions::durable_graph, for a memo
// that only inspections of stored Checkpoints filled; `memo` is borrowed for
// the life of the answer.
std::function<bool(const id::ObjectId&)> objects_verified_in(const TreeVerificationCache& memo);

// Every Tree and Blob of the graph of the stored Checkpoint `checkpoint_id`,
// as CaptureOptions::durable_graph: the Checkpoint is inspected first (the
// command's memo when one is open, as inspect_checkpoint does), then its
// Trees are read as read_tree reads them, each once.
Result<std::function<bool(const id::ObjectId&)>> stored_graph_of(const repository::Repository& repo,
                                                                 const id::ObjectId& checkpoint_id);

// Captures the directory `dir` (borrowed; `display_path` names it in
// messages) under `options`. A parent is inspected first, so a parent that
// is missing, of another kind or with an invalid Tree graph fails before
// anything is read; through `parent_inspections` when the caller lends a
// memo (one that knows Blobs by status, say: the capture only names its
// parent and hands none of its bytes to anyone), else with no memo.
Result<CaptureOutcome> capture_checkpoint_from_directory(const repository::Repository& repo,
                                                         const unix_fs::DirFd& dir, std::string_view display_path,
                                                         const std::optional<id::ObjectId>& parent,
                                                         const CaptureOptions& options,
                                                         TreeVerificationCache* parent_inspections = nullptr);

// Stores the Checkpoint over `root_tree_id` and the optional parent for a
// capture whose storing walk would find every object already stored: the
// root Tree must be one of the graph of a stored Checkpoint, verified in
// this process, so durable with all it holds (above), and `counts` the
// capture's. Every object of the Tree graph counts as reused, as that walk
// counts what it finds; the Checkpoint counts as written, or as reused when
// it is found stored.
Result<CaptureOutcome> store_checkpoint_over_stored_root(const repository::Repository& repo,
                                                         const id::ObjectId& root_tree_id,
                                                         const std::optional<id::ObjectId>& parent,
                                                         const MaterializeStats& counts);

}  // namespace quorl::checkpoint
