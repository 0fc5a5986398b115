#include "dispatch/arms/run.hpp"

#include "args/repository.hpp"
#include "grammar/enums.hpp"
#include "dispatch/arms/history.hpp"
#include "ledger/mutations/runs.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"
#include "render/lifecycle_text.hpp"

namespace quorl::cli {
namespace {

Result<ledger::RunView> run_of(const ledger::LedgerSnapshot& snapshot, const history::RunId& id) {
  QUORL_CHECK(ledger::require_recorded(snapshot, id));
  return *ledger::run_view(snapshot, id);
}

// The document and text of a Run mutation.
ArmResult run_mutation(Result<ledger::MutationOutcome<history::RunId>> mutated) {
  const auto outcome = QUORL_TRY(std::move(mutated));
  const ledger::RunView view = QUORL_TRY(run_of(outcome.snapshot, outcome.subject));
  return Rendered{operation_mutation_json(history_json(view), outcome.operation_id, outcome.replayed),
                  HumanOutput::text(view.run_id.to_string())};
}

history::RunMode run_mode(RunModeArgument mode) {
  return mode == RunModeArgument::Normal ? history::RunMode::Normal : history::RunMode::Speculative;
}

}  // namespace

ArmResult run_run_start(const RunStartArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  HistoryIndexInstaller installer;
  return run_mutation(ledger::start_run_idempotent(repo, installer, args.change, args.actor,
                                                   args.base_checkpoint.id(), run_mode(args.mode),
                                                   args.idempotency_key));
}

ArmResult run_run_show(const RunShowArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::LedgerSnapshot snapshot = QUORL_TRY(load_history_for_read(repo));
  const ledger::RunView view = QUORL_TRY(run_of(snapshot, args.id));
  return Rendered{history_json(view), HumanOutput::text(display_run(view))};
}

ArmResult run_run_list(const RunListArguments& args, const GlobalOptions& globals) {
  const auto summary = QUORL_TRY(args.projection.summary({}));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const ledger::LedgerSnapshot snapshot = QUORL_TRY(load_history_for_read(repo));
  std::vector<ledger::RunView> views = ledger::run_views(snapshot);
  std::erase_if(views, [&](const ledger::RunView& view) {
    return (args.change && view.change_id != *args.change) || (args.actor && view.actor_id != *args.actor) ||
           (args.status && view.status != ledger::run_status_from_str(token(*args.status))) ||
           (args.mode && view.mode != run_mode(*args.mode));
  });
  auto selected = select_list(std::move(views), args.order, args.pagination);
  nlohmann::json rows = nlohmann::json::array();
  std::vector<std::string> lines;
  nlohmann::json document;
  if (!summary) {
    for (const ledger::RunView& view : selected.items) {
      rows.push_back(history_json(view));
      lines.push_back(display_run_summary(view));
    }
    document = {{"runs", std::move(rows)}};
  } else {
    for (ledger::RunView& view : selected.items) {
      const ledger::RunSummaryView row = ledger::run_list_summary(std::move(view));
      rows.push_back(run_summary_json(row));
      lines.push_back(display_run_projection_summary(row));
    }
    document = {{"runs", std::move(rows)}, {"projection", projection_header(*summary)}};
  }
  return list_rendered(std::move(document), selected.page, lines);
}

ArmResult run_run_complete(const RunCompleteArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  HistoryIndexInstaller installer;
  if (args.candidate)
    return run_mutation(ledger::complete_run_candidate_idempotent(repo, installer, args.id, args.checkpoint.id(),
                                                                  args.idempotency_key));
  return run_mutation(
      ledger::complete_run_idempotent(repo, installer, args.id, args.checkpoint.id(), args.idempotency_key));
}

ArmResult run_run_fail(const RunFailArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  HistoryIndexInstaller installer;
  std::optional<id::ObjectId> result;
  if (args.checkpoint) result = args.checkpoint->id();
  return run_mutation(ledger::fail_run_idempotent(repo, installer, args.id, result, args.reason, args.idempotency_key));
}

}  // namespace quorl::cli
