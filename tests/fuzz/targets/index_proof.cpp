// The proof record beside the index, read from the control directory where
// anyone who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: an accepted record is written back as exactly the bytes it
// was read from; anything else is no record, never a crash nor an
// allocation beyond the input.
#include <optional>

#include "fuzz/target.hpp"
#include "ledger/index/proof_record.hpp"

QUORL_FUZZ_TARGET(index_proof) {
  using namespace quorl;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<ledger::index_proof::Record> record = ledger::index_proof::parse(bytes);
  if (!record) return 0;
  fuzz::accepted();
  QUORL_FUZZ_REQUIRE("index_proof", ledger::index_proof::encode(*record) == bytes,
                     "an accepted record is written as other bytes");
  return 0;
}
