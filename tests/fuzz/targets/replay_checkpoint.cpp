// The replay checkpoint file, read from the control directory where anyone
// who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted file is exactly the header this program would
// write for the header it read, followed by the body it declares; anything
// else is no checkpoint, never a crash nor an allocation beyond the input.
// An accepted file lists one proved digest per page of its body, and the
// units' values of each whole page as they lie (proved where they are used).
// The count of covered Events read from the first bytes alone is the one
// the header that parses declares. Taken a group at a time, as a load takes
// the groups it needs, the groups of a proved header, with its table of
// pages, are accepted exactly when the whole file is.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/target.hpp"
#include "ledger/load/replay_checkpoint.hpp"

QUORL_FUZZ_TARGET(replay_checkpoint) {
  using namespace quorl;
  namespace rc = ledger::replay_checkpoint;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<std::uint64_t> declared = rc::covered_count_of(bytes);
  const std::optional<rc::Parsed> fixed = rc::parse_fixed(bytes);
  if (fixed)
    QUORL_FUZZ_REQUIRE("replay_checkpoint", declared == fixed->covered_count,
                       "the first bytes declare another count than the header");
  const std::optional<rc::Parsed> parsed = rc::parse(bytes);
  if (fixed) {
    bool every_group = true;
    std::vector<rc::CoveredEvent> events;
    std::size_t at = rc::kHeaderLength;
    for (std::size_t shard = 0; shard < rc::kGroupCount; ++shard) {
      const std::size_t length = static_cast<std::size_t>(fixed->groups[shard].count) * rc::kCoveredEventLength;
      every_group = rc::take_group(bytes.substr(at, length), static_cast<std::uint8_t>(shard), fixed->groups[shard],
                                   events) &&
                    every_group;
      at += length;
    }
    // Then the table of pages, which lies after the groups.
    rc::Header header = fixed->header;
    const std::size_t table = rc::pages_of(header.body_length) * rc::kPageDigestLength;
    const bool pages = rc::take_pages(bytes.substr(at, table), header);
    QUORL_FUZZ_REQUIRE("replay_checkpoint", (every_group && pages) == parsed.has_value(),
                       "the groups and pages taken one by one and the whole file disagree");
  }
  if (!parsed) return 0;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE("replay_checkpoint", parsed->header.body_length == parsed->body.size(),
                     "an accepted checkpoint declares another body length");
  QUORL_FUZZ_REQUIRE("replay_checkpoint", parsed->header.pages.size() == rc::pages_of(parsed->body.size()),
                     "an accepted checkpoint lists another count of pages");
  QUORL_FUZZ_REQUIRE("replay_checkpoint", parsed->header.units.size() == rc::whole_pages_of(parsed->body.size()),
                     "an accepted checkpoint lists another count of whole pages' units");
  QUORL_FUZZ_REQUIRE("replay_checkpoint", rc::encode_header(parsed->header) + std::string(parsed->body) == bytes,
                     "an accepted checkpoint is written as other bytes");
  return 0;
}
