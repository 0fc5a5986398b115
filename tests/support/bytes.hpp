// Byte-building helpers shared by the tests: canonical big-endian integers,
// length prefixes, hexadecimal, and digests, nonces and identities filled
// with one byte. Header-only, since the test build compiles only *_test.cpp
// files.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "id/id.hpp"

namespace quorl::test {

// Bytes from hexadecimal digits of either case; spaces only separate fields
// for the reader. A malformed fixture fails the test that wrote it.
inline std::string unhex(std::string_view hex) {
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    ADD_FAILURE() << "not a hexadecimal digit: " << c;
    return 0;
  };
  std::string out;
  int pending = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    if (pending < 0) {
      pending = nibble(c);
    } else {
      out.push_back(static_cast<char>(pending << 4 | nibble(c)));
      pending = -1;
    }
  }
  if (pending >= 0) ADD_FAILURE() << "odd number of hexadecimal digits: " << hex;
  return out;
}

inline std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string be64(std::uint64_t v) {
  return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}

// A u32 length, then the bytes: a canonical byte string or text.
inline std::string prefixed(std::string_view bytes) {
  return be32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes);
}

// `n` copies of `byte`; by default the 32 raw bytes of a digest.
inline std::string raw(std::uint8_t byte, std::size_t n = 32) { return std::string(n, static_cast<char>(byte)); }

// Flips the lowest bit of the byte `offset` into `run`, which must lie in
// `bytes` exactly once (a damage that hits one known record, not another
// with the same bytes); fails, changing nothing, otherwise.
inline testing::AssertionResult flip_in_unique_run(std::string& bytes, std::string_view run, std::size_t offset) {
  const std::size_t at = bytes.find(run);
  if (at == std::string::npos) return testing::AssertionFailure() << "the run is not in the bytes";
  if (bytes.rfind(run) != at) return testing::AssertionFailure() << "the run lies more than once in the bytes";
  if (offset >= run.size()) return testing::AssertionFailure() << "the offset lies past the run";
  bytes[at + offset] = static_cast<char>(bytes[at + offset] ^ 0x01);
  return testing::AssertionSuccess();
}

// A digest whose 32 bytes are all `byte`.
inline id::Digest filled(std::uint8_t byte) {
  id::Digest d;
  d.fill(byte);
  return d;
}

// The identity of kind `kind` over filled(byte).
inline id::ObjectId oid(id::ObjectKind kind, std::uint8_t byte) { return {kind, filled(byte)}; }

// The identity of the Blob holding `bytes`.
inline id::ObjectId blob_id(std::string_view bytes) { return id::ObjectId::for_payload(id::ObjectKind::Blob, bytes); }

// A typed identifier over filled(byte): typed<history::RunId>(0x22).
template <class Id>
Id typed(std::uint8_t byte) {
  return Id::from_digest(filled(byte));
}

// A record nonce whose 16 bytes are all `byte`.
inline std::array<std::uint8_t, 16> nonce(std::uint8_t byte) {
  std::array<std::uint8_t, 16> n;
  n.fill(byte);
  return n;
}

}  // namespace quorl::test
