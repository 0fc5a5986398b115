/*
 * Shows one Capture Policy, read by ID from the repository's objects, together with the paths the
 * caller asked about.
 */
#include "dispatch/arms/capture_policy.hpp"

#include "args/repository.hpp"
#include "capture_policy/stored/lookup.hpp"
#include "render/workspace_json.hpp"
#include "render/workspace_text.hpp"

namespace quorl::cli {

ArmResult run_capture_policy_show(const CapturePolicyShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const capture_policy::CapturePolicy policy =
      QUORL_TRY(capture_policy::inspect_capture_policy(repo.objects, args.id.id()));
  // Without paths the loop does nothing and the policy is rendered with an empty list; an empty
  // string given as a path is not allowed.
  for (const std::string& path : args.path)
    QUORL_CHECK(capture_policy::validate_capture_policy_path(path, /*allow_empty=*/false));
  return Rendered{capture_policy_json(policy, args.path), HumanOutput::text(display_capture_policy(policy, args.path))};
}

}  // namespace quorl::cli
