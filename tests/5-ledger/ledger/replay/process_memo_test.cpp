// The memo's record of Checkpoint ancestry taken from an earlier process:
// which entries stand (file unchanged, parents proven), what a Checkpoint
// read ahead gains, what a record made later still holds, and the lookup of
// entries by digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ledger/replay/process_memo.hpp"

namespace quorl::ledger::test {
namespace {
namespace process_memo_test {

id::Digest digest_of(std::uint8_t first, std::uint8_t last = 0) {
  id::Digest digest{};
  digest[0] = first;
  digest[31] = last;
  return digest;
}

id::ObjectId checkpoint_of(const id::Digest& digest) { return id::ObjectId{id::ObjectKind::Checkpoint, digest}; }

unix_fs::FileIdentity identity_of(std::uint64_t inode) {
  unix_fs::FileIdentity identity;
  identity.device = 7;
  identity.inode = inode;
  identity.size = 100 + inode;
  return identity;
}

// root <- a <- b, root <- x (its file changed), c with parents a and x.
struct Record {
  id::Digest root = digest_of(0x50), a = digest_of(0x10), b = digest_of(0x90), x = digest_of(0x30),
             c = digest_of(0x70);
  std::vector<RecordedCheckpoint> entries() const {
    std::vector<RecordedCheckpoint> out{{root, identity_of(1), 0, {}},
                                        {a, identity_of(2), 1, {root}},
                                        {b, identity_of(3), 2, {a}},
                                        {x, identity_of(4), 1, {root}},
                                        {c, identity_of(5), 2, {a, x}}};
    std::sort(out.begin(), out.end(), [](const auto& l, const auto& r) { return l.digest < r.digest; });
    return out;
  }
  std::vector<bool> unchanged() const {
    std::vector<bool> out;
    for (const RecordedCheckpoint& entry : entries()) out.push_back(entry.digest != x);
    return out;
  }
};

TEST(ProcessMemoRecord, AnEntryStandsOnlyOverAnUnchangedFileAndProvenParents) {
  const Record record;
  ProcessMemo memo;
  memo.seed_recorded(record.entries(), record.unchanged());

  const ProcessMemo::CheckpointFacts* b = memo.checkpoint(checkpoint_of(record.b));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->parents, std::vector{checkpoint_of(record.a)});
  EXPECT_EQ(b->generation, 2u);
  EXPECT_EQ(b->file, identity_of(3));
  EXPECT_EQ(memo.checkpoint(checkpoint_of(record.x)), nullptr);  // its file changed
  EXPECT_EQ(memo.checkpoint(checkpoint_of(record.c)), nullptr);  // one parent not proven
  EXPECT_EQ(memo.checkpoint(id::ObjectId{id::ObjectKind::Tree, record.b}), nullptr);

  // A walk that reads a standing Checkpoint again changes nothing of it.
  memo.remember_parents(checkpoint_of(record.a), {checkpoint_of(record.x)});
  EXPECT_EQ(memo.checkpoint(checkpoint_of(record.a))->parents, std::vector{checkpoint_of(record.root)});
  EXPECT_EQ(memo.checkpoint(checkpoint_of(record.a))->generation, 1u);

