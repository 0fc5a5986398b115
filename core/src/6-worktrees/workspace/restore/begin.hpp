// The begin of a Workspace path restore: a validated request turned into a
// published restore journal, the last step before the Workspace changes.
//
// The Checkpoint's entry for the path is materialised in `tmp` under a
// fresh source name and proved, by its entry fingerprint, to be exactly
// that entry; what stands at the path is proved to be what the preflight
// saw (same identity, same fingerprint read now, same list of descendants);
// the parent directory is inspected before and after all of it, so that a
// change made meanwhile by a program that takes no lock is SourceChanged.
// Then the journal is written with the parent, staged and original
// identities, and published.
//
// Everything written goes to `tmp`; the Workspace tree is only read.
// Nothing is removed on failure: a source entry without its journal is
// staging residue that the next restore or recovery removes, a published
// journal is resumed by the next call with the same key. One thread, under
// the caller's exclusive repository lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "id/typed_id.hpp"
#include "object/object.hpp"
#include "repository/repository.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/container/loading.hpp"
#include "workspace/purge/purge.hpp"
#include "workspace/restore_journal/journal.hpp"
#include "workspace/scan/scan.hpp"

namespace quorl::workspace {

// What the preflight of a restore saw at the path, consumed by the begin.
struct WorkspaceRestorePreflight {
  // What stands at the path, with its no-follow status and, for a
  // directory, its open handle; none for an empty path.
  std::optional<RemovalTarget> existing_target;
  std::string parent_display_path;  // the Workspace root joined with the parent components
  std::string entry_name;           // the path's last component
  std::string target_display_path;  // the parent display path joined with the entry name
  // Everything below an existing directory target, in scan order.
  std::vector<WorkspaceMetadataEntry> descendants;
  // The Checkpoint's entry at the path; none when the restore deletes it.
  std::optional<object::TreeEntry> checkpoint_entry;
  unix_fs::DirFd parent;  // the open directory holding the path
};

// The entries below an existing directory target (the path prefixed to
// each), scanned with the path-byte budget and 1,000,000 listed names; empty
// for any other target or none. The scan's errors.
Result<std::vector<WorkspaceMetadataEntry>> restore_target_descendants(
    const std::optional<RemovalTarget>& existing_target, std::string_view target_display_path, std::string_view path);

// The published journal of `request` under `names.journal`. Errors, in the
// order of the checks:
//   InvalidWorkspace for the request's Workspace "restore request Capture
//     Policy changed before journal publication" when `current_policy` is
//     not the request's;
//   SourceChanged on the stage, then the tombstone name, when present;
//   Io "inspect Workspace restore parent"; SourceChanged or
//     UnsupportedFileType on the parent when it is not a directory;
//   the errors of allocating the source name, materialising the entry and
//     fingerprinting it; SourceChanged on the source name when its
//     fingerprint is not the Checkpoint entry's;
//   SourceChanged on the target when its identity or its descendants are not
//     what the preflight saw (UnsupportedFileType for a target of another
//     type), the errors of fingerprinting it;
//   Io "reinspect Workspace restore parent"; SourceChanged on the parent when
//     it is no longer the directory first inspected;
//   the errors of publish_restore_journal.
// With a desired entry and `desired_fingerprint`, the fingerprint it was
// proved against is left there too, for the roll-forward of the same call.
// With `gathered`, the files of a desired directory are added to it as they
// are staged (their statuses survive the moves into the Workspace), and its
// gathering time is taken once the last was written: before any of them
// stands in the Workspace, where others may change them.
Result<RestoreJournal> begin_restore_journal(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                             const LoadedWorkspace& loaded,
                                             const capture_policy::CapturePolicyId& current_policy,
                                             const WorkspaceRestoreRequest& request, const RestoreNames& names,
                                             WorkspaceRestorePreflight preflight,
                                             std::optional<digest::Digest>* desired_fingerprint = nullptr,
                                             checkpoint::stat_cache::Gathering* gathered = nullptr);

}  // namespace quorl::workspace
