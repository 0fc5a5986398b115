// The removal marker file in `tmp` and the outcome of a completed removal
// receipt.
//
// A removal publishes its marker when it crosses its destructive boundary
// and removes it after its receipt is completed; the marker binds the file
// to one receipt (operation ID and request digest), never to a Workspace.
// Its file is exactly the 105 encoded bytes (removal_format.hpp) with mode
// 0600, under ".workspace-remove-committed-" and the operation ID's hex,
// staged first under ".workspace-remove-marker-stage-" and the same hex.
//
// The reader trusts nothing it has not proved: the name is opened without
// following links and must be a regular file of mode 0600 and 105 bytes
// (otherwise InvalidWorkspace, a damaged state that is never removed); its
// status is read again after the bytes, which must be the encoding of the
// expected receipt, and the name must still denote the open file (otherwise
// SourceChanged: a marker of another receipt, or one replaced while read).
//
// Publication never replaces a name and leaves what it made on failure: a
// staging file written whole is synced and reused by the next attempt, and a
// published marker is found valid by the next read and `tmp` synced again.
// A staging file torn by a crash (a prefix of the marker's bytes, empty
// included, or the whole marker without its mode) can only be this
// receipt's own unfinished write: it is removed and written afresh rather
// than refused for ever. Every entry of `tmp`
// is reached through its handle; paths only name entries in messages.
// Callers hold the repository control lock exclusively.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "local_operation/record.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"
#include "workspace/removal_format/removal_format.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// What a removal or abandonment returns, fresh or replayed.
struct WorkspaceRemovalOutcome {
  bool removed = true;
  bool forced = false;
  WorkspaceId workspace_id;
  // The result comes from a completed receipt of an earlier call, or this
  // call resumed an earlier call's pending receipt.
  bool replayed = false;
  local_operation::LocalOperationId operation_id;
  local_operation::LocalOperationRequestDigest request_digest;
};

// The outcome of `completed`, the receipt of `request`: its result checked
// against the request (check_workspace_removal_result), its identity taken
// from the receipt. A damaged result is InvalidRepository on the control
// directory's `local-operations`, "invalid Workspace local operation: {}"
// around the reason.
Result<WorkspaceRemovalOutcome> workspace_remove_operation_outcome(const repository::Repository& repo,
                                                                   const WorkspaceRemovalRequest& request,
                                                                   const local_operation::LocalOperationCompleted& completed,
                                                                   bool replayed);

// The marker of the receipt (`operation_id`, `request_digest`) under `name`
// in `tmp`, open; none when the name does not exist. InvalidWorkspace "cannot
// open Workspace removal marker: {cause}" or "Workspace removal marker has a
// non-canonical mode or length"; SourceChanged on the name's path; Io
// "inspect", "read", "reinspect", "verify Workspace removal marker", and
// "open Workspace removal marker" when descriptors or memory ran out.
Result<std::optional<unix_fs::File>> read_workspace_removal_marker(
    std::string_view control_path, const unix_fs::DirFd& tmp, std::string_view name,
    const local_operation::LocalOperationId& operation_id,
    const local_operation::LocalOperationRequestDigest& request_digest);

// Whether `pending`'s valid marker is under `name`; the reader's errors.
Result<bool> workspace_removal_marker_present(std::string_view control_path, const unix_fs::DirFd& tmp,
                                              std::string_view name,
                                              const local_operation::LocalOperationPending& pending);

// Makes sure `pending`'s marker is published, durably, under `marker_name`:
// found there, or staged (an earlier attempt's staging file reused),
// synced, moved there without replacing and proved to be the staged file,
// then `tmp` synced. Io "remove torn", "create", "write", "sync Workspace
// removal marker staging", "publish Workspace removal marker", "verify published Workspace
// removal marker", "sync Workspace removal marker"; SourceChanged; the
// reader's errors.
Result<void> ensure_workspace_removal_marker(std::string_view control_path, const unix_fs::DirFd& tmp,
                                             std::string_view marker_name,
                                             const local_operation::LocalOperationPending& pending);

// Removes the receipt's marker from under `marker_name` if it is there, and
// syncs `tmp`. Io "remove Workspace removal marker", "sync Workspace removal
// marker cleanup"; the reader's errors (a marker of another receipt is left
// alone and refused).
Result<void> cleanup_workspace_removal_marker(std::string_view control_path, const unix_fs::DirFd& tmp,
                                              std::string_view marker_name,
                                              const local_operation::LocalOperationId& operation_id,
                                              const local_operation::LocalOperationRequestDigest& request_digest);

}  // namespace quorl::workspace
