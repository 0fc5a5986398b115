// Interrupted removals: a forked child is stopped before each write step of
// a removal, a forced removal and an abandonment, of a clean and of a dirty
// Workspace, as a crash would stop it, or cut off with what no sync covered
// undone, as a power cut would leave it; with canonical `main` unborn, held
// by another Run's Candidate while the repository root is not at it, and
// held by the Workspace's own Run with the root exactly at it. Wherever it
// stopped (no receipt, the pending receipt beside the container, the staged
// or the deleting tree, its record already purged, the marker, the
// completed receipt), the retry with the same key reaches the uninterrupted
// answer, leaves nothing of the Workspace in `workspaces`, `tmp` or the
// stat caches (another root's stays), and the repository checks healthy;
// until then a Workspace out of `workspaces` is listed as the pending
// removal, which every abandonment of it is sent to.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fsck/fsck.hpp"
#include "support/crashed_call.hpp"
#include "support/fault.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/recovery/listing.hpp"
#include "workspace/remove/remove_lab.hpp"

namespace quorl::workspace {
namespace {
namespace remove_crash_test {

namespace fault = unix_fs::fault;
using test::describe;
using test::RemovalLab;
using test::WorkingCopyAt;

// What a crash left, as the retry will find it.
std::string left_state(const RemovalLab& l, std::string_view key) {
  std::string state = l.receipt_state(key);
  const auto op = RemovalLab::operation(key).bytes();
  const std::string deleting = l.tmp_path() + "/" + workspace_removal_deleting_name(l.id, op);
  if (l.container_exists()) state += " + container";
  if (l.exists(l.tmp_path() + "/" + workspace_removal_pending_name(l.id, op))) state += " + pending";
  if (l.exists(deleting)) state += " + deleting";
  if (l.exists(l.tmp_path() + "/" + workspace_removal_committed_name(op))) state += " + marker";
  if (l.exists(l.tmp_path() + "/" + workspace_removal_marker_stage_name(op))) state += " + marker staging";
  // The purge takes `record` first: from here the tree cannot tell its Run.
  if (l.exists(deleting) && !l.exists(deleting + "/record")) state += " + record gone";
  return state;
}

// Canonical `main` as the removal finds it.
enum class Main {
  Unborn,
  // Another Run's Candidate, the repository root never attached to it: the
  // guard must tell this Workspace's Run from the record it purges.
  AnotherRunsCandidate,
  // The Workspace's own Run's Candidate, the root exactly at it.
  OursAtMain,
};

struct Sweep {
  const char* how;  // remove, force, abandon
  bool dirty;
  Main main;
  // States the crash points must reach in both modes.
  std::set<std::string> must_reach;
};

void arrange(RemovalLab& l, const Sweep& sweep) {
  if (sweep.main == Main::AnotherRunsCandidate) l.make_other_candidate();
  if (sweep.main == Main::OursAtMain) l.make_candidate(WorkingCopyAt::Main);
  if (sweep.dirty) l.dirty();
  l.keep_caches();
}

// What the stops of an unforced removal must leave, and of a forced one
// or an abandonment, which never stage.
const std::set<std::string> kUnforcedStates = {"no receipt + container",
                                               "required + container",
                                               "required + pending",
                                               "required + deleting",
                                               "required + deleting + marker",
                                               "required + deleting + marker + record gone",
                                               "none"};
const std::set<std::string> kForcedStates = {"no receipt + container",
                                             "required + container",
                                             "required + deleting",
                                             "required + deleting + marker",
                                             "required + deleting + marker + record gone",
                                             "none"};

// The answer that sends a caller to the pending removal under `key`.
std::string sent_to(std::string_view key) {
  return "OPERATION_RECOVERY_REQUIRED: Operation " + RemovalLab::operation(key).to_string() +
         " requires explicit recovery before this mutation";
}

// Until the retry, a removal that took the Workspace out of `workspaces` is
// what the recovery views show of it, and an abandonment under another key,
// or under the removal's own, is sent to the pending removal.
void expect_shown_until_retried(const RemovalLab& l, const Sweep& sweep, const WorkspaceRemovalRequest& request,
                                const std::string& state) {
  const auto listed = list_workspace_recoveries(l.repo());
  ASSERT_TRUE(listed) << listed.error().message();
  const bool pending = state.starts_with("required");
  if (!pending || state.contains("container")) {
    EXPECT_TRUE(listed->empty());
  } else {
    const WorkspaceRecoveryView view{.workspace_id = l.id,
                                     .state = WorkspaceRecoveryState::required,
                                     .kind = WorkspaceRecoveryKind::removal,
                                     .idempotency_key = "k",
                                     .request_digest = RemovalLab::digest_of(request).bytes()};
    EXPECT_EQ(*listed, std::vector<WorkspaceRecoveryView>{view});
    const auto status = workspace_recovery_status(l.repo(), l.id);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, view);
  }
  if (!pending) return;
  EXPECT_EQ(describe(l.abandon("other")), sent_to("k"));
  if (std::string(sweep.how) != "abandon") {
    EXPECT_EQ(describe(l.abandon("k")), sent_to("k"));
  }
}

// Each sweep's removal uninterrupted, then stopped before each of its write
// steps in turn and retried with the same key.
void sweep_removals(fault::Crash crash, std::span<const Sweep> sweeps) {
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE(std::string(sweep.how) + (sweep.dirty ? ", dirty" : ", clean") + ", main " +
                 std::to_string(static_cast<int>(sweep.main)));
    std::uint64_t steps = 0;
    {
      RemovalLab l;
      arrange(l, sweep);
      const std::string expected = l.expected(sweep.how, "k", false);
      fault::reset_counts();
      const std::string answer = describe(l.call(sweep.how, "k"));
      steps = fault::calls(fault::Op::Any);
      ASSERT_EQ(answer, expected);
    }
    ASSERT_GE(steps, 10u);
    std::map<std::string, int> reached;
    for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
      SCOPED_TRACE("crashed before step " + std::to_string(n));
      RemovalLab l;
      arrange(l, sweep);
      const WorkspaceRemovalRequest request = l.request(std::string(sweep.how) == "force",
                                                        std::string(sweep.how) == "abandon");
      const fault::CrashedCall crashed = fault::run_crashed_call(crash, {l.repo().root}, fault::Op::Any, n,
                                                                 [&] { return describe(l.call(sweep.how, "k")); });
      ASSERT_EQ(crashed.end, fault::end_at(n, steps));
      const std::string state = left_state(l, "k");
      reached[state]++;
      expect_shown_until_retried(l, sweep, request, state);

      if (crashed.end == fault::ChildEnd::Completed) {
        EXPECT_EQ(crashed.acknowledged, l.expected("k", request, false));
        EXPECT_EQ(state, "none") << "acknowledged, then lost";
        EXPECT_FALSE(l.cache_exists(l.id)) << "acknowledged with the removed root's cache left";
      }
      // A fresh answer only when no receipt was left for the retry to find.
      const bool replayed = !state.starts_with("no receipt");
      EXPECT_EQ(describe(l.call(sweep.how, "k")), l.expected("k", request, replayed)) << state;
      EXPECT_FALSE(l.container_exists());
      EXPECT_TRUE(quorl::test::names_in(l.workspaces_path()).empty());
      EXPECT_TRUE(l.tmp_names().empty()) << "nothing left in tmp";
      EXPECT_FALSE(l.cache_exists(l.id)) << "the retry leaves the removed root's cache";
      EXPECT_TRUE(l.cache_exists(test::workspace_of(9)));
      EXPECT_EQ(l.receipt_state("k"), "none");
      EXPECT_EQ(describe(l.call(sweep.how, "k")), l.expected("k", request, true));
      const auto checked = fsck::fsck(l.repo());
      ASSERT_TRUE(checked) << checked.error().message();
      EXPECT_TRUE(checked->ok) << "fsck after the retry";
    }
    for (const std::string& state : sweep.must_reach) EXPECT_GT(reached[state], 0) << "never left: " << state;
    std::string seen;
    for (const auto& [state, count] : reached) seen += state + " x" + std::to_string(count) + "; ";
    SCOPED_TRACE(seen);
  }
}

