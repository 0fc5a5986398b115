/*
 * Brings a repository to the current format by swapping its marker, or answers for the key when
 * the marker is already current. The entry point takes the history lock, then the local-operation
 * guard, reopens the repository after each, and picks migrate_old or migrate_current by the format
 * it then reads. Both paths hold one migration record, encoded as the request, prepare a receipt
 * with it and complete that receipt last. A Repository value shows the marker as it was when
 * opened, so code that follows a lock or a marker change works on a reopened value.
 */
#include "migration/migration.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/formats.hpp"
#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "fsck/fsck.hpp"
#include "history/event.hpp"
#include "local_operation/walk.hpp"
#include "repository/format.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::migration {
namespace {

using error::Error;
using repository::Repository;
using repository::RepositoryMigrationRecord;

// Private names of new markers in `tmp`.
constexpr std::string_view kMarkerPrefix = ".repository-format-";
// The marker is written under the narrow mode and widened just before it is synced and renamed, so
// the name `format` never refers to a half-written file or to one still at 0600.
constexpr std::uint32_t kStagedMarkerMode = 0600;
constexpr std::uint32_t kMarkerMode = 0644;

// The format is taken from the value passed in, so after a marker change the caller must pass the
// reopened repository; migrate_old calls this once for each side of the change.
local_operation::ControlDirectory control_of(const Repository& repo) {
  return local_operation::ControlDirectory{
      .handle = repo.control_dir, .path = repo.control_path, .format = repo.format, .is_capacity_migration = {}};
}

std::string receipts_path(const Repository& repo) { return unix_fs::join_path(repo.control_path, "local-operations"); }
std::string tmp_path(const Repository& repo) { return unix_fs::join_path(repo.control_path, "tmp"); }

// The repository reopened by its path, proved to be the one `lock` holds.
Result<Repository> reopen_locked(const Repository& repo, const ledger::HistoryLock& lock) {
  // The path is resolved afresh and could by now lead to another directory than the locked one, so
  // the reopened value is handed out only after the check against the lock's directory.
  Repository reopened = QUORL_TRY(Repository::open(repo.root));
  QUORL_CHECK(ledger::verify_locked_repository_control(reopened, lock.directory()));
  return reopened;
}

// `what` must hold two placeholders, filled in order with the marker format and the issue count:
// format 9 with 3 issues gives "migration requires a clean format-9 repository; fsck reported 3
// issue(s)". A check that cannot run at all returns its own error instead of this message.
Result<void> require_clean(const Repository& repo, const ledger::HistoryLock& lock, std::string_view what,
                           std::uint32_t marker_format) {
  const fsck::FsckReport report = QUORL_TRY(fsck::fsck_authority_locked(repo, lock));
  if (report.ok) return ok();
  return fail(Error::invalid_repository(repo.control_path, format(what, marker_format, report.issues.size())));
}

// Checks the finished receipt against the record before answering from it. The formats in the
// answer come from the record, while the operation ID and request digest come from the receipt.
Result<RepositoryMigrationOperationOutcome> outcome_of(const Repository& repo, const RepositoryMigrationRecord& record,
                                                       const local_operation::LocalOperationCompleted& completed,
                                                       bool replayed) {
  const std::string path = receipts_path(repo);
  auto recorded = repository::decode_repository_migration_record(completed.exact_result, repo.root, "result");
  if (!recorded) return fail(Error::invalid_repository(path, std::move(recorded).error()));
  // The receipt keeps its result apart from its request, so the two could disagree; comparing the
  // decoded records whole catches that for a fresh completion and for a replayed one alike.
  if (*recorded != record)
    return fail(Error::invalid_repository(path, "repository migration receipt result does not match its canonical request"));
  return RepositoryMigrationOperationOutcome{.operation_id = completed.operation_id,
                                             .request_digest = completed.request_digest,
                                             .from_format = record.from_format,
                                             .to_format = record.to_format,
                                             .replayed = replayed};
}

// Writes the current-format marker carrying `cutoff` privately in `tmp`,
// then gives it the name `format`, replacing the old marker; every step is
// durable before the next relies on it.
Result<void> replace_marker(const Repository& repo, const ledger::HistoryLock& lock,
                            const repository::LegacyEventCutoff& cutoff) {
  QUORL_CHECK(ledger::verify_locked_repository_control(repo, lock.directory()));
  const std::string marker = repository::encode_current_format(cutoff);
  const std::string tmp_dir_path = tmp_path(repo);
  const unix_fs::DirFd& control = lock.directory();
  auto tmp = control.open_dir("tmp");
  if (!tmp) return fail(Error::io("open repository temporary directory for migration", tmp_dir_path, std::move(tmp).error()));
  // Markers a crashed migration left behind went with the sweep of the
  // exclusive lock held here.
  auto made = unix_fs::create_private_file(*tmp, kMarkerPrefix, kStagedMarkerMode);
  if (!made) {
    // Running out of candidate names is reported as a repository problem, and every other creation
    // failure as an I/O error.
    if (made.error().exhausted())
      return fail(Error::invalid_repository(tmp_dir_path, "could not allocate a unique repository format migration marker"));
    return fail(Error::io("create repository format migration marker in", tmp_dir_path, std::move(made.error().error)));
  }
  // The rename below needs only the name, so it is kept while the file itself is moved into the
  // block and closed there.
  const std::string staged = made->name;
  {
    unix_fs::File file = std::move(made->file);  // closed at the end of this block
    if (auto r = file.write_all(marker); !r)
      return fail(Error::io("write repository format migration marker in", tmp_dir_path, std::move(r).error()));
    if (auto r = unix_fs::DirFd::set_file_mode(file, kMarkerMode); !r)
      return fail(Error::io("set repository format migration marker mode in", tmp_dir_path, std::move(r).error()));
    // The bytes must be on disk before the rename; otherwise a crash could leave `format` naming a
    // file whose contents were lost.
    if (auto r = file.sync(); !r)
      return fail(Error::io("sync repository format migration marker in", tmp_dir_path, std::move(r).error()));
  }
  if (auto r = tmp->sync(); !r)
    return fail(Error::io("sync repository temporary directory before migration", tmp_dir_path, std::move(r).error()));
  // Checked a second time because the writes and syncs above take time, and the next step is the
  // one that changes the repository.
  QUORL_CHECK(ledger::verify_locked_repository_control(repo, lock.directory()));
  // The rename is the turning point. A failure before it leaves the old marker in force, and a
  // retry comes back through migrate_old; once it has happened, a retry finds the current format
  // and goes through migrate_current.
  if (auto r = tmp->rename_replace(staged, control, repository::kFormatFileName); !r)
    return fail(Error::io("publish repository format migration marker at", repo.marker_path(), std::move(r).error()));
  // The control directory gained the new entry and `tmp` lost the staged one, so both are synced,
  // the new entry first. An error from here on does not mean that the old marker is still in
  // place.
  if (auto r = control.sync(); !r)
    return fail(Error::io("sync repository control directory after migration", repo.control_path, std::move(r).error()));
  if (auto r = tmp->sync(); !r)
    return fail(Error::io("sync repository temporary directory after migration", tmp_dir_path, std::move(r).error()));
  return ok();
}

// The order carries the crash recovery: check the source, compute the cutoff, prepare the receipt,
// replace the marker, check the result, complete the receipt. A crash between receipt and marker
// is resumed here, and one after the marker is finished by migrate_current from the pending
// receipt.
Result<RepositoryMigrationOperationOutcome> migrate_old(const Repository& repo, const ledger::HistoryLock& lock,
                                                        const local_operation::RepositoryMigrationLocalOperationGuard& guard,
                                                        std::string_view key) {
  // The caller's earlier check speaks for the state before the guard was held, so it is repeated
  // on the repository reopened under both locks.
  QUORL_CHECK(require_clean_migration_source(repo, lock));
  const repository::LegacyEventCutoff cutoff = QUORL_TRY(migration_source_cutoff(repo));
  const RepositoryMigrationRecord record{.legacy_event_cutoff = cutoff,
                                         .from_format = repo.format,
                                         .to_format = repository::kCurrentFormat};
  const std::string request = QUORL_TRY(repository::encode_repository_migration_record(repo.root, record));
  const local_operation::ControlDirectory control = control_of(repo);
  // The receipt must exist before the marker changes, because afterwards only its request still
  // tells which format the repository came from.
  const auto prepared =
      QUORL_TRY(local_operation::prepare_repository_migration_local_operation_locked(control, guard.root, key, request));
  std::optional<local_operation::LocalOperationPending> pending;
  bool replayed = false;
  // `pending` stays empty only for a completed receipt. A resumed one goes through the same steps
  // as a new one and differs only in the `replayed` flag.
  std::visit(Overloaded{
                 [&](const local_operation::Started& s) { pending = s.pending; },
                 [&](const local_operation::Resumed& r) {
                   pending = r.pending;
                   replayed = true;
                 },
                 [](const local_operation::Completed&) {},
             },
             prepared);
  // Completion comes after the marker replacement, so a completed receipt beside an old marker is
  // a contradiction; it is refused before the marker is touched.
  if (!pending)
    return fail(Error::invalid_repository(receipts_path(repo), "old-format migration unexpectedly retained a completed receipt"));
  QUORL_CHECK(replace_marker(repo, lock, cutoff));
  // `repo` still shows the old format and cutoff; from here on the checks and the completion use
  // what was read back from disk.
  const Repository migrated = QUORL_TRY(reopen_locked(repo, lock));
  QUORL_CHECK(verify_migration_target_marker(migrated, record));
  // A failure here leaves the new marker in place and the receipt pending; a retry under the same
  // key repeats this check in migrate_current before completing.
  QUORL_CHECK(require_clean(migrated, lock, "migrated format-{} repository failed fsck with {} issue(s)", migrated.format));
  const local_operation::LocalOperationCompleted completed = QUORL_TRY(
      local_operation::complete_repository_migration_local_operation_locked(control_of(migrated), guard.root, *pending, request));
  return outcome_of(migrated, record, completed, replayed);
}

// Handles three situations at the current format: a key without a receipt, which gets a
// same-format record; a completed receipt, which is answered as it stands; and a pending one,
// which is completed. The marker is not written in any of them.
Result<RepositoryMigrationOperationOutcome> migrate_current(
    const Repository& repo, const ledger::HistoryLock& lock,
    const local_operation::RepositoryMigrationLocalOperationGuard& guard, std::string_view key) {
  const local_operation::LocalOperationId operation_id = QUORL_TRY(local_operation::LocalOperationId::for_key(key));
  const local_operation::ControlDirectory control = control_of(repo);
  // Run only for its failure; the value it returns is not used.
  const auto counted = QUORL_TRY(local_operation::validate_legacy_namespace(control, guard.root));
  (void)counted;
  const std::optional<local_operation::LocalOperationView> view =
      QUORL_TRY(local_operation::view_for_operation_id(control, guard.root, operation_id));
  RepositoryMigrationRecord record;
  std::string request;
  // With a receipt present the record is read from it, not rebuilt, since the marker no longer
  // shows the source format.
  if (view) {
    // The operation ID is derived from the key, so another key under it means inconsistent
    // receipts and blames the repository. The next test, a key already spent on another command,
    // is a conflict of the caller's.
    if (view->idempotency_key != key)
      return fail(Error::invalid_repository(receipts_path(repo), "migration local-operation ID resolved to another key"));
    if (view->command_family != local_operation::kMigrationFamily)
      return fail(Error::repository_idempotency_key_conflict(std::string(key)));
    auto decoded = repository::decode_repository_migration_record(view->canonical_request, repo.root, "request");
    if (!decoded) return fail(Error::invalid_repository(receipts_path(repo), std::move(decoded).error()));
    // A key whose migration aimed at a different target format cannot stand for a migration to the
    // current one.
    if (decoded->to_format != repository::kCurrentFormat)
      return fail(Error::repository_idempotency_key_conflict(std::string(key)));
    QUORL_CHECK(verify_migration_target_marker(repo, *decoded));
    record = *decoded;
    // The stored bytes are handed back unchanged, so the prepare step sees the very request the
    // receipt was made with.
    request = view->canonical_request;
  } else {
    // Source and target are equal here, which marks the no-op and lets it skip the repository
    // check further down.
    record = RepositoryMigrationRecord{.legacy_event_cutoff = repo.legacy_event_cutoff.value_or(repository::LegacyEventCutoff{}),
                                       .from_format = repository::kCurrentFormat,
                                       .to_format = repository::kCurrentFormat};
    request = QUORL_TRY(repository::encode_repository_migration_record(repo.root, record));
  }
  const auto prepared =
      QUORL_TRY(local_operation::prepare_repository_migration_local_operation_locked(control, guard.root, key, request));
  if (const auto* done = std::get_if<local_operation::Completed>(&prepared))
    return outcome_of(repo, record, done->completed, true);
  const bool replayed = std::holds_alternative<local_operation::Resumed>(prepared);
  // The completed case has returned, so a receipt that was not resumed must be a started one and
  // the get cannot throw.
  const local_operation::LocalOperationPending& pending =
      replayed ? std::get<local_operation::Resumed>(prepared).pending : std::get<local_operation::Started>(prepared).pending;
  // An older source format means the marker was replaced but the receipt never completed, so the
  // check of the result may not have run. A same-format receipt changed no marker and needs none.
  if (record.from_format < repository::kCurrentFormat)
    QUORL_CHECK(require_clean(repo, lock, "migration recovery requires a clean format-{} target; fsck reported {} issue(s)",
                              repo.format));
  const local_operation::LocalOperationCompleted completed =
      QUORL_TRY(local_operation::complete_repository_migration_local_operation_locked(control, guard.root, pending, request));
  return outcome_of(repo, record, completed, replayed);
}

}  // namespace

