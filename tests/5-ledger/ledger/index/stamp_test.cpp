// The index stamp: its exact layout, what the installer writes, and that a
// reader or writer trusts it only when it proves the very bytes of the file
// and describes exactly the replayed Events; every other file takes the
// full path and answers as the full path does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "ledger/index/delta.hpp"
#include "ledger/index/snapshot_index_fixture.hpp"
#include "ledger/index/stamp.hpp"
#include "support/files.hpp"
#include "support/result.hpp"

namespace quorl::ledger::test {
namespace {
namespace stamp_test {

namespace stamp = index_stamp;
using quorl::test::outcome;

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

TEST(IndexStamp, LayoutIsExactAndOnlyThatLayoutDecodes) {
  stamp::Stamp s;
  s.schema_version = 11;
  s.repository_format = 0x01020304;
  s.projection_tag.fill(0xaa);
  s.event_count = 0x0102030405060708;
  s.event_set_fingerprint.fill(0xbb);
  s.image_digest.fill(0xcc);
  s.image_length = 4096;
  s.identity = {0x0803, 0x1122334455667788, -2, 999'999'999};
  const std::string bytes = stamp::encode(s);
  ASSERT_EQ(bytes.size(), 160u);
  EXPECT_EQ(hex_of(bytes.substr(0, 16)), hex_of("QZIXSTMP") + "0000000b01020304");
  EXPECT_EQ(hex_of(bytes.substr(16, 32)), std::string(64, 'a'));
  EXPECT_EQ(hex_of(bytes.substr(48, 8)), "0102030405060708");
  EXPECT_EQ(hex_of(bytes.substr(56, 32)), std::string(64, 'b'));
  EXPECT_EQ(hex_of(bytes.substr(88, 32)), std::string(64, 'c'));
  EXPECT_EQ(hex_of(bytes.substr(120, 8)), "0000000000001000");
  EXPECT_EQ(hex_of(bytes.substr(128, 8)), "0000000000000803");
  EXPECT_EQ(hex_of(bytes.substr(136, 8)), "1122334455667788");
  EXPECT_EQ(hex_of(bytes.substr(144, 8)), "fffffffffffffffe");
  EXPECT_EQ(hex_of(bytes.substr(152, 8)), "3b9ac9ff00000000");
  EXPECT_EQ(stamp::decode(bytes), s);

  std::string other_magic = bytes;
  other_magic[0] = 'X';
  std::string reserved_set = bytes;
  reserved_set[159] = 1;
  std::string nanoseconds_over = bytes;
  nanoseconds_over.replace(152, 4, "\x3b\x9a\xca\x00");  // 1,000,000,000
  for (const std::string& bad : {bytes.substr(0, 159), bytes.substr(0, 128), bytes + "x", other_magic, reserved_set,
                                 nanoseconds_over, std::string()})
    EXPECT_EQ(stamp::decode(bad), std::nullopt);
}

class StampedIndex : public SnapshotIndex {
 protected:
  index_writer::IndexPredecessor current() const {
    return {snapshot->events.size(), snapshot->event_set_fingerprint()};
  }
  std::optional<stamp::Stamp> proven() const {
    auto opened = control_dir().open_regular_with_status("index.db");
    if (!opened) return std::nullopt;
    return stamp::proven(opened->file, static_cast<std::uint64_t>(opened->status.st_size));
  }
};

TEST_F(StampedIndex, EveryInstallStampsTheBytesItPublishedAndKeepsMode0600) {
  install();
  EXPECT_EQ(mode_of(index_file()), 0600);
  const std::optional<stamp::Stamp> s = proven();
  ASSERT_TRUE(s);
  EXPECT_TRUE(stamp::describes(*s, repo().format, snapshot->events.size(), snapshot->event_set_fingerprint()));
  EXPECT_FALSE(stamp::describes(*s, repo().format, snapshot->events.size() + 1, snapshot->event_set_fingerprint()));
  EXPECT_FALSE(stamp::describes(*s, repo().format + 1, snapshot->events.size(), snapshot->event_set_fingerprint()));
  EXPECT_FALSE(stamp::describes(*s, repo().format, snapshot->events.size(), std::string(kEmptyFingerprint)));

  // The stamp identifies the file it was published as.
  struct stat status{};
  ASSERT_EQ(::stat(index_file().c_str(), &status), 0);
  EXPECT_TRUE(stamp::identifies(*s, status));

  // The update in place keeps the same guarantees, and so does the delta
  // build from the image once the stamp no longer identifies the file.
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place" : "from the image");
    if (!in_place) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, index_file().c_str(), times, 0), 0);
    }
    ASSERT_EQ(::stat(index_file().c_str(), &status), 0);
    const ino_t inode = status.st_ino;
    ASSERT_TRUE(index_writer::install_index_after(repo(), *lock, *snapshot, current()));
    EXPECT_EQ(mode_of(index_file()), 0600);
    ASSERT_EQ(::stat(index_file().c_str(), &status), 0);
    EXPECT_EQ(status.st_ino == inode, in_place);
    const std::optional<stamp::Stamp> after = proven();
    ASSERT_TRUE(after);
    EXPECT_TRUE(stamp::identifies(*after, status));
    EXPECT_TRUE(verify());
  }
}

