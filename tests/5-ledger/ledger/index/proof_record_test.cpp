// The proof record beside the index: its bytes read back as written and
// nothing else, and the rules by which it stands for the installed file.
#include "ledger/index/proof_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ledger/index/insert_statements.hpp"

namespace quorl::ledger::index_proof {
namespace {
namespace proof_record_test {

// A record of a 5 MiB image as a writer leaves it, with the file status it
// was recorded for.
struct Recorded {
  Record record;
  struct stat status {};
};

Recorded recorded() {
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
  return out;
}

bool same(const Record& a, const Record& b) {
  return a.stamp == b.stamp && a.identity == b.identity && a.table_rows == b.table_rows &&
         a.subtrees.length == b.subtrees.length && a.subtrees.values == b.subtrees.values &&
         a.subtrees.units == b.subtrees.units && a.events == b.events;
}

// The same record proving a namespace of two shards, the second racy and so
// listed by name.
Record with_namespace(const Record& base) {
  Record record = base;
  NamespaceProof proof;
  proof.taken_at = {1'700'000'100, 250};
  proof.shards.push_back({0x00, base.identity, 7, std::nullopt});
  id::Digest low{};
  id::Digest high{};
  low[0] = high[0] = 0xfe;
  low[31] = 1;
  high[31] = 2;
  proof.shards.push_back({0xfe, base.identity, 2, std::vector{low, high}});
  record.events = std::move(proof);
  return record;
}

}  // namespace proof_record_test

using namespace proof_record_test;

TEST(ProofRecord, ReadsBackWhatWasWrittenAndRefusesEveryOtherByte) {
  const Recorded r = recorded();
  const std::string bytes = encode(r.record);
  const std::optional<Record> parsed = parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(same(*parsed, r.record));
  EXPECT_EQ(encode(*parsed), bytes);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string other_version = bytes;
  other_version[11] ^= 1;
  const std::vector<Case> refused = {
      {"empty", ""},
      {"the digest alone", bytes.substr(bytes.size() - 32)},
      {"one byte short", bytes.substr(0, bytes.size() - 1)},
      {"one byte long", bytes + '\0'},
      {"another layout version", other_version},
  };
  for (const Case& c : refused) EXPECT_FALSE(parse(c.bytes)) << c.name;
  // Every single flipped bit is refused (here every 97th byte's).
  for (std::size_t at = 0; at < bytes.size(); at += 97) {
    std::string flipped = bytes;
    flipped[at] ^= 0x10;
    EXPECT_FALSE(parse(flipped)) << "byte " << at;
  }
}

// A record that proves its namespace reads back whole; one whose shards or
// names are out of order, even sealed anew, is no record.
TEST(ProofRecord, KeepsTheNamespaceItProvesAndRefusesOneOutOfOrder) {
  const Record record = with_namespace(recorded().record);
  const std::string bytes = encode(record);
  const std::optional<Record> parsed = parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(same(*parsed, record));
  EXPECT_EQ(encode(*parsed), bytes);
  struct Case {
    const char* name;
    std::function<void(NamespaceProof&)> change;
  };
  const std::vector<Case> refused = {
      {"shards out of order", [](NamespaceProof& p) { std::swap(p.shards[0], p.shards[1]); }},
      {"a shard twice", [](NamespaceProof& p) { p.shards[1].name = p.shards[0].name; }},
      {"names out of order", [](NamespaceProof& p) { std::swap((*p.shards[1].names)[0], (*p.shards[1].names)[1]); }},
      {"a name twice", [](NamespaceProof& p) { (*p.shards[1].names)[1] = (*p.shards[1].names)[0]; }},
      {"a name of another shard", [](NamespaceProof& p) { (*p.shards[1].names)[1][0] = 0xff; }},
      {"nanoseconds past a second", [](NamespaceProof& p) { p.taken_at.tv_nsec = 1'000'000'000; }},
  };
  for (const Case& c : refused) {
    Record changed = record;
    c.change(*changed.events);
    EXPECT_FALSE(parse(encode(changed))) << c.name;
  }
  // A count its names do not reach reads past the bytes.
  Record short_names = record;
  short_names.events->shards[1].count = 3;
  EXPECT_FALSE(parse(encode(short_names)));
}

TEST(ProofRecord, StandsForTheFileOnlyWhileEveryRuleHolds) {
  const Recorded r = recorded();
  EXPECT_TRUE(stands_for(r.record, r.record.stamp, r.status));
  struct Case {
    const char* name;
    std::function<void(Record&, index_stamp::Stamp&, struct stat&)> change;
  };
  const std::vector<Case> cases = {
      {"the status-change time moved", [](Record&, index_stamp::Stamp&, struct stat& s) { ++s.st_ctim.tv_nsec; }},
      {"the mtime moved", [](Record&, index_stamp::Stamp&, struct stat& s) { ++s.st_mtim.tv_sec; }},
      {"another inode", [](Record&, index_stamp::Stamp&, struct stat& s) { ++s.st_ino; }},
      {"another size", [](Record&, index_stamp::Stamp&, struct stat& s) { s.st_size += 4096; }},
      {"another stamp on the file",
       [](Record&, index_stamp::Stamp& stamp, struct stat&) { ++stamp.event_count; }},
      {"a table missing", [](Record& record, index_stamp::Stamp&, struct stat&) { record.table_rows.pop_back(); }},
      {"values of another image",
       [](Record& record, index_stamp::Stamp&, struct stat&) { record.subtrees.units[32 * 9] ^= 1; }},
      {"values of another length",
       [](Record& record, index_stamp::Stamp&, struct stat&) { record.subtrees.length -= 1; }},
  };
  for (const Case& c : cases) {
    Record record = r.record;
    index_stamp::Stamp stamp = r.record.stamp;
    struct stat status = r.status;
    c.change(record, stamp, status);
    EXPECT_FALSE(stands_for(record, stamp, status)) << c.name;
  }
}

}  // namespace
}  // namespace quorl::ledger::index_proof
