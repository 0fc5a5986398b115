#include "dispatch/arms/checkpoint.hpp"

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "dispatch/arms/arguments.hpp"
#include "checkpoint/inspect.hpp"
#include "error.hpp"
#include "grammar/commands/checkpoint.hpp"
#include "render/checkpoint_json.hpp"
#include "render/checkpoint_text.hpp"

namespace quorl::cli {
Dispatched run_checkpoint_show(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals) {
  const auto args = subcommand_arguments<CheckpointShowArguments>(extract_checkpoint_command(parsed));
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  const auto inspection = QUORL_TRY(checkpoint::inspect_checkpoint(repo, args.id));
  return CommandOutput{identity("checkpoint show"), checkpoint_inspection_json(inspection),
                       HumanOutput::text(display_checkpoint_inspection(inspection))};
}

}  // namespace quorl::cli
