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

  ValueLists all() const { return lists_of(image, event_set); }
};

Lists lists(std::array<std::size_t, kValueLists> counts, unsigned seed) {
  std::mt19937 random(seed);
  Lists out;
  const auto fill = [&](auto& list, std::size_t count) {
    for (std::size_t i = 0; i < 32 * count; ++i) list.push_back(static_cast<std::uint8_t>(random()));
  };
  fill(out.image.values, counts[0]);
  fill(out.image.units, counts[1]);
  fill(out.event_set.values, counts[2]);
  fill(out.event_set.units, counts[3]);
  return out;
}

// Whether the file's bytes hold exactly the lists of `expected`.
bool holds(const std::string& bytes, const Lists& expected) {
  const std::optional<HeldValues> held = parse_values(bytes);
  if (!held) return false;
  const ValueLists want = expected.all();
  for (std::size_t k = 0; k < kValueLists; ++k)
    if (!std::ranges::equal(held->lists[k], want[k])) return false;
  return true;
}

// A payload of `length` random bytes of `seed`, and its whole subtree
// values under the image's domain.
struct Image {
  std::string bytes;
  digest::SubtreeValues values;
  digest::Digest digest{};
};

Image image_of(std::string bytes) {
  Image out{std::move(bytes), {}, {}};
  const auto spans = [&](std::uint64_t offset, std::size_t, char*) -> const char* { return out.bytes.data() + offset; };
  out.digest = *digest::domain_hash_streamed(index_stamp::kImageDomain, out.bytes.size(), spans, out.values);
  return out;
}

