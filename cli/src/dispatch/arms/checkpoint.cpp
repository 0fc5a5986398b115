#include "dispatch/arms/checkpoint.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "checkpoint/commands/materialize_command.hpp"
#include "checkpoint/commands/root_capture.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "render/checkpoint_json.hpp"
#include "render/checkpoint_text.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

ArmResult run_checkpoint_create(const CheckpointCreateArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto keyed = QUORL_TRY(checkpoint::capture_checkpoint_idempotent(repo, args.parent, args.idempotency_key));
  nlohmann::json document = local_operation_result_json(
      capture_outcome_json(keyed.outcome), keyed.operation_id.to_string(), keyed.request_digest.bytes(), keyed.replayed);
  return Rendered{std::move(document), HumanOutput::text(keyed.outcome.checkpoint_id.to_string())};
}

ArmResult run_checkpoint_show(const CheckpointShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto inspection = QUORL_TRY(checkpoint::inspect_checkpoint(repo, args.id));
  return Rendered{checkpoint_inspection_json(inspection), HumanOutput::text(display_checkpoint_inspection(inspection))};
}

ArmResult run_checkpoint_materialize(const CheckpointMaterializeArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto outcome = QUORL_TRY(
      checkpoint::materialize_checkpoint_idempotent(repo, args.id, args.destination, args.idempotency_key));
  nlohmann::json document =
      local_operation_result_json(materialization_json(outcome.checkpoint_id, outcome.destination, outcome.stats),
                                  outcome.operation_id.to_string(), outcome.request_digest.bytes(), outcome.replayed);
  return Rendered{std::move(document),
                  HumanOutput::text(display_materialization(outcome.checkpoint_id, outcome.destination))};
}

}  // namespace quorl::cli
