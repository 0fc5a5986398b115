// The recorded definitions beside the replay checkpoint, read from the
// control directory where anyone who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted file is exactly what this program writes for the
// definitions it read, in strictly ascending ID order; anything else is no
// record, never a crash nor an allocation beyond the input.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/target.hpp"
#include "ledger/load/replay_checkpoint.hpp"

QUORL_FUZZ_TARGET(replay_definitions) {
  using namespace quorl;
  namespace rc = ledger::replay_checkpoint;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<std::vector<rc::RecordedDefinition>> parsed = rc::parse_definitions(bytes);
  if (!parsed) return 0;
  fuzz::accepted();
  for (std::size_t i = 1; i < parsed->size(); ++i)
    QUORL_FUZZ_REQUIRE("replay_definitions", (*parsed)[i - 1].id < (*parsed)[i].id,
                       "accepted definitions out of order");
  QUORL_FUZZ_REQUIRE("replay_definitions", rc::encode_definitions(*parsed) == bytes,
                     "accepted definitions are written as other bytes");
  return 0;
}
