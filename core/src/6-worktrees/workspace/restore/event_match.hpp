// A restore journal against history: its recorded Event found, its key
// proved unused before the restore is carried forward (so that a journal is
// never rolled forward into a second record of one request), and its
// residue removed once the Event is recorded.
//
// A restore's journal stays in `tmp` from before the Workspace changes until
// after its Event is recorded; what the roll-forward displaced stays there
// too, as the tombstone. The cleanup removes that residue only for a
// journal bound exactly to the recorded Event it is given a key for: same
// Workspace, Run, Checkpoint, path, request, desired entry and names. The
// tombstone goes first (only while it is the journal's original entry, each
// entry re-proved right before it is unlinked), then the journal, so a
// cleanup cut off in between is finished by the next one; a tombstone
// directory an interrupted purge emptied in part is still accepted as the
// original by its device and inode, since its fingerprint can no longer
// match. A second cleanup of the same request finds no journal and succeeds
// at once.
//
// The caller holds the repository control lock (exclusively for the
// cleanup); all runs on its thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Removes the residue of the recorded restore of `path` in `workspace` under
// `idempotency_key`; nothing when its journal is gone. InvalidWorkspace for
// `workspace`: "published restore Event does not match its operational
// journal" (a journal of another request or desired entry), the names
// check's texts, "restore journal cleanup has no matching authoritative
// Event", "restore cleanup key does not match its authoritative Event";
// SourceChanged for a source or stage name still present, a tombstone that
// is not the journal's original entry, and a journal name that no longer
// names the loaded journal; Io "inspect Workspace restore tombstone",
// "verify Workspace restore journal cleanup", "remove Workspace restore
// journal", "sync Workspace restore journal cleanup"; the failures of the
// loader, the matching, the Checkpoint lookup and the purge unchanged.
Result<void> cleanup_published_restore(const repository::Repository& repo, const unix_fs::DirFd& control,
                                       const WorkspaceId& workspace, const history::RunId& run,
                                       const id::ObjectId& checkpoint, std::string_view path,
                                       std::string_view idempotency_key);

// The Workspace operation Events a cleanup matches its journal against,
// asked for when the cleanup reaches that step.
using WorkspaceOperationEventSource = std::function<Result<std::vector<WorkspaceOperationEvent>>()>;

// cleanup_published_restore matching against what `events` gives instead of
// the Event namespace: for a caller that loaded history under the exclusive
// lock it still holds, the Events of that history and those it appended
// since are the namespace's. Its failures in the namespace's place.
Result<void> cleanup_published_restore_from(const repository::Repository& repo, const unix_fs::DirFd& control,
                                            const WorkspaceId& workspace, const history::RunId& run,
                                            const id::ObjectId& checkpoint, std::string_view path,
                                            std::string_view idempotency_key,
                                            const WorkspaceOperationEventSource& events);

// The residue checks of the cleanup, removing nothing: the source and the
// stage absent, the tombstone absent or exactly the journal's original
// entry.
Result<void> validate_published_restore_cleanup_state(std::string_view control_path, const unix_fs::DirFd& tmp,
                                                      const RestoreNames& names, const RestoreJournal& journal);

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
