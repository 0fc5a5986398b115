// Interrupted attaches: a forked child is stopped before each write step of
// an attach, as a crash would stop it, or cut off with what no sync covered
// undone, as a power cut would leave it. Every state of the attach's road is
// reached: nothing, the journal, the journal and the record, the receipt
// beside them, and the receipt alone. Whatever is left, the status answers,
// another key's attach is refused naming the pending operation, recovery of
// the operation and the retry of the request reach the uninterrupted
// outcome, the root is never touched, nothing is left in `tmp`, and no stat
// cache of the root claims bytes its files do not hold.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "error/error.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/race.hpp"
#include "support/result.hpp"
#include "support/stat_cache_truth.hpp"
#include "unix_fs/fault.hpp"
#include "working_copy/attach_lab.hpp"

namespace quorl::working_copy {
namespace {
namespace attach_crash_test {

namespace fault = unix_fs::fault;
using fault::DisarmOnExit;
using quorl::test::coded;
using test::AttachLab;
using test::describe;

class WorkingCopyAttachCrash : public ::testing::TestWithParam<fault::Crash> {
 protected:
  fault::Crash crash() const { return GetParam(); }
};

// Which state of the road the control directory is in; `record_before`
// says whether the record existed before the attach began.
char road_state(const AttachLab& l, std::string_view key, bool record_before) {
  const bool journal = std::filesystem::exists(l.journal_path());
  const bool receipt = std::filesystem::exists(l.s.receipt_path(l.operation(key)));
  const bool record = std::filesystem::exists(l.s.record_path());
  if (!journal) return receipt ? 'E' : 'A';
  if (receipt) return 'D';
  return record && !record_before ? 'C' : 'B';
}

TEST_P(WorkingCopyAttachCrash, EveryStateIsFinishedByRecoveryAndTheRetry) {
  DisarmOnExit disarm;
  struct Sweep {
    const char* what;
    std::function<void(AttachLab&)> prepare;
    std::string states;
  };
  const Sweep sweeps[] = {
      {"a first attach", [](AttachLab&) {}, "ABCDE"},
      {"a no-op attach", [](AttachLab& l) { ASSERT_EQ(coded(l.attach("k0")), "ok"); }, "ABDE"},
  };
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.what);
    std::uint64_t steps = 0;
    {
      AttachLab l;
      sweep.prepare(l);
      const bool record_before = std::filesystem::exists(l.s.record_path());
      fault::reset_counts();
      ASSERT_EQ(describe(l.attach("k")), l.outcome("k", l.main.second, record_before, false, "clean/current/none"));
      steps = fault::calls(fault::Op::Any);
    }
    ASSERT_GE(steps, 10u);
    std::map<char, int> reached;
    for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps); ++n) {
      SCOPED_TRACE("crashed before step " + std::to_string(n));
      AttachLab l;
      sweep.prepare(l);
      const bool record_before = std::filesystem::exists(l.s.record_path());
      const std::string root = test::root_state(l.repo().root);
      auto end = fault::run_crashed_at(crash(), {l.repo().root}, fault::Op::Any, n, [&] { (void)l.attach("k"); });
      ASSERT_EQ(end, fault::end_at(n, steps));
      const char state = road_state(l, "k", record_before);
      reached[state]++;
      if (n > steps) {
        EXPECT_EQ(state, 'E') << "an attach acknowledged, then undone";
      }
      auto status = working_copy_status(l.repo());
      EXPECT_TRUE(status) << status.error().message();

      // What every later command finds: what the crash left, once the first
      // exclusive lock has swept the staging the stopped attach left.
      (void)l.exclusive_lock();
      const std::string pending = l.state();
      if (state == 'B' || state == 'C' || state == 'D') {
        // The pending journal is the only attach that may go on.
        EXPECT_EQ(coded(l.attach("other")),
                  "OPERATION_RECOVERY_REQUIRED: " +
                      error::Error::operation_recovery_required(l.operation("k").to_string()).message());
        EXPECT_EQ(l.state(), pending);
      }
      if (state == 'A') {
        EXPECT_EQ(describe(recover_working_copy_operation(l.repo(), l.operation("k"))),
                  "INVALID_WORKING_COPY: " + invalid("working-copy operation receipt does not exist").message());
        EXPECT_EQ(l.state(), pending);
        EXPECT_EQ(describe(l.attach("k")), l.outcome("k", l.main.second, record_before, false, "clean/current/none"));
      } else {
        const std::string recovered = "applied " + l.main.second_result.to_string() + " event " +
                                      l.main.second.to_string() + " operation " + l.operation("k").to_string() +
                                      " status clean/current/none";
        EXPECT_EQ(describe(recover_working_copy_operation(l.repo(), l.operation("k"))), recovered);
        EXPECT_EQ(describe(l.attach("k")), l.outcome("k", l.main.second, record_before, true, "clean/current/none"));
      }
      EXPECT_FALSE(std::filesystem::exists(l.journal_path()));
      EXPECT_EQ(quorl::test::read_file(l.s.record_path()), l.main.second_record().encode());
      EXPECT_EQ(quorl::test::read_file(l.s.receipt_path(l.operation("k"))),
                l.receipt("k", record_before).encode());
      EXPECT_EQ(test::root_state(l.repo().root), root);
      EXPECT_EQ(quorl::test::control_tmp_entries(l.repo().root), std::vector<std::string>{});
      quorl::test::expect_cache_tells_truth(l.repo().control_path + "/stat-cache/root", l.repo().root);
    }
    for (const char state : sweep.states) EXPECT_GT(reached[state], 0) << "state " << state << " never reached";
  }
}

