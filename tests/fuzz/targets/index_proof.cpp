// The proof record beside the index, read from the control directory where
// anyone who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted record is written back as exactly the bytes it
// was read from, and its head, read alone as a strict read reads it, is
// the record's own; an accepted head is the head of the record it makes
// with any body, written back byte for byte; anything else is no record
// and no head, never a crash nor an allocation beyond the input.
#include <optional>

#include "fuzz/target.hpp"
#include "ledger/index/proof_record.hpp"

QUORL_FUZZ_TARGET(index_proof) {
  using namespace quorl;
  namespace proof = ledger::index_proof;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<proof::Head> head = proof::parse_head(bytes);
  const std::optional<proof::Record> record = proof::parse(bytes);
  if (!head) {
    QUORL_FUZZ_REQUIRE("index_proof", !record, "an accepted record has no head");
    return 0;
  }
  fuzz::accepted();
  if (record) {
    QUORL_FUZZ_REQUIRE("index_proof", proof::encode(*record) == bytes, "an accepted record is written as other bytes");
    QUORL_FUZZ_REQUIRE("index_proof",
                       head->stamp == record->stamp && head->identity == record->identity &&
                           head->events == record->events,
                       "the head of an accepted record is not the record's");
  }
  // The head's bytes begin every record made of it; the preamble's last
  // four bytes give their length.
  const std::string written = proof::encode(proof::Record{head->stamp, head->identity, {}, {}, head->events, {}});
  std::size_t length = 0;
  for (std::size_t at = 12; at < 16; ++at) length = length << 8 | static_cast<unsigned char>(written[at]);
  QUORL_FUZZ_REQUIRE("index_proof", length <= bytes.size() && bytes.substr(0, length) == written.substr(0, length),
                     "an accepted head is written as other bytes");
  return 0;
}
