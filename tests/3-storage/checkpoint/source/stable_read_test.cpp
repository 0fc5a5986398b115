/*
 * Checks that reading a file or link yields bytes the entry held throughout the read, or an error.
 * Each read is given the lstat taken beforehand, and the tests change the entry between that lstat
 * and the end of the read to see that the difference is noticed. Other tests cover how system
 * errors are sorted into a changed source or an I/O failure, the size limits on both sides, and
 * what identify_object stores and counts.
 */
#include "checkpoint/source/stable_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "checkpoint/source_fixture.hpp"
#include "error/error.hpp"
#include "object/typed/typed_object.hpp"
#include "store/store.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::checkpoint {
namespace {
namespace stable_read_test {

using test::SourceFixture;
using quorl::test::source_changed;
using unix_fs::fault::ReadStep;
using error::OsError;

// 64 * 1024 * 1024 bytes, the largest file accepted; one byte more is refused.
constexpr std::uint64_t kLimit = 67'108'864;

// The first three errors say that the path no longer names the file that was inspected, so they
// become a changed source. The rest keep the system's own text, since trying again on a quiet tree
// would not explain them.
TEST(CaptureError, NotFoundNotADirectoryAndWrongKindMeanTheSourceMoved) {
  struct Case {
    OsError error;
    std::string expected;
  };
  const std::string io = "I/O failure while attempting to inspect source entry /src/x: ";
  // The numbers and texts in the rows below are those of Linux, for instance 40 for ELOOP.
  const Case cases[] = {
      {OsError::from_errno(ENOENT), source_changed("/src/x")},
      {OsError::from_errno(ENOTDIR), source_changed("/src/x")},
      {OsError::invalid_data(std::string(unix_fs::kNotRegularFile)), source_changed("/src/x")},
      {OsError::from_errno(ELOOP), io + "Too many levels of symbolic links (os error 40)"},
      {OsError::from_errno(EXDEV), io + "Invalid cross-device link (os error 18)"},
      {OsError::from_errno(EACCES), io + "Permission denied (os error 13)"},
      {OsError::from_errno(EIO), io + "Input/output error (os error 5)"},
      {OsError::invalid_input("path component is empty"), io + "path component is empty"},
  };
  for (const auto& c : cases) {
    const error::Error e = capture_error("inspect source entry", "/src/x", c.error);
    EXPECT_EQ(e.message(), c.expected);
    // The code follows from the expected message, so the table needs no column for it.
    EXPECT_EQ(e.code(), c.expected.starts_with("source changed") ? "SOURCE_CHANGED" : "IO_ERROR");
  }
}

// Both helpers take the lstat first and hand it to the read, which uses it as the state the entry
// must still have. Tests that change the entry in between do these steps by hand.
class StableRead : public ::testing::Test {
 protected:
  Result<StableFile> read(const std::string& name) {
    const struct stat st = test::lstat_of(fx.src(name));
    return read_stable_regular_file(SourceFixture::open(fx.src()), name, fx.src(name), st);
  }
  Result<std::string> read_link(const std::string& name) {
    const struct stat st = test::lstat_of(fx.src(name));
    return read_stable_symlink(SourceFixture::open(fx.src()), name, fx.src(name), st);
  }

  SourceFixture fx;
};

TEST_F(StableRead, ReturnsTheBytesAndTheExecutableFlagOfAnyExecuteBit) {
  struct Case {
    mode_t mode;
    bool executable;
  };
  // 0744, 0654 and 0645 set the execute bit for the owner, the group and others alone, so each of
  // the three is shown to be enough.
  const Case cases[] = {{0644, false}, {0600, false}, {0744, true}, {0654, true}, {0645, true}, {0100, true}};
  for (const auto& c : cases) {
    // The mode is printed in decimal, so 0644 gives the name "m420"; all that matters is that the
    // names differ.
    const std::string name = "m" + std::to_string(c.mode);
    test::write_file(fx.src(name), "bytes of " + name, c.mode);
    auto r = read(name);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->bytes, "bytes of " + name);
    EXPECT_EQ(r->executable, c.executable) << std::oct << c.mode;
  }
  test::write_file(fx.src("empty"), "");
  // An empty file is a valid read with no bytes, not a failure.
  EXPECT_EQ(read("empty")->bytes, "");
}

TEST_F(StableRead, ReadsExactly64MiBAndRefusesALargerSizeWithoutOpening) {
  // A sparse file has the full size without 64 MiB being written; its holes read as zeros, which
  // the last check of this part confirms for every byte.
  test::sparse_file(fx.src("limit"), kLimit);
  auto r = read("limit");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->bytes.size(), kLimit);
  EXPECT_EQ(r->bytes.find_first_not_of('\0'), std::string::npos);

