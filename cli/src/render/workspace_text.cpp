/*
 * Renders Workspaces, their status and differences, and Capture Policies as plain text. The longer
 * texts collect lines in a vector, header line first, and hand it to join_lines at the end. Paths
 * outside the diff lines go through display_repository_path, and the two policy texts share
 * extend_policy_sections so that their sections read alike. No function here keeps state between
 * calls.
 */
#include "render/workspace_text.hpp"

#include <vector>

#include "render/diff_text.hpp"
#include "render/human_helpers.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

std::string display_capture_scope(const capture_policy::ExcludedScope& scope) {
  if (scope.kind == capture_policy::ScopeKind::Exact) return display_repository_path(scope.path);
  if (scope.path.empty()) return "**";
  return display_repository_path(scope.path) + "/**";
}

namespace {

// The sections "Tracked paths:" and "Excluded scopes:" of `policy`.
void extend_policy_sections(std::vector<std::string>& lines, const capture_policy::CapturePolicy& policy) {
  // The entries are turned into text before the section helper sees them, so that helper needs to
  // know nothing of paths or scopes. Both sections are passed on even when their list is empty.
  std::vector<std::string> tracked;
  for (const std::string& path : policy.tracked_paths()) tracked.push_back(display_repository_path(path));
  extend_explain_section(lines, "Tracked paths:", std::move(tracked));
  std::vector<std::string> scopes;
  for (const capture_policy::ExcludedScope& scope : policy.exclusions()) scopes.push_back(display_capture_scope(scope));
  extend_explain_section(lines, "Excluded scopes:", std::move(scopes));
}

}  // namespace

std::string display_capture_policy(const capture_policy::CapturePolicy& policy, std::span<const std::string> paths) {
  // The counts come from the same lists that the sections below print, so header and sections
  // agree.
  std::vector<std::string> lines{"Capture Policy " + policy.id().to_string() +
                                 " | tracked=" + std::to_string(policy.tracked_paths().size()) +
                                 " | exclusions=" + std::to_string(policy.exclusions().size())};
  extend_policy_sections(lines, policy);
  // With no paths asked for, the section is left out altogether, heading included.
  if (!paths.empty()) {
    std::vector<std::string> classified;
    // Paths are classified one by one as given: a path passed twice is listed twice.
    for (const std::string& path : paths)
      classified.push_back(std::string(capture_policy::as_str(policy.classify(path))) + " | " +
                           display_repository_path(path));
    extend_explain_section(lines, "Classifications:", std::move(classified));
  }
  return join_lines(lines);
}

std::string display_workspace(const workspace::WorkspaceId& workspace_id, const history::RunId& run,
                              std::string_view path, const id::ObjectId& base_checkpoint,
                              const id::ObjectId& last_checkpoint) {
  // Built as one string with the newlines inside, so it ends without a newline.
  return "Workspace " + workspace_id.to_string() + "\nrun: " + run.to_string() +
         "\npath: " + display_repository_path(path) + "\nbase checkpoint: " + base_checkpoint.to_string() +
         "\nlast checkpoint: " + last_checkpoint.to_string();
}

std::string display_workspace_status(const workspace::WorkspaceStatusView& view) {
  // Here the three counts are the sizes of the lists printed below; version 2 takes its counts
  // from a separate field instead.
  std::vector<std::string> lines{"Workspace " + view.workspace_id.to_string() +
                                 " | baseline=" + view.baseline_checkpoint_id.to_string() +
                                 " | policy=" + view.capture_policy_id.to_string() +
                                 " | tracked=" + std::to_string(view.tracked.size()) +
                                 " | untracked=" + std::to_string(view.untracked.size()) +
                                 " | excluded=" + std::to_string(view.excluded.size())};
  // The three loops fix the order of the groups: tracked, then untracked, then excluded. Tracked
  // lines open with the entry's own status text, the others with a one-character mark and a kind
  // at the end.
  for (const workspace::WorkspaceTrackedEntry& entry : view.tracked)
    lines.push_back(entry.status + " " + display_repository_path(entry.path));
  for (const workspace::WorkspaceUntrackedEntry& entry : view.untracked)
    lines.push_back("? " + display_repository_path(entry.path) + " (" + std::string(workspace::as_str(entry.kind)) +
                    ")");
  for (const workspace::WorkspaceExcludedEntry& entry : view.excluded)
    lines.push_back("! " + display_repository_path(entry.path) + " (" + std::string(workspace::as_str(entry.kind)) +
                    ")");
  return join_lines(lines);
}

