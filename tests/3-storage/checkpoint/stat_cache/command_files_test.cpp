// The files one command has read: a later comparison of the same files in
// the same command takes what was read instead of reading again, under the
// stat cache's rules. The tests poison the memo: an entry that matches a
// file's status exactly but names the Blob of other bytes, so a comparison
// that trusted an entry it must not records the lie, and one that read the
// file records the truth.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checkpoint/source/preview.hpp"
#include "checkpoint/source_fixture.hpp"
#include "checkpoint/stat_cache/command_files.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/timestamp_tick.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::checkpoint {
namespace {
namespace command_files_test {

namespace sc = stat_cache;
using test::SourceFixture;

constexpr std::string_view kLie = "a lie, 12 b.";

struct timespec later(const struct timespec& at, std::int64_t seconds) { return {at.tv_sec + seconds, at.tv_nsec}; }

using quorl::test::wait_out_granularity;

// The source directory "top" holding "a" (12 bytes) and "sub/b".
class CommandFiles : public ::testing::Test {
 public:
  CommandFiles() {
    test::make_dir(fx.src("top"));
    test::write_file(fx.src("top/a"), "first bytes.");
    test::make_dir(fx.src("top/sub"));
    test::write_file(fx.src("top/sub/b"), "b");
    wait_out_granularity(fx.src());
  }

  // What a comparison records of `name` in the directory `dir` (default:
  // the source directory).
  std::optional<object::TreeEntry> preview(std::string_view name, const std::string& dir = "") const {
    const std::string parent = dir.empty() ? fx.src() : fx.src(dir);
    auto entry = preview_named_entry(fx.repo(), SourceFixture::open(parent), name, parent);
    EXPECT_TRUE(entry) << entry.error().message();
    EXPECT_TRUE(entry && entry->has_value());
    return entry ? *entry : std::nullopt;
  }
  std::optional<object::TreeEntry> preview_a() const { return preview("a", "top"); }

  // An entry for "top/a" as its lstat now reads, naming the Blob of kLie.
  sc::Entry poisoned() const {
    return sc::Entry::of("a", test::lstat_of(fx.src("top/a")), quorl::test::blob_id(kLie).digest, 0, true);
  }

