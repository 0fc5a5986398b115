// What the read-only Workspace commands (status, diff, show) share before
// they compare anything: the format gate, the repository control lock with
// `workspaces` and `tmp` open beneath it, and the comparison's inputs, all
// read under that lock from one load of history.
//
// A comparison holds the loaded Workspace, the Checkpoint it is compared
// against, the current Capture Policy and the projection of the live root
// under it. The history it was loaded from is dropped before the projection's
// walk is taken; the lock stays with the caller. Nothing here writes.
//
// A status also needs the metadata scan of the root: the path and kind of
// every entry. The projection's walk lists every directory it enters and
// inspects every name it does not leave out, so when it leaves none out
// (every entry on disk tracked, none excluded) it has seen what the scan
// would list, and the scan's answer is taken from its entries. That stands
// only where the scan would have walked the same tree: when no mount point
// lies below the root (the scan never crosses one, the projection does)
// and the entries are within the scan's bounds of names and path bytes;
// otherwise, or when the walk leaves a name out, the scan is made. It then
// runs on a thread of its own from the moment the walk first leaves a name
// out, while the walk goes on, and keeps its answer, failure included, for
// the caller to meet where it used to make the scan. Both walks only read,
// so neither sees the other; when no thread can be started the scan is made
// after the projection. While set_walked_metadata_ignored(true) (the
// program, started with QUORL_TEST_IGNORE_WALKED_METADATA=1), the scan is
// always made, on its thread from the moment the Workspace is loaded.
//
// The projection's walk needs the root, the current Capture Policy and the
// stat cache of that policy, nothing of the record's Checkpoints. When
// history records the policy, it is read as soon as the Workspace is
// opened, before the record's Run and descent are checked (whose inspection
// of the Checkpoints is most of a load), and the walk runs on a thread of
// its own beside those checks: the same walk under the same policy, only
// sooner. Its answer and its failure are taken where the walk used to
// start, after every check before it, so a check that fails still wins;
// a policy that cannot be read fails there too, where it was read, and
// no walk starts early then. A policy derived from the last Checkpoint
// tracks the paths of that Checkpoint's Trees: when the inspection among
// the checks has read every one of them ahead (TreeVerificationCache::
// on_trees_kept), the policy is made from their listing and the walk
// starts beside the proof of the Checkpoint's Blobs. That listing is the
// one the policy is later derived from, in the command's memo, so the two
// are one policy; should they differ the early walk is dropped and the
// walk made where it used to be. Anything short of every Tree read (a
// Tree that fails to read, one verified before and so not read, a graph
// past the read-ahead's bounds, a Checkpoint other than the last) leaves
// the walk where it was. While set_workspace_walk_serial(true), every walk
// starts where it used to.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/source/preview.hpp"
#include "id/id.hpp"
#include "ledger/lock/history_lock.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/ids.hpp"
#include "workspace/scan/scan.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// RepositoryUpgradeRequired (the format, 2) for a repository that keeps no
// history.
Result<void> require_workspace_read_format(const repository::Repository& repo);

struct HeldWorkspaceDirectories {
  ledger::HistoryLock lock;
  unix_fs::DirFd workspaces;
  unix_fs::DirFd tmp;
};

// The control lock (shared or exclusive), then `workspaces` and `tmp`
// opened for `workspace`; the first failure unchanged, nothing held after it.
Result<HeldWorkspaceDirectories> hold_workspace_directories(const repository::Repository& repo,
                                                            const WorkspaceId& workspace, bool exclusive);

struct WorkspaceComparison {
  LoadedWorkspace loaded;
  // The requested Checkpoint, else the effective baseline.
  id::ObjectId compared;
  capture_policy::CapturePolicy policy;
  checkpoint::WorkspaceProjection projection;
  // With `scan_metadata`: scan_workspace_metadata_with_path_budget of the
  // root with the path budget, as it answered; none without.
  std::optional<Result<std::vector<WorkspaceMetadataEntry>>> scanned{};
};

// Under `lock`: history loaded whole; the Workspace loaded with it
// (WorkspaceNotFound, InvalidWorkspace, SourceChanged); its record's base
// and last Checkpoints free of a top-level `.git`; the Checkpoint compared
// (`requested`, else the effective baseline) free of one too
// (UnsupportedSourceCheckpoint); the current Capture Policy; the root
// projected under it. Every failure of those services unchanged; a failed
// projection drops what the scan answered.
Result<WorkspaceComparison> load_workspace_comparison(const repository::Repository& repo,
                                                      const ledger::HistoryLock& lock,
                                                      const unix_fs::DirFd& workspaces,
                                                      const WorkspaceId& workspace,
                                                      const std::optional<id::ObjectId>& requested,
                                                      bool scan_metadata = false);

void set_walked_metadata_ignored(bool ignored);
bool walked_metadata_ignored();

// While set (the program, started with QUORL_TEST_SERIAL_WORKSPACE_WALK=1),
// the projection walks only after the policy is read, as described below.
void set_workspace_walk_serial(bool serial);
bool workspace_walk_serial();

// Whether `failure` is the refusal of a `.quorl` entry in the Workspace
// root at `root_path`, which the scan and the projection both report.
bool is_reserved_control_entry_refusal(const error::Error& failure, std::string_view root_path);

}  // namespace quorl::workspace