// Each damage makes the stamp prove nothing: the writer refuses the delta
// and the reader's answer is the full verification's, whether that passes
// (the bytes are intact) or fails (they were changed).
TEST_F(StampedIndex, AStampThatDoesNotProveTheBytesTakesTheFullPath) {
  const std::string row_change = "UPDATE changes SET intent = 'tampered' WHERE status = 'open'";
  struct Case {
    const char* name;
    std::function<void()> damage;
    bool bytes_intact;
  };
  const Case cases[] = {
      {"no attribute", [this] { ASSERT_EQ(::removexattr(index_file().c_str(), "user.quorl.index-v1"), 0); },
       true},
      {"attribute of another form", [this] { set_raw_stamp("QZIXSTMP short"); }, true},
      {"wrong fingerprint", [this] { edit_stamp([](stamp::Stamp& s) { s.event_set_fingerprint[0] ^= 1; }); },
       true},
      {"wrong Event count", [this] { edit_stamp([](stamp::Stamp& s) { ++s.event_count; }); }, true},
      {"another projection", [this] { edit_stamp([](stamp::Stamp& s) { s.projection_tag[5] ^= 1; }); },
       true},
      {"another repository format", [this] { edit_stamp([](stamp::Stamp& s) { ++s.repository_format; }); },
       true},
      {"wrong image length", [this] { edit_stamp([](stamp::Stamp& s) { s.image_length += 1; }); }, true},
      {"bytes changed after stamping", [this, &row_change] { tamper(index_file(), row_change); }, false},
      {"bytes changed, stamp forged-looking but wrong",
       [this, &row_change] {
         tamper(index_file(), row_change);
         edit_stamp([](stamp::Stamp& s) { s.image_digest.fill(0x5a); });
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install();
    ASSERT_TRUE(proven());
    c.damage();
    EXPECT_FALSE(proven() && stamp::describes(*proven(), repo().format, snapshot->events.size(),
                                              snapshot->event_set_fingerprint()));
    EXPECT_FALSE(index_writer::build_delta_database(repo(), control_dir(), current(), *snapshot));
    auto full = open_fully_verified_index(repo(), control_dir(), *snapshot);
    auto answered = open_verified_current_index(repo(), control_dir(), *snapshot);
    EXPECT_EQ(full.has_value(), c.bytes_intact);
    EXPECT_EQ(outcome(answered), outcome(full));
  }
}

// The limit the stamp accepts: bytes and attribute forged together by the
// owner of the file skip the row comparison (never the meta rows or the
// schema); this is also what shows that a proven stamp is used at all.
TEST_F(StampedIndex, AProvenStampSkipsTheRowComparisonButNotTheMetaRows) {
  install();
  tamper(index_file(), "UPDATE changes SET intent = 'tampered' WHERE status = 'open'");
  restamp_current_bytes();
  EXPECT_EQ(outcome(open_verified_current_index(repo(), control_dir(), *snapshot)), "ok");
  EXPECT_EQ(outcome(open_fully_verified_index(repo(), control_dir(), *snapshot)),
            corrupt("index projection does not match authoritative Events"));

  tamper(index_file(), "UPDATE meta SET value = '1' WHERE key = 'event_count'");
  restamp_current_bytes();
  EXPECT_EQ(outcome(open_verified_current_index(repo(), control_dir(), *snapshot)),
            corrupt("index metadata does not match authoritative Events"));
}

}  // namespace stamp_test
}  // namespace
}  // namespace quorl::ledger::test
