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
#include "ledger/index/recorded_proof.hpp"
#include "repository/paths.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quorl::ledger::index_proof {
namespace {
namespace proof_record_test {

using test::Recorded;
using test::recorded;

bool same(const Record& a, const Record& b) {
  return a.stamp == b.stamp && a.identity == b.identity && a.table_rows == b.table_rows &&
         a.subtrees.length == b.subtrees.length && a.subtrees.values == b.subtrees.values &&
         a.subtrees.units == b.subtrees.units && a.events == b.events && a.event_set.length == b.event_set.length &&
         a.event_set.values == b.event_set.values && a.event_set.units == b.event_set.units;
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

bool same_head(const Head& head, const Record& record) {
  return head.stamp == record.stamp && head.identity == record.identity && head.events == record.events;
}

// The length of the head of `bytes`, as its preamble states it.
std::size_t head_length_of(const std::string& bytes) {
  std::size_t length = 0;
  for (std::size_t at = 12; at < 16; ++at) length = length << 8 | static_cast<unsigned char>(bytes[at]);
  return length;
}

// A racy shard of `names` names, each starting with its byte.
ShardProof listed_shard(std::uint8_t byte, const unix_fs::FileIdentity& identity, std::size_t names) {
  std::vector<id::Digest> digests(names);
  for (std::size_t i = 0; i < names; ++i) {
    digests[i][0] = byte;
    digests[i][30] = static_cast<std::uint8_t>(i >> 8);
    digests[i][31] = static_cast<std::uint8_t>(i);
  }
  return {byte, identity, names, std::move(digests)};
}

}  // namespace proof_record_test

using namespace proof_record_test;

// The record's own bytes name the lengths its values were taken at; the
// values lie in the values file.
Record without_values(Record record) {
  record.subtrees.values.clear();
  record.subtrees.units.clear();
  record.event_set.values.clear();
  record.event_set.units.clear();
  return record;
}

TEST(ProofRecord, ReadsBackWhatWasWrittenAndRefusesEveryOtherByte) {
  const Recorded r = recorded();
  const std::string bytes = encode(r.record);
  const std::optional<Record> parsed = parse(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(same(*parsed, without_values(r.record)));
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
  EXPECT_TRUE(same(*parsed, without_values(record)));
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

// A read takes the head alone: every byte of the head is its digest's to
// prove, and no byte after it is the head's concern, though each fails the
// whole record a writer reads.
TEST(ProofRecord, TheHeadStandsByItsOwnDigestAndTheBodyByTheLast) {
  const Record record = with_namespace(recorded().record);
  const std::string bytes = encode(record);
  const std::size_t head = head_length_of(bytes);
  ASSERT_LT(head, bytes.size());
  EXPECT_EQ(bytes.size() - head, 4 + 8 * record.table_rows.size() + 8 + 8 + 32)
      << "the tables' rows and the values' lengths lie behind the head, the values elsewhere";
  for (const std::string& prefix : {bytes, bytes.substr(0, head)}) {
    const std::optional<Head> parsed = parse_head(prefix);
    ASSERT_TRUE(parsed) << prefix.size();
    EXPECT_TRUE(same_head(*parsed, record));
  }
  EXPECT_FALSE(parse_head(bytes.substr(0, head - 1)));
  for (std::size_t at = 0; at < head; ++at) {
    std::string flipped = bytes;
    flipped[at] ^= 0x01;
    EXPECT_FALSE(parse_head(flipped)) << "head byte " << at;
  }
  for (std::size_t at = head; at < bytes.size(); at += 61) {
    std::string flipped = bytes;
    flipped[at] ^= 0x01;
    EXPECT_TRUE(parse_head(flipped)) << "body byte " << at;
    EXPECT_FALSE(parse(flipped)) << "body byte " << at;
  }
  // A record without a namespace has a head all the same.
  const Record unproved = recorded().record;
  const std::optional<Head> bare = parse_head(encode(unproved));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(same_head(*bare, unproved));
}

// The head is read from the file: whole when it runs past the first read
// of 64 KiB (one racy shard of many names; 2,035 names end the head just
// inside it, 2,036 just past it), refused when the file is too short to
// hold a body behind it, and the whole record still read by a writer.
TEST(ProofRecord, TheHeadIsReadFromTheFileWhateverItsLength) {
  quorl::test::TempDir dir("proof-record");
  ASSERT_TRUE(std::filesystem::create_directory(dir.path() + "/" + std::string(repository::kTmpDirName)));
  const unix_fs::DirFd control = unix_fs::DirFd::open_ambient(dir.path()).value();
  const std::string path = dir.path() + "/" + std::string(kFileName);
  const Record base = recorded().record;
  for (const std::size_t names : {std::size_t{0}, std::size_t{2}, std::size_t{2035}, std::size_t{2036}, std::size_t{5000}}) {
    SCOPED_TRACE(names);
    Record record = base;
    record.events = NamespaceProof{{1'700'000'100, 250}, {{0x00, base.identity, 7, std::nullopt}}};
    if (names > 0) record.events->shards.push_back(listed_shard(0x9c, base.identity, names));
    ASSERT_TRUE(write(control, record));
    const std::optional<Head> head = read_head(control);
    ASSERT_TRUE(head);
    EXPECT_TRUE(same_head(*head, record));
    std::optional<Record> whole = read(control);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(test::hold_all(whole->subtrees));
    EXPECT_TRUE(same(*whole, record));
    // Cut short anywhere in its last body bytes or its head: no head.
    const std::string bytes = quorl::test::read_file(path);
    const std::size_t head_length = head_length_of(bytes);
    for (const std::size_t kept : {head_length + 4 + 8 + 8 + 31, head_length, head_length - 1, std::size_t{16}}) {
      std::filesystem::remove(path);
      quorl::test::write_file(path, bytes.substr(0, kept), 0600);
      EXPECT_FALSE(read_head(control)) << "cut to " << kept;
    }
    std::filesystem::remove(path);
  }
  EXPECT_FALSE(read_head(control)) << "no file";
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
