#include "checkpoint/source/preview.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include "capture_policy/capture_policy.hpp"
#include "checkpoint/source/stable_read.hpp"
#include "checkpoint/source/stat.hpp"
#include "checkpoint/stat_cache/command_files.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::checkpoint {

namespace {

using error::Error;

// `entries`, as a walk collects them (each directory after all its
// descendants, the names of a directory ascending), ascending by the raw
// bytes of their paths. Each directory is moved to the head of the run of
// its descendants just before it, which gives the walk's order with each
// directory first: the path order itself unless a name holds a byte below
// '/' and shares its beginning with a directory's name ("a.txt" sorts
// before "a/b"). The result is checked, and sorted whole when it is not in
// order: paths are unique, so either way it is the one path order, found
// without sorting a tree's worth of entries in the common case.
std::vector<CollectedEntry> sorted_by_path(std::vector<CollectedEntry> entries) {
  const auto less = [](const CollectedEntry& a, const CollectedEntry& b) { return a.first < b.first; };
  for (std::size_t at = 0; at < entries.size(); ++at) {
    if (entries[at].second.kind() != object::EntryKind::Directory) continue;
    const std::string& directory = entries[at].first;
    std::size_t first = at;
    while (first > 0) {
      const std::string& before = entries[first - 1].first;
      if (before.size() <= directory.size() || before[directory.size()] != '/' || !before.starts_with(directory))
        break;
      --first;
    }
    if (first != at) std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(first),
                                 entries.begin() + static_cast<std::ptrdiff_t>(at),
                                 entries.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  if (!std::is_sorted(entries.begin(), entries.end(), less)) std::stable_sort(entries.begin(), entries.end(), less);
  return entries;
}

// Walks a root with identification only and returns its projection, the
// collected entries sorted by path.
Result<WorkspaceProjection> project_root(const repository::Repository& repo, const unix_fs::DirFd& root,
                                         std::string_view display_path, CaptureTraversal& traversal) {
  traversal.options.identify_only = true;
  traversal.collect = true;
  WorkspaceProjection projection;
  projection.root_tree_id = QUORL_TRY(capture_directory(repo, root, display_path, true, "", traversal));
  projection.entries = sorted_by_path(std::move(traversal.entries));
  projection.stats = traversal.stats;
  projection.left_out = traversal.left_out;
  return projection;
}

// The Tree of the directory `name` of `parent`, whose lstat record is
// `status`, checked to be that same directory before and after the walk.
Result<id::ObjectId> preview_directory(const repository::Repository& repo, const unix_fs::DirFd& parent,
                                       std::string_view name, const std::string& display_path,
                                       const struct stat& status) {
  auto dir = parent.open_dir_no_xdev(name);
  if (!dir) return fail(capture_error("open source directory", display_path, dir.error()));
  auto opened = dir->stat();
  if (!opened) return fail(capture_error("inspect open source directory", display_path, opened.error()));
  if (!same_stat(*opened, status)) return fail(Error::source_changed(display_path));

  CaptureTraversal traversal{
      .options = {.reject_reserved_root_entry = true, .identify_only = true, .refuse_mount_crossing = true}};
  const id::ObjectId tree_id = QUORL_TRY(capture_directory(repo, *dir, display_path, false, name, traversal));

  auto handle = dir->stat();
  if (!handle) return fail(capture_error("reinspect open source directory", display_path, handle.error()));
  auto named = parent.lstat(name);
  if (!named) return fail(capture_error("reinspect source directory", display_path, named.error()));
  if (!same_stat(*handle, *opened) || !same_stat(*named, *opened)) return fail(Error::source_changed(display_path));
  return tree_id;
}

}  // namespace

Result<std::optional<object::TreeEntry>> preview_named_entry(const repository::Repository& repo,
                                                             const unix_fs::DirFd& parent, std::string_view name,
                                                             std::string_view parent_display_path) {
  const std::string display_path = repository::join_path(parent_display_path, name);
  stat_cache::CommandFiles* const command_files = stat_cache::CommandFilesScope::current();
  const struct timespec started = stat_cache::now();
  auto status = parent.lstat(name);
  if (!status && status.error().is(ENOENT)) return std::nullopt;
  if (!status) return fail(capture_error("inspect source entry", display_path, status.error()));
  CaptureStats unused;
  switch (status->st_mode & S_IFMT) {
    case S_IFREG: {
      // A file this command has read with this very status (a walk of the
      // directory that held it before a rename, say) is not read again.
      if (command_files != nullptr)
        if (const std::optional<stat_cache::Entry> read = command_files->unchanged(*status))
          return object::TreeEntry::make(std::string(name), object::EntryKind::File, (status->st_mode & 0111) != 0,
                                         read->blob_id());
      StableFile file = QUORL_TRY(read_stable_regular_file(parent, name, display_path, *status));
      const bool valid_symlink_target = command_files != nullptr && blob_facts_of(file.bytes).valid_symlink_target;
      const id::ObjectId blob = QUORL_TRY(identify_object(repo, std::move(file.bytes), true, unused));
      if (command_files != nullptr)
        command_files->add(stat_cache::Entry::of(std::string(name), *status, blob.digest, 0, valid_symlink_target),
                           stat_cache::RacyBound(started, stat_cache::timestamp_granularity(parent)));
      return object::TreeEntry::make(std::string(name), object::EntryKind::File, file.executable, blob);
    }
    case S_IFLNK: {
      std::string target = QUORL_TRY(read_stable_symlink(parent, name, display_path, *status));
      const id::ObjectId blob = QUORL_TRY(identify_object(repo, std::move(target), true, unused));
      return object::TreeEntry::make(std::string(name), object::EntryKind::Symlink, false, blob);
    }
    case S_IFDIR: {
      const id::ObjectId tree = QUORL_TRY(preview_directory(repo, parent, name, display_path, *status));
      return object::TreeEntry::make(std::string(name), object::EntryKind::Directory, false, tree);
    }
    default:
      return fail(Error::unsupported_file_type(display_path));
  }
}

Result<WorkspaceProjection> preview_workspace_projection(const repository::Repository& repo,
                                                         const unix_fs::DirFd& root, std::string_view display_path,
                                                         const capture_policy::CapturePolicy& policy,
                                                         const stat_cache::Known* known,
                                                         stat_cache::Gathering* gathered,
                                                         std::function<void()> on_left_out) {
  CaptureTraversal traversal{.options = {.capture_policy = &policy,
                                         .reject_reserved_root_entry = true,
                                         .known_files = known,
                                         .gathered_files = gathered},
                             .on_left_out = std::move(on_left_out)};
  return project_root(repo, root, display_path, traversal);
}

Result<RepositoryProjection> preview_repository_projection_with_budget(const repository::Repository& repo,
                                                                       const NameSet& skipped_root_names,
                                                                       const std::optional<PreviewBudget>& budget,
                                                                       const stat_cache::Known* known,
                                                                       stat_cache::Gathering* gathered) {
  // Without a budget the names are counted all the same, against a maximum
  // no walk reaches.
  CaptureTraversal traversal{
      .options = {.skipped_root_names = &skipped_root_names,
                  .refuse_mount_crossing = true,
                  .known_files = known,
                  .gathered_files = gathered},
      .name_budget = budget ? NameBudget{.maximum = budget->limit, .bound = budget->name}
                            : NameBudget{.maximum = std::numeric_limits<std::uint64_t>::max()}};
  RepositoryProjection result;
  result.projection = QUORL_TRY(project_root(repo, repo.root_dir, repo.root, traversal));
  result.units_used = traversal.name_budget->count;
  return result;
}

Result<bool> workspace_source_matches_checkpoint(const repository::Repository& repo, const unix_fs::DirFd& root,
                                                 std::string_view display_path, const id::ObjectId& checkpoint_id,
                                                 const capture_policy::CapturePolicy& policy,
                                                 const stat_cache::Known* known, stat_cache::Gathering* gathered) {
  const CheckpointInspection inspection = QUORL_TRY(inspect_checkpoint(repo, checkpoint_id));
  const WorkspaceProjection projection =
      QUORL_TRY(preview_workspace_projection(repo, root, display_path, policy, known, gathered));
  return projection.root_tree_id == inspection.root_tree_id;
}

}  // namespace quorl::checkpoint
