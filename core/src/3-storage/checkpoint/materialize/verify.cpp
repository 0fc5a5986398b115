/*
 * Derives limits from an inspection's counts, runs one identifying capture walk over the open
 * directory under them, then compares the resulting root Tree and counts with the inspection's; an
 * error from the sums or the walk returns before any comparison.
 */
#include "checkpoint/materialize/verify.hpp"

#include <limits>

#include "checkpoint/source/capture_walk.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"

namespace quorl::checkpoint {

Result<void> verify_exact_materialized_directory(const repository::Repository& repo,
                                                 const CheckpointInspection& inspection, const unix_fs::DirFd& dir,
                                                 std::string_view display_path, std::uint32_t root_mode) {
  const MaterializeStats& expected = inspection.stats;
  // The directory itself is among the directories but is no entry of itself.
  const std::uint64_t subdirectories = expected.directories == 0 ? 0 : expected.directories - 1;
  const std::uint64_t files_and_links = QUORL_TRY(checked_tree_sum(expected.regular_files, expected.symlinks));
  const std::uint64_t entries = QUORL_TRY(checked_tree_sum(files_and_links, subdirectories));
  // Doubling saturates instead of wrapping, since a wrapped budget would be too small for a
  // correct tree. With 3 files, 1 symlink and 3 directories, entries is 4 + 2 = 6 and the budget
  // 12.
  const std::uint64_t budget =
      entries > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : entries * 2;

  const StatsCeiling ceiling{expected.regular_files, expected.directories, expected.symlinks, expected.file_bytes};
  CaptureTraversal traversal;
  traversal.options.materialized_root_mode = root_mode;
  // Borrowed pointer: `ceiling` must stay alive until capture_directory returns.
  traversal.options.stats_ceiling = &ceiling;
  traversal.options.reject_reserved_root_entry = true;
  traversal.options.identify_only = true;
  traversal.options.refuse_mount_crossing = true;
  traversal.name_budget = NameBudget{budget, std::string(kExpectedEntriesBound), 0};
  const id::ObjectId root_tree = QUORL_TRY(capture_directory(repo, dir, display_path, true, "", traversal));

  const CaptureStats& found = traversal.stats;
  // The ceiling stops only counts that run over, so a directory lacking an entry completes the
  // walk and is caught by these equality tests.
  if (root_tree != inspection.root_tree_id || found.regular_files != expected.regular_files ||
      found.directories != expected.directories || found.symlinks != expected.symlinks ||
      found.file_bytes != expected.file_bytes)
    return fail(error::Error::source_changed(std::string(display_path)));
  return ok();
}

}  // namespace quorl::checkpoint
