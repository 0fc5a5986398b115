// Beginning a sync for real over a root attached to its before Checkpoint:
// what the published operation holds, byte for byte; that resuming and
// retiring it reach the target without touching what did not change; every
// refusal before the commit point leaves the root and the record as they
// were; each write step names its action and path; and the sweep removes
// what crashed preparations left only where it proves every byte its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "repository/repo_fixture.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/sync_begin.hpp"
#include "working_copy/sync_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace sync_begin_test {

namespace fault = unix_fs::fault;
namespace fs = std::filesystem;
using quorl::test::make_dir;
using quorl::test::names_in;
using quorl::test::read_file;
using quorl::test::tree_state;
using quorl::test::write_file;
using test::SyncLab;

// Begins the lab's sync from its first record to its second under the
// exclusive lock, with the record loaded and the mounts scanned as the
// entry point does; `between` runs after the record was loaded. As coded.
std::string begin(SyncLab& l, const std::function<void()>& between = {}) {
  auto lock = ledger::lock_repository_control_with(l.repo(), true);
  if (!lock) return quorl::test::coded(lock);
  auto record = load_record(l.s.control_path(), l.control());
  EXPECT_TRUE(record && *record) << (record ? "no record" : record.error().message());
  if (!record || !*record) return "no record";
  auto mounts = scan_foreign_mounts(l.repo());
  EXPECT_TRUE(mounts) << mounts.error().message();
  if (between) between();
  auto begun = begin_sync_operation(l.repo(), *lock, **record, l.main.first_record(), l.main.second_record(),
                                    mounts->mounts, mounts->paths, l.receipt().identity);
  if (begun) l.journal = begun->journal;
  return quorl::test::coded(begun);
}

// The names of `tmp` that a preparation makes, by prefix.
std::vector<std::string> tmp_names_with(const SyncLab& l, std::string_view prefix) {
  std::vector<std::string> names;
  for (const std::string& name : names_in(l.tmp_path()))
    if (name.starts_with(prefix)) names.push_back(name);
  return names;
}
std::vector<std::string> prepared(const SyncLab& l) { return tmp_names_with(l, kSyncPreparePrefix); }

// The entries of the after Checkpoint that beginning stages.
EntryMap changed_entries(const SyncLab& l) {
  const EntryMap before = root_entry_map(l.repo(), l.main.first_result).value();
  EntryMap changed = root_entry_map(l.repo(), l.main.second_result).value();
  std::erase_if(changed, [&](const auto& item) {
    const auto kept = before.find(item.first);
    return kept != before.end() && kept->second == item.second;
  });
  return changed;
}

std::string identity_and_times(const std::string& path) {
  const struct stat st = test::status_of(path);
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_nsec);
}

std::string io_message(std::string_view action, const std::string& path, int number = EIO) {
  return "IO_ERROR: " + error::Error::io(action, path, error::OsError::from_errno(number)).message();
}

class WorkingCopySyncBegin : public ::testing::Test {
 protected:
  WorkingCopySyncBegin() : l(test::sync_before_root(), test::sync_after_root()) { l.reattach(); }
  SyncLab l;
};

