// One retained Workspace opened for one command, and the steps that keep
// relying on it: its identity re-checked, its Checkpoints judged, the live
// Workspaces listed, its record replaced.
//
// Loading turns a Workspace ID into a LoadedWorkspace. The container
// `workspaces/<ID text>` is opened without following a link or crossing a
// mount and proved by name; it must be a mode 0700 directory holding exactly
// `record` and `root`. The record is opened as a no-follow regular file that
// must be 0600 and 154 bytes, read through a 155-byte limit, and inspected
// again: device, inode, mode, size and both change times unchanged, exactly
// 154 bytes read and the name still the open file. Only then is it decoded.
// The record must name the container's Workspace; `root` is opened without
// following a link or crossing a mount and proved by name. A mount there
// would put another file system's tree, possibly one of other users, under
// every later read and write of the Workspace. Then history is asked: the
// record's base Checkpoint must be the Run's base, and its last Checkpoint
// must equal or descend from the base.
//
// Every refusal while loading is InvalidWorkspace carrying the expected
// Workspace ID, with the reasons below; an entry replaced between two
// inspections is SourceChanged at the entry's path; a step that ran out of
// descriptors or memory is the I/O failure it is. The Run's and the
// descent's failures are returned unchanged.
//
// A LoadedWorkspace owns its container, root and record handles for the
// command's lifetime. verify_loaded_identity compares the names against
// those handles, so a container moved away and replaced by another one of
// the same name is caught even though the new one would load cleanly.
//
// replace_record is the one way the record changes: the new record is
// written whole under "workspace-record-<32 hex>" in `tmp`, synced, proved
// by name, renamed over `record`, proved by name again, and the container
// and `tmp` synced. At every instant the container holds the old or the new
// whole record; an interruption before the rename leaves the old record and
// at most one staging file, which is never removed here: the next holder of
// the exclusive history lock sweeps it. A replacement
// retires the record file a LoadedWorkspace holds open: re-verifying that
// value afterwards reports SourceChanged, so a caller that goes on loads
// the Workspace again.
//
// Everything runs on the command's thread under the repository control lock
// the caller holds; nothing here takes a lock or writes history.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/lock/staging_sweep.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"
#include "workspace/record.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

inline constexpr std::string_view kRecordStagingPrefix = ledger::kWorkspaceRecordStagingPrefix;
inline constexpr int kRecordStagingAttempts = 128;

struct LoadedWorkspace {
  std::string path;  // the root: control path, `workspaces`, the container, `root`
  WorkspaceId workspace_id;
  history::RunId run_id;
  id::ObjectId base_checkpoint_id;  // the Run's base Checkpoint
  id::ObjectId last_checkpoint_id;  // equals or descends from the base
  unix_fs::DirFd container;
  unix_fs::DirFd root;
  unix_fs::File record_file;  // open read-only, for later identity checks
};

// The Workspace `workspace` below `workspaces`, its Run read from the
// history loaded under `lock` (ledger::show_run_locked).
// WorkspaceNotFound when the container does not exist; InvalidWorkspace
// "cannot open {path} as a no-follow directory: {cause}" for any other
// entry (a link is not followed), "cannot verify Workspace directory
// identity: {cause}"; SourceChanged at the container path; then as
// load_workspace_from_container_inner.
Result<LoadedWorkspace> load_workspace(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                       const unix_fs::DirFd& workspaces, const WorkspaceId& workspace);
// The same, the Run read from `history`.
Result<LoadedWorkspace> load_workspace_with_history(const repository::Repository& repo,
                                                    const ledger::HistoryLock& lock,
                                                    const unix_fs::DirFd& workspaces, const WorkspaceId& workspace,
                                                    const ledger::LockedHistorySnapshot& history);

// load_workspace_with_history in two steps, for a caller that reads the
// root in between: the Workspace opened with every failure the load meets
// up to its Run, then the Run's and the descent's failures of its record.
Result<LoadedWorkspace> open_workspace_with_history(const repository::Repository& repo,
                                                    const ledger::HistoryLock& lock,
                                                    const unix_fs::DirFd& workspaces, const WorkspaceId& workspace,
                                                    const ledger::LockedHistorySnapshot& history);
Result<void> check_loaded_workspace(const repository::Repository& repo, const LoadedWorkspace& loaded,
                                    const ledger::LockedHistorySnapshot& history);

