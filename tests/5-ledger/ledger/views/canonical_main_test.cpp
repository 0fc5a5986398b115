// The canonical `main` state of a replayed history: unborn without any
// acceptance, and after three acceptances (two legacy ones, bare and
// wrapped, and a selection) each acceptance's Checkpoint and position in
// canonical order, with the ref naming the last.
#include <gtest/gtest.h>

#include "ledger/lab_records.hpp"
#include "ledger/views/canonical_main.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::ledger::test {
namespace {
namespace canonical_main_test {

namespace h = quorl::history;

TEST(CanonicalMainSnapshot, UnbornWithoutAnyAcceptance) {
  HistoryLab lab;
  EXPECT_EQ(canonical_main_snapshot_from_history(lab.replay().value()).value(), CanonicalMainSnapshot{});
  const Basics b = lab.basics();
  candidate(lab, b.run, b.base, "proposed", false);
  EXPECT_EQ(canonical_main_snapshot_from_history(lab.replay().value()).value(), CanonicalMainSnapshot{});
}

TEST(CanonicalMainSnapshot, CountsEveryAcceptanceInCanonicalOrderBareOrWrapped) {
  HistoryLab lab;
  const Basics b = lab.basics(true);
  // A bare legacy acceptance.
  const Main first = accept_main(lab, b, true);

  // A wrapped legacy acceptance of a second Change, on top of the first.
  const h::ChangeId second_change = lab.change(b.actor, "second");
  lab.emit(h::ChangeCreated{second_change});
  const h::RunId second_run = lab.run(second_change, b.actor, first.target);
  lab.emit(h::RunStarted{second_run});
  const auto [second_target, second_completion] = candidate(lab, second_run, first.target, "second", false);
  const id::ObjectId second =
      lab.emit(h::ChangeAccepted{b.actor, second_change, second_run, second_target, first.acceptance});

  // A selection of a third Change, on top of the second.
  const h::ChangeId third_change = lab.change(b.actor, "third");
  lab.emit(h::ChangeCreated{third_change});
  const h::RunId third_run = lab.run(third_change, b.actor, second_target);
  lab.emit(h::RunStarted{third_run});
  const auto [third_target, third_completion] = candidate(lab, third_run, second_target, "third", false);
  const provenance::SelectionDecision d = decision(lab, b.actor, third_change, third_run, third_target, {third_run});
  const id::ObjectId third = lab.emit(select(lab, d, third_target, second));
  // Events of other kinds after it are in neither map.
  const h::ChangeId rejected = lab.change(b.actor, "rejected");
  lab.emit(h::ChangeCreated{rejected});
  lab.emit(h::ChangeRejected{b.actor, rejected, std::nullopt});

  const LedgerSnapshot snapshot = lab.replay().value();
  const CanonicalMainSnapshot main = canonical_main_snapshot_from_history(snapshot).value();
  EXPECT_EQ(main.acceptance_positions,
            (AcceptanceMap<std::uint64_t>{{first.acceptance, 0}, {second, 1}, {third, 2}}));
  EXPECT_EQ(main.acceptance_checkpoints,
            (AcceptanceMap<id::ObjectId>{
                {first.acceptance, first.target}, {second, second_target}, {third, third_target}}));
  ASSERT_TRUE(main.canonical_ref);
  EXPECT_EQ(main.canonical_ref, canonical_ref_view(snapshot));
  EXPECT_EQ(main.canonical_ref->update_event_id, third);
  EXPECT_EQ(main.canonical_ref->target_checkpoint_id, third_target);
  EXPECT_EQ(main.canonical_ref->name, "main");
}

TEST(CanonicalMainSnapshot, AFailingSelectionViewIsReturnedUnchanged) {
  HistoryLab lab;
  const Basics b = lab.basics();
  const auto [target, completion] = candidate(lab, b.run, b.base, "main", false);
  const provenance::SelectionDecision d = decision(lab, b.actor, b.change, b.run, target, {b.run});
  const id::ObjectId selection = lab.emit(select(lab, d, target));
  LedgerSnapshot broken = lab.replay().value();
  broken.selections.clear();
  const auto failed = canonical_main_snapshot_from_history(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().debug(), selection_view(broken, selection).error().debug());
}

}  // namespace canonical_main_test
}  // namespace
}  // namespace quorl::ledger::test
