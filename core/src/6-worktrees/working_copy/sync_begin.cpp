#include "working_copy/sync_begin.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "checkpoint/materialize/materialize.hpp"
#include "checkpoint/source/preview.hpp"
#include "checkpoint/stat_cache/command_files.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "checkpoint/tree/entries.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "working_copy/cleanup.hpp"
#include "working_copy/files.hpp"
#include "working_copy/guards.hpp"
#include "working_copy/names.hpp"
#include "working_copy/tomb.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

// The random part of a prepared directory's or a probe file's name.
constexpr std::size_t kRandomHexDigits = 32;

Result<void> io_step(const unix_fs::IoResult<void>& done, std::string_view action, std::string_view path) {
  if (!done) return fail(Error::io(action, std::string(path), done.error()));
  return ok();
}

// Creates `name` in `dir` exclusively, writes `bytes` and syncs it: Io with
// the create, write and sync actions at `path`.
struct FileActions {
  std::string_view create;
  std::string_view write;
  std::string_view sync;
};

Result<unix_fs::File> write_new_file(const unix_fs::DirFd& dir, std::string_view name, std::string_view bytes,
                                     const FileActions& actions, std::string_view path) {
  auto created = dir.create_file(name, kFileMode);
  if (!created) return fail(Error::io(actions.create, std::string(path), created.error()));
  unix_fs::File file = std::move(*created);
  QUORL_CHECK(io_step(file.write_all(bytes), actions.write, path));
  QUORL_CHECK(io_step(file.sync(), actions.sync, path));
  return file;
}

// The name `name` of `dir` denotes the open `file`: Io `action` at
// `io_path` when it cannot be compared, SourceChanged at `changed_path`
// when it holds another file.
Result<void> require_probe_side(const unix_fs::DirFd& dir, std::string_view name, const unix_fs::File& file,
                                std::string_view action, std::string_view io_path, std::string_view changed_path) {
  auto same = dir.entry_matches_file(name, file);
  if (!same) return fail(Error::io(action, std::string(io_path), same.error()));
  if (!*same) return fail(Error::source_changed(std::string(changed_path)));
  return ok();
}

// ---- The sweep of abandoned preparations ----

bool is_random_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomHexDigits) return false;
  return encoding::is_lower_hex(name.substr(prefix.size()));
}

// The whole content of the regular file `name` of `dir`, when it can be read
// and holds at most `limit` bytes.
std::optional<std::string> read_small_file(const unix_fs::DirFd& dir, std::string_view name, std::size_t limit) {
  auto file = dir.open_regular(name);
  if (!file) return std::nullopt;
  auto status = file->stat();
  if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
  auto bytes = file->read_up_to(limit + 1);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return std::move(*bytes);
}

// Removes the file `name` of `dir` when it still holds exactly `bytes`,
// proved by the purge right before the unlink.
bool purge_file_holding(const repository::Repository& repo, const unix_fs::DirFd& dir, std::string_view dir_path,
                        std::string_view name, std::string_view bytes) {
  auto expected = object::TreeEntry::make(std::string(name), object::EntryKind::File, false,
                                          id::ObjectId::for_payload(id::ObjectKind::Blob, bytes));
  if (!expected) return false;
  std::uint64_t budget = 0;
  return purge_expected_subset_entry_inner(repo, dir, dir_path, name, *expected, budget).has_value();
}

// Whether `bytes` are what a preparation writes into its file `name`: the
// probe's text, the target record or the journal, or nothing yet (a power
// cut before the file's sync keeps its name and loses its bytes).
bool holds_prepared_bytes(std::string_view name, std::string_view bytes) {
  if (bytes.empty()) return true;
  if (name == kExchangeProbeName) return bytes == kExchangeProbeOperationText || bytes == kExchangeProbeTemporaryText;
  if (name == kNextRecordName) return WorkingCopyRecord::decode(bytes).has_value();
  if (name == kJournalName) return WorkingCopyJournal::decode(bytes).has_value();
  return false;
}

