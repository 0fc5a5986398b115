/*
 * Removes or abandons a Workspace as an operation that can be cut short and taken up again under
 * the same idempotency key. Under the repository control lock, a request naming the exact target
 * is prepared and recorded in a receipt. Passes then move the target by renames from its container
 * to a deleting name in the temporary directory and purge it there, each pass choosing its step
 * from the names it finds on disk. A marker written before the purge lets a retry tell a finished
 * purge from a target that vanished. Once no target is left, the receipt is completed and the
 * marker taken away, in that order.
 */
#include "workspace/remove/remove.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "base/formats.hpp"
#include "base/overloaded.hpp"
#include "checkpoint/stat_cache/command_files.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/lock/history_lock.hpp"
#include "local_commands/receipts.hpp"
#include "local_operation/lifecycle.hpp"
#include "local_operation/query.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/container/known_files.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/directories.hpp"
#include "workspace/recovery_guard.hpp"

namespace quorl::workspace {

using error::Error;
using local_operation::LocalOperationId;

namespace {

std::string family_of(bool abandon) {
  return std::string(abandon ? kWorkspaceAbandonFamily : kWorkspaceRemoveFamily);
}

// The readers of stored receipts below decode through here, so request bytes that do not decode
// are reported as an invalid local operation of this repository and not as a bad argument of the
// caller.
Result<WorkspaceRemovalRequest> stored_request(const repository::Repository& repo, std::string_view bytes) {
  auto decoded = decode_workspace_removal_request(bytes);
  if (!decoded) return fail(invalid_workspace_local_operation(repo.control_path, decoded.error()));
  return *decoded;
}

std::string temporary_path(std::string_view control_path) {
  return unix_fs::join_path(control_path, kTemporaryName);
}
std::string workspaces_path(std::string_view control_path) {
  return unix_fs::join_path(control_path, kWorkspacesName);
}

// The directory part of a display path, else `fallback`.
std::string parent_of(const std::string& path, std::string_view fallback) {
  // For example "/a/b" gives "/a", "/a" gives "/", and "a", which has no slash, gives the
  // fallback. The result is used for error messages, not for opening anything.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string(fallback);
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens `name` of `parent` as the removal's target and proves it is the
// entry the request was prepared on.
Result<RemovalTarget> open_request_target(const unix_fs::DirFd& parent, std::string_view name,
                                          const std::string& path, const WorkspaceRemovalRequest& request) {
  // Opening comes first, so the identity is compared on the very target that the caller goes on to
  // check and move.
  RemovalTarget target = QUORL_TRY(open_removal_target(parent, name, path));
  QUORL_CHECK(require_removal_request_identity(request, target, path));
  return target;
}

// The names one removal keeps, and whether each exists.
struct RemovalNames {
  // Looked up in the workspaces directory; the other names are looked up in the temporary one.
  std::string container;
  std::string pending;
  std::string deleting;
  // The two legacy names are built from the Workspace alone and cannot say which operation they
  // belong to. A pass therefore also asks the request's origin before it touches a target under
  // one of them.
  std::string legacy_pending;
  std::string legacy_deleting;
  // Built from the operation alone, so it can still be found when nothing of the Workspace is
  // left.
  std::string marker;
};

// The names depend on nothing but their two arguments. A retry with the same operation builds the
// same names and so finds what an earlier call left behind.
RemovalNames removal_names(const WorkspaceId& workspace, const LocalOperationId& operation) {
  return {.container = workspace.to_string(),
          .pending = workspace_removal_pending_name(workspace, operation.bytes()),
          .deleting = workspace_removal_deleting_name(workspace, operation.bytes()),
          .legacy_pending = pending_name(workspace),
          .legacy_deleting = deleting_name(workspace),
          .marker = workspace_removal_committed_name(operation.bytes())};
}

// Whether `receipt` is a removal of `workspace` (not an abandonment) still
// pending: an abandonment under its key must not pass for a new request.
Result<bool> is_pending_removal_of(const repository::Repository& repo,
                                   const local_operation::LocalOperationView& receipt, const WorkspaceId& workspace) {
  // A receipt of another family, or one already settled, is answered without decoding its request.
  if (receipt.command_family != kWorkspaceRemoveFamily ||
      receipt.recovery_state != local_operation::LocalOperationRecoveryState::Required)
    return false;
  const WorkspaceRemovalRequest request = QUORL_TRY(stored_request(repo, receipt.canonical_request));
  return request.workspace_id == workspace;
}

// The operations the removal names among `names` carry, ascending.
std::set<LocalOperationId> operations_named(const std::set<std::string>& names) {
  // A set, because one operation can own several names at once, such as its deleting name and its
  // marker. It then counts once.
  std::set<LocalOperationId> operations;
  for (const std::string& name : names)
    if (const auto operation = workspace_removal_operation_of(name))
      operations.insert(LocalOperationId::from_bytes(*operation));
  return operations;
}

// The removal `operation` when its receipt is pending and `names` hold one
// of its own names for the Workspace its request names.
Result<std::optional<UnfinishedWorkspaceRemoval>> unfinished_removal(const repository::Repository& repo,
                                                                     const LocalOperationId& operation,
                                                                     const std::set<std::string>& names) {
  const auto control = local_commands::control_directory(repo);
  const auto found = QUORL_TRY(local_operation::read_local_operation(control, operation));
  // A name whose receipt is absent, settled or of another family is no unfinished removal. It
  // yields nothing instead of an error, so the other operations are still looked at.
  if (!found || found->recovery_state != local_operation::LocalOperationRecoveryState::Required ||
      (found->command_family != kWorkspaceRemoveFamily && found->command_family != kWorkspaceAbandonFamily))
    return std::optional<UnfinishedWorkspaceRemoval>();
  WorkspaceRemovalRequest request = QUORL_TRY(stored_request(repo, found->canonical_request));
  // A name of this operation for another Workspace is not this removal's.
  const RemovalNames own = removal_names(request.workspace_id, operation);
  if (!names.contains(own.pending) && !names.contains(own.deleting) && !names.contains(own.marker))
    return std::optional<UnfinishedWorkspaceRemoval>();
  // The pending operation is rebuilt from the receipt's own fields, so that a caller can hand
  // request and pending operation to the completion without preparing the removal again.
  return std::optional<UnfinishedWorkspaceRemoval>(
      UnfinishedWorkspaceRemoval{.request = std::move(request),
                                 .pending = {.command_family = found->command_family,
                                             .idempotency_key = found->idempotency_key,
                                             .canonical_request = found->canonical_request,
                                             .operation_id = found->operation_id,
                                             .request_digest = found->request_digest}});
}

// Again means that a move changed the names and they must be looked at afresh; Finish means that
// no target is left to move or purge.
enum class PassEnd { Again, Finish };

// While this is true, the container is checked again even straight after its preparation, as if
// the guard had not passed there.
bool prepared_guard_ignored_flag = false;

// One pass of the completion: at most one move, or the finish.
// `prepared_on_container` is set when this call prepared the request on
// the container and published the receipt just now, with the guard passed
// on that very target under the lock still held; it is spent by the pass
// that stages the container.
Result<PassEnd> removal_pass(const repository::Repository& repo, const ledger::HistoryLock& lock,
                             const WorkspaceRemovalRequest& request,
                             const local_operation::LocalOperationPending& pending,
                             const std::optional<WorkspaceRemovalHistoryGuard>& guard, bool& prepared_on_container) {
  const std::string& control_path = repo.control_path;
  const WorkspaceId& id = request.workspace_id;
  const unix_fs::DirFd workspaces = QUORL_TRY(open_or_create_workspaces(control_path, repo.control_dir));
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(control_path, repo.control_dir));
  QUORL_CHECK(require_workspace_recovery_clear(control_path, tmp, id));
  // Asked again on each pass, before any name is acted on, so that two operations never work on
  // the target of one Workspace side by side.
  QUORL_CHECK(require_no_other_workspace_removal_residue(control_path, tmp, id, pending.operation_id));

  const RemovalNames names = removal_names(id, pending.operation_id);
  // The state of the removal is what exists on disk now. Nothing about the last step is remembered
  // between passes, which is why a pass after an interruption and one after a normal move can run
  // the same code.
  const bool c = QUORL_TRY(entry_exists(workspaces, names.container, control_path, id));
  const bool p = QUORL_TRY(entry_exists(tmp, names.pending, control_path, id));
  const bool d = QUORL_TRY(entry_exists(tmp, names.deleting, control_path, id));
  const bool lp = QUORL_TRY(entry_exists(tmp, names.legacy_pending, control_path, id));
  const bool ld = QUORL_TRY(entry_exists(tmp, names.legacy_deleting, control_path, id));
  const bool m = QUORL_TRY(workspace_removal_marker_present(control_path, tmp, names.marker, pending));
  // A move is a rename, so it leaves the Workspace under one name. With both container and pending
  // present the sum is 2 and there is no telling which is the real target. The marker is left out
  // of the sum because it stands beside the deleting name during the purge.
  if (int{c} + int{p} + int{d} + int{lp} + int{ld} >= 2)
    return fail(Error::invalid_workspace(id, "Workspace local removal has multiple lifecycle targets"));
  // The marker is written after the target has reached its deleting name. It may stand beside that
  // name or alone, but beside an earlier name it would claim a commit that has not happened.
  if (m && (c || p || lp || ld))
    return fail(Error::invalid_workspace(id, "Workspace removal commit marker precedes its destructive boundary"));

  const std::string container_path = workspace_container_path(control_path, id);
  const std::string pending_path = workspace_temporary_entry_path(control_path, names.pending);
  const std::string deleting_path = workspace_temporary_entry_path(control_path, names.deleting);
  // The move is made durable before the marker is written. A crash between the two leaves the
  // deleting name without a marker, and the pass that finds it writes the marker before it purges.
  // Again is returned, so the purge is left to the next pass, which opens and checks the target
  // under its new name.
  const auto commit_and_mark = [&](const unix_fs::DirFd& from, std::string_view from_name, const std::string& from_path,
                                   RemovalTarget target) -> Result<PassEnd> {
    QUORL_CHECK(commit_removal_as(control_path, from, tmp, from_name, from_path, names.deleting, std::move(target)));
    QUORL_CHECK(ensure_workspace_removal_marker(control_path, tmp, names.marker, pending));
    return PassEnd::Again;
  };

  if (lp) {
    // The legacy name may have turned up after a request was prepared on the container. Taking it
    // then would remove a target the request never named.
    if (request.origin != WorkspaceRemovalOrigin::LegacyPending)
      return fail(Error::invalid_workspace(id, "unexpected legacy pending Workspace target appeared during retry"));
    const std::string path = workspace_pending_path(control_path, id);
    RemovalTarget target = QUORL_TRY(open_request_target(tmp, names.legacy_pending, path, request));
    // An abandonment has no checks to pass, so it commits from the legacy name directly.
    if (request.abandon) return commit_and_mark(tmp, names.legacy_pending, path, std::move(target));
    // A removal puts the target back under its container name first. The next pass then finds an
    // ordinary container and takes it through the same checks and moves as any other.
    QUORL_CHECK(restore_workspace_operation_pending(control_path, workspaces, tmp, names.container,
                                                    names.legacy_pending, path, target, request));
    return PassEnd::Again;
  }
  if (ld) {
    // As for the legacy pending name: just a request prepared on this very origin may take it.
    if (request.origin != WorkspaceRemovalOrigin::LegacyDeleting)
      return fail(Error::invalid_workspace(id, "unexpected legacy deleting Workspace target appeared during retry"));
    const std::string path = workspace_deleting_path(control_path, id);
    RemovalTarget target = QUORL_TRY(open_request_target(tmp, names.legacy_deleting, path, request));
    // At this stage the guard checks the handoff and not local work. A refusal leaves the target
    // where it is, as nothing has been moved by this pass.
    QUORL_CHECK(validate_workspace_removal_guard(repo, lock, tmp, names.legacy_deleting, path, request, target.dir,
                                                 RemovalTargetStage::LegacyDeleting, guard, false));
    return commit_and_mark(tmp, names.legacy_deleting, path, std::move(target));
  }
  if (c) {
    RemovalTarget target = QUORL_TRY(open_request_target(workspaces, names.container, container_path, request));
    // An unforced removal stages the container and checks the staged tree
    // with the whole guard before anything is committed, and a failure
    // there moves it back: the same check on the container just after the
    // preparation passed it (the receipt written since, nothing else) could
    // only answer what the staged tree answers a moment later. A forced
    // removal commits from here, so it is always checked here.
    const bool checked_at_preparation = prepared_on_container && !request.forced() && !prepared_guard_ignored_flag;
    // Cleared through the reference whether or not it was used, so a container met by a later pass
    // is checked in full.
    prepared_on_container = false;
    if (!checked_at_preparation)
      QUORL_CHECK(validate_workspace_removal_guard(repo, lock, workspaces, names.container, container_path, request,
                                                   target.dir, RemovalTargetStage::Live, guard, false));
    // With no clean check to make there is nothing to stage for, and the target goes from the
    // container straight to its deleting name.
    if (request.forced()) return commit_and_mark(workspaces, names.container, container_path, std::move(target));
    // Unforced: staged first, so that the clean check runs on a tree no
    // longer reachable under the container name.
    if (auto staged = workspaces.rename_noreplace(names.container, tmp, names.pending); !staged)
      return fail(Error::io("stage Workspace removal", container_path, std::move(staged).error()));
    // The rename went by name while the target was opened earlier. The entry now under the pending
    // name must prove to be that target before the move is synced.
    QUORL_CHECK(verify_removal_target(tmp, names.pending, target, pending_path));
    // The destination first: once it is synced the move is durable whole,
    // while a source synced alone would leave the Workspace under neither
    // name after a power cut.
    if (auto synced = tmp.sync(); !synced)
      return fail(Error::io("sync Workspace operation staging", temporary_path(control_path), std::move(synced).error()));
    // Synced second. A crash before this point leaves the receipt pending, and the retry goes by
    // the names it then finds.
    if (auto synced = workspaces.sync(); !synced)
      return fail(Error::io("sync staged Workspace removal", workspaces_path(control_path), std::move(synced).error()));
    return PassEnd::Again;
  }
  if (p) {
    // A forced request commits straight from the container, so its pending name is not one that
    // these passes create.
    if (request.forced())
      return fail(Error::invalid_workspace(
          id, "forced Workspace removal unexpectedly retained a clean-check staging target"));
    // Opened again and compared with the request, because no handle is kept from the pass that
    // staged it, which may have run in an earlier call.
    RemovalTarget target = QUORL_TRY(open_request_target(tmp, names.pending, pending_path, request));
    // The whole Live check, handoff and local work, on the staged tree. For an unforced request
    // prepared in this call it is the check that the container branch left out.
    auto guarded = validate_workspace_removal_guard(repo, lock, tmp, names.pending, pending_path, request, target.dir,
                                                    RemovalTargetStage::Live, guard, false);
    if (!guarded) {
      // Not committed yet: the Workspace goes back where it was.
      QUORL_CHECK(restore_workspace_operation_pending(control_path, workspaces, tmp, names.container, names.pending,
                                                      pending_path, target, request));
      // The caller gets the guard's own error once the Workspace is back; if the restoring fails,
      // that failure is returned instead. The receipt is not completed, so a retry under the same
      // key starts from the container again.
      return fail(std::move(guarded).error());
    }
    return commit_and_mark(tmp, names.pending, pending_path, std::move(target));
  }
  if (d) {
    RemovalTarget target = QUORL_TRY(open_request_target(tmp, names.deleting, deleting_path, request));
    // The last point at which the handoff can still keep the Workspace. What an earlier purge left
    // may no longer name a Run, and the Committed stage allows for that.
    QUORL_CHECK(validate_workspace_removal_guard(repo, lock, tmp, names.deleting, deleting_path, request, target.dir,
                                                 RemovalTargetStage::Committed, guard, false));
    // Must come before the purge. If the process stops after the purge with no marker on disk, a
    // retry finds no name at all and cannot tell a completed removal from a lost target. The call
    // also covers a stop between the committing move and its marker.
    QUORL_CHECK(ensure_workspace_removal_marker(control_path, tmp, names.marker, pending));
    QUORL_CHECK(purge_named_target_as(control_path, tmp, names.deleting, deleting_path, std::move(target), id));
    return PassEnd::Finish;
  }
  // A marker alone means that an earlier call purged the target but did not get to clear the
  // marker, so what remains is to finish.
  if (m) return PassEnd::Finish;
  // Neither target nor marker: nothing shows that this removal took the Workspace away, so success
  // cannot be reported.
  return fail(Error::source_changed(container_path));
}

}  // namespace

// Device and inode together name one file system entry, as an inode number can repeat on another
// device. The kind must match too, so an entry of another kind under a reused inode is refused.
// The path serves to name the target in the error.
Result<void> require_removal_request_identity(const WorkspaceRemovalRequest& request, const RemovalTarget& target,
                                              std::string_view display_path) {
  const RemovalTargetIdentity identity = QUORL_TRY(removal_target_identity(target, display_path));
  if (identity.device != request.device || identity.inode != request.inode || identity.kind != request.kind)
    return fail(Error::source_changed(std::string(display_path)));
  return {};
}

// Moves the target to its deleting name and makes that durable. The target is taken by value, so
// the caller gives it up here and the next pass opens its own.
Result<void> commit_removal_as(std::string_view control_path, const unix_fs::DirFd& from, const unix_fs::DirFd& to,
                               std::string_view from_name, std::string_view from_path, std::string_view to_name,
                               RemovalTarget target) {
  const std::string source_path(from_path);
  // An entry already under the deleting name makes the rename fail; it is not overwritten.
  if (auto moved = from.rename_noreplace(from_name, to, to_name); !moved)
    return fail(Error::io("commit Workspace removal", source_path, std::move(moved).error()));
  // Verified before the syncs, so a different entry that slipped in under the source name is
  // reported and not taken for the committed target.
  QUORL_CHECK(verify_removal_target(to, to_name, target, workspace_temporary_entry_path(control_path, to_name)));
  // Destination first, as when staging.
  if (auto synced = to.sync(); !synced)
    return fail(Error::io("sync committed Workspace removal tombstone", temporary_path(control_path),
                          std::move(synced).error()));
  if (auto synced = from.sync(); !synced)
    return fail(Error::io("sync Workspace removal source directory", parent_of(source_path, control_path),
                          std::move(synced).error()));
  return {};
}

// Undoes a staging. It serves a staged Workspace that failed its guard and a legacy pending one
// that a removal wants back in its container.
Result<void> restore_workspace_operation_pending(std::string_view control_path, const unix_fs::DirFd& workspaces,
                                                 const unix_fs::DirFd& tmp, std::string_view container_name,
                                                 std::string_view staged_name, std::string_view staged_path,
                                                 const RemovalTarget& target, const WorkspaceRemovalRequest& request) {
  // Two separate proofs: first that the opened target is the entry the request names, then that
  // the staged name still leads to that target.
  QUORL_CHECK(require_removal_request_identity(request, target, staged_path));
  QUORL_CHECK(verify_removal_target(tmp, staged_name, target, staged_path));
  const std::string container_path = workspace_container_path(control_path, request.workspace_id);
  // Asked first to give an occupied container its own clear error. An entry that appears after
  // this question is still not replaced, since the rename below refuses an existing name.
  if (QUORL_TRY(entry_exists(workspaces, container_name, control_path, request.workspace_id)))
    return fail(Error::invalid_workspace(request.workspace_id,
                                         "cannot restore Workspace removal staging over an occupied canonical target"));
  if (auto moved = tmp.rename_noreplace(staged_name, workspaces, container_name); !moved)
    return fail(Error::io("restore Workspace after removal preflight", container_path, std::move(moved).error()));
  QUORL_CHECK(verify_removal_target(workspaces, container_name, target, container_path));
  // Destination first, as when staging.
  if (auto synced = workspaces.sync(); !synced)
    return fail(Error::io("sync restored Workspace directory", workspaces_path(control_path),
                          std::move(synced).error()));
  if (auto synced = tmp.sync(); !synced)
    return fail(Error::io("sync Workspace removal staging directory", temporary_path(control_path),
                          std::move(synced).error()));
  return {};
}

// Looks through the receipts, not the directory, so it also finds a removal or abandonment that
// was recorded but has not moved anything yet.
Result<void> require_no_other_pending_workspace_removal(const repository::Repository& repo,
                                                        const WorkspaceId& workspace,
                                                        const LocalOperationId& operation) {
  std::optional<LocalOperationId> blocking;
  QUORL_CHECK(local_operation::visit_pending_local_operations(
      local_commands::control_directory(repo),
      {std::string(kWorkspaceRemoveFamily), std::string(kWorkspaceAbandonFamily)},
      [&](const local_operation::LocalOperationView& view) -> Result<void> {
        // The operation's own receipt does not block it.
        if (view.operation_id == operation) return ok();
        // Decoded before the Workspaces are compared, as the request is what names the Workspace.
        // A pending receipt that cannot be decoded therefore stops the check, whichever Workspace
        // it was for.
        const WorkspaceRemovalRequest other = QUORL_TRY(stored_request(repo, view.canonical_request));
        // The lowest operation is kept, so the error does not depend on the order of the visit. If
        // operations 7 and 3 both block, 3 is named.
        if (other.workspace_id == workspace && (!blocking || view.operation_id < *blocking))
          blocking = view.operation_id;
        return ok();
      }));
  if (blocking) return fail(Error::operation_recovery_required(blocking->to_string()));
  return ok();
}

Result<void> require_no_other_workspace_removal_residue(std::string_view control_path, const unix_fs::DirFd& tmp,
                                                        const WorkspaceId& workspace,
                                                        const LocalOperationId& operation) {
  // The builders' names with the operation's 64 digits taken off.
  constexpr std::size_t kOperationDigits = 64;
  std::string prefixes[] = {workspace_removal_pending_name(workspace, operation.bytes()),
                            workspace_removal_deleting_name(workspace, operation.bytes())};
  // What is left still contains the Workspace, so residue of other Workspaces does not match. The
  // operation itself has 32 bytes, written as 64 hexadecimal digits.
  for (std::string& prefix : prefixes) prefix.resize(prefix.size() - kOperationDigits);
  auto listed = tmp.list_names_bounded(SIZE_MAX - 1);
  // A shortage of descriptors or memory says nothing about the Workspace. It is reported as an I/O
  // failure, apart from the invalid Workspace error below, since a retry may succeed.
  if (!listed && unix_fs::is_resource_exhaustion(listed.error()))
    return fail(Error::io("enumerate Workspace removal residue in", temporary_path(control_path),
                          std::move(listed).error()));
  if (!listed)
    return fail(Error::invalid_workspace(workspace,
                                         "cannot enumerate Workspace removal residue: " + listed.error().to_string()));
  // Names that start with neither prefix are passed over. One that does must end in a readable
  // operation, or the check fails, because its owner could not be told.
  for (const std::string& name : *listed) {
    std::string_view suffix;
    if (name.starts_with(prefixes[0]))
      suffix = std::string_view(name).substr(prefixes[0].size());
    else if (name.starts_with(prefixes[1]))
      suffix = std::string_view(name).substr(prefixes[1].size());
    else
      continue;
    if (!encoding::utf8_valid(suffix))
      return fail(Error::invalid_workspace(workspace, "Workspace removal residue has a non-UTF-8 operation suffix"));
    auto decoded = decode_hex_32(suffix);
    if (!decoded)
      return fail(Error::invalid_workspace(
          workspace, "Workspace removal residue has an invalid operation suffix: " + std::string(decoded.error())));
    // The error names the operation found on disk, which is the one that has to be completed
    // first.
    if (*decoded != operation.bytes())
      return fail(Error::operation_recovery_required(LocalOperationId::from_bytes(*decoded).to_string()));
    return ok();
  }
  return ok();
}

Result<std::map<WorkspaceId, UnfinishedWorkspaceRemoval>> unfinished_workspace_removals(
    const repository::Repository& repo, const unix_fs::DirFd& tmp) {
  auto listed = tmp.list_names_bounded(SIZE_MAX - 1);
  if (!listed)
    return fail(Error::io("enumerate Workspace removal residue in", temporary_path(repo.control_path),
                          std::move(listed).error()));
  // Collected once, so that each operation can be tested for its own names without listing the
  // directory again.
  const std::set<std::string> names(listed->begin(), listed->end());
  std::map<WorkspaceId, UnfinishedWorkspaceRemoval> unfinished;
  for (const LocalOperationId& operation : operations_named(names)) {
    std::optional<UnfinishedWorkspaceRemoval> found = QUORL_TRY(unfinished_removal(repo, operation, names));
    // The first entry for a Workspace stays. As the operations come in ascending order, the lowest
    // one is reported when several are unfinished for the same Workspace.
    if (found) unfinished.try_emplace(found->request.workspace_id, std::move(*found));
  }
  return unfinished;
}

// Finds the target, fixes its identity in a request and passes the guard on it. Nothing is moved
// here, so a failure leaves the Workspace as it was and no receipt written.
Result<WorkspaceRemovalRequest> prepare_workspace_removal_request(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const WorkspaceId& workspace, bool force,
    bool abandon, const LocalOperationId& operation, const std::optional<WorkspaceRemovalHistoryGuard>& guard) {
  // Other operations are ruled out twice, here by their pending receipts and below by their names
  // in the temporary directory. Either can exist without the other.
  QUORL_CHECK(require_no_other_pending_workspace_removal(repo, workspace, operation));
  const std::string& control_path = repo.control_path;
  const unix_fs::DirFd workspaces = QUORL_TRY(open_workspaces(control_path, repo.control_dir, workspace));
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(control_path, repo.control_dir));
  QUORL_CHECK(require_workspace_recovery_clear(control_path, tmp, workspace));
  QUORL_CHECK(require_no_other_workspace_removal_residue(control_path, tmp, workspace, operation));