// The Workspace in the open `container` (at `container_path`), expected to
// be `workspace`; the Run read from `history` when given, else under `lock`.
// InvalidWorkspace with the ID, in order: the mode of the container
// (require_private_directory); "cannot enumerate Workspace container:
// {cause}"; "Workspace container must contain exactly `record` and
// `root`"; the failures of read_record; "Workspace record identifies {id},
// not directory {expected}"; "cannot open Workspace root as a no-follow
// directory: {cause}", "cannot verify Workspace root identity: {cause}"
// (SourceChanged at the root's path); the Run's failures; "recorded base
// Checkpoint {base} differs from Run {run} base {run base}"; the descent's
// failures; "recorded last Checkpoint {last} does not descend from base
// {base}".
Result<LoadedWorkspace> load_workspace_from_container_inner(const repository::Repository& repo,
                                                            const ledger::HistoryLock& lock,
                                                            const WorkspaceId& workspace, std::string container_path,
                                                            unix_fs::DirFd container,
                                                            const ledger::LockedHistorySnapshot* history);

// The record of a container as read, with its still-open file.
struct ReadRecord {
  unix_fs::File file;
  WorkspaceRecord record;
};

// `record` of `container` read as described above. InvalidWorkspace with the
// ID: "cannot open Workspace record as a no-follow regular file: {cause}",
// "cannot inspect Workspace record: {cause}", "Workspace record must be a
// mode 0600 file of exactly 154 bytes", "cannot read Workspace record:
// {cause}", "cannot reinspect Workspace record: {cause}", "cannot verify
// Workspace record identity: {cause}", "invalid Workspace record:
// {decoder's reason}"; SourceChanged at the record's path when the file
// changed while it was read or the name denotes another entry.
Result<ReadRecord> read_record(const unix_fs::DirFd& container, std::string_view container_path,
                               const WorkspaceId& workspace);

// The container named by the Workspace ID's text below `workspaces`, its
// `root` and its `record` are still the entries `loaded` holds open: Io
// "reverify Workspace directory identity" (container path), "reverify
// Workspace root identity" (the root path), "reverify Workspace record
// identity" (the record path) when an entry cannot be inspected;
// SourceChanged at the root path for any mismatch.
Result<void> verify_loaded_identity(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                    const LoadedWorkspace& loaded);
// The same for a container named `container_name`.
Result<void> verify_loaded_identity_at_name(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                            const LoadedWorkspace& loaded, std::string_view container_name);

// UnsupportedSourceCheckpoint (the Checkpoint, ".git") for the first of the
// base and last Checkpoints whose root Tree holds an entry `.git`; lookup
// failures unchanged.
Result<void> require_supported_workspace_record(const repository::Repository& repo, const LoadedWorkspace& loaded);

// Every Workspace ID named in `workspaces`, ascending by bytes.
// InvalidWorkspace without an ID: "cannot enumerate Workspace state:
// {cause}", and "unrecognized entry `{name}` in {path}" for the first name,
// in byte order, that is not the text of a Workspace ID.
Result<std::vector<WorkspaceId>> live_workspace_ids(std::string_view control_path, const unix_fs::DirFd& workspaces);

// Replaces the `record` of `container` (the container of
// `record.workspace_id` below `workspaces`) by `record`, as described above.
// Io with the actions "verify Workspace before record update", "open
// repository temporary directory for Workspace record update", "create
// Workspace record staging file", "write Workspace record staging file",
// "sync Workspace record staging file", "verify Workspace record staging
// file", "publish updated Workspace record", "verify updated Workspace
// record", "sync Workspace after record update", "sync repository temporary
// directory after Workspace record update", "reverify Workspace after record
// update"; SourceChanged where a name no longer denotes its handle;
// InvalidWorkspace "could not allocate a Workspace record staging file"
// after 128 taken names; the random source's failure unchanged.
Result<void> replace_record(const repository::Repository& repo, const unix_fs::DirFd& control,
                            const unix_fs::DirFd& workspaces, const unix_fs::DirFd& container,
                            const WorkspaceRecord& record);

// InvalidRepository at the control path joined with `local-operations`,
// "invalid Workspace local operation: {detail}": a Workspace receipt that
// does not hold what its family writes.
error::Error invalid_workspace_local_operation(std::string_view control_path, std::string_view detail);

}  // namespace quorl::workspace