// The Checkpoint entries a prepared directory's stage may hold: those of
// the record it prepared when its `next-record` says, else `target`'s.
std::optional<EntryMap> staged_entries(const repository::Repository& repo, const unix_fs::DirFd& prepared,
                                       const std::vector<std::string>& names, const EntryMap& target) {
  if (std::ranges::find(names, kNextRecordName) == names.end()) return target;
  const std::optional<std::string> bytes = read_small_file(prepared, kNextRecordName, kRecordBytes);
  if (!bytes) return std::nullopt;
  if (bytes->empty()) return target;
  auto record = WorkingCopyRecord::decode(*bytes);
  if (!record) return std::nullopt;
  auto entries = root_entry_map(repo, record->applied_checkpoint);
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

// Empties and removes the directory `name` of `parent` when everything in it
// is proven a staged entry of `expected`.
bool purge_staged_directory(const repository::Repository& repo, const unix_fs::DirFd& parent,
                            std::string_view parent_path, std::string_view name, const EntryMap& expected) {
  const std::string path = repository::join_path(parent_path, name);
  auto dir = parent.open_dir_no_xdev(name);
  if (!dir || !require_directory_mode(*dir, path)) return false;
  auto names = dir->list_names_bounded(expected.size());
  if (!names || names->size() > expected.size()) return false;
  for (const std::string& entry : *names) {
    const auto staged = expected.find(entry);
    if (staged == expected.end()) return false;
    std::uint64_t budget = 0;
    if (!purge_expected_subset_entry_inner(repo, *dir, path, entry, staged->second, budget)) return false;
  }
  return unlink_empty_cleanup_directory(parent, name, *dir, path).has_value();
}

// The prepared directory `name` of `tmp`, removed when all it holds is
// proven a preparation's.
bool purge_prepared_directory(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                              std::string_view tmp_path, std::string_view name, const EntryMap& target) {
  static constexpr std::string_view kPrepared[] = {kExchangeProbeName, kStageName, kTombName, kNextRecordName,
                                                   kJournalName};
  const std::string path = repository::join_path(tmp_path, name);
  auto dir = tmp.open_dir_no_xdev(name);
  if (!dir || !require_directory_mode(*dir, path)) return false;
  auto names = dir->list_names_bounded(std::size(kPrepared));
  if (!names || names->size() > std::size(kPrepared)) return false;
  for (const std::string& entry : *names)
    if (std::ranges::find(kPrepared, std::string_view(entry)) == std::end(kPrepared)) return false;
  const std::optional<EntryMap> staged = staged_entries(repo, *dir, *names, target);
  if (!staged) return false;
  for (const std::string& entry : *names) {
    if (entry == kStageName) {
      if (!purge_staged_directory(repo, *dir, path, entry, *staged)) return false;
    } else if (entry == kTombName) {
      if (!purge_staged_directory(repo, *dir, path, entry, EntryMap())) return false;
    } else {
      const std::optional<std::string> bytes = read_small_file(*dir, entry, kJournalV2Bytes);
      if (!bytes || !holds_prepared_bytes(entry, *bytes)) return false;
      if (!purge_file_holding(repo, *dir, path, entry, *bytes)) return false;
    }
  }
  return unlink_empty_cleanup_directory(tmp, name, *dir, path).has_value();
}

}  // namespace

std::size_t sweep_abandoned_preparations(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                         std::string_view tmp_path, const EntryMap& target) {
  // `tmp` is shared with the rest of the repository and may hold anything:
  // a listing that overflows its bound sweeps the names it read.
  auto names = tmp.list_names_bounded(kPreparationSweepListing);
  if (!names) return 0;
  std::sort(names->begin(), names->end());
  // Leftovers that cannot be proven stay and are looked at again by every
  // later call, so the window reaches past them to the removable ones
  // behind.
  std::size_t examined = 0;
  std::size_t removed = 0;
  for (const std::string& name : *names) {
    if (examined == kPreparationSweepWindow || removed == kPreparationSweepLimit) break;
    if (is_random_name(name, kSyncPreparePrefix)) {
      ++examined;
      if (purge_prepared_directory(repo, tmp, tmp_path, name, target)) ++removed;
    } else if (is_random_name(name, kExchangeProbePrefix)) {
      // The probe in `tmp` holds its own text, or the operation's when a
      // crash came between the two exchanges.
      ++examined;
      const std::optional<std::string> bytes = read_small_file(tmp, name, kExchangeProbeTemporaryText.size());
      if (bytes && holds_prepared_bytes(kExchangeProbeName, *bytes) && purge_file_holding(repo, tmp, tmp_path, name, *bytes))
        ++removed;
    }
  }
  if (removed > 0) (void)tmp.sync();
  return removed;
}

