// The stat cache of a Workspace root (checkpoint/stat_cache/stat_cache.hpp):
// named by the Workspace ID's text, describing the Checkpoint the
// Workspace's record names as its last and the Capture Policy its walks go
// by. Captures, creation and restores write it once their work is
// recorded; status, diff and capture read it. A failure to read or write it
// is no failure of the command: it only costs the next walk its reads. A
// removal forgets it before its receipt is completed, so that no removed
// Workspace leaves one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "id/id.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/ids.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::workspace {

std::string stat_cache_name(const WorkspaceId& workspace);

checkpoint::stat_cache::Anchor stat_cache_anchor(const id::ObjectId& checkpoint,
                                                 const capture_policy::CapturePolicyId& policy);

// The cache of `loaded`'s root, when it describes the record's last
// Checkpoint and `policy`.
std::optional<checkpoint::stat_cache::Known> load_known_files(const repository::Repository& repo,
                                                              const LoadedWorkspace& loaded,
                                                              const capture_policy::CapturePolicyId& policy);

// The Blob frames the cache of `workspace` keeps (checkpoint::stat_cache::
// blob_frames), its root opened below `workspaces` without following a
// link, for a command that inspects the Workspace's Checkpoints before it
// has loaded the Workspace; none when any step fails: the loading meets that
// failure where it does.
checkpoint::stat_cache::BlobFrames known_blob_frames(const repository::Repository& repo,
                                                     const unix_fs::DirFd& workspaces, const WorkspaceId& workspace);

// Writes what `gathering` found in `root` as the cache of `workspace`,
// describing `checkpoint` and `policy`.
void write_known_files(const repository::Repository& repo, const WorkspaceId& workspace, const unix_fs::DirFd& root,
                       checkpoint::stat_cache::Gathering gathering, const id::ObjectId& checkpoint,
                       const capture_policy::CapturePolicyId& policy);

// Writes the cache of `loaded`'s root once its `path` was rewritten, still
// describing the record's last Checkpoint and `policy`: what `gathering`
// found written at `path`, and every entry elsewhere that the cache the
// root had proves on its own (checkpoint::stat_cache::Known::
// settled_entries). What stood at `path` before is not kept.
void write_known_files_beside(const repository::Repository& repo, const LoadedWorkspace& loaded,
                              const capture_policy::CapturePolicyId& policy, std::string_view path,
                              checkpoint::stat_cache::Gathering gathering);

// Removes the cache of `workspace`, whose root is gone, for good
// (checkpoint::stat_cache::forget). Io "remove Workspace stat cache" (the
// cache's path).
Result<void> forget_known_files(const repository::Repository& repo, const WorkspaceId& workspace);

}  // namespace quorl::workspace
