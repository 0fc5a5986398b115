/*
 * Finds the one journal that marks a finished sync's leftovers and later deletes what that journal
 * describes. Loading runs downward: the journal gives the operation directory's name and the
 * identities that the handles opened below it must match. Those handles travel in
 * LoadedFinalCleanup to the finishing call, which compares ledger and live record with the journal
 * before its first deletion. Finishing then works upward from the innermost entries. An absent
 * part is loaded as an empty optional and skipped on removal, which is how an interrupted run is
 * picked up again.
 */
#include "working_copy/cleanup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "unix_fs/remove_tree.hpp"
#include "working_copy/files.hpp"
#include "working_copy/guards.hpp"
#include "working_copy/names.hpp"
#include "working_copy/storage.hpp"
#include "working_copy/tomb.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

// The paths of a pending cleanup, for messages.
struct CleanupPaths {
  std::string tmp;
  std::string final_journal;
  std::string operation;

  // The initialisers run in the order the members are declared, so tmp must stay the first member:
  // the other two paths are joined onto it.
  CleanupPaths(const repository::Repository& repo, const LoadedFinalCleanup& cleanup)
      : tmp(repository::join_path(repo.control_path, kTemporaryDirectoryName)),
        final_journal(repository::join_path(tmp, cleanup.final_journal_name)),
        operation(repository::join_path(tmp, cleanup.operation_name)) {}
  std::string in_operation(std::string_view name) const { return repository::join_path(operation, name); }
};

// The one final journal in `tmp`, read whole while it stayed unchanged and
// still under its name, and decoded.
Result<std::optional<LoadedFinalCleanup>> read_final_journal(const unix_fs::DirFd& tmp, const std::string& tmp_path) {
  // The listing is unbounded because a second final journal must be noticed wherever it appears
  // among the names.
  auto listed = tmp.list_names_bounded(kNoBound);
  if (!listed) return fail(Error::io("enumerate repository temporary directory", tmp_path, listed.error()));
  std::vector<std::string> finals;
  for (std::string& name : *listed)
    if (name.starts_with(kSyncCleanupFinalPrefix)) finals.push_back(std::move(name));
  // No final journal means no cleanup is pending, which is a normal result and not an error. With
  // two or more there is no telling which one describes the state, so none is picked.
  if (finals.empty()) return std::optional<LoadedFinalCleanup>();
  if (finals.size() > 1) return fail(invalid("multiple final working-copy cleanup journals exist"));
  const std::string& name = finals.front();
  const std::string path = repository::join_path(tmp_path, name);

  auto opened = tmp.open_regular(name);
  if (!opened)
    return fail(open_failure(opened.error(), "open final cleanup journal", path,
                             format("cannot open final cleanup journal: {}", opened.error().to_string())));
  unix_fs::File file = std::move(*opened);
  // Mode and length are checked before the content is read, so a file of some length other than
  // the two journal lengths is refused unread.
  QUORL_CHECK(require_file_mode_and_sizes(file, path));
  // This status supplies the length to read and is what read_unchanged gets to compare the file
  // with.
  auto first = file.stat();
  if (!first) return fail(invalid(format("cannot inspect final cleanup journal: {}", first.error().to_string())));
  const std::string bytes = QUORL_TRY(read_unchanged(
      file, *first, static_cast<std::size_t>(first->st_size),
      {"cannot read final cleanup journal: {}", "cannot reinspect final cleanup journal: {}"}, path));
  // The name is looked up again after the read, so that the bytes decoded below belong to the
  // entry that finishing will later unlink.
  QUORL_CHECK(require_entry_is_file(tmp, name, file, "verify final cleanup journal", path));
  auto journal = WorkingCopyJournal::decode(bytes);
  if (!journal) return fail(invalid(std::move(journal.error())));
  // The name is derived again from the decoded content. A valid journal stored under another
  // journal's suffix is therefore refused, and the operation name built below can rely on the same
  // derivation.
  if (operation_name_with_prefix(kSyncCleanupFinalPrefix, *journal) != name)
    return fail(invalid("final working-copy cleanup name does not match its journal"));
  // Braced initialisers are evaluated in order, so operation_name is derived before the journal is
  // moved from. The empty optionals are for open_operation to fill. The file handle moves in as
  // well: while it stays open its inode cannot be given to a new file, which keeps the later
  // identity check meaningful.
  return std::optional<LoadedFinalCleanup>(LoadedFinalCleanup{
      .final_journal_name = name,
      .operation_name = operation_name_with_prefix(kSyncCleanupPrefix, *journal),
      .journal = std::move(*journal),
      .operation = std::nullopt,
      .stage = std::nullopt,
      .tomb = std::nullopt,
      .final_journal = std::move(file),
      .displaced_record = std::nullopt,
  });
}

