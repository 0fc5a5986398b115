// How much disk one retained Workspace occupies: its container, `record`,
// `root` and everything below, walked through open directory handles.
//
// The walk never follows a link and never crosses a mount point: a link is
// counted as the entry it is, with its own size, and a directory that is
// another file system's mount point fails the walk. Every inode is counted
// once, however many names it has; the further names are counted as
// deduplicated hard links. File contents are never read.
//
// Every entry is inspected more than once (a directory when listed and
// when opened, and again after its listing; a file when listed, when
// opened and by name again); the inspections must agree (device, inode,
// mode, size, both times, and for directories the block count), else the
// walk fails with SourceChanged rather than report a number taken while
// the tree changed. This detects concurrent changes, it does not prevent
// them; the caller holds the repository control lock.
//
// Bounds: a directory at depth 1,024 or deeper (the container is depth 0)
// and more than 1,000,000 entries below the container are refused
// (QueryLimitExceeded), never answered with a partial sum. Memory is one
// stack frame per directory waiting and one counted pair per inode.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <utility>

#include "base/result.hpp"
#include "workspace/container/loading.hpp"

namespace quorl::workspace {

inline constexpr std::uint64_t kMaxRetentionFilesystemDepth = 1024;
inline constexpr std::uint64_t kMaxRetentionFilesystemEntries = 1'000'000;

struct WorkspaceRetentionSize {
  std::uint64_t apparent_bytes = 0;   // byte sizes of the counted inodes
  std::uint64_t allocated_bytes = 0;  // 512 times their allocated blocks
  std::uint64_t filesystem_entries = 0;  // entries below the container
  std::uint64_t hardlinks_deduplicated = 0;  // entries whose inode was counted already

  friend bool operator==(const WorkspaceRetentionSize&, const WorkspaceRetentionSize&) = default;
};

// (device, inode) of the inodes already counted.
using CountedInodes = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Counts one inspection into `counted` and the three sums. An inode seen
// before adds 1 to `duplicates` only. InvalidArgument: "Workspace hardlink
// deduplication count overflowed", "Workspace entry has a negative
// apparent size", "Workspace entry has a negative allocated block count",
// "Workspace apparent byte count overflowed", "Workspace allocated byte
// count overflowed" (also for 2^55 blocks or more). A failure leaves the
// sums as they were.
Result<void> account_retention_stat(const struct stat& status, CountedInodes& counted, std::uint64_t& apparent,
                                    std::uint64_t& allocated, std::uint64_t& duplicates);

// The size of the container of `loaded` (the parent of its root path).
// Io, on the path concerned: "inspect Workspace container", "enumerate
// Workspace container", "inspect Workspace entry", "open Workspace
// directory" (a mount point or a link in the way among them), "inspect
// Workspace directory", "open Workspace file", "inspect Workspace file",
// "reinspect Workspace file", "reinspect Workspace entry", "reinspect
// Workspace directory"; SourceChanged on the entry or directory that
// changed between its inspections; QueryLimitExceeded
// "workspace_retention_filesystem_depth" (depth + 1, 1024) and
// "workspace_retention_filesystem_entries" (1000001, 1000000); the
// counting's InvalidArgument.
Result<WorkspaceRetentionSize> measure_workspace_size(const LoadedWorkspace& loaded);

}  // namespace quorl::workspace