class WorkspaceRemovalCrash : public ::testing::TestWithParam<fault::Crash> {
 protected:
  fault::Crash crash() const { return GetParam(); }
};

TEST_P(WorkspaceRemovalCrash, TheRetryWithTheSameKeyReachesTheUninterruptedAnswer) {
  fault::DisarmOnExit disarm;
  const Sweep sweeps[] = {
      {"remove", false, Main::Unborn, kUnforcedStates},
      {"force", true, Main::Unborn, kForcedStates},
      {"abandon", true, Main::Unborn, kForcedStates},
  };
  sweep_removals(crash(), sweeps);
}

// Once the Workspace sits under its deleting name the removal only goes
// forward, even when the half-purged tree no longer proves whose it was:
// the guard ran on the whole tree before the move.
TEST_P(WorkspaceRemovalCrash, ACommittedRemovalFinishesWhateverThePurgedTreeStillProves) {
  fault::DisarmOnExit disarm;
  const Sweep sweeps[] = {
      {"remove", false, Main::AnotherRunsCandidate, kUnforcedStates},
      {"force", false, Main::AnotherRunsCandidate, kForcedStates},
      {"force", true, Main::AnotherRunsCandidate, kForcedStates},
      {"abandon", false, Main::AnotherRunsCandidate, kForcedStates},
      {"abandon", true, Main::AnotherRunsCandidate, kForcedStates},
      {"remove", false, Main::OursAtMain, kUnforcedStates},
      {"force", true, Main::OursAtMain, kForcedStates},
  };
  sweep_removals(crash(), sweeps);
}