  const RemovalNames names = removal_names(workspace, operation);
  // The operation's own pending and deleting names are not candidates here, since a removal
  // creates them after its receipt is published.
  const bool c = QUORL_TRY(entry_exists(workspaces, names.container, control_path, workspace));
  const bool lp = QUORL_TRY(entry_exists(tmp, names.legacy_pending, control_path, workspace));
  const bool ld = QUORL_TRY(entry_exists(tmp, names.legacy_deleting, control_path, workspace));
  if (int{c} + int{lp} + int{ld} > 1)
    return fail(Error::invalid_workspace(workspace, "multiple legacy Workspace lifecycle targets exist"));

  // Points at one of the two directories opened above, which live until the function returns. The
  // branches that go on set parent, name, path and origin together; the others return.
  const unix_fs::DirFd* parent = nullptr;
  std::string name;
  std::string path;
  WorkspaceRemovalOrigin origin;
  if (c) {
    parent = &workspaces;
    name = names.container;
    path = workspace_container_path(control_path, workspace);
    origin = WorkspaceRemovalOrigin::Container;
  } else if (lp) {
    parent = &tmp;
    name = names.legacy_pending;
    path = workspace_pending_path(control_path, workspace);
    origin = WorkspaceRemovalOrigin::LegacyPending;
  } else if (ld) {
    // The guard does not check local work under this name, so an unforced removal could not keep
    // its promise to take a clean Workspace.
    if (!force && !abandon)
      return fail(Error::invalid_workspace(
          workspace, "ambiguous deleting Workspace state requires a guarded force retry or explicit abandonment"));
    parent = &tmp;
    name = names.legacy_deleting;
    path = workspace_deleting_path(control_path, workspace);
    origin = WorkspaceRemovalOrigin::LegacyDeleting;
  } else {
    return fail(Error::workspace_not_found(workspace));
  }
  const RemovalTarget target = QUORL_TRY(open_removal_target(*parent, name, path));
  // The identity goes into the request, and through it into the receipt. Later passes, in this
  // call or a retry, accept no other entry, whatever name the target has by then.
  const RemovalTargetIdentity identity = QUORL_TRY(removal_target_identity(target, path));
  const WorkspaceRemovalRequest request{.workspace_id = workspace,
                                        .device = identity.device,
                                        .inode = identity.inode,
                                        .kind = identity.kind,
                                        .origin = origin,
                                        .force = force,
                                        .abandon = abandon};
  // A legacy pending target counts as Live, so an unforced removal has to find it clean just like
  // a container.
  const RemovalTargetStage stage = origin == WorkspaceRemovalOrigin::LegacyDeleting
                                       ? RemovalTargetStage::LegacyDeleting
                                       : RemovalTargetStage::Live;
  // The scan runs within the path budget here and without it in the passes, so an oversized tree
  // is turned away before a receipt exists.
  QUORL_CHECK(validate_workspace_removal_guard(repo, lock, *parent, name, path, request, target.dir, stage, guard,
                                               true));
  return request;
}

