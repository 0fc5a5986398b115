// BLAKE3 in plain hashing mode: every identity, fingerprint and request digest
// of the system is one running hash over a domain, one zero byte and a
// payload, fed in pieces without joining buffers.
//
// A payload given whole (domain_hash) is hashed with its whole chunks side
// by side through the library's multi-input kernel, to the same digest; from
// 4 MiB on, one 1 MiB subtree per item of the thread pool. A payload read a
// span at a time (an index image) is hashed the same way by
// digest_streamed.hpp.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <blake3.h>

namespace quorl::digest {

using Digest = std::array<std::uint8_t, 32>;

class Hasher {
 public:
  Hasher() { blake3_hasher_init(&state_); }

  // Starts a hash over `domain` followed by one 0x00 byte.
  static Hasher with_domain(std::string_view domain) {
    Hasher h;
    h.update(domain);
    h.u8(0);
    return h;
  }

  Hasher& update(const void* data, std::size_t size) {
    blake3_hasher_update(&state_, data, size);
    return *this;
  }
  Hasher& update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }
  Hasher& update(const Digest& d) { return update(d.data(), d.size()); }
  Hasher& u8(std::uint8_t v) { return update(&v, 1); }
  Hasher& u16(std::uint16_t v);
  Hasher& u32(std::uint32_t v);
  Hasher& u64(std::uint64_t v);

  Digest finish() const {
    Digest out;
    blake3_hasher_finalize(&state_, out.data(), out.size());
    return out;
  }

 private:
  blake3_hasher state_;
};

// BLAKE3 of `domain`, 0x00 and `payload`: the digest Hasher gives for the
// same bytes, made faster for a payload given whole (every Blob's identity).
Digest domain_hash(std::string_view domain, std::string_view payload);

// ---- Pages proved a unit at a time ----
//
// The keyed BLAKE3 digest of a page of exactly kPageBytes (64 KiB) is the
// root of a whole binary tree of its 64 chunks: the chaining values of its
// eight units of kPageUnitBytes (8 KiB, eight chunks each), joined pairwise
// under the key, give it. So a reader that holds a page's digest and its
// units' values, and has proved that those join to the digest, proves any
// unit alone by hashing its 8 KiB.
inline constexpr std::size_t kPageBytes = std::size_t{64} << 10;
inline constexpr std::size_t kPageUnitBytes = std::size_t{8} << 10;
inline constexpr std::size_t kPageUnits = kPageBytes / kPageUnitBytes;
using PageUnits = std::array<Digest, kPageUnits>;
// BLAKE3 keyed by `key` over `bytes`: the library's keyed hash.
Digest keyed_hash(const Digest& key, std::string_view bytes);
// The keyed digest of the kPageBytes at `page`, and its units' values into
// `units`.
Digest keyed_page_digest(const Digest& key, const char* page, PageUnits& units);
// The value of unit `unit` (below kPageUnits) of a page keyed `key`, from
// its kPageUnitBytes at `bytes`.
Digest keyed_unit_value(const Digest& key, std::size_t unit, const char* bytes);
// The keyed digest that `units` join to.
Digest keyed_units_root(const Digest& key, const PageUnits& units);

// The order of two digests as byte strings compared unsigned, the order of
// `std::array`'s own comparison. Identities are compared by every ordered
// map of the replay, so this compares eight bytes at a time inline instead
// of calling memcmp: the first differing word, read big-endian, decides.
inline std::strong_ordering compare(const Digest& a, const Digest& b) noexcept {
  for (std::size_t at = 0; at < a.size(); at += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    if (x != y) return __builtin_bswap64(x) <=> __builtin_bswap64(y);
  }
  return std::strong_ordering::equal;
}

}  // namespace quorl::digest
