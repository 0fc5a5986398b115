/*
 * Declares the `run drift` leaf, which the `run` group lists among its subcommands, and reads its
 * matches into RunDriftArguments by the ids used in the table.
 */
#include "grammar/commands/run_drift.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace run_drift_tables {

constexpr ArgSpec kDriftArgs[] = {
    positional("id", "ID", typed<history::RunId>()).as_required(),
    option("checkpoint", "checkpoint", "CHECKPOINT", typed<CheckpointId>()),
    option("detail_limit", "detail-limit", "DETAIL_LIMIT", u16_value())
        .with_default("100")
        .with_help("Shared maximum across all returned detail collections"),
};
constexpr ArgSet kDriftSets[] = {{"Drift", kDriftArgs}};

}  // namespace run_drift_tables

constinit const CommandSpec kRunDriftCommand{
    .name = "drift",
    .about = "Compare one Run's declarations with an exact associated Checkpoint",
    .arg_sets = run_drift_tables::kDriftSets,
};

}  // namespace grammar

grammar::Read<RunDriftArguments> RunDriftArguments::read(const grammar::Matches& drift) {
  auto id = QUORL_TRY(drift.required<history::RunId>("id"));
  auto checkpoint = drift.optional<CheckpointId>("checkpoint");
  // The default of 100 makes this required read succeed when --detail-limit is omitted. An omitted
  // Checkpoint, by contrast, is passed on as an empty optional, leaving the choice to the command.
  const auto limit = QUORL_TRY(drift.required<std::uint16_t>("detail_limit"));
  return RunDriftArguments{id, checkpoint, limit};
}

}  // namespace quorl::cli
