// An interrupted restore: a forked child is stopped before each write step
// in turn (the staged entry, the journal's staging file and publication,
// the moves of the roll-forward, the Event, the cleanup), or cut off with
// what no sync covered undone; a write step that fails instead. Afterwards
// history loads, recovery (when asked) finishes what it finds, and the
// retry with the same key reaches the uninterrupted answer: the path holds the Checkpoint's entry, everything else in the
// Workspace is as it was, one Event is recorded, `tmp` holds nothing of the
// restore, and the answer is what was acknowledged when the child answered.
// No stat cache of the Workspace, at any point, claims bytes its files do
// not hold.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "support/crashed_call.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/stat_cache_truth.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/directories.hpp"
#include "workspace/restore/recovery.hpp"
#include "workspace/restore/restore_lab.hpp"
#include "workspace/restore_residue.hpp"

namespace quorl::workspace {
namespace {
namespace restore_crash_test {

namespace fault = unix_fs::fault;
using test::kRestored;
using test::RestoreLab;

constexpr const char* kKey = "restore-key";

std::string answer_of(const Result<WorkspaceRestoreOutcome>& r) {
  if (!r) return {};
  return format("{} {} {}", r->event_id, r->restored_entry ? r->restored_entry->object_id.to_string() : "none",
                r->path);
}

// The roads a sweep follows: a file over a file (three moves, a file
// tombstone), a directory tree over a file (the tree staged in `tmp`), and a
// deletion (one move).
struct Road {
  const char* name;
  const char* path;
  bool remove;
};
const Road kRoads[] = {{"file", "f", false}, {"directory", "d", false}, {"deletion", "f", true}};

// The Workspace before the restore: "d" a file where the source holds a
// directory. The deletion's Checkpoint is stored here, before any step is
// counted.
std::optional<id::ObjectId> arrange(RestoreLab& l, const Road& road) {
  std::filesystem::remove_all(l.at("d"));
  l.put("d", "a file where the source holds a directory");
  if (!road.remove) return std::nullopt;
  return l.checkpoint_of({{"x", l.file("#!x", true)}});
}

// Fails the test for every entry of the Workspace's stat cache that claims
// bytes its file does not hold; the paths it claims.
std::vector<std::string> cache_claims(const RestoreLab& l) {
  return quorl::test::expect_cache_tells_truth(l.control_path() + "/stat-cache/" + kRestored.to_string(), l.root());
}

Result<WorkspaceRestoreOutcome> take(RestoreLab& l, const Road& road, const std::optional<id::ObjectId>& from) {
  return l.restore(road.path, kKey, from);
}

// What the road leaves when nothing interrupts it, and how many write
// steps it takes.
struct Uninterrupted {
  std::string tree;
  std::uint64_t steps = 0;
};

Uninterrupted uninterrupted(const Road& road) {
  RestoreLab l;
  const auto from = arrange(l, road);
  fault::reset_counts();
  auto taken = take(l, road, from);
  EXPECT_TRUE(taken) << taken.error().message();
  if (!taken) return {};
  const std::uint64_t steps = fault::calls(fault::Op::Any);
  return {quorl::test::tree_state(l.root()), steps};
}

// How what a crash left is finished: by the retry alone, or by recovery
// first (what `workspace recover` hands over for the restore the residue
// scan finds), then the retry.
enum class Finish { Retry, Recover };
void PrintTo(Finish finish, std::ostream* out) { *out << (finish == Finish::Retry ? "Retry" : "Recover"); }

// Recovers the one restore the scan finds in `tmp`, if any.
void recover_pending(RestoreLab& l) {
  const bool recorded = !l.restores().empty();
  std::optional<id::ObjectId> event;
  {
    const ledger::HistoryLock held = ledger::lock_repository_control_with(l.repo(), true).value();
    const unix_fs::DirFd tmp = open_temporary(l.control_path(), l.repo().control_dir).value();
    auto found = scan_restore_operations_with_candidates(l.control_path(), tmp, nullptr);
    ASSERT_TRUE(found) << found.error().message();
    if (found->empty()) return;
    ASSERT_EQ(found->size(), 1u);
    const LoadedRestoreOperation& operation = found->front();
    const RestoreJournal& journal = operation.journal.journal;
    WorkspaceRecoveryView view{.workspace_id = journal.workspace_id};
    view.state = recorded ? WorkspaceRecoveryState::published_cleanup : WorkspaceRecoveryState::required;
    view.kind = WorkspaceRecoveryKind::restore;
    view.operation_id = journal.recovery_operation_id(operation.names.journal);
    auto recovered = recover_restore_operation_locked(l.repo(), held, tmp, operation, view, l.lab.installer);
    ASSERT_TRUE(recovered) << recovered.error().message();
    event = recovered->authoritative_event_id;
  }
  ASSERT_EQ(l.restores().size(), 1u);
  EXPECT_EQ(event, l.restores()[0].restore_event_id);
  EXPECT_TRUE(l.restore_residue().empty()) << l.restore_residue().front();
}

class WorkspaceRestoreCrash : public ::testing::TestWithParam<std::tuple<fault::Crash, Finish>> {};

TEST_P(WorkspaceRestoreCrash, TheRetryReachesTheUninterruptedAnswer) {
  fault::DisarmOnExit disarm;
  const auto [crash, finish] = GetParam();
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    std::string reference_tree;
    std::string reference_answer;
    std::uint64_t steps = 0;
    {
      RestoreLab l;
      const auto from = arrange(l, road);
      fault::reset_counts();
      const auto reference = take(l, road, from);
      ASSERT_TRUE(reference) << reference.error().message();
      steps = fault::calls(fault::Op::Any);
      reference_tree = quorl::test::tree_state(l.root());
      reference_answer = answer_of(reference);
      // A restored directory is known from its staging; a lone file's
      // status moved with it.
      const std::vector<std::string> staged =
          std::string(road.name) == "directory" ? std::vector<std::string>{"d/g", "d/h"} : std::vector<std::string>();
      EXPECT_EQ(cache_claims(l), staged);
    }
    ASSERT_GT(steps, 5u);
    int replayed = 0;
    int restored_again = 0;
    for (std::uint64_t n = 1;; ++n) {
      ASSERT_LE(n, steps + fault::kStepMargin) << "the restore never completed";
      SCOPED_TRACE(std::string(fault::to_string(crash)) + " before step " + std::to_string(n) + " (about " +
                   std::to_string(steps) + " steps)");
      RestoreLab l;
      const auto from = arrange(l, road);
      const auto [end, acknowledged] = fault::run_crashed_call(crash, {l.repo().root}, fault::Op::Any, n,
                                                               [&] { return answer_of(take(l, road, from)); });
      ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);
      cache_claims(l);
      {
        const ledger::HistoryLock held = l.lock();
        auto history = ledger::locked_history_snapshot(l.repo());
        ASSERT_TRUE(history) << history.error().message();
      }
      if (finish == Finish::Recover) recover_pending(l);
      const bool recorded = !l.restores().empty();

      auto retried = take(l, road, from);
      ASSERT_TRUE(retried) << retried.error().message();
      EXPECT_EQ(retried->replayed, recorded);
      // Event IDs carry a timestamp, so only what was acknowledged is the
      // same Event.
      if (!acknowledged.empty()) {
        EXPECT_EQ(answer_of(retried), acknowledged);
      }
      EXPECT_EQ(answer_of(retried).substr(answer_of(retried).find(' ')),
                reference_answer.substr(reference_answer.find(' ')));
      EXPECT_EQ(l.restores().size(), 1u);
      EXPECT_EQ(quorl::test::tree_state(l.root()), reference_tree);
      EXPECT_TRUE(l.restore_residue().empty()) << l.restore_residue().front();
      EXPECT_EQ(quorl::test::control_tmp_entries(l.repo().root), std::vector<std::string>{});
      cache_claims(l);
      (recorded ? replayed : restored_again)++;
      if (end == fault::ChildEnd::Completed) break;
    }
    // Both sides of the Event were met.
    EXPECT_GT(replayed, 0);
    EXPECT_GT(restored_again, 0);
  }
}

// A write step that fails instead: the restore reports the failure, never
// success, and the retry with the same key reaches the uninterrupted answer.
TEST(WorkspaceRestoreFailedStep, TheRetryReachesTheUninterruptedAnswer) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    const Uninterrupted reference = uninterrupted(road);
    ASSERT_FALSE(reference.tree.empty());
    const std::string& reference_tree = reference.tree;
    const std::uint64_t steps = reference.steps;
    for (std::uint64_t n = 1;; ++n) {
      ASSERT_LE(n, steps + fault::kStepMargin) << "the restore never completed";
      SCOPED_TRACE("failed step " + std::to_string(n) + " (about " + std::to_string(steps) + " steps)");
      RestoreLab l;
      const auto from = arrange(l, road);
      Result<WorkspaceRestoreOutcome> failed = fail(error::Error::invalid_argument("not called"));
      bool reached = false;
      {
        fault::DisarmOnExit disarm;
        fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
        failed = take(l, road, from);
        reached = fault::calls(fault::Op::Any) >= n;
      }
      if (!reached) {  // this run took fewer than n steps
        ASSERT_TRUE(failed) << failed.error().message();
        break;
      }
      // Only the cleanup after the Event may fail without failing the restore.
      if (failed)
        EXPECT_EQ(l.restores().size(), 1u);
      else
        EXPECT_EQ(failed.error().code(), "IO_ERROR") << failed.error().message();
      auto retried = take(l, road, from);
      ASSERT_TRUE(retried) << retried.error().message();
      EXPECT_EQ(l.restores().size(), 1u);
      EXPECT_EQ(quorl::test::tree_state(l.root()), reference_tree);
      EXPECT_TRUE(l.restore_residue().empty()) << l.restore_residue().front();
    }
  }
}

