#include "working_copy/sync_retire.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "working_copy/cleanup.hpp"
#include "working_copy/files.hpp"
#include "working_copy/guards.hpp"
#include "working_copy/names.hpp"
#include "working_copy/root_capture.hpp"
#include "working_copy/storage.hpp"
#include "working_copy/sync_resume.hpp"
#include "working_copy/tomb.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

std::string retire_temporary_path(const repository::Repository& repo) {
  return repository::join_path(repo.control_path, kTemporaryDirectoryName);
}

// The residue of a finished resume, its directory in `tmp` now under `name`.
Result<void> validate_residue(const repository::Repository& repo, const LoadedJournal& operation,
                              std::string_view name) {
  const WorkingCopyJournal& journal = operation.journal;
  const WorkingCopyJournalFiles& files = journal.files;
  const std::string path = repository::join_path(retire_temporary_path(repo), name);
  const std::string stage_path = repository::join_path(path, kStageName);
  const std::string tomb_path = repository::join_path(path, kTombName);

  const std::optional<LoadedRecord> record = QUORL_TRY(load_record(repo.control_path, repo.control_dir));
  if (!record) return fail(Error::working_copy_not_attached());
  if (record->record != journal.after || record->identity != files.next_record)
    return fail(Error::source_changed(repository::join_path(repo.control_path, kRecordName)));
  // The displaced record, unless a power cut lost it (see LoadedJournal).
  if (operation.next_record)
    QUORL_CHECK(require_next_record(operation.operation, journal.before, files.record, repo.control_path));

  auto listed = operation.operation.list_names_bounded(kNoBound);
  if (!listed) return fail(Error::io("enumerate retired working-copy operation", path, listed.error()));
  std::vector<std::string_view> expected = {kJournalName, kNextRecordName, kStageName, kTombName};
  if (!operation.next_record) std::erase(expected, kNextRecordName);
  if (!std::ranges::equal(*listed, expected))
    return fail(invalid("retired working-copy operation has unexpected entries"));
  QUORL_CHECK(require_identity(operation.operation, files.operation, path));
  QUORL_CHECK(require_identity(operation.stage, files.stage, stage_path));
  QUORL_CHECK(require_identity(operation.tomb, files.tomb, tomb_path));
  // The names too, not only the handles: the final cleanup finds the
  // directory and its `stage` and `tomb` by name.
  QUORL_CHECK(require_operation_in_place(repo, operation, name));
  auto same = operation.operation.entry_matches_file(kJournalName, operation.journal_file);
  if (!same) return fail(Error::io("verify retired working-copy journal", path, same.error()));
  if (!*same) return fail(Error::source_changed(path));

  auto staged = operation.stage.list_names_bounded(0);
  if (!staged) return fail(Error::io("enumerate retired working-copy stage", stage_path, staged.error()));
  if (!staged->empty()) return fail(invalid("published working-copy stage is not empty"));

  // A displaced entry that recovery could not prove was moved whole into the
  // operation's preserved directory: it is the user's now, no longer the
  // tomb's.
  EntryMap displaced = QUORL_TRY(displaced_entries(repo, journal));
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  for (const std::string& kept : QUORL_TRY(preserved_tomb_names(tmp, retire_temporary_path(repo), journal)))
    displaced.erase(kept);
  auto buried = operation.tomb.list_names_bounded(kNoBound);
  if (!buried) return fail(Error::io("enumerate retired working-copy tomb", tomb_path, buried.error()));
  const auto is_displaced = [](const std::string& name, const auto& item) { return name == item.first; };
  if (!std::ranges::equal(*buried, displaced, is_displaced))
    return fail(invalid("published working-copy tomb does not match displaced target entries"));
  for (const std::string& entry : *buried) {
    if (!QUORL_TRY(require_named_entry(repo, operation.tomb, entry, tomb_path, displaced.find(entry)->second)))
      return fail(Error::source_changed(tomb_path));
  }
  return ok();
}

}  // namespace

Result<void> validate_retirable_residue(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                        const LoadedJournal& operation) {
  (void)lock;  // proof that nothing else writes the control directory meanwhile
  return validate_residue(repo, operation, operation.name);
}

Result<void> retire_sync_operation(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                   const LoadedJournal& operation) {
  QUORL_CHECK(validate_retirable_residue(repo, lock, operation));
  const std::string tmp_path = retire_temporary_path(repo);
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, repo.control_dir));
  const std::string cleanup_name = operation_name_with_prefix(kSyncCleanupPrefix, operation.journal);
  const std::string cleanup_path = repository::join_path(tmp_path, cleanup_name);

  if (operation.retired) {
    if (operation.name != cleanup_name)
      return fail(invalid("retired working-copy operation does not match its journal name"));
  } else {
    QUORL_CHECK(require_name_absent(tmp, cleanup_name, cleanup_path));
    if (auto renamed = tmp.rename_noreplace(operation.name, tmp, cleanup_name); !renamed)
      return fail(Error::io("retire working-copy recovery journal", repository::join_path(tmp_path, operation.name),
                            renamed.error()));
    QUORL_CHECK(sync_directory(tmp, "sync retired working-copy operation", tmp_path));
  }
  QUORL_CHECK(require_entry_is_dir(tmp, cleanup_name, operation.operation, "verify retired working-copy operation",
                                   cleanup_path));
  QUORL_CHECK(validate_residue(repo, operation, cleanup_name));

  const std::string final_name = operation_name_with_prefix(kSyncCleanupFinalPrefix, operation.journal);
  QUORL_CHECK(require_name_absent(tmp, final_name, repository::join_path(tmp_path, final_name)));
  if (auto moved = operation.operation.rename_noreplace(kJournalName, tmp, final_name); !moved)
    return fail(Error::io("publish final working-copy cleanup journal", cleanup_path, moved.error()));
  QUORL_CHECK(require_entry_is_file(tmp, final_name, operation.journal_file,
                                    "verify final working-copy cleanup journal", tmp_path));
  // `tmp` received the journal: its sync makes the move durable, whatever
  // becomes of the directory the journal left.
  QUORL_CHECK(sync_directory(tmp, "sync final cleanup journal publication", tmp_path));
  QUORL_CHECK(sync_directory(operation.operation, "sync final cleanup publication", cleanup_path));

  const std::optional<LoadedFinalCleanup> cleanup = QUORL_TRY(load_final_cleanup(repo, repo.control_dir));
  if (!cleanup) return fail(invalid("published final cleanup journal disappeared"));
  return finish_final_cleanup(repo, repo.control_dir, *cleanup);
}

Result<void> finish_sync_operation(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                   const LoadedJournal& operation, const WorkingCopyOperationReceipt& receipt) {
  std::optional<checkpoint::stat_cache::Gathering> walked;
  QUORL_CHECK(resume_sync_operation(repo, lock, operation, &walked));
  QUORL_CHECK(publish_operation_receipt(repo, lock.directory(), receipt));
  QUORL_CHECK(retire_sync_operation(repo, lock, operation));
  // The walk read every file of the root as the after Checkpoint holds it,
  // under the lock, before the exchange; nothing of the root has moved
  // since, and the files it found are what the next status compares with
  // the after record. Written last, once the receipt answers for the sync
  // and nothing of it is left in `tmp`: an interruption before leaves the
  // cache of the before record, which no reader takes for the after one.
  if (walked) keep_root_files(repo, std::move(*walked), operation.journal.after);
  return ok();
}

}  // namespace quorl::working_copy
