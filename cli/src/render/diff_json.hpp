// Machine documents of differences between trees: the state of a path in
// one tree, one changed path, the patch of a changed path, and the report of
// a diff between two Checkpoints.
//
// A changed path's path is raw bytes and is written as a path object
// {"bytes_base64", "display"}; the change kind as its fixed text ("added",
// "removed", "modified", "type_changed", "executable_changed"). An absent
// state is null. None of these fails.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "diff/entry.hpp"
#include "diff/patch.hpp"
#include "diff/report.hpp"

namespace quorl::cli {

// {"executable", "kind": "file", "directory" or "symlink", "object_id"}.
nlohmann::json entry_state_json(const diff::EntryState& state);
// entry_state_json of the state, or null when there is none.
nlohmann::json optional_state_json(const std::optional<diff::EntryState>& state);

// {"after", "before", "change"}: a changed path without its path, for
// documents that write the path beside it themselves.
nlohmann::json diff_change_json(const diff::DiffEntry& entry);

// {"after", "before", "change", "path": the path object}.
nlohmann::json diff_entry_json(const diff::DiffEntry& entry);

// The patch of a changed path: null without one, otherwise an object whose
// "kind" names its form and whose other keys are the form's own:
//   "text"           "algorithm", "context_lines", "before_bytes",
//                    "after_bytes", "before_lines", "after_lines", "hunks"
//                    (each {"before_start", "before_lines", "after_start",
//                    "after_lines", "lines"}, each line {"operation",
//                    "content": the path object of its bytes without the line
//                    feed, "has_newline"})
//   "binary"         "before", "after": {"object_id", "bytes", "valid_utf8",
//                    "contains_nul"} or null for a missing side
//   "symlink"        "before_target", "after_target": path objects or null
//   "metadata"       "before_executable", "after_executable"
//   "not_applicable" "reason": "type_changed" or "directory"
//   "too_large"      "reasons" (only those that apply, in their fixed
//                    order), the four sizes, "comparison_cells" (null when
//                    the product overflows) and the three maxima in force
nlohmann::json diff_patch_json(const std::optional<diff::DiffPatch>& patch);

// {"after", "before", "change", "patch": diff_patch_json, "path"}.
nlohmann::json detailed_diff_entry_json(const diff::DetailedDiffEntry& entry);

// The document of "diff": {"after_checkpoint_id", "before_checkpoint_id",
// "changes": the detailed entries in the report's order, "patches_included",
// "path_filters": the path objects of the filters in the report's order}.
nlohmann::json diff_report_json(const diff::DiffReport& report);

}  // namespace quorl::cli
