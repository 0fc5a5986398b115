// Crashes and failures at every write step of an append. A writer (lock,
// load, retry lookup, prepare_event) is stopped or failed at each step in
// turn; afterwards history always loads, and a retry with the same key leaves
// the Event in history exactly once.
#include <gtest/gtest.h>

#include "ledger/append/event_inputs.hpp"
#include "ledger/append/writer.hpp"
#include "ledger/replay/rules.hpp"
#include "support/fault.hpp"

namespace quorl::ledger::test {
namespace {
namespace append_crash_test {

namespace h = quorl::history;
namespace fault = unix_fs::fault;

// How a write is interrupted: the process stops, or the power is cut and
// every write no sync covered is undone.
constexpr fault::Crash kCrashModes[] = {fault::Crash::ProcessStop, fault::Crash::PowerCut};

constexpr std::string_view kKey = "crash-key";

// One keyed write, as a writer makes it: the Change `change` created by
// `actor` under kKey, or the recorded one when a retry finds it.
Result<id::ObjectId> write_once(const std::string& root, const h::ActorId& actor, const h::ChangeId& change,
                                const digest::Digest& request) {
  const repository::Repository repo = QUORL_TRY(repository::Repository::open_root(root));
  const HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, true));
  LedgerSnapshot snapshot = QUORL_TRY(load_history_locked(repo));
  h::OperationEnvelopeV1 envelope =
      QUORL_TRY(h::OperationEnvelopeV1::make(actor, std::string(kKey), request, std::nullopt));
  if (auto recorded = QUORL_TRY(replayed_operation(snapshot.actor_mutations, h::EventType::ChangeCreated, envelope)))
    return *recorded;
  const h::Nonce nonce = QUORL_TRY(random_nonce(repo));
  const h::Timestamp now = QUORL_TRY(current_timestamp(repo.control_path));
  h::Event event = QUORL_TRY(
      h::Event::make(nonce, now, snapshot.frontier, operation_payload(std::move(envelope), h::ChangeCreated{change})));
  const id::ObjectId event_id = event.id();
  TestInstaller installer;
  QUORL_CHECK(prepare_event(repo, lock, std::move(snapshot), std::move(event), installer));
  return event_id;
}

std::size_t uses_of_key(const repository::Repository& repo) { return events_keyed_by(repo, kKey); }

struct Prepared {
  HistoryLab lab;
  h::ActorId actor = lab.actor("alice");
  h::ChangeId change = lab.change(actor, "made once");
  digest::Digest request = change_creation_request_digest(actor, "made once").value();
  Prepared() {
    Session s(lab);
    EXPECT_TRUE(s.append(h::ActorRegistered{actor}));
    EXPECT_TRUE(s.append(h::ChangeCreated{lab.change(actor, "earlier")}));
  }
};

std::uint64_t steps_of_one_write() {
  Prepared p;
  fault::reset_counts();
  EXPECT_TRUE(write_once(p.lab.repo().root, p.actor, p.change, p.request));
  return fault::calls(fault::Op::Any);
}

TEST(AppendCrash, EveryStepLeavesTheEventOnceOrNotAtAll) {
  const std::uint64_t steps = steps_of_one_write();
  ASSERT_GT(steps, 3u);
  for (const fault::Crash mode : kCrashModes) {
    for (std::uint64_t n = 1;; ++n) {
      ASSERT_LE(n, steps + fault::kStepMargin) << "the append never completed";
      SCOPED_TRACE(std::string(fault::to_string(mode)) + " at step " + std::to_string(n));
      Prepared p;
      const std::string root = p.lab.repo().root;
      const fault::ChildEnd end = fault::run_crashed_at(mode, {root}, fault::Op::Any, n, [&] {
        if (!write_once(root, p.actor, p.change, p.request)) std::abort();
      });
      ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);
      const std::size_t before = uses_of_key(p.lab.repo());
      EXPECT_LE(before, 1u);
      // An append that returned lost nothing to the power cut after it.
      if (end == fault::ChildEnd::Completed) {
        EXPECT_EQ(before, 1u);
      }
      auto retried = write_once(root, p.actor, p.change, p.request);
      ASSERT_TRUE(retried) << retried.error().message();
      EXPECT_EQ(uses_of_key(p.lab.repo()), 1u);
      // A second retry finds the same Event.
      EXPECT_EQ(write_once(root, p.actor, p.change, p.request).value(), *retried);
      if (end == fault::ChildEnd::Completed) break;
    }
  }
}

TEST(AppendCrash, EveryFailedStepIsReportedAndRetried) {
  const std::uint64_t steps = steps_of_one_write();
  for (std::uint64_t n = 1;; ++n) {
    ASSERT_LE(n, steps + fault::kStepMargin) << "the append never completed";
    SCOPED_TRACE("step " + std::to_string(n));
    Prepared p;
    const std::string root = p.lab.repo().root;
    fault::DisarmOnExit disarm;
    fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
    auto failed = write_once(root, p.actor, p.change, p.request);
    const bool reached = fault::calls(fault::Op::Any) >= n;
    fault::disarm();
    // This run took fewer than n steps, each one having failed once.
    if (!reached) {
      ASSERT_TRUE(failed) << failed.error().message();
      break;
    }
    // Or its step n was one of the derived files, whose failure costs only
    // time: the Event is then stored once. Where such steps fall among the
    // others may vary from run to run.
    if (failed) {
      EXPECT_EQ(uses_of_key(p.lab.repo()), 1u);
    } else {
      EXPECT_EQ(failed.error().code(), "IO_ERROR") << failed.error().message();
      EXPECT_LE(uses_of_key(p.lab.repo()), 1u);
    }
    auto retried = write_once(root, p.actor, p.change, p.request);
    ASSERT_TRUE(retried) << retried.error().message();
    if (failed) {
      EXPECT_EQ(*retried, *failed);
    }
    EXPECT_EQ(uses_of_key(p.lab.repo()), 1u);
  }
}

}  // namespace append_crash_test
}  // namespace
}  // namespace quorl::ledger::test
