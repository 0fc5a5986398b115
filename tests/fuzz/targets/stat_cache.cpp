// The stat cache of a root, read from the control directory where anyone
// who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted cache is exactly the bytes this program would
// write for the cache it read, its entries strictly ascending by path and
// each a regular file's; anything else is no cache, never a crash nor an
// allocation beyond the input.
#include <optional>
#include <string>

#include "checkpoint/stat_cache/stat_cache.hpp"
#include "fuzz/target.hpp"

QUORL_FUZZ_TARGET(stat_cache) {
  using namespace quorl;
  namespace sc = checkpoint::stat_cache;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<sc::Cache> parsed = sc::parse(bytes);
  if (!parsed) return 0;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE("stat_cache", sc::encode(*parsed) == bytes, "an accepted cache is written as other bytes");
  for (std::size_t i = 0; i < parsed->entries.size(); ++i) {
    const sc::Entry& entry = parsed->entries[i];
    QUORL_FUZZ_REQUIRE("stat_cache", S_ISREG(entry.mode), "an accepted entry is no regular file's");
    QUORL_FUZZ_REQUIRE("stat_cache", i == 0 || parsed->entries[i - 1].path < entry.path,
                       "accepted entries are out of order");
  }
  return 0;
}