INSTANTIATE_TEST_SUITE_P(Crashes, WorkingCopyAttachCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

// Each write step of an attach fails once: the attach answers the I/O
// failure (but for a step of the stat cache's write, the last ones, which
// fail nothing), the root is untouched, no cache claims bytes its files do
// not hold, and the retry reaches the outcome of an uninterrupted attach.
TEST(WorkingCopyAttachFailure, EachWriteStepFailsAsAnIoFailureAndTheRetryFinishes) {
  DisarmOnExit disarm;
  std::uint64_t steps = 0;
  std::uint64_t cached = 0;
  {
    AttachLab l;
    fault::StopObservingReads stop;
    // Nothing of the attach reads the cache before it writes it.
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      if (cached == 0 && step == fault::ReadStep::OpenDir && name == "stat-cache") cached = fault::calls(fault::Op::Any);
    });
    fault::reset_counts();
    ASSERT_EQ(coded(l.attach("k")), "ok");
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_GT(cached, 0u);
  ASSERT_LT(cached, steps);
  for (std::uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("failed step " + std::to_string(n));
    AttachLab l;
    const std::string root = test::root_state(l.repo().root);
    fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
    const std::string answer = describe(l.attach("k"));
    fault::disarm();
    if (n > cached) {
      EXPECT_EQ(answer, l.outcome("k", l.main.second, false, false, "clean/current/none"));
    } else {
      EXPECT_TRUE(answer.starts_with("IO_ERROR: ")) << answer;
    }
    quorl::test::expect_cache_tells_truth(l.repo().control_path + "/stat-cache/root", l.repo().root);
    EXPECT_TRUE(working_copy_status(l.repo()));
    const std::string retried = describe(l.attach("k"));
    EXPECT_TRUE(retried == l.outcome("k", l.main.second, false, false, "clean/current/none") ||
                retried == l.outcome("k", l.main.second, false, true, "clean/current/none"))
        << retried;
    EXPECT_FALSE(std::filesystem::exists(l.journal_path()));
    EXPECT_EQ(test::root_state(l.repo().root), root);
  }
}


// Two attaches under two keys at once: the one holding the lock with its
// journal published keeps the other waiting, which then finds the record
// the first registered and becomes a no-op attach of its own.
TEST(WorkingCopyAttachRace, AnAttachWaitingForAPendingOneFindsItsRecord) {
  AttachLab l;
  const std::string receipt_name = operation_receipt_name(l.operation("k1"));
  // Held at its first look at its receipt's name: the journal and the
  // record are published and the lock held.
  quorl::test::HeldChild first({{fault::ReadStep::OpenRegular, quorl::test::named(receipt_name), 1}},
                               [&] { return describe(l.attach("k1")); });
  ASSERT_TRUE(first.wait_held());
  EXPECT_TRUE(std::filesystem::exists(l.journal_path()));
  quorl::test::HeldChild second({}, [&] { return describe(l.attach("k2")); });
  first.release();
  const std::string first_answer = first.finish();
  EXPECT_TRUE(first_answer.find(" new fresh status clean/current/none") != std::string::npos) << first_answer;
  const std::string second_answer = second.finish();
  EXPECT_TRUE(second_answer.find(" already fresh status clean/current/none") != std::string::npos) << second_answer;
  EXPECT_EQ(quorl::test::read_file(l.s.receipt_path(l.operation("k2"))), l.receipt("k2", true).encode());
  EXPECT_FALSE(std::filesystem::exists(l.journal_path()));
}


// Out of descriptors or memory at each open and listing of an attach in
// turn: the attach answers an I/O failure or finishes, never damage nor a
// change of what it reads, and the retry finishes it.
TEST(WorkingCopyAttachExhaustion, EachOpenAndListingFailsAsAnIoFailureAndTheRetryFinishes) {
  DisarmOnExit disarm;
  std::uint64_t opens = 0;
  {
    AttachLab l;
    opens = fault::run_armed({.nth = 0}, std::nullopt, [&] { return coded(l.attach("k")); }).planned_read_steps;
  }
  ASSERT_GT(opens, 20u);
  constexpr int kExhaustion[] = {EMFILE, ENFILE, ENOMEM};
  for (std::uint64_t n = 1; n <= opens; ++n) {
    const int number = kExhaustion[n % 3];
    SCOPED_TRACE("open " + std::to_string(n) + " failed with " + error::OsError::from_errno(number).to_string());
    AttachLab l;
    const std::string root = test::root_state(l.repo().root);
    const fault::ArmedRun run =
        fault::run_armed({.nth = n, .error = number}, std::nullopt, [&] { return describe(l.attach("k")); });
    const std::string fresh = l.outcome("k", l.main.second, false, false, "clean/current/none");
    EXPECT_TRUE(run.answer == fresh || run.answer.starts_with("IO_ERROR: ")) << run.answer;
    if (run.answer != fresh) {
      const std::string retried = describe(l.attach("k"));
      EXPECT_TRUE(retried == fresh || retried == l.outcome("k", l.main.second, false, true, "clean/current/none"))
          << retried;
    }
    EXPECT_FALSE(std::filesystem::exists(l.journal_path()));
    EXPECT_EQ(test::root_state(l.repo().root), root);
  }
}

}  // namespace attach_crash_test
}  // namespace
}  // namespace quorl::working_copy
