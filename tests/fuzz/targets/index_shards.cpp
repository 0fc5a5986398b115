// The record of settled shards beside the index, read from the control
// directory where anyone who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted record is exactly the bytes this program would
// write for the record it read; its shards are strictly ascending by name and
// every listing time a valid time; anything else is no record, never a crash
// nor an allocation beyond the input.
#include <optional>
#include <string>

#include "fuzz/target.hpp"
#include "ledger/index/settled_shards.hpp"

QUORL_FUZZ_TARGET(index_shards) {
  using namespace quorl;
  namespace proof = ledger::index_proof;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<proof::SettledShards> parsed = proof::parse_settled(bytes);
  if (!parsed) return 0;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE("index_shards", proof::encode_settled(*parsed) == bytes,
                     "an accepted record is written as other bytes");
  for (std::size_t i = 0; i < parsed->shards.size(); ++i) {
    const proof::SettledShard& shard = parsed->shards[i];
    QUORL_FUZZ_REQUIRE("index_shards", i == 0 || parsed->shards[i - 1].name < shard.name,
                       "accepted shards are out of order");
    QUORL_FUZZ_REQUIRE("index_shards", shard.listed_at.tv_nsec >= 0 && shard.listed_at.tv_nsec < 1'000'000'000,
                       "an accepted listing time is no time");
  }
  return 0;
}
