/*
 * Builds the status of a Workspace in two forms: whole lists, or a counted document with an
 * optional page of entries. Both take the lock through workspace_status_lock and load the
 * comparison together with its metadata scan. The paged form gathers what it saw into one
 * observation, which project_workspace_status reads without going back to the repository,
 * fingerprinting it and then merging its four sorted lists in one pass. Each call observes the
 * Workspace afresh, so an offset carries over to a later call only while the fingerprint stays the
 * same.
 */
#include "workspace/status/status.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "base/digest.hpp"
#include "base/process_memory.hpp"
#include "base/text_format.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "workspace/container/known_files.hpp"
#include "workspace/container/legacy_residue.hpp"
#include "workspace/recovery_guard.hpp"
#include "workspace/status/comparison.hpp"
#include "workspace/status/entry_maps.hpp"

namespace quorl::workspace {

// The switch has no default, so a compiler that checks enum switches can point out a new
// enumerator. The return after it answers for a value outside the enum.
std::string_view as_str(WorkspaceStatusEntries entries) {
  switch (entries) {
    case WorkspaceStatusEntries::Changed: return "changed";
    case WorkspaceStatusEntries::Tracked: return "tracked";
    case WorkspaceStatusEntries::Untracked: return "untracked";
    case WorkspaceStatusEntries::Excluded: return "excluded";
    case WorkspaceStatusEntries::All: return "all";
  }
  return "all";
}

std::string_view as_str(WorkspaceCaptureState state) {
  switch (state) {
    case WorkspaceCaptureState::Clean: return "clean";
    case WorkspaceCaptureState::Dirty: return "dirty";
  }
  return "dirty";
}

// Without a change, presence on either side decides: a path the policy tracks but neither the
// baseline nor the projection holds is "absent", not "clean".
std::string_view tracked_status_word(const std::optional<diff::DiffKind>& change, bool present) {
  if (!change) return present ? "clean" : "absent";
  switch (*change) {
    case diff::DiffKind::Added: return "added";
    // A tracked path that is gone reads "deleted", though the capture diff
    // names the same change "removed".
    case diff::DiffKind::Removed: return "deleted";
    case diff::DiffKind::Modified: return "modified";
    case diff::DiffKind::TypeChanged: return "type_changed";
    case diff::DiffKind::ExecutableChanged: return "executable_changed";
  }
  return "modified";
}

Result<WorkspaceStatusLock> workspace_status_lock(const repository::Repository& repo, const WorkspaceId& workspace) {
  QUORL_TRY(require_workspace_read_format(repo));
  {
    // The braces end `shared`, and its lock with it, before the exclusive hold is asked for. `tmp`
    // serves the checks alone and is not handed to the caller.
    HeldWorkspaceDirectories shared = QUORL_TRY(hold_workspace_directories(repo, workspace, false));
    QUORL_TRY(require_workspace_recovery_clear(repo.control_path, shared.tmp, workspace));
    if (!QUORL_TRY(workspace_removal_pending(repo.control_path, shared.workspaces, shared.tmp, workspace)))
      return WorkspaceStatusLock{std::move(shared.lock), std::move(shared.workspaces)};
  }
  // A rollback writes, so it needs the lock exclusively; the shared one was
  // released above, and everything it saw is looked at again.
  HeldWorkspaceDirectories exclusive = QUORL_TRY(hold_workspace_directories(repo, workspace, true));
  // Another command may take the lock in the gap between the two holds, so neither the guard's
  // first answer nor the pending removal seen under the shared lock can be relied on here.
  QUORL_TRY(require_workspace_recovery_clear(repo.control_path, exclusive.tmp, workspace));
  QUORL_TRY(restore_pending(repo.control_path, exclusive.workspaces, exclusive.tmp, workspace));
  return WorkspaceStatusLock{std::move(exclusive.lock), std::move(exclusive.workspaces)};
}

namespace {

// Below this many entries an observation is freed faster than a thread starts.
constexpr std::size_t kObservationReleasedInBackground = 4096;

bool is_git_path(std::string_view path) { return capture_policy::is_reserved_git_source_path(path); }

// Keeps only the kind of change. The states are taken by reference and left intact, so callers can
// still move them into their own entries afterwards.
std::optional<diff::DiffKind> change_of(std::string_view path, const std::optional<diff::EntryState>& before,
                                        const std::optional<diff::EntryState>& after) {
  auto change = diff::diff_path_states(path, before, after);
  if (!change) return std::nullopt;
  return change->change;
}

}  // namespace

Result<WorkspaceStatusView> workspace_status(const repository::Repository& repo, const WorkspaceId& workspace) {
  // The history load, the record's checks and the comparison each inspect the
  // same Checkpoints; one memo for the call reads their objects once.
  const checkpoint::CommandInspectionScope inspections(checkpoint::CommandInspectionScope::Blobs::ByStatus);
  // Declared before the caches, the frames and the comparison, the lock is destroyed after them
  // and so covers everything read below.
  const WorkspaceStatusLock held = QUORL_TRY(workspace_status_lock(repo, workspace));
  // The frames and the walk take the Workspace's stat cache from one read.
  const checkpoint::stat_cache::CommandCachesScope caches;
  const checkpoint::LentBlobFrames frames(known_blob_frames(repo, held.workspaces, workspace));
  WorkspaceComparison comparison =
      QUORL_TRY(load_workspace_comparison(repo, held.lock, held.workspaces, workspace, std::nullopt, true));
  const PathStateMap before = QUORL_TRY(checkpoint_entry_map(repo, comparison.compared));
  const PathStateMap after = projection_entry_map(comparison.projection.entries);
  std::vector<diff::DiffEntry> capture_diff = diff_entry_maps(before, after);
  // The load was asked for the scan, so the optional holds an answer. That answer may itself be a
  // failure, which surfaces only here, after the failures of the load and of the baseline's
  // entries.
  const std::vector<WorkspaceMetadataEntry> scanned = QUORL_TRY(std::move(*comparison.scanned));

  const auto state_in = [](const PathStateMap& map, const std::string& path) -> std::optional<diff::EntryState> {
    const auto found = map.find(path);
    if (found == map.end()) return std::nullopt;
    return found->second;
  };
  const capture_policy::CapturePolicy& policy = comparison.policy;
  std::vector<WorkspaceTrackedEntry> tracked;
  // The policy's own list drives this loop, not the disk, so a tracked path that is gone from both
  // sides still gets an entry.
  for (const std::string& path : policy.tracked_paths()) {
    if (is_git_path(path)) continue;
    std::optional<diff::EntryState> was = state_in(before, path);
    std::optional<diff::EntryState> now = state_in(after, path);
    const bool present = was.has_value() || now.has_value();
    // Braced initialisers are evaluated left to right, so the status word is worked out before
    // `was` and `now` are moved from.
    tracked.push_back({path, std::string(tracked_status_word(change_of(path, was, now), present)), std::move(was),
                       std::move(now)});
  }
  std::vector<WorkspaceUntrackedEntry> untracked;
  std::vector<WorkspaceExcludedEntry> excluded;
  for (const WorkspaceMetadataEntry& entry : scanned) {
    switch (policy.classify(entry.path)) {
      // Already listed from the policy's paths above; adding it here would list it twice.
      case capture_policy::CapturePathClassification::Tracked: break;
      case capture_policy::CapturePathClassification::Untracked: untracked.push_back({entry.path, entry.kind}); break;
      case capture_policy::CapturePathClassification::Excluded: {
        // The scope is read without a null test: this relies on every path classed as Excluded
        // having a scope that covers it.
        const capture_policy::ExcludedScope* scope = policy.covering_exclusion(entry.path);
        excluded.push_back({entry.path, entry.kind, scope->path, scope->kind == capture_policy::ScopeKind::Prefix});
        break;
      }
    }
  }
  return WorkspaceStatusView{comparison.loaded.workspace_id,
                             comparison.loaded.run_id,
                             comparison.compared,
                             policy.id(),
                             std::move(tracked),
                             std::move(untracked),
                             std::move(excluded),
                             std::move(capture_diff)};
}

Result<WorkspaceStatusDocument> workspace_status_page(const repository::Repository& repo,
                                                      const WorkspaceId& workspace,
                                                      const WorkspaceStatusPageRequest& request) {
  const checkpoint::CommandInspectionScope inspections(checkpoint::CommandInspectionScope::Blobs::ByStatus);
  // The request is checked before the lock is taken, so a bad one costs no wait and no load of
  // history.
  if (request.limit < 1 || request.limit > kMaxWorkspaceStatusPageLimit)
    return fail(error::Error::invalid_argument(
        format("Workspace status page limit must be 1..={}", kMaxWorkspaceStatusPageLimit)));
  // Without a selection no page is made, and the limit and offset would be ignored in silence.
  // Only their defaults pass then: an offset of 10 with no selection is refused.
  if (!request.selection && (request.limit != kDefaultWorkspaceStatusPageLimit || request.offset != 0))
    return fail(error::Error::invalid_argument("Workspace status limit and offset require an entry selection"));
  const WorkspaceStatusLock held = QUORL_TRY(workspace_status_lock(repo, workspace));
  // The frames and the walk take the Workspace's stat cache from one read.
  const checkpoint::stat_cache::CommandCachesScope caches;
  const checkpoint::LentBlobFrames frames(known_blob_frames(repo, held.workspaces, workspace));
  WorkspaceComparison comparison =
      QUORL_TRY(load_workspace_comparison(repo, held.lock, held.workspaces, workspace, std::nullopt, true));
  // The entries stay a list here rather than a PathStateMap, because the projection reads them
  // through a cursor in their own order.
  std::vector<checkpoint::CheckpointEntry> baseline_entries =
      QUORL_TRY(checkpoint::checkpoint_entries(repo, comparison.compared));
  std::vector<WorkspaceMetadataEntry> scanned = QUORL_TRY(std::move(*comparison.scanned));
  // Held on the heap so that the whole of it can be given to another thread below by moving one
  // pointer. The policy and the projection's entries are moved out of `comparison`, which must not
  // be read for them afterwards.
  auto observation = std::make_unique<const WorkspaceStatusObservation>(
      WorkspaceStatusObservation{std::move(comparison.policy), std::move(baseline_entries),
                                 std::move(comparison.projection.entries), std::move(scanned),
                                 comparison.loaded.workspace_id, comparison.loaded.run_id, comparison.compared,
                                 comparison.projection.root_tree_id});
  // The result is kept rather than tried, so a refused page also goes through the release of the
  // observation below.
  Result<WorkspaceStatusDocument> document = project_workspace_status(*observation, request);
  // The document holds copies of all it shows: a tree's worth of entries
  // and paths is freed on a thread of its own in a short command.
  if (observation->baseline_entries.size() + observation->metadata_entries.size() >= kObservationReleasedInBackground)
    process_memory::release_in_background(std::move(observation));
  return document;
}

// The baseline's and the projection's entries are not hashed themselves; the baseline id and the
// projected root Tree id stand for them. Neither covers what lies on disk outside the policy, so
// the scanned entries are hashed one by one. The order of the fields is part of the result:
// changing it gives the same observation another fingerprint, and callers holding an older one
// would be refused.
WorkspaceObservationFingerprint observation_fingerprint(const WorkspaceStatusObservation& observation) {
  static constexpr std::string_view kDomain = "quorl:workspace-status-observation:v1";
  digest::Hasher hasher;
  // Each text is preceded by its length, so neighbouring fields cannot run together: "ab" then "c"
  // is hashed as 2, ab, 1, c, while "a" then "bc" is 1, a, 2, bc.
  const auto text = [&](std::string_view bytes) { hasher.u64(bytes.size()).update(bytes); };
  text(kDomain);
  text(observation.workspace_id.to_string());
  text(observation.run_id.to_string());
  text(observation.baseline.to_string());
  text(observation.capture_policy.id().to_string());
  text(observation.projected_root_tree_id.to_string());
  hasher.u64(observation.metadata_entries.size());
  for (const WorkspaceMetadataEntry& entry : observation.metadata_entries) {
    text(entry.path);
    // An enumerator of value 0 is hashed as 1. The enum's numbers are thus part of the
    // fingerprint, and renumbering them changes it for an unchanged tree.
    hasher.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(entry.kind) + 1));
  }
  return {hasher.finish()};
}

