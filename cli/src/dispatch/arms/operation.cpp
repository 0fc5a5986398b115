/*
 * Serves the operation commands by translating parsed arguments into the ledger's types, making
 * one ledger call and rendering its view or outcome as JSON and text. The two compensate arms go
 * through one shared helper and differ only in the compensation value they pass. A failed
 * discovery or ledger call ends the arm before anything is rendered.
 */
#include "dispatch/arms/operation.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "dispatch/arms/run.hpp"
#include "ledger/lists/operations.hpp"
#include "ledger/mutations/operation_repair.hpp"
#include "ledger/mutations/preflight.hpp"
#include "render/operation_json.hpp"
#include "render/operation_text.hpp"

namespace quorl::cli {
namespace {

ledger::OperationGeneration to_generation(OperationGenerationArgument generation) {
  // Each argument value is matched by name, so the two enums need not share an order or numbering.
  // A value outside the three stops the program instead of filtering by a wrong generation.
  switch (generation) {
    case OperationGenerationArgument::Native: return ledger::OperationGeneration::Native;
    case OperationGenerationArgument::LegacyKeyed: return ledger::OperationGeneration::LegacyKeyed;
    case OperationGenerationArgument::LegacyUnkeyed: return ledger::OperationGeneration::LegacyUnkeyed;
  }
  fatal_internal_error("unknown operation generation argument");
}

}  // namespace

ArmResult run_operation_log(const OperationLogArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Starts from the query's defaults. The cursor, Event type and generation need a conversion, so
  // they are set only when given and otherwise keep those defaults.
  ledger::OperationLogQuery query;
  query.limit = args.limit;
  if (args.event_type) query.event_type = to_event_type(*args.event_type);
  query.actor = args.actor;
  if (args.after) query.after = args.after->id();
  if (args.generation) query.generation = to_generation(*args.generation);
  const ledger::OperationListView list = QUORL_TRY(ledger::list_operations(repo, query));
  return Rendered{operation_list_json(list), HumanOutput::text(display_operation_list(list))};
}

ArmResult run_operation_show(const OperationShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::OperationView view = QUORL_TRY(ledger::show_operation(repo, args.id.id()));
  return Rendered{operation_json(view), HumanOutput::text(display_operation(view))};
}

ArmResult run_operation_preflight(const OperationPreflightArguments& args, const GlobalOptions& globals) {
  // Compares the argument's own enum, so the refusal depends on nothing in the repository. The
  // details carry the key scope and the Event type as separate fields, so a caller can tell this
  // case from other invalid arguments without reading the message.
  if (args.event_type == EventTypeArgument::ActorRegistered)
    return std::unexpected(Failure::command_line(
        "INVALID_ARGUMENT",
        "operation preflight supports Actor-scoped mutations; actor_registered uses a repository-scoped bootstrap key",
        nlohmann::json{{"key_scope", "repository"}, {"semantic_event_type", "actor_registered"}}));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The request digest is taken from the command line and not computed here, so the answer
  // concerns exactly the digest the caller names.
  const ledger::OperationPreflightView view = QUORL_TRY(ledger::preflight_operation_key(
      repo, args.actor, to_event_type(args.event_type), args.idempotency_key, args.request_digest.bytes));
  return Rendered{operation_preflight_json(view), HumanOutput::text(display_operation_preflight(view))};
}

ArmResult run_operation_restore(const OperationRestoreArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Takes no Actor and no idempotency key, unlike the compensations below, since a repeat finds
  // the index current.
  const ledger::OperationRestoreOutcome outcome = QUORL_TRY(ledger::restore_operation(repo, args.id.id()));
  return Rendered{operation_restore_json(outcome), HumanOutput::text(display_operation_restore(outcome))};
}

namespace {

// The source names the Operation to undo, while the Actor and key belong to the new Operation that
// undoes it. The compensation value selects which kind of undoing the ledger performs.
ArmResult compensate(const EventId& source, const history::ActorId& actor, const std::string& idempotency_key,
                     const ledger::OperationCompensation& compensation, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::OperationCompensationOutcome outcome =
      QUORL_TRY(ledger::compensate_operation(repo, source.id(), actor, idempotency_key, compensation));
  return Rendered{operation_compensation_json(outcome), HumanOutput::text(display_operation_compensation(outcome))};
}

}  // namespace

ArmResult run_operation_compensate_release(const OperationCompensateReleaseArguments& args,
                                           const GlobalOptions& globals) {
  // The release value is empty because what to release follows from the source Operation. The
  // temporary bound to the helper's reference parameter lives until the call returns.
  return compensate(args.id, args.actor, args.idempotency_key, ledger::ReleaseCompensation{}, globals);
}

ArmResult run_operation_compensate_revert_accepted(const OperationCompensateRevertAcceptedArguments& args,
                                                   const GlobalOptions& globals) {
  // A revert needs more than the source: the Change, the `main` Event the caller expects, and the
  // mode of the run it starts. The Event ID is unwrapped and the mode converted here, so the
  // helper sees ledger types only.
  return compensate(args.id, args.actor, args.idempotency_key,
                    ledger::RevertAcceptedCompensation{.change = args.change,
                                                       .expected_main_event = args.expected_main_event.id(),
                                                       .mode = run_mode(args.mode)},
                    globals);
}

}  // namespace quorl::cli