  // A record written now holds every standing entry, asked for or not.
  std::vector<id::ObjectId> recordable;
  for (const ProcessMemo::RecordableCheckpoint& entry : memo.recordable()) recordable.push_back(entry.checkpoint_id);
  std::vector<id::ObjectId> expected{checkpoint_of(record.a), checkpoint_of(record.root), checkpoint_of(record.b)};
  EXPECT_EQ(recordable, expected);
}

TEST(ProcessMemoRecord, WhatThisProcessReadFirstGainsTheRecordOnlyWhereItAgrees) {
  const Record record;
  ProcessMemo memo;
  // The root proven by this process's own walk, without a file; a read
  // ahead without ancestry of b with the record's parents and of x (whose
  // file is unchanged here) with others.
  std::vector<bool> unchanged(record.entries().size(), true);
  memo.remember_parents(checkpoint_of(record.root), {});
  memo.remember_generation(checkpoint_of(record.root), 0);
  memo.remember_parents(checkpoint_of(record.b), {checkpoint_of(record.a)});
  memo.remember_parents(checkpoint_of(record.x), {checkpoint_of(record.b)});
  memo.seed_recorded(record.entries(), unchanged);

  const ProcessMemo::CheckpointFacts* root = memo.checkpoint(checkpoint_of(record.root));
  EXPECT_EQ(root->file, std::nullopt);  // its own facts kept
  const ProcessMemo::CheckpointFacts* b = memo.checkpoint(checkpoint_of(record.b));
  EXPECT_EQ(b->generation, 2u);
  EXPECT_EQ(b->file, identity_of(3));
  const ProcessMemo::CheckpointFacts* x = memo.checkpoint(checkpoint_of(record.x));
  EXPECT_EQ(x->generation, std::nullopt);
  EXPECT_EQ(x->parents, std::vector{checkpoint_of(record.b)});
  EXPECT_EQ(memo.checkpoint(checkpoint_of(record.c)), nullptr);  // over x, which did not agree
  EXPECT_EQ(memo.proven_without_file(), std::vector{checkpoint_of(record.root)});
}

TEST(ProcessMemoRecord, DistrustForgetsTheRecordAndANewOneIsTaken) {
  const Record record;
  ProcessMemo memo;
  memo.seed_recorded(record.entries(), record.unchanged());
  memo.seed_recorded(record.entries(), std::vector<bool>(record.entries().size(), true));  // one record at a time
  EXPECT_EQ(memo.checkpoint(checkpoint_of(record.c)), nullptr);
  memo.distrust_recorded();
  EXPECT_EQ(memo.checkpoint(checkpoint_of(record.b)), nullptr);
  EXPECT_TRUE(memo.recordable().empty());
  EXPECT_TRUE(memo.has_room_for(ProcessMemo::kMaxBytes));

  memo.seed_recorded(record.entries(), std::vector<bool>(record.entries().size(), true));
  ASSERT_NE(memo.checkpoint(checkpoint_of(record.c)), nullptr);
  EXPECT_EQ(memo.checkpoint(checkpoint_of(record.c))->generation, 2u);
  // Sizes that differ take nothing.
  memo.distrust_recorded();
  memo.seed_recorded(record.entries(), {true});
  EXPECT_EQ(memo.checkpoint(checkpoint_of(record.root)), nullptr);
}

TEST(RecordedPositions, FindsEveryEntryAndNothingElse) {
  std::mt19937_64 random(11);
  const auto random_digest = [&] {
    id::Digest digest{};
    for (std::uint8_t& byte : digest) byte = static_cast<std::uint8_t>(random());
    return digest;
  };
  struct Case {
    std::string name;
    std::vector<id::Digest> digests;
  };
  std::vector<Case> cases{{"empty", {}}, {"one", {random_digest()}}};
  cases.push_back({"uniform", {}});
  for (int i = 0; i < 1000; ++i) cases.back().digests.push_back(random_digest());
  // Every digest in one bucket, as a record made to crowd it would be.
  cases.push_back({"crowded", {}});
  for (int i = 0; i < 300; ++i) cases.back().digests.push_back(digest_of(0xab, static_cast<std::uint8_t>(i)));
  cases.push_back({"ends", {digest_of(0x00), digest_of(0xff, 0xff)}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::sort(c.digests.begin(), c.digests.end());
    c.digests.erase(std::unique(c.digests.begin(), c.digests.end()), c.digests.end());
    std::vector<RecordedCheckpoint> recorded;
    for (const id::Digest& digest : c.digests) recorded.push_back({digest, {}, 0, {}});
    const RecordedPositions positions(recorded);
    for (std::size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(positions.of(recorded, recorded[i].digest), i);
    for (int i = 0; i < 200; ++i) {
      const id::Digest absent = random_digest();
      if (!std::binary_search(c.digests.begin(), c.digests.end(), absent)) {
        EXPECT_EQ(positions.of(recorded, absent), std::nullopt);
      }
    }
    EXPECT_EQ(positions.of(recorded, digest_of(0xab, 0xff)).has_value(),
              std::binary_search(c.digests.begin(), c.digests.end(), digest_of(0xab, 0xff)));
  }
}

}  // namespace process_memo_test
}  // namespace
}  // namespace quorl::ledger::test
