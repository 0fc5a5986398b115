// Interrupted final cleanup: a forked child is stopped before each write step
// of finishing, of a purge that meets an entry edited after loading, and of
// the move of unproven tomb entries, as a crash would stop it, or cut off
// with what no sync covered undone, as a power cut would leave it. Loading
// never fails on what a crash left, the retry reaches what an uninterrupted
// run leaves, the status answers on every state a crash leaves, and no byte
// the cleanup could not prove is ever removed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/status.hpp"
#include "working_copy/tomb_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace cleanup_crash_test {

namespace fault = unix_fs::fault;
using fault::DisarmOnExit;
using quorl::test::names_in;
using quorl::test::outcome;
using quorl::test::read_file;
using quorl::test::tree_state;
using test::TombLab;

// Each crash on a file system whose one flush is trusted, where the purge
// flushes it once per tomb entry, and on one where it is not, where the
// purge syncs every directory it empties.
class WorkingCopyCleanupCrash : public ::testing::TestWithParam<std::tuple<fault::Crash, fault::FilesystemSync>> {
 protected:
  fault::Crash crash() const { return std::get<0>(GetParam()); }

 private:
  fault::ScopedFilesystemSync filesystem_{std::get<1>(GetParam())};
};

// The names in `tmp` that are no part of the sync's cleanup.
std::vector<std::string> others_in_tmp(const TombLab& t) {
  std::vector<std::string> names;
  for (const std::string& name : names_in(t.tmp_path()))
    if (!name.starts_with("working-copy-sync-cleanup-") && !name.starts_with("working-copy-preserved-"))
      names.push_back(name);
  return names;
}

TEST_P(WorkingCopyCleanupCrash, FinishingIsCompletedByTheNextRunAfterEveryStep) {
  DisarmOnExit disarm;
  std::uint64_t steps = 0;
  {
    TombLab t;
    auto loaded = t.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    fault::reset_counts();
    ASSERT_EQ(outcome(finish_final_cleanup(t.repo(), t.control(), **loaded)), "ok");
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GE(steps, 10u);
  for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    TombLab t;
    const std::vector<std::string> others = others_in_tmp(t);
    const std::string root = t.root_without_control();
    auto loaded = t.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    auto end = fault::run_crashed_at(crash(), {t.repo().root}, fault::Op::Any, n, [&] {
      (void)finish_final_cleanup(t.repo(), t.control(), **loaded);
    });
    ASSERT_EQ(end, fault::end_at(n, steps));
    // What the crash left loads, and the status answers on it: the sync's
    // record in place, its cleanup pending or done.
    auto reloaded = t.load();
    ASSERT_TRUE(reloaded) << reloaded.error().message();
    auto status = working_copy_status(t.repo());
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->applied_main_event_id, t.main.second);
    EXPECT_EQ(status->recovery_state, reloaded->has_value() ? WorkingCopyRecoveryState::PublishedCleanup
                                                            : WorkingCopyRecoveryState::None);
    // A cleanup that answered is durable: a power cut right after it finds
    // nothing left of it.
    if (n > steps) {
      EXPECT_FALSE(reloaded->has_value());
      EXPECT_EQ(names_in(t.tmp_path()), others);
    }
    const std::string retried = t.load_and_finish();
    EXPECT_TRUE(retried == "ok" || retried == "none") << retried;
    EXPECT_EQ(t.load_and_finish(), "none");
    EXPECT_EQ(working_copy_status(t.repo())->recovery_state, WorkingCopyRecoveryState::None);
    EXPECT_EQ(names_in(t.tmp_path()), others);
    EXPECT_EQ(t.root_without_control(), root);
    EXPECT_EQ(read_file(t.s.record_path()), t.main.second_record().encode());
  }
}

