#include "base/digest.hpp"

namespace quorl::digest {

Hasher& Hasher::u16(std::uint16_t v) {
  const std::uint8_t b[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
  return update(b, sizeof b);
}

Hasher& Hasher::u32(std::uint32_t v) {
  const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                             std::uint8_t(v)};
  return update(b, sizeof b);
}

Hasher& Hasher::u64(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(v >> (56 - 8 * i));
  return update(b, sizeof b);
}

Digest domain_hash(std::string_view domain, std::string_view payload) {
  return Hasher::with_domain(domain).update(payload).finish();
}

}  // namespace quorl::digest
