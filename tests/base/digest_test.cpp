#include "base/digest.hpp"

#include "base/digest_streamed.hpp"
#include "base/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quorl::digest {
namespace {
namespace digest_test {

constexpr std::size_t kChunk = 1024;

// The reference: the library's incremental hasher fed the same spans.
Digest hashed_in_spans(std::string_view domain, std::string_view payload) {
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
      ASSERT_EQ(domain_hash(domain, payload), hashed_in_spans(domain, payload))
          << "domain of " << domain.size() << " bytes, payload of " << size << " bytes at offset " << offset;
    }
  }
}

// Messages of several MiB are hashed a subtree of 1 MiB at a time on the
// pool: lengths around the blocks' boundaries, from the size where that
// starts, with and without the domain sharing the first chunk at its edge,
// given whole and in spans, on one thread and on several: always the
// library's digest.
TEST(DomainHash, LargeMessagesHashedBySubtreesEqualTheIncrementalHasher) {
  constexpr std::size_t kBlock = 1024 * kChunk;
  const std::string bytes = random_bytes(7 * kBlock + 3 * kChunk, 11);
  std::vector<std::size_t> lengths;
  for (std::size_t blocks : {4, 5, 6, 7})
    for (std::size_t delta : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 7})
      lengths.push_back(blocks * kBlock - kChunk + delta);
  lengths.push_back(4 * kBlock - 1);
  for (const std::string& domain : {std::string("quorl:replay-checkpoint:body:v1"), std::string(kChunk - 1, 'd')}) {
    for (const std::size_t length : lengths) {
      const std::size_t size = length - domain.size() - 1;
      const std::string_view payload(bytes.data(), size);
      const Digest expected = hashed_in_spans(domain, payload);
      const auto copied = [&](std::uint64_t offset, std::size_t wanted, char* buffer) -> const char* {
        EXPECT_LE(offset + wanted, size);
        std::memcpy(buffer, payload.data() + offset, wanted);
        return buffer;
      };
      for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        const thread_pool::ScopedThreadCount count(threads);
        EXPECT_EQ(domain_hash(domain, payload), expected) << "payload of " << size << " bytes on " << threads;
        EXPECT_EQ(domain_hash_streamed(domain, size, copied), std::optional(expected)) << size << " on " << threads;
      }
    }
  }
}

// A payload in spans of which one cannot be had has no digest, large or small.
TEST(DomainHash, ASpanThatCannotBeHadGivesNoDigest) {
  const std::string bytes = random_bytes(6 * 1024 * kChunk, 5);
  for (const std::size_t size : {std::size_t{3000}, bytes.size()}) {
    std::atomic<int> asked{0};
    // The span that holds the payload's middle byte is missing.
    const auto missing_one = [&](std::uint64_t offset, std::size_t wanted, char*) -> const char* {
      ++asked;
      return offset <= size / 2 && size / 2 < offset + wanted ? nullptr : bytes.data() + offset;
    };
    EXPECT_EQ(domain_hash_streamed("d", size, missing_one), std::nullopt) << size;
    EXPECT_GT(asked.load(), 0);
  }
}

}  // namespace digest_test
}  // namespace
}  // namespace quorl::digest
