/*
 * Declares one leaf command whose four modes exclude each other, and copies its matches into a
 * struct. The exclusion lives in the table alone; the reader does not check it again.
 */
#include "grammar/commands/explain.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace explain_tables {

// Conflicts are space-separated spec ids, and each mode names the other three, so --at with --run
// is declared as a clash from both sides. A new mode needs its id added to all four strings. PATH
// is outside these rules and goes with each mode.
constexpr ArgSpec kExplainArgs[] = {
    positional("path", "PATH", path_value()).as_required(),
    flag("history", "history")
        .with_help("Return every accepted revision of this path, oldest first")
        .with_conflicts("at run candidate"),
    option("at", "at", "AT", typed<CheckpointId>())
        .with_help("Explain observed state and every association at one exact Checkpoint")
        .with_conflicts("history run candidate"),
    option("run", "run", "RUN", typed<history::RunId>())
        .with_help("Explain this path through one active, completed, Candidate, or failed Run")
        .with_conflicts("history at candidate"),
    option("candidate", "candidate", "CANDIDATE", typed<history::RunId>())
        .with_help("Explain this path through one retained Candidate Run")
        .with_conflicts("history at run"),
};
constexpr ArgSet kExplainSets[] = {{"Explain", kExplainArgs}};

}  // namespace explain_tables

constinit const CommandSpec kExplainCommand{
    .name = "explain",
    .about = "Explain exact, attempted, and accepted provenance for one repository-relative path",
    .arg_sets = explain_tables::kExplainSets,
};

}  // namespace grammar

grammar::Read<ExplainArguments> ExplainArguments::read(const grammar::Matches& explain) {
  ExplainArguments out;
  out.path = QUORL_TRY(explain.required<std::string>("path"));
  out.history = QUORL_TRY(explain.flag("history"));
  out.at = explain.optional<CheckpointId>("at");
  out.run = explain.optional<history::RunId>("run");
  // Run and candidate hold the same id type, so the lookup string is what keeps them apart.
  out.candidate = explain.optional<history::RunId>("candidate");
  return out;
}

}  // namespace quorl::cli