// An attempt that ended between a move and its syncs (its nth write step
// failed), then a retry cut off by a power loss early on, in the syncs that
// make the earlier attempt's moves durable: whichever side the last move
// went into, nothing of the Workspace is lost and the next retry reaches the
// uninterrupted answer.
TEST(WorkspaceRestoreFailedStep, APowerCutWhileARetryMakesAnEarlierMoveDurableLosesNothing) {
  constexpr std::uint64_t kRetrySteps = 6;
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    const Uninterrupted reference = uninterrupted(road);
    ASSERT_FALSE(reference.tree.empty());
    const std::string& reference_tree = reference.tree;
    const std::uint64_t steps = reference.steps;
    for (std::uint64_t n = 1; n <= steps; ++n) {
      for (std::uint64_t m = 1; m <= kRetrySteps; ++m) {
        SCOPED_TRACE("failed step " + std::to_string(n) + ", cut before retry step " + std::to_string(m));
        RestoreLab l;
        const auto from = arrange(l, road);
        auto journal = fault::PowerCutJournal::create({l.repo().root});
        ASSERT_TRUE(journal) << journal.error().to_string();
        const fault::ChildEnd end = fault::detail::fork_stopped_at(
            fault::Op::Any, std::numeric_limits<std::uint64_t>::max(), [&] { journal->record(); },
            [&] {
              fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
              (void)take(l, road, from);
              fault::arm({.op = fault::Op::Any, .nth = m, .action = fault::Action::Stop});
              (void)take(l, road, from);
            });
        ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);
        ASSERT_TRUE(journal->cut_power()) << "the cut could not be made";
        if (!l.restore_residue().empty()) recover_pending(l);
        auto retried = take(l, road, from);
        ASSERT_TRUE(retried) << retried.error().message();
        EXPECT_EQ(l.restores().size(), 1u);
        EXPECT_EQ(quorl::test::tree_state(l.root()), reference_tree);
        EXPECT_TRUE(l.restore_residue().empty()) << l.restore_residue().front();
      }
    }
  }
}

