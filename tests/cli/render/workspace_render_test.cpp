// The Workspace document and text, and the Workspace policy document and
// text, as exact values: a path that needs escaping, a derived and a
// recorded policy, an empty policy's sections.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "render/workspace_json.hpp"
#include "render/workspace_text.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

const workspace::WorkspaceId kWorkspace = *workspace::WorkspaceId::parse("workspace:v1:0123456789abcdef0123456789abcdef");
const history::RunId kRun = history::RunId::for_payload("run");
const id::ObjectId kBase = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "base");
const id::ObjectId kLast = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "last");

TEST(WorkspaceRender, TheWorkspaceNamesItsRootAndBothCheckpoints) {
  const std::string path = "/repo/.quorl/workspaces/w\x07/root";
  EXPECT_EQ(workspace_json(kWorkspace, kRun, path, kBase, kLast),
            json({{"base_checkpoint_id", kBase.to_string()},
                  {"last_checkpoint_id", kLast.to_string()},
                  {"path", {{"bytes_base64", encoding::base64_encode(path)}, {"display", "/repo/.quorl/workspaces/w\\x07/root"}}},
                  {"run_id", kRun.to_string()},
                  {"workspace_id", "workspace:v1:0123456789abcdef0123456789abcdef"}}));
  EXPECT_EQ(display_workspace(kWorkspace, kRun, path, kBase, kLast),
            "Workspace workspace:v1:0123456789abcdef0123456789abcdef\nrun: " + kRun.to_string() +
                "\npath: /repo/.quorl/workspaces/w\\x07/root\nbase checkpoint: " + kBase.to_string() +
                "\nlast checkpoint: " + kLast.to_string());
}

TEST(WorkspaceRender, ThePolicyShowsWhetherItWasDerived) {
  const capture_policy::CapturePolicy policy =
      capture_policy::CapturePolicy::make({"a", "b"}, {*capture_policy::ExcludedScope::exact("tmp"),
                                                       *capture_policy::ExcludedScope::prefix("build")})
          .value();
  const workspace::CurrentCapturePolicy recorded{policy, false};
  const json scopes = json::array({{{"kind", "exact"}, {"path", {{"bytes_base64", "dG1w"}, {"display", "tmp"}}}},
                                   {{"kind", "prefix"}, {"path", {{"bytes_base64", "YnVpbGQ="}, {"display", "build"}}}}});
  EXPECT_EQ(workspace_policy_json(kWorkspace, kRun, recorded),
            json({{"capture_policy_id", policy.id().to_string()},
                  {"derived", false},
                  {"excluded_scopes", scopes},
                  {"run_id", kRun.to_string()},
                  {"tracked_paths", json::array({{{"bytes_base64", "YQ=="}, {"display", "a"}},
                                                 {{"bytes_base64", "Yg=="}, {"display", "b"}}})},
                  {"workspace_id", kWorkspace.to_string()}}));
  EXPECT_EQ(display_workspace_policy(kWorkspace, kRun, recorded),
            "Workspace " + kWorkspace.to_string() + " | Run " + kRun.to_string() + " | Capture Policy " +
                policy.id().to_string() +
                " | derived=false\nTracked paths:\n  a\n  b\nExcluded scopes:\n  tmp\n  build/**");

  const capture_policy::CapturePolicy empty = capture_policy::CapturePolicy::make({}, {}).value();
  const workspace::CurrentCapturePolicy derived{empty, true};
  EXPECT_EQ(workspace_policy_json(kWorkspace, kRun, derived)["derived"], true);
  EXPECT_EQ(display_workspace_policy(kWorkspace, kRun, derived),
            "Workspace " + kWorkspace.to_string() + " | Run " + kRun.to_string() + " | Capture Policy " +
                empty.id().to_string() + " | derived=true\nTracked paths:\n  (none)\nExcluded scopes:\n  (none)");
}

}  // namespace
}  // namespace quorl::cli
