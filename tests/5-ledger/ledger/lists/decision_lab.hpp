// A stored history whose Changes were decided every way a Candidate can end:
// a legacy acceptance written before Events were wrapped, a recorded
// Selection, wrapped legacy acceptances, a rejection and a supersession, and
// a Change still undecided. Header-only, since the test build compiles only
// *_test.cpp files.
//
// Written in this order (Timestamps one second apart unless noted):
//   bare, format 10, committed as the legacy Event cutoff of format 14:
//     alice; Change c1; r1 (alice) on `base`, Candidate `legacy_result`;
//     `legacy_bare`: change_accepted of r1                     (main born)
//   wrapped:
//     bob; Change c2 (alice) with three Candidates, completed r2, r3, r4:
//       r2 (alice) and r3 (bob) on `legacy_result`, r4 (alice) on `base2`
//       (which holds other bytes); results "second", "third", "fourth";
//     Evidence: `about_r3_result` (bob), `about_r3_base` (alice, r3 about
//       its base), `about_r2_result` (alice);
//     `selected`: change_selected of r2 by alice, observing r2, r3, r4,
//       evaluating r2, r3, with two criteria, using `about_r2_result`,
//       Rationale not recorded                                  (r3, r4 unselected)
//     Change c3 (bob), r5 (bob) Candidate; `wrapped_legacy`: change_accepted
//       of r5 by bob, stamped half a second BEFORE `selected`
//     Change c4 (alice), r6 Candidate; `tied`: change_accepted of r6 by
//       alice, stamped exactly as `wrapped_legacy`
//     Change c5 (bob) rejected after its Candidate r7
//     Change c6 (alice) with Candidate r8, superseded by c7
//     Change c7 (bob, the successor): Candidate r9 undecided (proposed), a
//       failed Run r10 and an active Run r11, which are no Candidates
//     Change c8 (alice) without Runs
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ledger/history_lab.hpp"
#include "ledger/lab_records.hpp"

