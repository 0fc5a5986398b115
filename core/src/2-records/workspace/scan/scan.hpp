// The metadata scan of a Workspace: every entry below a root (or below one
// directory of it) with its relative path and kind, read without changing
// anything.
//
// The walk keeps an explicit stack of open directories, so depth costs heap
// rather than call stack. It never follows a symbolic link (a link is listed
// as one entry of kind symlink and not descended into) and never crosses a
// mount: each directory is opened beneath its parent with openat2, without
// links anywhere and without leaving the parent's mount. Each opened
// directory is checked to be the entry that was inspected, and each
// directory is inspected again when its listing has been walked, so a
// directory whose names changed during the scan fails rather than yielding
// a listing that never existed.
//
// Bounds, each an error and never a partial result: 1,024 levels below the
// scan root, 1,000,000 listed names in all (one budget shared by every
// directory of a walk), and 256 MiB of relative path bytes when the caller
// asks for that bound. The limits are values so that tests can cross them
// with small trees; commands always pass the defaults.
//
// At a Workspace root (root rules) `.git` is invisible and `.quorl` is
// refused; below the root both are ordinary names.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::workspace {

inline constexpr std::uint64_t kMaxWorkspaceScanDepth = 1024;
inline constexpr std::uint64_t kMaxWorkspaceScanEntries = 1'000'000;
inline constexpr std::uint64_t kMaxWorkspaceScanPathBytes = 268'435'456;

struct WorkspaceScanLimits {
  std::uint64_t max_depth = kMaxWorkspaceScanDepth;
  // Printed in the exhaustion message; the walk itself is bounded by the
  // budget its caller passes.
  std::uint64_t max_entries = kMaxWorkspaceScanEntries;
  std::uint64_t max_path_bytes = kMaxWorkspaceScanPathBytes;
};

// The kind of an inspected entry, from the file-type bits of its status
// read without following a link. Codes as stored and compared elsewhere.
enum class WorkspaceEntryKind : std::uint8_t { File = 0, Directory = 1, Symlink = 2, Unsupported = 3 };

// "file", "directory", "symlink" or "unsupported".
std::string_view as_str(WorkspaceEntryKind kind);
WorkspaceEntryKind entry_kind_of(const struct stat& status);

struct WorkspaceMetadataEntry {
  std::string path;  // relative to the scan root, components joined by "/"
  WorkspaceEntryKind kind = WorkspaceEntryKind::File;

  friend bool operator==(const WorkspaceMetadataEntry&, const WorkspaceMetadataEntry&) = default;
};

// The number of directory names one walk may still list; every listing
// takes its count from it.
struct WorkspaceEntryBudget {
  std::uint64_t remaining = kMaxWorkspaceScanEntries;

  // The names of `dir` sorted by raw bytes, without ".git" when
  // `drop_git`; none when they are more than the budget holds (the budget
  // is then left as it was); the system error of the listing.
  unix_fs::IoResult<std::optional<std::vector<std::string>>> list_names(const unix_fs::DirFd& dir, bool drop_git);
  // The same listing with each name's type as the directory read reported it.
  unix_fs::IoResult<std::optional<std::vector<unix_fs::DirEntry>>> list_entries(const unix_fs::DirFd& dir,
                                                                                bool drop_git);
};

// Which kind a scan takes from a directory's listing. The type the
// directory read reports with each name is the entry's own (a link is a
// link), and it cannot change without the name being replaced, which
// changes the directory the scan inspects again when it leaves it: so a
// file, link or other entry whose type was reported is not asked for its
// status. One entry of each directory is (the first listed), so that a
// directory whose names may be listed but not inspected (a security module
// may allow the one and refuse the other) still fails, and so is every
// subdirectory, which is opened and proved to be the entry inspected. While set, every entry is inspected; the program
// sets it when started with QUORL_TEST_IGNORE_LISTED_TYPES=1, for tests
// that compare both.
void set_listed_types_ignored(bool ignored);
bool listed_types_ignored();

// Appends to `out` every entry below `root` in walk order: depth first,
// parents before children, siblings in byte order. `prefix` is prepended
// (with "/") to every relative path; `root_rules` hides `.git` and refuses
// `.quorl` among the root's own names; `path_budget` bounds the relative
// path bytes of this call. Errors, on the display path of the entry:
//   InvalidPath "Workspace status depth exceeds {max_depth}",
//               "Workspace status exceeds {max_entries} entries",
//               "Workspace root contains reserved `.quorl` entry";
//   QueryLimitExceeded "workspace_status_metadata_path_bytes";
//   Io "enumerate Workspace status directory", "inspect Workspace status
//      entry", "open Workspace status directory", "inspect Workspace status
//      directory", "reinspect Workspace status directory";
//   SourceChanged where an opened directory is not the entry inspected, or a
//      directory changed while it was walked.
Result<void> scan_workspace_directory(const unix_fs::DirFd& root, std::string_view root_display,
                                      std::string_view prefix, bool root_rules,
                                      std::vector<WorkspaceMetadataEntry>& out, bool path_budget,
                                      WorkspaceEntryBudget& budget, const WorkspaceScanLimits& limits = {});

// Every entry below a Workspace root, root rules on, one budget of
// `limits.max_entries` names, sorted by path bytes (a directory before its
// children, "a-b" before "a/b").
Result<std::vector<WorkspaceMetadataEntry>> scan_workspace_metadata_with_path_budget(
    const unix_fs::DirFd& root, std::string_view root_display, bool path_budget,
    const WorkspaceScanLimits& limits = {});

}  // namespace quorl::workspace
