// The record of Event shards, read from the control directory where anyone
// who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted record is exactly the bytes this program would
// write for the record it read; its shards are strictly ascending by name,
// its added Events strictly ascending by digest and each in a recorded
// shard, and every listing time a valid time; anything else is no record,
// never a crash nor an allocation beyond the input.
#include <optional>
#include <string>

#include "fuzz/target.hpp"
#include "ledger/load/shard_record.hpp"

QUORL_FUZZ_TARGET(event_shards) {
  using namespace quorl;
  namespace sr = ledger::shard_record;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<sr::Record> parsed = sr::parse(bytes);
  if (!parsed) return 0;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE("event_shards", sr::encode(*parsed) == bytes, "an accepted record is written as other bytes");
  for (std::size_t i = 0; i < parsed->shards.size(); ++i) {
    const sr::Shard& shard = parsed->shards[i];
    QUORL_FUZZ_REQUIRE("event_shards", i == 0 || parsed->shards[i - 1].name < shard.name,
                       "accepted shards are out of order");
    QUORL_FUZZ_REQUIRE("event_shards", shard.gathered_at.tv_nsec >= 0 && shard.gathered_at.tv_nsec < 1'000'000'000,
                       "an accepted listing time is no time");
  }
  for (std::size_t i = 0; i < parsed->added.size(); ++i) {
    const sr::Added& added = parsed->added[i];
    QUORL_FUZZ_REQUIRE("event_shards", i == 0 || parsed->added[i - 1].digest < added.digest,
                       "accepted added Events are out of order");
    bool recorded = false;
    for (const sr::Shard& shard : parsed->shards) recorded = recorded || shard.name == added.digest[0];
    QUORL_FUZZ_REQUIRE("event_shards", recorded, "an accepted added Event lies in no recorded shard");
  }
  return 0;
}
