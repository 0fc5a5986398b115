// Repository migration: a repository of an older format brought to the
// current one, keyed by an idempotency key and backed by a
// "repository.migrate" receipt among the local operations.
//
// Authority is never rewritten: the one change to a repository is a new
// format marker carrying the legacy Event cutoff of the Events it holds,
// which replaces `format` by one rename after its bytes are durable. A
// source must pass the repository check before anything is written, and the
// result passes it again before the receipt is completed. At the current
// format the same command is a keyed no-op that records a receipt, and the
// way a migration cut off after its marker was replaced is finished.
//
// Invariants:
//   - the whole migration runs under the exclusive history lock and the
//     exclusive lock of the local-operation namespace, and the lock is
//     proved to be on this repository's control directory after every
//     reopening and before the marker is replaced;
//   - the only files written are the new marker (made privately in `tmp`,
//     mode 0644) and the receipt's records;
//   - a retry under the same key reaches the answer of the uninterrupted
//     call, from any point a crash may have left.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "fsck/report.hpp"
#include "ledger/lock/history_lock.hpp"
#include "local_operation/migration.hpp"
#include "local_operation/record.hpp"
#include "repository/records.hpp"
#include "repository/repository.hpp"

namespace quorl::migration {

struct RepositoryMigrationOperationOutcome {
  local_operation::LocalOperationId operation_id;
  local_operation::LocalOperationRequestDigest request_digest;
  std::uint32_t from_format = 0;
  std::uint32_t to_format = 0;
  // The receipt existed already: completed, or pending and resumed.
  bool replayed = false;

  friend bool operator==(const RepositoryMigrationOperationOutcome&,
                         const RepositoryMigrationOperationOutcome&) = default;
};

// Brings `repo` (opened at any format) to the current format under `key`.
Result<RepositoryMigrationOperationOutcome> migrate_to_current_idempotent(const repository::Repository& repo,
                                                                         std::string_view key);

// InvalidRepository at the control directory unless the repository check
// of `repo`, under the caller's exclusive `lock`, finds nothing.
Result<void> require_clean_migration_source(const repository::Repository& repo, const ledger::HistoryLock& lock);

// The cutoff of the legacy Events `repo` holds, checked against its marker
// where the marker carries one.
Result<repository::LegacyEventCutoff> migration_source_cutoff(const repository::Repository& repo);

// InvalidRepository at the marker unless `repo` is at the record's target
// format with the record's cutoff.
Result<void> verify_migration_target_marker(const repository::Repository& repo,
                                            const repository::RepositoryMigrationRecord& record);

}  // namespace quorl::migration