// The operation directory and what it holds, when it is still there.
Result<void> open_operation(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                            LoadedFinalCleanup& cleanup, bool validate_tomb) {
  const CleanupPaths paths(repo, cleanup);
  const WorkingCopyJournalFiles& files = cleanup.journal.files;
  auto opened = tmp.open_dir_no_xdev(cleanup.operation_name);
  if (!opened) {
    // A missing directory is what remains when an earlier run removed it but stopped before
    // unlinking the journal. The optionals then stay empty and finishing goes straight to the
    // journal.
    if (opened.error().is(ENOENT)) return ok();
    return fail(open_failure(
        opened.error(), "open final working-copy cleanup operation", paths.operation,
        format("cannot open final working-copy cleanup operation: {}", opened.error().to_string())));
  }
  const unix_fs::DirFd operation = std::move(*opened);
  // The first two checks concern the open handle, its mode and its recorded identity; the third
  // proves that the name in tmp still leads to that handle.
  QUORL_CHECK(require_directory_mode(operation, paths.operation));
  QUORL_CHECK(require_identity(operation, files.operation, paths.operation));
  QUORL_CHECK(require_entry_is_dir(tmp, cleanup.operation_name, operation, "verify final working-copy cleanup operation",
                                   paths.operation));
  auto names = operation.list_names_bounded(kNoBound);
  if (!names) return fail(Error::io("enumerate final working-copy cleanup operation", paths.operation, names.error()));
  // Each name has to be one of the three, but none of them has to exist. After a run that stopped
  // once the record was gone, for example, stage and tomb alone are accepted.
  for (const std::string& name : *names)
    if (name != kTombName && name != kStageName && name != kNextRecordName)
      return fail(invalid("final working-copy cleanup operation has unexpected entries"));

  const std::string stage_path = paths.in_operation(kStageName);
  cleanup.stage = QUORL_TRY(open_optional_directory(operation, kStageName, files.stage, stage_path));
  if (cleanup.stage) {
    // Only emptiness matters here, hence the bound of 0.
    auto staged = cleanup.stage->list_names_bounded(0);
    if (!staged) return fail(Error::io("enumerate final working-copy stage", stage_path, staged.error()));
    if (!staged->empty()) return fail(invalid("final working-copy stage is not empty"));
  }

  const std::string tomb_path = paths.in_operation(kTombName);
  cleanup.tomb = QUORL_TRY(open_optional_directory(operation, kTombName, files.tomb, tomb_path));
  // The tomb's own mode and identity have been proved by now in either case; the flag governs only
  // the check of its contents.
  if (cleanup.tomb && validate_tomb) QUORL_CHECK(validate_tomb_subset(repo, *cleanup.tomb, cleanup.journal, tomb_path));

  const std::string record_path = paths.in_operation(kNextRecordName);
  // A missing record falls through both branches and leaves displaced_record empty, while another
  // open failure ends the load.
  auto record = operation.open_regular(kNextRecordName);
  if (record) {
    QUORL_CHECK(require_file_mode_and_size(*record, record_path, kRecordBytes));
    // The journal keeps separate identities for the replaced record (record) and the installed one
    // (next_record). The file in the operation directory must be the replaced one.
    if (QUORL_TRY(file_identity(*record, record_path)) != files.record) return fail(Error::source_changed(record_path));
    cleanup.displaced_record = std::move(*record);
  } else if (!record.error().is(ENOENT)) {
    return fail(open_failure(
        record.error(), "open final displaced working-copy record", record_path,
        format("cannot open final displaced working-copy record: {}", record.error().to_string())));
  }
  // Set only after the checks above have passed. finish_final_cleanup takes its presence as the
  // sign that there is a directory to remove.
  cleanup.operation = operation;
  return ok();
}

