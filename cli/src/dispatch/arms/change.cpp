/*
 * Creates, shows, lists and decides Changes. Create, reject and supersede each build a ledger
 * request and pass the unopened result to change_mutation, which turns success into a document and
 * a failure into the arm's error. Accept takes its own route, because its outcome has a different
 * shape and its own JSON form. The list picks full views or summary rows from the projection, then
 * lets list_rows choose between fetching everything and fetching a page.
 */
#include "dispatch/arms/change.hpp"

#include <algorithm>

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "grammar/enums.hpp"
#include "ledger/lists/changes.hpp"
#include "ledger/mutations/changes.hpp"
#include "ledger/mutations/selection.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"
#include "render/lifecycle_text.hpp"

namespace quorl::cli {
namespace {

// The document and text of a Change mutation.
ArmResult change_mutation(Result<ledger::MutationOutcome<history::ChangeId>> mutated) {
  // Callers pass the ledger's result without looking at it, so this is where a failed mutation
  // leaves, before any view is built. The parameter has a name, hence the move.
  const auto outcome = QUORL_TRY(std::move(mutated));
  // Taken from the snapshot in the outcome, so the document describes the state that the mutation
  // handed back rather than whatever a fresh read of the repository would find.
  const ledger::ChangeView view =
      QUORL_TRY(mutated_view(outcome, ledger::change_view(outcome.snapshot, outcome.subject)));
  return Rendered{operation_mutation_json(history_json(view), outcome.operation_id, outcome.replayed),
                  HumanOutput::text(view.change_id.to_string())};
}

// A declaration as the core takes it: the list when the caller gave one,
// not recorded otherwise (the grammar allows only these two).
template <class T>
provenance::Declaration<T> declaration(const std::vector<T>& values) {
  // An empty vector becomes nullopt, so a declared but empty list never reaches the core from
  // here. For example, no criteria give nullopt, while two criteria give a list of two.
  if (values.empty()) return std::nullopt;
  return values;
}

}  // namespace

ArmResult run_change_create(const ChangeCreateArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  return change_mutation(ledger::create_change_idempotent(
      repo, ledger::ChangeCreationRequest{.actor = args.actor, .intent = args.intent}, args.idempotency_key));
}

ArmResult run_change_show(const ChangeShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::ChangeView view = QUORL_TRY(ledger::show_change(repo, args.id));
  return Rendered{history_json(view), HumanOutput::text(display_change(view))};
}

ArmResult run_change_list(const ChangeListArguments& args, const GlobalOptions& globals) {
  static constexpr ListExpansionArgument kExpansions[] = {ListExpansionArgument::Text};
  // This may fail, and it runs before repository discovery, so a projection error wins over a
  // missing repository.
  const auto summary = QUORL_TRY(args.projection.summary(kExpansions));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  std::optional<ledger::ChangeStatus> status;
  // The argument's word links two separate enums: token spells the grammar's value and the ledger
  // parses that spelling, so both sides must use the same words for a status.
  if (args.status) status = ledger::change_status_from_str(token(*args.status));
  // Shared by both modes below; beginning as an array keeps an empty listing as [] and not null.
  nlohmann::json rows = nlohmann::json::array();
  std::vector<std::string> lines;
  // No summary at all selects full views. A summary with no expansions is a different case: it is
  // present but empty, and goes on to the summary rows.
  if (!summary) {
    const auto listed = QUORL_TRY(list_rows<ledger::ChangeView>(
        args.pagination, args.order, [&] { return ledger::list_changes(repo, status); },
        [&](const pagination::ListPageRequest& request, bool newest_first) {
          return ledger::list_changes_page_ordered(repo, status, request, newest_first);
        }));
    for (const ledger::ChangeView& view : listed.items) {
      rows.push_back(history_json(view));
      lines.push_back(display_change_summary(view));
    }
    // The double braces matter: a list holding one key and value pair becomes a JSON object with
    // the key "changes".
    return list_rendered({{"changes", std::move(rows)}}, listed.page, lines);
  }
  // The expansions are looked up by name, so an empty list leaves text off and a list holding
  // "text" turns it on. The same flag steers both the ledger query and the JSON of each row,
  // keeping the two in agreement.
  const ledger::ChangeExpansions expand{.text = std::ranges::find(*summary, "text") != summary->end()};
  const auto listed = QUORL_TRY(list_rows<ledger::ChangeSummaryView>(
      args.pagination, args.order, [&] { return ledger::list_change_summaries(repo, status, expand); },
      [&](const pagination::ListPageRequest& request, bool newest_first) {
        // Unlike the Candidate list, this one can run in either direction, so the flag from
        // list_rows must reach the ledger for pages to follow the requested order.
        return ledger::list_change_summaries_page_ordered(repo, status, request, expand, newest_first);
      }));
  for (const ledger::ChangeSummaryView& row : listed.items) {
    rows.push_back(change_summary_json(row, expand.text));
    lines.push_back(display_change_projection_summary(row));
  }
  return list_rendered({{"changes", std::move(rows)}, {"projection", projection_header(*summary)}}, listed.page, lines);
}

ArmResult run_change_accept(const ChangeAcceptArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Each of the four declarations is converted separately, so a caller may give criteria and leave
  // the evidence unrecorded.
  ledger::ChangeSelectionRequest request{.change = args.id,
                                         .candidate = args.candidate,
                                         .actor = args.actor,
                                         .evaluated = declaration(args.evaluated_candidate),
                                         .criteria = declaration(args.criterion),
                                         .used_evidence = declaration(args.used_evidence),
                                         .used_rationale = declaration(args.used_rationale)};
  // The outcome already carries the Change's view, so no view is derived from a snapshot here.
  const ledger::ChangeAcceptanceOutcome outcome =
      QUORL_TRY(ledger::select_change(repo, std::move(request), args.idempotency_key));
  return Rendered{change_acceptance_json(outcome), HumanOutput::text(outcome.change.change_id.to_string())};
}

ArmResult run_change_reject(const ChangeRejectArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  return change_mutation(ledger::reject_change_idempotent(
      repo, ledger::ChangeRejectionRequest{.change = args.id, .actor = args.actor, .reason = args.reason},
      args.idempotency_key));
}

ArmResult run_change_supersede(const ChangeSupersedeArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  ledger::ChangeSupersessionRequest request{
      .change = args.id, .successor = args.by, .actor = args.actor, .reason = args.reason};
  // The request is moved, so it must not be read after this call.
  return change_mutation(ledger::supersede_change_idempotent(repo, std::move(request), args.idempotency_key));
}

}  // namespace quorl::cli