namespace quorl::ledger::test {

// The identifiers of the history (see above).
struct DecisionRecords {
  history::ActorId alice, bob;
  history::ChangeId c1, c2, c3, c4, c5, c6, c7, c8;
  id::ObjectId base, legacy_result, base2;
  history::RunId r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11;
  id::ObjectId r2_result, r3_result, r4_result;
  evidence::EvidenceId about_r3_result, about_r3_base, about_r2_result;
  std::vector<std::string> criteria;
  provenance::SelectionDecision decision;  // of `selected`
  id::ObjectId legacy_bare, selected, wrapped_legacy, tied;
};

namespace decision_lab {

inline history::RunId started(HistoryLab& lab, const history::ChangeId& change, const history::ActorId& actor,
                              const id::ObjectId& on) {
  const history::RunId run = lab.run(change, actor, on);
  lab.emit(history::RunStarted{run});
  return run;
}

inline id::ObjectId completed(HistoryLab& lab, const history::RunId& run, const id::ObjectId& on,
                              const std::string& content) {
  return candidate(lab, run, on, content, false).first;
}

inline history::ChangeId created(HistoryLab& lab, const history::ActorId& actor, std::string intent) {
  const history::ChangeId change = lab.change(actor, std::move(intent));
  lab.emit(history::ChangeCreated{change});
  return change;
}

inline DecisionRecords build(HistoryLab& lab) {
  namespace h = quorl::history;
  lab.set_format(10);
  const HistoryLab::Basics b = lab.basics(true);
  const id::ObjectId legacy_result = candidate(lab, b.run, b.base, "legacy", true).first;
  const id::ObjectId legacy_bare =
      lab.emit(h::ChangeAccepted{b.actor, b.change, b.run, legacy_result, std::nullopt}, Emit().bare());
  lab.store_events();
  std::vector<id::ObjectId> legacy;
  for (const auto& [event_id, event] : lab.events()) legacy.push_back(event_id);
  lab.set_format(14, legacy);

  const h::ActorId alice = b.actor;
  const h::ActorId bob = lab.actor("bob");
  lab.emit(h::ActorRegistered{bob});
  const h::ChangeId c2 = created(lab, alice, "decided objective");
  const h::RunId r2 = started(lab, c2, alice, legacy_result);
  const h::RunId r3 = started(lab, c2, bob, legacy_result);
  const id::ObjectId base2 = lab.checkpoint("base two", {legacy_result});
  const h::RunId r4 = started(lab, c2, alice, base2);
  const id::ObjectId r2_result = completed(lab, r2, legacy_result, "second");
  const id::ObjectId r3_result = completed(lab, r3, legacy_result, "third");
  const id::ObjectId r4_result = completed(lab, r4, base2, "fourth");
  const evidence::EvidenceId about_r3_result = lab.evidence(bob, r3, r3_result);
  lab.emit(h::EvidenceAttached{about_r3_result});
  const evidence::EvidenceId about_r3_base = lab.evidence(alice, r3, legacy_result);
  lab.emit(h::EvidenceAttached{about_r3_base});
  const evidence::EvidenceId about_r2_result = lab.evidence(alice, r2, r2_result);
  lab.emit(h::EvidenceAttached{about_r2_result});
  const std::vector<std::string> criteria{"tests pass", "smallest \"diff\""};
  provenance::SelectionDecision chosen =
      provenance::SelectionDecision::make(lab.nonce(), alice, c2, r2, r2_result, {r2, r3, r4}, std::vector{r2, r3},
                                          criteria, std::vector{about_r2_result}, std::nullopt)
          .value();
  lab.put(chosen);
  const id::ObjectId selected = lab.emit(select(lab, chosen, r2_result, legacy_bare));
  const h::Timestamp selected_at = lab.events().at(selected).timestamp();

  const h::ChangeId c3 = created(lab, bob, "late objective");
  const h::RunId r5 = started(lab, c3, bob, r2_result);
  const id::ObjectId r5_result = completed(lab, r5, r2_result, "fifth");
  const h::Timestamp before_selected = at(selected_at.seconds - 1, 500'000'000);
  const id::ObjectId wrapped_legacy =
      lab.emit(h::ChangeAccepted{bob, c3, r5, r5_result, selected}, Emit().when(before_selected));
  const h::ChangeId c4 = created(lab, alice, "tied objective");
  const h::RunId r6 = started(lab, c4, alice, r5_result);
  const id::ObjectId r6_result = completed(lab, r6, r5_result, "sixth");
  const id::ObjectId tied =
      lab.emit(h::ChangeAccepted{alice, c4, r6, r6_result, wrapped_legacy}, Emit().when(before_selected));

  const h::ChangeId c5 = created(lab, bob, "rejected objective");
  const h::RunId r7 = started(lab, c5, bob, b.base);
  completed(lab, r7, b.base, "seventh");
  lab.emit(h::ChangeRejected{bob, c5, std::string("not now")});
  const h::ChangeId c6 = created(lab, alice, "superseded objective");
  const h::RunId r8 = started(lab, c6, alice, b.base);
  completed(lab, r8, b.base, "eighth");
  const h::ChangeId c7 = created(lab, bob, "successor objective");
  lab.emit(h::ChangeSuperseded{bob, c6, c7, std::nullopt});
  const h::RunId r9 = started(lab, c7, bob, b.base);
  completed(lab, r9, b.base, "ninth");
  const h::RunId r10 = started(lab, c7, bob, b.base);
  lab.emit(h::RunFailed{r10, std::nullopt, std::string("tests failed")});
  const h::RunId r11 = started(lab, c7, alice, b.base);
  const h::ChangeId c8 = created(lab, alice, "untouched objective");
  // The bare Events are stored already; the store now refuses them.
  for (const auto& [event_id, event] : lab.events()) {
    if (std::find(legacy.begin(), legacy.end(), event_id) != legacy.end()) continue;
    EXPECT_TRUE(lab.repo().objects.put(object::Object(event)));
  }
  return DecisionRecords{alice,        bob,          b.change,     c2,
                         c3,           c4,           c5,           c6,
                         c7,           c8,           b.base,       legacy_result, base2,
                         b.run,        r2,           r3,           r4,
                         r5,           r6,           r7,           r8,
                         r9,           r10,          r11,          r2_result,
                         r3_result,    r4_result,    about_r3_result, about_r3_base,
                         about_r2_result, criteria,  std::move(chosen), legacy_bare,
                         selected,     wrapped_legacy, tied};
}

}  // namespace decision_lab

struct DecisionLabBase {
  // Mutable: replaying reads the lab's Event map, which has no const access.
  mutable HistoryLab lab;
};

struct DecisionLab : DecisionLabBase, DecisionRecords {
  DecisionLab() : DecisionLabBase(), DecisionRecords(decision_lab::build(lab)) {}

  const repository::Repository& repo() const { return lab.repo(); }
  history::Timestamp time_of(const id::ObjectId& event_id) const { return lab.events().at(event_id).timestamp(); }
  LedgerSnapshot replayed() const { return lab.replay().value(); }
};

// What every Candidate and Selection query answers on a format-5 repository.
inline constexpr const char* kBeforeDecisionsRefusal =
    "REPOSITORY_UPGRADE_REQUIRED: repository format 5 must be upgraded to format 6 before history operations can be "
    "used";

// One lab for every test of a process that only reads it.
inline const DecisionLab& shared_decision_lab() {
  static const DecisionLab lab;
  return lab;
}

}  // namespace quorl::ledger::test