  // The size is already known from the lstat, so the refusal can come before any open, and the
  // observer below has to count none.
  test::sparse_file(fx.src("over"), kLimit + 1);
  int opens = 0;
  unix_fs::fault::observe_reads([&](ReadStep step, std::string_view) { opens += step == ReadStep::OpenRegular; });
  auto over = read("over");
  // The observer refers to the local counter, so it is replaced before that counter goes out of
  // scope.
  unix_fs::fault::observe_reads({});
  EXPECT_EQ(quorl::test::outcome(over, "PAYLOAD_TOO_LARGE"), "payload is too large: 67108865 bytes (maximum 67108864)");
  EXPECT_EQ(opens, 0);
}

// A writer acting at each point of the read: the result is SourceChanged (or
// the failure the entry's new state calls for), never bytes that mix two
// versions or that the entry did not hold throughout.
TEST_F(StableRead, AConcurrentWriterIsDetectedAtEveryStep) {
  struct Case {
    const char* what;
    ReadStep step;
    const char* name;
    int nth;
    std::function<void(const std::string& path)> act;
    std::string expected;  // "" for source_changed(path)
  };
  const std::string loop = "I/O failure while attempting to open source file without following links ";
  // The link row stays an I/O failure because an open that does not follow links reports ELOOP. In
  // the row that grows the file its size becomes 67108964, yet the error says 67108865: reading
  // stops one byte past the limit instead of taking in the whole file.
  const Case cases[] = {
      {"removed before opening", ReadStep::OpenRegular, "f", 1, [](auto& p) { ::unlink(p.c_str()); }, ""},
      {"replaced by a FIFO", ReadStep::OpenRegular, "f", 1,
       [](auto& p) {
         ::unlink(p.c_str());
         // A plain open of a FIFO for reading blocks until a writer comes, so this row would hang,
         // not just fail, if the open could wait.
         test::make_fifo(p);
       },
       ""},
      {"replaced by a link", ReadStep::OpenRegular, "f", 1,
       [](auto& p) {
         ::unlink(p.c_str());
         test::make_link(p, "elsewhere");
       },
       "link"},
      {"appended before opening", ReadStep::OpenRegular, "f", 1, [](auto& p) { test::append_file(p, "x"); }, ""},
      {"appended while read", ReadStep::Read, "", 1, [](auto& p) { test::append_file(p, "x"); }, ""},
      {"shortened while read", ReadStep::Read, "", 1, [](auto& p) { ::truncate(p.c_str(), 5); }, ""},
      {"made executable while read", ReadStep::Read, "", 1, [](auto& p) { ::chmod(p.c_str(), 0755); }, ""},
      {"grown past the limit while read", ReadStep::Read, "", 1,
       [](auto& p) { ::truncate(p.c_str(), kLimit + 100); },
       "payload is too large: 67108865 bytes (maximum 67108864)"},
      {"replaced after reading", ReadStep::Lstat, "f", 1,
       [](auto& p) {
         // The new file has the same ten bytes and the same size, so comparing contents would show
         // nothing; it is a different inode, which the lstat after the read can tell.
         test::write_file(p + ".new", "0123456789");
         ::rename((p + ".new").c_str(), p.c_str());
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row damages its entry, so each gets a tree of its own.
    SourceFixture local;
    const std::string path = local.src("f");
    test::write_file(path, "0123456789");
    // Taken before the race is armed: this is the state that the action then departs from.
    const struct stat st = test::lstat_of(path);
    const unix_fs::DirFd dir = SourceFixture::open(local.src());
    test::RaceAt race(c.step, c.name, c.nth, [&] { c.act(path); });
    auto r = read_stable_regular_file(dir, "f", path, st);
    // Turns the markers of the table into messages that need the path: "link" becomes the ELOOP
    // failure, an empty string a changed source, and other text is used as it stands.
    const std::string expected = std::string(c.expected) == "link"
                                     ? loop + path + ": Too many levels of symbolic links (os error 40)"
                                     : c.expected.empty() ? source_changed(path) : c.expected;
    EXPECT_EQ(quorl::test::outcome(r), expected);
  }
}

TEST_F(StableRead, LinkTargetsOf1To1023BytesAreRead) {
  struct Case {
    std::size_t length;
    std::string expected;
  };
  // The row of 4000 shows that the true length is reported even far beyond the limit, not one cut
  // off at the size of a buffer.
  const Case cases[] = {
      {1, "ok"},
      {1023, "ok"},
      {1024, "invalid Tree object: symbolic link target is 1024 bytes; supported maximum is 1023"},
      {4000, "invalid Tree object: symbolic link target is 4000 bytes; supported maximum is 1023"},
  };
  for (const auto& c : cases) {
    const std::string name = "l" + std::to_string(c.length);
    // The target need not exist, as a link is read here and not followed.
    const std::string target(c.length, 't');
    test::make_link(fx.src(name), target);
    auto r = read_link(name);
    EXPECT_EQ(quorl::test::outcome(r, "INVALID_TREE"), c.expected) << c.length;
    if (r) {
      EXPECT_EQ(*r, target);
    }
  }
}

TEST_F(StableRead, ALinkChangedWhileReadIsDetected) {
  struct Case {
    const char* what;
    ReadStep step;
    std::function<void(const std::string& path)> act;
  };
  const Case cases[] = {
      {"removed before reading", ReadStep::ReadLink, [](auto& p) { ::unlink(p.c_str()); }},
      {"retargeted before reading", ReadStep::ReadLink,
       [](auto& p) {
         ::unlink(p.c_str());
         // The new target has 15 bytes where the lstat saw 7.
         test::make_link(p, "a-longer-target");
       }},
      {"retargeted to the same length after reading", ReadStep::Lstat,
       [](auto& p) {
         ::unlink(p.c_str());
         // Both targets have 7 bytes, so the size cannot give the change away.
         test::make_link(p, "target2");
       }},
      {"replaced by a file after reading", ReadStep::Lstat,
       [](auto& p) {
         ::unlink(p.c_str());
         // The file holds the very bytes of the old target, so size and content agree and the kind
         // of entry has changed.
         test::write_file(p, "target1");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourceFixture local;
    const std::string path = local.src("l");
    test::make_link(path, "target1");
    const struct stat st = test::lstat_of(path);
    const unix_fs::DirFd dir = SourceFixture::open(local.src());
    test::RaceAt race(c.step, "l", 1, [&] { c.act(path); });
    EXPECT_EQ(quorl::test::outcome(read_stable_symlink(dir, "l", path, st)), source_changed(path));
  }
}

TEST_F(StableRead, IdentifyingStoresNothingAndStoringCountsWrittenThenReused) {
  const std::size_t before = fx.stored_objects();
  CaptureStats stats;
  std::string bytes = "shared bytes";
  // std::move is only a cast, so the string keeps its bytes unless the callee takes them.
  // Identifying just hashes, and the next check holds it to that.
  const id::ObjectId identified = identify_object(fx.repo(), std::move(bytes), true, stats).value();
  EXPECT_EQ(bytes, "shared bytes") << "identifying leaves the buffer for reuse";
  EXPECT_EQ(stats, CaptureStats{});
  EXPECT_EQ(fx.stored_objects(), before);
  // BLAKE3 of "quorl:blob:v1", 0x00 and the bytes, computed independently.
  EXPECT_EQ(identified.to_string(), "blob:v1:b3:" + id::encode_hex(digest::domain_hash("quorl:blob:v1", "shared bytes")));

  // The first storing call writes the blob and the second finds it there, which gives one written
  // and one reused; both return the id that identifying gave.
  EXPECT_EQ(identify_object(fx.repo(), std::string("shared bytes"), false, stats).value(), identified);
  EXPECT_EQ(identify_object(fx.repo(), std::string("shared bytes"), false, stats).value(), identified);
  EXPECT_EQ(stats.objects_written, 1u);
  EXPECT_EQ(stats.objects_reused, 1u);
  EXPECT_EQ(std::get<object::Blob>(fx.repo().objects.read(identified)->value()).bytes, "shared bytes");

  const object::Tree empty = object::Tree::make({}).value();
  // Identifying a Tree gives its id but leaves the count of written objects at 1.
  EXPECT_EQ(identify_object(fx.repo(), object::Object(empty), true, stats).value(), empty.id());
  EXPECT_EQ(stats.objects_written, 1u);
  // This call counts as written and not reused, which also proves that the identifying call before
  // it had stored nothing.
  EXPECT_EQ(identify_object(fx.repo(), object::Object(empty), false, stats).value(), empty.id());
  EXPECT_EQ(stats.objects_written, 2u);
  EXPECT_TRUE(fx.repo().objects.read(empty.id()));
}

}  // namespace stable_read_test
}  // namespace
}  // namespace quorl::checkpoint