Result<void> preflight_rename_exchange(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                       const unix_fs::DirFd& operation, std::string_view operation_path) {
  const std::string tmp_path = repository::join_path(repo.control_path, kTemporaryDirectoryName);
  constexpr std::string_view kSync = "sync working-copy exchange probe";
  const unix_fs::File probe =
      QUORL_TRY(write_new_file(operation, kExchangeProbeName, kExchangeProbeOperationText,
                               {"create working-copy exchange probe", "write working-copy exchange probe", kSync},
                               operation_path));
  RandomFile temporary = QUORL_TRY(create_random_file(repo, tmp, kExchangeProbePrefix));
  QUORL_CHECK(io_step(temporary.file.write_all(kExchangeProbeTemporaryText), "write working-copy exchange probe",
                      tmp_path));
  QUORL_CHECK(io_step(temporary.file.sync(), kSync, tmp_path));
  QUORL_CHECK(io_step(operation.sync(), kSync, operation_path));
  QUORL_CHECK(io_step(tmp.sync(), kSync, tmp_path));

  // Each exchange is checked on both sides: the probe name must hold the
  // file the other name held, and the other way round.
  const auto verify = [&](const unix_fs::File& in_operation, const unix_fs::File& in_tmp,
                          std::string_view action) -> Result<void> {
    QUORL_CHECK(require_probe_side(operation, kExchangeProbeName, in_operation, action, operation_path, tmp_path));
    return require_probe_side(tmp, temporary.name, in_tmp, action, tmp_path, tmp_path);
  };
  QUORL_CHECK(io_step(operation.rename_exchange(kExchangeProbeName, tmp, temporary.name),
                      "preflight atomic working-copy record exchange", tmp_path));
  QUORL_CHECK(verify(temporary.file, probe, "verify atomic exchange probe"));
  QUORL_CHECK(io_step(operation.rename_exchange(kExchangeProbeName, tmp, temporary.name),
                      "restore atomic working-copy exchange probe", tmp_path));
  QUORL_CHECK(verify(probe, temporary.file, "reverify atomic exchange probe"));

  constexpr std::string_view kRemove = "remove atomic exchange probe";
  QUORL_CHECK(io_step(operation.unlink_file(kExchangeProbeName), kRemove, operation_path));
  QUORL_CHECK(io_step(tmp.unlink_file(temporary.name), kRemove, tmp_path));
  constexpr std::string_view kSyncRemoval = "sync atomic exchange probe removal";
  QUORL_CHECK(io_step(operation.sync(), kSyncRemoval, operation_path));
  return io_step(tmp.sync(), kSyncRemoval, tmp_path);
}

