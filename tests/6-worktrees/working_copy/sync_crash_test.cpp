// Interrupted resume, receipt, retirement and final cleanup of a published
// sync: a forked child is stopped before each write step of the whole road,
// as a crash would stop it, or cut off with what no sync covered undone, as
// a power cut would leave it; and in another pass each write step fails
// once. What is left always loads, nothing a returned step acknowledged is
// lost, the status answers on it, and the next run reaches the uninterrupted
// outcome: the root as the after Checkpoint writes it, the record naming it,
// the receipt, nothing of the operation left in `tmp`, and a clean status at
// current main.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/status.hpp"
#include "working_copy/sync_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace sync_crash_test {

namespace fault = unix_fs::fault;
using fault::DisarmOnExit;
using quorl::test::names_in;
using quorl::test::read_file;
using test::SyncLab;

// The write steps of one uninterrupted road, counted by stage.
struct RoadSteps {
  std::uint64_t resume = 0;
  std::uint64_t receipt = 0;
  std::uint64_t total = 0;
};

RoadSteps count_road(const SyncLab& l) {
  RoadSteps steps;
  const ledger::HistoryLock lock = l.exclusive_lock();
  const LoadedJournal operation = l.load();
  fault::reset_counts();
  EXPECT_EQ(quorl::test::coded(resume_sync_operation(l.repo(), lock, operation)), "ok");
  steps.resume = fault::calls(fault::Op::Any);
  EXPECT_EQ(quorl::test::coded(publish_operation_receipt(l.repo(), l.control(), l.receipt())), "ok");
  steps.receipt = fault::calls(fault::Op::Any) - steps.resume;
  EXPECT_EQ(quorl::test::coded(retire_sync_operation(l.repo(), lock, operation)), "ok");
  steps.total = fault::calls(fault::Op::Any);
  return steps;
}

// The names the working copy left in `tmp`.
std::vector<std::string> working_copy_names_in_tmp(const SyncLab& l) {
  std::vector<std::string> names;
  for (const std::string& name : names_in(l.tmp_path()))
    if (name.starts_with("working-copy-")) names.push_back(name);
  return names;
}

std::optional<WorkingCopyOperationReceipt> stored_receipt(const SyncLab& l) {
  auto loaded = load_operation_receipt(l.s.control_path(), l.control(), l.receipt().identity.operation_id());
  EXPECT_TRUE(loaded) << loaded.error().message();
  if (!loaded || !*loaded) return std::nullopt;
  return (*loaded)->receipt;
}

// The status answers on whatever the road left: the sync pending until its
// record is in place, then only its cleanup, until nothing is left.
void expect_status_answers(const SyncLab& l) {
  auto status = working_copy_status(l.repo());
  ASSERT_TRUE(status) << status.error().message();
  const bool switched = read_file(l.s.record_path()) == l.main.second_record().encode();
  EXPECT_EQ(status->applied_main_event_id, switched ? l.main.second : l.main.first);
  const bool pending = !working_copy_names_in_tmp(l).empty();
  EXPECT_EQ(status->recovery_state, !pending   ? WorkingCopyRecoveryState::None
                                    : switched ? WorkingCopyRecoveryState::PublishedCleanup
                                               : WorkingCopyRecoveryState::Required);
}

// What an uninterrupted road leaves.
void expect_finished(const SyncLab& l) {
  EXPECT_EQ(test::root_state(l.repo().root), l.after_state);
  EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode());
  EXPECT_EQ(stored_receipt(l), l.receipt());
  EXPECT_EQ(working_copy_names_in_tmp(l), std::vector<std::string>{});
  auto status = working_copy_status(l.repo());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(std::string(source_state_text(status->source_state)) + "/" +
                std::string(canonical_state_text(status->canonical_state)) + "/" +
                std::string(recovery_state_text(status->recovery_state)),
            "clean/current/none");
}

class WorkingCopySyncCrash : public ::testing::TestWithParam<fault::Crash> {
 protected:
  fault::Crash crash() const { return GetParam(); }
};

TEST_P(WorkingCopySyncCrash, TheRoadIsFinishedByTheNextRunAfterEveryStep) {
  DisarmOnExit disarm;
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  const RoadSteps steps = count_road(l);
  // Eleven moves of three steps each and the exchange, the receipt, the
  // retirement and the removals of the final cleanup.
  ASSERT_GE(steps.resume, 36u);
  ASSERT_GT(steps.total, steps.resume + steps.receipt + 5);
  expect_finished(l);
  for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps.total); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    l.republish();
    auto end = fault::run_crashed_at(crash(), {l.repo().root}, fault::Op::Any, n, [&] { (void)l.road(); });
    ASSERT_EQ(end, fault::end_at(n, steps.total));
    // What the crash left loads, and keeps what was acknowledged.
    {
      const ledger::HistoryLock lock = l.exclusive_lock();
      auto recovery = load_recovery(l.repo(), l.control());
      ASSERT_TRUE(recovery) << recovery.error().message();
    }
    expect_status_answers(l);
    if (n > steps.resume) {
      EXPECT_EQ(read_file(l.s.record_path()), l.main.second_record().encode()) << "an exchange acknowledged, then lost";
    }
    if (n > steps.resume + steps.receipt) {
      EXPECT_EQ(stored_receipt(l), l.receipt()) << "a receipt acknowledged, then lost";
    }
    if (n > steps.total) {
      EXPECT_EQ(l.finish(), "none") << "a road acknowledged, then undone";
    }
    const std::string retried = l.finish();
    EXPECT_TRUE(retried == "ok" || retried == "none") << retried;
    EXPECT_EQ(l.finish(), "none");
    expect_finished(l);
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkingCopySyncCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

