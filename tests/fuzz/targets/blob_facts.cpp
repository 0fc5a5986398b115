// The record of Blobs read whole, read from the control directory where
// anyone who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted file is exactly what this program writes for the
// entries it holds, in strictly ascending digest order, each file at least a
// frame long and each valid link target 1 to 1,023 bytes long; anything
// else is no record, never a crash nor an allocation beyond the input.
#include <optional>
#include <string>
#include <vector>

#include "checkpoint/tree/blob_record.hpp"
#include "fuzz/target.hpp"

QUORL_FUZZ_TARGET(blob_facts) {
  using namespace quorl;
  namespace br = checkpoint::blob_record;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<std::vector<br::Entry>> parsed = br::parse(bytes);
  if (!parsed) return 0;
  fuzz::accepted();
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const br::Entry& entry = (*parsed)[i];
    QUORL_FUZZ_REQUIRE("blob_facts", entry.identity.size >= 64, "accepted a file shorter than a frame");
    QUORL_FUZZ_REQUIRE("blob_facts", !entry.valid_symlink_target || (entry.length >= 1 && entry.length <= 1023),
                       "accepted a link target of impossible length");
    if (i != 0)
      QUORL_FUZZ_REQUIRE("blob_facts", (*parsed)[i - 1].digest < entry.digest, "accepted entries out of order");
  }
  QUORL_FUZZ_REQUIRE("blob_facts", br::encode(*parsed) == bytes, "accepted entries are written as other bytes");
  return 0;
}