namespace {

std::string_view selection_word(workspace::WorkspaceStatusEntries selection) {
  switch (selection) {
    case workspace::WorkspaceStatusEntries::Changed: return "Changed";
    case workspace::WorkspaceStatusEntries::Tracked: return "Tracked";
    case workspace::WorkspaceStatusEntries::Untracked: return "Untracked";
    case workspace::WorkspaceStatusEntries::Excluded: return "Excluded";
    case workspace::WorkspaceStatusEntries::All: return "All";
  }
  // Satisfies the compiler for a value outside the enumeration; the named cases have all returned
  // by now.
  return "All";
}

// A removal reads "deleted", as a tracked path's status does.
std::string_view capture_change_word(const std::optional<diff::DiffKind>& change) {
  // No recorded change is a normal state, not an error, and must be handled before the optional is
  // dereferenced.
  if (!change) return "unchanged";
  switch (*change) {
    case diff::DiffKind::Added: return "added";
    case diff::DiffKind::Removed: return "deleted";
    case diff::DiffKind::Modified: return "modified";
    case diff::DiffKind::TypeChanged: return "type_changed";
    case diff::DiffKind::ExecutableChanged: return "executable_changed";
  }
  return "unchanged";
}

}  // namespace

std::string display_workspace_status_v2(const workspace::WorkspaceStatusDocument& document) {
  // These counts belong to the document as a whole and are not derived from the listed entries. A
  // page that returns 10 of 200 entries therefore still has the full numbers in its header.
  const workspace::WorkspaceStatusCounts& counts = document.counts;
  std::vector<std::string> lines{
      "Workspace " + document.workspace_id.to_string() +
          " | capture=" + std::string(workspace::as_str(document.capture_state)) +
          " | baseline=" + document.baseline_checkpoint_id.to_string() +
          " | policy=" + document.capture_policy_id.to_string() + " | tracked=" + std::to_string(counts.tracked) +
          " | changed=" + std::to_string(counts.changed) + " | untracked=" + std::to_string(counts.untracked) +
          " | excluded=" + std::to_string(counts.excluded),
      "Observation " + document.observation_fingerprint.to_string()};
  // The page line is present just when the document carries a page, and so the first entry may be
  // on the third or the fourth line. A missing next offset prints as null.
  if (const auto& page = document.page)
    lines.push_back("Entries " + std::string(selection_word(page->selection)) +
                    " | offset=" + std::to_string(page->offset) + " | returned=" + std::to_string(page->returned) +
                    " | total=" + std::to_string(page->total) +
                    " | next=" + (page->next_offset ? std::to_string(*page->next_offset) : std::string("null")));
  // The list is optional and separate from the page: an absent list and an empty one both add no
  // lines.
  if (document.entries)
    for (const workspace::WorkspaceStatusEntry& entry : *document.entries)
      lines.push_back(std::string(capture_policy::as_str(entry.classification)) + " " +
                      display_repository_path(entry.path) + " | capture=" +
                      (entry.tracked_status ? *entry.tracked_status : std::string(capture_change_word(entry.capture_change))) +
                      " | live=" +
                      std::string(entry.filesystem_kind ? workspace::as_str(*entry.filesystem_kind) : "absent"));
  return join_lines(lines);
}

std::string display_workspace_diff(const workspace::WorkspaceDiffView& view) {
  // The header names the Checkpoint and the policy because the changes below are relative to them.
  // With no changes it is the whole text.
  std::vector<std::string> lines{"Workspace " + view.workspace_id.to_string() + " against " +
                                 view.checkpoint_id.to_string() + " (policy " + view.capture_policy_id.to_string() +
                                 ")"};
  for (const diff::DiffEntry& change : view.changes) lines.push_back(display_diff_line(change.change, change.path));
  return join_lines(lines);
}

std::string display_workspace_policy(const workspace::WorkspaceId& workspace_id, const history::RunId& run,
                                     const workspace::CurrentCapturePolicy& current) {
  // The flag is spelled out as a word because appending a bool to a string would not print true or
  // false.
  std::vector<std::string> lines{"Workspace " + workspace_id.to_string() + " | Run " + run.to_string() +
                                 " | Capture Policy " + current.policy.id().to_string() +
                                 " | derived=" + (current.derived ? "true" : "false")};
  extend_policy_sections(lines, current.policy);
  return join_lines(lines);
}

}  // namespace quorl::cli
