/*
 * Ties a restore journal in the temporary directory to what history holds for it. The cleanup
 * finds the journal by names derived from the Workspace, path and key, proves that it belongs to
 * the request and to a recorded Event, stores that Event again, and then removes the tombstone and
 * the journal. The key validation serves the opposite case: it refuses a journal not yet recorded
 * when history already holds a record under its key. The variants differ in where Events or replay
 * records come from, and share check_residue and refuse_recorded for the decision itself.
 */
#include "workspace/restore/event_match.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "checkpoint/tree/entries.hpp"
#include "error/error.hpp"
#include "history/event_type.hpp"
#include "ledger/load/workspace_retry.hpp"
#include "operation/operation.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/directories.hpp"
#include "workspace/purge/purge.hpp"
#include "workspace/restore/roll_forward.hpp"
#include "workspace/restore_journal/journal_file.hpp"

namespace quorl::workspace {

using error::Error;

Result<std::optional<WorkspaceOperationEvent>> matching_restore_event(const repository::Repository& repo,
                                                                      const RestoreNames& names,
                                                                      const RestoreJournal& journal) {
  // Reads the Event namespace on each call; a caller that already holds the Events passes them to
  // the matching function directly instead.
  const std::vector<WorkspaceOperationEvent> events = QUORL_TRY(workspace_operation_events(repo));
  return matching_restore_event_from_operations(events, names, journal);
}

namespace {

// The source and stage names absent, the tombstone absent or the journal's
// original entry: the residue a published restore may leave. With
// `purge_tombstone`, the tombstone is then removed.
Result<void> check_residue(const unix_fs::DirFd& tmp, std::string_view tmp_path, const RestoreNames& names,
                           const RestoreJournal& journal, const WorkspaceId& workspace, bool purge_tombstone) {
  // A journal without a source name has nothing to look for there, while the stage name is checked
  // in either case. A name still present fails here, before the tombstone is touched.
  if (journal.source_name)
    QUORL_CHECK(require_restore_name_absent(tmp, *journal.source_name,
                                            unix_fs::join_path(tmp_path, *journal.source_name)));
  QUORL_CHECK(require_restore_name_absent(tmp, names.stage, unix_fs::join_path(tmp_path, names.stage)));

  const std::string tombstone_path = unix_fs::join_path(tmp_path, names.tombstone);
  auto inspected = tmp.lstat(names.tombstone);
  if (!inspected) {
    // Absence is a normal state: the path was empty before the restore, or an earlier cleanup
    // removed the tombstone and stopped before the journal. Another error does not prove absence,
    // so it is reported.
    if (inspected.error().is(ENOENT)) return ok();
    return fail(Error::io("inspect Workspace restore tombstone", tombstone_path, inspected.error()));
  }
  // Without an original entry the journal says that nothing was moved aside, so whatever has the
  // tombstone name is not this restore's to remove.
  if (!journal.original_entry) return fail(Error::source_changed(tombstone_path));
  const RestoreIdentity& original = journal.original_entry->identity;
  // A cleanup cut off inside the purge leaves the original directory with
  // some of its entries gone, so its fingerprint no longer matches; the
  // directory itself is still the one the restore moved aside, which its
  // device and inode prove. Anything else must still be the whole original.
  const bool partly_purged = S_ISDIR(inspected->st_mode) &&
                             original.kind == static_cast<std::uint8_t>(object::EntryKind::Directory) &&
                             inspected->st_dev == original.device && inspected->st_ino == original.inode;
  // Say the original was a directory with device 8 and inode 500, and a purge removed one of its
  // three entries: the fingerprint differs, but 8 and 500 still match, so the fingerprint is not
  // asked for. A directory that is still whole takes the same way. A regular file with matching
  // numbers does not, and must match in full.
  if (!partly_purged &&
      !QUORL_TRY(restore_original_entry_present(tmp, names.tombstone, tombstone_path, *journal.original_entry)))
    return fail(Error::source_changed(tombstone_path));
  if (!purge_tombstone) return ok();
  RemovalTarget target = QUORL_TRY(open_removal_target(tmp, names.tombstone, tombstone_path));
  const RemovalTargetIdentity identity = QUORL_TRY(removal_target_identity(target, tombstone_path));
  // The checks above went by name, and the name may have come to mean something else since. The
  // identity is therefore read again from the opened target, the same one that is handed to the
  // purge.
  if (identity.device != original.device || identity.inode != original.inode ||
      static_cast<std::uint8_t>(identity.kind) != original.kind)
    return fail(Error::source_changed(tombstone_path));
  return purge_restore_target(tmp, names.tombstone, std::move(target), tombstone_path, workspace);
}

}  // namespace

Result<void> cleanup_published_restore(const repository::Repository& repo, const unix_fs::DirFd& control,
                                       const WorkspaceId& workspace, const history::RunId& run,
                                       const id::ObjectId& checkpoint, std::string_view path,
                                       std::string_view idempotency_key) {
  // Passing the namespace read as a callback puts it off: a cleanup that finds no journal, or one
  // of another request, returns without reading the Events.
  return cleanup_published_restore_from(repo, control, workspace, run, checkpoint, path, idempotency_key,
                                        [&] { return workspace_operation_events(repo); });
}

Result<void> cleanup_published_restore_from(const repository::Repository& repo, const unix_fs::DirFd& control,
                                            const WorkspaceId& workspace, const history::RunId& run,
                                            const id::ObjectId& checkpoint, std::string_view path,
                                            std::string_view idempotency_key,
                                            const WorkspaceOperationEventSource& events) {
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, control));
  const std::string tmp_path = unix_fs::join_path(repo.control_path, kTemporaryName);
  const RestoreNames names = restore_names(workspace, path, idempotency_key);
  const std::optional<LoadedRestoreJournal> loaded =
      QUORL_TRY(load_restore_journal(tmp, repo.control_path, names.journal, workspace));
  // The journal is the last thing a cleanup removes, so its absence means that no tombstone needs
  // looking for either.
  if (!loaded) return ok();
  const RestoreJournal& journal = loaded->journal;

  // The caller passes no Capture Policy, so the journal's own goes into the recomputed digest. The
  // legacy digest does not take the policy; accepting it lets a journal that carries that form be
  // cleaned up too.
  const bool same_request =
      journal.workspace_id == workspace && journal.run == run && journal.checkpoint == checkpoint &&
      journal.path == path &&
      (journal.request_digest ==
           operation::workspace_restore_request_digest(run, workspace, checkpoint, journal.capture_policy, path) ||
       journal.request_digest == operation::legacy_workspace_restore_request_digest(run, workspace, checkpoint, path));
  // The Checkpoint is looked up only once the request matches, as the right side of the || runs
  // only then. For a restore that deletes the path, both sides are empty and compare equal.
  if (!same_request || QUORL_TRY(checkpoint::checkpoint_entry(repo, checkpoint, path)) != journal.desired_entry)
    return fail(Error::invalid_workspace(workspace, "published restore Event does not match its operational journal"));
  QUORL_CHECK(validate_restore_journal_names(journal, names.journal));

  const std::optional<WorkspaceOperationEvent> event =
      QUORL_TRY(matching_restore_event_from_operations(QUORL_TRY(events()), names, journal));
  if (!event)
    return fail(Error::invalid_workspace(workspace, "restore journal cleanup has no matching authoritative Event"));
  // The matching was given the names and the journal but not the key itself, so the key is
  // compared here on its own.
  if (event->idempotency_key != idempotency_key)
    return fail(Error::invalid_workspace(workspace, "restore cleanup key does not match its authoritative Event"));

  // An attempt whose flush after publishing the Event failed left it
  // visible but perhaps not durable: it is made durable (stored again, which
  // flushes its directory) before the residue it vouches for goes, or a power
  // cut could leave the journal with neither its Event nor its tombstone.
  const object::Object recorded = QUORL_TRY(repo.objects.read(event->event_id));
  QUORL_CHECK(repo.objects.put(recorded));

  // The tombstone goes before the journal: a cleanup cut off in between
  // leaves the journal, and the next one finds the rest.
  QUORL_CHECK(check_residue(tmp, tmp_path, names, journal, workspace, true));

  const std::string journal_path = unix_fs::join_path(tmp_path, names.journal);
  // Compares the name with the file loaded at the start, so that a journal put there since is not
  // unlinked in place of the one checked. The tombstone is already gone by now; after a failure
  // here, a repeated call finds it absent and goes on to this step again.
  auto same = tmp.entry_matches_file(names.journal, loaded->file);
  if (!same) return fail(Error::io("verify Workspace restore journal cleanup", journal_path, same.error()));
  if (!*same) return fail(Error::source_changed(journal_path));
  if (auto removed = tmp.unlink_file(names.journal); !removed)
    return fail(Error::io("remove Workspace restore journal", journal_path, removed.error()));
  // The unlink changes the directory, so the directory is what gets flushed. Until that succeeds a
  // power cut may bring the journal back, and success is not reported.
  if (auto synced = tmp.sync(); !synced)
    return fail(Error::io("sync Workspace restore journal cleanup", tmp_path, synced.error()));
  return ok();
}

