/*
 * Prints changed paths for people, one per line, as a one-letter code, a space and the displayed
 * path.
 */
#include "render/diff_text.hpp"

#include "render/json_helpers.hpp"

namespace quorl::cli {

std::string_view diff_change_code(diff::DiffKind kind) {
  switch (kind) {
    case diff::DiffKind::Added: return "A";
    case diff::DiffKind::Removed: return "D";
    case diff::DiffKind::Modified: return "M";
    case diff::DiffKind::TypeChanged: return "T";
    case diff::DiffKind::ExecutableChanged: return "X";
  }
  // Reached only by a value outside the named kinds, since each case returns.
  return "?";
}

std::string display_diff_line(diff::DiffKind kind, std::string_view path) {
  std::string line(diff_change_code(kind));
  line += ' ';
  line += display_repository_path(path);
  return line;
}

std::string display_diff_report(const diff::DiffReport& report) {
  std::string text;
  for (const diff::DetailedDiffEntry& entry : report.changes) {
    // Separates lines without a trailing break: two entries get one break, and an empty report
    // gives an empty string.
    if (!text.empty()) text += '\n';
    text += display_diff_line(entry.change, entry.path);
  }
  return text;
}

}  // namespace quorl::cli
