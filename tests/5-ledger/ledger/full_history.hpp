// One valid history that holds a record of every family the views project
// and the query index stores (Integration aside): Actors, Changes open,
// active, accepted, rejected and superseded, Runs active, failed and
// completed as Candidates, Evidence about a result and about a base, Leases
// acquired, renewed and released, Intent Reservations reserved, released and
// ended, a Selection Decision, Rationale, a Context Manifest, a declared
// Relation and a Tag. Every Event is wrapped and appended to the frontier.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ledger/history_lab.hpp"
#include "ledger/lab_records.hpp"
#include "provenance/context_manifest.hpp"
#include "tag/tag.hpp"

namespace quorl::ledger::test {

struct FullHistory {
  Basics b;  // alice, Change c1 and its Run r1 on `base`
  history::ActorId bob;
  id::ObjectId bob_registration;
  history::RunId r2;  // a second Run of c1, completed as a Candidate
  id::ObjectId r2_result;
  id::ObjectId r2_completion;
  evidence::EvidenceId about_result;  // Evidence of r2 about its result
  evidence::EvidenceId about_base;    // Evidence of r2 about its base, with a command and artifact
  id::ObjectId about_result_attachment;
  lease::LeaseId released_lease;
  lease::LeaseId held_lease;
  intent::IntentReservationId released_intent;
  intent::IntentReservationId ended_intent;
  id::ObjectId r1_result;
  id::ObjectId r1_completion;
  id::ObjectId selection;  // the change_selected Event: `main` is born
  provenance::SelectionDecision decision;
  history::ChangeId rejected;
  history::ChangeId superseded;
  history::ChangeId successor;  // open until it gets a Run, then active
  history::RunId failed_run;    // on `successor`, failed with a reason
  history::ChangeId open_change;
  provenance::RationaleId rationale;
  provenance::ContextManifestId manifest;
  id::ObjectId relation_event;
  id::ObjectId tag_event;
};

inline FullHistory build_full_history(HistoryLab& lab) {
  namespace h = quorl::history;
  const Basics b = lab.basics();
  const h::ActorId bob = lab.actor("bob");
  const id::ObjectId bob_registration = lab.emit(h::ActorRegistered{bob});

  const auto [r2, r2_start] = second_run(lab, b, false);
  const lease::LeaseId released_lease =
      lab.lease(b.actor, b.run, lease::LeaseMode::Exclusive, "src/**", at(lab.peek_time().seconds + 60));
  lab.emit(h::LeaseAcquired{released_lease});
  lab.emit(h::LeaseRenewed{released_lease, at(lab.peek_time().seconds + 120)});
  lab.emit(h::LeaseReleased{released_lease});
  const lease::LeaseId held_lease =
      lab.lease(b.actor, r2, lease::LeaseMode::Advisory, "docs/guide.md", at(lab.peek_time().seconds + 30));
  lab.emit(h::LeaseAcquired{held_lease});
  const intent::IntentReservationId released_intent = lab.intent(b.run);
  lab.emit(h::IntentReserved{released_intent});
  lab.emit(h::IntentReleased{released_intent});
  const intent::IntentReservationId ended_intent = lab.intent(r2);
  lab.emit(h::IntentReserved{ended_intent});

  const auto [r2_result, r2_completion] = candidate(lab, r2, b.base, "second", false);
  const evidence::EvidenceId about_result = lab.evidence(bob, r2, r2_result);
  const id::ObjectId about_result_attachment = lab.emit(h::EvidenceAttached{about_result});
  const evidence::EvidenceId about_base = lab.evidence(b.actor, r2, b.base, lab.blob("log"));
  lab.emit(h::EvidenceAttached{about_base});

  const auto [r1_result, r1_completion] = candidate(lab, b.run, b.base, "first", false);
  provenance::SelectionDecision chosen =
      decision(lab, b.actor, b.change, b.run, r1_result, {b.run, r2}, std::vector{about_result});
  const id::ObjectId selection = lab.emit(select(lab, chosen, r1_result));

  const h::ChangeId rejected = lab.change(bob, "rejected objective");
  lab.emit(h::ChangeCreated{rejected});
  lab.emit(h::ChangeRejected{bob, rejected, std::string("not now")});
  const h::ChangeId superseded = lab.change(bob, "old objective");
  lab.emit(h::ChangeCreated{superseded});
  const h::ChangeId successor = lab.change(bob, std::string(300, 'x') + "\xc3\xa9");
  lab.emit(h::ChangeCreated{successor});
  lab.emit(h::ChangeSuperseded{bob, superseded, successor, std::nullopt});
  const h::RunId failed_run = lab.run(successor, bob, r1_result);
  lab.emit(h::RunStarted{failed_run});
  lab.emit(h::RunFailed{failed_run, std::nullopt, std::string("tests failed")});
  const h::ChangeId open_change = lab.change(b.actor, "untouched");
  lab.emit(h::ChangeCreated{open_change});

  const provenance::Rationale r = rationale(lab, b.actor, provenance::ProvenanceSubject::change(b.change));
  lab.emit(attach(lab, r));
  const provenance::ContextManifest m =
      provenance::ContextManifest::make(
          lab.nonce(), bob, provenance::ProvenanceSubject::run(r2),
          {provenance::ContextEntry::make("url", std::string("https://example.invalid/spec"), std::nullopt,
                                          std::nullopt)
               .value()})
          .value();
  lab.put(m);
  const provenance::ContextManifestId manifest = provenance::ContextManifestId::from_digest(m.id().digest);
  lab.emit(h::ContextManifestAttached{manifest, lab.mutation(bob, m.request_digest())});
  const id::ObjectId relation_event = lab.emit(
      h::RelationDeclared{declare(bob, relation::RelationKind::DependsOn, relation::RelationEndpoint::change(successor),
                                  relation::RelationEndpoint::change(b.change))});
  const id::ObjectId tag_event =
      lab.emit(h::TagCreated{tag::TagDefinitionV1::make(b.actor, "v1", selection, r1_result).value()});
  return FullHistory{b,
                     bob,
                     bob_registration,
                     r2,
                     r2_result,
                     r2_completion,
                     about_result,
                     about_base,
                     about_result_attachment,
                     released_lease,
                     held_lease,
                     released_intent,
                     ended_intent,
                     r1_result,
                     r1_completion,
                     selection,
                     std::move(chosen),
                     rejected,
                     superseded,
                     successor,
                     failed_run,
                     open_change,
                     provenance::RationaleId::from_digest(r.id().digest),
                     manifest,
                     relation_event,
                     tag_event};
}

// A Run of `change` by Bob on the base that ends with a Candidate, with
// Evidence on both sides of its completion: about its result and about the
// base before it, about its result with a log and a failing one about the
// base after. `start(change, actor, base)` starts a Run and answers it;
// `write(payload, event_id)` stores an Event, and its id where asked.
struct EvidencedCandidate {
  history::RunId run;
  id::ObjectId result;
  id::ObjectId completion;
};

template <class Start, class Write>
EvidencedCandidate evidenced_candidate(HistoryLab& lab, const FullHistory& f, const history::ChangeId& change,
                                       Start&& start, Write&& write) {
  namespace h = quorl::history;
  EvidencedCandidate out{start(change, f.bob, f.b.base), lab.checkpoint("first result", {f.b.base}), {}};
  write(h::EvidenceAttached{lab.evidence(f.bob, out.run, out.result)}, nullptr);
  write(h::EvidenceAttached{lab.evidence(f.b.actor, out.run, f.b.base)}, nullptr);
  write(h::RunCompletedCandidate{out.run, out.result}, &out.completion);
  write(h::EvidenceAttached{lab.evidence(f.b.actor, out.run, out.result, lab.blob("log"))}, nullptr);
  write(h::EvidenceAttached{lab.evidence(f.bob, out.run, f.b.base, std::nullopt, "fail")}, nullptr);
  return out;
}

}  // namespace quorl::ledger::test
