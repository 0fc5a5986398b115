/*
 * Runs the conflict commands by opening the repository, asking the ledger and packing its answer
 * as a JSON document with human text beside it. The first step that fails ends an arm, so a later
 * step can rely on what the earlier ones produced. The two list arms share one shape: the
 * projection options choose between full views and summary rows, and list_rows is handed one
 * callback for the whole list and one for a page. Document and text lines are built from the same
 * listed items, so they agree in content and order.
 */
#include "dispatch/arms/conflict.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "args/conflict_resolutions.hpp"
#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "ledger/mutations/conflict_resolution.hpp"
#include "ledger/lists/conflicts.hpp"
#include "render/conflict_json.hpp"
#include "render/integration_json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

// Both renderings come from the single view read here, so the document and the text describe the
// same state of the Conflict Set.
ArmResult run_conflict_set_show(const ConflictSetShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::ConflictSetView view = QUORL_TRY(ledger::show_conflict_set(repo, args.id));
  return Rendered{conflict_set_json(view), HumanOutput::text(display_conflict_set(view))};
}

ArmResult run_conflict_set_list(const ConflictSetListArguments& args, const GlobalOptions& globals) {
  // The expansions this command admits; projection.summary judges the options against them.
  static constexpr ListExpansionArgument kExpansions[] = {
      ListExpansionArgument::Conflicts, ListExpansionArgument::Resolutions, ListExpansionArgument::Mutation};
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // An empty optional asks for full views, while a present but empty list asks for summary rows
  // with nothing expanded. That is why the branch below tests the optional itself and not whether
  // the list has names.
  const auto summary = QUORL_TRY(args.projection.summary(kExpansions));
  // One filter serves the query and the "filters" part of the document, so the output states the
  // filter that was really applied.
  const ledger::ConflictSetFilter filter{.run_id = args.run, .unresolved_only = args.unresolved_only};
  // Conflict Sets have one order: list_rows is given oldest-first throughout.
  constexpr ListOrderArgument kOrder = ListOrderArgument::OldestFirst;
  std::vector<std::string> lines;
  if (!summary) {
    const auto listed = QUORL_TRY(list_rows<ledger::ConflictSetView>(
        args.pagination, kOrder, [&] { return ledger::list_conflict_sets(repo, filter); },
        [&](const pagination::ListPageRequest& request, bool) {
          // The unnamed bool is the newest-first flag of list_rows; it can be ignored because
          // kOrder is fixed.
          return ledger::list_conflict_sets_page(repo, filter, request);
        }));
    for (const ledger::ConflictSetView& view : listed.items) lines.push_back(display_conflict_set_summary(view));
    return list_rendered(conflict_set_list_json(listed.items, filter), listed.page, lines);
  }
  // Dereferences summary, so it must stay below the early return for full views. With the names
  // "conflicts" and "mutation", expand gets conflicts and mutation true and resolutions false.
  const auto named = [&](std::string_view name) { return std::ranges::find(*summary, name) != summary->end(); };
  const ledger::ConflictSetExpansions expand{
      .conflicts = named("conflicts"), .resolutions = named("resolutions"), .mutation = named("mutation")};
  const auto listed = QUORL_TRY(list_rows<ledger::ConflictSetSummaryView>(
      args.pagination, kOrder, [&] { return ledger::list_conflict_set_summaries(repo, filter, expand); },
      [&](const pagination::ListPageRequest& request, bool) {
        return ledger::list_conflict_set_summaries_page(repo, filter, request, expand);
      }));
  // Starts as an array because a default json value is null: a filter that matches nothing must
  // still print [] for "conflict_sets".
  nlohmann::json rows = nlohmann::json::array();
  for (const ledger::ConflictSetSummaryView& row : listed.items) {
    rows.push_back(conflict_set_summary_json(row));
    lines.push_back(display_conflict_set_projection_summary(row));
  }
  return list_rendered({{"conflict_sets", std::move(rows)},
                        {"filters", conflict_set_filters_json(filter)},
                        {"projection", projection_header(*summary)}},
                       listed.page, lines);
}

ArmResult run_conflict_resolution_resolve(const ConflictResolutionResolveArguments& args,
                                          const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  std::vector<ledger::ConflictResolutionSpec> declarations =
      QUORL_TRY(parse_conflict_resolution_arguments(repo, args.run, args.resolution));
  // The declarations are moved into the ledger call and must not be read afterwards; what follows
  // uses the outcome alone.
  const auto outcome = QUORL_TRY(ledger::resolve_integration_conflicts(repo, args.run, args.actor,
                                                                       std::move(declarations), args.idempotency_key));
  // Refers into outcome, which lives to the end of the function and is also needed whole for the
  // document.
  const ledger::IntegrationRunView& view = outcome.view;
  const std::string text =
      view.resolution ? view.resolution->result_checkpoint_id.to_string() : view.run.run_id.to_string();
  return Rendered{integration_mutation_json(outcome), HumanOutput::text(text)};
}

ArmResult run_conflict_resolution_list(const ConflictResolutionListArguments& args, const GlobalOptions& globals) {
  static constexpr ListExpansionArgument kExpansions[] = {ListExpansionArgument::Rationales};
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto summary = QUORL_TRY(args.projection.summary(kExpansions));
  // The three filters are optional and independent, and they are passed on together to whichever
  // query runs.
  const ledger::ConflictResolutionFilter filter{
      .run_id = args.run, .conflict_set_id = args.conflict_set, .actor_id = args.actor};
  // Conflict Resolutions have one order: list_rows is given oldest-first throughout.
  constexpr ListOrderArgument kOrder = ListOrderArgument::OldestFirst;
  std::vector<std::string> lines;
  if (!summary) {
    const auto listed = QUORL_TRY(list_rows<ledger::ConflictResolutionView>(
        args.pagination, kOrder, [&] { return ledger::list_conflict_resolutions(repo, filter); },
        [&](const pagination::ListPageRequest& request, bool) {
          return ledger::list_conflict_resolutions_page(repo, filter, request);
        }));
    for (const ledger::ConflictResolutionView& view : listed.items)
      lines.push_back(display_conflict_resolution_summary(view));
    return list_rendered(conflict_resolution_list_json(listed.items, filter), listed.page, lines);
  }
  // One expansion needs one flag, found by name. An empty summary list gives false here but still
  // takes the summary path.
  const bool expand_rationales = std::ranges::find(*summary, "rationales") != summary->end();
  const auto listed = QUORL_TRY(list_rows<ledger::ConflictResolutionSummaryView>(
      args.pagination, kOrder,
      [&] { return ledger::list_conflict_resolution_summaries(repo, filter, expand_rationales); },
      [&](const pagination::ListPageRequest& request, bool) {
        // Page and whole-list callbacks must get the same filter and flag, or paging would change
        // which rows appear or what they hold.
        return ledger::list_conflict_resolution_summaries_page(repo, filter, request, expand_rationales);
      }));
  nlohmann::json rows = nlohmann::json::array();
  for (const ledger::ConflictResolutionSummaryView& row : listed.items) {
    rows.push_back(conflict_resolution_summary_json(row));
    lines.push_back(display_conflict_resolution_projection_summary(row));
  }
  // Rows are moved into the document, while page and lines go separately to list_rendered, which
  // puts the answer together.
  return list_rendered({{"filters", conflict_resolution_filters_json(filter)},
                        {"projection", projection_header(*summary)},
                        {"resolutions", std::move(rows)}},
                       listed.page, lines);
}

}  // namespace quorl::cli