TEST_F(WorkingCopySyncBegin, PublishesExactlyTheChangedEntriesTheRecordAndTheJournal) {
  const std::string unchanged = identity_and_times(l.root("bin")) + identity_and_times(l.root("keep")) +
                                identity_and_times(l.root("keep/k"));
  const std::string record = read_file(l.s.record_path());
  ASSERT_EQ(begin(l), "ok");

  // Nothing of the root or the record moved; the probe left nothing.
  EXPECT_EQ(test::root_state(l.repo().root), l.before_state);
  EXPECT_EQ(read_file(l.s.record_path()), record);
  EXPECT_EQ(tmp_names_with(l, "working-copy-"), std::vector<std::string>{std::string(kSyncActiveName)});

  EXPECT_EQ(names_in(l.active_path()), (std::vector<std::string>{"journal", "next-record", "stage", "tomb"}));
  EXPECT_EQ(quorl::test::mode_of(l.active_path()), 0700);
  EXPECT_EQ(quorl::test::mode_of(l.stage_path()), 0700);
  EXPECT_EQ(quorl::test::mode_of(l.tomb_path()), 0700);
  EXPECT_EQ(quorl::test::mode_of(l.next_record_path()), 0600);
  EXPECT_EQ(quorl::test::mode_of(l.active_path() + "/journal"), 0600);
  EXPECT_EQ(names_in(l.stage_path()), (std::vector<std::string>{"a.txt", "dir", "esc", "mode", "new", "pkg"}));
  EXPECT_EQ(test::root_state(l.stage_path()), test::entries_state(l.repo(), changed_entries(l)));
  EXPECT_EQ(names_in(l.tomb_path()), std::vector<std::string>{});
  EXPECT_EQ(read_file(l.next_record_path()), l.main.second_record().encode());

  WorkingCopyJournal expected;
  expected.before = l.main.first_record();
  expected.after = l.main.second_record();
  expected.files = {test::identity_of(l.repo().root),  test::identity_of(l.s.control_path()),
                    test::identity_of(l.s.record_path()), test::identity_of(l.active_path()),
                    test::identity_of(l.stage_path()), test::identity_of(l.tomb_path()),
                    test::identity_of(l.next_record_path())};
  expected.foreign_mount_digest = foreign_mount_digest({});
  expected.operation = l.receipt().identity;
  EXPECT_EQ(read_file(l.active_path() + "/journal"), expected.encode());

  // The existing road carries it to the target; what did not change was
  // neither moved nor written.
  ASSERT_EQ(l.road(), "ok");
  EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
  EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
  EXPECT_EQ(tmp_names_with(l, "working-copy-"), std::vector<std::string>{});
  EXPECT_EQ(identity_and_times(l.root("bin")) + identity_and_times(l.root("keep")) +
                identity_and_times(l.root("keep/k")),
            unchanged);
}

