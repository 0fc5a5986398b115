// The recorded definitions beside the replay checkpoint, read from the
// control directory where anyone who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted file is exactly what this program writes for the
// definitions it read, in strictly ascending ID order; anything else is no
// record, never a crash nor an allocation beyond the input. The record read
// where it lies, a window at a time, is proved by a pass exactly when the
// parser accepts it, hands out the same entries (each sample too), and its
// entries laid out as they lie are the file again.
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
  // Read where it lies, a window of one entry and of several at a time.
  for (const std::size_t window : {rc::kRecordedDefinitionLength, 3 * rc::kRecordedDefinitionLength + 1}) {
    const std::optional<rc::DefinitionsInPlace> in_place = rc::DefinitionsInPlace::of(std::string(bytes), window);
    std::vector<rc::RecordedDefinition> passed;
    rc::DefinitionsEncoder again(in_place ? in_place->size() : 0);
    bool proved = false;
    if (in_place) {
      rc::DefinitionsInPlace::Pass pass = in_place->pass();
      while (pass.next()) {
        QUORL_FUZZ_REQUIRE("replay_definitions", pass.at().id == pass.id(), "an entry read as another ID");
        passed.push_back(pass.at());
        again.add_entry(pass.entry());
      }
      proved = pass.proved();
      QUORL_FUZZ_REQUIRE("replay_definitions", proved == in_place->proved(), "two passes over one record disagree");
    }
    QUORL_FUZZ_REQUIRE("replay_definitions", parsed.has_value() == proved,
                       "the record read where it lies and the parsed record disagree on acceptance");
    if (!parsed) continue;
    QUORL_FUZZ_REQUIRE("replay_definitions", passed == *parsed, "the records hold other entries");
    for (std::size_t i = 0; i < parsed->size(); ++i)
      QUORL_FUZZ_REQUIRE("replay_definitions", in_place->sample(i) == std::optional((*parsed)[i]),
                         "a sample is another entry");
    QUORL_FUZZ_REQUIRE("replay_definitions", std::move(again).finish() == bytes,
                       "entries laid out as they lie are other bytes");
  }
  if (!parsed) return 0;
  fuzz::accepted();
  for (std::size_t i = 1; i < parsed->size(); ++i)
    QUORL_FUZZ_REQUIRE("replay_definitions", (*parsed)[i - 1].id < (*parsed)[i].id,
                       "accepted definitions out of order");
  QUORL_FUZZ_REQUIRE("replay_definitions", rc::encode_definitions(*parsed) == bytes,
                     "accepted definitions are written as other bytes");
  return 0;
}
