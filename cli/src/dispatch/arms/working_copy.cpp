/*
 * Runs the working copy commands and renders their outcomes. Attach and sync share one pattern:
 * derive the operation ID from actor and key, run the keyed mutation, and on failure return the
 * error enriched with that ID. Status and recover pass errors on as they are, since status has no
 * operation and recover is given one by the caller.
 */
#include "dispatch/arms/working_copy.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "output/details.hpp"
#include "render/working_copy_json.hpp"
#include "render/working_copy_text.hpp"
#include "working_copy/attach.hpp"
#include "working_copy/identity.hpp"
#include "working_copy/recovery.hpp"
#include "working_copy/status.hpp"
#include "working_copy/sync.hpp"

namespace quorl::cli {

ArmResult run_working_copy_attach(const WorkingCopyAttachArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The actor and key must be the same pair that is passed to the attach below, or a failure would
  // be reported under the ID of a different operation.
  const working_copy::WorkingCopyOperationId operation =
      QUORL_TRY(working_copy::WorkingCopyOperationId::for_actor_key(args.actor, args.idempotency_key));
  // Stays empty when the option is absent, so the attach can tell no expectation from a given
  // Event.
  std::optional<id::ObjectId> expected_main_event;
  if (args.expected_main_event) expected_main_event = args.expected_main_event->id();
  // Not wrapped in QUORL_TRY, which would return the error before the operation ID could be added
  // to it.
  auto outcome = working_copy::attach_working_copy_keyed(repo, args.actor, args.idempotency_key, args.checkpoint.id(),
                                                         expected_main_event);
  if (!outcome)
    return std::unexpected(working_copy_operation_failure(std::move(outcome).error(), operation.to_string()));
  return Rendered{working_copy_attach_operation_json(*outcome),
                  HumanOutput::text(display_working_copy_attach_operation(*outcome))};
}

ArmResult run_working_copy_status(const WorkingCopyStatusArguments&, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const working_copy::WorkingCopyStatusView view = QUORL_TRY(working_copy::working_copy_status(repo));
  return Rendered{working_copy_status_json(view), HumanOutput::text(display_working_copy_status(view))};
}

ArmResult run_working_copy_sync(const WorkingCopySyncArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const working_copy::WorkingCopyOperationId operation =
      QUORL_TRY(working_copy::WorkingCopyOperationId::for_actor_key(args.actor, args.idempotency_key));
  // Unlike attach, sync has no optional form of the expected Event: its ID is always passed. The
  // outcome is again kept whole so that a failure can gain the operation ID.
  auto outcome = working_copy::sync_working_copy_to_main_keyed(repo, args.actor, args.idempotency_key,
                                                               args.expected_main_event.id());
  if (!outcome)
    return std::unexpected(working_copy_operation_failure(std::move(outcome).error(), operation.to_string()));
  return Rendered{working_copy_sync_operation_json(*outcome),
                  HumanOutput::text(display_working_copy_sync_operation(*outcome))};
}

ArmResult run_working_copy_recover(const WorkingCopyRecoverArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const working_copy::WorkingCopyRecoveryOutcome outcome =
      QUORL_TRY(working_copy::recover_working_copy_operation(repo, args.expected_operation));
  return Rendered{working_copy_operation_recovery_json(outcome),
                  HumanOutput::text(display_working_copy_operation_recovery(outcome))};
}

}  // namespace quorl::cli
