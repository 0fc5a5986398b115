/*
 * Answers the Selection commands from ledger queries, with a JSON document and human text built
 * from the same result. A list either loads full decision views or, when a summary projection is
 * given, summary rows with the requested expansions. Both shapes pass through selection_rows,
 * which chooses between an unpaged and a paged query. A step that fails inside QUORL_TRY returns
 * its error at once, so nothing is rendered after it.
 */
#include "dispatch/arms/selection.hpp"

#include <algorithm>

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "ledger/lists/selections.hpp"
#include "render/json_helpers.hpp"
#include "render/selection_json.hpp"
#include "render/selection_text.hpp"

namespace quorl::cli {

namespace {

// The rows of a Selection list. A page comes ordered from the query; an
// unpaged list comes in causal order, which newest-first replaces by the
// time order: stable by (acceptance time, Event ID) ascending, then reversed.
template <class T, class Complete, class Paged>
Result<ListedRows<T>> selection_rows(const SelectionListArguments& args, Complete complete, Paged paged) {
  if (args.pagination.page_request()) return list_rows<T>(args.pagination, args.order, complete, paged);
  std::vector<T> items = QUORL_TRY(complete());
  // The Event ID in the key settles the order of rows accepted at the same time.
  list_order::apply_timestamp(args.order, items, [](const T& row) {
    return list_order::TimestampKey(row.accepted_at, row.acceptance_event_id);
  });
  // The empty page tells the renderer that no page was asked for.
  return ListedRows<T>{std::move(items), std::nullopt};
}

bool named(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

ArmResult run_selection_show(const SelectionShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::SelectionDecisionView view = QUORL_TRY(ledger::show_selection(repo, args.id.id()));
  return Rendered{selection_json(view), HumanOutput::text(display_selection(view))};
}

ArmResult run_selection_list(const SelectionListArguments& args, const GlobalOptions& globals) {
  static constexpr ListExpansionArgument kExpansions[] = {
      ListExpansionArgument::ObservedCandidates, ListExpansionArgument::EvaluatedCandidates,
      ListExpansionArgument::Criteria,           ListExpansionArgument::Evidence,
      ListExpansionArgument::Rationales,         ListExpansionArgument::Mutation};
  // The projection is checked before the repository is opened, so a refused expansion touches no
  // ledger.
  const auto summary = QUORL_TRY(args.projection.summary(kExpansions));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::SelectionFilter filter{args.change, args.candidate, args.actor};
  std::vector<std::string> lines;
  if (!summary) {
    const auto listed = QUORL_TRY(selection_rows<ledger::SelectionDecisionView>(
        args,
        [&]() -> Result<std::vector<ledger::SelectionDecisionView>> {
          // QUORL_TRY returns from the lambda here, not from the arm, which is why the lambda
          // spells out its Result return type.
          return QUORL_TRY(ledger::list_selections(repo, filter)).selections;
        },
        [&](const pagination::ListPageRequest& request, bool newest_first) {
          return ledger::list_selections_page_ordered(repo, filter, request, newest_first);
        }));
    for (const ledger::SelectionDecisionView& view : listed.items) lines.push_back(display_selection_summary(view));
    return list_rendered(selection_list_json(listed.items, filter), listed.page, lines);
  }
  // The flags are positional and must follow the member order of SelectionExpansions. A summary
  // naming just "criteria" gives false, false, true, false, false, false.
  const ledger::SelectionExpansions expand{named(*summary, "observed_candidates"),
                                           named(*summary, "evaluated_candidates"),
                                           named(*summary, "criteria"),
                                           named(*summary, "evidence"),
                                           named(*summary, "rationales"),
                                           named(*summary, "mutation")};
  const auto listed = QUORL_TRY(selection_rows<ledger::SelectionSummaryView>(
      args, [&] { return ledger::list_selection_summaries(repo, filter, expand); },
      [&](const pagination::ListPageRequest& request, bool newest_first) {
        return ledger::list_selection_summaries_page_ordered(repo, filter, request, expand, newest_first);
      }));
  nlohmann::json rows = nlohmann::json::array();
  for (const ledger::SelectionSummaryView& row : listed.items) {
    // Of the six flags, the renderer is told just about mutation; the others act through the
    // query.
    rows.push_back(selection_summary_json(row, expand.mutation));
    lines.push_back(display_selection_projection_summary(row));
  }
  return list_rendered({{"filters", selection_filters_json(filter)},
                        {"projection", projection_header(*summary)},
                        {"selections", std::move(rows)}},
                       listed.page, lines);
}

}  // namespace quorl::cli
