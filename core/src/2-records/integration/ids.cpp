/*
 * Converts Conflict fingerprints to and from hexadecimal text and checks the kind of untyped
 * object identities for the Integration records.
 */
#include "ids.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "id/id.hpp"

namespace quorl::integration {

Result<ConflictFingerprint> ConflictFingerprint::parse(std::string_view text) {
  static constexpr id::HexReasons kReasons{"expected 64 lowercase hexadecimal digits",
                                           "expected lowercase hexadecimal digits"};
  // The two reasons are handed to the shared hex decoder, and the one it returns is appended to
  // the message below.
  auto bytes = id::decode_hex_32(text, kReasons);
  if (!bytes) return fail(error::Error::invalid_argument("invalid conflict fingerprint: " + bytes.error()));
  return ConflictFingerprint{*bytes};
}

std::string ConflictFingerprint::to_string() const {
  return id::encode_hex(bytes);
}

// The label opens the message, so pass the name of the field being checked.
Result<void> require_kind(std::string_view label, const id::ObjectId& object, id::ObjectKind expected) {
  if (object.kind == expected) return ok();
  return fail(error::Error::invalid_argument(format("{} {} has kind {}, expected {}", label, object,
                                                    id::as_str(object.kind), id::as_str(expected))));
}

}  // namespace quorl::integration
