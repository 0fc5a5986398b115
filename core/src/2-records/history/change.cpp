/*
 * Checks, encodes and decodes Change records. The decoder reads the fields in the encoder's order
 * and hands them to make(), so the intent rule applies equally to new and stored records.
 */
#include "history/change.hpp"

#include "base/canonical.hpp"
#include "error/error.hpp"
#include "history/reader.hpp"

namespace quorl::history {

Result<Change> Change::make(Nonce nonce, ActorId creator, std::string intent) {
  // The sole check needed: the creator's type already fixes its kind.
  QUORL_CHECK(as_invalid_argument(check_text_length(intent, "Change intent", kMaxChangeIntentBytes)));
  return Change(nonce, creator, std::move(intent));
}

std::string Change::encode_canonical() const {
  canonical::Writer out;
  // The exact final size: nonce, creator digest, length prefix and intent. An intent of "fix"
  // takes 55 bytes.
  out.reserve(16 + 32 + 4 + intent_.size());
  out.raw(nonce_).raw(creator_.digest()).bytes(intent_);
  return std::move(out).take();
}

Result<Change> Change::decode_canonical(std::string_view payload) {
  HistoryReader reader(payload);
  const Nonce nonce = QUORL_TRY(reader.read_array<16>("Change nonce"));
  const auto creator = QUORL_TRY(reader.read_array<32>("Change creator digest"));
  std::string intent = QUORL_TRY(reader.read_string("Change intent", kMaxChangeIntentBytes));
  // Bytes left after the intent make the payload invalid.
  QUORL_CHECK(reader.finish("Change"));
  auto change = make(nonce, ActorId::from_digest(creator), std::move(intent));
  if (!change) return fail(wrap_decode_failure(change.error()));
  return change;
}

ChangeId Change::id() const { return ChangeId::for_payload(encode_canonical()); }

}  // namespace quorl::history
