// Three read-only views of one retained Workspace:
//
//   diff_workspace      what a capture would change: the projection of the
//                       root under the current Capture Policy against the
//                       effective baseline, or against any Checkpoint the
//                       caller names (it need not descend from the base);
//   show_workspace      the Workspace's root, Run, base Checkpoint and the
//                       effective baseline as its last Checkpoint, which a
//                       record left behind by an interrupted capture does
//                       not hide;
//   workspace_is_clean  whether a root holds exactly a baseline under a
//                       policy with nothing on disk the policy does not
//                       track, for the callers that may drop a Workspace.
//
// Diff and show take the repository control lock exclusively for the whole
// call, because a legacy pending removal of the Workspace is rolled back
// before anything is read; apart from that nothing is written. Diff refuses
// a Workspace a restore may still be rewriting; show does not ask, so it
// still answers while a restore awaits recovery. workspace_is_clean runs
// under its caller's lock and Workspace load.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

struct WorkspaceDiffView {
  WorkspaceId workspace_id;
  history::RunId run_id;
  // The requested Checkpoint, else the effective baseline.
  id::ObjectId checkpoint_id;
  capture_policy::CapturePolicyId capture_policy_id;
  // One per differing path, ascending by raw path bytes.
  std::vector<diff::DiffEntry> changes;

  friend bool operator==(const WorkspaceDiffView&, const WorkspaceDiffView&) = default;
};

struct WorkspaceShowView {
  std::string path;  // the Workspace's `root`
  WorkspaceId workspace_id;
  history::RunId run_id;
  id::ObjectId base_checkpoint_id;
  // The effective baseline, not the record's last Checkpoint field.
  id::ObjectId last_checkpoint_id;

  friend bool operator==(const WorkspaceShowView&, const WorkspaceShowView&) = default;
};

// RepositoryUpgradeRequired (format, 2) below format 2; then the lock and
// the directories; the restore guard; the legacy rollback; the comparison's
// failures (comparison.hpp), `checkpoint` standing for the baseline when
// given.
Result<WorkspaceDiffView> diff_workspace(const repository::Repository& repo, const WorkspaceId& workspace,
                                         const std::optional<id::ObjectId>& checkpoint);

// As diff_workspace without the restore guard, the `.git` checks, the
// policy and the projection.
Result<WorkspaceShowView> show_workspace(const repository::Repository& repo, const WorkspaceId& workspace);

// False when the root holds a `.quorl` entry, when the metadata scan (path
// budget as `path_budget`) meets a path that is not exactly one of the
// policy's tracked paths (directories included), or when the root does not
// project to the baseline's root Tree; every other failure of the scan and
// the projection unchanged. With `known` (the root's stat cache), the files
// it stands for are not read.
Result<bool> workspace_is_clean(const repository::Repository& repo, const unix_fs::DirFd& root,
                                std::string_view root_path, const id::ObjectId& baseline,
                                const capture_policy::CapturePolicy& policy, bool path_budget,
                                const checkpoint::stat_cache::Known* known = nullptr);

}  // namespace quorl::workspace
