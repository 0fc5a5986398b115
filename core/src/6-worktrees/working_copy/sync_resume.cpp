#include "working_copy/sync_resume.hpp"

#include <string>
#include <utility>

#include "checkpoint/source/preview.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "working_copy/files.hpp"
#include "working_copy/foreign_mounts.hpp"
#include "working_copy/guards.hpp"
#include "working_copy/names.hpp"
#include "working_copy/projection.hpp"
#include "working_copy/storage.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

// The paths a resume names in its messages.
struct ResumePaths {
  std::string tmp;
  std::string operation;
  std::string stage;
  std::string tomb;
  std::string record;

  explicit ResumePaths(const repository::Repository& repo)
      : tmp(repository::join_path(repo.control_path, kTemporaryDirectoryName)),
        operation(repository::join_path(tmp, kSyncActiveName)),
        stage(repository::join_path(operation, kStageName)),
        tomb(repository::join_path(operation, kTombName)),
        record(repository::join_path(repo.control_path, kRecordName)) {}
};

// Whether `dir` holds exactly `expected` under `name` (require_named_entry);
// when it holds nothing there, SourceChanged at `missing`.
Result<void> require_holds(const repository::Repository& repo, const unix_fs::DirFd& dir, std::string_view name,
                           std::string_view dir_path, const object::TreeEntry& expected, const std::string& missing) {
  if (!QUORL_TRY(require_named_entry(repo, dir, name, dir_path, expected))) return fail(Error::source_changed(missing));
  return ok();
}

// `dir` holds nothing under `name`: an entry there is SourceChanged at it.
Result<void> require_absent(const repository::Repository& repo, const unix_fs::DirFd& dir, std::string_view name,
                            std::string_view dir_path) {
  QUORL_TRY(require_named_entry(repo, dir, name, dir_path, std::nullopt));
  return ok();
}

// The root path joined with the first top-level name whose entry the
// projection and the after Checkpoint disagree on, so that the refusal names
// the entry to put back; the root path itself when none does.
std::string first_differing_root_entry(const repository::Repository& repo,
                                       const checkpoint::WorkspaceProjection& projection, const EntryMap& after) {
  EntryMap found;
  for (const auto& [path, entry] : projection.entries)
    if (path.find('/') == std::string::npos) found.emplace(path, entry);
  auto f = found.begin();
  auto a = after.begin();
  while (f != found.end() || a != after.end()) {
    if (a == after.end() || (f != found.end() && f->first < a->first))
      return repository::join_path(repo.root, f->first);
    if (f == found.end() || a->first < f->first) return repository::join_path(repo.root, a->first);
    if (f->second != a->second) return repository::join_path(repo.root, f->first);
    ++f;
    ++a;
  }
  return repo.root;
}

// The record file after the exchange: the after state, of the identity the
// prepared `next-record` had; and `next-record` the displaced before record.
Result<void> require_exchanged(const repository::Repository& repo, const LoadedJournal& operation,
                               const LoadedRecord& record, const ResumePaths& paths) {
  const WorkingCopyJournal& journal = operation.journal;
  if (record.record != journal.after || record.identity != journal.files.next_record)
    return fail(Error::source_changed(paths.record));
  // A displaced record lost by a power cut (loading proved the rest) leaves
  // nothing to check.
  if (!operation.next_record) return ok();
  return require_next_record(operation.operation, journal.before, journal.files.record, repo.control_path);
}

// Both sides of the exchange are still the files proved before it: Io
// `action` when a name cannot be compared, SourceChanged at the record
// otherwise.
Result<void> require_exchange_side(const unix_fs::DirFd& dir, std::string_view name, const unix_fs::File& file,
                                   std::string_view action, const repository::Repository& repo,
                                   const ResumePaths& paths) {
  auto same = dir.entry_matches_file(name, file);
  if (!same) return fail(Error::io(action, repo.control_path, same.error()));
  if (!*same) return fail(Error::source_changed(paths.record));
  return ok();
}