Result<void> require_clean_migration_source(const Repository& repo, const ledger::HistoryLock& lock) {
  return require_clean(repo, lock, "migration requires a clean format-{} repository; fsck reported {} issue(s)",
                       repo.format);
}

Result<repository::LegacyEventCutoff> migration_source_cutoff(const Repository& repo) {
  // Formats below kHistory take the cutoff of an empty list, without looking into the Event
  // namespace.
  if (repo.format < formats::kHistory) return repository::legacy_event_cutoff({});
  std::vector<id::ObjectId> legacy;
  for (const id::ObjectId& id : QUORL_TRY(repo.objects.list_ids(id::ObjectKind::Event))) {
    const object::Object object = QUORL_TRY(repo.objects.read(id));
    const auto* event = object.get<history::Event>();
    if (event == nullptr)
      return fail(Error::invalid_repository(repo.objects.object_path(id),
                                            format("Event namespace resolved to {}", id::as_str(object.kind()))));
    // Operation Events do not count towards the cutoff. Below kOperationCommitted finding one is
    // an error; from that format on it is passed over.
    if (event->payload().is_operation_committed()) {
      if (repo.format < formats::kOperationCommitted)
        return fail(Error::invalid_repository(repo.objects.object_path(id),
                                              "old-format migration encountered a format-11 Operation Event"));
      continue;
    }
    legacy.push_back(id);
  }
  const repository::LegacyEventCutoff cutoff = repository::legacy_event_cutoff(legacy);
  // Below this format the computed cutoff is the answer. From it on the marker must carry one, and
  // it must equal the cutoff of the Events just read, so a legacy Event gained or lost since is
  // noticed.
  if (repo.format < formats::kOperationCommitted) return cutoff;
  if (!repo.legacy_event_cutoff)
    return fail(Error::invalid_repository(repo.marker_path(),
                                          "operation-capable repository marker is missing its legacy Event cutoff"));
  if (*repo.legacy_event_cutoff != cutoff)
    return fail(Error::invalid_history(std::nullopt, "repository legacy Event cutoff does not match retained authority"));
  return cutoff;
}

