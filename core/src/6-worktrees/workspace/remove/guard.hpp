// The guard a Workspace removal passes before it prepares its request and
// again before each move of its target. Two things are protected:
//
//   the handoff   the Workspace of the Run that is the Candidate behind
//                 canonical `main` stays while the repository-root working
//                 copy does not exactly apply that `main` (clean, current,
//                 nothing pending); a Workspace whose Run cannot be told
//                 stays under the same condition;
//   local work    an unforced removal takes only a clean Workspace: its root
//                 holds exactly its effective baseline under its current
//                 Capture Policy (the files its stat cache stands for
//                 are not read, as in a status).
//
// Which rules apply:
//
//   request          target under its container    under a legacy    under this
//                    or a pending name             deleting name     removal's deleting name
//   remove           handoff and local work        handoff           the Candidate's kept
//   remove --force   handoff                       handoff           the Candidate's kept
//   abandon          nothing                       nothing           nothing
//
// The Run is decided before the working copy is looked at: its history
// binding, else its record's Run (a record that cannot be read is no
// answer here; history may still decide). The working copy's status, which
// reads the whole repository root, is asked only when that Run is the
// Candidate or cannot be decided, and then a working copy exactly at `main`
// lets the removal go on; for every other Workspace the answer is the same
// as if it had been asked.
//
// A removal that moved the Workspace under its own deleting name has
// committed to finish: the guard passed on the whole tree before that
// move, and the purge that follows takes `record` first, so what is left
// may no longer tell whose Workspace it was. There only a Run still told
// (by history, else by a record not yet purged) that is the Candidate
// keeps the Workspace, as everywhere; a Run that can no longer be told, or
// a record that disagrees with history, no longer stops the removal.
//
// Running out of descriptors or memory while reading the record is the
// I/O failure it is, never a Workspace that cannot be read: a retry may
// well find it readable.
//
// History is replayed once per removal call (the history guard) and reused
// by every check of that call; an abandonment reads none. The checks only
// read; the caller holds the repository control lock exclusively.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/views/canonical_main.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/removal_format/removal_format.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

// Where the target lies, which decides the rules that still apply.
enum class RemovalTargetStage : std::uint8_t {
  Live,            // its container, this removal's or a legacy pending name
  LegacyDeleting,  // a legacy deleting name, left by an older version
  Committed,       // this removal's deleting name: the removal goes forward
};

// What the guard reads from history, once per removal call.
struct WorkspaceRemovalHistoryGuard {
  ledger::LockedHistorySnapshot history;
  ledger::CanonicalMainSnapshot main;  // no ref while `main` is unborn
};

// None for an abandonment, which reads nothing; otherwise the whole history
// loaded under the caller's lock and canonical `main` derived from it; the
// load's and the derivation's failures unchanged.
Result<std::optional<WorkspaceRemovalHistoryGuard>> load_workspace_removal_history_guard(
    const repository::Repository& repo, bool abandon);

// One check of the target `name` of `parent` (shown as `display_path`),
// whose open handle is `target_dir` when it is a directory, at `stage`.
// Nothing for an abandonment. Otherwise, in order:
//   - Io when reading the record ran out of descriptors or memory;
//   - the handoff, when canonical `main` is born and the Workspace's Run is
//     its Candidate or cannot be decided (Committed: is its Candidate),
//     unless the working copy exactly applies `main` (asked at the formats
//     that keep a working copy; its status's failures unchanged):
//     InvalidWorkspace "Workspace history binds Run {history}, but the
//     operational record binds Run {record}; use explicit abandonment",
//     "cannot prove an unreadable Workspace is not the canonical Candidate;
//     use explicit abandonment" (neither when Committed),
//     CanonicalWorkspaceNotApplied;
//   - local work, only at Live and unless the request forces:
//     InvalidWorkspace "normal Workspace removal target is not a readable
//     directory"; the Workspace's loading failures; Io "verify Workspace
//     removal target", SourceChanged at `display_path` when the name no
//     longer holds the handle; the policy's and baseline's failures; the
//     scan's (with `path_budget`, QueryLimitExceeded past the scan's path
//     bytes); WorkspaceDirty naming the baseline.
// InvalidWorkspace "Workspace removal history guard is missing" when a
// removal that does not abandon comes without `guard`.
Result<void> validate_workspace_removal_guard(const repository::Repository& repo, const ledger::HistoryLock& lock,
                                              const unix_fs::DirFd& parent, std::string_view name,
                                              std::string_view display_path, const WorkspaceRemovalRequest& request,
                                              const std::optional<unix_fs::DirFd>& target_dir, RemovalTargetStage stage,
                                              const std::optional<WorkspaceRemovalHistoryGuard>& guard,
                                              bool path_budget);

}  // namespace quorl::workspace