TEST_P(WorkingCopyCleanupCrash, AnEntryEditedAfterLoadingIsNeverRemoved) {
  DisarmOnExit disarm;
  auto edit = [](const TombLab& t) { quorl::test::write_file(t.tomb("dir/y"), "edited after loading"); };
  std::uint64_t steps = 0;
  {
    TombLab t;
    auto loaded = t.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    edit(t);
    fault::reset_counts();
    EXPECT_EQ(outcome(finish_final_cleanup(t.repo(), t.control(), **loaded)),
              quorl::test::source_changed(t.tomb("dir/y")));
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GE(steps, 2u);
  for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    TombLab t;
    auto loaded = t.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    edit(t);
    const std::string dir = tree_state(t.tomb("dir"));
    auto end = fault::run_crashed_at(crash(), {t.repo().root}, fault::Op::Any, n, [&] {
      (void)finish_final_cleanup(t.repo(), t.control(), **loaded);
    });
    ASSERT_EQ(end, fault::end_at(n, steps));
    EXPECT_EQ(tree_state(t.tomb("dir")), dir);
    EXPECT_EQ(outcome(t.load()), quorl::test::source_changed(t.tomb("dir/y")));
    // Recovery moves the edited entry aside whole; the cleanup then ends.
    const LoadedFinalCleanup opened = t.opened();
    auto tmp = unix_fs::DirFd::open_ambient(t.tmp_path());
    ASSERT_TRUE(tmp);
    auto preserved =
        preserve_unproven_tomb_entries(t.repo(), *tmp, t.tmp_path(), *opened.tomb, t.tomb_path(), t.journal);
    ASSERT_TRUE(preserved) << preserved.error().message();
    EXPECT_EQ(preserved->names, std::vector<std::string>{"dir"});
    EXPECT_EQ(t.load_and_finish(), "ok");
    EXPECT_EQ(tree_state(t.preserved_path() + "/dir"), dir);
  }
}

TEST_P(WorkingCopyCleanupCrash, PreservingLeavesEachEntryWholeInOnePlace) {
  DisarmOnExit disarm;
  auto edit = [](const TombLab& t) {
    quorl::test::write_file(t.tomb("a.txt"), "edited");
    quorl::test::write_file(t.tomb("z/extra"), "mine");
  };
  auto preserve = [](const TombLab& t) {
    const LoadedFinalCleanup opened = t.opened();
    auto tmp = unix_fs::DirFd::open_ambient(t.tmp_path());
    EXPECT_TRUE(tmp);
    return preserve_unproven_tomb_entries(t.repo(), *tmp, t.tmp_path(), *opened.tomb, t.tomb_path(), t.journal);
  };
  std::uint64_t steps = 0;
  {
    TombLab t;
    edit(t);
    fault::reset_counts();
    ASSERT_TRUE(preserve(t));
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GE(steps, 5u);
  for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    TombLab t;
    edit(t);
    const std::string z = tree_state(t.tomb("z"));
    const LoadedFinalCleanup opened = t.opened();
    auto tmp = unix_fs::DirFd::open_ambient(t.tmp_path());
    ASSERT_TRUE(tmp);
    auto end = fault::run_crashed_at(crash(), {t.repo().root}, fault::Op::Any, n, [&] {
      (void)preserve_unproven_tomb_entries(t.repo(), *tmp, t.tmp_path(), *opened.tomb, t.tomb_path(), t.journal);
    });
    ASSERT_EQ(end, fault::end_at(n, steps));
    for (const char* name : {"a.txt", "z"}) {
      const bool in_tomb = std::filesystem::exists(std::filesystem::symlink_status(t.tomb(name)));
      const bool kept = std::filesystem::exists(std::filesystem::symlink_status(t.preserved_path() + "/" + name));
      EXPECT_NE(in_tomb, kept) << name;
    }
    auto retried = preserve(t);
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_EQ(t.load_and_finish(), "ok");
    EXPECT_EQ(names_in(t.preserved_path()), (std::vector<std::string>{"a.txt", "z"}));
    EXPECT_EQ(read_file(t.preserved_path() + "/a.txt"), "edited");
    EXPECT_EQ(tree_state(t.preserved_path() + "/z"), z);
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkingCopyCleanupCrash,
                         ::testing::Combine(::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                                            ::testing::Values(fault::FilesystemSync::Reliable,
                                                              fault::FilesystemSync::Unreliable)),
                         [](const auto& info) {
                           return std::string(fault::to_string(std::get<0>(info.param))) +
                                  fault::to_string(std::get<1>(info.param));
                         });

}  // namespace cleanup_crash_test
}  // namespace
}  // namespace quorl::working_copy