// Does the work of both public loading calls, which differ only in validate_tomb. The journal
// comes first because nothing below tmp can be identified without it.
Result<std::optional<LoadedFinalCleanup>> load(const repository::Repository& repo, const unix_fs::DirFd& control,
                                               bool validate_tomb) {
  const std::string tmp_path = repository::join_path(repo.control_path, kTemporaryDirectoryName);
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, control));
  std::optional<LoadedFinalCleanup> cleanup = QUORL_TRY(read_final_journal(tmp, tmp_path));
  if (!cleanup) return cleanup;
  // These two checks tie the journal to this very root and control directory. A control directory
  // copied elsewhere has other inodes, so its journal is refused before the operation directory is
  // opened.
  QUORL_CHECK(require_identity(repo.root_dir, cleanup->journal.files.root, repo.root));
  QUORL_CHECK(require_identity(control, cleanup->journal.files.control, repo.control_path));
  QUORL_CHECK(open_operation(repo, tmp, *cleanup, validate_tomb));
  return cleanup;
}

// Removes what is left below the operation directory and the directory
// itself.
Result<void> remove_operation(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                              const LoadedFinalCleanup& cleanup, const CleanupPaths& paths) {
  // The caller must have checked that operation is present; it is dereferenced here without a
  // test.
  const unix_fs::DirFd& operation = *cleanup.operation;
  const std::string& path = paths.operation;
  // The contents go first because the tomb can be unlinked further down only when it is empty.
  // Here and below, each removal is synced before the next starts, so a crash cannot keep a later
  // removal on disk while losing an earlier one.
  QUORL_CHECK(purge_final_tomb(repo, cleanup, path));
  QUORL_CHECK(sync_directory(operation, "sync working-copy tomb purge", path));

  if (cleanup.displaced_record) {
    // Two checks come before the unlink: one against what the journal holds about the replaced
    // record, one against the handle opened while loading.
    QUORL_CHECK(require_next_record(operation, cleanup.journal.before, cleanup.journal.files.record,
                                    repo.control_path));
    QUORL_CHECK(require_entry_is_file(operation, kNextRecordName, *cleanup.displaced_record,
                                      "verify displaced working-copy record for cleanup", path));
    if (auto removed = operation.unlink_file(kNextRecordName); !removed)
      return fail(Error::io("remove displaced working-copy record", path, removed.error()));
    QUORL_CHECK(sync_directory(operation, "sync displaced working-copy record removal", path));
  }
  // An absent stage was removed by an earlier run, so there is nothing to unlink or sync.
  if (cleanup.stage) {
    QUORL_CHECK(unlink_empty_cleanup_directory(operation, kStageName, *cleanup.stage, paths.in_operation(kStageName)));
    QUORL_CHECK(sync_directory(operation, "sync working-copy stage removal", path));
  }
  if (cleanup.tomb) {
    QUORL_CHECK(unlink_empty_cleanup_directory(operation, kTombName, *cleanup.tomb, paths.in_operation(kTombName)));
    QUORL_CHECK(sync_directory(operation, "sync working-copy tomb removal", path));
  }

  // Loading checked the names once, but an entry may have appeared since. Listing again reports it
  // as InvalidWorkingCopy instead of as a failed directory removal.
  auto left = operation.list_names_bounded(0);
  if (!left) return fail(Error::io("enumerate emptied working-copy operation", path, left.error()));
  if (!left->empty()) return fail(invalid("final working-copy cleanup operation is not empty"));
  QUORL_CHECK(require_entry_is_dir(tmp, cleanup.operation_name, operation, "verify emptied working-copy operation", path));
  if (auto removed = tmp.unlink_dir(cleanup.operation_name); !removed)
    return fail(Error::io("remove emptied working-copy operation", path, removed.error()));
  // The removed name was an entry of tmp, so tmp is the directory to sync. The journal is unlinked
  // only after this succeeds, which makes it outlast the operation directory on disk too.
  return sync_directory(tmp, "sync working-copy operation removal", paths.tmp);
}

}  // namespace

