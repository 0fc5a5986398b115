#include "dispatch/arms/explain.hpp"

#include "args/repository.hpp"
#include "ledger/explain/accepted.hpp"
#include "ledger/explain/checkpoint_path.hpp"
#include "ledger/explain/run_path.hpp"
#include "ledger/lists/runs.hpp"
#include "render/explain_json.hpp"
#include "render/explain_run_json.hpp"
#include "render/explain_run_text.hpp"
#include "render/explain_text.hpp"

namespace quorl::cli {

ArmResult run_explain(const ExplainArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  if (args.history) {
    const auto view = QUORL_TRY(ledger::explain_path_history(repo, args.path));
    return Rendered{explain_history_json(view), HumanOutput::text(display_explain_history(view))};
  }
  if (args.at) {
    const auto view = QUORL_TRY(ledger::explain_path_at_checkpoint(repo, args.path, args.at->id()));
    return Rendered{explain_checkpoint_json(view), HumanOutput::text(display_explain_checkpoint(view))};
  }
  if (args.candidate) {
    // Only a Candidate is explained as one; a failed read is answered as is.
    const ledger::RunView run = QUORL_TRY(ledger::show_run(repo, *args.candidate));
    if (!run.candidate) return std::unexpected(error::Error::run_not_candidate(*args.candidate));
  }
  if (args.candidate || args.run) {
    const history::RunId& run = args.candidate ? *args.candidate : *args.run;
    const auto view = QUORL_TRY(ledger::explain_run_path(repo, args.path, run));
    return Rendered{explain_run_json(view, args.candidate.has_value()), HumanOutput::text(display_explain_run(view))};
  }
  const auto view = QUORL_TRY(ledger::explain_path(repo, args.path));
  return Rendered{explain_json(view), HumanOutput::text(display_explain(view))};
}

}  // namespace quorl::cli