namespace {

// One sorted input list of the walk, read from its head.
template <class T, class Path>
struct Cursor {
  // A borrowed view that has to ascend by path; the items must outlive the cursor and every
  // pointer it gives out.
  std::span<const T> items;
  // Must return a reference to a string kept in the item, since head() takes its address.
  Path path_of;
  std::size_t at = 0;

  const std::string* head() const { return at < items.size() ? &path_of(items[at]) : nullptr; }
  // The item at the head when its path is `path`, consumed.
  const T* take(const std::string& path) {
    // At most one item is consumed per call, so a path repeated within one list would come up
    // again in the next round and be counted twice.
    if (at < items.size() && path_of(items[at]) == path) return &items[at++];
    return nullptr;
  }
};

template <class T, class Path>
Cursor<T, Path> cursor(std::span<const T> items, Path path_of) {
  return {items, std::move(path_of)};
}

// Applies the same conditions as the counts in project_workspace_status, so a selection's total
// equals its count. Untracked and Excluded also require the path to be on disk. A path that only
// the baseline holds, and the policy does not track, falls under Changed and All but not under
// Untracked.
bool selected(WorkspaceStatusEntries selection, bool changed, bool tracked_listed, bool seen,
              capture_policy::CapturePathClassification classification) {
  switch (selection) {
    case WorkspaceStatusEntries::Changed: return changed;
    case WorkspaceStatusEntries::Tracked: return tracked_listed;
    case WorkspaceStatusEntries::Untracked:
      return seen && classification == capture_policy::CapturePathClassification::Untracked;
    case WorkspaceStatusEntries::Excluded:
      return seen && classification == capture_policy::CapturePathClassification::Excluded;
    case WorkspaceStatusEntries::All: return true;
  }
  return false;
}

}  // namespace

