// Descent between Checkpoints: inclusive, over the whole ancestry read from
// the store, with the ancestry proven once per opened repository and every
// error reported afresh; and the replay's bounded memo of answers.
#include <gtest/gtest.h>

#include "checkpoint/tree/inspect.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/replay/descent.hpp"
#include "ledger/replay/run_result.hpp"
#include "ledger/replay/verification_cache.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger::test {
namespace {
namespace checkpoint_descent_test {

// Folds the three possible results into one string, so a single EXPECT_EQ tells an error from
// either answer and a failing test prints the error's own message.
std::string outcome(const Result<bool>& r) {
  if (!r) return r.error().message();
  return *r ? "yes" : "no";
}

TEST(CheckpointDescent, InclusiveOverMergesAndChains) {
  // The graph is after -> merge -> {a, b} -> base, with other as a separate root. The two routes
  // from merge down to base make the walk meet base twice.
  HistoryLab lab;
  const id::ObjectId base = lab.checkpoint("base");
  const id::ObjectId a = lab.checkpoint("a", {base});
  const id::ObjectId b = lab.checkpoint("b", {base});
  const id::ObjectId merge = lab.checkpoint("m", {a, b});
  const id::ObjectId after = lab.checkpoint("after", {merge});
  const id::ObjectId other = lab.checkpoint("other");
  struct Case {
    id::ObjectId descendant, ancestor;
    std::string answer;
  };
  // Asked twice: the second time from what the first proved.
  for (int round = 0; round < 2; ++round) {
    // The pairs cover a path through the merge (after to base), siblings that share only a parent
    // (a, b), the reversed direction (base, after), a Checkpoint against itself, and two roots
    // with nothing in common.
    for (const Case& c : std::vector<Case>{{after, base, "yes"},
                                           {merge, a, "yes"},
                                           {a, b, "no"},
                                           {base, after, "no"},
                                           {b, b, "yes"},
                                           {after, other, "no"},
                                           {other, other, "yes"}})
      EXPECT_EQ(outcome(checkpoint_graph_descends_from(lab.repo(), c.descendant, c.ancestor)), c.answer);
  }
}

TEST(CheckpointDescent, TheWholeAncestryIsReadAndErrorsAreNotRemembered) {
  HistoryLab lab;
  const id::ObjectId base = lab.checkpoint("base");
  const id::ObjectId lost = lab.checkpoint("lost", {base});
  const id::ObjectId top = lab.checkpoint("top", {lost});
  // The copy has to be taken before the removal, because putting it back below is what makes the
  // ancestry whole again.
  const object::Checkpoint kept = std::get<object::Checkpoint>(lab.repo().objects.read(lost).value().value());
  lab.remove(lost);
  const std::string missing = "object " + lost.to_string() + " does not exist";
  // Descendant and ancestor are equal here, so stopping at the first match would answer yes. The
  // error shows that the walk goes on to top's parent, which is gone.
  EXPECT_EQ(outcome(checkpoint_graph_descends_from(lab.repo(), top, top)), missing);  // met at once, read on
  EXPECT_EQ(outcome(checkpoint_graph_descends_from(lab.repo(), top, base)), missing);
  lab.put(kept);
  // Same opened repository and same question as the failure just above: a remembered error, or a
  // remembered partial ancestry, would show up here.
  EXPECT_EQ(outcome(checkpoint_graph_descends_from(lab.repo(), top, base)), "yes");

  // An identity of another kind is refused as such.
  const id::ObjectId blob = lab.blob("x");
  EXPECT_EQ(outcome(checkpoint_graph_descends_from(lab.repo(), blob, base)),
            "object " + blob.to_string() + " has type blob, expected checkpoint");
}

TEST(CheckpointDescent, ProvenAncestriesBelongToTheRepositoryThatProvedThem) {
  HistoryLab first;
  const id::ObjectId base = first.checkpoint("base");
  const id::ObjectId top = first.checkpoint("top", {base});
  EXPECT_EQ(outcome(checkpoint_graph_descends_from(first.repo(), top, base)), "yes");
  // The same objects in another repository, without the base there.
  HistoryLab second;
  // Only top is copied, so its parent is absent from the second store. An answer carried over from
  // the first repository would be yes instead of the error.
  second.put(std::get<object::Checkpoint>(first.repo().objects.read(top).value().value()));
  EXPECT_EQ(outcome(checkpoint_graph_descends_from(second.repo(), top, base)),
            "object " + base.to_string() + " does not exist");
}

TEST(ReplayVerificationCache, AnswersStayRightWhenTheMemoIsFull) {
  HistoryLab lab;
  std::vector<id::ObjectId> chain{lab.checkpoint("0")};
  // Each Checkpoint has the one before it as its only parent, so chain[d] descends from chain[a]
  // exactly when a <= d: for d = 4, a = 4 gives yes and a = 5 gives no.
  for (int i = 1; i < 12; ++i) chain.push_back(lab.checkpoint(std::to_string(i), {chain.back()}));
  ReplayVerificationCache cache;
  // Far fewer entries than the 144 pairs asked below, so most answers cannot still be held when
  // the loop ends.
  cache.max_entries = 3;
  for (std::size_t d = 0; d < chain.size(); ++d)
    for (std::size_t a = 0; a < chain.size(); ++a)
      EXPECT_EQ(cache.checkpoint_descends_from(lab.repo(), chain[d], chain[a]).value(), a <= d);
  // The limit covers the three maps together, not each one separately.
  EXPECT_LE(cache.inspections.size() + cache.descents.size() + cache.policy_coverage.size(), 3u);
  // Errors pass through and are not remembered.
  const id::ObjectId absent{id::ObjectKind::Checkpoint, {}};
  // Compared with the uncached call, so the cache must hand on the same message whatever its
  // wording.
  EXPECT_EQ(cache.inspect_checkpoint(lab.repo(), absent).error().message(),
            checkpoint::inspect_checkpoint(lab.repo(), absent).error().message());
  EXPECT_FALSE(cache.inspections.contains(absent));
}

TEST(RunResult, TheResultEqualsOrDescendsFromTheBase) {
  HistoryLab lab;
  const auto run = quorl::test::typed<history::RunId>(1);
  const id::ObjectId base = lab.checkpoint("base");
  const id::ObjectId result = lab.checkpoint("result", {base});
  const id::ObjectId other = lab.checkpoint("other");
  const id::ObjectId absent{id::ObjectKind::Checkpoint, {}};
  // Descent is inclusive, so a Run whose result is its own base is valid.
  EXPECT_TRUE(validate_run_result(lab.repo(), run, base, base));
  EXPECT_TRUE(validate_run_result(lab.repo(), run, base, result));
  EXPECT_EQ(validate_run_result(lab.repo(), run, base, other).error().message(),
            "Checkpoint " + other.to_string() + " is not a valid result for Run " + run.to_string() +
                ": result does not descend from base Checkpoint " + base.to_string());
  // A result that cannot be inspected is refused with the inspection's own message as the reason,
  // not with the one about descent.
  EXPECT_EQ(validate_run_result(lab.repo(), run, base, absent).error().message(),
            "Checkpoint " + absent.to_string() + " is not a valid result for Run " + run.to_string() + ": " +
                checkpoint::inspect_checkpoint(lab.repo(), absent).error().message());
}

}  // namespace checkpoint_descent_test
}  // namespace
}  // namespace quorl::ledger::test
