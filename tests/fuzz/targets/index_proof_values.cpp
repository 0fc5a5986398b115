// The proof record's values beside the index, read from the control
// directory where anyone who can write there can leave any bytes.
//
// Input: the file's bytes.
//
// Properties: accepted values are whole values, each list within the room
// the file keeps for it and the file exactly as long as its rooms; written
// whole again they read back as the same lists; anything else is no values,
// never a crash nor an allocation beyond the input.
#include <optional>
#include <string>

#include "fuzz/target.hpp"
#include "ledger/index/proof_values.hpp"

QUORL_FUZZ_TARGET(index_proof_values) {
  using namespace quorl;
  namespace proof = ledger::index_proof;
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<proof::HeldValues> parsed = proof::parse_values(bytes);
  if (!parsed) return 0;
  fuzz::accepted();
  std::uint64_t rooms = 0;
  for (std::size_t k = 0; k < proof::kValueLists; ++k) {
    QUORL_FUZZ_REQUIRE("index_proof_values",
                       parsed->lists[k].size() % 32 == 0 && parsed->lists[k].size() / 32 <= parsed->room[k],
                       "an accepted list is not whole values within its room");
    rooms += parsed->room[k];
  }
  QUORL_FUZZ_REQUIRE("index_proof_values", bytes.size() == proof::kValuesHeaderLength + 32 * rooms,
                     "accepted values lie in a file of another length");
  proof::ValueLists lists{};
  for (std::size_t k = 0; k < proof::kValueLists; ++k) lists[k] = parsed->lists[k];
  const std::optional<std::string> written = proof::encode_values(lists);
  QUORL_FUZZ_REQUIRE("index_proof_values", written.has_value(), "accepted values cannot be written");
  const std::optional<proof::HeldValues> again = proof::parse_values(*written);
  QUORL_FUZZ_REQUIRE("index_proof_values", again && again->lists == parsed->lists,
                     "accepted values written whole read back as others");
  return 0;
}
