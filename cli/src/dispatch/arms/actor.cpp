/*
 * Registers an Actor or shows a stored one: each arm finds the repository from the global options,
 * asks the ledger, and renders one view as both the JSON document and the human text, leaving at
 * the first step that fails.
 */
#include "dispatch/arms/actor.hpp"

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "ledger/lists/actors.hpp"
#include "ledger/mutations/actors.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"
#include "render/lifecycle_text.hpp"

namespace quorl::cli {

ArmResult run_actor_register(const ActorRegisterArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The braces fill the request by position, so these five values must keep the order in which the
  // ledger declares them.
  const auto outcome = QUORL_TRY(ledger::register_actor_idempotent(
      repo, {args.actor_type, args.name, args.system, args.model, args.principal}, args.idempotency_key));
  // The view is built from the outcome's own snapshot, not from a second lookup in repo.
  const ledger::ActorView view =
      QUORL_TRY(mutated_view(outcome, ledger::actor_view(outcome.snapshot, outcome.subject)));
  return Rendered{operation_mutation_json(history_json(view), outcome.operation_id, outcome.replayed),
                  HumanOutput::text(view.actor_id.to_string())};
}

ArmResult run_actor_show(const ActorShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::ActorView view = QUORL_TRY(ledger::show_actor(repo, args.id));
  return Rendered{history_json(view), HumanOutput::text(display_actor(view))};
}

}  // namespace quorl::cli
