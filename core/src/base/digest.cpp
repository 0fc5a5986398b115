/*
 * Feeds integers into a running hash as fixed-width big-endian bytes, so a digest does not depend
 * on the host's byte order, and wraps the whole domain-then-payload sequence in a single call.
 */
#include "base/digest.hpp"

#include "base/canonical.hpp"

namespace quorl::digest {

namespace {

template <std::size_t N>
Hasher& update_big_endian(Hasher& h, std::uint64_t v) {
  const auto bytes = canonical::big_endian<N>(v);
  return h.update(bytes.data(), bytes.size());
}

}  // namespace

Hasher& Hasher::u16(std::uint16_t v) { return update_big_endian<2>(*this, v); }
Hasher& Hasher::u32(std::uint32_t v) { return update_big_endian<4>(*this, v); }
Hasher& Hasher::u64(std::uint64_t v) { return update_big_endian<8>(*this, v); }

Digest domain_hash(std::string_view domain, std::string_view payload) {
  return Hasher::with_domain(domain).update(payload).finish();
}

}  // namespace quorl::digest
