// History read under a lock the caller holds: one Run's view, its Candidate
// status as decisions change it, a Workspace's capture state (unseen, with a
// policy and a capture, or another Run's) with its JSON form, and the state
// of canonical `main`, all from the Events on disk.
#include <gtest/gtest.h>

#include "base/text_format.hpp"
#include "cli/document_shapes.hpp"
#include "ledger/lab_records.hpp"
#include "ledger/load/locked_snapshot.hpp"
#include "ledger/lock/history_lock.hpp"
#include "operation/operation.hpp"

namespace quorl::ledger::test {
namespace {
namespace locked_snapshot_test {

namespace h = quorl::history;

// The Workspace that record_capture() gives a policy and a capture, always under the first Run.
const workspace::WorkspaceId kWorkspace{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
// No Event emitted in these tests names this Workspace, so queries for it exercise the case of no
// recorded state.
const workspace::WorkspaceId kUnseen{{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};

// Folds code and message into one string, so a single EXPECT_EQ pins both; a result that
// unexpectedly succeeds compares as "ok" and fails the test.
std::string failure(const auto& r) { return r ? "ok" : std::string(r.error().code()) + ": " + r.error().message(); }

// A Run with a Capture Policy and one capture of its Workspace; two
// Candidates of one Change, one accepted; a Run still active.
struct Lab {
  // Members initialise in declaration order, and the later ones depend on it: policy and captured
  // need lab and b, and record_capture() reads both of them. Moving capture_event above either
  // would read an uninitialised member.
  HistoryLab lab;
  Basics b = lab.basics();
  // Stored before its id is used in Events. The pattern "f" is repeated in the update request in
  // record_capture(), so change the two together.
  capture_policy::CapturePolicyId policy = [&] {
    const auto p = capture_policy::CapturePolicy::make({"f"}, {}).value();
    lab.put(p);
    return p.id();
  }();
  id::ObjectId captured = lab.checkpoint("captured", {b.base});
  id::ObjectId capture_event = record_capture();
  h::RunId other = second_run(lab, b, false).first;
  // Made the same way as other, but the constructor gives it no Candidate; that is the only
  // difference the status checks rely on.
  h::RunId active = second_run(lab, b, false).first;

  Lab() {
    // Runs after all member initialisers, so store_events() comes after the policy, capture and
    // Candidate Events; locked() loads from the repository and relies on that.
    candidate(lab, other, b.base, "other", false);
    lab.store_events();
  }

  // Emits the policy Event first and then the capture that cites it, and returns the id of the
  // capture Event for the tests to compare.
  id::ObjectId record_capture() {
    auto request = h::CapturePolicyUpdateRequestV1::make(std::nullopt, {"f"}, {}, {}, {}).value();
    // The digest has to be taken here, because the request is moved into the Event on the next
    // line.
    const digest::Digest set = operation::capture_policy_update_request_digest(b.run, kWorkspace, request);
    lab.emit(h::CapturePolicySet{b.run, kWorkspace, std::nullopt, policy, std::move(request), lab.mutation(b.actor, set)});
    const digest::Digest cap = operation::workspace_capture_request_digest(b.run, kWorkspace, b.base, policy);
    // The numbers reappear by name in the JSON check: 0 symlinks, 8 file bytes, 3 objects written,
    // 2 reused. The key "cap" comes back there as idempotency_key.
    return lab.emit(h::WorkspaceCheckpointCaptured{b.run, kWorkspace, captured, b.base, policy, {1, 1, 0, 8, 3, 2},
                                                   lab.mutation(b.actor, cap, "cap")});
  }

  // The lock is a local that lasts for the load and ends on return, so the tests query the
  // returned snapshot after this scope has closed. A caller can then take the lock itself.
  LockedHistorySnapshot locked() {
    const HistoryLock lock = lock_repository_control_with(lab.repo(), false).value();
    auto loaded = locked_history_snapshot(lab.repo());
    // Puts the load error in the test output before value() is called on the failed result.
    if (!loaded) ADD_FAILURE() << loaded.error().message();
    return std::move(loaded).value();
  }
};

TEST(LockedHistorySnapshot, RunsAndCandidateStatuses) {
  Lab l;
  const LockedHistorySnapshot history = l.locked();
  EXPECT_EQ(history.show_run(l.b.run).value().run_id, l.b.run);
  // Yields an id built from a real Change, actor and base but with no stored Run behind it, so the
  // lookups below fail on existence alone.
  const h::RunId unknown = l.lab.run(l.b.change, l.b.actor, l.b.base);
  EXPECT_EQ(failure(history.show_run(unknown)), format("RUN_NOT_FOUND: Run {} does not exist", unknown));
  EXPECT_EQ(failure(history.candidate_status(unknown)), format("RUN_NOT_FOUND: Run {} does not exist", unknown));
  // A known Run without a Candidate is a success holding nullopt, unlike the unknown Run above,
  // which is an error.
  EXPECT_EQ(history.candidate_status(l.active).value(), std::nullopt);
  EXPECT_EQ(history.candidate_status(l.other).value(), CandidateStatus::Proposed);
  EXPECT_EQ(failure(show_run_locked(l.lab.repo(), unknown)), format("RUN_NOT_FOUND: Run {} does not exist", unknown));
  EXPECT_EQ(show_run_locked(l.lab.repo(), l.other).value(), history.show_run(l.other).value());

  // Accepting the first Run's Candidate leaves the other unselected.
  const auto [target, completion] = candidate(l.lab, l.b.run, l.b.base, "mine", false);
  l.lab.emit(h::ChangeAccepted{l.b.actor, l.b.change, l.b.run, target, std::nullopt});
  // The new Candidate and the acceptance must be stored before reloading. The earlier history
  // object was loaded before them, hence the second snapshot.
  l.lab.store_events();
  const LockedHistorySnapshot decided = l.locked();
  EXPECT_EQ(decided.candidate_status(l.other).value(), CandidateStatus::Unselected);
  EXPECT_EQ(decided.candidate_status(l.b.run).value(), CandidateStatus::Accepted);

  const HistoryLock lock = lock_repository_control_with(l.lab.repo(), false).value();
  const CanonicalMainSnapshot main = canonical_main_snapshot_locked(l.lab.repo()).value();
  // Both routes to canonical main must agree: reading the repository under the held lock, and
  // deriving it from the snapshot already loaded.
  EXPECT_EQ(main, canonical_main_snapshot_from_history(decided.snapshot).value());
  EXPECT_EQ(main.canonical_ref->target_checkpoint_id, target);
}

TEST(LockedHistorySnapshot, WorkspaceCaptureStateAndItsRecordsJson) {
  Lab l;
  const LockedHistorySnapshot history = l.locked();
  // For a Run that exists, a Workspace without history gives a default, empty state and not an
  // error.
  EXPECT_EQ(history.latest_workspace_capture_state(l.lab.repo(), l.b.run, kUnseen).value(), WorkspaceCaptureState{});

  const WorkspaceCaptureState state = history.latest_workspace_capture_state(l.lab.repo(), l.b.run, kWorkspace).value();
  EXPECT_EQ(state.capture_policy_id, l.policy);
  // ASSERT stops the test here when there is no capture, since the next line dereferences it.
  ASSERT_TRUE(state.latest_capture);
  const CheckpointCaptureView& capture = *state.latest_capture;
  EXPECT_EQ(capture.capture_event_id, l.capture_event);
  EXPECT_EQ(capture.checkpoint_id, l.captured);

  const nlohmann::json doc = checkpoint_capture_json(capture);
  EXPECT_TRUE(quorl::test::shape::matches(doc, quorl::test::shapes::checkpoint_capture()));
  nlohmann::json digest = nlohmann::json::array();
  // The expected JSON form of the digest is an array of numbers, one per byte, not a hex string.
  for (std::uint8_t byte : capture.mutation.request_digest()) digest.push_back(byte);
  // Comparing the whole document also catches added or missing keys. The capture time is taken
  // from the view because the test does not fix it; the other values come from the fixture.
  EXPECT_EQ(doc, (nlohmann::json{
                     {"actor_id", l.b.actor.to_string()},
                     {"capture_event_id", l.capture_event.to_string()},
                     {"capture_policy_id", l.policy.to_string()},
                     {"captured_at", {{"nanoseconds", capture.captured_at.nanoseconds},
                                      {"seconds", capture.captured_at.seconds}}},
                     {"change_id", l.b.change.to_string()},
                     {"checkpoint_id", l.captured.to_string()},
                     {"mutation", {{"actor_id", l.b.actor.to_string()}, {"idempotency_key", "cap"}, {"request_digest", digest}}},
                     {"parent_checkpoint_id", l.b.base.to_string()},
                     {"run_id", l.b.run.to_string()},
                     {"stats",
                      {{"directories", 1}, {"file_bytes", 8}, {"objects_reused", 2}, {"objects_written", 3},
                       {"regular_files", 1}, {"symlinks", 0}}},
                     {"workspace_id", kWorkspace.to_string()}}));

  // The Run exists here, so the refusal comes from ownership: the Workspace's Events name the
  // first Run.
  EXPECT_EQ(failure(history.latest_workspace_capture_state(l.lab.repo(), l.other, kWorkspace)),
            format("INVALID_ARGUMENT: invalid argument: Workspace {} history belongs to Run {}, not {}",
                   kWorkspace.to_string(), l.b.run, l.other));
  const h::RunId unknown = l.lab.run(l.b.change, l.b.actor, l.b.base);
  // The same unseen Workspace gave an empty state for a known Run, so this error shows that the
  // Run itself is checked too.
  EXPECT_EQ(failure(history.latest_workspace_capture_state(l.lab.repo(), unknown, kUnseen)),
            format("RUN_NOT_FOUND: Run {} does not exist", unknown));

  // Below format 7 the format is refused first, even for an unknown Run.
  l.lab.set_format(6);
  // The snapshot was loaded before the format changed, so the refusal shows that the query looks
  // at the repository passed in. Keep this step last, as later history queries in the test would
  // be refused as well.
  EXPECT_EQ(failure(history.latest_workspace_capture_state(l.lab.repo(), unknown, kUnseen)),
            "REPOSITORY_UPGRADE_REQUIRED: repository format 6 must be upgraded to format 7 before history operations "
            "can be used");
}

}  // namespace locked_snapshot_test
}  // namespace
}  // namespace quorl::ledger::test
