// `run drift RUN [--checkpoint CP] [--detail-limit N]`: one Run's declared
// path scopes compared with the paths it changed up to an exact associated
// Checkpoint.
//
// Whether the Run exists, whether the Checkpoint belongs to it and whether
// the limit lies in 1..=1,000 are the core's questions: the grammar takes
// any unsigned 16-bit limit.
#pragma once

#include <cstdint>
#include <optional>

#include "grammar/arg_values.hpp"
#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
extern const CommandSpec kRunDriftCommand;
}  // namespace grammar

struct RunDriftArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kRunDriftCommand;

  history::RunId id;
  std::optional<CheckpointId> checkpoint;
  std::uint16_t detail_limit = 100;

  static grammar::Read<RunDriftArguments> read(const grammar::Matches& drift);
};

}  // namespace quorl::cli
