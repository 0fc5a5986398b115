/*
 * Reads and writes conflict fingerprints as bare hex, and checks that an object id has the kind a
 * caller expects, reporting failures as invalid-argument errors.
 */
#include "ids.hpp"

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::integration {

Result<ConflictFingerprint> ConflictFingerprint::parse(std::string_view text) {
  auto bytes = encoding::hex_decode_exact(text, 32);
  if (!bytes) {
    // A wrong length gets its own reason; every other decoding fault is reported as a bad digit.
    const char* reason = bytes.error() == encoding::HexFault::Length
                             ? "expected 64 lowercase hexadecimal digits"
                             : "expected lowercase hexadecimal digits";
    return fail(error::Error::invalid_argument(std::string("invalid conflict fingerprint: ") + reason));
  }
  ConflictFingerprint f;
  __builtin_memcpy(f.bytes.data(), bytes->data(), f.bytes.size());
  return f;
}

std::string ConflictFingerprint::to_string() const {
  return id::encode_hex(bytes);
}

// Compares the kind only, not whether the object exists. `label` opens the message, so it should
// tell the reader which argument was wrong.
Result<void> require_kind(std::string_view label, const id::ObjectId& object, id::ObjectKind expected) {
  if (object.kind == expected) return ok();
  return fail(error::Error::invalid_argument(format("{} {} has kind {}, expected {}", label, object,
                                                    id::as_str(object.kind), id::as_str(expected))));
}

}  // namespace quorl::integration
