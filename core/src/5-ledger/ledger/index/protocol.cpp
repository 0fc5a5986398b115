/*
 * Answers index queries by trying a cheap check under a shared lock first and falling back to a
 * rebuild under an exclusive one. Both query functions share `repair()` for that fallback, and
 * each hands its caller the lock together with the connection, so the index stays locked while it
 * is read. `rebuild_index` skips the check and installs straight away.
 */
#include "ledger/index/protocol.hpp"

#include <string>

#include "error/error.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/open.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/index/schema.hpp"
#include "ledger/index/schema_check.hpp"
#include "ledger/index/snapshot_install.hpp"
#include "ledger/index/verify.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/load/load.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

Result<void> require_index_format(const repository::Repository& repo) {
  // Tested before any lock is taken, so a repository of an older format is refused without waiting
  // on another process.
  if (repo.format < kIndexMinimumFormat)
    return fail(error::Error::repository_upgrade_required(repo.format, kIndexMinimumFormat));
  return {};
}

// The repair path shared by both queries: under the exclusive lock, a fresh
// snapshot and a verified connection, installing only when the index still
// fails after the lock was taken.
struct Repaired {
  HistoryLock lock;
  LedgerSnapshot snapshot;
  sql::Connection connection;
};

// The caller must have let go of its shared lock before calling this. Nothing it read under that
// lock may be reused, since another writer can have run in between.
Result<Repaired> repair(const repository::Repository& repo) {
  HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, true));
  LedgerSnapshot snapshot = QUORL_TRY(load_history_locked(repo));
  auto current = open_verified_current_index(repo, lock.directory(), snapshot);
  if (current) return Repaired{std::move(lock), std::move(snapshot), std::move(*current)};
  // A failure for want of descriptors or memory says nothing about the file's contents, so the
  // install below must not run on it.
  if (unix_fs::is_resource_exhaustion(current.error())) return fail(std::move(current).error());
  if (auto installed = index_writer::install_index(repo, lock, snapshot); !installed)
    return fail(normalize_index_failure(repo.control_path, std::move(installed).error()));
  // With no earlier proof to lean on, every shard is listed. The call returns nothing: a record
  // that cannot be written does not fail the repair.
  index_proof::record_namespace(repo, lock.directory(), snapshot, std::nullopt);
  // There is no second attempt: if the index just installed does not verify, that error is the
  // answer.
  sql::Connection connection = QUORL_TRY(open_verified_current_index(repo, lock.directory(), snapshot));
  return Repaired{std::move(lock), std::move(snapshot), std::move(connection)};
}

}  // namespace

Result<IndexQuery> query_index(const repository::Repository& repo) {
  QUORL_CHECK(require_index_format(repo));
  {
    // The lock lives only in this block. Leaving the block releases it, which has to happen before
    // `repair()` asks for the exclusive one. A failed lock or load returns from here at once; only
    // a failed index check goes on to the repair.
    HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, false));
    LedgerSnapshot snapshot = QUORL_TRY(load_history_locked(repo));
    auto current = open_verified_current_index(repo, lock.directory(), snapshot);
    if (current) return IndexQuery{std::move(lock), std::move(snapshot), std::move(*current)};
    if (unix_fs::is_resource_exhaustion(current.error())) return fail(std::move(current).error());
  }
  Repaired repaired = QUORL_TRY(repair(repo));
  return IndexQuery{std::move(repaired.lock), std::move(repaired.snapshot), std::move(repaired.connection)};
}

Result<std::pair<VerifiedEventCatalog, sql::Connection>> open_verified_event_catalog_index(
    const repository::Repository& repo, const unix_fs::DirFd& control_dir, std::span<const id::ObjectId> event_ids) {
  sql::Connection connection = QUORL_TRY(open_index_read_only(repo.control_path, control_dir));
  QUORL_CHECK(verify_index_quick_check(connection));
  QUORL_CHECK(verify_index_foreign_keys(connection));
  const IndexMeta meta = QUORL_TRY(read_index_meta(connection));
  // The count is compared as text, so for three IDs the row must read exactly "3"; "03" would not
  // match. The fingerprint then catches a set of equal size with other members.
  if (meta.schema_version != kIndexSchemaVersionText || meta.event_count != std::to_string(event_ids.size()) ||
      meta.event_set_fingerprint != event_set_fingerprint(event_ids))
    return fail(connection.reason("index metadata does not match the retained Event namespace"));
  VerifiedEventCatalog catalog = QUORL_TRY(read_verified_event_catalog(repo, connection, event_ids));
  return std::pair(std::move(catalog), std::move(connection));
}

Result<VerifiedIndexQuery> query_verified_index(const repository::Repository& repo) {
  QUORL_CHECK(require_index_format(repo));
  {
    HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, false));
    const std::vector<id::ObjectId> event_ids =
        std::move(QUORL_TRY(event_namespace_with_limit(repo, std::nullopt)).event_ids.vector());
    auto fast = open_verified_event_catalog_index(repo, lock.directory(), event_ids);
    if (fast) return VerifiedIndexQuery{std::move(lock), std::move(fast->first), std::move(fast->second)};
    if (unix_fs::is_resource_exhaustion(fast.error())) return fail(std::move(fast).error());
  }
  Repaired repaired = QUORL_TRY(repair(repo));
  // Built again from the repaired snapshot: the IDs enumerated above belong to the shared lock
  // already dropped, and Events may have been added since.
  std::vector<id::ObjectId> event_ids;
  event_ids.reserve(repaired.snapshot.events.size());
  // The keys alone: a held Event is not decoded for its ID.
  const EventMap& events = repaired.snapshot.events;
  for (auto it = events.begin(); it != events.end(); ++it) event_ids.push_back(it.key());
  VerifiedEventCatalog catalog = QUORL_TRY(read_verified_event_catalog(repo, repaired.connection, event_ids));
  return VerifiedIndexQuery{std::move(repaired.lock), std::move(catalog), std::move(repaired.connection)};
}

Result<IndexRebuildOutcome> rebuild_index(const repository::Repository& repo) {
  QUORL_CHECK(require_index_format(repo));
  HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, true));
  LedgerSnapshot snapshot = QUORL_TRY(load_written_history_locked(repo));
  if (auto installed = index_writer::install_index(repo, lock, snapshot); !installed)
    return fail(normalize_index_failure(repo.control_path, std::move(installed).error()));
  // Verified before the namespace is recorded, so a failed check returns with no new record
  // written.
  QUORL_CHECK(verify_installed_index(repo, lock.directory(), snapshot));
  // Every shard listed: a rebuild trusts no record.
  index_proof::record_namespace(repo, lock.directory(), snapshot, std::nullopt);
  // The counts come from the snapshot the index was built from, not from a query of the new file.
  return index_counts(snapshot);
}

}  // namespace quorl::ledger
