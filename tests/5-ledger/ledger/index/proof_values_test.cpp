// The proof record's values file: patched in place where the values
// changed, written whole where it cannot be, never written through a link,
// and whatever it was left holding never taken for a record it does not
// make up.
#include "ledger/index/proof_values.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ledger/index/insert_statements.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/recorded_proof.hpp"
#include "ledger/index/stamp.hpp"
#include "repository/paths.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quorl::ledger::index_proof {
namespace {
namespace proof_values_test {

// Lists of the given counts of values, each value's bytes drawn from `seed`.
struct Lists {
  digest::SubtreeValues image;
  digest::SubtreeValues event_set;

  std::array<const std::vector<std::uint8_t>*, kValueLists> all() const { return lists_of(image, event_set); }
};

Lists lists(std::array<std::size_t, kValueLists> counts, unsigned seed) {
  std::mt19937 random(seed);
  Lists out;
  std::array<std::vector<std::uint8_t>*, kValueLists> into = {&out.image.values, &out.image.units,
                                                              &out.event_set.values, &out.event_set.units};
  for (std::size_t k = 0; k < kValueLists; ++k)
    for (std::size_t i = 0; i < 32 * counts[k]; ++i) into[k]->push_back(static_cast<std::uint8_t>(random()));
  return out;
}

bool holds(const std::optional<HeldValues>& held, const Lists& expected) {
  if (!held) return false;
  const auto want = expected.all();
  for (std::size_t k = 0; k < kValueLists; ++k)
    if (held->lists[k] != *want[k]) return false;
  return true;
}

class ProofValues : public ::testing::Test {
 protected:
  ProofValues() : dir_("proof-values") {
    std::filesystem::create_directory(dir_.path() + "/" + std::string(repository::kTmpDirName));
    control_.emplace(unix_fs::DirFd::open_ambient(dir_.path()).value());
  }
  std::string path() const { return dir_.path() + "/" + std::string(kValuesFileName); }
  ino_t inode() const {
    struct stat status{};
    EXPECT_EQ(::lstat(path().c_str(), &status), 0);
    return status.st_ino;
  }

