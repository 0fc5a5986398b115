// A repository written through the keyed mutations with records of every
// status the lists filter on. Header-only, since the test build compiles
// only *_test.cpp files.
//
// Written in this order (each Event later than the one before):
//   Actors   alice, bob
//   Changes  open (alice, no Run)          open
//            active (alice; r1, r2)        active
//            failed (bob; r3 failed)       active
//            rejected (bob)                rejected
//            successor (bob; r4)           active
//            superseded (alice, by successor)   superseded
//   Runs     r1 alice on active, normal       active
//            r2 bob on active, speculative    completed as a Candidate
//            r3 bob on failed, normal         failed
//            r4 alice on successor, normal    completed
//   Evidence e1 alice on r1 about base, test/pass
//            e2 bob on r1 about base, lint/fail
//            e3 bob on r3 about base, test/fail
//            e4 alice on r2 about its result, test/pass
#pragma once

#include <string>
#include <vector>

#include "ledger/mutations/mutation_lab.hpp"

namespace quorl::ledger::test {

struct ListLab {
  const repository::Repository& repo() const { return lab.repo(); }

  MutationLab lab;
  history::ActorId alice = lab.actor("alice");
  history::ActorId bob = lab.actor("bob");
  history::ChangeId open = lab.change(alice, "open objective");
  history::ChangeId active = lab.change(alice, "active objective");
  history::ChangeId failed = lab.change(bob, "failed objective");
  history::ChangeId rejected = lab.change(bob, "rejected objective");
  id::ObjectId base = lab.checkpoint("base");
  history::RunId r1 = lab.run(active, alice, base);
  history::RunId r2 = must(start_run_idempotent(repo(), active, bob, base,
                                                history::RunMode::Speculative, lab.key(), lab.installer))
                          .subject;
  history::RunId r3 = failed_run();
  id::ObjectId r2_result = candidate_result();
  bool decided = reject();
  history::ChangeId successor = lab.change(bob, "successor objective");
  history::ChangeId superseded = supersede(lab.change(alice, "superseded objective"));
  history::RunId r4 = completed_run();
  evidence::EvidenceId e1 = attach(alice, r1, base, "test", "pass");
  evidence::EvidenceId e2 = attach(bob, r1, base, "lint", "fail");
  evidence::EvidenceId e3 = attach(bob, r3, base, "test", "fail");
  evidence::EvidenceId e4 = attach(alice, r2, r2_result, "test", "pass");

 private:
  history::RunId failed_run() {
    const history::RunId run = lab.run(failed, bob, base);
    must(fail_run_idempotent(repo(), {.run = run, .reason = std::string("tests failed")}, lab.key(), lab.installer));
    return run;
  }
  id::ObjectId candidate_result() {
    const id::ObjectId result = lab.checkpoint("r2 result", {base});
    must(complete_run_candidate_idempotent(repo(), r2, result, lab.key(), lab.installer));
    return result;
  }
  bool reject() {
    must(reject_change_idempotent(repo(), {.change = rejected, .actor = bob, .reason = std::string("not now")},
                                  lab.key(), lab.installer));
    return true;
  }
  history::ChangeId supersede(const history::ChangeId& change) {
    must(supersede_change_idempotent(repo(), {.change = change, .successor = successor, .actor = alice}, lab.key(),
                                     lab.installer));
    return change;
  }
  history::RunId completed_run() {
    const history::RunId run = lab.run(successor, alice, base);
    must(complete_run_idempotent(repo(), run, lab.checkpoint("r4 result", {base}), lab.key(), lab.installer));
    return run;
  }
  evidence::EvidenceId attach(const history::ActorId& producer, const history::RunId& run,
                              const id::ObjectId& checkpoint, std::string type, std::string result) {
    return must(attach_evidence_idempotent(repo(),
                                           EvidenceRequest{producer, run, checkpoint, std::move(type),
                                                           std::move(result), std::string("make check"),
                                                           std::nullopt},
                                           lab.key(), lab.installer))
        .mutation.subject;
  }
};

// One lab for every test of a process: the list queries only read it.
inline const ListLab& shared_lab() {
  static const ListLab lab;
  return lab;
}

// The identifiers of views, in order.
template <class View, class Id>
std::vector<Id> ids_of(const std::vector<View>& views, Id View::*member) {
  std::vector<Id> ids;
  for (const View& view : views) ids.push_back(view.*member);
  return ids;
}

}  // namespace quorl::ledger::test
