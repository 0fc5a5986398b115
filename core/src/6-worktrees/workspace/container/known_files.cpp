/*
 * Ties the general stat cache to Workspaces: the Workspace ID names the cache, and a pair of
 * Checkpoint and Capture Policy says what it describes. Loading and writing use the same name and
 * anchor helpers, which must stay in step or written caches would no longer be found. Reads that
 * fail come back empty and write results are dropped; forgetting alone reports a failure.
 */
#include "workspace/container/known_files.hpp"

#include <utility>

#include "error/error.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "workspace/directories.hpp"

namespace quorl::workspace {

std::string stat_cache_name(const WorkspaceId& workspace) { return workspace.to_string(); }

// Either half changing gives another anchor: once a record moves from Checkpoint A to B under one
// policy, loading asks for {B, policy}, not {A, policy}.
checkpoint::stat_cache::Anchor stat_cache_anchor(const id::ObjectId& checkpoint,
                                                 const capture_policy::CapturePolicyId& policy) {
  return {checkpoint.digest, policy.digest()};
}

std::optional<checkpoint::stat_cache::Known> load_known_files(const repository::Repository& repo,
                                                              const LoadedWorkspace& loaded,
                                                              const capture_policy::CapturePolicyId& policy) {
  return checkpoint::stat_cache::load(repo.control_dir, stat_cache_name(loaded.workspace_id), loaded.root,
                                      stat_cache_anchor(loaded.last_checkpoint_id, policy));
}

// No anchor is passed, since the record that names the last Checkpoint has not been loaded yet.
checkpoint::stat_cache::BlobFrames known_blob_frames(const repository::Repository& repo,
                                                     const unix_fs::DirFd& workspaces, const WorkspaceId& workspace) {
  if (checkpoint::stat_cache::ignored()) return {};
  auto container = workspaces.open_dir_no_xdev(workspace.to_string());
  if (!container) return {};
  auto root = container->open_dir_no_xdev(kRootName);
  if (!root) return {};
  return checkpoint::stat_cache::blob_frames(repo.control_dir, stat_cache_name(workspace), *root);
}

void write_known_files(const repository::Repository& repo, const WorkspaceId& workspace, const unix_fs::DirFd& root,
                       checkpoint::stat_cache::Gathering gathering, const id::ObjectId& checkpoint,
                       const capture_policy::CapturePolicyId& policy) {
  (void)checkpoint::stat_cache::write_gathered(repo.control_dir, stat_cache_name(workspace), root,
                                               std::move(gathering), stat_cache_anchor(checkpoint, policy));
}

// The old cache must be read before the write below, which uses the same name. When none loads,
// the new cache holds just what `gathering` brought.
void write_known_files_beside(const repository::Repository& repo, const LoadedWorkspace& loaded,
                              const capture_policy::CapturePolicyId& policy, std::string_view path,
                              checkpoint::stat_cache::Gathering gathering) {
  if (const std::optional<checkpoint::stat_cache::Known> known = load_known_files(repo, loaded, policy))
    for (checkpoint::stat_cache::Entry& entry : known->settled_entries()) {
      const std::string_view at = entry.path;
      // Skips `path` itself and what lies below it. With `path` "src", the entries "src" and
      // "src/a.c" are dropped while "src2/a.c" stays, because the byte after the prefix is '2',
      // not '/'. The size test comes first so that the index is never at the end.
      if (at.starts_with(path) && (at.size() == path.size() || at[path.size()] == '/')) continue;
      gathering.add(std::move(entry));
    }
  write_known_files(repo, loaded.workspace_id, loaded.root, std::move(gathering), loaded.last_checkpoint_id, policy);
}

Result<void> forget_known_files(const repository::Repository& repo, const WorkspaceId& workspace) {
  const std::string name = stat_cache_name(workspace);
  if (auto forgotten = checkpoint::stat_cache::forget(repo.control_dir, name); !forgotten) {
    const std::string path = unix_fs::join_path(
        unix_fs::join_path(repo.control_path, checkpoint::stat_cache::kDirectoryName), name);
    return fail(error::Error::io("remove Workspace stat cache", path, std::move(forgotten).error()));
  }
  return ok();
}

}  // namespace quorl::workspace