Result<std::optional<LoadedFinalCleanup>> load_final_cleanup(const repository::Repository& repo,
                                                             const unix_fs::DirFd& control) {
  return load(repo, control, true);
}

Result<std::optional<LoadedFinalCleanup>> open_final_cleanup(const repository::Repository& repo,
                                                             const unix_fs::DirFd& control) {
  return load(repo, control, false);
}

Result<void> finish_final_cleanup(const repository::Repository& repo, const unix_fs::DirFd& control,
                                  const LoadedFinalCleanup& cleanup) {
  const CleanupPaths paths(repo, cleanup);
  const ledger::CanonicalMainSnapshot main = QUORL_TRY(ledger::canonical_main_snapshot_locked(repo));
  QUORL_CHECK(validate_journal_semantics(repo, main, cleanup.journal));

  // The sync demonstrably took effect and nothing has replaced its record
  // since: otherwise nothing is removed.
  const std::string record_path = repository::join_path(repo.control_path, kRecordName);
  const std::optional<LoadedRecord> record = QUORL_TRY(load_record(repo.control_path, control));
  if (!record) return fail(Error::working_copy_not_attached());
  // Content and identity must both match. A record with equal content in a different file is still
  // refused, since it is not the file this sync installed.
  if (record->record != cleanup.journal.after || record->identity != cleanup.journal.files.next_record)
    return fail(Error::source_changed(record_path));

  // LoadedFinalCleanup carries no handle on tmp, so it is opened and proved anew.
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, control));
  if (cleanup.operation) QUORL_CHECK(remove_operation(repo, tmp, cleanup, paths));

  QUORL_CHECK(require_entry_is_file(tmp, cleanup.final_journal_name, cleanup.final_journal,
                                    "verify final working-copy cleanup marker", paths.final_journal));
  // Every failure above returns before this unlink, so the journal is still there and the next
  // load finds the cleanup pending.
  if (auto removed = tmp.unlink_file(cleanup.final_journal_name); !removed)
    return fail(Error::io("remove final working-copy cleanup marker", paths.final_journal, removed.error()));
  return sync_directory(tmp, "sync final working-copy cleanup completion", paths.tmp);
}

Result<void> remove_emptied_directory(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::DirFd& dir,
                                     std::string_view path, bool sync, const EmptiedDirectoryTexts& texts) {
  auto removed = unix_fs::remove_emptied_dir(parent, name, dir, path, {.sync = sync, .check_empty = true});
  if (removed) return ok();
  unix_fs::TreeFailure failure = std::move(removed).error();
  // Only a failed step carries a system error to report. Other faults mean that the directory is
  // not the expected empty one, and they become SourceChanged.
  if (failure.fault != unix_fs::TreeFault::Failed) return fail(Error::source_changed(std::move(failure.path)));
  // Steps other than the three named here fall to the remove text. A failed listing during a
  // cleanup, for example, is reported as "enumerate cleanup directory".
  const char* action = failure.step == unix_fs::TreeStep::Sync       ? texts.sync
                       : failure.step == unix_fs::TreeStep::List     ? texts.list
                       : failure.step == unix_fs::TreeStep::Reverify ? texts.verify
                                                                     : texts.remove;
  return fail(Error::io(action, std::move(failure.path), std::move(failure.error)));
}

Result<void> unlink_empty_cleanup_directory(const unix_fs::DirFd& parent, std::string_view name,
                                            const unix_fs::DirFd& dir, std::string_view path) {
  // With sync off, making the removal durable is left to the caller: remove_operation syncs the
  // operation directory after each of its calls.
  return remove_emptied_directory(parent, name, dir, path, false,
                                  {.sync = "", .list = "enumerate cleanup directory",
                                   .verify = "verify cleanup directory", .remove = "remove cleanup directory"});
}

}  // namespace quorl::working_copy
