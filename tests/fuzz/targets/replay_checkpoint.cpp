// The replay checkpoint file, read from the control directory where anyone
// who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted file is exactly the header this program would
// write for the header it read, followed by the body it declares; anything
// else is no checkpoint, never a crash nor an allocation beyond the input.
// The count of covered Events read from the first bytes alone is the one
// the header that parses declares.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/target.hpp"
#include "ledger/load/replay_checkpoint.hpp"

QUORL_FUZZ_TARGET(replay_checkpoint) {
  using namespace quorl;
  namespace rc = ledger::replay_checkpoint;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<std::uint64_t> declared = rc::covered_count_of(bytes);
  if (const std::optional<rc::Parsed> fixed = rc::parse_fixed(bytes))
    QUORL_FUZZ_REQUIRE("replay_checkpoint", declared == fixed->covered_count,
                       "the first bytes declare another count than the header");
  const std::optional<rc::Parsed> parsed = rc::parse(bytes);
  if (!parsed) return 0;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE("replay_checkpoint", parsed->header.body_length == parsed->body.size(),
                     "an accepted checkpoint declares another body length");
  QUORL_FUZZ_REQUIRE("replay_checkpoint", rc::encode_header(parsed->header) + std::string(parsed->body) == bytes,
                     "an accepted checkpoint is written as other bytes");
  return 0;
}
