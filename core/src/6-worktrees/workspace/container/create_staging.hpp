// A new Workspace container is never built in place. It is built whole in
// `tmp` under its creation's staging name, every file and directory of it
// made durable, and only then moved into `workspaces` by one rename that
// never replaces:
//
//   tmp/.workspace-create-<64 hex of the local operation ID>/   0700
//       record   0600, the 154-byte record of the create request
//       root     created 0700; the last Checkpoint materialised, then 0755
//        |
//        |  rename, no replace
//        v
//   workspaces/workspace:v1:<32 hex>/
//
// The create request (create_request.hpp) is the record's four fields
// (Run, base Checkpoint, last Checkpoint, Workspace ID); the record written
// is exactly the request.
//
// Durability order: `record` is synced before `root` exists; `root` and the
// staging directory before `tmp`; at publication `tmp`, the source, before
// `workspaces`, the destination. Since the move is one rename, a crash
// leaves the container under exactly one of its two names.
//
// Identity: after each create and rename the name is looked at again
// without following a link and must still be the entry this process made or
// opened (device and inode), else SourceChanged at its display path. An
// attempt that finds its staging entry or its container already there
// validates it against the request instead of building a second one; a
// staging entry is also checked to hold exactly the last Checkpoint, while a
// published container, whose root the user may already have changed, is
// not compared.
//
// Building, publishing and validating never remove what they made: every
// failure leaves its residue for the creation to find. A staging entry that
// fails validation, or one left by a creation that can no longer finish, is
// taken away only by purge_workspace_create_staging. Callers hold the repository control lock
// exclusively. Display paths are the control path joined with entry names
// and serve only in messages.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "local_operation/record.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/create_request.hpp"

namespace quorl::checkpoint::stat_cache {
class Gathering;
}

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

inline constexpr std::string_view kCreateStagingPrefix = ".workspace-create-";

// ".workspace-create-" and the 64 hex digits of `operation` (82 bytes).
std::string workspace_create_staging_name(const local_operation::LocalOperationId& operation);

// Builds the container of `request` in `tmp` under `staging_name`, which
// must not exist. Io, in order: "create Workspace operation staging"
// (staging path), "create Workspace record", "write Workspace record",
// "sync Workspace record", "verify Workspace record" (record path),
// "create Workspace root" (root path); the materialisation's failures
// unchanged; "sync Workspace root" (root path), "sync Workspace staging",
// "verify Workspace staging" (staging path), "sync Workspace operation
// staging directory" (`tmp`). SourceChanged at the record path when the
// name `record` is not the file written, at the staging path when the
// staging name is not the directory made. With `gathered`, the root's
// regular files are added to it as they are written
// (checkpoint::materialize_checkpoint_into_directory).
Result<void> create_workspace_operation_staging(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                                std::string_view staging_name, const WorkspaceCreateRequest& request,
                                                checkpoint::stat_cache::Gathering* gathered = nullptr);

// Moves the staging entry `staging_name` of `tmp` to the container name of
// `request` in `workspaces`, never over an existing entry, and syncs `tmp`
// then `workspaces`. Io "open Workspace operation staging" (staging path),
// "publish Workspace", "verify published Workspace" (container path), "sync
// Workspace operation staging directory" (`tmp`), "sync published Workspace
// directory" (`workspaces`); SourceChanged at the container path when the
// container name is not the directory opened.
Result<void> publish_workspace_operation_staging(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                                 const unix_fs::DirFd& tmp, std::string_view staging_name,
                                                 const WorkspaceCreateRequest& request);

// Checks the container `entry_name` of `parent` that an earlier attempt
// left: the staging entry in `tmp` when `staged`, else the container in
// `workspaces`. Io "open Workspace create target" (display path) when
// descriptors or memory ran out, else InvalidWorkspace with the request's
// ID "cannot open Workspace create target without crossing mounts:
// {cause}"; Io "verify
// Workspace create target" and SourceChanged at the display path; the
// loader's failures unchanged; "Workspace create target does not match its
// retained request" unless Run, base and last Checkpoint are the request's;
// when staged, the derived policy's and the comparison's failures unchanged
// and "Workspace create staging source does not match its retained
// Checkpoint" unless `root` projects to exactly the last Checkpoint and has
// its finished mode 0755 (Io "verify Workspace create target" at the root's
// path when its status cannot be read); then
// the re-verification's failures unchanged.
Result<void> validate_created_workspace(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                        const unix_fs::DirFd& parent, std::string_view entry_name,
                                        const ledger::LockedHistorySnapshot& history, const WorkspaceCreateRequest& request,
                                        bool staged);

// Removes this operation's staging entry `staging_name` from `tmp`, whatever
// an interrupted build left of it (a torn record, a partly materialised
// root): the bounded purge, each entry proved the one inspected right
// before it goes, then `tmp` synced. The entry lives only under a name
// reserved to the operation and was never published, so nothing of it is
// anyone else's. False when there is none. The probe's Io "inspect
// Workspace lifecycle entry", then the purge's failures at the staging
// path; what was removed before a failure stays removed.
Result<bool> purge_workspace_create_staging(std::string_view control_path, const unix_fs::DirFd& tmp,
                                            std::string_view staging_name, const WorkspaceId& workspace);

}  // namespace quorl::workspace
