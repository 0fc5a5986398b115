/*
 * Gathers the six query subcommands into one command group and supplies the argument table and the
 * reader of query correlate. The table files each argument under an id; the reader asks the
 * Matches for those same ids and builds the typed struct. The other five subcommands are only
 * pointed to here.
 */
#include "grammar/commands/query.hpp"

#include "grammar/commands/query_current_origin.hpp"
#include "grammar/commands/query_origin.hpp"
#include "grammar/commands/query_regression.hpp"
#include "grammar/commands/query_select.hpp"
#include "grammar/commands/query_semantic_diff.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace query_tables {

// The first string of an entry is the id that read looks up, and the second string of an option is
// its long spelling: maximum_candidate_pairs against --maximum-candidate-pairs. An id changed here
// must change in read too. The order of the two positionals decides which argument becomes before.
constexpr ArgSpec kCorrelateArgs[] = {
    positional("before", "BEFORE", typed<CheckpointId>()).as_required(),
    positional("after", "AFTER", typed<CheckpointId>()).as_required(),
    option("path", "path", "PATH", os_string_value()),
    option("maximum_candidate_pairs", "maximum-candidate-pairs", "MAXIMUM_CANDIDATE_PAIRS", u64_value())
        .with_default("4096"),
    option("maximum_candidates_per_target", "maximum-candidates-per-target", "MAXIMUM_CANDIDATES_PER_TARGET",
           u64_value())
        .with_default("64"),
};
constexpr ArgSet kCorrelateSets[] = {{"Correlate", kCorrelateArgs}};

}  // namespace query_tables

constinit const CommandSpec kQueryCorrelateCommand{
    .name = "correlate",
    .about = "Correlate exact and modified move/copy candidates without changing Integration behavior",
    .arg_sets = query_tables::kCorrelateSets,
};

namespace query_tables {
// These are addresses of constants, fixed before run time wherever the object is defined, so no
// start-up order between sources matters.
constexpr const CommandSpec* kQuerySubcommands[] = {&kQuerySelectCommand,       &kQueryOriginCommand,
                                                    &kQueryCurrentOriginCommand, &kQueryCorrelateCommand,
                                                    &kQueryRegressionCommand,    &kQuerySemanticDiffCommand};
}  // namespace query_tables

constinit const CommandSpec kQueryCommand{
    .name = "query",
    .about = "Run bounded versioned discovery and provenance projections",
    .subcommands = query_tables::kQuerySubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<QueryCorrelateArguments> QueryCorrelateArguments::read(const grammar::Matches& correlate) {
  const auto before = QUORL_TRY(correlate.required<CheckpointId>("before"));
  const auto after = QUORL_TRY(correlate.required<CheckpointId>("after"));
  auto path = correlate.optional<std::string>("path");
  const auto pairs = QUORL_TRY(correlate.required<std::uint64_t>("maximum_candidate_pairs"));
  const auto per_target = QUORL_TRY(correlate.required<std::uint64_t>("maximum_candidates_per_target"));
  // The struct is filled by position. before and after share a type, as do pairs and per_target,
  // so swapping either two would still compile.
  return QueryCorrelateArguments{before, after, std::move(path), pairs, per_target};
}

}  // namespace quorl::cli