// A cleanup cut off while it emptied the tombstone of a directory: the retry
// must finish removing it, though the half-emptied tombstone no longer has the
// original's fingerprint.
TEST(WorkspaceRestoreFailedStep, ACleanupCutOffInsideADirectoryTombstoneIsFinished) {
  for (std::uint64_t nth = 1; nth <= fault::kStepMargin; ++nth) {
    RestoreLab l;
    quorl::test::write_file(l.at("d/h"), "h live", 0644);
    {
      fault::DisarmOnExit disarm;
      fault::arm({.op = fault::Op::Unlink, .nth = nth, .action = fault::Action::Fail, .error = EIO});
      if (!l.restore("d", kKey)) continue;  // a removal before the Event
    }
    const std::string tombstone = l.tmp_path() + "/" + restore_names(kRestored, "d", kKey).tombstone;
    // Wanted: one of the tombstone's two files removed, the other not.
    if (quorl::test::names_in(tombstone).size() != 1) continue;
    auto retried = l.restore("d", kKey);
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_TRUE(retried->replayed);
    EXPECT_TRUE(l.restore_residue().empty()) << l.restore_residue().front();
    return;
  }
  FAIL() << "no removal left the tombstone half emptied";
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkspaceRestoreCrash,
                         ::testing::Combine(::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                                            ::testing::Values(Finish::Retry, Finish::Recover)),
                         [](const auto& info) {
                           return std::string(fault::to_string(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) == Finish::Retry ? "Retried" : "Recovered");
                         });

}  // namespace restore_crash_test
}  // namespace
}  // namespace quorl::workspace
