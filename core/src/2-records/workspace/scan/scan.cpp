#include "workspace/scan/scan.hpp"

#include <algorithm>
#include <limits>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/status.hpp"

namespace quorl::workspace {
namespace {

constexpr std::string_view kGit = ".git";
constexpr std::string_view kControl = ".quorl";

struct ScanFrame {
  unix_fs::DirFd dir;
  struct stat status;  // of `dir` when it was opened
  std::string display;
  std::string relative;
  std::vector<std::string> names;
  std::size_t cursor = 0;
  std::uint64_t depth = 0;
};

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

WorkspaceEntryKind entry_kind_of(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return WorkspaceEntryKind::File;
  if (S_ISDIR(status.st_mode)) return WorkspaceEntryKind::Directory;
  if (S_ISLNK(status.st_mode)) return WorkspaceEntryKind::Symlink;
  return WorkspaceEntryKind::Unsupported;
}

unix_fs::IoResult<std::optional<std::vector<std::string>>> WorkspaceEntryBudget::list_names(
    const unix_fs::DirFd& dir, bool drop_git) {
  // One name more than the budget may be `.git`, which does not count.
  const std::uint64_t bound = drop_git ? saturating_add(remaining, 1) : remaining;
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(bound, std::numeric_limits<std::size_t>::max() - 1));
  auto names = dir.list_names_bounded(limit);
  if (!names) return std::unexpected(std::move(names.error()));
  if (drop_git) std::erase(*names, kGit);
  if (remaining < names->size()) return std::optional<std::vector<std::string>>();
  remaining -= names->size();
  return std::optional<std::vector<std::string>>(std::move(*names));
}

Result<void> scan_workspace_directory(const unix_fs::DirFd& root, std::string_view root_display,
                                      std::string_view prefix, bool root_rules,
                                      std::vector<WorkspaceMetadataEntry>& out, bool path_budget,
                                      WorkspaceEntryBudget& budget, const WorkspaceScanLimits& limits) {
  std::vector<ScanFrame> stack;
  std::uint64_t path_bytes = 0;

  // Lists a directory just opened and puts it on the stack.
  auto push = [&](unix_fs::DirFd dir, const struct stat& status, std::string display, std::string relative,
                  std::uint64_t depth, bool rules) -> Result<void> {
    if (depth > limits.max_depth)
      return fail(error::Error::invalid_path(display, format("Workspace status depth exceeds {}", limits.max_depth)));
    auto names = budget.list_names(dir, rules);
    if (!names) return fail(error::Error::io("enumerate Workspace status directory", display, std::move(names.error())));
    if (!*names)
      return fail(error::Error::invalid_path(display, format("Workspace status exceeds {} entries", limits.max_entries)));
    if (rules && std::ranges::binary_search(**names, kControl))
      return fail(error::Error::invalid_path(unix_fs::join_path(display, kControl),
                                             "Workspace root contains reserved `.quorl` entry"));
    stack.push_back({std::move(dir), status, std::move(display), std::move(relative), std::move(**names), 0, depth});
    return {};
  };

  auto root_status = root.stat();
  if (!root_status)
    return fail(error::Error::io("inspect Workspace status directory", std::string(root_display),
                                 std::move(root_status.error())));
  QUORL_TRY(push(root, *root_status, std::string(root_display), std::string(prefix), 0, root_rules));

  while (!stack.empty()) {
    ScanFrame& frame = stack.back();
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
    const std::string& name = frame.names[frame.cursor++];
    std::string relative = frame.relative.empty() ? name : frame.relative + "/" + name;
    if (path_budget) {
      path_bytes = saturating_add(path_bytes, relative.size());
      if (path_bytes > limits.max_path_bytes)
        return fail(error::Error::query_limit_exceeded("workspace_status_metadata_path_bytes", path_bytes,
                                                       limits.max_path_bytes));
    }
    std::string display = unix_fs::join_path(frame.display, name);
    auto status = frame.dir.lstat(name);
    if (!status) return fail(error::Error::io("inspect Workspace status entry", display, std::move(status.error())));
    const WorkspaceEntryKind kind = entry_kind_of(*status);
    out.push_back({relative, kind});
    if (kind != WorkspaceEntryKind::Directory) continue;

    auto child = frame.dir.open_dir_no_xdev(name);
    if (!child) return fail(error::Error::io("open Workspace status directory", display, std::move(child.error())));
    auto opened = child->stat();
    if (!opened)
      return fail(error::Error::io("inspect Workspace status directory", display, std::move(opened.error())));
    if (!unix_fs::same_identity(*status, *opened)) return fail(error::Error::source_changed(display));
    const std::uint64_t depth = frame.depth + 1;
    // `frame` may move when the stack grows.
    QUORL_TRY(push(std::move(*child), *opened, std::move(display), std::move(relative), depth, false));
  }
  return {};
}

Result<std::vector<WorkspaceMetadataEntry>> scan_workspace_metadata_with_path_budget(
    const unix_fs::DirFd& root, std::string_view root_display, bool path_budget, const WorkspaceScanLimits& limits) {
  std::vector<WorkspaceMetadataEntry> entries;
  WorkspaceEntryBudget budget{limits.max_entries};
  QUORL_TRY(scan_workspace_directory(root, root_display, "", true, entries, path_budget, budget, limits));
  std::ranges::stable_sort(entries, {}, &WorkspaceMetadataEntry::path);
  return entries;
}

}  // namespace quorl::workspace
