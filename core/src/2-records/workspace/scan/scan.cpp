/*
 * Lists the tree below an open directory as relative paths and kinds, using a loop over a stack of
 * open directories. Each turn takes the next name of the top frame or, once its names are used up,
 * checks that directory again and pops it. A subdirectory is recorded, opened, compared with its
 * inspected status and pushed, so its entries follow directly after it. Every listing is charged
 * to one budget that the caller passes in, and the first failure ends the walk.
 */
#include "workspace/scan/scan.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/status.hpp"

namespace quorl::workspace {
namespace {

constexpr std::string_view kGit = ".git";
constexpr std::string_view kControl = ".quorl";

// One directory between its listing and its second inspection. It keeps the handle open because
// children are inspected and opened through it, and `cursor` is the index of the next name to
// take.
struct ScanFrame {
  unix_fs::DirFd dir;
  struct stat status;  // of `dir` when it was opened
  std::string display;
  std::string relative;
  std::vector<unix_fs::DirEntry> names;
  std::size_t cursor = 0;
  std::uint64_t depth = 0;
};

// Relaxed ordering is enough because the flag stands alone: no other data is published through it.
std::atomic<bool> listed_types_off{false};

// The kind the listing reported for an entry that need not be inspected
// (scan.hpp, set_listed_types_ignored); none when it must be.
std::optional<WorkspaceEntryKind> listed_kind(unix_fs::EntryType type) {
  // A directory still has to be opened and compared, and Unknown says nothing about the entry, so
  // both fall through to lstat.
  switch (type) {
    case unix_fs::EntryType::Regular: return WorkspaceEntryKind::File;
    case unix_fs::EntryType::Symlink: return WorkspaceEntryKind::Symlink;
    case unix_fs::EntryType::Other: return WorkspaceEntryKind::Unsupported;
    case unix_fs::EntryType::Directory:
    case unix_fs::EntryType::Unknown: return std::nullopt;
  }
  return std::nullopt;
}

// Adds without wrapping around: the sum stops at the largest value. The test subtracts instead of
// adding, so it cannot overflow itself: for b = 3 and a = max - 1, a exceeds max - 3 and the
// result is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::string_view as_str(WorkspaceEntryKind kind) {
  switch (kind) {
    case WorkspaceEntryKind::File: return "file";
    case WorkspaceEntryKind::Directory: return "directory";
    case WorkspaceEntryKind::Symlink: return "symlink";
    case WorkspaceEntryKind::Unsupported: return "unsupported";
  }
  return "unsupported";
}

// FIFOs, sockets and devices end as Unsupported. The status has to come from lstat, since one that
// follows links would never show a symlink.
WorkspaceEntryKind entry_kind_of(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return WorkspaceEntryKind::File;
  if (S_ISDIR(status.st_mode)) return WorkspaceEntryKind::Directory;
  if (S_ISLNK(status.st_mode)) return WorkspaceEntryKind::Symlink;
  return WorkspaceEntryKind::Unsupported;
}

void set_listed_types_ignored(bool ignored) { listed_types_off.store(ignored, std::memory_order_relaxed); }

bool listed_types_ignored() { return listed_types_off.load(std::memory_order_relaxed); }

// With 5 names remaining and `drop_git`, the bound is 6: `.git` and five others leave five after
// the erase and a budget of 0, while six names without `.git` exceed the budget and give none.
unix_fs::IoResult<std::optional<std::vector<unix_fs::DirEntry>>> WorkspaceEntryBudget::list_entries(
    const unix_fs::DirFd& dir, bool drop_git) {
  // One name more than the budget may be `.git`, which does not count.
  const std::uint64_t bound = drop_git ? saturating_add(remaining, 1) : remaining;
  // The minimum is taken before the cast, so a large budget is not truncated where size_t is
  // narrower, and `limit` + 1 still fits in a size_t.
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(bound, std::numeric_limits<std::size_t>::max() - 1));
  auto entries = dir.list_entries_bounded(limit);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (drop_git) std::erase_if(*entries, [](const unix_fs::DirEntry& entry) { return entry.name == kGit; });
  // The comparison has to come before the subtraction, which would otherwise wrap around to a huge
  // budget.
  if (remaining < entries->size()) return std::optional<std::vector<unix_fs::DirEntry>>();
  remaining -= entries->size();
  return std::optional<std::vector<unix_fs::DirEntry>>(std::move(*entries));
}

// Goes through `list_entries`, so it is charged and bounded in the same way, and then drops the
// types.
unix_fs::IoResult<std::optional<std::vector<std::string>>> WorkspaceEntryBudget::list_names(
    const unix_fs::DirFd& dir, bool drop_git) {
  auto entries = list_entries(dir, drop_git);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (!*entries) return std::optional<std::vector<std::string>>();
  std::vector<std::string> names;
  names.reserve((*entries)->size());
  for (unix_fs::DirEntry& entry : **entries) names.push_back(std::move(entry.name));
  return std::optional<std::vector<std::string>>(std::move(names));
}