Result<LoadedJournal> begin_sync_operation(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                           const LoadedRecord& record, const WorkingCopyRecord& before,
                                           const WorkingCopyRecord& target,
                                           std::span<const WorkingCopyForeignMount> mounts,
                                           const std::set<std::string>& mount_names,
                                           const WorkingCopyOperationIdentity& identity) {
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, before.applied_checkpoint));
  QUORL_CHECK(checkpoint::require_supported_source_checkpoint(repo, target.applied_checkpoint));
  const unix_fs::DirFd& control = lock.directory();
  const std::string tmp_path = repository::join_path(repo.control_path, kTemporaryDirectoryName);
  const unix_fs::DirFd tmp = QUORL_TRY(open_temporary(repo.control_path, control));
  const EntryMap before_entries = QUORL_TRY(root_entry_map(repo, before.applied_checkpoint));
  const EntryMap target_entries = QUORL_TRY(root_entry_map(repo, target.applied_checkpoint));
  // Nobody prepares a sync without the exclusive lock this call holds, so
  // every preparation in `tmp` now is one a crash abandoned.
  sweep_abandoned_preparations(repo, tmp, tmp_path, target_entries);
  QUORL_CHECK(require_name_absent(tmp, kSyncActiveName, repository::join_path(tmp_path, kSyncActiveName)));

  const RandomDirectory prepared = QUORL_TRY(create_random_directory(repo, tmp));
  const unix_fs::DirFd& operation = prepared.dir;
  const std::string operation_path = repository::join_path(tmp_path, prepared.name);
  QUORL_CHECK(preflight_rename_exchange(repo, tmp, operation, operation_path));

  const std::string stage_path = repository::join_path(operation_path, kStageName);
  const std::string tomb_path = repository::join_path(operation_path, kTombName);
  auto stage = operation.create_dir(kStageName, kDirectoryMode);
  if (!stage) return fail(Error::io("create working-copy stage", stage_path, stage.error()));
  auto tomb = operation.create_dir(kTombName, kDirectoryMode);
  if (!tomb) return fail(Error::io("create working-copy tomb", tomb_path, tomb.error()));

  // Every staged file is a fresh copy, never a second name of a root file
  // that already holds the target's bytes: once the exchange makes the root
  // the user's again, the displaced entry in the tomb must not change with
  // an edit of the root, or the retirement and the cleanup, which prove the
  // tomb holds exactly what the sync displaced, would refuse and stay
  // pending on the user's own work.
  // Only what changed is written; an unchanged subtree is never read. The
  // steps after compare every staged entry before and after its move into
  // the root: what was written here is known to them (command_files.hpp),
  // but for the files written within one tick of the last, which they read.
  checkpoint::stat_cache::CommandFiles* const memo = checkpoint::stat_cache::CommandFilesScope::current();
  std::optional<checkpoint::stat_cache::Gathering> written;
  if (memo != nullptr) written.emplace();
  for (const auto& [name, entry] : target_entries) {
    const auto kept = before_entries.find(name);
    if (kept != before_entries.end() && kept->second == entry) continue;
    QUORL_CHECK(checkpoint::materialize_checkpoint_entry_as(repo, entry, *stage, stage_path, name,
                                                            written ? &*written : nullptr, name));
  }
  if (written) {
    written->written_through();
    memo->add_written(std::move(*written), *stage);
  }
  QUORL_CHECK(io_step(stage->sync(), "sync working-copy stage", stage_path));
  QUORL_CHECK(io_step(tomb->sync(), "sync working-copy tomb", tomb_path));

  const unix_fs::File next_record = QUORL_TRY(write_new_file(
      operation, kNextRecordName, target.encode(),
      {"create next working-copy record", "write next working-copy record", "sync next working-copy record"},
      operation_path));

  WorkingCopyJournal journal;
  journal.before = before;
  journal.after = target;
  journal.files = {
      .root = QUORL_TRY(fd_identity(repo.root_dir, repo.root)),
      .control = QUORL_TRY(fd_identity(control, repo.control_path)),
      .record = record.identity,
      .operation = QUORL_TRY(fd_identity(operation, operation_path)),
      .stage = QUORL_TRY(fd_identity(*stage, stage_path)),
      .tomb = QUORL_TRY(fd_identity(*tomb, tomb_path)),
      .next_record = QUORL_TRY(file_identity(next_record, repository::join_path(operation_path, kNextRecordName))),
  };
  journal.foreign_mount_digest = foreign_mount_digest(mounts);
  journal.operation = identity;
  QUORL_TRY(write_new_file(
      operation, kJournalName, journal.encode(),
      {"create working-copy journal", "write working-copy journal", "sync working-copy journal"}, operation_path));
  QUORL_CHECK(io_step(operation.sync(), "sync prepared working-copy operation", operation_path));

  // The last look before the commit point: nothing the preparation relied on
  // may have moved while it wrote.
  const ledger::CanonicalMainSnapshot main = QUORL_TRY(ledger::canonical_main_snapshot_locked(repo));
  QUORL_TRY(require_expected_main(main, *target.applied_main_event));
  auto same_record = control.entry_matches_file(kRecordName, record.file);
  if (!same_record) return fail(Error::io("reverify working-copy record", repo.control_path, same_record.error()));
  if (!*same_record) return fail(Error::source_changed(repository::join_path(repo.control_path, kRecordName)));
  QUORL_TRY(require_foreign_mounts(repo, journal.foreign_mount_digest));
  const checkpoint::NameSet skipped(mount_names.begin(), mount_names.end());
  const checkpoint::RepositoryProjection projected =
      QUORL_TRY(checkpoint::preview_repository_projection_with_budget(repo, skipped, std::nullopt));
  const checkpoint::CheckpointInspection applied =
      QUORL_TRY(checkpoint::inspect_checkpoint(repo, before.applied_checkpoint));
  if (projected.projection.root_tree_id != applied.root_tree_id)
    return fail(Error::working_copy_dirty(before.applied_checkpoint));

  QUORL_CHECK(io_step(tmp.rename_noreplace(prepared.name, tmp, kSyncActiveName),
                      "publish working-copy recovery journal", operation_path));
  QUORL_CHECK(io_step(tmp.sync(), "sync working-copy recovery journal", repo.control_path));

  std::optional<LoadedJournal> published = QUORL_TRY(load_journal_with_final(repo, control, std::nullopt));
  if (!published) return fail(invalid("published recovery journal disappeared"));
  return std::move(*published);
}

}  // namespace quorl::working_copy
