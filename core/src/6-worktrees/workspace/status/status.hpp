// The status of a retained Workspace: how the live tree under its `root`
// stands against its effective baseline under its current Capture Policy.
// Which tracked paths are clean, absent or changed, which paths on disk are
// untracked or excluded, and what a capture would change. Nothing is written.
//
// Two versions are served side by side:
//
//   workspace_status       version 1, WorkspaceStatusView: every tracked
//                          path, every untracked and excluded path on disk
//                          and the whole capture diff; bounded only by the
//                          scans it uses;
//   workspace_status_page  version 2, WorkspaceStatusDocument: exact counts,
//                          a capture state, the observation fingerprint
//                          and, only for an entry selection, one page of at
//                          most 1,000 entries and 262,144 bytes of raw path
//                          text, in raw path-byte order.
//
// The observation fingerprint digests what version 2 computed from: the
// Workspace, its Run, the baseline, the policy, the projected root Tree and
// every path and kind the metadata scan saw. It changes with any content the
// projection holds, any entry created, removed or retyped on disk, a new
// baseline or a new policy; it does not change with the content of a file
// the policy excludes, nor with the request's selection, offset or limit. A
// caller that pages passes back the fingerprint it saw and gets
// WorkspaceObservationChanged instead of a page of a different state.
//
// Version 2 merges four sorted lists (the policy's tracked paths, the
// baseline's entries, the projection's entries and the scan's entries) in
// one pass: every path once, ascending by raw bytes. `.git` and the paths
// below it are counted nowhere and never listed; `sub/.git` is ordinary.
// The change of a path is diff::diff_path_states of its baseline and
// projection entries; its tracked status word is the change word with
// "deleted" for a removal, else "clean" when either side holds it, else
// "absent".
//
// The lock: shared for the whole call. Only when a legacy pending removal
// of this Workspace has to be rolled back is everything released and the
// lock taken again exclusively (workspace_status_lock). A restore of the
// Workspace awaiting recovery refuses the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/tree/entries.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/lock/history_lock.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"
#include "workspace/scan/scan.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

inline constexpr std::string_view kWorkspaceStatusDocumentKind = "quorl.workspace_status";
inline constexpr std::uint16_t kWorkspaceStatusDocumentVersion = 2;
inline constexpr std::uint16_t kMaxWorkspaceStatusPageLimit = 1000;
inline constexpr std::uint16_t kDefaultWorkspaceStatusPageLimit = 100;
inline constexpr std::uint64_t kMaxWorkspaceStatusPagePathBytes = 262'144;

enum class WorkspaceStatusEntries : std::uint8_t { Changed = 0, Tracked = 1, Untracked = 2, Excluded = 3, All = 4 };
// "changed", "tracked", "untracked", "excluded", "all".
std::string_view as_str(WorkspaceStatusEntries entries);

enum class WorkspaceCaptureState : std::uint8_t { Clean = 0, Dirty = 1 };
// "clean", "dirty".
std::string_view as_str(WorkspaceCaptureState state);

// The status word of a tracked path: the change word ("added", "deleted",
// "modified", "type_changed", "executable_changed") when it has a change,
// else "clean" when the baseline or the projection holds it, else "absent".
std::string_view tracked_status_word(const std::optional<diff::DiffKind>& change, bool present);

// ---- version 1 ----

struct WorkspaceTrackedEntry {
  std::string path;
  std::string status;  // a tracked status word
  std::optional<diff::EntryState> before;
  std::optional<diff::EntryState> after;

  friend bool operator==(const WorkspaceTrackedEntry&, const WorkspaceTrackedEntry&) = default;
};

struct WorkspaceUntrackedEntry {
  std::string path;
  WorkspaceEntryKind kind = WorkspaceEntryKind::File;

  friend bool operator==(const WorkspaceUntrackedEntry&, const WorkspaceUntrackedEntry&) = default;
};

struct WorkspaceExcludedEntry {
  std::string path;
  WorkspaceEntryKind kind = WorkspaceEntryKind::File;
  std::string matching_scope;  // the covering exclusion's path
  bool prefix_scope = false;   // whether that exclusion is a prefix scope

  friend bool operator==(const WorkspaceExcludedEntry&, const WorkspaceExcludedEntry&) = default;
};

struct WorkspaceStatusView {
  WorkspaceId workspace_id;
  history::RunId run_id;
  id::ObjectId baseline_checkpoint_id;
  capture_policy::CapturePolicyId capture_policy_id;
  std::vector<WorkspaceTrackedEntry> tracked;      // policy order, `.git` left out
  std::vector<WorkspaceUntrackedEntry> untracked;  // scan order
  std::vector<WorkspaceExcludedEntry> excluded;    // scan order
  std::vector<diff::DiffEntry> capture_diff;       // ascending path bytes

  friend bool operator==(const WorkspaceStatusView&, const WorkspaceStatusView&) = default;
};

// ---- version 2 ----

struct WorkspaceStatusPageRequest {
  std::uint64_t offset = 0;
  std::uint16_t limit = kDefaultWorkspaceStatusPageLimit;
  std::optional<WorkspaceObservationFingerprint> expected_observation{};
  // Absent: counts only.
  std::optional<WorkspaceStatusEntries> selection{};
};

