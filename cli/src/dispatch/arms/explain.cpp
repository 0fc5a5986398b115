#include "dispatch/arms/explain.hpp"

#include "args/repository.hpp"
#include "ledger/explain/accepted.hpp"
#include "ledger/explain/checkpoint_path.hpp"
#include "ledger/explain/run_path.hpp"
#include "ledger/lists/runs.hpp"
#include "output/envelope.hpp"
#include "render/explain_json.hpp"
#include "render/explain_run_json.hpp"
#include "render/explain_run_text.hpp"
#include "render/explain_text.hpp"

namespace quorl::cli {

namespace {

// The rendering the output mode prints, the other left empty: an
// explanation's document and its text each cost as much as the walk that
// made the view (an attribution per revision), and only one is printed.
template <class View, class Json, class Text>
Rendered rendered(const GlobalOptions& globals, const View& view, Json&& document, Text&& text) {
  if (json_mode(globals.json, globals.human)) return Rendered{document(view), HumanOutput::text({})};
  return Rendered{nlohmann::json(), HumanOutput::text(text(view))};
}

}  // namespace

ArmResult run_explain(const ExplainArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  if (args.history) {
    const auto view = QUORL_TRY(ledger::explain_path_history(repo, args.path));
    return rendered(globals, view, explain_history_json, display_explain_history);
  }
  if (args.at) {
    const auto view = QUORL_TRY(ledger::explain_path_at_checkpoint(repo, args.path, args.at->id()));
    return rendered(globals, view, explain_checkpoint_json, display_explain_checkpoint);
  }
  if (args.candidate) {
    // Only a Candidate is explained as one; a failed read is answered as is.
    const ledger::RunView run = QUORL_TRY(ledger::show_run(repo, *args.candidate));
    if (!run.candidate) return std::unexpected(error::Error::run_not_candidate(*args.candidate));
  }
  if (args.candidate || args.run) {
    const history::RunId& run = args.candidate ? *args.candidate : *args.run;
    const auto view = QUORL_TRY(ledger::explain_run_path(repo, args.path, run));
    const bool candidate = args.candidate.has_value();
    return rendered(
        globals, view, [&](const ledger::ExplainRunView& v) { return explain_run_json(v, candidate); },
        display_explain_run);
  }
  const auto view = QUORL_TRY(ledger::explain_path(repo, args.path));
  return rendered(globals, view, explain_json, display_explain);
}

}  // namespace quorl::cli
