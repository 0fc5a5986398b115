// Records and Events that many histories need, made in a HistoryLab: a
// second Run, a Candidate completion, a concurrent Actor, Rationale and its
// attachment, Selection Decisions and their selection, Relation
// declarations, and the first acceptance of a Candidate. Header-only, since
// the test build compiles only *_test.cpp files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ledger/history_lab.hpp"
#include "provenance/rationale.hpp"
#include "provenance/selection_decision.hpp"
#include "relation/relation.hpp"

namespace quorl::ledger::test {

using Basics = HistoryLab::Basics;

// A second Run of the Change of `b`, by its Actor, started after everything so far.
inline std::pair<history::RunId, id::ObjectId> second_run(HistoryLab& lab, const Basics& b, bool bare = true) {
  const history::RunId run = lab.run(b.change, b.actor, b.base);
  return {run, lab.emit(history::RunStarted{run}, Emit().bare(bare))};
}

// A Candidate result of `run` on `base`, and its completion Event.
inline std::pair<id::ObjectId, id::ObjectId> candidate(HistoryLab& lab, const history::RunId& run,
                                                       const id::ObjectId& base, const std::string& content,
                                                       bool bare = true) {
  const id::ObjectId result = lab.checkpoint(content, {base});
  return {result, lab.emit(history::RunCompletedCandidate{run, result}, Emit().bare(bare))};
}

// A registered second Actor whose registration is concurrent with everything
// so far (a root Event), replayed after it.
inline std::pair<history::ActorId, id::ObjectId> concurrent_actor(HistoryLab& lab, std::string name = "bob",
                                                                  bool bare = true) {
  const history::ActorId actor = lab.actor(std::move(name));
  return {actor, lab.emit(history::ActorRegistered{actor}, Emit().bare(bare).parents({}))};
}

inline provenance::Rationale rationale(HistoryLab& lab, const history::ActorId& actor,
                                       provenance::ProvenanceSubject subject) {
  provenance::Rationale r =
      provenance::Rationale::make(lab.nonce(), actor, std::move(subject), "approach", "because").value();
  lab.put(r);
  return r;
}

inline history::RationaleAttached attach(HistoryLab& lab, const provenance::Rationale& r, std::string key = {}) {
  return history::RationaleAttached{provenance::RationaleId::from_digest(r.id().digest),
                                    lab.mutation(r.declaring_actor_id(), r.request_digest(), std::move(key))};
}

inline provenance::SelectionDecision decision(
    HistoryLab& lab, const history::ActorId& actor, const history::ChangeId& change, const history::RunId& selected,
    const id::ObjectId& target, std::vector<history::RunId> observed,
    provenance::Declaration<evidence::EvidenceId> used_evidence = std::nullopt,
    provenance::Declaration<provenance::RationaleId> used_rationale = std::nullopt) {
  provenance::SelectionDecision d = provenance::SelectionDecision::make(
                                        lab.nonce(), actor, change, selected, target, std::move(observed), std::nullopt,
                                        std::nullopt, std::move(used_evidence), std::move(used_rationale))
                                        .value();
  lab.put(d);
  return d;
}

inline history::ChangeSelected select(HistoryLab& lab, const provenance::SelectionDecision& d,
                                      const id::ObjectId& target, std::optional<id::ObjectId> previous = std::nullopt) {
  return history::ChangeSelected{provenance::SelectionDecisionId::from_digest(d.id().digest), target, previous,
                                 lab.mutation(d.actor(), d.request_digest())};
}

inline relation::RelationDeclarationV1 declare(const history::ActorId& actor, relation::RelationKind kind,
                                               relation::RelationEndpoint subject,
                                               relation::RelationEndpoint antecedent) {
  return relation::RelationDeclarationV1::make(actor, kind, subject, antecedent).value();
}

// An accepted Candidate of `b`'s Run: canonical `main` is born.
struct Main {
  id::ObjectId target;
  id::ObjectId completion;
  id::ObjectId acceptance;
};
inline Main accept_main(HistoryLab& lab, const Basics& b, bool bare = false) {
  auto [target, completion] = candidate(lab, b.run, b.base, "main", bare);
  const id::ObjectId acceptance =
      lab.emit(history::ChangeAccepted{b.actor, b.change, b.run, target, std::nullopt}, Emit().bare(bare));
  return {target, completion, acceptance};
}

}  // namespace quorl::ledger::test
