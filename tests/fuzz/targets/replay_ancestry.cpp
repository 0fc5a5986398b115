// The recorded Checkpoint ancestry beside the replay checkpoint, read from
// the control directory where anyone who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted file is exactly what this program writes for the
// Checkpoints it records, in strictly ascending digest order, every parent
// recorded and every generation the one its parents give (so no cycle can
// be accepted); anything else is no record, never a crash nor an allocation
// beyond the input.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/target.hpp"
#include "ledger/load/replay_checkpoint.hpp"

QUORL_FUZZ_TARGET(replay_ancestry) {
  using namespace quorl;
  namespace rc = ledger::replay_checkpoint;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<std::vector<rc::RecordedCheckpoint>> parsed = rc::parse_ancestry(bytes);
  if (!parsed) return 0;
  fuzz::accepted();
  const auto find = [&](const id::Digest& digest) -> const rc::RecordedCheckpoint* {
    for (const rc::RecordedCheckpoint& checkpoint : *parsed)
      if (checkpoint.digest == digest) return &checkpoint;
    return nullptr;
  };
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const rc::RecordedCheckpoint& checkpoint = (*parsed)[i];
    if (i > 0)
      QUORL_FUZZ_REQUIRE("replay_ancestry", (*parsed)[i - 1].digest < checkpoint.digest,
                         "accepted Checkpoints out of order");
    std::uint64_t generation = 0;
    for (const id::Digest& parent : checkpoint.parents) {
      const rc::RecordedCheckpoint* recorded = find(parent);
      QUORL_FUZZ_REQUIRE("replay_ancestry", recorded != nullptr, "accepted a parent that is not recorded");
      QUORL_FUZZ_REQUIRE("replay_ancestry", recorded->generation < checkpoint.generation,
                         "accepted a parent that is not below its child");
      generation = std::max(generation, recorded->generation + 1);
    }
    QUORL_FUZZ_REQUIRE("replay_ancestry", generation == checkpoint.generation,
                       "accepted a generation its parents do not give");
  }
  QUORL_FUZZ_REQUIRE("replay_ancestry", rc::encode_ancestry(*parsed) == bytes,
                     "accepted ancestry is written as other bytes");
  return 0;
}
