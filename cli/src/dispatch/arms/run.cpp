/*
 * Starts, shows, lists, completes and fails runs. The three mutations differ in the ledger call
 * they make, then share run_mutation, which turns the outcome into the reply. Listing has a full
 * and a summary form, chosen by the projection option, with both built on the same filter. Modes
 * from the command line pass through run_mode, for starting and filtering alike.
 */
#include "dispatch/arms/run.hpp"

#include "args/repository.hpp"
#include "dispatch/arms/history.hpp"
#include "grammar/enums.hpp"
#include "ledger/lists/runs.hpp"
#include "ledger/mutations/runs.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"
#include "render/lifecycle_text.hpp"

namespace quorl::cli {
namespace {

// The document and text of a Run mutation.
ArmResult run_mutation(Result<ledger::MutationOutcome<history::RunId>> mutated) {
  // The ledger call is made by the caller and its Result handed in whole, so a failed mutation is
  // returned from this one place.
  const auto outcome = QUORL_TRY(std::move(mutated));
  // The view is built from the snapshot that came with the outcome, so the repository is not read
  // again for the reply.
  const ledger::RunView view = QUORL_TRY(mutated_view(outcome, ledger::run_view(outcome.snapshot, outcome.subject)));
  return Rendered{operation_mutation_json(history_json(view), outcome.operation_id, outcome.replayed),
                  HumanOutput::text(view.run_id.to_string())};
}

}  // namespace

history::RunMode run_mode(RunModeArgument mode) {
  switch (mode) {
    case RunModeArgument::Normal:
      return history::RunMode::Normal;
    case RunModeArgument::Speculative:
      return history::RunMode::Speculative;
  }
  // Reached just for a value outside the named enumerators; it counts as Normal.
  return history::RunMode::Normal;
}

ArmResult run_run_start(const RunStartArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The base checkpoint is reduced to its object ID, while the change and actor are passed as they
  // were parsed.
  return run_mutation(ledger::start_run_idempotent(repo, args.change, args.actor, args.base_checkpoint.id(),
                                                   run_mode(args.mode), args.idempotency_key));
}

ArmResult run_run_show(const RunShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::RunView view = QUORL_TRY(ledger::show_run(repo, args.id));
  return Rendered{history_json(view), HumanOutput::text(display_run(view))};
}

ArmResult run_run_list(const RunListArguments& args, const GlobalOptions& globals) {
  // The empty list means that this command offers no summary expansions. The projection is read
  // before the repository is looked for, so its errors come first.
  const auto summary = QUORL_TRY(args.projection.summary({}));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  ledger::RunFilter filter{.change = args.change, .actor = args.actor};
  // Without --mode the filter field stays empty, so runs of both modes are listed; it is not
  // defaulted to Normal.
  if (args.mode) filter.mode = run_mode(*args.mode);
  // The status is converted through its token text, so the spelling in the grammar has to be one
  // that run_status_from_str knows.
  if (args.status) filter.status = ledger::run_status_from_str(token(*args.status));
  nlohmann::json rows = nlohmann::json::array();
  std::vector<std::string> lines;
  if (!summary) {
    // Here the order comes from the user, so the page callback forwards newest_first to the
    // ledger, which must apply it before cutting the page.
    const auto listed = QUORL_TRY(list_rows<ledger::RunView>(
        args.pagination, args.order, [&] { return ledger::list_runs(repo, filter); },
        [&](const pagination::ListPageRequest& request, bool newest_first) {
          return ledger::list_runs_page_ordered(repo, filter, request, newest_first);
        }));
    for (const ledger::RunView& view : listed.items) {
      rows.push_back(history_json(view));
      lines.push_back(display_run_summary(view));
    }
    return list_rendered({{"runs", std::move(rows)}}, listed.page, lines);
  }
  // Same filter and order as the full form, but the ledger returns the smaller summary views, and
  // the document gains a "projection" header.
  const auto listed = QUORL_TRY(list_rows<ledger::RunSummaryView>(
      args.pagination, args.order, [&] { return ledger::list_run_summaries(repo, filter); },
      [&](const pagination::ListPageRequest& request, bool newest_first) {
        return ledger::list_run_summaries_page_ordered(repo, filter, request, newest_first);
      }));
  for (const ledger::RunSummaryView& row : listed.items) {
    rows.push_back(run_summary_json(row));
    lines.push_back(display_run_projection_summary(row));
  }
  return list_rendered({{"runs", std::move(rows)}, {"projection", projection_header(*summary)}}, listed.page, lines);
}

ArmResult run_run_complete(const RunCompleteArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The flag picks a different ledger call, not a field in a request; run, checkpoint and key are
  // the same in both cases.
  if (args.candidate)
    return run_mutation(
        ledger::complete_run_candidate_idempotent(repo, args.id, args.checkpoint.id(), args.idempotency_key));
  return run_mutation(ledger::complete_run_idempotent(repo, args.id, args.checkpoint.id(), args.idempotency_key));
}

ArmResult run_run_fail(const RunFailArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // A failed run may have no result checkpoint, so the ID stays empty unless one was given.
  std::optional<id::ObjectId> result;
  if (args.checkpoint) result = args.checkpoint->id();
  return run_mutation(ledger::fail_run_idempotent(
      repo, ledger::RunFailureRequest{.run = args.id, .result = result, .reason = args.reason}, args.idempotency_key));
}

}  // namespace quorl::cli