  quorl::test::TempDir dir_;
  std::optional<unix_fs::DirFd> control_;
};

}  // namespace proof_values_test

using namespace proof_values_test;

// A write over a file with room changes the file in place, and leaves it
// holding exactly the new values whatever it held of the old: a value
// damaged in the file, though unchanged between the two lists, is written
// again, and a value past the old count is written where the room was.
TEST_F(ProofValues, AWriteWithRoomPatchesTheFileToHoldExactlyTheNewValues) {
  const Lists before = lists({4, 60, 1, 9}, 1);
  ASSERT_TRUE(write_values(*control_, before.all()));
  ASSERT_TRUE(holds(read_values(*control_), before));

  Lists after = before;
  after.image.units[32 * 7] ^= 0x40;                                 // a run changed
  after.image.units.insert(after.image.units.end(), 32 * 3, 0x5a);   // three runs more
  after.image.values[32 * 3 + 5] ^= 0x01;                            // a block changed
  after.event_set.units.resize(32 * 4);                              // fewer runs
  after.event_set.units[32 * 2] ^= 0x80;
  // A value the two lists share, damaged in the file.
  std::string bytes = quorl::test::read_file(path());
  const std::size_t shared_run = kValuesHeaderLength + 32 * room_for(4) + 32 * 30;
  bytes[shared_run] ^= 0x01;
  std::filesystem::remove(path());
  quorl::test::write_file(path(), bytes, 0600);
  const ino_t damaged = inode();

  ASSERT_TRUE(write_values(*control_, after.all()));
  EXPECT_EQ(inode(), damaged) << "written in place";
  EXPECT_TRUE(holds(read_values(*control_), after));
}

// A write patches against the values its process read of the file while
// the file keeps the status it had then, and reads the file again when it
// does not (replaced, or written in place since) or when the switch is set:
// every way, the file is left holding exactly the new values, and two
// writes running leave the second's.
TEST_F(ProofValues, AWritePatchesAgainstTheValuesReadWhileTheFileIsUnchanged) {
  const Lists before = lists({4, 60, 1, 9}, 3);
  Lists after = before;
  after.image.units[32 * 11] ^= 0x04;
  after.event_set.units.insert(after.event_set.units.end(), 32, 0x11);
  Lists again = after;
  again.image.values[32] ^= 0x02;
  const struct {
    const char* name;
    std::function<void()> between;
    bool ignored;
  } cases[] = {
      {"unchanged", [] {}, false},
      {"unchanged, the switch set", [] {}, true},
      {"replaced by other values",
       [&] {
         const std::string bytes = encode_values(lists({4, 60, 1, 9}, 4).all()).value();
         std::filesystem::remove(path());
         quorl::test::write_file(path(), bytes, 0600);
       },
       false},
      {"written in place", [&] { ASSERT_TRUE(write_values(*control_, lists({4, 60, 1, 9}, 5).all())); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_remembered_values_ignored(c.ignored);
    std::filesystem::remove(path());
    ASSERT_TRUE(write_values(*control_, before.all()));
    ASSERT_TRUE(holds(read_values(*control_), before));
    c.between();
    ASSERT_TRUE(write_values(*control_, after.all()));
    EXPECT_TRUE(holds(read_values(*control_), after));
    ASSERT_TRUE(write_values(*control_, again.all()));
    EXPECT_TRUE(holds(read_values(*control_), again));
  }
  set_remembered_values_ignored(false);
}

// A list that outgrows its room, or a file that holds no values of this
// layout, is written whole by a rename; the new file has room again.
TEST_F(ProofValues, AFileWithoutRoomOrOfOtherBytesIsWrittenWhole) {
  const Lists small = lists({2, 20, 0, 3}, 2);
  ASSERT_TRUE(write_values(*control_, small.all()));
  struct Case {
    const char* name;
    std::function<void(const std::string&)> leave;
    Lists next;
  };
  const std::vector<Case> cases = {
      {"a list past its room", [](const std::string&) {}, lists({2, room_for(20) + 1, 0, 3}, 3)},
      {"other bytes",
       [](const std::string& p) {
         std::filesystem::remove(p);
         quorl::test::write_file(p, "not values", 0600);
       },
       lists({2, 20, 0, 3}, 4)},
      {"a file one byte short",
       [](const std::string& p) {
         const std::string bytes = quorl::test::read_file(p);
         std::filesystem::remove(p);
         quorl::test::write_file(p, bytes.substr(0, bytes.size() - 1), 0600);
       },
       lists({2, 20, 0, 3}, 5)},
      {"no file", [](const std::string& p) { std::filesystem::remove(p); }, lists({1, 1, 1, 1}, 6)},
  };
  for (const Case& c : cases) {
    c.leave(path());
    EXPECT_TRUE(write_values(*control_, c.next.all())) << c.name;
    EXPECT_TRUE(holds(read_values(*control_), c.next)) << c.name;
    const std::optional<HeldValues> held = parse_values(quorl::test::read_file(path()));
    ASSERT_TRUE(held) << c.name;
    for (std::size_t k = 0; k < kValueLists; ++k)
      EXPECT_EQ(held->room[k], room_for(c.next.all()[k]->size() / 32)) << c.name << " list " << k;
  }
}

// The values file linked to another file, hard or symbolically, is never
// written through: the other file keeps its bytes, and the values file is
// a file of its own again.
TEST_F(ProofValues, ALinkIsReplacedNeverWrittenThrough) {
  const Lists first = lists({3, 30, 1, 2}, 8);
  const Lists second = lists({3, 30, 1, 2}, 9);
  const std::string outside = dir_.path() + "/outside";
  for (const bool hard : {true, false}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    std::filesystem::remove(path());
    std::filesystem::remove(outside);
    quorl::test::write_file(outside, *encode_values(first.all()), 0600);
    if (hard)
      std::filesystem::create_hard_link(outside, path());
    else
      std::filesystem::create_symlink(outside, path());
    ASSERT_TRUE(write_values(*control_, second.all()));
    EXPECT_EQ(quorl::test::read_file(outside), *encode_values(first.all()));
    EXPECT_TRUE(holds(read_values(*control_), second));
    EXPECT_FALSE(std::filesystem::is_symlink(path()));
    EXPECT_EQ(std::filesystem::hard_link_count(path()), 1u);
  }
}

// A record is read with the values its file holds, and stands for the index
// only while they make up its digest: values damaged or missing behind a
// sound record leave it standing for nothing, and the next write heals them.
TEST_F(ProofValues, ARecordStandsOnlyWithTheValuesItWasWrittenOver) {
  const test::Recorded recorded = test::recorded();
  const Record& record = recorded.record;
  const struct stat& status = recorded.status;
  ASSERT_TRUE(write(*control_, record));
  const auto stands = [&] {
    const std::optional<Record> read_back = read(*control_);
    return read_back && stands_for(*read_back, record.stamp, status);
  };
  EXPECT_TRUE(stands());
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"a run's value flipped",
       [&](const std::string& p) {
         std::string bytes = quorl::test::read_file(p);
         bytes[kValuesHeaderLength + 32 * room_for(record.subtrees.values.size() / 32) + 32 * 3] ^= 0x01;
         quorl::test::write_file(p, bytes, 0600);
       }},
      {"no values file", [](const std::string& p) { std::filesystem::remove(p); }},
      {"the values of an empty record",
       [](const std::string& p) {
         const digest::SubtreeValues none;
         quorl::test::write_file(p, *encode_values(lists_of(none, none)), 0600);
       }},
  };
  for (const Case& c : cases) {
    c.damage(path());
    EXPECT_FALSE(stands()) << c.name;
    ASSERT_TRUE(write(*control_, record)) << c.name;
    EXPECT_TRUE(stands()) << c.name;
  }
  // Values that cannot be written (a directory in the way) still leave the
  // record, whose head a read takes, and a record that stands for nothing.
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());
  Record later = record;
  later.events = NamespaceProof{{1'700'000'100, 250}, {}};
  EXPECT_FALSE(write(*control_, later));
  const std::optional<Head> head = read_head(*control_);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->events, later.events);
  EXPECT_FALSE(stands());
}

}  // namespace
}  // namespace quorl::ledger::index_proof
