// The stat cache: its bytes, what a reader trusts of it, and what a capture
// takes from it. The walk tests poison a cache: its entries match the files'
// status exactly but name the Blob of other bytes, so a capture that trusted
// an entry it must not records the lie, and one that read the file records
// the truth.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checkpoint/source/capture.hpp"
#include "checkpoint/source_fixture.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "store/store.hpp"
#include "support/crashed_call.hpp"
#include "support/fault.hpp"
#include "support/timestamp_tick.hpp"
#include "unix_fs/fault.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::checkpoint {
namespace {
namespace stat_cache_test {

namespace sc = stat_cache;
using test::SourceFixture;

const sc::Anchor kAnchor{quorl::test::filled(0x61), quorl::test::filled(0x62)};
// Stored, and as long as the sample's "a", so that a storing walk proves it.
constexpr std::string_view kLie = "a lie, 12 b.";

// What a capture of `dir` records with `known` (none: no cache).
CaptureOutcome capture(const SourceFixture& fx, const std::string& dir, const sc::Known* known = nullptr,
                       sc::Gathering* gathered = nullptr) {
  CaptureOptions options{};
  options.known_files = known;
  options.gathered_files = gathered;
  auto outcome = capture_checkpoint_from_directory(fx.repo(), SourceFixture::open(dir), dir, std::nullopt, options);
  EXPECT_TRUE(outcome) << outcome.error().message();
  return outcome.value_or(CaptureOutcome{});
}

unix_fs::EntryId root_of(const std::string& dir) { return unix_fs::EntryId::of(test::lstat_of(dir)); }

// An entry for the file as its lstat now reads, naming the Blob of `kLie`.
sc::Entry poisoned(const std::string& dir, const std::string& path) {
  return sc::Entry::of(path, test::lstat_of(dir + "/" + path), quorl::test::blob_id(kLie).digest, 0, true);
}

// A cache gathered at `at` whose entries lie about every file named.
sc::Cache poisoned_cache(const std::string& dir, const std::vector<std::string>& paths, struct timespec at) {
  sc::Cache cache{.root = root_of(dir), .anchor = kAnchor, .gathered_at = at, .entries = {}};
  for (const std::string& path : paths) cache.entries.push_back(poisoned(dir, path));
  return cache;
}

struct timespec later(const struct timespec& at, std::int64_t seconds) { return {at.tv_sec + seconds, at.tv_nsec}; }

using quorl::test::wait_out_granularity;

// The source "a" (12 bytes) and "sub/b".
struct Sample {
  Sample() {
    test::write_file(fx.src("a"), "first bytes.");
    test::make_dir(fx.src("sub"));
    test::write_file(fx.src("sub/b"), "b");
    EXPECT_TRUE(fx.repo().objects.put_canonical(id::ObjectKind::Blob, std::string(kLie)));
  }

  // The capture of the source as it is, read whole.
  CaptureOutcome truth() const { return capture(fx, fx.src()); }

