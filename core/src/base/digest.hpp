// BLAKE3 in plain hashing mode: every identity, fingerprint and request digest
// of the system is one running hash over a domain, one zero byte and a
// payload, fed in pieces without joining buffers.
#pragma once

#include <array>
#include <cstdint>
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

// BLAKE3 of `domain`, 0x00 and `payload`.
Digest domain_hash(std::string_view domain, std::string_view payload);

}  // namespace quorl::digest
