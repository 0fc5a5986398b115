// The recorded definitions beside the replay checkpoint, read from the
// control directory where anyone who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted file is exactly what this program writes for the
// definitions it read, in strictly ascending ID order; anything else is no
// record, never a crash nor an allocation beyond the input. The record kept
// as its bytes accepts exactly the same files, holds the same entries, and
// its entries laid out as they lie are the file again.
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
  const std::optional<rc::DefinitionsInPlace> in_place = rc::DefinitionsInPlace::of(std::string(bytes));
  QUORL_FUZZ_REQUIRE("replay_definitions", parsed.has_value() == in_place.has_value(),
                     "the record kept as bytes and the parsed record disagree on acceptance");
  if (!parsed) return 0;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE("replay_definitions", in_place->size() == parsed->size(), "the records hold other counts");
  rc::DefinitionsEncoder again(in_place->size());
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    QUORL_FUZZ_REQUIRE("replay_definitions", in_place->at(i) == (*parsed)[i] && in_place->id(i) == (*parsed)[i].id,
                       "the records hold other entries");
    again.add_entry(in_place->entry(i));
  }
  QUORL_FUZZ_REQUIRE("replay_definitions", std::move(again).finish() == bytes,
                     "entries laid out as they lie are other bytes");
  for (std::size_t i = 1; i < parsed->size(); ++i)
    QUORL_FUZZ_REQUIRE("replay_definitions", (*parsed)[i - 1].id < (*parsed)[i].id,
                       "accepted definitions out of order");
  QUORL_FUZZ_REQUIRE("replay_definitions", rc::encode_definitions(*parsed) == bytes,
                     "accepted definitions are written as other bytes");
  return 0;
}
