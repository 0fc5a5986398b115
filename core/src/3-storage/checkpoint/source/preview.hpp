// Projection previews: what a capture of a live directory would record,
// computed without storing anything. Each runs the capture walk with
// identification only and returns the Tree IDs, counts and entries a capture
// would produce, so callers can compare a directory with a Checkpoint and see
// where they differ. Concurrent changes surface as SourceChanged, as in any
// capture.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "checkpoint/source/capture_walk.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::capture_policy {
class CapturePolicy;
}

namespace quorl::repository {
struct Repository;
}

namespace quorl::checkpoint {

// A directory as a capture would record it.
struct WorkspaceProjection {
  // Every file, directory and link the walk records below the top directory
  // (not the top itself), with its repository path, ascending by the raw
  // bytes of the path (a path sorts before the paths below it).
  std::vector<CollectedEntry> entries{};
  // As a capture counts them; nothing is written or reused.
  CaptureStats stats{};
  id::ObjectId root_tree_id{};
  // Whether the walk left out a name it listed (CaptureTraversal::left_out):
  // clear, `entries` holds every name below the top directory but a
  // top-level ".git".
  bool left_out = false;
};

// A limit on the names the repository projection's listings return,
// reported under `name` when exceeded.
struct PreviewBudget {
  std::uint64_t limit = 0;
  std::string name{};
};

struct RepositoryProjection {
  WorkspaceProjection projection{};
  // Names the walk's listings returned, each directory listed twice and the
  // names left out included: what a budget is charged.
  std::uint64_t units_used = 0;
};

// The entry `name` of `parent` as a capture would record it (a whole
// subdirectory walked, refusing mount crossings), or none when `parent`
// has no such entry. `parent_display_path` names the parent in messages.
Result<std::optional<object::TreeEntry>> preview_named_entry(const repository::Repository& repo,
                                                             const unix_fs::DirFd& parent, std::string_view name,
                                                             std::string_view parent_display_path);

// A Workspace root under its Capture Policy. A top-level ".git" is left
// out, a top-level ".quorl" refused; mount points below are walked into.
// With `known`, the files its stat cache stands for are not read, and with
// `gathered`, what the walk found of every file is added there
// (CaptureOptions::known_files, gathered_files). `on_left_out`, when given,
// is called on the walking thread when the walk first leaves a name out.
Result<WorkspaceProjection> preview_workspace_projection(const repository::Repository& repo,
                                                         const unix_fs::DirFd& root, std::string_view display_path,
                                                         const capture_policy::CapturePolicy& policy,
                                                         const stat_cache::Known* known = nullptr,
                                                         stat_cache::Gathering* gathered = nullptr,
                                                         std::function<void()> on_left_out = {});

// The repository root with the control directory, a top-level ".git" and
// the caller's top-level names left out, refusing mount crossings, within
// the budget when one is given; the files `known` stands for not read; with
// `gathered`, what the walk found of every file is added there.
Result<RepositoryProjection> preview_repository_projection_with_budget(const repository::Repository& repo,
                                                                       const NameSet& skipped_root_names,
                                                                       const std::optional<PreviewBudget>& budget,
                                                                       const stat_cache::Known* known = nullptr,
                                                                       stat_cache::Gathering* gathered = nullptr);

// Whether the Workspace root projects to exactly the root Tree of the
// Checkpoint, which is inspected first; with `known`, the files its stat
// cache stands for are not read; with `gathered`, what the walk found of
// every file is added there.
Result<bool> workspace_source_matches_checkpoint(const repository::Repository& repo, const unix_fs::DirFd& root,
                                                 std::string_view display_path, const id::ObjectId& checkpoint_id,
                                                 const capture_policy::CapturePolicy& policy,
                                                 const stat_cache::Known* known = nullptr,
                                                 stat_cache::Gathering* gathered = nullptr);

}  // namespace quorl::checkpoint