Result<WorkspaceStatusDocument> project_workspace_status(const WorkspaceStatusObservation& observation,
                                                         const WorkspaceStatusPageRequest& request) {
  const WorkspaceObservationFingerprint fingerprint = observation_fingerprint(observation);
  // Checked before the walk: over a changed observation, an offset from an earlier page could skip
  // entries or repeat them.
  if (request.expected_observation && *request.expected_observation != fingerprint)
    return fail(error::Error::workspace_observation_changed(observation.workspace_id, *request.expected_observation,
                                                           fingerprint));

  const capture_policy::CapturePolicy& policy = observation.capture_policy;
  auto tracked_paths = cursor(std::span<const std::string>(policy.tracked_paths()),
                              [](const std::string& path) -> const std::string& { return path; });
  const auto entry_path = [](const checkpoint::CheckpointEntry& entry) -> const std::string& { return entry.first; };
  auto baseline = cursor(std::span<const checkpoint::CheckpointEntry>(observation.baseline_entries), entry_path);
  auto projection = cursor(std::span<const checkpoint::CheckpointEntry>(observation.projection_entries), entry_path);
  auto metadata = cursor(std::span<const WorkspaceMetadataEntry>(observation.metadata_entries),
                         [](const WorkspaceMetadataEntry& entry) -> const std::string& { return entry.path; });

  WorkspaceStatusCounts counts;
  std::vector<WorkspaceStatusEntry> entries;
  std::uint64_t matching = 0;
  std::uint64_t page_bytes = 0;
  // Set once a matching path at or past the offset has been left off the page. From then on
  // matching paths are only counted, so the page stays one unbroken run.
  bool truncated = false;
  for (;;) {
    // The smallest path at the head of any list.
    const std::string* next = nullptr;
    // With tracked {a, c}, baseline {a}, projection {a} and metadata {a, b}, the rounds visit a
    // from all four lists, then b from metadata alone (untracked), then c from the tracked list
    // alone (absent). This holds only while all four lists ascend in the same byte order.
    for (const std::string* head : {tracked_paths.head(), baseline.head(), projection.head(), metadata.head()})
      if (head != nullptr && (next == nullptr || *head < *next)) next = head;
    if (next == nullptr) break;
    // The lists' items outlive the walk and taking one only moves its
    // cursor, so the path is read where it is held rather than copied once
    // for every path of the tree.
    const std::string& path = *next;
    // Every list gets to consume the path before anything below can skip it. A head left in place
    // would be the smallest again in the next round, and the loop would not end.
    const bool tracked_listed = tracked_paths.take(path) != nullptr;
    const checkpoint::CheckpointEntry* was = baseline.take(path);
    const checkpoint::CheckpointEntry* now = projection.take(path);
    const WorkspaceMetadataEntry* seen = metadata.take(path);
    if (is_git_path(path)) continue;

    std::optional<diff::EntryState> before;
    if (was != nullptr) before = diff::EntryState::from_entry(was->second);
    std::optional<diff::EntryState> after;
    if (now != nullptr) after = diff::EntryState::from_entry(now->second);
    const std::optional<diff::DiffKind> change = change_of(path, before, after);
    // A covering exclusion outranks the tracked list in the classification, while `tracked_listed`
    // alone decides the tracked counts and the tracked status word.
    const capture_policy::ExcludedScope* scope = policy.covering_exclusion(path);
    // The tracked paths are one of the lists walked, in the same byte order:
    // a path is tracked exactly when that list's head was it.
    const capture_policy::CapturePathClassification classification =
        scope != nullptr  ? capture_policy::CapturePathClassification::Excluded
        : tracked_listed  ? capture_policy::CapturePathClassification::Tracked
                          : capture_policy::CapturePathClassification::Untracked;
    const bool present = was != nullptr || now != nullptr;

    // The counts cover the whole observation whatever the selection or page, which is why the walk
    // goes on after the page is full.
    ++counts.all;
    if (change) ++counts.changed;
    if (tracked_listed) {
      // Each tracked path falls into exactly one of the three cases below, so changed, clean and
      // absent add up to this count.
      ++counts.tracked;
      if (change) ++counts.tracked_changed;
      else if (present) ++counts.tracked_clean;
      else ++counts.tracked_absent;
    }
    if (seen != nullptr && classification == capture_policy::CapturePathClassification::Untracked) ++counts.untracked;
    if (seen != nullptr && classification == capture_policy::CapturePathClassification::Excluded) ++counts.excluded;

    if (!request.selection ||
        !selected(*request.selection, change.has_value(), tracked_listed, seen != nullptr, classification))
      continue;
    // Counted before the offset and limit apply, so it ends as the total. With offset 2, limit 2
    // and five matches, indexes 0 and 1 are passed over, 2 and 3 returned, and 4 closes the page:
    // total 5, next offset 4.
    const std::uint64_t index = matching++;
    if (index < request.offset || truncated) continue;
    // Assumes that the entry will not fit; each way out below then leaves the page closed, and
    // only an entry really added clears the flag again.
    truncated = true;
    if (entries.size() >= request.limit) continue;
    const std::uint64_t bytes = path.size() + (scope != nullptr ? scope->path.size() : 0);
    // An entry larger than the whole budget would fit on no page: the next offset would stay at it
    // and a caller following the pages would never get past. It fails instead, once the page
    // reaches it.
    if (bytes > kMaxWorkspaceStatusPagePathBytes)
      return fail(error::Error::query_limit_exceeded("workspace_status_entry_path_bytes", bytes,
                                                     kMaxWorkspaceStatusPagePathBytes));
    // A page ends early rather than exceed its budget of path text.
    if (bytes > kMaxWorkspaceStatusPagePathBytes - page_bytes) continue;
    WorkspaceStatusEntry entry{
        .classification = classification,
        .tracked_status = tracked_listed ? std::optional<std::string>(tracked_status_word(change, present))
                                         : std::nullopt,
        .capture_change = change,
        .before = std::move(before),
        .after = std::move(after),
        .filesystem_kind = seen != nullptr ? std::optional<WorkspaceEntryKind>(seen->kind) : std::nullopt,
        .prefix_scope = scope != nullptr ? std::optional<bool>(scope->kind == capture_policy::ScopeKind::Prefix)
                                         : std::nullopt,
        .path = path,
        .matching_scope = scope != nullptr ? std::optional<std::string>(scope->path) : std::nullopt,
    };
    entries.push_back(std::move(entry));
    // Only sizes that passed the check above are added, so the sum stays within the budget and the
    // subtraction in that check cannot wrap below zero.
    page_bytes += bytes;
    truncated = false;
  }

  // The page and its entries are made first and the document built whole:
  // assigned into its empty optionals afterwards, they draw a false
  // uninitialised-read warning from GCC 12 under the sanitizers.
  std::optional<WorkspaceStatusPage> page;
  // Stays empty without a selection, which tells "not asked for" apart from a selection that
  // matched nothing.
  std::optional<std::vector<WorkspaceStatusEntry>> page_entries;
  if (request.selection) {
    // Read before `entries` is moved from below.
    const std::uint64_t returned = entries.size();
    // The next page starts right after what was returned: offset 4 with 3 entries goes on at 7,
    // even when the path budget cut the page short of its limit. An offset past the last match
    // gives no entries and no next offset, but still the full total.
    page = WorkspaceStatusPage{
        .selection = *request.selection,
        .limit = request.limit,
        .offset = request.offset,
        .returned = returned,
        .total = matching,
        .next_offset = truncated ? std::optional<std::uint64_t>(request.offset + returned) : std::nullopt,
        .truncated = truncated,
        .raw_path_bytes = page_bytes,
    };
    page_entries.emplace(std::move(entries));
  }
  // The state is dirty when any path differs between baseline and projection, whether or not the
  // selection or the page shows it.
  WorkspaceStatusDocument document{
      .workspace_id = observation.workspace_id,
      .run_id = observation.run_id,
      .baseline_checkpoint_id = observation.baseline,
      .capture_policy_id = policy.id(),
      .capture_state = counts.changed > 0 ? WorkspaceCaptureState::Dirty : WorkspaceCaptureState::Clean,
      .observation_fingerprint = fingerprint,
      .counts = counts,
      .entries = std::move(page_entries),
      .page = std::move(page),
  };
  return document;
}

}  // namespace quorl::workspace
