// A retained Workspace written by hand beside its Run, its root holding the
// base's one file "f" and whatever a test adds, and the policy commands on
// it. Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/policy/policy.hpp"

namespace quorl::workspace::test {

inline const WorkspaceId kPolicied = workspace_of(0x9e);

// Scopes as the command line writes them: "**", "PATH/**" or an exact path.
inline capture_policy::ExcludedScope scope(const std::string& text) {
  if (text == "**") return capture_policy::ExcludedScope::prefix("").value();
  if (text.ends_with("/**")) return capture_policy::ExcludedScope::prefix(text.substr(0, text.size() - 3)).value();
  return capture_policy::ExcludedScope::exact(text).value();
}

inline std::vector<capture_policy::ExcludedScope> scopes(const std::vector<std::string>& texts) {
  std::vector<capture_policy::ExcludedScope> out;
  for (const std::string& text : texts) out.push_back(scope(text));
  return out;
}

struct Edit {
  std::vector<std::string> track = {};
  std::vector<std::string> untrack = {};
  std::vector<std::string> exclude = {};
  std::vector<std::string> include = {};
  std::optional<capture_policy::CapturePolicyId> expected = std::nullopt;

  WorkspacePolicyUpdateRequest request(const std::string& key) const {
    return {.track = track,
            .untrack = scopes(untrack),
            .exclude = scopes(exclude),
            .include = scopes(include),
            .idempotency_key = key,
            .expected_policy = expected};
  }
};

class PolicyLab : public BaselineLab {
 public:
  PolicyLab() {
    write_container(record(kPolicied));
    put("f", "base");
  }

  std::string root() const { return root_path(kPolicied); }
  void put(const std::string& path, const std::string& content) const {
    quorl::test::write_file(root() + "/" + path, content, 0644);
  }
  void dir(const std::string& path) const { quorl::test::make_dir(root() + "/" + path); }

  Result<WorkspacePolicyUpdateOutcome> update(const Edit& edit, const std::string& key) {
    return update_workspace_policy(repo(), kPolicied, edit.request(key), lab.installer);
  }
  Result<WorkspacePolicyView> show() const { return show_workspace_policy(repo(), kPolicied); }

  // The policy history records for the Workspace now, if any.
  std::optional<capture_policy::CapturePolicyId> recorded_policy() const {
    const ledger::LockedHistorySnapshot history = snapshot();
    const auto found = history.snapshot.workspaces.find(kPolicied);
    if (found == history.snapshot.workspaces.end()) return std::nullopt;
    return found->second.capture_policy_id;
  }
};

}  // namespace quorl::workspace::test