// Everything version 2 computes from, assembled before anything is
// classified. Each list ascends by raw path bytes.
struct WorkspaceStatusObservation {
  capture_policy::CapturePolicy capture_policy;
  std::vector<checkpoint::CheckpointEntry> baseline_entries;
  std::vector<checkpoint::CheckpointEntry> projection_entries;
  std::vector<WorkspaceMetadataEntry> metadata_entries;
  WorkspaceId workspace_id;
  history::RunId run_id;
  id::ObjectId baseline;
  id::ObjectId projected_root_tree_id;
};

// BLAKE3 over the length-prefixed domain "quorl:workspace-status-
// observation:v1"; the length-prefixed texts of the Workspace, Run,
// baseline, policy and projected root Tree IDs; the number of metadata
// entries and each entry's length-prefixed path and kind code plus one.
// Lengths are u64 big-endian; no zero byte follows the domain.
WorkspaceObservationFingerprint observation_fingerprint(const WorkspaceStatusObservation& observation);

struct WorkspaceStatusCounts {
  std::uint64_t tracked = 0;  // tracked_clean + tracked_absent + tracked_changed
  std::uint64_t tracked_clean = 0;
  std::uint64_t tracked_absent = 0;
  std::uint64_t tracked_changed = 0;
  std::uint64_t changed = 0;
  std::uint64_t untracked = 0;  // seen on disk and classified untracked
  std::uint64_t excluded = 0;   // seen on disk and classified excluded
  std::uint64_t all = 0;

  friend bool operator==(const WorkspaceStatusCounts&, const WorkspaceStatusCounts&) = default;
};

struct WorkspaceStatusEntry {
  capture_policy::CapturePathClassification classification = capture_policy::CapturePathClassification::Untracked;
  // Present exactly for a tracked-listed path.
  std::optional<std::string> tracked_status;
  std::optional<diff::DiffKind> capture_change;
  std::optional<diff::EntryState> before;
  std::optional<diff::EntryState> after;
  // Absent when the metadata scan did not see the path.
  std::optional<WorkspaceEntryKind> filesystem_kind;
  // Present exactly when an exclusion covers the path, with its path.
  std::optional<bool> prefix_scope;
  std::string path;
  std::optional<std::string> matching_scope;

  friend bool operator==(const WorkspaceStatusEntry&, const WorkspaceStatusEntry&) = default;
};

struct WorkspaceStatusPage {
  WorkspaceStatusEntries selection = WorkspaceStatusEntries::All;
  std::uint16_t limit = 0;
  std::uint64_t offset = 0;
  std::uint64_t returned = 0;
  std::uint64_t total = 0;  // every matching path, whatever the page
  std::optional<std::uint64_t> next_offset;
  bool truncated = false;
  std::uint64_t raw_path_bytes = 0;  // paths plus matching scopes of the page
  std::uint64_t maximum_raw_path_bytes = kMaxWorkspaceStatusPagePathBytes;

  friend bool operator==(const WorkspaceStatusPage&, const WorkspaceStatusPage&) = default;
};

struct WorkspaceStatusDocument {
  std::string document_kind{kWorkspaceStatusDocumentKind};
  std::uint16_t document_version = kWorkspaceStatusDocumentVersion;
  WorkspaceId workspace_id;
  history::RunId run_id;
  id::ObjectId baseline_checkpoint_id;
  capture_policy::CapturePolicyId capture_policy_id;
  WorkspaceCaptureState capture_state = WorkspaceCaptureState::Clean;
  WorkspaceObservationFingerprint observation_fingerprint;
  WorkspaceStatusCounts counts;
  // Both present exactly when the request carries a selection.
  std::optional<std::vector<WorkspaceStatusEntry>> entries{};
  std::optional<WorkspaceStatusPage> page{};

  friend bool operator==(const WorkspaceStatusDocument&, const WorkspaceStatusDocument&) = default;
};

// ---- entry points ----

struct WorkspaceStatusLock {
  ledger::HistoryLock lock;
  unix_fs::DirFd workspaces;
};

// RepositoryUpgradeRequired (format, 2) below format 2; the lock shared,
// `workspaces` and `tmp` opened; the restore guard; then, when a legacy
// pending removal of `workspace` exists, everything released, the lock
// taken exclusively, the directories opened and the guard asked again, and
// the removal rolled back. Every failure of those steps unchanged.
Result<WorkspaceStatusLock> workspace_status_lock(const repository::Repository& repo, const WorkspaceId& workspace);

// Version 1. After the lock: the comparison's failures (comparison.hpp),
// then the metadata scan's (path budget on).
Result<WorkspaceStatusView> workspace_status(const repository::Repository& repo, const WorkspaceId& workspace);

// Version 2. Before anything else, InvalidArgument "Workspace status page
// limit must be 1..=1000" and, without a selection, "Workspace status limit
// and offset require an entry selection" unless the limit is 100 and the
// offset 0. Then as workspace_status, the baseline's entries
// (checkpoint::checkpoint_entries), and project_workspace_status.
Result<WorkspaceStatusDocument> workspace_status_page(const repository::Repository& repo,
                                                      const WorkspaceId& workspace,
                                                      const WorkspaceStatusPageRequest& request);

// The document of `observation` for `request`; computes only.
// WorkspaceObservationChanged (the Workspace, expected, actual) when the
// request expects another fingerprint, before anything is classified;
// QueryLimitExceeded "workspace_status_entry_path_bytes" (bytes, 262144)
// for an entry the page reaches whose path and matching scope alone hold
// more than a page's budget.
Result<WorkspaceStatusDocument> project_workspace_status(const WorkspaceStatusObservation& observation,
                                                         const WorkspaceStatusPageRequest& request);

}  // namespace quorl::workspace