// Every changed name reconciled and every unchanged one found as it was (or
// absent, which the projection then reports).
Result<void> reconcile_root(const repository::Repository& repo, const LoadedJournal& operation, const EntryMap& before,
                            const EntryMap& after) {
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    std::optional<object::TreeEntry> old_entry;
    std::optional<object::TreeEntry> new_entry;
    std::string_view name;
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      name = b->first;
      old_entry = (b++)->second;
    } else if (b == before.end() || a->first < b->first) {
      name = a->first;
      new_entry = (a++)->second;
    } else {
      name = b->first;
      old_entry = (b++)->second;
      new_entry = (a++)->second;
    }
    if (old_entry && new_entry && *old_entry == *new_entry) {
      QUORL_TRY(require_named_entry(repo, repo.root_dir, name, repo.root, old_entry));
      continue;
    }
    QUORL_CHECK(reconcile_changed_root_entry(repo, operation, name, old_entry, new_entry));
  }
  return ok();
}

}  // namespace

Result<void> resume_sync_operation(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                   const LoadedJournal& operation,
                                   std::optional<checkpoint::stat_cache::Gathering>* walked) {
  (void)lock;  // proof that canonical main is read, and the root changed, under the caller's lock
  const WorkingCopyJournal& journal = operation.journal;
  const ResumePaths paths(repo);
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, journal.before.applied_checkpoint));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, journal.after.applied_checkpoint));
  // Canonical main may have moved on since the sync began: its after state
  // stays the target, as long as history still holds it.
  const ledger::CanonicalMainSnapshot main = QUORL_TRY(ledger::canonical_main_snapshot_locked(repo));
  QUORL_CHECK(validate_journal_semantics(repo, main, journal));

  const std::optional<LoadedRecord> record = QUORL_TRY(load_record(repo.control_path, repo.control_dir));
  if (!record) return fail(Error::working_copy_not_attached());
  if (record->record == journal.after) {
    // The exchange is only ever made once the whole root was proved, so
    // nothing but the two record files is left to look at.
    QUORL_CHECK(require_exchanged(repo, operation, *record, paths));
    QUORL_CHECK(sync_directory(repo.control_dir, "sync published working-copy record", repo.control_path));
    return sync_directory(operation.operation, "sync displaced working-copy record", paths.operation);
  }

  const ForeignMountScan mounts = QUORL_TRY(require_foreign_mounts(repo, journal.foreign_mount_digest));
  QUORL_CHECK(reject_target_mount_conflicts(repo, journal.after.applied_checkpoint, mounts.mounts));
  if (record->record != journal.before || record->identity != journal.files.record)
    return fail(invalid("working-copy record is neither journal before nor after state"));
  QUORL_CHECK(require_next_record(operation.operation, journal.after, journal.files.next_record, repo.control_path));

  const EntryMap before = QUORL_TRY(root_entry_map(repo, journal.before.applied_checkpoint));
  const EntryMap after = QUORL_TRY(root_entry_map(repo, journal.after.applied_checkpoint));
  QUORL_CHECK(reconcile_root(repo, operation, before, after));

  QUORL_TRY(require_foreign_mounts(repo, journal.foreign_mount_digest));
  const checkpoint::NameSet mount_names(mounts.paths.begin(), mounts.paths.end());
  checkpoint::stat_cache::Gathering* gathering = nullptr;
  if (walked != nullptr) gathering = &walked->emplace();
  const checkpoint::RepositoryProjection projected = QUORL_TRY(
      checkpoint::preview_repository_projection_with_budget(repo, mount_names, std::nullopt, nullptr, gathering));
  const checkpoint::CheckpointInspection target =
      QUORL_TRY(checkpoint::inspect_checkpoint(repo, journal.after.applied_checkpoint));
  if (projected.projection.root_tree_id != target.root_tree_id)
    return fail(Error::source_changed(first_differing_root_entry(repo, projected.projection, after)));

  QUORL_CHECK(require_operation_in_place(repo, operation, operation.name));
  QUORL_CHECK(require_exchange_side(repo.control_dir, kRecordName, record->file, "verify record before publication",
                                    repo, paths));
  if (!operation.next_record) return fail(Error::source_changed(paths.record));
  QUORL_CHECK(require_exchange_side(operation.operation, kNextRecordName, *operation.next_record,
                                    "verify next record before publication", repo, paths));
  if (auto exchanged = operation.operation.rename_exchange(kNextRecordName, repo.control_dir, kRecordName);
      !exchanged)
    return fail(Error::io("publish working-copy record", repo.control_path, exchanged.error()));
  QUORL_CHECK(sync_directory(repo.control_dir, "sync published working-copy record", repo.control_path));
  QUORL_CHECK(sync_directory(operation.operation, "sync displaced working-copy record", paths.operation));

  const std::optional<LoadedRecord> published = QUORL_TRY(load_record(repo.control_path, repo.control_dir));
  if (!published) return fail(Error::working_copy_not_attached());
  return require_exchanged(repo, operation, *published, paths);
}

