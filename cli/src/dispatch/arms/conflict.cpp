#include "dispatch/arms/conflict.hpp"

#include "args/conflict_resolutions.hpp"
#include "args/repository.hpp"
#include "ledger/mutations/conflict_resolution.hpp"
#include "ledger/lists/conflicts.hpp"
#include "render/conflict_json.hpp"
#include "render/integration_json.hpp"

namespace quorl::cli {

ArmResult run_conflict_set_show(const ConflictSetShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::ConflictSetView view = QUORL_TRY(ledger::show_conflict_set(repo, args.id));
  return Rendered{conflict_set_json(view), HumanOutput::text(display_conflict_set(view))};
}

ArmResult run_conflict_resolution_resolve(const ConflictResolutionResolveArguments& args,
                                          const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  std::vector<ledger::ConflictResolutionSpec> declarations =
      QUORL_TRY(parse_conflict_resolution_arguments(repo, args.run, args.resolution));
  const auto outcome = QUORL_TRY(ledger::resolve_integration_conflicts(repo, args.run, args.actor,
                                                                       std::move(declarations), args.idempotency_key));
  const ledger::IntegrationRunView& view = outcome.view;
  const std::string text =
      view.resolution ? view.resolution->result_checkpoint_id.to_string() : view.run.run_id.to_string();
  return Rendered{integration_mutation_json(outcome), HumanOutput::text(text)};
}

}  // namespace quorl::cli
