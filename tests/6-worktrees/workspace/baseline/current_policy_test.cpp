// The current Capture Policy of a Workspace: derived from the record's last
// Checkpoint until history records one, the recorded one afterwards (even
// when it tracks less than that Checkpoint holds), both forms alike, and
// the failures of each source returned unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "checkpoint/tree/derived_policy.hpp"
#include "support/result.hpp"
#include "workspace/baseline/baseline_lab.hpp"
#include "workspace/baseline/current_policy.hpp"

namespace quorl::workspace {
namespace {
namespace current_policy_test {

using quorl::test::coded;
using test::BaselineLab;
using test::workspace_of;

// Every test writes its record and history under this ID. One row records a policy under 0x22
// instead, to show that the lookup goes by Workspace.
const WorkspaceId kOurs = workspace_of(0x11);

// Flattens a result into one comparable string. A failure becomes its coded text; a success gives
// its source and then the tracked paths in the policy's own order, so a recorded {"d", "d/g"}
// reads "recorded: d d/g". Exclusions show only as present, not which ones they are.
std::string shown(const Result<CurrentCapturePolicy>& r) {
  if (!r) return coded(r);
  std::string out = r->derived ? "derived:" : "recorded:";
  for (const std::string& path : r->policy.tracked_paths()) out += " " + path;
  if (!r->policy.exclusions().empty()) out += " with exclusions";
  return out;
}

// A Checkpoint on the base holding "d/g", "d/e/h" and "f": directories at
// two depths and files beside them.
id::ObjectId nested_checkpoint(BaselineLab& l) {
  // The Trees are stored from the deepest up, because a directory entry needs the ID of the Tree
  // it points to: "e" first, then "d" holding it, then the root.
  auto& h = l.history();
  const auto file = [&](const char* name, const char* content) {
    return object::TreeEntry::make(name, object::EntryKind::File, false, h.blob(content)).value();
  };
  const auto dir = [](const char* name, const id::ObjectId& tree) {
    return object::TreeEntry::make(name, object::EntryKind::Directory, false, tree).value();
  };
  const id::ObjectId e = h.put(object::Tree::make({file("h", "h")}).value());
  const id::ObjectId d = h.put(object::Tree::make({dir("e", e), file("g", "g")}).value());
  const id::ObjectId root = h.put(object::Tree::make({dir("d", d), file("f", "f")}).value());
  return h.checkpoint_of(root, {l.road.base});
}

struct Row {
  const char* name;
  // Builds history; gives the record's last Checkpoint.
  std::function<id::ObjectId(BaselineLab&)> build;
  // The text shown() must give for the result. The third row, for example, expects "recorded: d
  // d/g" although its Checkpoint also holds d/e, d/e/h and f.
  std::string expected;
};

TEST(CurrentCapturePolicy, RecordedOrDerivedAlikeInBothForms) {
  const Row rows[] = {
      {"nothing recorded: every path of the last Checkpoint, at every depth", nested_checkpoint,
       "derived: d d/e d/e/h d/g f"},
      {"nothing recorded, record on the base", [](BaselineLab& l) { return l.road.base; }, "derived: f"},
      {"a recorded policy tracking less than the last Checkpoint holds",
       [](BaselineLab& l) {
         l.set_policy(kOurs, capture_policy::CapturePolicy::make({"d", "d/g"}, {}).value());
         return nested_checkpoint(l);
       },
       "recorded: d d/g"},
      {"the latest of several recorded policies",
       [](BaselineLab& l) {
         const auto first = capture_policy::CapturePolicy::make({"d"}, {}).value();
         l.set_policy(kOurs, first);
         // The second policy is recorded with the ID of the first. Only the second tracks "f", so
         // "recorded: d f" can't have come from the first.
         l.set_policy(kOurs, capture_policy::CapturePolicy::make({"d", "f"}, {}).value(), first.id());
         return nested_checkpoint(l);
       },
       "recorded: d f"},
      {"a policy recorded only by a capture, the record lagging behind it",
       [](BaselineLab& l) {
         const id::ObjectId c1 = l.checkpoint("one", l.road.base);
         // No set_policy here: the capture itself brings the lab's policy, which tracks just "f",
         // into history. The record names the nested Checkpoint rather than c1, so deriving from
         // it would list d and its contents too.
         l.capture(kOurs, c1, l.road.base, 3);
         return nested_checkpoint(l);
       },
       "recorded: f"},
      {"a policy recorded for another Workspace only",
       [](BaselineLab& l) {
         l.set_policy(workspace_of(0x22), capture_policy::CapturePolicy::make({"d"}, {}).value());
         return nested_checkpoint(l);
       },
       "derived: d d/e d/e/h d/g f"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BaselineLab l;
    // The history must be built first, since the record written next names the Checkpoint this
    // returns. The lab is new for each row, so no policy carries over.
    const id::ObjectId last = row.build(l);
    l.write_container(l.record(kOurs, last));
    auto loaded = l.load(kOurs);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // Held to the end of the row, so the snapshot and the plain form both read history under the
    // same lock.
    const ledger::HistoryLock held = l.lock();
    const ledger::LockedHistorySnapshot history = ledger::locked_history_snapshot(l.repo()).value();
    const auto plain = current_capture_policy(l.repo(), held, *loaded);
    EXPECT_EQ(shown(plain), row.expected);
    const auto with_history = current_capture_policy_with_history(l.repo(), *loaded, history);
    // Both results are dereferenced below, so a failure of either has to end the test here.
    ASSERT_TRUE(plain && with_history);
    EXPECT_EQ(*plain, *with_history);
    if (plain->derived) {
      // Compares whole policies, which also covers the exclusions that shown() reduces to a flag.
      EXPECT_EQ(plain->policy, checkpoint::capture_policy_for_checkpoint(l.repo(), last).value());
    }
  }
}

TEST(CurrentCapturePolicy, FailuresOfEachSourceAreReturnedUnchanged) {
  // History binding the Workspace to another Run.
  {
    BaselineLab l;
    const history::RunId other = l.other_run();
    const id::ObjectId c1 = l.checkpoint("one", l.road.base);
    // The capture is recorded under the other Run while the record keeps the lab's own. Loading
    // the Workspace still succeeds; the mismatch appears only once the record meets history.
    l.capture(kOurs, c1, l.road.base, 3, other);
    l.write_container(l.record(kOurs));
    auto loaded = l.load(kOurs);
    ASSERT_TRUE(loaded) << loaded.error().message();
    const std::string expected = "INVALID_ARGUMENT: invalid argument: Workspace " + kOurs.to_string() +
                                 " history belongs to Run " + other.to_string() + ", not " + l.road.run.to_string();
    EXPECT_EQ(coded(current_capture_policy_with_history(l.repo(), *loaded, l.snapshot())), expected);
    const ledger::HistoryLock held = l.lock();
    EXPECT_EQ(coded(current_capture_policy(l.repo(), held, *loaded)), expected);
  }
  // The recorded policy's object gone after history was loaded: the store's
  // own failure, not a policy derived instead.
  {
    BaselineLab l;
    const auto narrow = capture_policy::CapturePolicy::make({"d"}, {}).value();
    l.set_policy(kOurs, narrow);
    l.write_container(l.record(kOurs));
    auto loaded = l.load(kOurs);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // Taken before the removal, so history still names the policy and the failure comes from
    // reading its object.
    const ledger::LockedHistorySnapshot history = l.snapshot();
    l.history().remove(narrow.id().id());
    // Reading the object directly gives the expected error, and shows first that the removal took
    // effect.
    const auto read = l.repo().objects.read(narrow.id().id());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().variant(), error::Variant::ObjectNotFound);
    EXPECT_EQ(coded(current_capture_policy_with_history(l.repo(), *loaded, history)), coded(read));
  }
  // Nothing recorded and a last Checkpoint no policy can be derived from:
  // its root holds `.git`.
  {
    BaselineLab l;
    const id::ObjectId git = l.history().checkpoint_of(l.history().tree({{".git", l.history().blob("x")}}),
                                                       {l.road.base});
    l.write_container(l.record(kOurs, git));
    auto loaded = l.load(kOurs);
    ASSERT_TRUE(loaded) << loaded.error().message();
    const auto expected = checkpoint::capture_policy_for_checkpoint(l.repo(), git);
    // The reference must itself be a failure, or the comparisons below would not be about one.
    ASSERT_FALSE(expected);
    EXPECT_EQ(coded(current_capture_policy_with_history(l.repo(), *loaded, l.snapshot())), coded(expected));
    const ledger::HistoryLock held = l.lock();
    EXPECT_EQ(coded(current_capture_policy(l.repo(), held, *loaded)), coded(expected));
  }
}

// The common second half, handed a state directly: a recorded ID wins over
// the last Checkpoint, an absent one derives.
TEST(CurrentCapturePolicy, FromHistoryStateReadsOnlyThePolicyId) {
  BaselineLab l;
  const id::ObjectId nested = nested_checkpoint(l);
  l.write_container(l.record(kOurs, nested));
  auto loaded = l.load(kOurs);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // An empty state names no policy, so the paths come from the record's last Checkpoint.
  EXPECT_EQ(shown(capture_policy_from_history_state(l.repo(), *loaded, {})), "derived: d d/e d/e/h d/g f");
  // The first field stays empty, leaving the policy ID alone to decide the answer. The lab's
  // policy tracks only "f", unlike the nested Checkpoint, so the two sources can't be confused.
  const ledger::WorkspaceCaptureState recorded{std::nullopt, l.policy.id()};
  EXPECT_EQ(shown(capture_policy_from_history_state(l.repo(), *loaded, recorded)), "recorded: f");
}

}  // namespace current_policy_test
}  // namespace
}  // namespace quorl::workspace
