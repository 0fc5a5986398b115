#include "dispatch/arms/explain.hpp"

#include "args/repository.hpp"
#include "ledger/explain/accepted.hpp"
#include "render/explain_json.hpp"
#include "render/explain_text.hpp"

namespace quorl::cli {

ArmResult run_explain(const ExplainArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  if (args.history) {
    const auto view = QUORL_TRY(ledger::explain_path_history(repo, args.path));
    return Rendered{explain_history_json(view), HumanOutput::text(display_explain_history(view))};
  }
  const auto view = QUORL_TRY(ledger::explain_path(repo, args.path));
  return Rendered{explain_json(view), HumanOutput::text(display_explain(view))};
}

}  // namespace quorl::cli
