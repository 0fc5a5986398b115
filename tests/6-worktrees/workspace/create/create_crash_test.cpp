// Interrupted creations: a forked child is stopped before each write step
// of a creation, as a crash would stop it, or cut off with what no sync
// covered undone, as a power cut would leave it. Whatever it left (nothing,
// the pending receipt, a staging entry whole or in part, the published
// container, the completed receipt), the retry with the same key reaches
// the uninterrupted answer, the root holds exactly the start Checkpoint,
// nothing is left in `tmp`, and history still loads. The same holds for a
// creation resumed from a partly built staging entry, and for one whose Run
// ended while it was pending, whose answer stays that the Run ended.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ledger/mutations/runs.hpp"
#include "support/crashed_call.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "workspace/create/create_lab.hpp"

namespace quorl::workspace {
namespace {
namespace create_crash_test {

namespace fault = unix_fs::fault;
using test::CreateLab;
using test::describe;
using test::kRichRootState;

// What a crash left, as the retry will find it.
std::string left_state(const CreateLab& l) {
  std::string state = l.receipt_state("k");
  if (l.exists(l.staging_path("k"))) state += " + staging";
  if (l.exists(l.container_path(CreateLab::workspace("k")))) state += " + container";
  return state;
}

std::string ended(const CreateLab& l) {
  return "RUN_ALREADY_TERMINAL: Run " + l.run.to_string() + " is already terminal with status completed";
}

struct Sweep {
  const char* what;
  std::function<void(CreateLab&)> prepare;
  bool run_ended = false;
  // The states the crash points must leave, in either crash mode, and
  // those only a stopped process leaves (a power cut undoes what no sync
  // covered).
  std::set<std::string> states;
  std::set<std::string> stop_only_states;
};

class WorkspaceCreateCrash : public ::testing::TestWithParam<fault::Crash> {
 protected:
  fault::Crash crash() const { return GetParam(); }
};

TEST_P(WorkspaceCreateCrash, TheRetryWithTheSameKeyReachesTheUninterruptedAnswer) {
  fault::DisarmOnExit disarm;
  const Sweep sweeps[] = {
      {"a first creation", [](CreateLab&) {}, false,
       {"no receipt", "required", "required + staging", "required + container", "published_cleanup + container",
        "none + container"},
       {}},
      {"a creation resumed from a partly built staging entry",
       [](CreateLab& l) {
         l.pend("k");
         l.stage("k");
         std::filesystem::remove_all(l.staging_path("k") + "/root/d");
       },
       false,
       {"required", "required + staging", "required + container", "published_cleanup + container", "none + container"},
       {}},
      {"a pending creation whose Run ended, its staging complete",
       [](CreateLab& l) {
         l.pend("k");
         l.stage("k");
         ASSERT_TRUE(ledger::complete_run_idempotent(l.repo(), l.run, l.start, l.key()));
       },
       true,
       {"required + staging", "required"},
       {}},
  };
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.what);
    std::uint64_t steps = 0;
    {
      CreateLab l;
      sweep.prepare(l);
      fault::reset_counts();
      const std::string answer = describe(l.create("k"));
      steps = fault::calls(fault::Op::Any);
      ASSERT_EQ(answer, sweep.run_ended ? ended(l) : l.expected("k", !std::string_view(sweep.what).starts_with("a first")));
    }
    ASSERT_GE(steps, sweep.run_ended ? 3u : 10u);
    std::map<std::string, int> reached;
    for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps); ++n) {
      SCOPED_TRACE("crashed before step " + std::to_string(n));
      CreateLab l;
      sweep.prepare(l);
      // What `tmp` holds once the creation is done: the staging entry gone.
      std::vector<std::string> tmp_before = l.tmp_names();
      std::erase(tmp_before, workspace_create_staging_name(CreateLab::operation("k")));
      const bool pending_before = l.receipt("k").has_value();
      const fault::CrashedCall crashed = fault::run_crashed_call(crash(), {l.repo().root}, fault::Op::Any, n,
                                                                 [&] { return describe(l.create("k")); });
      ASSERT_EQ(crashed.end, fault::end_at(n, steps));
      const std::string state = left_state(l);
      reached[state]++;

      // A fresh answer only when no receipt was left for the retry to find.
      const bool replayed = pending_before || state != "no receipt";
      const std::string expected = sweep.run_ended ? ended(l) : l.expected("k", replayed);
      if (crashed.end == fault::ChildEnd::Completed) {
        EXPECT_EQ(crashed.acknowledged, sweep.run_ended ? ended(l) : l.expected("k", pending_before));
        if (!sweep.run_ended) {
          EXPECT_EQ(state, "none + container") << "acknowledged, then lost";
        }
      }
      EXPECT_EQ(describe(l.create("k")), expected);
      EXPECT_EQ(l.tmp_names(), tmp_before) << "nothing left in tmp";
      if (sweep.run_ended) {
        EXPECT_EQ(l.receipt_state("k"), "required");
        EXPECT_FALSE(l.exists(l.container_path(CreateLab::workspace("k"))));
      } else {
        EXPECT_EQ(l.receipt_state("k"), "none");
        EXPECT_EQ(l.root_state("k"), kRichRootState);
        EXPECT_EQ(quorl::test::mode_of(l.root_path(CreateLab::workspace("k"))), 0755);
        EXPECT_EQ(l.record_bytes(CreateLab::workspace("k")), l.request("k").record().encode());
        EXPECT_EQ(describe(l.create("k")), l.expected("k", true));
      }
      auto history = ledger::locked_history_snapshot(l.repo());
      EXPECT_TRUE(history) << history.error().message();
    }
    std::set<std::string> states = sweep.states;
    if (crash() == fault::Crash::ProcessStop) states.insert(sweep.stop_only_states.begin(), sweep.stop_only_states.end());
    for (const std::string& state : states) EXPECT_GT(reached[state], 0) << "never left: " << state;
    for (const auto& [state, count] : reached) EXPECT_TRUE(states.contains(state)) << "left: " << state;
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkspaceCreateCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

// Out of descriptors or memory at each open and listing of a creation in
// turn, a first one or one resumed from what an earlier attempt left: the
// creation answers an I/O failure or finishes, never a damaged Workspace or
// receipt, and the retry finishes it.
TEST(WorkspaceCreateExhaustion, EachOpenAndListingFailsAsAnIoFailureAndTheRetryFinishes) {
  fault::DisarmOnExit disarm;
  struct Start {
    const char* what;
    std::function<void(CreateLab&)> prepare;
    bool resumed;
  };
  const Start starts[] = {
      {"a first creation", [](CreateLab&) {}, false},
      {"a creation resumed from its complete staging",
       [](CreateLab& l) {
         l.pend("k");
         l.stage("k");
       },
       true},
      {"a creation resumed from its published container",
       [](CreateLab& l) {
         l.pend("k");
         l.stage("k");
         l.publish("k");
       },
       true},
  };
  constexpr int kExhaustion[] = {EMFILE, ENFILE, ENOMEM};
  for (const Start& start : starts) {
    SCOPED_TRACE(start.what);
    std::uint64_t opens = 0;
    {
      CreateLab l;
      start.prepare(l);
      opens = fault::run_armed({.nth = 0}, std::nullopt, [&] { return describe(l.create("k")); }).planned_read_steps;
    }
    ASSERT_GT(opens, 10u);
    for (std::uint64_t n = 1; n <= opens; ++n) {
      const int number = kExhaustion[n % 3];
      SCOPED_TRACE("open " + std::to_string(n) + " failed with errno " + std::to_string(number));
      CreateLab l;
      start.prepare(l);
      std::vector<std::string> tmp_after = l.tmp_names();
      std::erase(tmp_after, workspace_create_staging_name(CreateLab::operation("k")));
      const fault::ArmedRun run =
          fault::run_armed({.nth = n, .error = number}, std::nullopt, [&] { return describe(l.create("k")); });
      const std::string first = l.expected("k", start.resumed);
      EXPECT_TRUE(run.answer == first || run.answer.starts_with("IO_ERROR: ")) << run.answer;
      if (run.answer != first) {
        const std::string retried = describe(l.create("k"));
        EXPECT_TRUE(retried == first || retried == l.expected("k", true)) << retried;
      }
      EXPECT_EQ(l.root_state("k"), kRichRootState);
      EXPECT_EQ(l.receipt_state("k"), "none");
      EXPECT_EQ(l.tmp_names(), tmp_after);
    }
  }
}

}  // namespace create_crash_test
}  // namespace
}  // namespace quorl::workspace