Result<void> verify_migration_target_marker(const Repository& repo, const RepositoryMigrationRecord& record) {
  if (repo.format == record.to_format && repo.legacy_event_cutoff == record.legacy_event_cutoff) return ok();
  return fail(Error::invalid_repository(repo.marker_path(),
                                        "repository migration target marker differs from its retained exact request"));
}

// Only the root of `repo` is used, so a value opened long ago will do. The history lock is taken
// before the guard.
Result<RepositoryMigrationOperationOutcome> migrate_to_current_idempotent(const Repository& repo, std::string_view key) {
  const Repository opened = QUORL_TRY(Repository::open(repo.root));
  const ledger::HistoryLock lock = QUORL_TRY(ledger::lock_repository_control_with(opened, true));
  // `opened` was read before the lock was held and may be out of date; the format is judged on
  // this second reading.
  const Repository locked = QUORL_TRY(reopen_locked(opened, lock));
  if (locked.format < repository::kCurrentFormat) QUORL_CHECK(require_clean_migration_source(locked, lock));
  const local_operation::RepositoryMigrationLocalOperationGuard guard =
      QUORL_TRY(local_operation::lock_repository_migration_local_operations(control_of(locked)));
  // Read once more now that the guard is held too, so the choice of path rests on the state under
  // both locks.
  const Repository current = QUORL_TRY(reopen_locked(locked, lock));
  if (current.format == repository::kCurrentFormat) return migrate_current(current, lock, guard, key);
  return migrate_old(current, lock, guard, key);
}

}  // namespace quorl::migration
