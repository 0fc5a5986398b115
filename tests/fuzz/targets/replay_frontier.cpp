// The record of a checked frontier, read from the control directory where
// anyone who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted record is exactly the bytes this program would
// write for the seal it names; anything else is no record, never a crash.
#include <optional>
#include <string>

#include "fuzz/target.hpp"
#include "ledger/load/frontier_record.hpp"

QUORL_FUZZ_TARGET(replay_frontier) {
  using namespace quorl;
  namespace fr = ledger::frontier_record;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<digest::Digest> seal = fr::parse(bytes);
  if (!seal) return 0;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE("replay_frontier", fr::encode(*seal) == bytes, "an accepted record is written as other bytes");
  return 0;
}