// A staged Workspace dirtied before the clean check on it goes back to its
// container: interrupted anywhere on that way back, the retry answers the
// same refusal with the Workspace, its untracked file included, in
// `workspaces` and the receipt still pending.
TEST_P(WorkspaceRemovalCrash, AStagedWorkspaceFoundDirtyIsMovedBackWholeWhereverItStops) {
  fault::DisarmOnExit disarm;
  const auto prepare = [](RemovalLab& l) {
    const WorkspaceRemovalRequest request = l.request(false, false);
    ASSERT_TRUE(local_operation::prepare_local_operation(l.control(), kWorkspaceRemoveFamily, "k",
                                                         encode_workspace_removal_request(request)));
    const std::string pending =
        l.tmp_path() + "/" + workspace_removal_pending_name(l.id, RemovalLab::operation("k").bytes());
    ASSERT_EQ(::rename(l.container_path(l.id).c_str(), pending.c_str()), 0);
    quorl::test::write_file(pending + "/root/untracked", "mine", 0644);
  };
  const auto dirty = [](const RemovalLab& l) {
    return "WORKSPACE_DIRTY: Workspace " + l.id.to_string() + " has changes not retained by Checkpoint " +
           l.start.to_string();
  };
  std::uint64_t steps = 0;
  {
    RemovalLab l;
    prepare(l);
    fault::reset_counts();
    ASSERT_EQ(describe(l.remove("k")), dirty(l));
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GE(steps, 3u);
  for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    RemovalLab l;
    prepare(l);
    const fault::CrashedCall crashed = fault::run_crashed_call(crash(), {l.repo().root}, fault::Op::Any, n,
                                                               [&] { return describe(l.remove("k")); });
    ASSERT_EQ(crashed.end, fault::end_at(n, steps));
    EXPECT_EQ(describe(l.remove("k")), dirty(l));
    EXPECT_TRUE(l.container_exists());
    EXPECT_EQ(quorl::test::read_file(l.root_path(l.id) + "/untracked"), "mine");
    EXPECT_TRUE(l.tmp_names().empty());
    EXPECT_EQ(l.receipt_state("k"), "required");
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkspaceRemovalCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

// Out of descriptors or memory at each open and listing of a removal in
// turn, with `main` unborn and with another Run's Candidate behind it (the
// guard then reads the record and the objects it names to tell the
// Workspace's Run): the removal answers an I/O failure or finishes, never
// a damaged or unreadable state, and the retry with the same key finishes
// it.
TEST(WorkspaceRemovalExhaustion, EachOpenAndListingFailsAsAnIoFailureAndTheRetryFinishes) {
  fault::DisarmOnExit disarm;
  constexpr int kExhaustion[] = {EMFILE, ENFILE, ENOMEM};
  const Sweep sweeps[] = {
      {"remove", false, Main::Unborn, {}},
      {"abandon", false, Main::Unborn, {}},
      {"remove", false, Main::AnotherRunsCandidate, {}},
      {"force", true, Main::AnotherRunsCandidate, {}},
  };
  for (const Sweep& sweep : sweeps) {
    const char* how = sweep.how;
    SCOPED_TRACE(std::string(how) + ", main " + std::to_string(static_cast<int>(sweep.main)));
    std::uint64_t opens = 0;
    {
      RemovalLab l;
      arrange(l, sweep);
      opens = fault::run_armed({.nth = 0}, std::nullopt, [&] { return describe(l.call(how, "k")); }).planned_read_steps;
    }
    ASSERT_GT(opens, 10u);
    for (std::uint64_t n = 1; n <= opens; ++n) {
      const int number = kExhaustion[n % 3];
      SCOPED_TRACE("open " + std::to_string(n) + " failed with errno " + std::to_string(number));
      RemovalLab l;
      arrange(l, sweep);
      const WorkspaceRemovalRequest request =
          l.request(std::string(how) == "force", std::string(how) == "abandon");
      const fault::ArmedRun run =
          fault::run_armed({.nth = n, .error = number}, std::nullopt, [&] { return describe(l.call(how, "k")); });
      const std::string first = l.expected("k", request, false);
      EXPECT_TRUE(run.answer == first || run.answer.starts_with("IO_ERROR: ")) << run.answer;
      if (run.answer != first) {
        const std::string retried = describe(l.call(how, "k"));
        EXPECT_TRUE(retried == first || retried == l.expected("k", request, true)) << retried;
      }
      EXPECT_FALSE(l.container_exists());
      EXPECT_TRUE(l.tmp_names().empty());
      EXPECT_EQ(l.receipt_state("k"), "none");
    }
  }
}

}  // namespace remove_crash_test
}  // namespace
}  // namespace quorl::workspace
