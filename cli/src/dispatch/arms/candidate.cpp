/*
 * Lists Candidates and compares those of one Change. The list has two modes, chosen by the
 * projection: full views when no summary was asked for, otherwise summary rows with optional
 * evidence. Both share one filter, give list_rows a fetch for the whole list and one for a page,
 * and pass rows, page and text lines to list_rendered. The comparison is a single ledger view
 * rendered twice.
 */
#include "dispatch/arms/candidate.hpp"

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "grammar/enums.hpp"
#include "ledger/lists/candidates.hpp"
#include "render/candidate_comparison_json.hpp"
#include "render/candidate_comparison_text.hpp"
#include "render/candidate_json.hpp"
#include "render/candidate_text.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

ArmResult run_candidate_list(const CandidateListArguments& args, const GlobalOptions& globals) {
  static constexpr ListExpansionArgument kExpansions[] = {ListExpansionArgument::Evidence};
  // Resolved before the repository is looked up, so a projection error is reported ahead of a
  // repository error.
  const auto summary = QUORL_TRY(args.projection.summary(kExpansions));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Filled by position; the status stays unset unless the next line sets it.
  ledger::CandidateFilter filter{std::nullopt, args.change, args.actor};
  if (args.status) filter.status = ledger::candidate_status_from_str(token(*args.status));
  // Candidates have one order: list_rows is given oldest-first throughout.
  constexpr ListOrderArgument kOrder = ListOrderArgument::OldestFirst;
  std::vector<std::string> lines;
  if (!summary) {
    const auto listed = QUORL_TRY(list_rows<ledger::CandidateView>(
        args.pagination, kOrder,
        [&]() -> Result<std::vector<ledger::CandidateView>> {
          // The lambda spells out its return type because QUORL_TRY may return an error from it,
          // while the success path returns the bare vector taken out of the listing.
          return QUORL_TRY(ledger::list_candidates(repo, filter)).candidates;
        },
        [&](const pagination::ListPageRequest& request, bool) {
          return ledger::list_candidates_page(repo, filter, request);
        }));
    for (const ledger::CandidateView& view : listed.items) lines.push_back(display_candidate_summary(view));
    return list_rendered(candidate_list_json(listed.items, filter), listed.page, lines);
  }
  // Evidence is the one expansion offered above, so a non-empty list can only mean it; a second
  // expansion would need a test by name.
  const bool expand_evidence = !summary->empty();
  const auto listed = QUORL_TRY(list_rows<ledger::CandidateSummaryView>(
      args.pagination, kOrder, [&] { return ledger::list_candidate_summaries(repo, filter, expand_evidence); },
      [&](const pagination::ListPageRequest& request, bool) {
        return ledger::list_candidate_summaries_page(repo, filter, request, expand_evidence);
      }));
  // Starts as an array, since a default json value is null and an empty listing would then show
  // null instead of [].
  nlohmann::json rows = nlohmann::json::array();
  for (const ledger::CandidateSummaryView& row : listed.items) {
    rows.push_back(candidate_summary_json(row));
    lines.push_back(display_candidate_projection_summary(row));
  }
  return list_rendered({{"candidates", std::move(rows)},
                        {"filters", candidate_filters_json(filter)},
                        {"projection", projection_header(*summary)}},
                       listed.page, lines);
}

ArmResult run_candidate_compare(const CandidateCompareArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::CandidateComparisonView view = QUORL_TRY(ledger::compare_candidates(repo, args.change));
  return Rendered{candidate_comparison_json(view), HumanOutput::text(display_candidate_comparison(view))};
}

}  // namespace quorl::cli