  SourceFixture fx;
};

// The poison works both through a directory's walk and for a single file,
// and only while a scope is open and not ignored.
TEST_F(CommandFiles, ATrustedReadingIsTakenUnreadOnlyInsideAnOpenScope) {
  const std::optional<object::TreeEntry> tree = preview("top");
  const std::optional<object::TreeEntry> file = preview_a();
  {
    const sc::CommandFilesScope scope;
    ASSERT_NE(sc::CommandFilesScope::current(), nullptr);
    sc::CommandFilesScope::current()->add(poisoned(), sc::RacyBound(later(sc::now(), 60), 0));
    EXPECT_NE(preview("top"), tree);
    EXPECT_NE(preview_a(), file);
  }
  EXPECT_EQ(preview("top"), tree);
  sc::set_command_files_ignored(true);
  {
    const sc::CommandFilesScope scope;
    EXPECT_EQ(sc::CommandFilesScope::current(), nullptr);
    EXPECT_EQ(preview("top"), tree);
  }
  sc::set_command_files_ignored(false);
}

// A walk inside a scope remembers what it read: a second comparison of the
// same files, under another name after a rename, finds the first one's
// answer, and a file changed since is read again.
TEST_F(CommandFiles, WhatOneComparisonReadStandsForTheSameFilesAfterARename) {
  const sc::CommandFilesScope scope;
  const std::optional<object::TreeEntry> first = preview("top");
  ASSERT_TRUE(first);
  EXPECT_EQ(sc::CommandFilesScope::current()->size(), 2u);
  ASSERT_EQ(::rename(fx.src("top").c_str(), fx.src("moved").c_str()), 0);
  EXPECT_EQ(preview("moved")->object(), first->object());
  test::write_file(fx.src("moved/a"), "other bytes.");
  EXPECT_NE(preview("moved")->object(), first->object());
}

// Every change a status cannot show, or shows only in part, is read.
TEST_F(CommandFiles, EveryRacyOrReplacedFileIsRead) {
  struct Case {
    const char* name;
    // Changes "top/a" (its bytes stay 12 long) and answers the poisoned
    // reading and the bound it is trusted under.
    std::function<std::pair<sc::Entry, sc::RacyBound>(CommandFiles& t)> change;
  };
  const std::vector<Case> cases = {
      {"read in the tick the file was changed in",
       [](CommandFiles& t) {
         test::write_file(t.fx.src("top/a"), "other bytes.");
         // Its status now, read as the file changed: racy.
         return std::pair(t.poisoned(), sc::RacyBound(test::lstat_of(t.fx.src("top/a")).st_mtim,
                                                            sc::timestamp_granularity(SourceFixture::open(t.fx.src()))));
       }},
      {"changed after it was read, same size",
       [](CommandFiles& t) {
         sc::Entry lie = t.poisoned();
         test::write_file(t.fx.src("top/a"), "other bytes.");
         return std::pair(std::move(lie), sc::RacyBound(later(sc::now(), 60), 0));
       }},
      {"replaced by another file of the same size and mtime",
       [](CommandFiles& t) {
         sc::Entry lie = t.poisoned();
         const struct stat before = test::lstat_of(t.fx.src("top/a"));
         test::write_file(t.fx.src("top/a.new"), "other bytes.");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         EXPECT_EQ(::utimensat(AT_FDCWD, t.fx.src("top/a.new").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
         EXPECT_EQ(::rename(t.fx.src("top/a.new").c_str(), t.fx.src("top/a").c_str()), 0);
         return std::pair(std::move(lie), sc::RacyBound(later(sc::now(), 60), 0));
       }},
      {"made executable",
       [](CommandFiles& t) {
         sc::Entry lie = t.poisoned();
         EXPECT_EQ(::chmod(t.fx.src("top/a").c_str(), 0755), 0);
         return std::pair(std::move(lie), sc::RacyBound(later(sc::now(), 60), 0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(fx.src("top/a"), "first bytes.");
    ASSERT_EQ(::chmod(fx.src("top/a").c_str(), 0644), 0);
    wait_out_granularity(fx.src());
    auto [lie, bound] = c.change(*this);
    const std::optional<object::TreeEntry> truth = preview("top");
    const sc::CommandFilesScope scope;
    sc::CommandFilesScope::current()->add(lie, bound);
    EXPECT_EQ(preview("top"), truth);
  }
}

// What a walk wrote is known from the writing (a sync's stage, compared
// again before and after each move): a file whose times are a tick older
// than the end of the writing is taken unread, and one written within the
// tick is read, since it may change again within it without moving them.
TEST_F(CommandFiles, WhatAWalkWroteIsTakenOnceItsTickHasPassed) {
  struct Case {
    const char* name;
    bool rewritten_now;
    bool taken;
  };
  for (const Case& c : {Case{"written a tick before the end", false, true},
                        Case{"written within the last tick", true, false}}) {
    SCOPED_TRACE(c.name);
    if (c.rewritten_now) test::write_file(fx.src("top/a"), "first bytes.");
    const std::optional<object::TreeEntry> truth = preview_a();
    sc::Gathering written;
    written.add(poisoned());
    written.written_through();
    const sc::CommandFilesScope scope;
    sc::CommandFilesScope::current()->add_written(std::move(written), SourceFixture::open(fx.src("top")));
    const std::optional<object::TreeEntry> found = preview_a();
    ASSERT_TRUE(found && truth);
    EXPECT_EQ(found->object() == quorl::test::blob_id(kLie), c.taken);
    EXPECT_EQ(found == truth, !c.taken);
  }
}

}  // namespace command_files_test
}  // namespace
}  // namespace quorl::checkpoint
