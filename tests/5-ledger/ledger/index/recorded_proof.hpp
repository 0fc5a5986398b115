// A proof record of a 5 MiB image as a writer leaves it, with the status of
// the file it was recorded for: what the record's tests and its values'
// tests start from. Header-only, since the test build compiles only
// *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "ledger/index/insert_statements.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/stamp.hpp"

namespace quorl::ledger::index_proof::test {

// A record of a 5 MiB image as a writer leaves it, with the file status it
// was recorded for.
struct Recorded {
  Record record;
  struct stat status {};
};

inline Recorded recorded() {
  std::mt19937 random(7);
  std::string image(5 << 20, '\0');
  for (char& c : image) c = static_cast<char>(random());
  Recorded out;
  const auto spans = [&](std::uint64_t offset, std::size_t, char*) -> const char* { return image.data() + offset; };
  const std::optional<digest::Digest> digest =
      digest::domain_hash_streamed(index_stamp::kImageDomain, image.size(), spans, out.record.subtrees);
  EXPECT_TRUE(digest);
  out.status.st_dev = 64769;
  out.status.st_ino = 4242;
  out.status.st_mode = S_IFREG | 0600;
  out.status.st_size = static_cast<off_t>(image.size());
  out.status.st_mtim = {1'700'000'000, 123};
  out.status.st_ctim = {1'700'000'001, 456};
  out.record.stamp = *index_stamp::make(14, 300, std::string(64, 'a'), *digest, image.size(),
                                        index_stamp::FileIdentity::of(out.status));
  out.record.identity = unix_fs::FileIdentity::of(out.status);
  for (std::size_t t = 0; t < index_writer::kTableInserts.size(); ++t) out.record.table_rows.push_back(10 * t + 1);
  // Values of an Event set of 140,000 IDs (their bytes are not checked here).
  out.record.event_set.length = 32 * 140'000;
  for (std::size_t i = 0; i < 32 * (5 + 69); ++i) out.record.event_set.units.push_back(static_cast<std::uint8_t>(i * 7));
  out.record.event_set.values.assign(out.record.event_set.units.begin(), out.record.event_set.units.begin() + 32 * 5);
  out.record.event_set.units.erase(out.record.event_set.units.begin(), out.record.event_set.units.begin() + 32 * 5);
  return out;
}

// Holds every block of image values read from a file (a load holds only
// those a write reaches); false when one cannot be held.
inline bool hold_all(digest::SubtreeValues& image) {
  for (std::size_t b = 0; b < image.held.size(); ++b)
    if (!digest::hold_block(index_stamp::kImageDomain, image, b)) return false;
  return true;
}

}  // namespace quorl::ledger::index_proof::test