// Each refusal before the commit point: the answer, and what it leaves: the
// root and the record as they were, nothing published, the preparations
// left in `tmp`.
TEST(WorkingCopySyncBeginRefusal, RefusalsLeaveTheRootAndTheRecord) {
  struct Case {
    const char* what;
    std::function<void(SyncLab&)> before;   // before the record is loaded
    std::function<void(SyncLab&)> between;  // after it was loaded
    std::function<std::string(const SyncLab&)> answer;
    std::size_t prepared;
  };
  const auto changed = [](const std::string& path) { return "SOURCE_CHANGED: " + error::Error::source_changed(path).message(); };
  const std::vector<Case> cases = {
      {"an operation is published", [](SyncLab& l) { make_dir(l.active_path(), 0700); }, {},
       [](const SyncLab& l) {
         return "INVALID_WORKING_COPY: " +
                error::Error::invalid_working_copy("reserved working-copy operation name already exists at " +
                                                   l.active_path())
                    .message();
       },
       0},
      {"the root holds one more file", [](SyncLab& l) { write_file(l.root("extra"), "x"); }, {},
       [](const SyncLab& l) {
         return "WORKING_COPY_DIRTY: " + error::Error::working_copy_dirty(l.main.first_result).message();
       },
       1},
      {"a root entry became a link to /",
       [](SyncLab& l) {
         fs::remove_all(l.root("keep"));
         fs::create_symlink("/", l.root("keep"));
       },
       {},
       [](const SyncLab& l) {
         return "WORKING_COPY_DIRTY: " + error::Error::working_copy_dirty(l.main.first_result).message();
       },
       1},
      {"the record was replaced by an equal file", {},
       [](SyncLab& l) {
         const std::string copy = l.s.at("record-copy");
         write_file(copy, read_file(l.s.record_path()), 0600);
         ASSERT_EQ(std::rename(copy.c_str(), l.s.record_path().c_str()), 0);
       },
       [&](const SyncLab& l) { return changed(l.s.record_path()); }, 1},
      {"canonical main moved on",
       [](SyncLab& l) { l.main.accept_third(l.s, test::store(l.s.lab.lab, test::dir({{"t", test::file("t")}}))); },
       {},
       [](const SyncLab& l) {
         const id::ObjectId now =
             ledger::canonical_main_snapshot_locked(l.repo()).value().canonical_ref->update_event_id;
         return "WORKING_COPY_MAIN_CONFLICT: " + error::Error::working_copy_main_conflict(l.main.second, now).message();
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncLab l(test::sync_before_root(), test::sync_after_root());
    l.reattach();
    if (c.before) c.before(l);
    const std::string root = test::root_state(l.repo().root);
    const std::string record = read_file(l.s.record_path());
    const std::string answer = begin(l, [&] {
      if (c.between) c.between(l);
    });
    EXPECT_EQ(answer, c.answer(l));
    EXPECT_EQ(test::root_state(l.repo().root), root);
    EXPECT_EQ(read_file(l.s.record_path()), record);
    EXPECT_EQ(prepared(l).size(), c.prepared);
    EXPECT_EQ(tmp_names_with(l, kExchangeProbePrefix), std::vector<std::string>{});
  }
}

// A top-level ".git" in either Checkpoint is refused before anything is
// made, the before Checkpoint first.
TEST(WorkingCopySyncBeginRefusal, ACheckpointHoldingGitIsRefusedBeforeAnythingIsMade) {
  using test::dir;
  using test::file;
  for (const bool in_before : {true, false}) {
    SCOPED_TRACE(in_before ? "before" : "after");
    const test::Node plain = dir({{"a", file("1")}});
    const test::Node with_git = dir({{".git", dir({{"HEAD", file("h")}})}, {"a", file("2")}});
    SyncLab l(in_before ? with_git : plain, in_before ? plain : with_git);
    l.reattach();
    const id::ObjectId refused = in_before ? l.main.first_result : l.main.second_result;
    EXPECT_EQ(begin(l), "UNSUPPORTED_SOURCE_CHECKPOINT: " +
                            error::Error::unsupported_source_checkpoint(refused, ".git").message());
    EXPECT_EQ(tmp_names_with(l, "working-copy-"), std::vector<std::string>{});
  }
}

// `tmp` replaced by a link to a directory outside, or to another
// repository's: refused at its opening, nothing outside read or written.
TEST_F(WorkingCopySyncBegin, TmpReplacedByALinkIsRefusedAndNothingOutsideIsTouched) {
  const std::string outside = fs::path(l.repo().root).parent_path().string();
  const std::string sentinel = outside + "/sentinel";
  make_dir(sentinel);
  write_file(sentinel + "/f", "sentinel");
  const std::string other = repository::test_support::make_repository(outside + "/other");
  for (const std::string& target : {sentinel, other + "/.quorl/tmp", std::string("/"), std::string("..")}) {
    SCOPED_TRACE(target);
    const std::string before = tree_state(sentinel) + tree_state(other);
    const std::string aside = l.s.at("tmp-aside");
    ASSERT_EQ(std::rename(l.tmp_path().c_str(), aside.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), l.tmp_path().c_str()), 0);
    const std::string answer = begin(l);
    ASSERT_EQ(::unlink(l.tmp_path().c_str()), 0);
    ASSERT_EQ(std::rename(aside.c_str(), l.tmp_path().c_str()), 0);
    EXPECT_EQ(answer, io_message("open repository temporary directory", l.tmp_path(), ENOTDIR));
    EXPECT_EQ(tree_state(sentinel) + tree_state(other), before);
    EXPECT_EQ(test::root_state(l.repo().root), l.before_state);
  }
  EXPECT_EQ(begin(l), "ok");
}

// A file system that refuses exchange renames fails the probe, before
// anything but the prepared directory exists; the next begin sweeps what the
// half-made probe left and publishes.
TEST_F(WorkingCopySyncBegin, AnExchangeTheFileSystemRefusesFailsTheProbeAndIsSweptLater) {
  fault::DisarmOnExit disarm;
  const std::string record = read_file(l.s.record_path());
  fault::arm({.op = fault::Op::Rename, .nth = 1, .action = fault::Action::Fail, .error = EINVAL});
  const std::string answer = begin(l);
  fault::disarm();
  EXPECT_EQ(answer, io_message("preflight atomic working-copy record exchange", l.tmp_path(), EINVAL));
  EXPECT_EQ(test::root_state(l.repo().root), l.before_state);
  EXPECT_EQ(read_file(l.s.record_path()), record);
  ASSERT_EQ(prepared(l).size(), 1u);
  EXPECT_EQ(names_in(l.tmp_path() + "/" + prepared(l)[0]), std::vector<std::string>{"exchange-probe"});
  EXPECT_EQ(tmp_names_with(l, kExchangeProbePrefix).size(), 1u);

  ASSERT_EQ(begin(l), "ok");
  EXPECT_EQ(tmp_names_with(l, "working-copy-"), std::vector<std::string>{std::string(kSyncActiveName)});
}

// Each write step of beginning fails once: the answer names the step's
// action and path; before publication nothing but a preparation is left,
// after it the operation is published; either way the next begin, or the
// road, reaches the target.
TEST_F(WorkingCopySyncBegin, EachWriteStepFailsWithItsActionAndPath) {
  fault::DisarmOnExit disarm;
  fault::reset_counts();
  ASSERT_EQ(begin(l), "ok");
  const std::uint64_t total = fault::calls(fault::Op::Any);
  const std::string tmp = l.tmp_path();
  // What is named by the prepared directory's path is marked by "@". A
  // directory's creation takes two steps: the directory, then its exact
  // mode; failed at either, it leaves nothing.
  const std::vector<std::pair<std::string, std::string>> head = {
      {"create working-copy operation directory", tmp},
      {"create working-copy operation directory", tmp},
      {"create working-copy exchange probe", "@"},
      {"write working-copy exchange probe", "@"},
      {"sync working-copy exchange probe", "@"},
      {"create working-copy temporary file", tmp},
      {"write working-copy exchange probe", tmp},
      {"sync working-copy exchange probe", tmp},
      {"sync working-copy exchange probe", "@"},
      {"sync working-copy exchange probe", tmp},
      {"preflight atomic working-copy record exchange", tmp},
      {"restore atomic working-copy exchange probe", tmp},
      {"remove atomic exchange probe", "@"},
      {"remove atomic exchange probe", tmp},
      {"sync atomic exchange probe removal", "@"},
      {"sync atomic exchange probe removal", tmp},
      {"create working-copy stage", "@/stage"},
      {"create working-copy stage", "@/stage"},
      {"create working-copy tomb", "@/tomb"},
      {"create working-copy tomb", "@/tomb"},
  };
  const std::vector<std::pair<std::string, std::string>> tail = {
      {"sync working-copy stage", "@/stage"},
      {"sync working-copy tomb", "@/tomb"},
      {"create next working-copy record", "@"},
      {"write next working-copy record", "@"},
      {"sync next working-copy record", "@"},
      {"create working-copy journal", "@"},
      {"write working-copy journal", "@"},
      {"sync working-copy journal", "@"},
      {"sync prepared working-copy operation", "@"},
      {"publish working-copy recovery journal", "@"},
      {"sync working-copy recovery journal", l.s.control_path()},
  };
  ASSERT_GT(total, head.size() + tail.size());
  for (std::uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("failed step " + std::to_string(n));
    l.reattach();
    const std::string record = read_file(l.s.record_path());
    fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
    const std::string answer = begin(l);
    fault::disarm();
    EXPECT_EQ(test::root_state(l.repo().root), l.before_state);
    EXPECT_EQ(read_file(l.s.record_path()), record);
    const bool published = n == total;
    EXPECT_EQ(fs::exists(l.active_path()), published);
    const std::vector<std::string> left = prepared(l);
    ASSERT_EQ(left.size(), n <= 2 || published ? 0u : 1u);
    const std::string operation = left.empty() ? "" : tmp + "/" + left[0];
    const std::pair<std::string, std::string>* step = nullptr;
    if (n <= head.size()) step = &head[n - 1];
    if (n > total - tail.size()) step = &tail[n - (total - tail.size()) - 1];
    if (step) {
      std::string path = step->second;
      if (path.starts_with("@")) path = operation + path.substr(1);
      EXPECT_EQ(answer, io_message(step->first, path));
    } else {
      EXPECT_TRUE(answer.starts_with("IO_ERROR: ")) << answer;
    }
    // The next run: the road of the published operation, or a new begin.
    if (!published) {
      ASSERT_EQ(begin(l), "ok");
    }
    ASSERT_EQ(l.road(), "ok");
    EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
    EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
  }
}

// The sweep: each leftover in `tmp` is removed or kept, and at most
// kPreparationSweepLimit of them are removed per call.
TEST_F(WorkingCopySyncBegin, TheSweepRemovesOnlyWhatItProvesAPreparationMade) {
  fault::DisarmOnExit disarm;
  const std::string tmp = l.tmp_path();
  const std::string hex(32, 'a');
  const auto name = [&](std::string_view prefix, char last) {
    return std::string(prefix) + hex.substr(0, 31) + std::string(1, last);
  };
  // A whole preparation, stopped at its publication rename.
  fault::arm({.op = fault::Op::Rename, .nth = 3, .action = fault::Action::Fail, .error = EIO});
  ASSERT_TRUE(begin(l).starts_with("IO_ERROR: "));
  fault::disarm();
  const std::string whole = prepared(l).at(0);
  const std::string outside = fs::path(l.repo().root).parent_path().string() + "/sentinel";
  make_dir(outside);
  write_file(outside + "/f", "sentinel");
  const std::string outside_state = tree_state(outside);

  struct Leftover {
    std::string name;
    std::function<void(const std::string& path)> make;
    bool removed;
  };
  const std::vector<Leftover> leftovers = {
      {whole, [](const std::string&) {}, true},
      {name(kSyncPreparePrefix, '1'), [](const std::string& p) { make_dir(p, 0700); }, true},
      {name(kSyncPreparePrefix, '2'),
       [](const std::string& p) {
         make_dir(p, 0700);
         make_dir(p + "/stage", 0700);
         write_file(p + "/stage/a.txt", "not what the target holds", 0644);
       },
       false},
      {name(kSyncPreparePrefix, '3'),
       [](const std::string& p) {
         make_dir(p, 0700);
         write_file(p + "/user-file", "x", 0600);
       },
       false},
      {name(kSyncPreparePrefix, '4'), [&](const std::string& p) { fs::create_symlink(outside, p); }, false},
      {name(kSyncPreparePrefix, '5'),
       [](const std::string& p) {
         make_dir(p, 0700);
         write_file(p + "/next-record", "", 0600);
         write_file(p + "/exchange-probe", "operation", 0600);
       },
       true},
      {name(kExchangeProbePrefix, '6'), [](const std::string& p) { write_file(p, "temporary", 0600); }, true},
      {name(kExchangeProbePrefix, '7'), [](const std::string& p) { write_file(p, "operation", 0600); }, true},
      {name(kExchangeProbePrefix, '8'), [](const std::string& p) { write_file(p, "the user's", 0600); }, false},
      {std::string(kSyncPreparePrefix) + hex.substr(0, 31), [](const std::string& p) { make_dir(p, 0700); }, false},
  };
  for (const Leftover& leftover : leftovers) leftover.make(tmp + "/" + leftover.name);
  const EntryMap target = root_entry_map(l.repo(), l.main.second_result).value();
  const auto tmp_dir = unix_fs::DirFd::open_ambient(tmp);
  ASSERT_TRUE(tmp_dir);
  sweep_abandoned_preparations(l.repo(), *tmp_dir, tmp, target);
  for (const Leftover& leftover : leftovers) {
    SCOPED_TRACE(leftover.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(tmp + "/" + leftover.name)), !leftover.removed);
  }
  EXPECT_EQ(tree_state(outside), outside_state);

  // More than one sweep's worth: each call examines at most its limit.
  for (const Leftover& leftover : leftovers)
    if (!leftover.removed) fs::remove_all(tmp + "/" + leftover.name);
  for (std::size_t i = 0; i <= kPreparationSweepLimit; ++i)
    make_dir(tmp + "/" + std::string(kSyncPreparePrefix) + (i < 10 ? "0" : "") + std::to_string(i) + hex.substr(2),
             0700);
  EXPECT_EQ(sweep_abandoned_preparations(l.repo(), *tmp_dir, tmp, target), kPreparationSweepLimit);
  EXPECT_EQ(prepared(l).size(), 1u);
  EXPECT_EQ(sweep_abandoned_preparations(l.repo(), *tmp_dir, tmp, target), 1u);
  EXPECT_EQ(prepared(l), std::vector<std::string>{});
}

