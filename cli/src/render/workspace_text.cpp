#include "render/workspace_text.hpp"

#include <vector>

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
  std::vector<std::string> tracked;
  for (const std::string& path : policy.tracked_paths()) tracked.push_back(display_repository_path(path));
  extend_explain_section(lines, "Tracked paths:", std::move(tracked));
  std::vector<std::string> scopes;
  for (const capture_policy::ExcludedScope& scope : policy.exclusions()) scopes.push_back(display_capture_scope(scope));
  extend_explain_section(lines, "Excluded scopes:", std::move(scopes));
}

}  // namespace

std::string display_capture_policy(const capture_policy::CapturePolicy& policy, std::span<const std::string> paths) {
  std::vector<std::string> lines{"Capture Policy " + policy.id().to_string() +
                                 " | tracked=" + std::to_string(policy.tracked_paths().size()) +
                                 " | exclusions=" + std::to_string(policy.exclusions().size())};
  extend_policy_sections(lines, policy);
  if (!paths.empty()) {
    std::vector<std::string> classified;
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
  return "Workspace " + workspace_id.to_string() + "\nrun: " + run.to_string() +
         "\npath: " + display_repository_path(path) + "\nbase checkpoint: " + base_checkpoint.to_string() +
         "\nlast checkpoint: " + last_checkpoint.to_string();
}

std::string display_workspace_policy(const workspace::WorkspaceId& workspace_id, const history::RunId& run,
                                     const workspace::CurrentCapturePolicy& current) {
  std::vector<std::string> lines{"Workspace " + workspace_id.to_string() + " | Run " + run.to_string() +
                                 " | Capture Policy " + current.policy.id().to_string() +
                                 " | derived=" + (current.derived ? "true" : "false")};
  extend_policy_sections(lines, current.policy);
  return join_lines(lines);
}

}  // namespace quorl::cli
