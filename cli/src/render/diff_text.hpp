// Human text of path-level differences: one line per changed path, a letter
// for the kind of change, one space, and the path's display text. Pure
// functions; none fails.
#pragma once

#include <string>
#include <string_view>

#include "diff/entry.hpp"
#include "diff/report.hpp"

namespace quorl::cli {

// "A" added, "D" removed, "M" modified, "T" type changed, "X" executable
// flag changed.
std::string_view diff_change_code(diff::DiffKind kind);

// "{code} {display_repository_path(path)}".
std::string display_diff_line(diff::DiffKind kind, std::string_view path);

// One line per change of the report, in its order, joined with "\n"; the
// empty text for none. Patches are not shown.
std::string display_diff_report(const diff::DiffReport& report);

}  // namespace quorl::cli