// Leftovers the sweep can never remove come first in byte order, more than
// one call removes: they must not hide the removable ones behind them,
// which go at most kPreparationSweepLimit per call while the others stay
// with every byte.
TEST_F(WorkingCopySyncBegin, LeftoversTheSweepCannotRemoveDoNotHideTheOnesBehindThem) {
  const std::string tmp = l.tmp_path();
  // `lead` then the zero-filled `i`: 32 hex digits.
  const auto name = [](std::string_view prefix, char lead, std::size_t i) {
    const std::string number = std::to_string(i);
    return std::string(prefix) + lead + std::string(31 - number.size(), '0') + number;
  };
  const std::size_t kept = kPreparationSweepLimit + 4;
  const std::size_t removable = kPreparationSweepLimit + 5;
  std::vector<std::string> foreign;
  for (std::size_t i = 0; i < kept; ++i) {
    const bool probe = i % 2 == 1;
    const std::string path = tmp + "/" + name(probe ? kExchangeProbePrefix : kSyncPreparePrefix, '0', i);
    if (probe) {
      write_file(path, "the user's", 0600);
    } else {
      make_dir(path, 0700);
      make_dir(path + "/stage", 0700);
      write_file(path + "/stage/a.txt", "the user's", 0644);
    }
    foreign.push_back(path);
  }
  for (std::size_t i = 0; i < removable; ++i) {
    if (i % 2 == 1) {
      write_file(tmp + "/" + name(kExchangeProbePrefix, 'f', i), "temporary", 0600);
    } else {
      const std::string path = tmp + "/" + name(kSyncPreparePrefix, 'f', i);
      make_dir(path, 0700);
      write_file(path + "/exchange-probe", "operation", 0600);
    }
  }
  std::string foreign_state;
  for (const std::string& path : foreign) foreign_state += tree_state(path);
  const auto removable_left = [&] {
    std::size_t left = 0;
    for (const std::string& name : names_in(tmp)) left += name.find("-f") != std::string::npos;
    return left;
  };

  const EntryMap target = root_entry_map(l.repo(), l.main.second_result).value();
  const auto tmp_dir = unix_fs::DirFd::open_ambient(tmp);
  ASSERT_TRUE(tmp_dir);
  EXPECT_EQ(sweep_abandoned_preparations(l.repo(), *tmp_dir, tmp, target), kPreparationSweepLimit);
  EXPECT_EQ(removable_left(), removable - kPreparationSweepLimit);
  // The sync's own sweep takes the rest and publishes.
  ASSERT_EQ(begin(l), "ok");
  EXPECT_EQ(removable_left(), 0u);
  std::string foreign_after;
  for (const std::string& path : foreign) foreign_after += tree_state(path);
  EXPECT_EQ(foreign_after, foreign_state);
}

