/*
 * Connects the integration, transplant and revert commands to the ledger. Each arm discovers the
 * repository, converts command-line enums to the core's own where needed, makes its ledger call
 * and renders the view that comes back. The three starting commands differ in the ledger function
 * and source they pass, and share one rendering step. The list has two forms, full views or
 * projected summary rows, and the projection options decide which query runs; both go through
 * list_rows and list_rendered.
 */
#include "dispatch/arms/integration.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "dispatch/arms/run.hpp"
#include "ledger/lists/integrations.hpp"
#include "ledger/mutations/integration.hpp"
#include "ledger/mutations/integration_apply.hpp"
#include "render/integration_json.hpp"
#include "render/integration_text.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {
namespace {

using Outcome = ledger::OperationMutationOutcome<ledger::IntegrationRunView>;

// A start prints the new Integration Run's ID.
ArmResult started(Result<Outcome> outcome) {
  // The callers hand over the unopened Result, so a failed start returns its error here, in one
  // place for all three starting commands.
  const Outcome out = QUORL_TRY(std::move(outcome));
  return Rendered{integration_mutation_json(out), HumanOutput::text(out.view.run.run_id.to_string())};
}

// Keeps the command-line enum apart from the core's, so either can change as long as this mapping
// follows.
integration::IntegrationOperation integration_operation(IntegrationOperationArgument operation) {
  switch (operation) {
    case IntegrationOperationArgument::Integrate:
      return integration::IntegrationOperation::Integrate;
    case IntegrationOperationArgument::Transplant:
      return integration::IntegrationOperation::Transplant;
    case IntegrationOperationArgument::Revert:
      return integration::IntegrationOperation::Revert;
  }
  // Each case above returns, so only a value without a case gets here. A new operation needs its
  // own case, or a list filtered by it would show Integrate runs.
  return integration::IntegrationOperation::Integrate;
}

ledger::IntegrationState integration_state(IntegrationStateArgument state) {
  switch (state) {
    case IntegrationStateArgument::Planned:
      return ledger::IntegrationState::Planned;
    case IntegrationStateArgument::Ready:
      return ledger::IntegrationState::Ready;
    case IntegrationStateArgument::Conflicted:
      return ledger::IntegrationState::Conflicted;
    case IntegrationStateArgument::Resolved:
      return ledger::IntegrationState::Resolved;
    case IntegrationStateArgument::Completed:
      return ledger::IntegrationState::Completed;
    case IntegrationStateArgument::Failed:
      return ledger::IntegrationState::Failed;
  }
  // Reached only by a state without a case, which would then be filtered as Planned.
  return ledger::IntegrationState::Planned;
}

}  // namespace

// The expected main event is passed as a bare event ID, unwrapped from its argument type. The
// sources are passed on unchecked and unsorted.
ArmResult run_integration_start(const IntegrationStartArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  return started(ledger::start_integration_run(repo, args.change, args.actor, args.expected_main_event.id(),
                                               args.source_candidate, run_mode(args.mode), args.idempotency_key));
}

ArmResult run_integration_apply(const IntegrationApplyArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const Outcome out = QUORL_TRY(ledger::apply_integration(repo, args.id, args.idempotency_key));
  // The text comes from the view in the mutation's outcome, so the run is not read from the ledger
  // a second time.
  return Rendered{integration_mutation_json(out), HumanOutput::text(display_integration(out.view))};
}

ArmResult run_integration_show(const IntegrationShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::IntegrationRunView view = QUORL_TRY(ledger::show_integration_run(repo, args.id));
  return Rendered{integration_json(view), HumanOutput::text(display_integration(view))};
}

ArmResult run_integration_list(const IntegrationListArguments& args, const GlobalOptions& globals) {
  // The expansions this list accepts; the projection is checked against them when the summary is
  // requested. An entry added here also needs a field in the `expand` value below.
  static constexpr ListExpansionArgument kExpansions[] = {ListExpansionArgument::Run, ListExpansionArgument::Sources,
                                                          ListExpansionArgument::Resolutions,
                                                          ListExpansionArgument::Mutation};
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // An absent summary means full views; a present one holds the names of the requested expansions,
  // and may be tested only after the branch for full views has returned.
  const auto summary = QUORL_TRY(args.projection.summary(kExpansions));
  ledger::IntegrationFilter filter{.change_id = args.change, .actor_id = args.actor};
  // Operation and state need converting, so they are set only when given; otherwise the filter
  // leaves them empty.
  if (args.operation) filter.operation = integration_operation(*args.operation);
  if (args.state) filter.state = integration_state(*args.state);
  // Integration Runs have one order: list_rows is given oldest-first throughout.
  constexpr ListOrderArgument kOrder = ListOrderArgument::OldestFirst;
  std::vector<std::string> lines;
  if (!summary) {
    // The paged callback ignores its newest-first flag, which is false anyway because kOrder is
    // OldestFirst. Both callbacks capture by reference, which holds because list_rows calls them
    // before it returns.
    const auto listed = QUORL_TRY(list_rows<ledger::IntegrationRunView>(
        args.pagination, kOrder, [&] { return ledger::list_integration_runs(repo, filter); },
        [&](const pagination::ListPageRequest& request, bool) {
          return ledger::list_integration_runs_page(repo, filter, request);
        }));
    for (const ledger::IntegrationRunView& view : listed.items) lines.push_back(display_integration_summary(view));
    return list_rendered(integration_list_json(listed.items, filter), listed.page, lines);
  }
  // Dereferences the summary without a test, which is valid only because the branch above returned
  // when it was absent.
  const auto named = [&](std::string_view name) { return std::ranges::find(*summary, name) != summary->end(); };
  // The names must match the strings in the summary exactly. With "run" and "sources" in it, run
  // and sources become true while resolutions and mutation stay false.
  const ledger::IntegrationExpansions expand{.run = named("run"),
                                             .sources = named("sources"),
                                             .resolutions = named("resolutions"),
                                             .mutation = named("mutation")};
  // The same `expand` goes to the complete and the paged query, so paging changes which rows
  // appear but not what each row contains.
  const auto listed = QUORL_TRY(list_rows<ledger::IntegrationSummaryView>(
      args.pagination, kOrder, [&] { return ledger::list_integration_summaries(repo, filter, expand); },
      [&](const pagination::ListPageRequest& request, bool) {
        return ledger::list_integration_summaries_page(repo, filter, request, expand);
      }));
  // An explicit array, so that a list without matches prints [] and not null.
  nlohmann::json rows = nlohmann::json::array();
  for (const ledger::IntegrationSummaryView& row : listed.items) {
    rows.push_back(integration_summary_json(row));
    lines.push_back(display_integration_projection_summary(row));
  }
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, here
  // with three keys. list_rendered adds the page to it when there is one.
  return list_rendered({{"filters", integration_filters_json(filter)},
                        {"integrations", std::move(rows)},
                        {"projection", projection_header(*summary)}},
                       listed.page, lines);
}

// Takes the same arguments as an integration start; only the ledger function differs, and with it
// the kind of run that is recorded.
ArmResult run_transplant(const TransplantArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  return started(ledger::start_transplant_run(repo, args.change, args.actor, args.expected_main_event.id(),
                                              args.source_candidate, run_mode(args.mode), args.idempotency_key));
}

// Its source is a single acceptance event, passed as an ID in the position where the other two
// starts pass their source candidates.
ArmResult run_revert(const RevertArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  return started(ledger::start_revert_run(repo, args.change, args.actor, args.expected_main_event.id(),
                                          args.source_acceptance_event.id(), run_mode(args.mode),
                                          args.idempotency_key));
}

}  // namespace quorl::cli