Result<void> reconcile_changed_root_entry(const repository::Repository& repo, const LoadedJournal& operation,
                                          std::string_view name, const std::optional<object::TreeEntry>& before,
                                          const std::optional<object::TreeEntry>& after) {
  const WorkingCopyJournal& journal = operation.journal;
  const ResumePaths paths(repo);
  const std::string at_root = repository::join_path(repo.root, name);
  const std::string in_stage = repository::join_path(paths.stage, name);
  const std::string in_tomb = repository::join_path(paths.tomb, name);

  const bool buried = QUORL_TRY(require_named_entry(repo, operation.tomb, name, paths.tomb, before));
  if (before && !buried) {
    QUORL_TRY(require_foreign_mounts(repo, journal.foreign_mount_digest));
    QUORL_CHECK(require_holds(repo, repo.root_dir, name, repo.root, *before, at_root));
    QUORL_CHECK(require_operation_in_place(repo, operation, operation.name));
    if (auto moved = repo.root_dir.rename_noreplace(name, operation.tomb, name); !moved)
      return fail(Error::io("move old working-copy entry to tomb", at_root, moved.error()));
    QUORL_CHECK(require_holds(repo, operation.tomb, name, paths.tomb, *before, in_tomb));
    QUORL_CHECK(sync_rename_parents(repo, operation.tomb, "working-copy tomb", MovedInto::Operation));
  }

  if (!after) {
    QUORL_CHECK(require_absent(repo, operation.stage, name, paths.stage));
    return require_absent(repo, repo.root_dir, name, repo.root);
  }
  if (!QUORL_TRY(require_named_entry(repo, operation.stage, name, paths.stage, after))) {
    // Published already: the root holds it, or someone took it away.
    return require_holds(repo, repo.root_dir, name, repo.root, *after, in_stage);
  }
  QUORL_TRY(require_foreign_mounts(repo, journal.foreign_mount_digest));
  QUORL_CHECK(require_absent(repo, repo.root_dir, name, repo.root));
  QUORL_CHECK(require_operation_in_place(repo, operation, operation.name));
  if (auto moved = operation.stage.rename_noreplace(name, repo.root_dir, name); !moved)
    return fail(Error::io("publish working-copy entry", at_root, moved.error()));
  QUORL_CHECK(require_holds(repo, repo.root_dir, name, repo.root, *after, at_root));
  return sync_rename_parents(repo, operation.stage, "working-copy stage", MovedInto::Root);
}

Result<void> sync_rename_parents(const repository::Repository& repo, const unix_fs::DirFd& subdirectory,
                                 std::string_view label, MovedInto into) {
  const std::string tmp = repository::join_path(repo.control_path, kTemporaryDirectoryName);
  if (into == MovedInto::Operation) QUORL_CHECK(sync_directory(subdirectory, label, tmp));
  QUORL_CHECK(sync_directory(repo.root_dir, label, repo.root));
  if (into == MovedInto::Root) QUORL_CHECK(sync_directory(subdirectory, label, tmp));
  return ok();
}

}  // namespace quorl::working_copy
