// The stamp of an installed index, read from a file attribute that anyone
// who can write the file can set to any bytes.
//
// Input: the attribute's bytes.
//
// Properties: an accepted stamp is written back as exactly the bytes it was
// read from; anything else is no stamp, never a crash.
#include <optional>

#include "fuzz/target.hpp"
#include "ledger/index/stamp.hpp"

QUORL_FUZZ_TARGET(index_stamp) {
  using namespace quorl;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<ledger::index_stamp::Stamp> stamp = ledger::index_stamp::decode(bytes);
  if (!stamp) return 0;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE("index_stamp", ledger::index_stamp::encode(*stamp) == bytes,
                     "an accepted stamp is written as other bytes");
  return 0;
}