// On failure `out` keeps the entries appended so far and the budget stays reduced, so a caller
// must not take either as a result.
Result<void> scan_workspace_directory(const unix_fs::DirFd& root, std::string_view root_display,
                                      std::string_view prefix, bool root_rules,
                                      std::vector<WorkspaceMetadataEntry>& out, bool path_budget,
                                      WorkspaceEntryBudget& budget, const WorkspaceScanLimits& limits) {
  std::vector<ScanFrame> stack;
  std::uint64_t path_bytes = 0;

  // Lists a directory just opened and puts it on the stack.
  auto push = [&](unix_fs::DirFd dir, const struct stat& status, std::string display, std::string relative,
                  std::uint64_t depth, bool rules) -> Result<void> {
    // The root has depth 0, so a directory at exactly `max_depth` is still listed. The check comes
    // before the listing, so a directory that is too deep costs no budget.
    if (depth > limits.max_depth)
      return fail(error::Error::invalid_path(display, format("Workspace status depth exceeds {}", limits.max_depth)));
    auto names = budget.list_entries(dir, rules);
    if (!names) return fail(error::Error::io("enumerate Workspace status directory", display, std::move(names.error())));
    if (!*names)
      return fail(error::Error::invalid_path(display, format("Workspace status exceeds {} entries", limits.max_entries)));
    // The binary search relies on the listing being sorted by bytes. The match is on the name
    // alone, whatever kind the entry has.
    if (rules && std::ranges::binary_search(**names, kControl, {}, &unix_fs::DirEntry::name))
      return fail(error::Error::invalid_path(unix_fs::join_path(display, kControl),
                                             "Workspace root contains reserved `.quorl` entry"));
    stack.push_back({std::move(dir), status, std::move(display), std::move(relative), std::move(**names), 0, depth});
    return {};
  };

  // The status is taken before the names are listed, here and for each child below, so a change
  // during the listing itself also shows in the comparison on leaving.
  auto root_status = root.stat();
  if (!root_status)
    return fail(error::Error::io("inspect Workspace status directory", std::string(root_display),
                                 std::move(root_status.error())));
  QUORL_TRY(push(root, *root_status, std::string(root_display), std::string(prefix), 0, root_rules));

  while (!stack.empty()) {
    // This reference holds only until the next push or pop.
    ScanFrame& frame = stack.back();
    // An empty directory arrives here on the turn after its push, so it is inspected again as
    // well.
    if (frame.cursor == frame.names.size()) {
      // A directory whose names changed while it was walked no longer holds
      // what was listed.
      auto again = frame.dir.stat();
      if (!again)
        return fail(error::Error::io("reinspect Workspace status directory", frame.display, std::move(again.error())));
      if (!unix_fs::same_status(frame.status, *again)) return fail(error::Error::source_changed(frame.display));
      stack.pop_back();
      continue;
    }
    // Read before the increment below, which would make it false for every entry.
    const bool first = frame.cursor == 0;
    const unix_fs::DirEntry& listed = frame.names[frame.cursor++];
    const std::string& name = listed.name;
    // An empty prefix yields bare names at the root, while the prefix "src" turns "main.c" into
    // "src/main.c".
    std::string relative = frame.relative.empty() ? name : frame.relative + "/" + name;
    if (path_budget) {
      // Whole paths are summed, so parents count again for each descendant: "a" and "a/b" cost 1 +
      // 3 = 4 bytes. Reaching the limit exactly is allowed.
      path_bytes = saturating_add(path_bytes, relative.size());
      if (path_bytes > limits.max_path_bytes)
        return fail(error::Error::query_limit_exceeded("workspace_status_metadata_path_bytes", path_bytes,
                                                       limits.max_path_bytes));
    }
    if (!first && !listed_types_ignored())
      if (const std::optional<WorkspaceEntryKind> kind = listed_kind(listed.type)) {
        // Moving `relative` is fine only because this branch leaves the turn at once.
        out.push_back({std::move(relative), *kind});
        continue;
      }
    std::string display = unix_fs::join_path(frame.display, name);
    // Looked up through the open handle rather than by `display`, so renaming a directory above
    // does not lead the walk elsewhere.
    auto status = frame.dir.lstat(name);
    if (!status) return fail(error::Error::io("inspect Workspace status entry", display, std::move(status.error())));
    const WorkspaceEntryKind kind = entry_kind_of(*status);
    // `relative` is copied here because a directory passes it on to its own frame below.
    out.push_back({relative, kind});
    if (kind != WorkspaceEntryKind::Directory) continue;

    auto child = frame.dir.open_dir_no_xdev(name);
    if (!child) return fail(error::Error::io("open Workspace status directory", display, std::move(child.error())));
    auto opened = child->stat();
    if (!opened)
      return fail(error::Error::io("inspect Workspace status directory", display, std::move(opened.error())));
    // The name may have been replaced between the lstat and the open; comparing both identities
    // shows that.
    if (!unix_fs::same_identity(*status, *opened)) return fail(error::Error::source_changed(display));
    const std::uint64_t depth = frame.depth + 1;
    // `frame` may move when the stack grows.
    QUORL_TRY(push(std::move(*child), *opened, std::move(display), std::move(relative), depth, false));
  }
  return {};
}

// With a directory "a" holding "b" beside an entry "a-b", the walk yields a, a/b, a-b. Since "-"
// sorts before "/", the result has to become a, a-b, a/b.
Result<std::vector<WorkspaceMetadataEntry>> scan_workspace_metadata_with_path_budget(
    const unix_fs::DirFd& root, std::string_view root_display, bool path_budget, const WorkspaceScanLimits& limits) {
  std::vector<WorkspaceMetadataEntry> entries;
  WorkspaceEntryBudget budget{limits.max_entries};
  QUORL_TRY(scan_workspace_directory(root, root_display, "", true, entries, path_budget, budget, limits));
  // The walk lists in path order unless a name sorts between a directory's
  // name and that name followed by "/"; only then is there anything to sort.
  if (!std::ranges::is_sorted(entries, {}, &WorkspaceMetadataEntry::path))
    std::ranges::stable_sort(entries, {}, &WorkspaceMetadataEntry::path);
  return entries;
}

}  // namespace quorl::workspace