Result<WorkspaceRemovalOutcome> finish_workspace_removal(const repository::Repository& repo,
                                                         const WorkspaceRemovalRequest& request,
                                                         const local_operation::LocalOperationPending& pending,
                                                         bool resumed) {
  // Before the completion: a crash between the two leaves the receipt
  // pending, and its retry forgets the cache again.
  QUORL_CHECK(forget_known_files(repo, request.workspace_id));
  // From here on the operation counts as done: a later call with the same key gets the stored
  // result and does not look for the Workspace.
  const local_operation::LocalOperationCompleted completed = QUORL_TRY(local_operation::complete_local_operation(
      local_commands::control_directory(repo), pending, encode_workspace_removal_result(request)));
  WorkspaceRemovalOutcome outcome = QUORL_TRY(workspace_remove_operation_outcome(repo, request, completed, resumed));
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  // Removed after the receipt is completed. In the other order, a stop between the two would leave
  // a pending receipt with neither target nor marker, and its retry would end in a source changed
  // error.
  QUORL_CHECK(cleanup_workspace_removal_marker(repo.control_path, tmp,
                                               workspace_removal_committed_name(pending.operation_id.bytes()),
                                               completed.operation_id, completed.request_digest));
  return outcome;
}

Result<WorkspaceRemovalOutcome> complete_workspace_removal(const repository::Repository& repo,
                                                           const ledger::HistoryLock& lock,
                                                           const WorkspaceRemovalRequest& request,
                                                           const local_operation::LocalOperationPending& pending,
                                                           bool resumed,
                                                           const std::optional<WorkspaceRemovalHistoryGuard>& guard) {
  // Callers of this form make no claim about an earlier check, so a container is always validated
  // before it moves.
  bool prepared_on_container = false;
  return complete_prepared_workspace_removal(repo, lock, request, pending, resumed, guard, prepared_on_container);
}

