/*
 * Shows and edits a Workspace's Capture Policy. An update first turns the argument lists into one
 * request and then makes a single core call, so an argument that cannot be converted fails before
 * the policy is touched.
 */
#include "dispatch/arms/workspace_policy.hpp"

#include <string>
#include <utility>

#include "args/json_arguments.hpp"
#include "args/repository.hpp"
#include "grammar/input.hpp"
#include "render/json_helpers.hpp"
#include "render/workspace_json.hpp"
#include "render/workspace_policy_json.hpp"
#include "render/workspace_text.hpp"
#include "workspace/policy/policy.hpp"

namespace quorl::cli {

ArmResult run_workspace_policy_show(const WorkspacePolicyShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const workspace::WorkspacePolicyView view = QUORL_TRY(workspace::show_workspace_policy(repo, args.id));
  return Rendered{workspace_policy_json(view.workspace_id, view.run_id, view.current),
                  HumanOutput::text(display_workspace_policy(view.workspace_id, view.run_id, view.current))};
}

ArmResult run_workspace_policy_update(const WorkspacePolicyUpdateArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  workspace::WorkspacePolicyUpdateRequest request;
  // Tracked paths are passed as plain bytes, one by one and in order, while the three lists below
  // go through collect_capture_scopes, which can fail.
  for (const std::string& path : args.track) request.track.push_back(os_string_bytes(path));
  request.untrack = QUORL_TRY(collect_capture_scopes(args.untrack));
  request.exclude = QUORL_TRY(collect_capture_scopes(args.exclude));
  request.include = QUORL_TRY(collect_capture_scopes(args.include));
  // The expected policy and the key travel inside the request, so the core receives them together
  // with the edits.
  request.expected_policy = args.expected_policy;
  request.idempotency_key = args.idempotency_key;
  const workspace::WorkspacePolicyUpdateOutcome outcome =
      QUORL_TRY(workspace::update_workspace_policy(repo, args.id, request));
  // The one outcome supplies the document, the Event ID and the replayed flag.
  return Rendered{authoritative_event_operation_json(history_json(outcome), outcome.event_id, outcome.replayed),
                  HumanOutput::text(outcome.capture_policy_id.to_string())};
}

}  // namespace quorl::cli