Result<void> validate_published_restore_cleanup_state(std::string_view control_path, const unix_fs::DirFd& tmp,
                                                      const RestoreNames& names, const RestoreJournal& journal) {
  // With false, check_residue returns before it opens the tombstone for removal. The Workspace
  // argument is used by the purge alone, so it has no effect on this call.
  return check_residue(tmp, unix_fs::join_path(control_path, kTemporaryName), names, journal, journal.workspace_id,
                       false);
}

namespace {

Result<void> refuse_recorded(const std::optional<ledger::WorkspaceMutationRetry>& recorded,
                             const WorkspaceId& workspace) {
  // A record of the very same request refuses as well: its restore is already published, so its
  // journal is a matter for the cleanup and not for a roll-forward.
  if (recorded)
    return fail(Error::invalid_workspace(workspace,
                                         "unpublished restore journal conflicts with an authoritative retry record"));
  return ok();
}

ledger::WorkspaceRetryDigest fixed_digest(const digest::Digest& request_digest) {
  // The retry check asks for a digest through a callback with a Run and a replay record; both are
  // ignored because the digest is already known. It is captured by value, so the callback may
  // outlive the argument.
  return [request_digest](const history::RunId&, const ledger::WorkspaceMutationReplay&) -> Result<digest::Digest> {
    return request_digest;
  };
}

}  // namespace

Result<void> validate_unpublished_restore_key(const repository::Repository& repo, const WorkspaceId& workspace,
                                              const digest::Digest& request_digest,
                                              std::string_view idempotency_key) {
  const auto recorded = QUORL_TRY(ledger::pre_live_workspace_mutation_replay_locked(
      repo, workspace, history::EventType::WorkspacePathRestored, idempotency_key, fixed_digest(request_digest)));
  return refuse_recorded(recorded, workspace);
}

Result<void> validate_unpublished_restore_key_with_history(const repository::Repository& repo,
                                                           const ledger::LockedHistorySnapshot& history,
                                                           const WorkspaceId& workspace,
                                                           const digest::Digest& request_digest,
                                                           std::string_view idempotency_key) {
  // The snapshot is only read here, so the caller can still hand it to the step that records the
  // Event.
  const auto recorded = QUORL_TRY(history.pre_live_workspace_mutation_replay(
      repo, workspace, history::EventType::WorkspacePathRestored, idempotency_key, fixed_digest(request_digest)));
  return refuse_recorded(recorded, workspace);
}

}  // namespace quorl::workspace