  SourceFixture fx;
};

class StatCacheWalk : public ::testing::Test, public Sample {};

// The poison works: a cache whose entries are trusted is taken unread.
TEST_F(StatCacheWalk, ATrustedEntryIsTakenUnread) {
  const CaptureOutcome read = truth();
  const sc::Known known(poisoned_cache(fx.src(), {"a"}, later(sc::now(), 60)), 0);
  EXPECT_NE(capture(fx, fx.src(), &known).root_tree_id, read.root_tree_id);
}

// Each change a status cannot show, or shows only in part, is read.
TEST_F(StatCacheWalk, EveryRacyOrReplacedFileIsRead) {
  struct Case {
    const char* name;
    // Changes "a" (its bytes stay 12 long) and answers the cache that
    // would lie about it and its granularity.
    std::function<std::pair<sc::Cache, std::int64_t>(const std::string& dir)> change;
  };
  const std::vector<Case> cases = {
      {"changed within the granularity of its capture, status kept",
       [](const std::string& dir) {
         // Gathered at the moment the file was changed: its times are not
         // older than the gathering less one tick.
         const struct timespec at = sc::now();
         test::write_file(dir + "/a", "other bytes.");
         return std::pair(poisoned_cache(dir, {"a"}, at), sc::kDefaultGranularityNanoseconds);
       }},
      {"changed within a fine granularity, status kept",
       [](const std::string& dir) {
         // Gathered in the very tick the file was changed in.
         test::write_file(dir + "/a", "other bytes.");
         const struct timespec at = test::lstat_of(dir + "/a").st_mtim;
         return std::pair(poisoned_cache(dir, {"a"}, at), sc::timestamp_granularity(SourceFixture::open(dir)));
       }},
      {"replaced by another file of the same size and mtime",
       [](const std::string& dir) {
         sc::Cache cache = poisoned_cache(dir, {"a"}, later(sc::now(), 60));
         const struct stat before = test::lstat_of(dir + "/a");
         wait_out_granularity(dir);
         test::write_file(dir + "/a.new", "other bytes.");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         EXPECT_EQ(::utimensat(AT_FDCWD, (dir + "/a.new").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
         EXPECT_EQ(::rename((dir + "/a.new").c_str(), (dir + "/a").c_str()), 0);
         return std::pair(std::move(cache), std::int64_t{0});
       }},
      {"its inode reused by a new file of the same size and mtime",
       [](const std::string& dir) {
         sc::Cache cache = poisoned_cache(dir, {"a"}, later(sc::now(), 60));
         const struct stat before = test::lstat_of(dir + "/a");
         wait_out_granularity(dir);
         EXPECT_EQ(::unlink((dir + "/a").c_str()), 0);
         test::write_file(dir + "/a", "other bytes.");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         EXPECT_EQ(::utimensat(AT_FDCWD, (dir + "/a").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
         // The file system chose the inode; the entry says the old file had
         // it, as when the number was reused.
         cache.entries.front().inode = static_cast<std::uint64_t>(test::lstat_of(dir + "/a").st_ino);
         return std::pair(std::move(cache), std::int64_t{0});
       }},
      {"on another device than the root",
       [](const std::string& dir) {
         test::write_file(dir + "/a", "other bytes.");
         sc::Cache cache = poisoned_cache(dir, {"a"}, later(sc::now(), 60));
         cache.root.device += 1;
         return std::pair(std::move(cache), std::int64_t{0});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample fresh;
    auto [cache, granularity] = c.change(fresh.fx.src());
    const CaptureOutcome read = fresh.truth();
    const sc::Known known(std::move(cache), granularity);
    const CaptureOutcome taken = capture(fresh.fx, fresh.fx.src(), &known);
    EXPECT_EQ(taken.root_tree_id, read.root_tree_id);
    EXPECT_EQ(taken.checkpoint_id, read.checkpoint_id);
  }
}

// What a walk gathers is every regular file with the Blob of its bytes and
// its stored frame; a link is read every time.
TEST_F(StatCacheWalk, AGatheringHoldsEveryRegularFileAsStored) {
  test::make_link(fx.src("link"), "a");
  sc::Gathering gathering;
  capture(fx, fx.src(), nullptr, &gathering);
  const sc::Cache cache = std::move(gathering).into_cache(root_of(fx.src()), kAnchor);
  ASSERT_EQ(cache.entries.size(), 2u);
  EXPECT_EQ(cache.entries[0].path, "a");
  EXPECT_EQ(cache.entries[1].path, "sub/b");
  EXPECT_EQ(cache.entries[0].blob_id(), quorl::test::blob_id("first bytes."));
  EXPECT_TRUE(cache.entries[0].matches(test::lstat_of(fx.src("a"))));
  const auto proven = fx.repo().objects.prove_stored_by_status(cache.entries[0].blob_id(), 12, 0);
  ASSERT_TRUE(proven);
  EXPECT_EQ(cache.entries[0].frame_length, proven->frame_length);
}

// A walk meets "sub/b" before "sub.txt", which sorts first by path: the
// cache holds its entries in path order all the same, and a later walk
// that finds the same files is known to say nothing the cache does not.
TEST_F(StatCacheWalk, AGatheringIsInPathOrderWhereTheWalkOrderIsNot) {
  test::write_file(fx.src("sub.txt"), "t");
  sc::Gathering gathering;
  capture(fx, fx.src(), nullptr, &gathering);
  sc::Cache cache = std::move(gathering).into_cache(root_of(fx.src()), kAnchor);
  std::vector<std::string> paths;
  for (const sc::Entry& entry : cache.entries) paths.push_back(entry.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "sub.txt", "sub/b"}));
  cache.gathered_at = later(sc::now(), 60);
  const sc::Known known(std::move(cache), 0);
  sc::Gathering again;
  capture(fx, fx.src(), &known, &again);
  EXPECT_TRUE(again.kept_by(known));
}

// An honest cache changes nothing of the capture, its counts included.
TEST_F(StatCacheWalk, AnHonestCacheCapturesTheSame) {
  sc::Gathering gathering;
  capture(fx, fx.src(), nullptr, &gathering);
  // Captured again, every object is found stored, with or without a cache.
  const CaptureOutcome read = truth();
  sc::Cache cache = std::move(gathering).into_cache(root_of(fx.src()), kAnchor);
  cache.gathered_at = later(sc::now(), 60);
  const sc::Known known(std::move(cache), 0);
  EXPECT_EQ(capture(fx, fx.src(), &known), read);
}

// A Blob the cache names but the store does not prove is read: stored
// again when it is missing, and met as any write meets it when its copy is
// damaged.
TEST_F(StatCacheWalk, ABlobTheStoreDoesNotProveIsRead) {
  const id::ObjectId blob = quorl::test::blob_id("first bytes.");
  struct Case {
    const char* name;
    int (*spoil)(const char* path);
  };
  const std::vector<Case> cases = {
      {"missing", [](const char* path) { return ::unlink(path); }},
      {"truncated", [](const char* path) { return ::truncate(path, 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample fresh;
    sc::Gathering gathering;
    const CaptureOutcome read = capture(fresh.fx, fresh.fx.src(), nullptr, &gathering);
    sc::Cache cache = std::move(gathering).into_cache(root_of(fresh.fx.src()), kAnchor);
    cache.gathered_at = later(sc::now(), 60);
    const sc::Known known(std::move(cache), 0);
    const std::string object = fresh.fx.repo().objects.object_path(blob);
    ASSERT_EQ(c.spoil(object.c_str()), 0);
    const std::string spoiled = std::filesystem::exists(object) ? quorl::test::read_file(object) : "";
    const auto dir = SourceFixture::open(fresh.fx.src());
    CaptureOptions with{};
    with.known_files = &known;
    auto taken = capture_checkpoint_from_directory(fresh.fx.repo(), dir, fresh.fx.src(), std::nullopt, with);
    if (std::string(c.name) == "missing") {
      ASSERT_TRUE(taken) << taken.error().message();
      EXPECT_EQ(taken->root_tree_id, read.root_tree_id);
      EXPECT_TRUE(fresh.fx.repo().objects.read(blob)) << "the Blob was not stored again";
      continue;
    }
    ASSERT_FALSE(taken);
    auto without = capture_checkpoint_from_directory(fresh.fx.repo(), dir, fresh.fx.src(), std::nullopt, {});
    ASSERT_FALSE(without);
    EXPECT_EQ(taken.error().code(), without.error().code());
    EXPECT_EQ(taken.error().message(), without.error().message());
    EXPECT_EQ(quorl::test::read_file(object), spoiled);
  }
}

// What a cache proves on its own, for a later cache of the same root that
// keeps it: each entry of the root's device whose times both keep below its
// bound, whatever its file holds now; none racy by either time, none of
// another device.
TEST(StatCacheKnown, SettledEntriesAreTheOnesItWouldTrust) {
  const struct timespec at = sc::now();
  const struct timespec long_before = later(at, -10);
  const struct timespec within = {at.tv_sec, at.tv_nsec / 2};
  sc::Cache cache{.root = {7, 1}, .anchor = kAnchor, .gathered_at = at, .entries = {}};
  const auto add = [&](const char* path, struct timespec modified, struct timespec changed, std::uint64_t device) {
    sc::Entry entry;
    entry.path = path;
    entry.device = device;
    entry.inode = cache.entries.size() + 2;
    entry.mode = S_IFREG | 0644;
    entry.modified = modified;
    entry.changed = changed;
    cache.entries.push_back(entry);
  };
  add("a", long_before, long_before, 7);
  add("b", at, long_before, 7);
  add("c", long_before, within, 7);
  add("d", long_before, long_before, 8);
  add("e", long_before, long_before, 7);
  const sc::Known known(std::move(cache), 1'000'000'000);
  std::vector<std::string> settled;
  for (const sc::Entry& entry : known.settled_entries()) settled.push_back(entry.path);
  EXPECT_EQ(settled, (std::vector<std::string>{"a", "e"}));
}

// ---- The file and what a reader trusts ----

// A cache written for the source, whose entries lie and are not racy.
class StatCacheFile : public StatCacheWalk {
 protected:
  StatCacheFile() : control(SourceFixture::open(fx.root() + "/.quorl")) {
    wait_out_granularity(fx.src());
    EXPECT_TRUE(sc::write(control, "root", poisoned_cache(fx.src(), {"a"}, sc::now())));
  }

  std::string path() const { return fx.root() + "/.quorl/stat-cache/root"; }
  std::optional<sc::Known> load(const sc::Anchor& anchor = kAnchor, const std::string& root = "") const {
    return sc::load(control, "root", SourceFixture::open(root.empty() ? fx.src() : root), anchor);
  }
  // Whether the capture with what load finds records the lie.
  bool lied(const std::optional<sc::Known>& known) {
    const CaptureOutcome read = truth();
    return capture(fx, fx.src(), known ? &*known : nullptr).root_tree_id != read.root_tree_id;
  }

  unix_fs::DirFd control;
};

TEST_F(StatCacheFile, IsWrittenPrivateAndTrustedAsWritten) {
  EXPECT_EQ(test::lstat_of(path()).st_mode & 07777, 0600u);
  EXPECT_EQ(test::lstat_of(fx.root() + "/.quorl/stat-cache").st_mode & 07777, 0700u);
  EXPECT_TRUE(lied(load()));
}

TEST_F(StatCacheFile, IsIgnoredForAnotherRootCheckpointOrPolicy) {
  const std::string other = fx.temp() + "/other";
  test::make_dir(other);
  EXPECT_FALSE(load(kAnchor, other)) << "another root";
  EXPECT_FALSE(lied(load({quorl::test::filled(0x71), kAnchor.policy})))
      << "a cache of an older Checkpoint than the root is recorded at";
  EXPECT_FALSE(lied(load({std::nullopt, kAnchor.policy}))) << "a root recorded at no Checkpoint";
  EXPECT_FALSE(lied(load({kAnchor.checkpoint, quorl::test::filled(0x72)}))) << "another policy";
}

TEST_F(StatCacheFile, IsIgnoredDamagedTruncatedOrForeign) {
  const std::string written = quorl::test::read_file(path());
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = written;
  flipped[130] ^= 0x01;
  std::string other_version = written;
  other_version[11] = 2;
  const std::vector<Case> cases = {
      {"a byte flipped", flipped},
      {"truncated by one byte", written.substr(0, written.size() - 1)},
      {"cut to its header", written.substr(0, 114)},
      {"empty", ""},
      {"one byte long", written + '\0'},
      {"of another layout", other_version},
      {"another file's bytes", "QZRPCKPT" + std::string(200, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorl::test::write_file(path(), c.bytes, 0600);
    EXPECT_FALSE(lied(load()));
  }
  EXPECT_EQ(::unlink(path().c_str()), 0);
  EXPECT_FALSE(lied(load())) << "no cache";
  ASSERT_EQ(::mkdir(path().c_str(), 0700), 0);
  EXPECT_FALSE(lied(load())) << "a directory in its place";
}

TEST_F(StatCacheFile, IsIgnoredGatheredAheadOfTheClockOrSwitchedOff) {
  EXPECT_TRUE(sc::write(control, "root", poisoned_cache(fx.src(), {"a"}, later(sc::now(), 3600))));
  EXPECT_FALSE(lied(load())) << "gathered ahead of the clock";
  EXPECT_TRUE(sc::write(control, "root", poisoned_cache(fx.src(), {"a"}, sc::now())));
  sc::set_ignored(true);
  const std::optional<sc::Known> switched_off = load();
  const bool written = sc::write(control, "other", poisoned_cache(fx.src(), {"a"}, sc::now()));
  sc::set_ignored(false);
  EXPECT_FALSE(switched_off);
  EXPECT_FALSE(written);
  EXPECT_FALSE(std::filesystem::exists(fx.root() + "/.quorl/stat-cache/other"));
}

// ---- The layout ----

TEST(StatCacheLayout, RoundTripsAndRefusesWhatNoWriterWrites) {
  sc::Cache cache{.root = {7, 8}, .anchor = kAnchor, .gathered_at = {1'700'000'000, 5}, .entries = {}};
  struct stat status {};
  status.st_mode = S_IFREG | 0755;
  status.st_size = 3;
  status.st_mtim = {1'600'000'000, 999'999'999};
  status.st_ctim = {-5, 1};
  cache.entries.push_back(sc::Entry::of("a", status, quorl::test::filled(1), 99, false));
  cache.entries.push_back(sc::Entry::of("a/b", status, quorl::test::filled(2), 0, true));
  const std::string bytes = sc::encode(cache);
  EXPECT_EQ(sc::parse(bytes), cache);
  EXPECT_EQ(bytes.substr(0, 12), std::string("QZSTATCA") + quorl::test::be32(1));

  struct Case {
    const char* name;
    std::function<void(sc::Cache&)> spoil;
  };
  const std::vector<Case> cases = {
      {"paths out of order", [](sc::Cache& c) { std::swap(c.entries[0], c.entries[1]); }},
      {"a path twice", [](sc::Cache& c) { c.entries[1].path = c.entries[0].path; }},
      {"an empty path", [](sc::Cache& c) { c.entries[0].path.clear(); }},
      {"a directory's mode", [](sc::Cache& c) { c.entries[0].mode = S_IFDIR | 0755; }},
      {"a nanosecond field past a second", [](sc::Cache& c) { c.entries[1].changed.tv_nsec = 1'000'000'000; }},
      {"a gathering nanosecond field past a second", [](sc::Cache& c) { c.gathered_at.tv_nsec = 1'000'000'000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sc::Cache spoiled = cache;
    c.spoil(spoiled);
    EXPECT_FALSE(sc::parse(sc::encode(spoiled)));
  }
}

// ---- An interrupted write ----

// A write of the cache stopped before each of its steps, or cut off with
// what no sync covered undone: the name holds the cache before or the one
// after, or no cache at all, never one that lies; the next write succeeds
// and reclaims what the stopped one left; and a capture with whatever is
// left answers as one without a cache.
class StatCacheCrash : public ::testing::TestWithParam<unix_fs::fault::Crash> {};

TEST_P(StatCacheCrash, LeavesAnOldANewOrNoCache) {
  namespace fault = unix_fs::fault;
  fault::DisarmOnExit disarm;
  const fault::Crash crash = GetParam();
  const auto prepare = [](Sample& s, sc::Cache& before, sc::Cache& after) {
    sc::Gathering gathering;
    capture(s.fx, s.fx.src(), nullptr, &gathering);
    before = std::move(gathering).into_cache(root_of(s.fx.src()), kAnchor);
    after = before;
    after.anchor.policy = quorl::test::filled(0x63);
    const unix_fs::DirFd control = SourceFixture::open(s.fx.root() + "/.quorl");
    EXPECT_TRUE(sc::write(control, "root", before));
  };
  std::uint64_t steps = 0;
  {
    Sample s;
    sc::Cache before, after;
    prepare(s, before, after);
    const unix_fs::DirFd control = SourceFixture::open(s.fx.root() + "/.quorl");
    fault::reset_counts();
    ASSERT_TRUE(sc::write(control, "root", after));
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GT(steps, 2u);
  for (std::uint64_t n = 1;; ++n) {
    ASSERT_LE(n, steps + fault::kStepMargin) << "the write never completed";
    SCOPED_TRACE(std::string(fault::to_string(crash)) + " before step " + std::to_string(n));
    Sample s;
    sc::Cache before, after;
    prepare(s, before, after);
    const unix_fs::DirFd control = SourceFixture::open(s.fx.root() + "/.quorl");
    const auto [end, acknowledged] = fault::run_crashed_call(crash, {s.fx.root()}, fault::Op::Any, n, [&] {
      return std::string(sc::write(control, "root", after) ? "written" : "");
    });
    ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);
    const std::string path = s.fx.root() + "/.quorl/stat-cache/root";
    if (std::filesystem::exists(path)) {
      const std::optional<sc::Cache> left = sc::parse(quorl::test::read_file(path));
      if (left) {
        EXPECT_TRUE(*left == before || *left == after);
        if (!acknowledged.empty() && crash == fault::Crash::ProcessStop) {
          EXPECT_EQ(*left, after);
        }
      }
    }
    const sc::Anchor anchors[] = {before.anchor, after.anchor};
    for (const sc::Anchor& anchor : anchors) {
      const std::optional<sc::Known> known = sc::load(control, "root", SourceFixture::open(s.fx.src()), anchor);
      EXPECT_EQ(capture(s.fx, s.fx.src(), known ? &*known : nullptr), s.truth());
    }
    ASSERT_TRUE(sc::write(control, "root", after));
    EXPECT_EQ(sc::parse(quorl::test::read_file(path)), after);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(s.fx.root() + "/.quorl/stat-cache"))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"root"}) << "a stopped write's file was not reclaimed";
    if (end == fault::ChildEnd::Completed) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, StatCacheCrash,
                         ::testing::Values(unix_fs::fault::Crash::ProcessStop, unix_fs::fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(unix_fs::fault::to_string(info.param)); });

}  // namespace stat_cache_test
}  // namespace
}  // namespace quorl::checkpoint
