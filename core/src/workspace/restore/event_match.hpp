// A restore journal against history: its recorded Event found, and its key
// proved unused before the restore is carried forward, so that a journal is
// never rolled forward into a second record of one request.
//
// The caller holds the repository control lock; all runs on its thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"
#include "workspace/operations/operation_events.hpp"
#include "workspace/operations/restore_match.hpp"
#include "workspace/restore_journal/journal.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// matching_restore_event_from_operations over the capture and restore
// Events of the store's Event namespace; the namespace's failures first.
Result<std::optional<WorkspaceOperationEvent>> matching_restore_event(const repository::Repository& repo,
                                                                      const RestoreNames& names,
                                                                      const RestoreJournal& journal);

// History must hold no restore of `workspace` under `idempotency_key` for
// `request_digest`: the retry check's failures unchanged
// (IdempotencyKeyConflict for another request under the key), then
// InvalidWorkspace "unpublished restore journal conflicts with an
// authoritative retry record" when it holds one.
Result<void> validate_unpublished_restore_key(const repository::Repository& repo, const WorkspaceId& workspace,
                                              const digest::Digest& request_digest,
                                              std::string_view idempotency_key);

// The same against a loaded history.
Result<void> validate_unpublished_restore_key_with_history(const repository::Repository& repo,
                                                           const ledger::LockedHistorySnapshot& history,
                                                           const WorkspaceId& workspace,
                                                           const digest::Digest& request_digest,
                                                           std::string_view idempotency_key);

}  // namespace quorl::workspace