std::string random_bytes(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class ProofValues : public ::testing::Test {
 protected:
  ProofValues() : dir_("proof-values") {
    std::filesystem::create_directory(dir_.path() + "/" + std::string(repository::kTmpDirName));
    control_.emplace(unix_fs::DirFd::open_ambient(dir_.path()).value());
  }
  std::string path() const { return dir_.path() + "/" + std::string(kValuesFileName); }
  bool file_holds(const Lists& expected) const { return holds(quorl::test::read_file(path()), expected); }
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
  ASSERT_TRUE(write_values(*control_, before.image, before.event_set));
  ASSERT_TRUE(file_holds(before));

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

  ASSERT_TRUE(write_values(*control_, after.image, after.event_set));
  EXPECT_EQ(inode(), damaged) << "written in place";
  EXPECT_TRUE(file_holds(after));
}

// A load reads of the image's runs only those of the blocks a write
// reaches. The write leaves the file holding exactly the whole values of the
// payload after the change: patching the runs of those blocks in place while
// the file keeps the status the load read it with (the other lists compared
// with what the load read, or read again with the switch set), else written
// whole with the runs not held as the load's open file holds them (the file
// replaced since, or the image grown past its room). Were the file written
// in place by someone else meanwhile, whatever it is left holding, no
// block is ever held with runs other than the payload's.
TEST_F(ProofValues, AWriteOfAFewHeldBlocksLeavesTheWholeValuesOfThePayloadAfter) {
  const Image before = image_of(random_bytes(6 << 20, 11));
  const Lists event_set = lists({0, 0, 2, 40}, 12);
  const struct {
    const char* name;
    std::function<void()> between;
    bool ignored;
    std::size_t grown;
    bool in_place;
  } cases[] = {
      {"unchanged", [] {}, false, 0, true},
      {"unchanged, the switch set", [] {}, true, 0, true},
      {"replaced by other values",
       [&] {
         const std::string bytes = encode_values(lists({7, 97, 2, 40}, 13).all()).value();
         std::filesystem::remove(path());
         quorl::test::write_file(path(), bytes, 0600);
       },
       false, 0, false},
      {"grown past its room", [] {}, false, std::size_t{4} << 20, false},
      {"written in place by another",
       [&] {
         const Lists other = lists({7, 97, 2, 40}, 14);
         ASSERT_TRUE(write_values(*control_, other.image, other.event_set));
       },
       false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_remembered_values_ignored(c.ignored);
    std::filesystem::remove(path());
    ASSERT_TRUE(write_values(*control_, before.values, event_set.event_set));
    Lists read;
    read.image.length = before.values.length;
    ASSERT_TRUE(read_values(*control_, read.image, read.event_set));
    EXPECT_EQ(read.image.values, before.values.values);
    EXPECT_EQ(read.image.held, std::vector<char>(before.values.values.size() / 32, 0));
    EXPECT_EQ(read.event_set.units, event_set.event_set.units);
    EXPECT_TRUE(digest::values_make_up(index_stamp::kImageDomain, read.image, before.digest));
    // Held as a guard holds it, before the change.
    ASSERT_TRUE(digest::hold_block(index_stamp::kImageDomain, read.image, 2));
    c.between();

    std::string changed_bytes = before.bytes;
    changed_bytes[(2 << 20) + 100] ^= 0x01;
    changed_bytes += random_bytes(c.grown, 15);
    const std::vector<digest::ChangedRange> changed = {{(2 << 20) + 100, 1}};
    const auto spans = [&](std::uint64_t offset, std::size_t, char*) -> const char* {
      return changed_bytes.data() + offset;
    };
    const Image after = image_of(changed_bytes);
    ASSERT_EQ(digest::domain_hash_rehashed(index_stamp::kImageDomain, read.image, changed_bytes.size(), changed, spans),
              after.digest);
    if (c.grown == 0) {
      EXPECT_EQ(std::ranges::count(read.image.held, 1), 1) << "one block held";
    }
    const ino_t was = inode();
    ASSERT_TRUE(write_values(*control_, read.image, read.event_set));
    EXPECT_EQ(inode() == was, c.in_place);
    const Lists whole{after.values, event_set.event_set};
    if (std::string_view(c.name) != "written in place by another") {
      EXPECT_TRUE(file_holds(whole));
      continue;
    }
    Lists again;
    again.image.length = after.values.length;
    ASSERT_TRUE(read_values(*control_, again.image, again.event_set));
    EXPECT_TRUE(digest::values_make_up(index_stamp::kImageDomain, again.image, after.digest));
    for (std::size_t b = 0; b < again.image.held.size(); ++b) {
      if (!digest::hold_block(index_stamp::kImageDomain, again.image, b)) continue;
      const std::size_t from = b * 16 * 32;
      const std::size_t to = std::min(from + 16 * 32, after.values.units.size());
      EXPECT_TRUE(std::equal(again.image.units.begin() + from, again.image.units.begin() + to,
                             after.values.units.begin() + from))
          << "block " << b;
    }
  }
  set_remembered_values_ignored(false);
}

// A run's value damaged in the file is never taken: its block is not held
// though the blocks still make up the digest. A guard about to change a run
// of that block takes the block's runs from the payload instead, where they
// make up its value, and refuses the change where the payload's bytes were
// damaged too.
TEST_F(ProofValues, ADamagedRunValueIsNeverHeldAndAGuardTakesTheBlockFromThePayload) {
  const Image image = image_of(random_bytes(6 << 20, 21));
  const Lists event_set = lists({0, 0, 1, 3}, 22);
  ASSERT_TRUE(write_values(*control_, image.values, event_set.event_set));
  std::string bytes = quorl::test::read_file(path());
  const std::size_t runs_at = kValuesHeaderLength + 32 * room_for(image.values.values.size() / 32);
  bytes[runs_at + 32 * (3 * 16 + 5)] ^= 0x10;  // a run of block 3
  std::filesystem::remove(path());
  quorl::test::write_file(path(), bytes, 0600);
  const auto load = [&] {
    Lists read;
    read.image.length = image.values.length;
    EXPECT_TRUE(read_values(*control_, read.image, read.event_set));
    return read;
  };
  Lists read = load();
  EXPECT_TRUE(digest::values_make_up(index_stamp::kImageDomain, read.image, image.digest));
  EXPECT_TRUE(digest::hold_block(index_stamp::kImageDomain, read.image, 1));
  EXPECT_FALSE(digest::hold_block(index_stamp::kImageDomain, read.image, 3));
  for (const bool payload_damaged : {false, true}) {
    SCOPED_TRACE(payload_damaged ? "the payload damaged too" : "the payload sound");
    Lists guarded = load();
    std::string payload = image.bytes;
    if (payload_damaged) payload[(3 << 20) + 7] ^= 0x01;
    const auto spans = [&](std::uint64_t offset, std::size_t, char*) -> const char* { return payload.data() + offset; };
    digest::RunGuard guard(index_stamp::kImageDomain, guarded.image);
    EXPECT_EQ(guard.before_change({(3 << 20) + 4096, 8}, spans), !payload_damaged);
    if (payload_damaged) continue;
    EXPECT_EQ(guarded.image.held[3], 1);
    EXPECT_TRUE(std::equal(guarded.image.units.begin() + 3 * 16 * 32, guarded.image.units.begin() + 4 * 16 * 32,
                           image.values.units.begin() + 3 * 16 * 32));
  }
}

// A list that outgrows its room, or a file that holds no values of this
// layout, is written whole by a rename; the new file has room again.
TEST_F(ProofValues, AFileWithoutRoomOrOfOtherBytesIsWrittenWhole) {
  const Lists small = lists({2, 20, 0, 3}, 2);
  ASSERT_TRUE(write_values(*control_, small.image, small.event_set));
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
    EXPECT_TRUE(write_values(*control_, c.next.image, c.next.event_set)) << c.name;
    EXPECT_TRUE(file_holds(c.next)) << c.name;
    const std::optional<HeldValues> held = parse_values(quorl::test::read_file(path()));
    ASSERT_TRUE(held) << c.name;
    for (std::size_t k = 0; k < kValueLists; ++k)
      EXPECT_EQ(held->room[k], room_for(c.next.all()[k].size() / 32)) << c.name << " list " << k;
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
    ASSERT_TRUE(write_values(*control_, second.image, second.event_set));
    EXPECT_EQ(quorl::test::read_file(outside), *encode_values(first.all()));
    EXPECT_TRUE(file_holds(second));
    EXPECT_FALSE(std::filesystem::is_symlink(path()));
    EXPECT_EQ(std::filesystem::hard_link_count(path()), 1u);
  }
}

// A values file is read by what it holds, never by the size it claims: a
// header whose rooms make up a 64 GiB file, laid over a sparse file of that
// size, is refused without the load asking for that much memory (reading
// the file whole would ask for its size); one within the bound on values
// files is read, and its lists of zeros make up nothing.
TEST_F(ProofValues, AFileIsReadByWhatItHoldsNeverByTheSizeItClaims) {
  const auto header = [](std::uint32_t room, std::uint32_t count) {
    std::string bytes(kValuesMagic);
    const auto u32 = [&](std::uint32_t v) {
      for (const int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>((v >> shift) & 0xff));
    };
    // The layout version, then room and count: the image's blocks, its
    // runs, the Event set's blocks and runs.
    for (const std::uint32_t v : {kValuesLayoutVersion, 1u, 1u, room, count, 0u, 0u, 0u, 0u}) u32(v);
    return bytes;
  };
  const struct {
    const char* name;
    std::uint32_t room;
  } cases[] = {{"64 GiB claimed", std::uint32_t{1} << 31}, {"within the bound", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    quorl::test::write_file(path(), header(c.room, c.room), 0600);
    std::filesystem::resize_file(path(), kValuesHeaderLength + 32 * (1 + std::uint64_t{c.room}));
    digest::SubtreeValues image;
    digest::SubtreeValues event_set;
    image.length = 64;
    const bool read = read_values(*control_, image, event_set);
    EXPECT_EQ(read, c.room == 1000);
    if (!read) continue;
    // Whatever it claims, no block holds values that join to it.
    EXPECT_EQ(image.held, std::vector<char>(1, 0));
    EXPECT_FALSE(digest::hold_block(index_stamp::kImageDomain, image, 0));
  }
}

// A record is read with the values its file holds, and stands for the index
// only while they make up its digest: values damaged or missing behind a
// sound record leave it standing for nothing, and the next write heals them.
// (A run's value damaged is refused when its block is held, above.)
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
      {"a block's value flipped",
       [&](const std::string& p) {
         std::string bytes = quorl::test::read_file(p);
         bytes[kValuesHeaderLength + 32 * 1] ^= 0x01;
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
