// The replay keeps each Capture Policy it read for an Event, so that a
// Workspace's many restores and captures of one large policy read it once.
// Remembering must never change an answer: the snapshot is the one a replay
// that reads the policy at every Event builds, and a damaged policy fails at
// the first Event that reads it, with the store's own reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "ledger/history_lab.hpp"
#include "ledger/replay/loaders.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger::test {
namespace {
namespace policy_memo_test {

namespace h = quorl::history;
using Basics = HistoryLab::Basics;

const workspace::WorkspaceId kWorkspace{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6}};

// A policy tracking "f" (the file of every lab Checkpoint) and `extra` more
// top-level files, stored in the lab.
capture_policy::CapturePolicyId stored_policy(HistoryLab& lab, int extra) {
  std::vector<std::string> tracked{"f"};
  for (int i = 0; i < extra; ++i) tracked.push_back("g" + std::to_string(10'000 + i));
  std::sort(tracked.begin(), tracked.end());
  const capture_policy::CapturePolicy p = capture_policy::CapturePolicy::make(std::move(tracked), {}).value();
  lab.put(p);
  return p.id();
}

id::ObjectId set_policy(HistoryLab& lab, const Basics& b, const capture_policy::CapturePolicyId& p,
                        std::optional<capture_policy::CapturePolicyId> previous) {
  return lab.emit(h::CapturePolicySet{b.run, kWorkspace, previous, p, std::nullopt,
                                      lab.mutation(b.actor, digest::Digest{})},
                  Emit().bare());
}

// A restore of `path` from the Run's base; bound to `bound`, or legacy.
id::ObjectId restore(HistoryLab& lab, const Basics& b, std::optional<capture_policy::CapturePolicyId> bound,
                     const std::string& path) {
  const digest::Digest d = bound ? operation::workspace_restore_request_digest(b.run, kWorkspace, b.base, *bound, path)
                                 : operation::legacy_workspace_restore_request_digest(b.run, kWorkspace, b.base, path);
  std::optional<h::RestoredPathEntry> entry;
  if (path == "f") entry = h::RestoredPathEntry::make(object::EntryKind::File, false, lab.blob("base")).value();
  // A restore that binds its policy is written in the wrapped form only.
  return lab.emit(h::WorkspacePathRestored{b.run, kWorkspace, b.base, bound, path, entry, lab.mutation(b.actor, d)},
                  Emit().bare(!bound));
}

id::ObjectId capture(HistoryLab& lab, const Basics& b, const capture_policy::CapturePolicyId& p) {
  const id::ObjectId checkpoint = lab.checkpoint("w", {b.base});
  const digest::Digest d = operation::workspace_capture_request_digest(b.run, kWorkspace, b.base, p);
  return lab.emit(h::WorkspaceCheckpointCaptured{b.run, kWorkspace, checkpoint, b.base, p, {1, 1, 0, 1, 0, 0},
                                                 lab.mutation(b.actor, d)},
                  Emit().bare());
}

// Replays the Events emitted after `prefix` was taken as a suffix of it,
// with the policy memo bounded to nothing: every Event reads its policy.
Result<LedgerSnapshot> replay_without_memo(HistoryLab& lab, LedgerSnapshot prefix,
                                           const std::vector<id::ObjectId>& suffix) {
  const std::size_t start = prefix.order.size();
  for (const id::ObjectId& event : suffix) {
    prefix.events.emplace(event, lab.events().at(event));
    prefix.order.push_back(event);
  }
  prefix.verification_cache.max_policy_bytes = 0;
  return apply_replay_suffix(lab.repo(), std::move(prefix), start);
}

std::string answer(const Result<LedgerSnapshot>& r) {
  return reason_of(r) + (event_of(r) ? " @ " + event_of(r)->to_string() : "");
}

TEST(ReplayPolicyMemo, ManyRestoresOfOneLargePolicyReplayAsWithoutTheMemo) {
  HistoryLab lab;
  const Basics b = lab.basics(true);
  LedgerSnapshot prefix = lab.replay().value();
  const auto large = stored_policy(lab, 3'000);
  std::vector<id::ObjectId> suffix{set_policy(lab, b, large, std::nullopt)};
  for (int i = 0; i < 12; ++i) {
    suffix.push_back(restore(lab, b, large, "f"));
    suffix.push_back(restore(lab, b, std::nullopt, "g" + std::to_string(10'000 + i)));
    if (i % 4 == 0) suffix.push_back(capture(lab, b, large));
  }

  auto with_memo = lab.replay();
  auto without = replay_without_memo(lab, std::move(prefix), suffix);
  ASSERT_TRUE(with_memo) << with_memo.error().message();
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_EQ(with_memo->workspace_restores.size(), 24u);
  EXPECT_EQ(with_memo->workspace_restores, without->workspace_restores);
  EXPECT_EQ(with_memo->checkpoint_captures, without->checkpoint_captures);
  EXPECT_EQ(with_memo->workspaces, without->workspaces);
  EXPECT_EQ(with_memo->order, without->order);
  // The policy was read once and kept; the bounded replay kept nothing.
  EXPECT_EQ(with_memo->verification_cache.policies.size(), 1u);
  EXPECT_TRUE(without->verification_cache.policies.empty());
}

// Overwrites the stored object's file with `bytes`.
void overwrite(const HistoryLab& lab, const id::ObjectId& object, const std::string& bytes) {
  const std::string path = lab.repo().objects.object_path(object);
  ASSERT_TRUE(std::filesystem::remove(path));
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReplayPolicyMemo, FailuresAtTheFirstEventThatReadsThePolicyAsWithoutTheMemo) {
  struct Case {
    std::string name;
    // Builds the history after the basics; returns the suffix and the Event
    // expected to fail.
    std::function<std::pair<std::vector<id::ObjectId>, id::ObjectId>(HistoryLab&, const Basics&)> build;
    // The reason, given the lab (read after the build).
    std::function<std::string(HistoryLab&)> reason;
  };
  static std::optional<capture_policy::CapturePolicyId> damaged;
  auto unreadable = [](HistoryLab& lab) {
    auto read = lab.repo().objects.read(damaged->id());
    EXPECT_FALSE(read);
    return "Capture Policy " + damaged->to_string() + " cannot be read: " + (read ? "" : read.error().message());
  };
  // A large policy read by many Events, then a move to `next`, then restores
  // of paths only the large one tracks.
  auto history = [](HistoryLab& lab, const Basics& b, const capture_policy::CapturePolicyId& next) {
    const auto large = stored_policy(lab, 2'000);
    std::vector<id::ObjectId> suffix{set_policy(lab, b, large, std::nullopt)};
    for (int i = 0; i < 6; ++i) suffix.push_back(restore(lab, b, std::nullopt, "g" + std::to_string(10'000 + i)));
    suffix.push_back(capture(lab, b, large));
    const id::ObjectId moved = set_policy(lab, b, next, large);
    suffix.push_back(moved);
    suffix.push_back(restore(lab, b, std::nullopt, "f"));
    const id::ObjectId untracked = restore(lab, b, std::nullopt, "g10001");
    suffix.push_back(untracked);
    return std::tuple{suffix, moved, untracked};
  };
  const std::vector<Case> cases = {
      {"a policy whose object is gone",
       [&](HistoryLab& lab, const Basics& b) {
         damaged = stored_policy(lab, 10);
         auto [suffix, moved, untracked] = history(lab, b, *damaged);
         lab.remove(damaged->id());
         return std::pair{suffix, moved};
       },
       unreadable},
      {"a policy whose object is damaged",
       [&](HistoryLab& lab, const Basics& b) {
         damaged = stored_policy(lab, 10);
         auto [suffix, moved, untracked] = history(lab, b, *damaged);
         overwrite(lab, damaged->id(), "not an object");
         return std::pair{suffix, moved};
       },
       unreadable},
      {"a remembered policy is not served for another",
       [&](HistoryLab& lab, const Basics& b) {
         auto [suffix, moved, untracked] = history(lab, b, stored_policy(lab, 0));
         return std::pair{suffix, untracked};
       },
       [](HistoryLab&) { return "Workspace " + kWorkspace.to_string() + " restored an untracked path"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryLab lab;
    const Basics b = lab.basics(true);
    LedgerSnapshot prefix = lab.replay().value();
    auto [suffix, failing] = c.build(lab, b);
    const std::string expected = c.reason(lab) + " @ " + failing.to_string();
    EXPECT_EQ(answer(lab.replay()), expected);
    EXPECT_EQ(answer(replay_without_memo(lab, std::move(prefix), suffix)), expected);
  }
}

TEST(ReplayPolicyMemo, KeepsOnlyWhatWasReadAndFitsItsBound) {
  HistoryLab lab;
  std::vector<std::string> tracked{"f"};
  for (int i = 0; i < 500; ++i) tracked.push_back("g" + std::to_string(10'000 + i));
  const capture_policy::CapturePolicy value = capture_policy::CapturePolicy::make(std::move(tracked), {}).value();
  const capture_policy::CapturePolicyId policy = value.id();
  const id::ObjectId event = quorl::test::oid(id::ObjectKind::Event, 0x51);
  const RecordSource source(lab.repo());

  // A failed read is answered and not kept: once the object is stored, it is read.
  ReplayVerificationCache memo;
  auto missing = memo.capture_policy(source, policy, event);
  ASSERT_FALSE(missing);
  EXPECT_EQ(reason_of(missing), "Capture Policy " + policy.to_string() + " cannot be read: " +
                                    lab.repo().objects.read(policy.id()).error().message());
  EXPECT_TRUE(memo.policies.empty());
  lab.put(value);
  auto first = memo.capture_policy(source, policy, event);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(**first, value);
  EXPECT_GT(memo.policy_bytes, 500u * 6);
  EXPECT_LE(memo.policy_bytes, memo.max_policy_bytes);

  // Over its bound, a policy is answered and not kept.
  ReplayVerificationCache bounded;
  bounded.max_policy_bytes = 1'000;
  auto unkept = bounded.capture_policy(source, policy, event);
  ASSERT_TRUE(unkept) << unkept.error().message();
  EXPECT_EQ(**unkept, value);
  EXPECT_TRUE(bounded.policies.empty());
  EXPECT_EQ(bounded.policy_bytes, 0u);

  // Kept: a later Event is answered without reading the store again.
  lab.remove(policy.id());
  auto second = memo.capture_policy(source, policy, event);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->get(), first->get());
  EXPECT_FALSE(bounded.capture_policy(source, policy, event));
}

TEST(ReplayPolicyMemo, AReadAheadObjectOrFailureIsTakenBeforeTheMemoAnswers) {
  HistoryLab lab;
  const auto policy = stored_policy(lab, 5);
  const id::ObjectId event = quorl::test::oid(id::ObjectKind::Event, 0x52);
  ReplayVerificationCache memo;
  ASSERT_TRUE(memo.capture_policy(lab.repo(), policy, event));
  // A failure kept by the read ahead is the one answer of the next read of
  // that identity, memo or not.
  ReadAhead ahead;
  ahead.put_failure(policy.id(), error::Error::io("read object", "x", error::OsError::from_errno(EMFILE)));
  const RecordSource source(lab.repo(), &ahead);
  auto exhausted = memo.capture_policy(source, policy, event);
  ASSERT_FALSE(exhausted);
  EXPECT_TRUE(unix_fs::is_resource_exhaustion(exhausted.error())) << exhausted.error().message();
  EXPECT_FALSE(ahead.holds(policy.id()));
  EXPECT_TRUE(memo.capture_policy(source, policy, event));
}

}  // namespace policy_memo_test
}  // namespace
}  // namespace quorl::ledger::test
