// The keyed restore of one path of a retained Workspace from a Checkpoint:
// whatever stands at the path is replaced by the Checkpoint's file, symlink
// or directory tree, or removed when the Checkpoint holds nothing there, and
// one "workspace_path_restored" Event records it.
//
// One restore passes these durable points, in this order:
//   1. the restore journal published in `tmp` (with the Checkpoint's entry
//      staged beside it): the whole intent, before the Workspace changes;
//   2. the path swapped by the roll-forward (roll_forward.hpp), which any
//      later attempt continues from wherever it stopped;
//   3. the Event recorded;
//   4. the journal and the replaced entry (the tombstone) removed from `tmp`.
// A restore is only ever carried forward, never undone. A retry with the
// same key finds its own journal by name (the names derive from the
// Workspace, the path and the key) and continues it, or finds the Event and
// answers it; `workspace recover` can also finish it (recovery.hpp).
//
// What a restore may overwrite is decided before anything is written: the
// path must be tracked by the Workspace's Capture Policy, every path of the
// Checkpoint's subtree too, and everything below an existing directory at
// the path too, so untracked and excluded files are never replaced. Paths
// never leave the Workspace root: the path is a valid repository path (no
// "..", no absolute path, no `.git`, no `.quorl` at the root), the parent is
// reached one component at a time without following a link or crossing a
// mount, and every entry is re-identified before it moves.
//
// Steps of one call: the retry check, the guards, staging residue no journal
// binds removed (staging_cleanup.hpp), the journal resumed or begun, the
// roll-forward, the Event, the cleanup. One history load serves the retry
// check, both key checks and the cleanup's matching, which adds only the
// Event it appended; the begin hands the roll-forward the expected
// fingerprint of the desired entry; the preflight lists the Checkpoint's
// subtree at the path alone when it can. The cleanup makes the Event
// durable before it removes the tombstone and then the journal
// (event_match.hpp).
//
// Everything runs on the command's thread under the exclusive repository
// control lock, taken here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "history/payload_records.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/ids.hpp"
#include "workspace/restore/begin.hpp"
#include "workspace/restore/roll_forward.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

struct WorkspaceRestoreOutcome {
  std::string path;
  // What the path holds now; none when the Checkpoint has no entry there.
  std::optional<diff::EntryState> restored_entry;
  WorkspaceId workspace_id;
  // True when the Event was recorded by an earlier call with the same key.
  bool replayed = false;
  history::RunId run_id;
  id::ObjectId checkpoint_id;
  id::ObjectId event_id;

  friend bool operator==(const WorkspaceRestoreOutcome&, const WorkspaceRestoreOutcome&) = default;
};

diff::EntryState restored_entry_state(const history::RestoredPathEntry& entry);

// Restores `path` of `workspace` from `checkpoint` under `idempotency_key`.
// In order: RepositoryUpgradeRequired below format 11; InvalidArgument with
// the key rule's text; the lock's; the retry check's (the key rule,
// IdempotencyKeyConflict, InvalidHistory); a retry answers the recorded
// Event with `replayed` true and removes what the first call left in `tmp`.
// A new restore: the path rules (InvalidArgument, ReservedSourcePath);
// UnsupportedSourceCheckpoint; the Workspace's load; RunAlreadyTerminal;
// OperationRecoveryRequired while another restore of the Workspace is
// unfinished; a journal left by an earlier call with this key is continued
// (InvalidWorkspace "restore journal is bound to a different request" when
// the request differs); else the preflight's (PathNotTracked, InvalidPath
// for a parent that is not a directory, RestoreWouldOverwriteUntracked) and
// the begin's; then the roll-forward's; SourceChanged when the container,
// root or record was replaced; the recorder's. The cleanup's failures never
// fail the restore: what it leaves, a retry or recovery removes.
Result<WorkspaceRestoreOutcome> restore_workspace_path(
    const repository::Repository& repo, const WorkspaceId& workspace, const id::ObjectId& checkpoint,
    std::string path, std::string idempotency_key,
    ledger::IndexInstaller& installer = ledger::verified_index_installer());

// Decides whether a restore of `path` from `checkpoint` may touch the
// Workspace `loaded` under `policy`, and gathers what the journal's begin
// needs: InvalidArgument for an invalid path; PathNotTracked (the Workspace,
// `path`) when the path, or any path of the Checkpoint's subtree at it, is
// not tracked; the Checkpoint's lookup failures; the parent walk's; Io
// "inspect Workspace restore target"; the inspection of what stands at the
// path; RestoreWouldOverwriteUntracked (the Workspace, `path`) when
// anything below an existing directory there is not tracked.
Result<WorkspaceRestorePreflight> prepare_workspace_restore(const repository::Repository& repo,
                                                            const LoadedWorkspace& loaded,
                                                            const capture_policy::CapturePolicy& policy,
                                                            const id::ObjectId& checkpoint, std::string_view path);

}  // namespace quorl::workspace
