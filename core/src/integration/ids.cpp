#include "ids.hpp"

#include "../encoding.hpp"
#include "../error.hpp"

namespace quorl::integration {

Result<ConflictFingerprint> ConflictFingerprint::parse(std::string_view text) {
  auto bytes = encoding::hex_decode_exact(text, 32);
  if (!bytes) {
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
  return encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quorl::integration
