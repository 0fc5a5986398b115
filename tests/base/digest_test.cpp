#include "base/digest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quorl::digest {
namespace {
namespace digest_test {

constexpr std::size_t kChunk = 1024;

// The reference: the library's incremental hasher fed the same pieces.
Digest hashed_in_pieces(std::string_view domain, std::string_view payload) {
  return Hasher::with_domain(domain).update(payload).finish();
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Lengths of the whole message (domain, zero byte, payload) around each
// chunk boundary up to past the one-shot path's limit, where a wrong split
// of the tree or of the last chunk would show.
std::vector<std::size_t> message_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 9 * kChunk; ++n) lengths.push_back(n);
  for (std::size_t chunks = 10; chunks <= 260; ++chunks)
    for (std::size_t delta : {kChunk - 1, kChunk, kChunk + 1, kChunk + 64, kChunk + 65, kChunk + 500})
      lengths.push_back((chunks - 1) * kChunk + delta);
  return lengths;
}

TEST(DomainHash, EqualsTheIncrementalHasherForEveryShapeOfMessage) {
  const std::string bytes = random_bytes(262 * kChunk + 8, 7);
  // Domains of the objects' length, empty, filling the first chunk to its
  // last byte, and too long to share it.
  const std::vector<std::string> domains = {"quorl:blob:v1", "", std::string(kChunk - 2, 'd'),
                                            std::string(kChunk - 1, 'd'), std::string(kChunk, 'd'),
                                            std::string(2 * kChunk + 3, 'd')};
  for (const std::string& domain : domains) {
    for (std::size_t length : message_lengths()) {
      if (length < domain.size() + 1) continue;
      const std::size_t size = length - domain.size() - 1;
      // Payloads at every alignment the kernels may be handed.
      const std::size_t offset = length % 8;
      const std::string_view payload(bytes.data() + offset, size);
      ASSERT_EQ(domain_hash(domain, payload), hashed_in_pieces(domain, payload))
          << "domain of " << domain.size() << " bytes, payload of " << size << " bytes at offset " << offset;
    }
  }
}
}  // namespace digest_test
}  // namespace
}  // namespace quorl::digest
