// The recorded Blob frames beside the replay checkpoint, read from the
// control directory where anyone who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted file is exactly what this program writes for the
// frames it proved, in strictly ascending digest order, each frame at least
// as long as a frame's header and trailer; anything else is no record, never
// a crash nor an allocation beyond the input.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/target.hpp"
#include "ledger/load/replay_checkpoint.hpp"

QUORL_FUZZ_TARGET(replay_blob_frames) {
  using namespace quorl;
  namespace rc = ledger::replay_checkpoint;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<std::vector<rc::RecordedBlobFrame>> parsed = rc::parse_blob_frames(bytes);
  if (!parsed) return 0;
  fuzz::accepted();
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    QUORL_FUZZ_REQUIRE("replay_blob_frames", (*parsed)[i].frame_length >= 64, "accepted a frame shorter than 64 bytes");
    if (i != 0)
      QUORL_FUZZ_REQUIRE("replay_blob_frames", (*parsed)[i - 1].digest < (*parsed)[i].digest,
                         "accepted frames out of order");
  }
  QUORL_FUZZ_REQUIRE("replay_blob_frames", rc::encode_blob_frames(*parsed) == bytes,
                     "accepted frames are written as other bytes");
  return 0;
}
