// `run context (--run R | --change C --actor A --base-checkpoint CP)
// [--operation OP] [--target T]* [--path-scope SCOPE]* [--tag TAG]*
// [--attempt-limit N] [--overlap-limit N] [--document-version 1..3]
// [--detail full|summary] [--expand candidate|evidence]*`: the bounded
// handoff for an existing or prospective Run.
//
// The grammar refuses --run beside any prospective option and a partial
// prospective subject; it accepts a command line naming no subject at all,
// and --detail or --expand with any version: both are refused when the
// command runs. The limits are any unsigned 16-bit value (the query bounds
// them); path scopes are kept as the raw argument bytes until then. Only
// --expand splits its values at commas.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
extern const CommandSpec kRunContextCommand;
}  // namespace grammar

struct RunContextArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRunContextCommand;

  std::optional<history::RunId> run;
  std::optional<history::ChangeId> change;
  std::optional<history::ActorId> actor;
  std::optional<CheckpointId> base_checkpoint;
  std::optional<std::string> operation;
  std::vector<std::string> target;
  std::vector<std::string> path_scope;  // raw bytes, not yet read as scopes
  std::vector<std::string> tag;
  std::uint16_t attempt_limit = 20;
  std::uint16_t overlap_limit = 50;
  std::uint16_t document_version = 3;
  std::optional<ListDetailArgument> detail;
  std::vector<RunContextExpansionArgument> expand;

  static grammar::Read<RunContextArguments> read(const grammar::Matches& context);
};

}  // namespace quorl::cli