// Each write step of the road fails once: the road answers the I/O failure of
// that step, with its action and path, and the next run finishes it.
TEST(WorkingCopySyncFailure, EachWriteStepFailsWithItsActionAndTheNextRunFinishes) {
  DisarmOnExit disarm;
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  const RoadSteps steps = count_road(l);
  const std::string root = l.repo().root;
  const std::string control = l.s.control_path();
  const std::string tmp = l.tmp_path();
  const std::string active = l.active_path();
  const std::string retired = l.retired_path();

  // The resume's steps: per changed name, the old entry's move into the tomb
  // and the syncs of the tomb and the root, then the new entry's move into
  // the root and the syncs of the root and the stage; then the exchange and
  // the syncs of the control and the operation directory.
  std::vector<std::pair<std::string, std::string>> expected;
  const auto old_entry = [&](const std::string& name) {
    expected.insert(expected.end(), {{"move old working-copy entry to tomb", root + "/" + name},
                                     {"working-copy tomb", tmp},
                                     {"working-copy tomb", root}});
  };
  const auto new_entry = [&](const std::string& name) {
    expected.insert(expected.end(), {{"publish working-copy entry", root + "/" + name},
                                     {"working-copy stage", root},
                                     {"working-copy stage", tmp}});
  };
  for (const char* name : {"a.txt", "dir", "esc", "mode"}) {
    old_entry(name);
    new_entry(name);
  }
  new_entry("new");
  new_entry("pkg");
  old_entry("z");
  expected.insert(expected.end(), {{"publish working-copy record", control},
                                   {"sync published working-copy record", control},
                                   {"sync displaced working-copy record", active}});
  ASSERT_EQ(expected.size(), steps.resume);

  for (std::uint64_t n = 1; n <= steps.total; ++n) {
    SCOPED_TRACE("failed step " + std::to_string(n));
    l.republish();
    fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
    const std::string answer = l.road();
    fault::disarm();
    if (n <= steps.resume) {
      const auto& [action, path] = expected[n - 1];
      EXPECT_EQ(answer, "IO_ERROR: " + error::Error::io(action, path, error::OsError::from_errno(EIO)).message());
    } else {
      EXPECT_TRUE(answer.starts_with("IO_ERROR: ")) << answer;
    }
    expect_status_answers(l);
    const std::string retried = l.finish();
    EXPECT_TRUE(retried == "ok" || retried == "none") << retried;
    expect_finished(l);
  }
}

// The retirement's own steps, with their actions and paths.
TEST(WorkingCopySyncFailure, RetiringNamesEachOfItsSteps) {
  DisarmOnExit disarm;
  SyncLab l(test::sync_before_root(), test::sync_after_root());
  for (std::uint64_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE("failed step " + std::to_string(n));
    l.republish();
    // The cleanup name derives from the operation directory just published.
    const std::string tmp = l.tmp_path();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"retire working-copy recovery journal", l.active_path()},
        {"sync retired working-copy operation", tmp},
        {"publish final working-copy cleanup journal", l.retired_path()},
        {"sync final cleanup journal publication", tmp},
        {"sync final cleanup publication", l.retired_path()},
    };
    ASSERT_EQ(l.resume(), "ok");
    ASSERT_EQ(quorl::test::coded(publish_operation_receipt(l.repo(), l.control(), l.receipt())), "ok");
    fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
    const std::string answer = l.retire_operation();
    fault::disarm();
    const auto& [action, path] = expected[n - 1];
    EXPECT_EQ(answer, "IO_ERROR: " + error::Error::io(action, path, error::OsError::from_errno(EIO)).message());
    EXPECT_EQ(l.finish(), "ok");
    expect_finished(l);
  }
}

// Out of descriptors or memory at each open and listing of the road in turn:
// the road answers an I/O failure or finishes, never damage nor a change of
// what it reads, and the next run finishes it.
TEST(WorkingCopySyncExhaustion, EachOpenAndListingFailsAsAnIoFailureAndTheNextRunFinishes) {
  DisarmOnExit disarm;
  using test::dir;
  using test::file;
  // One entry of each fate, kept small: every capture opens each file.
  SyncLab l(dir({{"a", file("1")}, {"gone", dir({{"g", file("g")}})}, {"keep", file("k")}}),
            dir({{"a", file("2")}, {"keep", file("k")}, {"pkg", dir({{"m", file("m")}})}}));
  const std::uint64_t opens =
      fault::run_armed({.nth = 0}, std::nullopt, [&] { return l.road(); }).planned_read_steps;
  ASSERT_GT(opens, 20u);
  constexpr int kExhaustion[] = {EMFILE, ENFILE, ENOMEM};
  for (std::uint64_t n = 1; n <= opens; ++n) {
    const int number = kExhaustion[n % 3];
    SCOPED_TRACE("open " + std::to_string(n) + " failed with " + error::OsError::from_errno(number).to_string());
    l.republish();
    const fault::ArmedRun run =
        fault::run_armed({.nth = n, .error = number}, std::nullopt, [&] { return l.road(); });
    EXPECT_TRUE(run.answer == "ok" || run.answer.starts_with("IO_ERROR: ")) << run.answer;
    if (run.answer != "ok") {
      EXPECT_EQ(l.finish(), "ok");
    }
    expect_finished(l);
  }
}

}  // namespace sync_crash_test
}  // namespace
}  // namespace quorl::working_copy
