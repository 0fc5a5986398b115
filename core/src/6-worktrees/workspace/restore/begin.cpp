/*
 * Prepares a restore of one Workspace path and records it in a journal, without touching the entry
 * now at that path. The checkpoint's version, if it has one, is first written under a fresh name
 * in the temporary directory and read back. The present entry is then compared with what the
 * preflight saw, so the journal describes a state proved just before it. Publishing the journal is
 * the last step, and a failed check returns before it.
 */
#include "workspace/restore/begin.hpp"

#include <sys/stat.h>

#include "checkpoint/materialize/materialize.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/directories.hpp"
#include "workspace/removal_format/removal_format.hpp"
#include "workspace/restore_journal/journal_file.hpp"
#include "workspace/scan/fingerprint.hpp"
#include "workspace/tree_fingerprint/tree_fingerprint.hpp"

namespace quorl::workspace {

using error::Error;

namespace {

// Device and inode of the parent directory, read from its open handle.
Result<RestoreIdentity> parent_identity(const unix_fs::DirFd& parent, std::string_view display) {
  auto status = parent.stat();
  if (!status) return fail(Error::io("inspect Workspace restore parent", std::string(display), std::move(status).error()));
  if (S_ISDIR(status->st_mode))
    return RestoreIdentity{static_cast<std::uint64_t>(status->st_dev), static_cast<std::uint64_t>(status->st_ino),
                           kFingerprintDirectory};
  // A regular file or symbolic link here means the directory was replaced, hence SourceChanged;
  // other kinds, such as a socket, are UnsupportedFileType.
  if (S_ISREG(status->st_mode) || S_ISLNK(status->st_mode)) return fail(Error::source_changed(std::string(display)));
  return fail(Error::unsupported_file_type(std::string(display)));
}

// Kind is compared too, since a file system may give a freed inode number to an entry of another
// kind.
bool same_identity(const RestoreIdentity& a, const RestoreIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.kind == b.kind;
}

}  // namespace

Result<std::vector<WorkspaceMetadataEntry>> restore_target_descendants(
    const std::optional<RemovalTarget>& existing_target, std::string_view target_display_path, std::string_view path) {
  std::vector<WorkspaceMetadataEntry> out;
  // An absent target and one without a directory handle both give an empty list, not an error.
  if (!existing_target || !existing_target->dir) return out;
  // The budget is new for each call, so an earlier scan does not use up this one's allowance.
  WorkspaceEntryBudget budget{kMaxWorkspaceScanEntries};
  QUORL_CHECK(scan_workspace_directory(*existing_target->dir, target_display_path, path, false, out, true, budget));
  return out;
}

// `gathered` and `desired_fingerprint` may be null. The latter is left unwritten when the
// checkpoint has no entry at the path, so the caller must not expect a value then.
Result<RestoreJournal> begin_restore_journal(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                             const LoadedWorkspace& loaded,
                                             const capture_policy::CapturePolicyId& current_policy,
                                             const WorkspaceRestoreRequest& request, const RestoreNames& names,
                                             WorkspaceRestorePreflight preflight,
                                             std::optional<digest::Digest>* desired_fingerprint,
                                             checkpoint::stat_cache::Gathering* gathered) {
  if (request.capture_policy != current_policy)
    return fail(Error::invalid_workspace(request.workspace_id,
                                         "restore request Capture Policy changed before journal publication"));
  const std::string tmp_display = unix_fs::join_path(repo.control_path, kTemporaryName);
  // The stage and tombstone names are only checked here, not created; either one being taken ends
  // the call before anything is written.
  QUORL_CHECK(require_restore_name_absent(tmp, names.stage, workspace_temporary_entry_path(repo.control_path, names.stage)));
  QUORL_CHECK(require_restore_name_absent(tmp, names.tombstone,
                                          workspace_temporary_entry_path(repo.control_path, names.tombstone)));
  const RestoreIdentity parent = QUORL_TRY(parent_identity(preflight.parent, preflight.parent_display_path));

  std::optional<std::string> source_name;
  std::optional<RestoreIdentity> staged;
  // Without a checkpoint entry, `source_name` and `staged` both stay empty, and the journal's
  // desired entry is empty with them.
  if (const std::optional<object::TreeEntry>& entry = preflight.checkpoint_entry) {
    source_name = QUORL_TRY(allocate_restore_source_name(repo.control_path, tmp, names.journal));
    const std::string source_display = workspace_temporary_entry_path(repo.control_path, *source_name);
    QUORL_CHECK(
        checkpoint::materialize_checkpoint_entry_as(repo, *entry, tmp, tmp_display, *source_name, gathered, request.path));
    if (gathered != nullptr) gathered->written_through();
    // The copy is fingerprinted from disk and must match the digest derived from the tree entry,
    // so the journal never names a copy whose content differs from the checkpoint.
    const EntryFingerprint materialised = QUORL_TRY(fingerprint_named_entry(tmp, *source_name, source_display));
    const digest::Digest expected = QUORL_TRY(expected_entry_fingerprint(repo, *entry));
    if (expected != materialised.digest) return fail(Error::source_changed(source_display));
    staged = materialised.identity;
    if (desired_fingerprint != nullptr) *desired_fingerprint = expected;
  }

  std::optional<RestoreOriginalEntry> original;
  if (const std::optional<RemovalTarget>& target = preflight.existing_target) {
    const EntryFingerprint present =
        QUORL_TRY(fingerprint_named_entry(preflight.parent, preflight.entry_name, preflight.target_display_path));
    // `seen` comes from the status the preflight kept, `present` from the name as it stands now.
    // If the preflight saw inode 40 and the name now leads to inode 41, the result is
    // SourceChanged.
    const RestoreIdentity seen = QUORL_TRY(restore_identity(target->status, preflight.target_display_path));
    if (!same_identity(seen, present.identity)) return fail(Error::source_changed(preflight.target_display_path));
    const std::vector<WorkspaceMetadataEntry> descendants =
        QUORL_TRY(restore_target_descendants(target, preflight.target_display_path, request.path));
    // Equal identity does not prove an unchanged tree: a directory keeps its inode when a file
    // inside is edited. The descendants are therefore scanned again and compared in order with the
    // preflight's list.
    if (descendants != preflight.descendants) return fail(Error::source_changed(preflight.target_display_path));
    original = RestoreOriginalEntry{present.identity, present.digest};
  }

  auto again = preflight.parent.stat();
  if (!again)
    return fail(Error::io("reinspect Workspace restore parent", preflight.parent_display_path, std::move(again).error()));
  const RestoreIdentity reinspected = QUORL_TRY(restore_identity(*again, preflight.parent_display_path));
  if (!same_identity(reinspected, parent)) return fail(Error::source_changed(preflight.parent_display_path));

  // Desired and original entries are independent: with only the original set, the path exists now
  // but not in the checkpoint; with only the desired set, the reverse.
  // `preflight.checkpoint_entry` is moved from here and must not be read afterwards.
  RestoreJournal journal{
      .workspace_id = loaded.workspace_id,
      .run = loaded.run_id,
      .checkpoint = request.checkpoint,
      .capture_policy = current_policy,
      .request_digest = request.request_digest,
      .authority = RestoreRetryAuthority{request.actor, request.idempotency_key, request.operation_id},
      .path = request.path,
      .parent_identity = parent,
      .desired_entry = std::move(preflight.checkpoint_entry),
      .original_entry = original,
      .staged_identity = staged,
      .source_name = std::move(source_name),
  };
  QUORL_CHECK(publish_restore_journal(repo.control_path, tmp, names.journal, journal));
  return journal;
}

}  // namespace quorl::workspace
