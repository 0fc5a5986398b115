#include "dispatch/arms/integration.hpp"

#include "args/repository.hpp"
#include "dispatch/arms/run.hpp"
#include "ledger/lists/integrations.hpp"
#include "ledger/mutations/integration.hpp"
#include "ledger/mutations/integration_apply.hpp"
#include "render/integration_json.hpp"
#include "render/integration_text.hpp"

namespace quorl::cli {
namespace {

using Outcome = ledger::OperationMutationOutcome<ledger::IntegrationRunView>;

// A start prints the new Integration Run's ID.
ArmResult started(Result<Outcome> outcome) {
  const Outcome out = QUORL_TRY(std::move(outcome));
  return Rendered{integration_mutation_json(out), HumanOutput::text(out.view.run.run_id.to_string())};
}

}  // namespace

ArmResult run_integration_start(const IntegrationStartArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  return started(ledger::start_integration_run(repo, args.change, args.actor, args.expected_main_event.id(),
                                               args.source_candidate, run_mode(args.mode), args.idempotency_key));
}

ArmResult run_integration_apply(const IntegrationApplyArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const Outcome out = QUORL_TRY(ledger::apply_integration(repo, args.id, args.idempotency_key));
  return Rendered{integration_mutation_json(out), HumanOutput::text(display_integration(out.view))};
}

ArmResult run_integration_show(const IntegrationShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::IntegrationRunView view = QUORL_TRY(ledger::show_integration_run(repo, args.id));
  return Rendered{integration_json(view), HumanOutput::text(display_integration(view))};
}

ArmResult run_transplant(const TransplantArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  return started(ledger::start_transplant_run(repo, args.change, args.actor, args.expected_main_event.id(),
                                              args.source_candidate, run_mode(args.mode), args.idempotency_key));
}

ArmResult run_revert(const RevertArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  return started(ledger::start_revert_run(repo, args.change, args.actor, args.expected_main_event.id(),
                                          args.source_acceptance_event.id(), run_mode(args.mode),
                                          args.idempotency_key));
}

}  // namespace quorl::cli
