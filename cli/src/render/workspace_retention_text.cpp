/*
 * Renders the retention listing as text, one line per view with its disposition and reasons. The
 * lines are joined first, and the page's count is then passed on with the result.
 */
#include "render/workspace_retention_text.hpp"

#include <vector>

#include "render/human_helpers.hpp"

namespace quorl::cli {

namespace {

std::string_view disposition_name(workspace::WorkspaceRetentionDisposition disposition) {
  switch (disposition) {
    case workspace::WorkspaceRetentionDisposition::Remove: return "Remove";
    case workspace::WorkspaceRetentionDisposition::Review: return "Review";
    case workspace::WorkspaceRetentionDisposition::Retain: return "Retain";
  }
  // Reached just for a value outside the three enumerators, which is then shown as kept.
  return "Retain";
}

}  // namespace

std::string display_workspace_retention(const pagination::ListPage<workspace::WorkspaceRetentionView>& page) {
  std::vector<std::string> lines;
  for (const workspace::WorkspaceRetentionView& view : page.items) {
    std::string reasons;
    // The separator goes in front of a reason once there is text before it: "a" and "b" give "a,
    // b". A view with no reasons prints an empty pair of parentheses.
    for (const std::string& reason : view.reasons) reasons += (reasons.empty() ? "" : ", ") + reason;
    lines.push_back(view.workspace_id.to_string() + ": " + std::string(disposition_name(view.disposition)) + " (" +
                    reasons + ")");
  }
  return human_with_exact_count(join_lines(lines), page.count);
}

}  // namespace quorl::cli