// The window is bounded: behind kPreparationSweepWindow leftovers it cannot
// remove, one call looks no further. A `tmp` holding more names than one
// listing reads is swept among those it read, and the sync goes on.
TEST_F(WorkingCopySyncBegin, TheSweepLooksAtABoundedPartOfTmp) {
  const std::string tmp = l.tmp_path();
  const auto name = [](std::string_view prefix, char lead, std::size_t i) {
    const std::string number = std::to_string(i);
    return std::string(prefix) + lead + std::string(31 - number.size(), '0') + number;
  };
  for (std::size_t i = 0; i < kPreparationSweepWindow; ++i)
    write_file(tmp + "/" + name(kExchangeProbePrefix, '0', i), "the user's", 0600);
  const std::string behind = tmp + "/" + name(kExchangeProbePrefix, 'f', 0);
  write_file(behind, "temporary", 0600);
  const EntryMap target = root_entry_map(l.repo(), l.main.second_result).value();
  const auto tmp_dir = unix_fs::DirFd::open_ambient(tmp);
  ASSERT_TRUE(tmp_dir);
  EXPECT_EQ(sweep_abandoned_preparations(l.repo(), *tmp_dir, tmp, target), 0u);
  EXPECT_TRUE(fs::exists(behind));

  for (std::size_t i = 0; i < kPreparationSweepWindow; ++i) fs::remove(tmp + "/" + name(kExchangeProbePrefix, '0', i));
  for (std::size_t i = 0; i <= kPreparationSweepListing; ++i) write_file(tmp + "/other-" + std::to_string(i), "x");
  const std::size_t before = names_in(tmp).size();
  ASSERT_EQ(begin(l), "ok");
  // At most the probe went, and the published operation came.
  const std::size_t after = names_in(tmp).size();
  EXPECT_TRUE(after == before + 1 || after == before) << before << " then " << after;
  EXPECT_EQ(fs::exists(behind), after == before + 1);
}

}  // namespace sync_begin_test
}  // namespace
}  // namespace quorl::working_copy