Result<WorkspaceRemovalOutcome> complete_prepared_workspace_removal(
    const repository::Repository& repo, const ledger::HistoryLock& lock, const WorkspaceRemovalRequest& request,
    const local_operation::LocalOperationPending& pending, bool resumed,
    const std::optional<WorkspaceRemovalHistoryGuard>& guard, bool prepared_on_container) {
  // An unforced removal from the container takes three passes: container to pending, pending to
  // deleting, then purge and finish. A forced one skips the pending name and takes two. A retry
  // joins at whatever name it finds, and a failure in a pass leaves the loop at once with the
  // receipt still pending.
  while (QUORL_TRY(removal_pass(repo, lock, request, pending, guard, prepared_on_container)) == PassEnd::Again) {
  }
  return finish_workspace_removal(repo, request, pending, resumed);
}

void set_prepared_guard_ignored(bool ignored) { prepared_guard_ignored_flag = ignored; }

Result<WorkspaceRemovalOutcome> remove_workspace_operation(const repository::Repository& repo,
                                                           const WorkspaceId& workspace, bool force, bool abandon,
                                                           std::string_view idempotency_key) {
  // Asked before the lock is taken and before anything is read or written, so an older repository
  // is left untouched.
  if (repo.format < formats::kOperationCommitted)
    return fail(Error::repository_upgrade_required(repo.format, formats::kOperationCommitted));
  const std::string family = family_of(abandon);
  // The operation follows from the key, and the names on disk follow from the operation. That
  // chain is what leads a retry back to its own target.
  const LocalOperationId operation = QUORL_TRY(LocalOperationId::for_key(idempotency_key));
  // Held until this function returns, so the checks, the moves and the completion of the receipt
  // happen under one exclusive lock.
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(repo, true));
  const auto control = local_commands::control_directory(repo);
  // The guard loads the Workspace before the request and again before each
  // move, and every load proves its last Checkpoint descends from its base,
  // which verifies both Checkpoints' Trees: one memo for the whole removal
  // verifies them once (stored objects never change), as the replay of the
  // guard's history and the working copy's status share it too.
  const checkpoint::CommandInspectionScope inspections;
  // The guard also checks the Workspace clean at preparation and again on
  // the staged tree, and the working copy exact before every move, each a
  // comparison of the same files: each is read once (command_files.hpp).
  const checkpoint::stat_cache::CommandFilesScope files;

  std::optional<WorkspaceRemovalHistoryGuard> guard;
  // Kept apart from the guard itself, because an abandonment loads a guard that is empty. An empty
  // guard alone would not show whether the loading has been done.
  bool guard_loaded = false;
  std::optional<WorkspaceRemovalRequest> retained;
  // The receipt is read before the Workspace is looked for. On a retry the target may already lie
  // under another name or be gone, so the request must come from the receipt and not from a new
  // preparation.
  if (const auto found = QUORL_TRY(local_operation::read_local_operation(control, operation))) {
    // Asked before the family comparison, which would call the same case a key conflict. The
    // caller learns instead that a removal under this key has to be recovered.
    if (abandon && QUORL_TRY(is_pending_removal_of(repo, *found, workspace)))
      return fail(Error::operation_recovery_required(operation.to_string()));
    if (found->command_family != family)
      return fail(Error::repository_idempotency_key_conflict(std::string(idempotency_key)));
    retained = QUORL_TRY(stored_request(repo, found->canonical_request));
    // A key stands for one exact request. If it was first used without force, using it again with
    // force is a conflict, not an upgrade of the old request.
    if (retained->workspace_id != workspace || retained->force != force || retained->abandon != abandon)
      return fail(Error::repository_idempotency_key_conflict(std::string(idempotency_key)));
  } else {
    guard = QUORL_TRY(load_workspace_removal_history_guard(repo, abandon));
    guard_loaded = true;
    retained = QUORL_TRY(prepare_workspace_removal_request(repo, lock, workspace, force, abandon, operation, guard));
  }
  const WorkspaceRemovalRequest& request = *retained;

  // On a retry this encodes the request taken from the receipt, with the device and inode recorded
  // then, so the operation stays the same although the target has moved since.
  auto prepared = QUORL_TRY(
      local_operation::prepare_local_operation(control, family, idempotency_key, encode_workspace_removal_request(request)));
  const auto carry_on = [&](const local_operation::LocalOperationPending& pending, bool resumed,
                            bool prepared_on_container) -> Result<WorkspaceRemovalOutcome> {
    // Loaded late, for a removal that is taken up again. One that is already completed never comes
    // here and so does not replay history.
    if (!guard_loaded) guard = QUORL_TRY(load_workspace_removal_history_guard(repo, abandon));
    return complete_prepared_workspace_removal(repo, lock, request, pending, resumed, guard, prepared_on_container);
  };
  // Prepared in this call and published just now: the guard passed on the
  // container under this lock (and on no other origin's target).
  const bool prepared_here = guard_loaded && request.origin == WorkspaceRemovalOrigin::Container;
  return std::visit(
      Overloaded{
          [&](const local_operation::Started& started) { return carry_on(started.pending, false, prepared_here); },
          [&](const local_operation::Resumed& resumed) { return carry_on(resumed.pending, true, false); },
          [&](const local_operation::Completed& completed) -> Result<WorkspaceRemovalOutcome> {
            // The answer is built from the stored result and marked as resumed. No target is
            // opened, so a Workspace that is long gone gives no error.
            WorkspaceRemovalOutcome outcome =
                QUORL_TRY(workspace_remove_operation_outcome(repo, request, completed.completed, true));
            // The marker of a removal whose completion was cut short; it
            // carries no meaning any more, so a failure here is not one of
            // the removal.
            if (auto tmp = open_temporary(repo.control_path, repo.control_dir)) {
              (void)cleanup_workspace_removal_marker(
                  repo.control_path, *tmp, workspace_removal_committed_name(completed.completed.operation_id.bytes()),
                  completed.completed.operation_id, completed.completed.request_digest);
            }
            return outcome;
          },
      },
      prepared);
}

Result<WorkspaceRemovalOutcome> remove_workspace_idempotent(const repository::Repository& repo,
                                                            const WorkspaceId& workspace, bool force,
                                                            std::string_view idempotency_key) {
  return remove_workspace_operation(repo, workspace, force, false, idempotency_key);
}

Result<WorkspaceRemovalOutcome> abandon_workspace_idempotent(const repository::Repository& repo,
                                                             const WorkspaceId& workspace,
                                                             std::string_view idempotency_key) {
  // An abandonment sets force as well, so its stored request carries both flags and a retry has to
  // match both.
  return remove_workspace_operation(repo, workspace, true, true, idempotency_key);
}

}  // namespace quorl::workspace
