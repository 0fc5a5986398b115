// Every rule of the replay, one crafted history per row: a valid beginning,
// then the one Event (or the few concurrent ones) that break the rule, and
// the exact INVALID_HISTORY reason and Event the replay must answer with.
//
// Rules that a wrapper's admission would pre-empt are shown with unwrapped
// (legacy) Events, which the replay accepts in any format; the wrapper's own
// admission and binding rules with wrapped ones.
#include <gtest/gtest.h>

#include <functional>

#include "checkpoint/tree/inspect.hpp"
#include "history/policy_update.hpp"
#include "ledger/history_lab.hpp"
#include "ledger/lab_records.hpp"
#include "support/bytes.hpp"

namespace quorl::ledger::test {
namespace {
namespace replay_rules_test {

namespace h = quorl::history;
using quorl::test::typed;
using Basics = HistoryLab::Basics;

using Expect = ReplayExpect;
using Row = ReplayRow;

// Rebuilds the store's text for an absent object, so that a row pins both halves of a reason: the
// replay's own prefix and the cause it passes on. The ID must be one no builder has stored,
// otherwise the replay gets past the read and fails, if at all, somewhere else.
std::string missing(const id::ObjectId& id) { return "object " + id.to_string() + " does not exist"; }
// Prints an optional Event ID the way the reasons about canonical main do, as Some(...) around the
// debug form or as None. The two rows that expect a previous main on an unborn one need it for
// their expected side, whose current side is the literal None.
std::string opt(const std::optional<id::ObjectId>& id) { return id ? "Some(" + id->debug() + ")" : "None"; }

// One Workspace for the whole table. The helpers below put it in their Events and in the request
// digests they compute, so two Events of a row meet in the same Workspace without the row saying
// so; the row about a Workspace of another Run depends on that.
const workspace::WorkspaceId kWorkspace{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// ---- Shared beginnings ----

capture_policy::CapturePolicyId policy(HistoryLab& lab, std::vector<std::string> tracked) {
  // Stores the policy before handing out its ID, because the replay reads the policy object when
  // an Event names it. A row that wants an unreadable policy makes up an ID instead of calling
  // this. Paths excluded from tracking are left empty, so the tracked list alone decides what a
  // row may capture or restore.
  const capture_policy::CapturePolicy p = capture_policy::CapturePolicy::make(std::move(tracked), {}).value();
  lab.put(p);
  return p.id();
}

// Builds the legacy form, which carries no update request, so there is nothing for its default
// digest to be compared with; adding a request afterwards is what makes the foreign digest row
// fail. The previous policy defaults to none, which is right just for the first policy of the
// Workspace: a second update has to name the current one.
h::CapturePolicySet policy_set(HistoryLab& lab, const Basics& b, const capture_policy::CapturePolicyId& p,
                               std::optional<capture_policy::CapturePolicyId> previous = std::nullopt,
                               std::string key = {}, const h::RunId* run = nullptr) {
  // The run pointer replaces the Run of the beginning when a row needs another; it is read here
  // and not kept, so the address of a caller's local is enough.
  return h::CapturePolicySet{run ? *run : b.run, kWorkspace, previous, p, std::nullopt,
                             lab.mutation(b.actor, digest::Digest{}, std::move(key))};
}

// The wrapped form, which retains its update request and digests it.
h::CapturePolicySet wrapped_policy_set(HistoryLab& lab, const Basics& b, const capture_policy::CapturePolicyId& p) {
  // The digest has to be computed from the very request that the Event retains, over Run,
  // Workspace and request together, since the replay recomputes it. It is therefore taken before
  // the request is moved into the Event below; after the move there would be nothing left to
  // digest.
  auto request = h::CapturePolicyUpdateRequestV1::make(std::nullopt, {"f"}, {}, {}, {}).value();
  const digest::Digest d = operation::capture_policy_update_request_digest(b.run, kWorkspace, request);
  return h::CapturePolicySet{b.run, kWorkspace, std::nullopt, p, std::move(request), lab.mutation(b.actor, d)};
}

// Builds a capture whose digest is right by construction, so a row breaks one thing by its
// arguments or by overwriting the mutation afterwards. The default statistics do not fit the lab's
// one-file Checkpoints; rows that must get past the statistics check pass {1, 1, 0, 1, 0, 0}, and
// rows that fail earlier leave the default.
h::WorkspaceCheckpointCaptured capture(HistoryLab& lab, const Basics& b, const id::ObjectId& checkpoint,
                                       const id::ObjectId& parent, const capture_policy::CapturePolicyId& p,
                                       h::CaptureRecordStats stats = {1, 1, 0, 0, 0, 0}, std::string key = {}) {
  // The request covers Run, Workspace, parent and policy, but neither the resulting Checkpoint nor
  // its statistics. Rows can thus vary those two and still reach the check they are about instead
  // of stopping at the digest.
  const digest::Digest d = operation::workspace_capture_request_digest(b.run, kWorkspace, parent, p);
  return h::WorkspaceCheckpointCaptured{b.run,  kWorkspace, checkpoint,
                                        parent, p,          stats,
                                        lab.mutation(b.actor, d, std::move(key))};
}

// The reason a rationale about `subject` is refused with, attached right after `b`.
Expect rationale_about(HistoryLab& lab, const Basics& b, provenance::ProvenanceSubject subject,
                       std::string reason, std::optional<std::vector<id::ObjectId>> parents = std::nullopt) {
  // Unwrapped, so that no wrapper admission answers before the subject check does. Without
  // explicit parents the attachment follows what the row emitted so far; the rows about
  // concurrency pass an older Event, which leaves the subject known to the replay but outside the
  // attachment's past.
  Emit e = Emit().bare();
  if (parents) e.parents(*parents);
  return {std::move(reason), lab.emit(attach(lab, rationale(lab, b.actor, std::move(subject))), e)};
}

// ---- The table ----

std::vector<Row> rows() {
  using relation::RelationEndpoint;
  using relation::RelationKind;
  // Builders are kept and run later, after this function has returned. For that reason the helper
  // lambdas further down (acquire, restore, anchor, relate and so on) are captured by copy; a
  // capture by reference would dangle. The add lambda may hold a reference to the vector because
  // it is not stored in a row.
  std::vector<Row> r;
  auto add = [&](std::string name, std::function<Expect(HistoryLab&)> build) {
    r.push_back({std::move(name), std::move(build)});
  };

  // -- Causal order --
  add("missing parent", [](HistoryLab& lab) {
    // The made-up parent stands beside a real one, and the Change is stored and its Actor
    // registered, so the absent parent is the one thing wrong with the Event. The expected reason
    // names the parent, while the expected Event is the one that refers to it.
    Basics b = lab.basics(true);
    const id::ObjectId ghost = quorl::test::oid(id::ObjectKind::Event, 0x01);
    const h::ChangeId c = lab.change(b.actor);
    const id::ObjectId e = lab.emit(h::ChangeCreated{c}, Emit().bare().parents({b.start, ghost}));
    return Expect{"Event references missing parent " + ghost.to_string(), e};
  });

  // -- Wrapper admission --
  add("wrapper below format 11", [](HistoryLab& lab) {
    // The beginning is wrapped here, unlike in rows that pass true to basics. The format drops
    // after the history is written, and the replay stops at the first wrapper it meets, the
    // registration, although the Events after it are wrapped as well.
    Basics b = lab.basics();
    lab.set_format(10);
    return Expect{"OperationCommitted Events require repository format 11", b.registration};
  });
  // The registration is already an ancestor of the Run's start, so naming both is redundant: one
  // parent reaches the other. An antichain needs parents of which none descends from another; with
  // b.start alone the same Event would be in order.
  add("wrapper parents not an antichain", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const id::ObjectId e = lab.emit(h::ChangeCreated{lab.change(b.actor)}, Emit().parents({b.registration, b.start}));
    return Expect{"Operation Event parents must form a causal antichain", e};
  });
  // The target ID belongs to no Event of the history. The next row has a target that exists but
  // lies outside the Event's past; the two failures get different reasons, so existence is looked
  // up separately from ancestry.
  add("compensates an unknown Event", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const id::ObjectId ghost = quorl::test::oid(id::ObjectKind::Event, 0x02);
    const id::ObjectId e = lab.emit(h::ChangeCreated{lab.change(b.actor)}, Emit().compensates(ghost));
    return Expect{"Operation compensates unknown Event " + ghost.to_string(), e};
  });
  // Here the target exists, as the registration of a second Actor on a branch of its own. The
  // explicit parent keeps that branch out of the Event's past; without it the default parents
  // would join both branches and the compensation would descend from its target.
  add("compensates an Event it does not descend from", [](HistoryLab& lab) {
    Basics b = lab.basics();
    auto [other, registration] = concurrent_actor(lab, "bob", false);
    const id::ObjectId e =
        lab.emit(h::ChangeCreated{lab.change(b.actor)}, Emit().parents({b.start}).compensates(registration));
    return Expect{"compensating Operation does not descend from its target", e};
  });
  // The two registrations are for different Actors, so a key table per Actor would see no clash.
  // Registration keys are compared across the repository because the Actor does not exist yet when
  // its registration is made; contrast the row on Actor-scoped keys, where both Events have one
  // Actor.
  add("repository-scoped registration key reused", [](HistoryLab& lab) {
    const h::ActorId a = lab.actor("a");
    const id::ObjectId first = lab.emit(h::ActorRegistered{a}, Emit().key("boot"));
    const id::ObjectId second = lab.emit(h::ActorRegistered{lab.actor("b")}, Emit().key("boot"));
    return Expect{"repository-scoped Actor registration key `boot` is reused by Events " + first.to_string() +
                      " and " + second.to_string(),
                  second};
  });
  // The Actor object is stored but no registration Event names it, and that Event is what counts.
  // The wrapper takes its Actor from the effect when the Emit does not set one, so storing a
  // Change by this Actor is enough to bring it into the wrapper's check.
  add("operation by an unregistered Actor", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const h::ActorId ghost = lab.actor("ghost");
    const id::ObjectId e = lab.emit(h::ChangeCreated{lab.change(ghost)}, Emit());
    (void)b;
    return Expect{"Operation references unregistered Actor " + ghost.to_string(), e};
  });
  // The registration has no parents and is stamped 100 seconds after the epoch, so the replay
  // meets it after the operation. At that point the Actor is simply unknown, and the reason is the
  // same as if it were never registered. The next row swaps the order and gets the other reason.
  add("operation before a later concurrent registration", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const h::ActorId bob = lab.actor("bob");
    const id::ObjectId e = lab.emit(h::ChangeCreated{lab.change(bob)}, Emit().parents({b.start}));
    lab.emit(h::ActorRegistered{bob}, Emit().parents({}).when(at(kEpoch + 100)));
    return Expect{"Operation references unregistered Actor " + bob.to_string(), e};
  });
  // This time the registration comes first in replay order, so the Actor is found, and the check
  // that fails is the causal one. Being replayed earlier is not the same as being an ancestor; the
  // parent b.start leaves the registration on the other branch.
  add("operation concurrent with its Actor's registration", [](HistoryLab& lab) {
    Basics b = lab.basics();
    auto [bob, registration] = concurrent_actor(lab, "bob", false);
    const id::ObjectId e = lab.emit(h::ChangeCreated{lab.change(bob)}, Emit().parents({b.start}));
    return Expect{"Operation does not descend from its Actor registration", e};
  });
  // Two different Changes under one key, so what repeats is the key and not the content. The
  // reason lists the earlier Event first, and the refusal falls on the later one, the Event that
  // finds the key already taken.
  add("Actor-scoped key reused", [](HistoryLab& lab) {
    const h::ActorId a = lab.actor("a");
    lab.emit(h::ActorRegistered{a});
    const id::ObjectId first = lab.emit(h::ChangeCreated{lab.change(a)}, Emit().key("k"));
    const id::ObjectId second = lab.emit(h::ChangeCreated{lab.change(a)}, Emit().key("k"));
    return Expect{"idempotency key `k` for Actor " + a.to_string() + " is reused by Events " + first.to_string() +
                      " and " + second.to_string(),
                  second};
  });

  // -- Format gates: the first check of each rule --
  struct Gate {
    // The format given is one below what the reason demands, such as 2 for a rule that requires 3.
    // That is the highest format at which the gate must still close, so a gate that opened one
    // step too early would show up.
    std::uint32_t format;
    h::EventPayload payload;
    std::string reason;
  };
  // These IDs have no objects behind them, and the Actor was never registered. A gate that was not
  // the first check of its rule would let the replay try a read or a lookup and answer with
  // another reason, so the absence is part of what the rows prove.
  const auto run = typed<h::RunId>(0x31);
  const auto cp = quorl::test::oid(id::ObjectKind::Checkpoint, 0x32);
  const auto actor = typed<h::ActorId>(0x33);
  const auto change = typed<h::ChangeId>(0x34);
  const auto pol = typed<capture_policy::CapturePolicyId>(0x35);
  // A valid envelope in shape alone: its Actor is the made-up one above, so it passes construction
  // and would fail the first lookup. The Events of format 7 and later that need an envelope share
  // it, each in a history of its own, so the repeated key does not clash.
  const auto m = h::MutationEnvelopeV1::make(actor, "k", digest::Digest{}).value();
  // Unwrapped Events alone fit this table, because a wrapper needs format 11 itself and would be
  // refused first. The Relation and Tag gates lie above that format and take wrapped Events, which
  // is why they have rows of their own below.
  const std::vector<Gate> gates = {
      {2, h::LeaseAcquired{typed<lease::LeaseId>(1)}, "Lease Events require repository format 3"},
      {2, h::LeaseRenewed{typed<lease::LeaseId>(1), at(1)}, "Lease Events require repository format 3"},
      {2, h::LeaseReleased{typed<lease::LeaseId>(1)}, "Lease Events require repository format 3"},
      {3, h::IntentReserved{typed<intent::IntentReservationId>(1)}, "Intent Reservation Events require repository format 4"},
      {3, h::IntentReleased{typed<intent::IntentReservationId>(1)}, "Intent Reservation Events require repository format 4"},
      {4, h::EvidenceAttached{typed<evidence::EvidenceId>(1)}, "Evidence Events require repository format 5"},
      {5, h::RunCompletedCandidate{run, cp}, "Candidate Events require repository format 6"},
      {5, h::ChangeAccepted{actor, change, run, cp, std::nullopt}, "Change decision Events require repository format 6"},
      {5, h::ChangeRejected{actor, change, std::nullopt}, "Change decision Events require repository format 6"},
      {5, h::ChangeSuperseded{actor, change, typed<h::ChangeId>(9), std::nullopt},
       "Change decision Events require repository format 6"},
      {6, h::CapturePolicySet{run, kWorkspace, std::nullopt, pol, std::nullopt, m},
       "Capture Policy Events require repository format 7"},
      {6, h::WorkspaceCheckpointCaptured{run, kWorkspace, cp, cp, pol, {}, m},
       "Workspace capture Events require repository format 7"},
      {6, h::WorkspacePathRestored{run, kWorkspace, cp, std::nullopt, "f", std::nullopt, m},
       "Workspace restore Events require repository format 7"},
      {8, h::RationaleAttached{typed<provenance::RationaleId>(1), m},
       "Rationale attachment Events require repository format 9"},
      {8, h::ContextManifestAttached{typed<provenance::ContextManifestId>(1), m},
       "Context Manifest attachment Events require repository format 9"},
      {8, h::ChangeSelected{typed<provenance::SelectionDecisionId>(1), cp, std::nullopt, m},
       "Selection Decision Events require repository format 9"},
      {9, h::IntegrationRunStarted{run, typed<integration::IntegrationPlanId>(1), m},
       "Integration Run start Events require repository format 10"},
      {9, h::IntegrationApplied{run, typed<integration::IntegrationPlanId>(1), h::IntegrationApplyOutcome::clean(cp), m},
       "Integration application Events require repository format 10"},
      {9, h::IntegrationConflictsResolved{run, typed<integration::ConflictSetId>(1), cp,
                                          {typed<integration::ConflictResolutionId>(1)}, m},
       "Integration resolution Events require repository format 10"},
  };
  // The row copies its gate, since the table is a local that is gone by the time the builder runs.
  // Each history is that single Event, with no registration or Run before it, so nothing else
  // could be refused in its place.
  for (const Gate& gate : gates) {
    add(std::string("gate ") + std::string(h::as_str(gate.payload.event_type())), [gate](HistoryLab& lab) {
      const id::ObjectId e = lab.emit(gate.payload, Emit().bare());
      lab.set_format(gate.format);
      return Expect{gate.reason, e};
    });
  }
  // Format 11 is just high enough to admit wrappers, so the refusal comes from the Relation rule,
  // which wants 12, and not from the wrapper's own gate. Both Runs are real and started, though
  // the antecedent has not ended; the gate answers before that matters.
  add("gate relation_declared", [](HistoryLab& lab) {
    Basics b = lab.basics();
    auto [r2, s2] = second_run(lab, b, false);
    const id::ObjectId e = lab.emit(
        h::RelationDeclared{declare(b.actor, RelationKind::DerivedFrom, RelationEndpoint::run(r2), RelationEndpoint::run(b.run))});
    lab.set_format(11);
    return Expect{"Relation declaration Events require repository format 12", e};
  });
  // The target pair names a Run start, which is no canonical main Event, and main is unborn. With
  // format 13 this history would be refused for that; at 12 the gate speaks first, which fixes its
  // place ahead of the checks on the target.
  add("gate tag_created", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const id::ObjectId e =
        lab.emit(h::TagCreated{tag::TagDefinitionV1::make(b.actor, "v1", b.start, b.base).value()});
    lab.set_format(12);
    return Expect{"Tag creation Events require repository format 13", e};
  });
  // The counterpart of the gates: registration, Change creation, Run start and Run failure,
  // unwrapped, replay even in format 2. A gate placed on one of these by mistake would turn this
  // row from ok into a refusal.
  add("ungated types replay in format 2", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
    lab.set_format(2);
    return Expect{"ok", std::nullopt};
  });
  // An Integration start goes through the same reading of the Run object as a plain start, and its
  // reason has the same wording. The plan ID is made up too, but the Run is read first, so the
  // plan is not what gets reported.
  add("Integration start of a Run that cannot be read", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const id::ObjectId e = lab.emit(h::IntegrationRunStarted{
        typed<h::RunId>(7), typed<integration::IntegrationPlanId>(7), lab.mutation(b.actor, digest::Digest{})});
    return Expect{"started Run " + typed<h::RunId>(7).to_string() + " cannot be read: " + missing(typed<h::RunId>(7).id()),
                  e};
  });
  // Unlike a start, an application refers to a Run that must already be known to the replay. It is
  // looked up among the started Runs and not read from the store, hence a reason without a cause
  // from the store.
  add("Integration application of an unknown Run", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const id::ObjectId e = lab.emit(h::IntegrationApplied{typed<h::RunId>(7), typed<integration::IntegrationPlanId>(7),
                                                          h::IntegrationApplyOutcome::clean(b.base),
                                                          lab.mutation(b.actor, digest::Digest{})});
    return Expect{"Integration application Run is unknown", e};
  });

  // -- Actor registration, Changes, Runs --
  add("second registration of an Actor", [](HistoryLab& lab) {
    // The beginning has registered this Actor once already. Unwrapped, the Event carries no
    // idempotency key, so the refusal comes from the rule about the Actor itself and not from a
    // key check in front of it.
    Basics b = lab.basics(true);
    const id::ObjectId e = lab.emit(h::ActorRegistered{b.actor}, Emit().bare());
    return Expect{"Actor " + b.actor.to_string() + " has more than one registration Event", e};
  });
  // A registration is no better than the object it names: the replay reads the Actor when it meets
  // the Event. This is the opposite of the ghost Actors in other rows, whose object is stored
  // while the Event is lacking.
  add("registered Actor unreadable", [](HistoryLab& lab) {
    const auto a = typed<h::ActorId>(0x41);
    const id::ObjectId e = lab.emit(h::ActorRegistered{a}, Emit().bare());
    return Expect{"registered Actor " + a.to_string() + " cannot be read: " + missing(a.id()), e};
  });
  add("second creation of a Change", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e = lab.emit(h::ChangeCreated{b.change}, Emit().bare());
    return Expect{"Change " + b.change.to_string() + " has more than one creation Event", e};
  });
  add("created Change unreadable", [](HistoryLab& lab) {
    const auto c = typed<h::ChangeId>(0x42);
    const id::ObjectId e = lab.emit(h::ChangeCreated{c}, Emit().bare());
    return Expect{"created Change " + c.to_string() + " cannot be read: " + missing(c.id()), e};
  });
  // The Actor object exists because lab.actor stores it, yet nothing registered it. The Change can
  // be read, so the replay gets as far as its Actor, and the reason names both IDs.
  add("Change by an unregistered Actor", [](HistoryLab& lab) {
    const h::ActorId ghost = lab.actor("ghost");
    const h::ChangeId c = lab.change(ghost);
    const id::ObjectId e = lab.emit(h::ChangeCreated{c}, Emit().bare());
    return Expect{"Change " + c.to_string() + " references unregistered Actor " + ghost.to_string(), e};
  });
  // An empty parent list makes the creation a second root of the history. The registration was
  // emitted first and is known when the creation is replayed, so the lookup succeeds and the
  // ancestry check is what fails.
  add("Change concurrent with its Actor's registration", [](HistoryLab& lab) {
    const h::ActorId a = lab.actor("a");
    lab.emit(h::ActorRegistered{a}, Emit().bare());
    const id::ObjectId e = lab.emit(h::ChangeCreated{lab.change(a)}, Emit().bare().parents({}));
    return Expect{"Change creation does not descend from its Actor registration", e};
  });
  add("second start of a Run", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e = lab.emit(h::RunStarted{b.run}, Emit().bare());
    return Expect{"Run " + b.run.to_string() + " has more than one start Event", e};
  });
  add("started Run unreadable", [](HistoryLab& lab) {
    const auto run = typed<h::RunId>(0x43);
    const id::ObjectId e = lab.emit(h::RunStarted{run}, Emit().bare());
    return Expect{"started Run " + run.to_string() + " cannot be read: " + missing(run.id()), e};
  });
  // The Run's Change and base are those of the beginning and in order; its Actor alone is
  // unregistered. Keeping the rest valid matters, because the next row shows that an unknown
  // Change has a reason of its own.
  add("Run by an unregistered Actor", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const h::ActorId ghost = lab.actor("ghost");
    const h::RunId run = lab.run(b.change, ghost, b.base);
    const id::ObjectId e = lab.emit(h::RunStarted{run}, Emit().bare());
    return Expect{"Run " + run.to_string() + " references unregistered Actor " + ghost.to_string(), e};
  });
  // The Run object is stored and readable although its Change is not known: storing it checks no
  // references. They are judged when the start Event is replayed, against the Changes created so
  // far.
  add("Run of an unknown Change", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto c = typed<h::ChangeId>(0x44);
    const h::RunId run = lab.run(c, b.actor, b.base);
    const id::ObjectId e = lab.emit(h::RunStarted{run}, Emit().bare());
    return Expect{"Run " + run.to_string() + " references unknown Change " + c.to_string(), e};
  });
  // The start hangs off b.start, so it has the Change's creation in its past but not the second
  // Actor's registration, which lies on a separate branch. That isolates the Actor's ancestry
  // check from the Change's in the next row.
  add("Run concurrent with its Actor's registration", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [bob, registration] = concurrent_actor(lab);
    const id::ObjectId e = lab.emit(h::RunStarted{lab.run(b.change, bob, b.base)}, Emit().bare().parents({b.start}));
    return Expect{"Run start does not descend from its Actor registration", e};
  });
  // The second Change branches off the registration while the Run starts from b.start. The Actor's
  // registration is an ancestor of both, so the Actor check passes; the creation of the second
  // Change is known but lies on the other branch.
  add("Run concurrent with its Change's creation", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const h::ChangeId c2 = lab.change(b.actor);
    lab.emit(h::ChangeCreated{c2}, Emit().bare().parents({b.registration}));
    const id::ObjectId e = lab.emit(h::RunStarted{lab.run(c2, b.actor, b.base)}, Emit().bare().parents({b.start}));
    return Expect{"Run start does not descend from its Change creation", e};
  });
  // The default parents put the rejection in the start's past. Only that makes the decision
  // binding: the next row has the same Events in the same order of emission and replays without
  // complaint, because there the start does not descend from the rejection.
  add("Run started after its Change was decided", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::ChangeRejected{b.actor, b.change, std::nullopt}, Emit().bare());
    const h::RunId run = lab.run(b.change, b.actor, b.base);
    const id::ObjectId e = lab.emit(h::RunStarted{run}, Emit().bare());
    return Expect{"Run " + run.to_string() + " was started after Change " + b.change.to_string() + " became terminal", e};
  });
  // The Run was started without knowledge of the rejection, so history holds both. The rule is
  // about what an Event's past contains, not about which Event carries the later Timestamp; a
  // check by replay order alone would wrongly refuse this.
  add("Run concurrent with its Change's decision", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::ChangeRejected{b.actor, b.change, std::nullopt}, Emit().bare());
    lab.emit(h::RunStarted{lab.run(b.change, b.actor, b.base)}, Emit().bare().parents({b.start}));
    return Expect{"ok", std::nullopt};
  });
  // The cause after the colon is asked of the Checkpoint inspection itself, on the same
  // repository. The row thereby pins the replay's prefix and that the cause is handed on
  // unchanged, while leaving the wording of the cause to its owner.
  add("Run on a missing base", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId base = quorl::test::oid(id::ObjectKind::Checkpoint, 0x45);
    const h::RunId run = lab.run(b.change, b.actor, base);
    const id::ObjectId e = lab.emit(h::RunStarted{run}, Emit().bare());
    return Expect{"Run " + run.to_string() + " has invalid base Checkpoint: " +
                      checkpoint::inspect_checkpoint(lab.repo(), base).error().message(),
                  e};
  });

  // -- Run terminals --
  add("terminal before start", [](HistoryLab& lab) {
    // The Run ID has neither an object nor a start Event. The reason speaks of the start alone,
    // since a terminal is matched against the Runs started so far and the Run object is not read
    // for it.
    Basics b = lab.basics(true);
    const auto run = typed<h::RunId>(0x46);
    const id::ObjectId e = lab.emit(h::RunCompleted{run, b.base}, Emit().bare());
    return Expect{"terminal Event references Run " + run.to_string() + " before it starts", e};
  });
  // The kinds of the two terminals differ on purpose: a failure closes the Run for a later
  // completion as well. The result of the second equals the base, which is valid, so the clash is
  // the one thing left to refuse.
  add("second terminal", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId first = lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
    const id::ObjectId second = lab.emit(h::RunCompleted{b.run, b.base}, Emit().bare());
    return Expect{"Run " + b.run.to_string() + " has multiple terminal Events (" + first.to_string() + " and " +
                      second.to_string() + ")",
                  second};
  });
  // The parent is the Change's creation, one step above the start. The start is known by then, as
  // it was emitted earlier, so this tells the ancestry rule apart from the rule about a terminal
  // before its start.
  add("terminal concurrent with its start", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e =
        lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare().parents({b.creation}));
    return Expect{"Run terminal Event does not descend from its start Event", e};
  });
  // The Checkpoint is stored and valid but has no parents, so no path leads from it to the base.
  // Event ancestry is in order here; what fails is the ancestry of the Checkpoints, a separate
  // graph.
  add("result not below the base", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId other = lab.checkpoint("elsewhere");
    const id::ObjectId e = lab.emit(h::RunCompleted{b.run, other}, Emit().bare());
    return Expect{"Run terminal Event has invalid result: Checkpoint " + other.to_string() + " is not a valid result for Run " +
                      b.run.to_string() + ": result does not descend from base Checkpoint " + b.base.to_string(),
                  e};
  });
  // Descent counts a Checkpoint as its own descendant, so a Run that changed nothing may offer its
  // base as the result. Several later rows lean on this when they complete a Run with b.base.
  add("result equal to the base", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::RunCompletedCandidate{b.run, b.base}, Emit().bare());
    return Expect{"ok", std::nullopt};
  });

  // -- Leases --
  auto acquire = [](HistoryLab& lab, const h::ActorId& a, const h::RunId& run, lease::LeaseMode mode,
                    const std::string& scope, std::uint32_t ttl = 60) {
    // The time to live counts from the Timestamp that the next Event will carry, as peek_time
    // gives it before the emit. The Lease must therefore be acquired by the very next Event for
    // ttl to be the exact distance to the deadline; an Event in between would shorten it.
    return lab.lease(a, run, mode, scope, at(lab.peek_time().seconds + ttl));
  };
  // The same Lease ID is acquired twice while the first acquisition is still running. A Lease can
  // have one acquisition in its life, so this is refused as a duplicate rather than treated as a
  // conflict of the Lease with itself.
  add("second acquisition", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**");
    lab.emit(h::LeaseAcquired{l}, Emit().bare());
    const id::ObjectId e = lab.emit(h::LeaseAcquired{l}, Emit().bare());
    return Expect{"Lease " + l.to_string() + " has more than one acquisition Event", e};
  });
  add("acquired Lease unreadable", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto l = typed<lease::LeaseId>(0x51);
    const id::ObjectId e = lab.emit(h::LeaseAcquired{l}, Emit().bare());
    (void)b;
    return Expect{"acquired Lease " + l.to_string() + " cannot be read: " + missing(l.id()), e};
  });
  // The Lease object is readable and its Actor registered; the Run it names has not started
  // anywhere. Contrast the row before, where the Lease object itself is absent and the replay
  // cannot get as far as its Run.
  add("Lease of an unknown Run", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto run = typed<h::RunId>(0x52);
    const lease::LeaseId l = acquire(lab, b.actor, run, lease::LeaseMode::Advisory, "src/**");
    const id::ObjectId e = lab.emit(h::LeaseAcquired{l}, Emit().bare());
    return Expect{"Lease " + l.to_string() + " references unknown Run " + run.to_string(), e};
  });
  // The second Actor is not even registered, and the reason still speaks of the mismatch: a
  // Lease's Actor is compared with the Actor of its Run, which settles the matter without a look
  // at registrations.
  add("Lease of another Actor", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const h::ActorId bob = lab.actor("bob");
    const lease::LeaseId l = acquire(lab, bob, b.run, lease::LeaseMode::Advisory, "src/**");
    const id::ObjectId e = lab.emit(h::LeaseAcquired{l}, Emit().bare());
    return Expect{"Lease " + l.to_string() + " Actor " + bob.to_string() + " does not match owning Run Actor " +
                      b.actor.to_string(),
                  e};
  });
  // The failure is in the acquisition's past, so the Run is over for it. The order in which an end
  // and an acquisition stand on separate branches is judged at the finish instead; see the rows on
  // Run ends further down.
  add("Lease after its Run ended", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**");
    const id::ObjectId e = lab.emit(h::LeaseAcquired{l}, Emit().bare());
    return Expect{"Lease " + l.to_string() + " was acquired after Run " + b.run.to_string() + " terminated", e};
  });
  // Parented on the Change's creation, the acquisition bypasses the Run's start, which is known
  // but not an ancestor. The Run is still active, so the preceding check on ended Runs has nothing
  // to say.
  add("Lease concurrent with its Run's start", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**");
    const id::ObjectId e = lab.emit(h::LeaseAcquired{l}, Emit().bare().parents({b.creation}));
    return Expect{"Lease acquisition does not descend from its Run start", e};
  });
  // With ttl 0 the deadline equals the Timestamp of the acquisition. A deadline has to be strictly
  // later, so a Lease of no duration is refused; ttl 1, as the expired Lease row uses, is the
  // shortest that passes.
  add("Lease expiring with its acquisition", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**", 0);
    const id::ObjectId e = lab.emit(h::LeaseAcquired{l}, Emit().bare());
    return Expect{"Lease " + l.to_string() +
                      " has an invalid initial deadline: invalid argument: Lease expiration must be later than its "
                      "lifecycle observation",
                  e};
  });
  add("exclusive Lease over another Run's advisory one", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId held = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/a");
    lab.emit(h::LeaseAcquired{held}, Emit().bare());
    auto [r2, s2] = second_run(lab, b);
    const lease::LeaseId l = acquire(lab, b.actor, r2, lease::LeaseMode::Exclusive, "src/**");
    const id::ObjectId e = lab.emit(h::LeaseAcquired{l}, Emit().bare());
    return Expect{"Lease " + l.to_string() + " conflicts with active Lease " + held.to_string() + " held by Run " +
                      b.run.to_string(),
                  e};
  });
  add("advisory Leases of two Runs share a path", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::LeaseAcquired{acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/a")}, Emit().bare());
    auto [r2, s2] = second_run(lab, b);
    lab.emit(h::LeaseAcquired{acquire(lab, b.actor, r2, lease::LeaseMode::Advisory, "src/**")}, Emit().bare());
    return Expect{"ok", std::nullopt};
  });
  // The first Lease lasts one second. By the time the second Run has started and acquires, that
  // deadline has passed, so two exclusive Leases over one path can follow each other without a
  // release. Emitting the second acquisition straight away would need the boundary case below to
  // be right.
  add("an expired exclusive Lease no longer conflicts", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::LeaseAcquired{acquire(lab, b.actor, b.run, lease::LeaseMode::Exclusive, "src/a", 1)}, Emit().bare());
    auto [r2, s2] = second_run(lab, b);
    lab.emit(h::LeaseAcquired{acquire(lab, b.actor, r2, lease::LeaseMode::Exclusive, "src/**")}, Emit().bare());
    return Expect{"ok", std::nullopt};
  });
  // The release is replayed before the new acquisition but hangs off the held Lease's acquisition,
  // while the new one hangs off the second Run's start. As the release is not in its past, the old
  // Lease still counts as active for it, and its 60 seconds have not run out.
  add("a released Lease conflicts with an Event concurrent with its release", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId held = acquire(lab, b.actor, b.run, lease::LeaseMode::Exclusive, "src/a");
    const id::ObjectId acquired = lab.emit(h::LeaseAcquired{held}, Emit().bare());
    auto [r2, s2] = second_run(lab, b);
    lab.emit(h::LeaseReleased{held}, Emit().bare().parents({acquired}));
    const lease::LeaseId l = acquire(lab, b.actor, r2, lease::LeaseMode::Advisory, "src/a");
    const id::ObjectId e = lab.emit(h::LeaseAcquired{l}, Emit().bare().parents({s2}));
    return Expect{"Lease " + l.to_string() + " conflicts with active Lease " + held.to_string() + " held by Run " +
                      b.run.to_string(),
                  e};
  });
  // No object stands behind this Lease ID, and the reason does not complain of that: a renewal is
  // looked up among the acquired Leases. The new deadline is an arbitrary later moment and plays
  // no part in the refusal.
  add("renewal before acquisition", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto l = typed<lease::LeaseId>(0x53);
    const id::ObjectId e = lab.emit(h::LeaseRenewed{l, at(kEpoch + 100)}, Emit().bare());
    (void)b;
    return Expect{"renewal references Lease " + l.to_string() + " before acquisition", e};
  });
  // The deadline has not been reached and no release was made, so by its own clock the Lease would
  // still be active. The end of the owning Run is checked separately and has its own reason.
  add("renewal after the Run ended", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**");
    lab.emit(h::LeaseAcquired{l}, Emit().bare());
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
    const id::ObjectId e = lab.emit(h::LeaseRenewed{l, at(lab.peek_time().seconds + 60)}, Emit().bare());
    return Expect{"Lease " + l.to_string() + " was renewed after its Run terminated", e};
  });
  // Acquired at T with ttl 1, the Lease ends at T+1, which is also when the next Event is stamped.
  // The deadline itself is already outside the active time, so a renewal has to come strictly
  // before it.
  add("renewal at the deadline", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**", 1);
    lab.emit(h::LeaseAcquired{l}, Emit().bare());
    const id::ObjectId e = lab.emit(h::LeaseRenewed{l, at(lab.peek_time().seconds + 60)}, Emit().bare());
    return Expect{"Lease " + l.to_string() + " was renewed after it stopped being active", e};
  });
  // The other side of the boundary: with ttl 2 the deadline is T+2 and the renewal is stamped T+1,
  // so it is accepted. A comparison off by one in either direction breaks this row or the one
  // before.
  add("renewal one second before the deadline", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**", 2);
    lab.emit(h::LeaseAcquired{l}, Emit().bare());
    lab.emit(h::LeaseRenewed{l, at(lab.peek_time().seconds + 60)}, Emit().bare());
    return Expect{"ok", std::nullopt};
  });
  // The renewal descends from the Run's start but not from the acquisition, though the latter was
  // replayed first. A Lease's Events must form a single line, and each is checked against the
  // latest one before it.
  add("renewal concurrent with the acquisition", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**");
    lab.emit(h::LeaseAcquired{l}, Emit().bare());
    const id::ObjectId e =
        lab.emit(h::LeaseRenewed{l, at(lab.peek_time().seconds + 60)}, Emit().bare().parents({b.start}));
    return Expect{"Lease renewal does not descend from its previous lifecycle Event", e};
  });
  // The limit is measured from the renewal's own Timestamp and not from the acquisition: 86,401
  // seconds is one more than the longest term. The text after the prefix is that of the deadline
  // check which initial deadlines go through too.
  add("renewal beyond a day", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**");
    lab.emit(h::LeaseAcquired{l}, Emit().bare());
    const id::ObjectId e = lab.emit(h::LeaseRenewed{l, at(lab.peek_time().seconds + 86'401)}, Emit().bare());
    return Expect{"Lease " + l.to_string() +
                      " renewal has an invalid deadline: invalid argument: Lease expiration is more than 86400 seconds "
                      "after its lifecycle observation",
                  e};
  });
  // Acquired at T with 60 seconds, the Lease ends at T+60. The renewal is stamped T+1 and asks for
  // 59 more, which is T+60 again. An equal deadline is refused, so an extension must be strictly
  // later.
  add("renewal that does not extend", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**", 60);
    lab.emit(h::LeaseAcquired{l}, Emit().bare());
    const id::ObjectId e = lab.emit(h::LeaseRenewed{l, at(lab.peek_time().seconds + 59)}, Emit().bare());
    return Expect{"Lease " + l.to_string() + " renewal does not extend its deadline", e};
  });
  add("renewal into another Run's exclusive Lease", [](HistoryLab& lab) {
    // Causal order does not order Timestamps: a renewal stamped before the
    // other Run's Lease expired meets it active, though the acquisition it
    // renews met it expired.
    Basics b = lab.basics(true);
    // On the clock: the other Run holds its Lease from +10 to +70, and this Run acquires at +80,
    // when that one has expired, so there is no conflict. The renewal follows the acquisition in
    // causal order but is stamped +50, inside the other Lease's time. Activity is therefore judged
    // at each Event's own Timestamp.
    auto [r2, s2] = second_run(lab, b);
    // The deadlines are absolute because the Timestamps are set by hand with when(); a ttl counted
    // from the lab's running clock would not fit them. The last deadline, +200, is later than
    // +140, so the renewal does extend its Lease and fails for the conflict alone.
    const lease::LeaseId theirs = lab.lease(b.actor, r2, lease::LeaseMode::Exclusive, "src/a", at(kEpoch + 70));
    lab.emit(h::LeaseAcquired{theirs}, Emit().bare().when(at(kEpoch + 10)));
    const lease::LeaseId mine = lab.lease(b.actor, b.run, lease::LeaseMode::Exclusive, "src/**", at(kEpoch + 140));
    lab.emit(h::LeaseAcquired{mine}, Emit().bare().when(at(kEpoch + 80)));
    const id::ObjectId e = lab.emit(h::LeaseRenewed{mine, at(kEpoch + 200)}, Emit().bare().when(at(kEpoch + 50)));
    return Expect{"Lease " + mine.to_string() + " renewal conflicts with active Lease " + theirs.to_string() +
                      " held by Run " + r2.to_string(),
                  e};
  });
  add("release before acquisition", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto l = typed<lease::LeaseId>(0x54);
    const id::ObjectId e = lab.emit(h::LeaseReleased{l}, Emit().bare());
    (void)b;
    return Expect{"release references Lease " + l.to_string() + " before acquisition", e};
  });
  // The first release ends the Lease and the second descends from it, well before the deadline.
  // The reason is worded as for a Lease that expired, since both count as no longer active.
  add("second release", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**");
    lab.emit(h::LeaseAcquired{l}, Emit().bare());
    lab.emit(h::LeaseReleased{l}, Emit().bare());
    const id::ObjectId e = lab.emit(h::LeaseReleased{l}, Emit().bare());
    return Expect{"Lease " + l.to_string() + " was released after it stopped being active", e};
  });
  // The release hangs off the acquisition and so passes by the renewal, which by then is the
  // latest Event of the Lease. Descending from some earlier Event of the Lease is not enough; it
  // has to be the previous one.
  add("release concurrent with the renewal", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**");
    const id::ObjectId acquired = lab.emit(h::LeaseAcquired{l}, Emit().bare());
    lab.emit(h::LeaseRenewed{l, at(lab.peek_time().seconds + 90)}, Emit().bare());
    const id::ObjectId e = lab.emit(h::LeaseReleased{l}, Emit().bare().parents({acquired}));
    return Expect{"Lease release does not descend from its previous lifecycle Event", e};
  });

  // -- Intent Reservations --
  add("second reservation", [](HistoryLab& lab) {
    // Reservations follow the pattern of Leases without the clock: there is no deadline, so what
    // ends one is a release or the end of its Run. The rows go through the same sequence of
    // repeated, unreadable, unknown Run, ended Run and ancestry.
    Basics b = lab.basics(true);
    const intent::IntentReservationId i = lab.intent(b.run);
    lab.emit(h::IntentReserved{i}, Emit().bare());
    const id::ObjectId e = lab.emit(h::IntentReserved{i}, Emit().bare());
    return Expect{"Intent Reservation " + i.to_string() + " has more than one reservation Event", e};
  });
  add("Intent Reservation unreadable", [](HistoryLab& lab) {
    const auto i = typed<intent::IntentReservationId>(0x61);
    const id::ObjectId e = lab.emit(h::IntentReserved{i}, Emit().bare());
    return Expect{"Intent Reservation " + i.to_string() + " cannot be read: " + missing(i.id()), e};
  });
  // No beginning is needed, because the Intent object can be stored for a Run that does not exist.
  // The replay reads the object, finds the Run unknown and stops there.
  add("reservation of an unknown Run", [](HistoryLab& lab) {
    const auto run = typed<h::RunId>(0x62);
    const intent::IntentReservationId i = lab.intent(run);
    const id::ObjectId e = lab.emit(h::IntentReserved{i}, Emit().bare());
    return Expect{"Intent Reservation " + i.to_string() + " references unknown Run " + run.to_string(), e};
  });
  // The Run's failure lies in the reservation's past. An object made after the end is as good as
  // one made before; it is the place of the Event in history that decides.
  add("reservation after the Run ended", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
    const intent::IntentReservationId i = lab.intent(b.run);
    const id::ObjectId e = lab.emit(h::IntentReserved{i}, Emit().bare());
    return Expect{"Intent Reservation " + i.to_string() + " was created after Run " + b.run.to_string() + " terminated", e};
  });
  add("reservation concurrent with the Run's start", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e = lab.emit(h::IntentReserved{lab.intent(b.run)}, Emit().bare().parents({b.creation}));
    return Expect{"Intent reservation does not descend from its Run start", e};
  });
  // The ID is made up, with neither an object nor a reservation behind it. As with Leases, the
  // release is matched against what was reserved so far and the absent object is not mentioned.
  add("Intent release before reservation", [](HistoryLab& lab) {
    const auto i = typed<intent::IntentReservationId>(0x63);
    const id::ObjectId e = lab.emit(h::IntentReleased{i}, Emit().bare());
    return Expect{"release references Intent Reservation " + i.to_string() + " before reservation", e};
  });
  // The end of the Run has already ended the reservation, so there is nothing left to release. The
  // wording differs from a Lease renewed after the Run's end, which gets a reason of its own that
  // names the Run.
  add("Intent release after the Run ended", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const intent::IntentReservationId i = lab.intent(b.run);
    lab.emit(h::IntentReserved{i}, Emit().bare());
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
    const id::ObjectId e = lab.emit(h::IntentReleased{i}, Emit().bare());
    return Expect{"Intent Reservation " + i.to_string() + " was released after it stopped being active", e};
  });
  // The release has the Run's start in its past but not the reservation. It was emitted later, so
  // the reservation is known; with the order reversed the row above on a release before its
  // reservation would apply.
  add("Intent release concurrent with the reservation", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const intent::IntentReservationId i = lab.intent(b.run);
    lab.emit(h::IntentReserved{i}, Emit().bare());
    const id::ObjectId e = lab.emit(h::IntentReleased{i}, Emit().bare().parents({b.start}));
    return Expect{"Intent release does not descend from its reservation Event", e};
  });

  // -- Run ends against coordination and Workspaces (finishing checks) --
  add("Run end concurrent with a Lease acquisition", [acquire](HistoryLab& lab) {
    // The acquisition was valid when it was replayed, since the Run had not ended. The end then
    // hangs off b.start, beside the acquisition and not after it. Such a history cannot say
    // whether the Run still held the Lease when it ended, so the end is refused.
    Basics b = lab.basics(true);
    lab.emit(h::LeaseAcquired{acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**")}, Emit().bare());
    const id::ObjectId end = lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare().parents({b.start}));
    return Expect{"Run terminal Event does not descend from its Lease acquisition", end};
  });
  // The end descends from the acquisition, which satisfies the check of the row above, but not
  // from the renewal. Both Events of a Lease need to be in the past of the Run's end, and each has
  // its own reason.
  add("Run end concurrent with a Lease renewal", [acquire](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "src/**");
    const id::ObjectId acquired = lab.emit(h::LeaseAcquired{l}, Emit().bare());
    lab.emit(h::LeaseRenewed{l, at(lab.peek_time().seconds + 90)}, Emit().bare());
    const id::ObjectId end = lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare().parents({acquired}));
    return Expect{"Run terminal Event does not descend from its Lease renewal", end};
  });
  // An Intent that is still reserved binds the end of its Run just as a Lease does. The refusal
  // names the terminal Event and not the reservation, because it is the end that has to know of
  // what happened before it.
  add("Run end concurrent with an Intent reservation", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::IntentReserved{lab.intent(b.run)}, Emit().bare());
    const id::ObjectId end = lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare().parents({b.start}));
    return Expect{"Run terminal Event does not descend from its Intent reservation", end};
  });
  // Reserved, then released, and the end knows of the reservation only. That the Intent is no
  // longer active does not help: the release is part of the Run's coordination and has to come
  // before its end too.
  add("Run end concurrent with an Intent release", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const intent::IntentReservationId i = lab.intent(b.run);
    const id::ObjectId reserved = lab.emit(h::IntentReserved{i}, Emit().bare());
    lab.emit(h::IntentReleased{i}, Emit().bare());
    const id::ObjectId end = lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare().parents({reserved}));
    return Expect{"Run terminal Event does not descend from its Intent release", end};
  });
  // The same demand for Workspace Events, with the latest one before the end as the measure.
  // Captures that follow the end are a separate matter; the salvage rows below allow those when
  // they descend from the end.
  add("Run end concurrent with a Workspace mutation", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(policy_set(lab, b, policy(lab, {"f"})), Emit().bare());
    const id::ObjectId end = lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare().parents({b.start}));
    return Expect{"Run terminal Event does not descend from its latest pre-terminal Workspace mutation", end};
  });

  // -- Evidence --
  add("second attachment of Evidence", [](HistoryLab& lab) {
    // The same Evidence object is attached twice. Its Run, producer and Checkpoint are valid, so
    // the second Event differs from the first in nothing but coming later.
    Basics b = lab.basics(true);
    const evidence::EvidenceId ev = lab.evidence(b.actor, b.run, b.base);
    lab.emit(h::EvidenceAttached{ev}, Emit().bare());
    const id::ObjectId e = lab.emit(h::EvidenceAttached{ev}, Emit().bare());
    return Expect{"Evidence " + ev.to_string() + " has more than one attachment Event", e};
  });
  add("Evidence unreadable", [](HistoryLab& lab) {
    const auto ev = typed<evidence::EvidenceId>(0x71);
    const id::ObjectId e = lab.emit(h::EvidenceAttached{ev}, Emit().bare());
    return Expect{"Evidence " + ev.to_string() + " cannot be read: " + missing(ev.id()), e};
  });
  // The producer named inside the Evidence must be registered. The attachment Event is unwrapped
  // and names no Actor itself, so the replay can learn of this one only by reading the Evidence
  // object.
  add("Evidence by an unregistered producer", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const h::ActorId ghost = lab.actor("ghost");
    const evidence::EvidenceId ev = lab.evidence(ghost, b.run, b.base);
    const id::ObjectId e = lab.emit(h::EvidenceAttached{ev}, Emit().bare());
    return Expect{"Evidence " + ev.to_string() + " references unregistered producer Actor " + ghost.to_string(), e};
  });
  add("Evidence of an unknown Run", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto run = typed<h::RunId>(0x72);
    const evidence::EvidenceId ev = lab.evidence(b.actor, run, b.base);
    const id::ObjectId e = lab.emit(h::EvidenceAttached{ev}, Emit().bare());
    return Expect{"Evidence " + ev.to_string() + " references unknown Run " + run.to_string(), e};
  });
  // The second Actor is registered on a branch beside b.start. The Run and the Checkpoint are in
  // order, and the explicit parent keeps that registration out of the attachment's past.
  add("Evidence concurrent with its producer's registration", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [bob, registration] = concurrent_actor(lab);
    const id::ObjectId e =
        lab.emit(h::EvidenceAttached{lab.evidence(bob, b.run, b.base)}, Emit().bare().parents({b.start}));
    return Expect{"Evidence attachment does not descend from its producer Actor registration", e};
  });
  // Hung from the Change's creation, the attachment has the producer's registration in its past,
  // so that check passes and the one on the Run's start is reached.
  add("Evidence concurrent with its Run's start", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e =
        lab.emit(h::EvidenceAttached{lab.evidence(b.actor, b.run, b.base)}, Emit().bare().parents({b.creation}));
    return Expect{"Evidence attachment does not descend from its Run start", e};
  });
  // Expected text again comes from the inspection of the same absent Checkpoint. A Checkpoint that
  // cannot be read and one that is merely unrelated, as in the next row, are kept apart by their
  // reasons.
  add("Evidence on a missing Checkpoint", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId absent = quorl::test::oid(id::ObjectKind::Checkpoint, 0x73);
    const evidence::EvidenceId ev = lab.evidence(b.actor, b.run, absent);
    const id::ObjectId e = lab.emit(h::EvidenceAttached{ev}, Emit().bare());
    return Expect{"Evidence " + ev.to_string() + " has an invalid Checkpoint relationship: " +
                      checkpoint::inspect_checkpoint(lab.repo(), absent).error().message(),
                  e};
  });
  // The Checkpoint is valid but has no line to the Run's base. Evidence on b.base itself is
  // accepted, as other rows show, so here too a Checkpoint counts as descending from itself.
  add("Evidence on an unrelated Checkpoint", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId other = lab.checkpoint("elsewhere");
    const evidence::EvidenceId ev = lab.evidence(b.actor, b.run, other);
    const id::ObjectId e = lab.emit(h::EvidenceAttached{ev}, Emit().bare());
    return Expect{"Evidence " + ev.to_string() + " Checkpoint " + other.to_string() + " does not descend from Run " +
                      b.run.to_string() + " base Checkpoint " + b.base.to_string(),
                  e};
  });
  // The Checkpoint is checked and found good before the artifact is read; what is absent is just
  // the Blob. Evidence without an artifact is valid as well, which is how the other rows use it.
  add("Evidence with a missing artifact", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId artifact = quorl::test::oid(id::ObjectKind::Blob, 0x74);
    const evidence::EvidenceId ev = lab.evidence(b.actor, b.run, b.base, artifact);
    const id::ObjectId e = lab.emit(h::EvidenceAttached{ev}, Emit().bare());
    return Expect{"Evidence " + ev.to_string() + " artifact " + artifact.to_string() +
                      " cannot be read: " + missing(artifact),
                  e};
  });
  // Unlike a Lease, a reservation or a policy update, Evidence may be attached to a Run that has
  // ended, a failed one included. The artifact is a stored Blob, so this row also covers the
  // successful read of one.
  add("Evidence after the Run failed, with an artifact", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
    lab.emit(h::EvidenceAttached{lab.evidence(b.actor, b.run, b.base, lab.blob("log"))}, Emit().bare());
    return Expect{"ok", std::nullopt};
  });

  // -- Change acceptance --
  add("acceptance by an unregistered Actor", [](HistoryLab& lab) {
    // The Candidate is completed first so that the acceptance would be valid but for its Actor.
    // The Actor who accepts need not be the one who ran, so it is named in the Event and checked
    // on its own.
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const h::ActorId ghost = lab.actor("ghost");
    const id::ObjectId e = lab.emit(h::ChangeAccepted{ghost, b.change, b.run, result, std::nullopt}, Emit().bare());
    return Expect{"Change acceptance references unregistered Actor " + ghost.to_string(), e};
  });
  // The acceptance hangs off the Candidate's completion and therefore has the whole line of the
  // Run in its past. The second Actor's registration is on the other branch, which leaves that as
  // the single fault.
  add("acceptance concurrent with its Actor's registration", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    auto [bob, registration] = concurrent_actor(lab);
    const id::ObjectId e =
        lab.emit(h::ChangeAccepted{bob, b.change, b.run, result, std::nullopt}, Emit().bare().parents({done}));
    return Expect{"Change acceptance does not descend from its Actor registration", e};
  });
  // The Run named here is not a Candidate either, yet the reason is about the Change: it is looked
  // up before the Run. Rows that test the Run need a Change that exists.
  add("acceptance of an unknown Change", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto c = typed<h::ChangeId>(0x81);
    const id::ObjectId e = lab.emit(h::ChangeAccepted{b.actor, c, b.run, b.base, std::nullopt}, Emit().bare());
    return Expect{"acceptance references unknown Change " + c.to_string(), e};
  });
  // A Change takes one decision, whatever its kind, so a rejection shuts out a later acceptance.
  // The reason names both Events, the standing decision first, which is why the expected text
  // needs the ID of the refused Event as well.
  add("acceptance of a decided Change", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const id::ObjectId rejected = lab.emit(h::ChangeRejected{b.actor, b.change, std::nullopt}, Emit().bare());
    const id::ObjectId e = lab.emit(h::ChangeAccepted{b.actor, b.change, b.run, result, std::nullopt}, Emit().bare());
    return Expect{"Change " + b.change.to_string() + " has multiple decision Events (" + rejected.to_string() + " and " +
                      e.to_string() + ")",
                  e};
  });
  // The parent is the Actor's registration, above both the Change's creation and the completion.
  // Both ancestries are broken, and the expected reason fixes which is checked first: the Change
  // before the Candidate.
  add("acceptance concurrent with the Change's creation", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const id::ObjectId e = lab.emit(h::ChangeAccepted{b.actor, b.change, b.run, result, std::nullopt},
                                    Emit().bare().parents({b.registration}));
    return Expect{"Change acceptance does not descend from its Change creation", e};
  });
  add("acceptance of an unknown Run", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto run = typed<h::RunId>(0x82);
    const id::ObjectId e = lab.emit(h::ChangeAccepted{b.actor, b.change, run, b.base, std::nullopt}, Emit().bare());
    return Expect{"acceptance references unknown Candidate Run " + run.to_string(), e};
  });
  // Everything but the pairing is valid: the second Change exists and the Run is a completed
  // Candidate with the right result. An acceptance must not carry a result over to a Change that
  // the Run was not made for.
  add("acceptance of another Change's Candidate", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const h::ChangeId c2 = lab.change(b.actor);
    lab.emit(h::ChangeCreated{c2}, Emit().bare());
    const id::ObjectId e = lab.emit(h::ChangeAccepted{b.actor, c2, b.run, result, std::nullopt}, Emit().bare());
    return Expect{"Candidate Run " + b.run.to_string() + " belongs to Change " + b.change.to_string() +
                      ", not accepted Change " + c2.to_string(),
                  e};
  });
  // A plain completion ends the Run successfully but does not put its result forward. Accepting
  // needs the Candidate kind of completion, even when Change, Run and target otherwise agree.
  add("acceptance of a Run completed without Candidate", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::RunCompleted{b.run, b.base}, Emit().bare());
    const id::ObjectId e = lab.emit(h::ChangeAccepted{b.actor, b.change, b.run, b.base, std::nullopt}, Emit().bare());
    return Expect{"Run " + b.run.to_string() + " is not a Candidate", e};
  });
  // The target is repeated in the Event and compared with the recorded result. The base would be a
  // valid Checkpoint on the right line, so nothing but this comparison catches the difference.
  add("acceptance of another target", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const id::ObjectId e = lab.emit(h::ChangeAccepted{b.actor, b.change, b.run, b.base, std::nullopt}, Emit().bare());
    return Expect{"accepted target " + b.base.to_string() + " differs from Candidate Run " + b.run.to_string() +
                      " result " + result.to_string(),
                  e};
  });
  // The completion is known from replay order but is not an ancestor, because the acceptance hangs
  // off the Run's start. An acceptance has to have seen the completion it relies on.
  add("acceptance concurrent with the completion", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const id::ObjectId e = lab.emit(h::ChangeAccepted{b.actor, b.change, b.run, result, std::nullopt},
                                    Emit().bare().parents({b.start}));
    return Expect{"Change acceptance does not descend from its Candidate completion", e};
  });
  // Main is still unborn, so the acceptance that gives birth to it must expect no previous Event.
  // The ID given is a real Event in the acceptance's past; it is refused because the expectation
  // is compared with the current revision.
  add("first acceptance expecting a previous main", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const id::ObjectId e = lab.emit(h::ChangeAccepted{b.actor, b.change, b.run, result, b.start}, Emit().bare());
    return Expect{"canonical main update expected previous Event " + opt(b.start) + ", current revision is None", e};
  });
  // The second Change, its Run and its completion all grow from b.start, beside the acceptance
  // that moved main. The expected previous Event is the right one, so the comparison with the
  // current revision passes; what fails is that the Event does not lie in this acceptance's past.
  add("acceptance concurrent with the previous main", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    Main main = accept_main(lab, b, true);
    const h::ChangeId c2 = lab.change(b.actor);
    const id::ObjectId created = lab.emit(h::ChangeCreated{c2}, Emit().bare().parents({b.start}));
    const h::RunId r2 = lab.run(c2, b.actor, b.base);
    const id::ObjectId started = lab.emit(h::RunStarted{r2}, Emit().bare().parents({created}));
    // The result is built on the main target, not on the Run's base alone, so that its Checkpoint
    // does descend from the current target. Otherwise this row could be refused for falling behind
    // main, which is the row that follows.
    const id::ObjectId result = lab.checkpoint("r2", {main.target});
    const id::ObjectId done = lab.emit(h::RunCompletedCandidate{r2, result}, Emit().bare().parents({started}));
    const id::ObjectId e =
        lab.emit(h::ChangeAccepted{b.actor, c2, r2, result, main.acceptance}, Emit().bare().parents({done}));
    return Expect{"canonical main update does not descend from its expected previous revision", e};
  });
  // Here the Events are in one line, and the expected previous revision is both current and an
  // ancestor. The result, however, grew from b.base, the same place as main's target, so the two
  // Checkpoints are siblings. Accepting it would drop the work main already holds.
  add("acceptance behind the current target", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    Main main = accept_main(lab, b, true);
    const h::ChangeId c2 = lab.change(b.actor);
    lab.emit(h::ChangeCreated{c2}, Emit().bare());
    const h::RunId r2 = lab.run(c2, b.actor, b.base);
    lab.emit(h::RunStarted{r2}, Emit().bare());
    auto [result, done] = candidate(lab, r2, b.base, "r2");
    const id::ObjectId e = lab.emit(h::ChangeAccepted{b.actor, c2, r2, result, main.acceptance}, Emit().bare());
    return Expect{"canonical main target " + result.to_string() + " does not descend from current target " +
                      main.target.to_string(),
                  e};
  });

  // -- Rejection and supersession --
  add("rejection by an unregistered Actor", [](HistoryLab& lab) {
    // Rejections and supersessions name their Actor in the Event, as acceptances do. The Change is
    // open and in the past of the Event, so the lack of a registration is the one fault.
    Basics b = lab.basics(true);
    const h::ActorId ghost = lab.actor("ghost");
    const id::ObjectId e = lab.emit(h::ChangeRejected{ghost, b.change, std::nullopt}, Emit().bare());
    return Expect{"Change rejection references unregistered Actor " + ghost.to_string(), e};
  });
  // Rejections share this wording with supersessions, which speak of a Change decision, whereas an
  // acceptance has a wording of its own for the same check.
  add("rejection concurrent with its Actor's registration", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [bob, registration] = concurrent_actor(lab);
    const id::ObjectId e =
        lab.emit(h::ChangeRejected{bob, b.change, std::nullopt}, Emit().bare().parents({b.start}));
    return Expect{"Change decision does not descend from its Actor registration", e};
  });
  add("rejection of an unknown Change", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto c = typed<h::ChangeId>(0x83);
    const id::ObjectId e = lab.emit(h::ChangeRejected{b.actor, c, std::nullopt}, Emit().bare());
    return Expect{"Change rejection references unknown Change " + c.to_string(), e};
  });
  // The mirror of a rejected Change being accepted: the standing decision is now the acceptance,
  // and it is named first. Rejecting afterwards would otherwise leave main resting on a rejected
  // Change.
  add("rejection of an accepted Change", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    Main main = accept_main(lab, b, true);
    const id::ObjectId e = lab.emit(h::ChangeRejected{b.actor, b.change, std::nullopt}, Emit().bare());
    return Expect{"Change " + b.change.to_string() + " has multiple decision Events (" + main.acceptance.to_string() +
                      " and " + e.to_string() + ")",
                  e};
  });
  // The registration is the parent, so the Actor's check passes and the Change's creation,
  // replayed earlier on the other branch, is found missing from the rejection's past.
  add("rejection concurrent with the Change's creation", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e =
        lab.emit(h::ChangeRejected{b.actor, b.change, std::nullopt}, Emit().bare().parents({b.registration}));
    return Expect{"Change decision does not descend from its Change creation", e};
  });
  // The unknown Change is the one being superseded, and the successor is valid. Rejection and
  // supersession run through the same checks, and the words before the shared text tell which of
  // the two was refused.
  add("supersession prefix names the noun", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto c = typed<h::ChangeId>(0x84);
    const id::ObjectId e = lab.emit(h::ChangeSuperseded{b.actor, c, b.change, std::nullopt}, Emit().bare());
    return Expect{"Change supersession references unknown Change " + c.to_string(), e};
  });
  // Caught at the Event itself, before the successor is looked at as such. The longer cycles can
  // close across concurrent Events and are found by a separate walk of the graph.
  add("a Change superseding itself", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e = lab.emit(h::ChangeSuperseded{b.actor, b.change, b.change, std::nullopt}, Emit().bare());
    return Expect{"a Change cannot supersede itself", e};
  });
  add("supersession by an unknown successor", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto c = typed<h::ChangeId>(0x85);
    const id::ObjectId e = lab.emit(h::ChangeSuperseded{b.actor, b.change, c, std::nullopt}, Emit().bare());
    return Expect{"supersession references unknown successor Change " + c.to_string(), e};
  });
  // The superseded Change is in the past of the Event by way of b.start, and the successor's
  // creation is on a branch from the registration. Both Changes need to be known to whoever links
  // them.
  add("supersession concurrent with the successor's creation", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const h::ChangeId c2 = lab.change(b.actor);
    lab.emit(h::ChangeCreated{c2}, Emit().bare().parents({b.registration}));
    const id::ObjectId e =
        lab.emit(h::ChangeSuperseded{b.actor, b.change, c2, std::nullopt}, Emit().bare().parents({b.start}));
    return Expect{"Change supersession does not descend from its successor Change creation", e};
  });
  // The successor's rejection is in the past of the supersession, so the work would be handed to a
  // Change that is already closed. A decision made concurrently does not trigger this, as the next
  // row relies on.
  add("supersession by a decided successor", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const h::ChangeId c2 = lab.change(b.actor);
    lab.emit(h::ChangeCreated{c2}, Emit().bare());
    lab.emit(h::ChangeRejected{b.actor, c2, std::nullopt}, Emit().bare());
    const id::ObjectId e = lab.emit(h::ChangeSuperseded{b.actor, b.change, c2, std::nullopt}, Emit().bare());
    return Expect{"successor Change " + c2.to_string() + " was already terminal", e};
  });
  // Two concurrent Events, each valid in its own past: neither has seen the other, so neither
  // finds its successor decided. Only together do they form a circle, which has to be looked for
  // once both are known.
  add("two Changes superseding each other", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const h::ChangeId c2 = lab.change(b.actor);
    const id::ObjectId created = lab.emit(h::ChangeCreated{c2}, Emit().bare());
    const id::ObjectId one = lab.emit(h::ChangeSuperseded{b.actor, b.change, c2, std::nullopt}, Emit().bare().parents({created}));
    const id::ObjectId two = lab.emit(h::ChangeSuperseded{b.actor, c2, b.change, std::nullopt}, Emit().bare().parents({created}));
    // IDs are digests, so which Change is smaller differs with the content and is worked out here.
    // The walk starts at the smaller one and blames the Event that superseded it: if b.change is
    // smaller that is the first Event, otherwise the second.
    const bool first_is_b = b.change < c2;
    return Expect{"Change supersession graph contains a cycle through " + (first_is_b ? b.change : c2).to_string(),
                  first_is_b ? one : two};
  });

  // -- Capture Policies and Workspace Events --
  add("Workspace mutation by an unregistered Actor", [](HistoryLab& lab) {
    // The policy Event is built valid and then given another envelope, so the Actor of the
    // mutation is the sole difference. The Actor comes from the envelope here, not from a field of
    // the Event.
    Basics b = lab.basics(true);
    const h::ActorId ghost = lab.actor("ghost");
    h::CapturePolicySet p = policy_set(lab, b, policy(lab, {"f"}));
    p.mutation = lab.mutation(ghost, digest::Digest{});
    const id::ObjectId e = lab.emit(p, Emit().bare());
    return Expect{"Workspace mutation references unregistered Actor " + ghost.to_string(), e};
  });
  // The Run ID is put in through the pointer parameter and has no start behind it. The Actor and
  // policy are good, so the lookup of the Run is the check reached.
  add("Workspace mutation of an unknown Run", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto run = typed<h::RunId>(0x91);
    const id::ObjectId e = lab.emit(policy_set(lab, b, policy(lab, {"f"}), std::nullopt, {}, &run), Emit().bare());
    return Expect{"Workspace mutation references unknown Run " + run.to_string(), e};
  });
  // The second Actor is registered in the past of the Event, which rules out the previous reasons.
  // A Workspace belongs to its Run, and just that Run's Actor may change it.
  add("Workspace mutation by another Actor than the Run's", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const h::ActorId bob = lab.actor("bob");
    lab.emit(h::ActorRegistered{bob}, Emit().bare());
    h::CapturePolicySet p = policy_set(lab, b, policy(lab, {"f"}));
    p.mutation = lab.mutation(bob, digest::Digest{});
    const id::ObjectId e = lab.emit(p, Emit().bare());
    return Expect{"Workspace mutation Actor " + bob.to_string() + " does not match Run " + b.run.to_string() +
                      " Actor " + b.actor.to_string(),
                  e};
  });
  // A policy update on an ended Run is refused even though it descends from the end. Captures are
  // the exception, as a way to save what is left in the Workspace, and have to meet the rule of
  // the next row.
  add("Capture Policy update after the Run ended", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
    const id::ObjectId e = lab.emit(policy_set(lab, b, policy(lab, {"f"})), Emit().bare());
    return Expect{"Workspace mutation occurred after Run " + b.run.to_string() + " terminated", e};
  });
  // The capture is of the kind allowed after an end, but it hangs off the Run's start. Replayed
  // after the failure, it is taken as a salvage, and a salvage has to have the end in its past.
  add("salvage capture concurrent with the Run's end", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto p = policy(lab, {"f"});
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
    const id::ObjectId cp = lab.checkpoint("w", {b.base});
    const id::ObjectId e = lab.emit(capture(lab, b, cp, b.base, p), Emit().bare().parents({b.start}));
    return Expect{"terminal salvage capture does not descend from its Run terminal Event", e};
  });
  // An Event without parents has nothing in its past, so the ancestry of the Run's start is broken
  // too. The registration is checked first, and the next row uses the creation as parent to get
  // beyond it.
  add("Workspace mutation concurrent with its Actor's registration", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e = lab.emit(policy_set(lab, b, policy(lab, {"f"})), Emit().bare().parents({}));
    return Expect{"Workspace mutation does not descend from its Actor registration", e};
  });
  add("Workspace mutation concurrent with its Run's start", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e = lab.emit(policy_set(lab, b, policy(lab, {"f"})), Emit().bare().parents({b.creation}));
    return Expect{"Workspace mutation does not descend from its Run start", e};
  });
  // One key covers both kinds of Workspace Event of an Actor. The capture carries fitting
  // statistics and a proper digest so that it is valid in itself, and the reason names the two
  // Event kinds instead of the Event IDs.
  add("Workspace key reused by two Workspace Events", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto p = policy(lab, {"f"});
    lab.emit(policy_set(lab, b, p, std::nullopt, "same"), Emit().bare());
    const id::ObjectId cp = lab.checkpoint("w", {b.base});
    const id::ObjectId e = lab.emit(capture(lab, b, cp, b.base, p, {1, 1, 0, 1, 0, 0}, "same"), Emit().bare());
    return Expect{"idempotency key `same` for Actor " + b.actor.to_string() +
                      " appears in both capture_policy_set and workspace_checkpoint_captured",
                  e};
  });
  // The second update expects the policy that is in fact current, and its Run is started by the
  // same Actor. What is left is the Workspace, which stays with the Run that first used it.
  add("Workspace of another Run", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto p = policy(lab, {"f"});
    lab.emit(policy_set(lab, b, p), Emit().bare());
    auto [r2, s2] = second_run(lab, b);
    const id::ObjectId e = lab.emit(policy_set(lab, b, p, p, {}, &r2), Emit().bare());
    return Expect{"Workspace " + kWorkspace.to_string() + " is associated with Run " + b.run.to_string() + ", not " +
                      r2.to_string(),
                  e};
  });
  // The expected previous policy is right, so the state matches; the Event just did not descend
  // from the one that set it. Workspace Events have to form a line, or the order of policy changes
  // would be open.
  add("Workspace Event concurrent with the previous one", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto p = policy(lab, {"f"});
    lab.emit(policy_set(lab, b, p), Emit().bare());
    const id::ObjectId e = lab.emit(policy_set(lab, b, policy(lab, {"g"}), p), Emit().bare().parents({b.start}));
    return Expect{"Workspace mutation does not descend from its previous Workspace Event", e};
  });
  // The request is added after the helper has filled in a default digest, so the two do not belong
  // together. The Event is wrapped, and the expected reason comes from the comparison with the
  // retained request inside it.
  add("Capture Policy update with a foreign request digest", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const auto p = policy(lab, {"f"});
    h::CapturePolicySet set = policy_set(lab, b, p);
    set.update_request = h::CapturePolicyUpdateRequestV1::make(std::nullopt, {"f"}, {}, {}, {}).value();
    const id::ObjectId e = lab.emit(set);
    return Expect{"Capture Policy Operation request digest does not match its retained update request", e};
  });
  // The ID has no policy behind it. Since policy() would store one, the ID is made directly, and
  // the replay fails on reading it before the expected previous policy comes into question.
  add("Capture Policy unreadable", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto p = typed<capture_policy::CapturePolicyId>(0x92);
    const id::ObjectId e = lab.emit(policy_set(lab, b, p), Emit().bare());
    return Expect{"Capture Policy " + p.to_string() + " cannot be read: " + missing(p.id()), e};
  });
  // The update names its own new policy as the one it replaces, while the Workspace has none yet.
  // The previous policy is compared with what the replay holds, so a first update has to expect
  // none.
  add("Capture Policy update expecting another policy", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto p = policy(lab, {"f"});
    const id::ObjectId e = lab.emit(policy_set(lab, b, p, p), Emit().bare());
    return Expect{"Workspace " + kWorkspace.to_string() + " Capture Policy update expected Some(" + p.debug() +
                      "), current policy is None",
                  e};
  });
  // The envelope is replaced after the helper computed a fitting digest, while the fields that the
  // digest covers stay as they were. The Checkpoint is valid, so just the comparison with those
  // fields can fail.
  add("capture with a foreign request digest", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto p = policy(lab, {"f"});
    h::WorkspaceCheckpointCaptured c = capture(lab, b, lab.checkpoint("w", {b.base}), b.base, p);
    c.mutation = lab.mutation(b.actor, digest::Digest{});
    const id::ObjectId e = lab.emit(c, Emit().bare());
    return Expect{"Workspace capture Operation request digest does not match its retained request fields", e};
  });
  // Once a policy is set, a capture has to use that one. Both policies are stored and both track
  // f, so neither the read nor the tracked paths would catch the difference.
  add("capture under another policy", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto p = policy(lab, {"f"});
    const auto q = policy(lab, {"f", "g"});
    lab.emit(policy_set(lab, b, p), Emit().bare());
    const id::ObjectId e = lab.emit(capture(lab, b, lab.checkpoint("w", {b.base}), b.base, q), Emit().bare());
    return Expect{"Workspace " + kWorkspace.to_string() + " capture used Capture Policy " + q.to_string() +
                      ", current policy is " + p.to_string(),
                  e};
  });
  // The digest covers the parent and not the captured Checkpoint, so the made-up ID passes that
  // check and the failure comes from inspecting it.
  add("capture of a missing Checkpoint", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId cp = quorl::test::oid(id::ObjectKind::Checkpoint, 0x93);
    const id::ObjectId e = lab.emit(capture(lab, b, cp, b.base, policy(lab, {"f"})), Emit().bare());
    return Expect{"captured Checkpoint " + cp.to_string() + " is invalid: " +
                      checkpoint::inspect_checkpoint(lab.repo(), cp).error().message(),
                  e};
  });
  // The recorded parent is among the two, which is not enough: a capture adds one step to one
  // line. A Checkpoint with several parents would be a merge that the Event does not mention.
  add("capture with two parents", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId other = lab.checkpoint("other");
    const id::ObjectId cp = lab.checkpoint("w", {b.base, other});
    const id::ObjectId e = lab.emit(capture(lab, b, cp, b.base, policy(lab, {"f"})), Emit().bare());
    return Expect{"captured Checkpoint " + cp.to_string() + " does not have the recorded sole parent " + b.base.to_string(),
                  e};
  });
  // The captured Checkpoint and its parent can both be read; the gap lies one step further up. It
  // shows when the walk goes from the parent towards the Run's base, so the cause names the lost
  // Checkpoint and not one that the Event names.
  add("capture whose parent has a broken ancestry", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId lost = lab.checkpoint("lost", {b.base});
    const id::ObjectId parent = lab.checkpoint("parent", {lost});
    // Removed after the parent was built on it, since the parent is made from its ID. Of base,
    // lost, parent and captured Checkpoint, the second is now the hole.
    lab.remove(lost);
    const id::ObjectId cp = lab.checkpoint("w", {parent});
    const id::ObjectId e = lab.emit(capture(lab, b, cp, parent, policy(lab, {"f"})), Emit().bare());
    return Expect{"captured Checkpoint has invalid ancestry: " + missing(lost), e};
  });
  // The captured Checkpoint does have the recorded parent as its sole one, so the pair is
  // consistent. The parent itself is a root beside the base, which puts the capture outside the
  // Run's line.
  add("capture off the Run's line", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId other = lab.checkpoint("other");
    const id::ObjectId cp = lab.checkpoint("w", {other});
    const id::ObjectId e = lab.emit(capture(lab, b, cp, other, policy(lab, {"f"})), Emit().bare());
    return Expect{"captured Checkpoint parent " + other.to_string() + " does not descend from Run " + b.run.to_string() +
                      " base " + b.base.to_string(),
                  e};
  });
  // The fitting statistics for this Checkpoint are {1, 1, 0, 1, 0, 0}, as the accepted captures
  // use; here the first count is 2. The numbers are recomputed from the Checkpoints, so a single
  // wrong count is enough.
  add("capture statistics that do not match", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId cp = lab.checkpoint("w", {b.base});
    const id::ObjectId e = lab.emit(capture(lab, b, cp, b.base, policy(lab, {"f"}), {2, 1, 0, 1, 0, 0}), Emit().bare());
    return Expect{"capture statistics do not match Checkpoint " + cp.to_string(), e};
  });
  // The Checkpoint holds f while the policy tracks g. The statistics are right, so this check is
  // reached after theirs. Paths appear in reasons as lists of bytes: 102 is the letter f.
  add("capture of an untracked path", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto p = policy(lab, {"g"});
    const id::ObjectId cp = lab.checkpoint("w", {b.base});
    const id::ObjectId e = lab.emit(capture(lab, b, cp, b.base, p, {1, 1, 0, 1, 0, 0}), Emit().bare());
    return Expect{"captured Checkpoint " + cp.to_string() + " contains a path absent from Capture Policy " +
                      p.to_string() + ": [102]",
                  e};
  });
  // The second capture builds on the first and descends from the failure, which is what a salvage
  // needs. No policy Event comes before either, so a capture may name a policy in a Workspace
  // where none has been set.
  add("capture, then a salvage capture after the end", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto p = policy(lab, {"f"});
    const id::ObjectId cp = lab.checkpoint("w", {b.base});
    lab.emit(capture(lab, b, cp, b.base, p, {1, 1, 0, 1, 0, 0}), Emit().bare());
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt}, Emit().bare());
    lab.emit(capture(lab, b, lab.checkpoint("x", {cp}), cp, p, {1, 1, 0, 1, 0, 0}), Emit().bare());
    return Expect{"ok", std::nullopt};
  });
  auto restore = [](HistoryLab& lab, const Basics& b, std::optional<capture_policy::CapturePolicyId> bound,
                    std::string path, const id::ObjectId& source, std::optional<h::RestoredPathEntry> entry) {
    // The digest exists in two forms: with a bound policy it covers that policy as well, without
    // one it is the legacy form. Choosing by the optional keeps it from being read when empty, and
    // the digest is taken before the path is moved into the Event.
    const digest::Digest d =
        bound ? operation::workspace_restore_request_digest(b.run, kWorkspace, source, *bound, path)
              : operation::legacy_workspace_restore_request_digest(b.run, kWorkspace, source, path);
    return h::WorkspacePathRestored{b.run, kWorkspace, source, bound, std::move(path), entry, lab.mutation(b.actor, d)};
  };
  // The content "base" gives the entry that the base Checkpoint has at f, a plain file that is not
  // executable; another content gives an entry of the same shape with a different Blob.
  auto entry_f = [](HistoryLab& lab, const std::string& content) {
    return h::RestoredPathEntry::make(object::EntryKind::File, false, lab.blob(content)).value();
  };
  // The restore is consistent with itself: its digest is computed over the policy it binds. That
  // policy is stored but was not set in the Workspace, so the comparison with the current policy
  // refuses it.
  add("restore bound to another policy", [restore, entry_f](HistoryLab& lab) {
    Basics b = lab.basics();
    const auto p = policy(lab, {"f"});
    const auto q = policy(lab, {"f", "g"});
    lab.emit(wrapped_policy_set(lab, b, p));
    const id::ObjectId e = lab.emit(restore(lab, b, q, "f", b.base, entry_f(lab, "base")));
    return Expect{"Workspace " + kWorkspace.to_string() + " restore bound Capture Policy " + q.to_string() +
                      ", current policy is " + p.to_string(),
                  e};
  });
  // No policy was set beforehand, yet the reason is about the digest, which shows that it is
  // checked before the Workspace's policy is consulted. The recorded entry is the right one.
  add("restore with a foreign request digest", [restore, entry_f](HistoryLab& lab) {
    Basics b = lab.basics();
    const auto p = policy(lab, {"f"});
    h::WorkspacePathRestored x = restore(lab, b, p, "f", b.base, entry_f(lab, "base"));
    x.mutation = lab.mutation(b.actor, digest::Digest{});
    const id::ObjectId e = lab.emit(x);
    return Expect{"Workspace restore Operation request digest does not match its retained request fields", e};
  });
  // A legacy restore names no policy and so depends on the Workspace having one to judge the path
  // by. The entry and digest are right, which leaves the absent policy as the fault.
  add("legacy restore before any policy", [restore, entry_f](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e = lab.emit(restore(lab, b, std::nullopt, "f", b.base, entry_f(lab, "base")), Emit().bare());
    return Expect{"legacy Workspace " + kWorkspace.to_string() + " restore occurred before a Capture Policy was established",
                  e};
  });
  // As with a bound restore, the envelope is replaced by one with a default digest. The legacy
  // form is compared with its own kind of digest and has its own wording.
  add("legacy restore with a foreign digest", [restore, entry_f](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(policy_set(lab, b, policy(lab, {"f"})), Emit().bare());
    h::WorkspacePathRestored x = restore(lab, b, std::nullopt, "f", b.base, entry_f(lab, "base"));
    x.mutation = lab.mutation(b.actor, digest::Digest{});
    const id::ObjectId e = lab.emit(x, Emit().bare());
    return Expect{"legacy Workspace restore mutation digest does not match its retained request fields", e};
  });
  // The policy tracks f alone. The base has no g either, so recording it as absent is accurate,
  // and the refusal is purely about the path not being tracked.
  add("restore of an untracked path", [restore, entry_f](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(policy_set(lab, b, policy(lab, {"f"})), Emit().bare());
    const id::ObjectId e = lab.emit(restore(lab, b, std::nullopt, "g", b.base, std::nullopt), Emit().bare());
    return Expect{"Workspace " + kWorkspace.to_string() + " restored an untracked path", e};
  });
  // The path is tracked and the digest is computed over the made-up source, so both pass. The
  // source has to be read to learn what the path looked like there, and that is where it stops.
  add("restore from a missing Checkpoint", [restore](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(policy_set(lab, b, policy(lab, {"f"})), Emit().bare());
    const id::ObjectId source = quorl::test::oid(id::ObjectKind::Checkpoint, 0x94);
    const id::ObjectId e = lab.emit(restore(lab, b, std::nullopt, "f", source, std::nullopt), Emit().bare());
    return Expect{"restore source Checkpoint is invalid: " +
                      checkpoint::inspect_checkpoint(lab.repo(), source).error().message(),
                  e};
  });
  // The file f exists in the source with other content. The recorded entry is compared as a whole
  // with what the source holds, so a Blob that differs is enough even if kind and executable flag
  // agree.
  add("restore recording another state", [restore, entry_f](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(policy_set(lab, b, policy(lab, {"f"})), Emit().bare());
    const id::ObjectId e = lab.emit(restore(lab, b, std::nullopt, "f", b.base, entry_f(lab, "other")), Emit().bare());
    return Expect{"restore record does not match the exact source Checkpoint path state", e};
  });
  // A path that the source lacks is restored by removing it, and the Event says so by leaving the
  // entry out. The policy tracks g, so this differs from the untracked row just in that.
  add("restore of a path absent from its source, recorded absent", [restore](HistoryLab& lab) {
    Basics b = lab.basics();
    const auto p = policy(lab, {"f", "g"});
    lab.emit(wrapped_policy_set(lab, b, p));
    lab.emit(restore(lab, b, p, "g", b.base, std::nullopt));
    return Expect{"ok", std::nullopt};
  });

  // -- Rationale and Context Manifests --
  add("provenance mutation by an unregistered Actor", [](HistoryLab& lab) {
    // The Rationale is stored with this Actor as its declarer and the envelope takes the same, so
    // the two agree. The reason starts with the Event kind, since the check is shared by the
    // provenance Events.
    Basics b = lab.basics(true);
    const h::ActorId ghost = lab.actor("ghost");
    const provenance::Rationale r = rationale(lab, ghost, provenance::ProvenanceSubject::change(b.change));
    const id::ObjectId e = lab.emit(attach(lab, r), Emit().bare());
    return Expect{"rationale_attached mutation references unregistered Actor " + ghost.to_string(), e};
  });
  // With no parents, the Event lacks the registration and also the creation of its subject. The
  // expected reason shows that the Actor is checked before the subject.
  add("provenance mutation concurrent with its Actor's registration", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e = lab.emit(
        attach(lab, rationale(lab, b.actor, provenance::ProvenanceSubject::change(b.change))), Emit().bare().parents({}));
    return Expect{"provenance mutation does not descend from its Actor registration", e};
  });
  // The two Rationales have different subjects and so different IDs, which keeps the rule on
  // repeated attachment out of it. Unwrapped Events have no wrapper key, so the key compared is
  // the one in their own mutation envelope.
  add("provenance key reused", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId first = lab.emit(
        attach(lab, rationale(lab, b.actor, provenance::ProvenanceSubject::change(b.change)), "k"), Emit().bare());
    const id::ObjectId second = lab.emit(
        attach(lab, rationale(lab, b.actor, provenance::ProvenanceSubject::run(b.run)), "k"), Emit().bare());
    return Expect{"idempotency key `k` for Actor " + b.actor.to_string() + " is reused by Events " + first.to_string() +
                      " and " + second.to_string(),
                  second};
  });
  // The same object attached again. In the key row above it is the key that repeats and the object
  // that differs; here it is the other way round.
  add("second attachment of a Rationale", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const provenance::Rationale r = rationale(lab, b.actor, provenance::ProvenanceSubject::change(b.change));
    lab.emit(attach(lab, r), Emit().bare());
    const id::ObjectId e = lab.emit(attach(lab, r), Emit().bare());
    return Expect{"Rationale " + r.id().to_string() + " has more than one attachment Event", e};
  });
  add("Rationale unreadable", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto id = typed<provenance::RationaleId>(0xa1);
    const id::ObjectId e =
        lab.emit(h::RationaleAttached{id, lab.mutation(b.actor, digest::Digest{})}, Emit().bare());
    return Expect{"attached Rationale " + id.to_string() + " cannot be read: " + missing(id.id()), e};
  });
  // The new envelope keeps the Rationale's own request digest and changes the Actor alone. Both
  // Actors are registered, so the comparison between declarer and envelope is what remains.
  add("Rationale declared by another Actor", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const h::ActorId bob = lab.actor("bob");
    lab.emit(h::ActorRegistered{bob}, Emit().bare());
    const provenance::Rationale r = rationale(lab, bob, provenance::ProvenanceSubject::change(b.change));
    h::RationaleAttached a = attach(lab, r);
    a.mutation = lab.mutation(b.actor, r.request_digest());
    const id::ObjectId e = lab.emit(a, Emit().bare());
    return Expect{"Rationale declaring Actor differs from its mutation Actor", e};
  });
  // The counterpart of the row above: the Actor stays and the digest is replaced. Together they
  // show that each half of the envelope is compared with the stored definition.
  add("Rationale with another request digest", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const provenance::Rationale r = rationale(lab, b.actor, provenance::ProvenanceSubject::change(b.change));
    h::RationaleAttached a = attach(lab, r);
    a.mutation = lab.mutation(b.actor, digest::Digest{});
    const id::ObjectId e = lab.emit(a, Emit().bare());
    return Expect{"Rationale mutation request digest does not match its definition", e};
  });
  // From here on, the rows vary the subject of an otherwise valid Rationale. The kinds of subject
  // have lookups of their own, and most come in a pair: unknown to the history, and known but not
  // in the publication's past.
  add("subject: unknown Change", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto c = typed<h::ChangeId>(0xa2);
    return rationale_about(lab, b, provenance::ProvenanceSubject::change(c),
                           "provenance subject references unknown Change " + c.to_string());
  });
  // The attachment hangs off the registration, so its Actor's check passes, while the Change's
  // creation was replayed on another branch.
  add("subject: Change created concurrently", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    return rationale_about(lab, b, provenance::ProvenanceSubject::change(b.change),
                           "provenance publication does not descend from its subject Change creation",
                           std::vector{b.registration});
  });
  add("subject: unknown Run", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto run = typed<h::RunId>(0xa3);
    return rationale_about(lab, b, provenance::ProvenanceSubject::run(run),
                           "provenance subject references unknown Run " + run.to_string());
  });
  // With the Change's creation as parent the publication stops one step short of the Run's start.
  // The start is known to the replay, so the Run is found and its ancestry fails.
  add("subject: Run started concurrently", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    return rationale_about(lab, b, provenance::ProvenanceSubject::run(b.run),
                           "provenance publication does not descend from its subject Run start",
                           std::vector{b.creation});
  });
  add("subject: unknown Candidate", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto run = typed<h::RunId>(0xa4);
    return rationale_about(lab, b, provenance::ProvenanceSubject::candidate(run),
                           "provenance subject references unknown Candidate Run " + run.to_string());
  });
  // The Run exists and is in the past, but it has not completed. A Candidate as a subject means
  // its result, so a Run that is still going has to be named as a Run instead.
  add("subject: active Run as a Candidate", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    return rationale_about(lab, b, provenance::ProvenanceSubject::candidate(b.run),
                           "provenance subject Run " + b.run.to_string() + " is not a Candidate");
  });
  // The completion is replayed before the attachment, so the Run is a Candidate by then; the
  // attachment hangs off its start and has not seen that.
  add("subject: Candidate completed concurrently", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    candidate(lab, b.run, b.base, "r");
    return rationale_about(lab, b, provenance::ProvenanceSubject::candidate(b.run),
                           "provenance publication does not descend from its Candidate completion",
                           std::vector{b.start});
  });
  add("subject: missing Checkpoint", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId cp = quorl::test::oid(id::ObjectKind::Checkpoint, 0xa5);
    return rationale_about(lab, b, provenance::ProvenanceSubject::checkpoint(cp),
                           "provenance subject Checkpoint " + cp.to_string() + " is invalid: " +
                               checkpoint::inspect_checkpoint(lab.repo(), cp).error().message());
  });
  // No Event names this Checkpoint, and the attachment is accepted all the same. Checkpoints are
  // not created by Events, so a Checkpoint as a subject has to be valid and nothing more.
  add("subject: Checkpoint without causal relation", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(attach(lab, rationale(lab, b.actor, provenance::ProvenanceSubject::checkpoint(lab.checkpoint("x")))),
             Emit().bare());
    return Expect{"ok", std::nullopt};
  });
  add("subject: unknown decision Event", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId d = quorl::test::oid(id::ObjectKind::Event, 0xa6);
    return rationale_about(lab, b, provenance::ProvenanceSubject::decision(d),
                           "provenance subject references unknown decision Event " + d.to_string());
  });
  // The Event exists and is in the publication's past, so neither of the other two reasons fits.
  // It is the kind of Event that is wrong: a subject of this sort has to decide a Change.
  add("subject: a Run start as a decision", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    return rationale_about(lab, b, provenance::ProvenanceSubject::decision(b.start),
                           "provenance decision subject " + b.start.to_string() + " is not a Change decision Event");
  });
  // The rejection is replayed first and recognised as a decision. The attachment hangs off the
  // Run's start, next to it, so the comment would be about something its writer had not seen.
  add("subject: decision made concurrently", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId rejected = lab.emit(h::ChangeRejected{b.actor, b.change, std::nullopt}, Emit().bare());
    return rationale_about(lab, b, provenance::ProvenanceSubject::decision(rejected),
                           "provenance publication does not descend from its subject decision Event",
                           std::vector{b.start});
  });
  // In wrapped form the ID belongs to the wrapper, and the rejection is the effect inside. The
  // check for a decision has to look at the effect, or wrapped decisions could not be commented
  // on.
  add("subject: a wrapped rejection is a decision", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const id::ObjectId rejected = lab.emit(h::ChangeRejected{b.actor, b.change, std::nullopt});
    lab.emit(attach(lab, rationale(lab, b.actor, provenance::ProvenanceSubject::decision(rejected))));
    return Expect{"ok", std::nullopt};
  });
  // The Conflict Set is a stored object and is read directly. Its reason lacks the words on
  // provenance subjects that the other kinds begin with.
  add("subject: Conflict Set unreadable", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto set = typed<integration::ConflictSetId>(0xa7);
    return rationale_about(lab, b, provenance::ProvenanceSubject::conflict_set(set),
                           "Conflict Set " + set.to_string() + " cannot be read: " + missing(set.id()));
  });
  // Builds an anchor on a plain file. Giving a comparison Checkpoint turns the side from Exact to
  // After, so the two always fit together and the anchor can be constructed; the fault a row wants
  // is then left for the replay to find.
  auto anchor = [](const id::ObjectId& checkpoint, std::string path, bool executable, const id::ObjectId& blob,
                   std::optional<provenance::SourceByteRange> range,
                   std::optional<id::ObjectId> comparison = std::nullopt) {
    return provenance::ProvenanceSubject::source(
        provenance::SourceAnchor::make(comparison ? provenance::SourceAnchorSide::After : provenance::SourceAnchorSide::Exact,
                                       checkpoint, comparison, std::move(path), object::EntryKind::File, executable,
                                       blob, range)
            .value());
  };
  // The anchored Checkpoint, path and Blob are right, and just the Checkpoint to compare with is
  // absent. It is checked although the anchored content does not depend on it.
  add("source anchor: missing comparison Checkpoint", [anchor](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId other = quorl::test::oid(id::ObjectKind::Checkpoint, 0xa8);
    return rationale_about(lab, b, anchor(b.base, "f", false, lab.blob("base"), std::nullopt, other),
                           "source anchor comparison Checkpoint " + other.to_string() + " is invalid: " +
                               checkpoint::inspect_checkpoint(lab.repo(), other).error().message());
  });
  add("source anchor: missing Checkpoint", [anchor](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId cp = quorl::test::oid(id::ObjectKind::Checkpoint, 0xa9);
    return rationale_about(lab, b, anchor(cp, "f", false, lab.blob("base"), std::nullopt),
                           "source anchor Checkpoint path cannot be resolved: " +
                               checkpoint::inspect_checkpoint(lab.repo(), cp).error().message());
  });
  // The path a/b does not occur in the base, which holds f. It is printed as bytes: 97 for a, 47
  // for the slash and 98 for b.
  add("source anchor: absent path", [anchor](HistoryLab& lab) {
    Basics b = lab.basics(true);
    return rationale_about(lab, b, anchor(b.base, "a/b", false, lab.blob("base"), std::nullopt),
                           "source anchor path [97, 47, 98] is absent");
  });
  // Path and Blob agree with the base, and the executable flag does not. An anchor fixes the whole
  // state of the entry, not merely its content.
  add("source anchor: another entry state", [anchor](HistoryLab& lab) {
    Basics b = lab.basics(true);
    return rationale_about(lab, b, anchor(b.base, "f", true, lab.blob("base"), std::nullopt),
                           "source anchor entry does not match the exact Checkpoint path state");
  });
  // The Blob "base" has 4 bytes. The range starts inside it and ends at 5, one past what it holds,
  // so testing just the start would let it through.
  add("source anchor: range past the end", [anchor](HistoryLab& lab) {
    Basics b = lab.basics(true);
    return rationale_about(lab, b,
                           anchor(b.base, "f", false, lab.blob("base"), provenance::SourceByteRange::make(1, 5).value()),
                           "source anchor byte range 1..5 exceeds Blob length 4");
  });
  // A range of 0 to 4 covers the same 4 bytes completely. The end is exclusive, so an end equal to
  // the length is the largest that is allowed, and the two rows fix the limit from both sides.
  add("source anchor: range to the end", [anchor](HistoryLab& lab) {
    Basics b = lab.basics(true);
    lab.emit(attach(lab, rationale(lab, b.actor, anchor(b.base, "f", false, lab.blob("base"),
                                                        provenance::SourceByteRange::make(0, 4).value()))),
             Emit().bare());
    return Expect{"ok", std::nullopt};
  });
  // The subject is a new Checkpoint, the one kind that needs no Event in the past. The rows can so
  // turn to the entries and the envelope without the subject getting in the way.
  auto manifest = [](HistoryLab& lab, const h::ActorId& actor, std::vector<provenance::ContextEntry> entries) {
    provenance::ContextManifest cm = provenance::ContextManifest::make(
                                         lab.nonce(), actor, provenance::ProvenanceSubject::checkpoint(lab.checkpoint("c")),
                                         std::move(entries))
                                         .value();
    lab.put(cm);
    return cm;
  };
  // Actor and digest are taken from the manifest, so the attachment fits it by construction. Rows
  // that want a mismatch overwrite the envelope afterwards and keep the other half right.
  auto attach_manifest = [](HistoryLab& lab, const provenance::ContextManifest& cm) {
    return h::ContextManifestAttached{provenance::ContextManifestId::from_digest(cm.id().digest),
                                      lab.mutation(cm.declaring_actor_id(), cm.request_digest())};
  };
  add("second attachment of a Context Manifest", [manifest, attach_manifest](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto cm = manifest(lab, b.actor, {provenance::ContextEntry::make("doc", "x", std::nullopt, std::nullopt).value()});
    lab.emit(attach_manifest(lab, cm), Emit().bare());
    const id::ObjectId e = lab.emit(attach_manifest(lab, cm), Emit().bare());
    return Expect{"Context Manifest " + cm.id().to_string() + " has more than one attachment Event", e};
  });
  // The digest is carried over from the manifest and the Actor is exchanged for another registered
  // one. The rule is the same as for a Rationale, with the object named in the wording.
  add("Context Manifest declared by another Actor", [manifest, attach_manifest](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const h::ActorId bob = lab.actor("bob");
    lab.emit(h::ActorRegistered{bob}, Emit().bare());
    const auto cm = manifest(lab, bob, {provenance::ContextEntry::make("doc", "x", std::nullopt, std::nullopt).value()});
    h::ContextManifestAttached a = attach_manifest(lab, cm);
    a.mutation = lab.mutation(b.actor, cm.request_digest());
    const id::ObjectId e = lab.emit(a, Emit().bare());
    return Expect{"Context Manifest declaring Actor differs from its mutation Actor", e};
  });
  // This entry carries a Blob ID in place of inline text, and the Blob does not exist. The Blobs
  // of the entries are read at the attachment, so a manifest cannot enter history with content
  // that is gone.
  add("Context Manifest naming a missing Blob", [manifest, attach_manifest](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId blob = quorl::test::oid(id::ObjectKind::Blob, 0xaa);
    const auto cm = manifest(lab, b.actor, {provenance::ContextEntry::make("doc", std::nullopt, std::nullopt, blob).value()});
    const id::ObjectId e = lab.emit(attach_manifest(lab, cm), Emit().bare());
    return Expect{"Context Manifest Blob " + blob.to_string() + " cannot be read: " + missing(blob), e};
  });
  // The Blob is stored this time, so its read succeeds, and the default digest is what differs
  // from the one the manifest yields.
  add("Context Manifest with another request digest", [manifest, attach_manifest](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto cm = manifest(lab, b.actor, {provenance::ContextEntry::make("doc", std::nullopt, std::nullopt, lab.blob("x")).value()});
    h::ContextManifestAttached a = attach_manifest(lab, cm);
    a.mutation = lab.mutation(b.actor, digest::Digest{});
    const id::ObjectId e = lab.emit(a, Emit().bare());
    return Expect{"Context Manifest mutation request digest does not match its definition", e};
  });

  // -- Selection Decisions --
  add("selection by another Actor than the mutation's", [](HistoryLab& lab) {
    // The decision is by the second Actor and its Event's envelope by the first, both registered.
    // The digest is kept in step with the decision, so the comparison of the Actors is reached and
    // fails.
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const h::ActorId bob = lab.actor("bob");
    lab.emit(h::ActorRegistered{bob}, Emit().bare());
    const auto d = decision(lab, bob, b.change, b.run, result, {b.run});
    h::ChangeSelected s = select(lab, d, result);
    s.mutation = lab.mutation(b.actor, d.request_digest());
    const id::ObjectId e = lab.emit(s, Emit().bare());
    return Expect{"Selection Decision Actor differs from its mutation Actor", e};
  });
  // Only the digest is exchanged; Actor, Change, Run and target agree. A selection binds a stored
  // decision, and this digest is what ties the envelope to that decision's content.
  add("selection with another request digest", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const auto d = decision(lab, b.actor, b.change, b.run, result, {b.run});
    h::ChangeSelected s = select(lab, d, result);
    s.mutation = lab.mutation(b.actor, digest::Digest{});
    const id::ObjectId e = lab.emit(s, Emit().bare());
    return Expect{"Selection Decision mutation request digest does not match its definition", e};
  });
  // The target stands both in the stored decision and in the Event, and the two must agree.
  // Whether either is the Candidate's result is a later check with its own row.
  add("selection of another target than decided", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const auto d = decision(lab, b.actor, b.change, b.run, result, {b.run});
    const id::ObjectId e = lab.emit(select(lab, d, b.base), Emit().bare());
    return Expect{"Selection Decision target " + result.to_string() + " differs from Event target " + b.base.to_string(), e};
  });
  // The decision object can name a Change that nobody created, since storing it checks no
  // references. Event and decision agree on their target, so the lookup of the Change is reached.
  add("selection of an unknown Change", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto c = typed<h::ChangeId>(0xb1);
    const auto d = decision(lab, b.actor, c, b.run, b.base, {b.run});
    const id::ObjectId e = lab.emit(select(lab, d, b.base), Emit().bare());
    return Expect{"Selection Decision references unknown Change " + c.to_string(), e};
  });
  // A selection is one more kind of decision and falls under the same rule of one decision for a
  // Change, with the same wording as acceptance and rejection.
  add("selection of a decided Change", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const id::ObjectId rejected = lab.emit(h::ChangeRejected{b.actor, b.change, std::nullopt}, Emit().bare());
    const id::ObjectId e = lab.emit(select(lab, decision(lab, b.actor, b.change, b.run, result, {b.run}), result), Emit().bare());
    return Expect{"Change " + b.change.to_string() + " has multiple decision Events (" + rejected.to_string() + " and " +
                      e.to_string() + ")",
                  e};
  });
  // The parent is the registration, so creation and completion are both outside the past. As with
  // an acceptance, the creation is reported, being checked first.
  add("selection concurrent with the Change's creation", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const id::ObjectId e = lab.emit(select(lab, decision(lab, b.actor, b.change, b.run, result, {b.run}), result),
                                    Emit().bare().parents({b.registration}));
    return Expect{"Selection Decision does not descend from its Change creation", e};
  });
  add("selection of an unknown Candidate", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const auto run = typed<h::RunId>(0xb2);
    const id::ObjectId e = lab.emit(select(lab, decision(lab, b.actor, b.change, run, b.base, {run}), b.base), Emit().bare());
    return Expect{"Selection Decision references unknown Candidate Run " + run.to_string(), e};
  });
  // The same rule as for an acceptance, where the wording says selected in place of accepted. The
  // second Change exists, and the Run lists itself among the observed Candidates, so just the
  // owner is wrong.
  add("selection of another Change's Candidate", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const h::ChangeId c2 = lab.change(b.actor);
    lab.emit(h::ChangeCreated{c2}, Emit().bare());
    const id::ObjectId e = lab.emit(select(lab, decision(lab, b.actor, c2, b.run, result, {b.run}), result), Emit().bare());
    return Expect{"Candidate Run " + b.run.to_string() + " belongs to Change " + b.change.to_string() +
                      ", not selected Change " + c2.to_string(),
                  e};
  });
  // The Run has started and not ended. The decision can still be written with it as the choice, so
  // it is the replay that has to find out that there is no result to select.
  add("selection of an active Run", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    const id::ObjectId e = lab.emit(select(lab, decision(lab, b.actor, b.change, b.run, b.base, {b.run}), b.base), Emit().bare());
    return Expect{"Run " + b.run.to_string() + " is not a Candidate", e};
  });
  // Decision and Event both name the base, so they agree with each other and pass the earlier
  // comparison. The Run's recorded result is something else, which a check of those two alone
  // would miss.
  add("selected target differs from the result", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const id::ObjectId e = lab.emit(select(lab, decision(lab, b.actor, b.change, b.run, b.base, {b.run}), b.base), Emit().bare());
    return Expect{"selected target " + b.base.to_string() + " differs from Candidate Run " + b.run.to_string() +
                      " result " + result.to_string(),
                  e};
  });
  add("selection concurrent with the completion", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const id::ObjectId e = lab.emit(select(lab, decision(lab, b.actor, b.change, b.run, result, {b.run}), result),
                                    Emit().bare().parents({b.start}));
    return Expect{"Selection Decision does not descend from its Candidate completion", e};
  });
  // Two Runs of the Change have completed as Candidates before the selection, while the decision
  // lists just the chosen one. The list has to equal the Candidates in the Event's past, so that a
  // decision cannot hide an alternative it had seen.
  add("selection missing an observed Candidate", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    auto [r2, s2] = second_run(lab, b);
    candidate(lab, r2, b.base, "r2");
    const id::ObjectId e = lab.emit(select(lab, decision(lab, b.actor, b.change, b.run, result, {b.run}), result), Emit().bare());
    return Expect{"Selection Decision observed Candidate cut does not match causal history", e};
  });
  // The Evidence ID was not attached by any Event. A citation is looked up among the published
  // Evidence, so the reason speaks of publication and not of an unreadable object.
  add("selection citing unpublished Evidence", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const auto ev = typed<evidence::EvidenceId>(0xb3);
    const id::ObjectId e = lab.emit(
        select(lab, decision(lab, b.actor, b.change, b.run, result, {b.run}, std::vector{ev}), result), Emit().bare());
    return Expect{"Selection Decision references unpublished Evidence " + ev.to_string(), e};
  });
  // The attachment and the selection are siblings, both hanging off the completion. The Evidence
  // is replayed first and so is published, but the selection does not have it in its past.
  add("selection concurrent with cited Evidence", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const evidence::EvidenceId ev = lab.evidence(b.actor, b.run, result);
    lab.emit(h::EvidenceAttached{ev}, Emit().bare().parents({done}));
    const id::ObjectId e = lab.emit(
        select(lab, decision(lab, b.actor, b.change, b.run, result, {b.run}, std::vector{ev}), result),
        Emit().bare().parents({done}));
    return Expect{"Selection Decision does not descend from referenced Evidence", e};
  });
  add("selection citing an unpublished Rationale", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const auto ra = typed<provenance::RationaleId>(0xb4);
    const id::ObjectId e = lab.emit(
        select(lab, decision(lab, b.actor, b.change, b.run, result, {b.run}, std::nullopt, std::vector{ra}), result),
        Emit().bare());
    return Expect{"Selection Decision references unpublished Rationale " + ra.to_string(), e};
  });
  // The same pair of siblings for a Rationale. Its subject, the Run, is in the past of both, so
  // the attachment itself is valid and the fault lies with the selection that cites it.
  add("selection concurrent with a cited Rationale", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const provenance::Rationale ra = rationale(lab, b.actor, provenance::ProvenanceSubject::run(b.run));
    lab.emit(attach(lab, ra), Emit().bare().parents({done}));
    // The object's general ID is turned into the typed one that a decision cites; both share the
    // digest, so the citation does match the attached Rationale.
    const auto ra_id = provenance::RationaleId::from_digest(ra.id().digest);
    const id::ObjectId e = lab.emit(
        select(lab, decision(lab, b.actor, b.change, b.run, result, {b.run}, std::nullopt, std::vector{ra_id}), result),
        Emit().bare().parents({done}));
    return Expect{"Selection Decision does not descend from referenced Rationale", e};
  });
  // Selections move main just as acceptances do and go through the same comparison with the
  // current revision. The expected previous Event is real and in the past, but main is unborn.
  add("first selection expecting a previous main", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    auto [result, done] = candidate(lab, b.run, b.base, "r");
    const id::ObjectId e =
        lab.emit(select(lab, decision(lab, b.actor, b.change, b.run, result, {b.run}), result, b.start), Emit().bare());
    return Expect{"canonical main update expected previous Event " + opt(b.start) + ", current revision is None", e};
  });
  // An acceptance and a selection follow each other on one main line: the selection expects the
  // acceptance's Event and builds on its target. The observed list names the Candidate of the
  // second Change and leaves out the one accepted earlier, so the list is per Change.
  add("selection after an acceptance", [](HistoryLab& lab) {
    Basics b = lab.basics(true);
    Main main = accept_main(lab, b, true);
    const h::ChangeId c2 = lab.change(b.actor);
    lab.emit(h::ChangeCreated{c2}, Emit().bare());
    const h::RunId r2 = lab.run(c2, b.actor, main.target);
    lab.emit(h::RunStarted{r2}, Emit().bare());
    auto [result, done] = candidate(lab, r2, main.target, "r2");
    lab.emit(select(lab, decision(lab, b.actor, c2, r2, result, {r2}), result, main.acceptance), Emit().bare());
    return Expect{"ok", std::nullopt};
  });

  // -- Relations --
  auto relate = [](HistoryLab& lab, const h::ActorId& envelope, relation::RelationDeclarationV1 declaration,
                   Emit e = Emit()) {
    // Envelope and declaration each have an Actor. Setting the envelope's apart from the
    // declaration's lets a row give the wrapper a registered Actor, so that it passes admission
    // and the check on the declaring Actor is reached.
    e.actor(envelope);
    return lab.emit(h::RelationDeclared{std::move(declaration)}, e);
  };
  add("relation declared by an unknown Actor", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    auto [r2, s2] = second_run(lab, b, false);
    const h::ActorId ghost = lab.actor("ghost");
    const id::ObjectId e = relate(lab, b.actor, declare(ghost, RelationKind::DerivedFrom, RelationEndpoint::run(r2),
                                                        RelationEndpoint::run(b.run)));
    return Expect{"Relation declaration references unknown Actor " + ghost.to_string(), e};
  });
  // The first Run is failed before the second starts, so the relation itself is sound. The
  // declaring Actor's registration lies beside that line, and the parent s2 keeps it there.
  add("relation declared concurrently with its Actor's registration", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt});
    auto [r2, s2] = second_run(lab, b, false);
    auto [bob, registration] = concurrent_actor(lab, "bob", false);
    const id::ObjectId e =
        relate(lab, b.actor,
               declare(bob, RelationKind::DerivedFrom, RelationEndpoint::run(r2), RelationEndpoint::run(b.run)),
               Emit().parents({s2}));
    return Expect{"Relation declaration does not descend from its Actor registration", e};
  });
  // The subject Run is known and the antecedent is not. The reason does not say which end of the
  // relation was at fault, it names the Run.
  add("relation to an unknown Run", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    const auto run = typed<h::RunId>(0xc1);
    const id::ObjectId e = relate(lab, b.actor, declare(b.actor, RelationKind::DerivedFrom, RelationEndpoint::run(b.run),
                                                        RelationEndpoint::run(run)));
    return Expect{"Relation declaration references unknown Run " + run.to_string(), e};
  });
  // The declaration hangs off the first Run's start. The second Run is known from replay order, so
  // it is found, but its start is on the line that the declaration passes by.
  add("relation concurrent with its subject Run's start", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt});
    auto [r2, s2] = second_run(lab, b, false);
    const id::ObjectId e =
        relate(lab, b.actor,
               declare(b.actor, RelationKind::DerivedFrom, RelationEndpoint::run(r2), RelationEndpoint::run(b.run)),
               Emit().parents({b.start}));
    return Expect{"Relation declaration does not descend from its subject Run start", e};
  });
  // A relation to an earlier Run presupposes that this Run is over. Both Runs are started and in
  // the past here, and the reason begins with the kind of relation.
  add("relation to a Run that has not ended", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    auto [r2, s2] = second_run(lab, b, false);
    const id::ObjectId e = relate(lab, b.actor, declare(b.actor, RelationKind::FixesFailureFrom, RelationEndpoint::run(r2),
                                                        RelationEndpoint::run(b.run)));
    return Expect{"fixes_failure_from antecedent Run " + b.run.to_string() + " is not terminal", e};
  });
  // By the time of the declaration the antecedent has failed, so it counts as terminal. But the
  // retry was started before that failure and cannot have been made in answer to it. The Event
  // blamed is therefore the start of the second Run, not the declaration.
  add("relation whose subject started before its antecedent ended", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    auto [r2, s2] = second_run(lab, b, false);
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt});
    relate(lab, b.actor,
           declare(b.actor, RelationKind::RetryOf, RelationEndpoint::run(r2), RelationEndpoint::run(b.run)));
    return Expect{"related Run start does not descend from its antecedent terminal Event", s2};
  });
  // The antecedent has ended and the second Run starts after it, so the order is right. The end
  // was a success, though, and there is no failure to fix.
  add("fixes_failure_from a completed Run", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    lab.emit(h::RunCompleted{b.run, b.base});
    auto [r2, s2] = second_run(lab, b, false);
    const id::ObjectId e = relate(lab, b.actor, declare(b.actor, RelationKind::FixesFailureFrom, RelationEndpoint::run(r2),
                                                        RelationEndpoint::run(b.run)));
    return Expect{"fixes_failure_from antecedent must be a failed Run", e};
  });
  // A retry repeats an attempt at the same Change. The antecedent has failed and the order is
  // right, and the second Run belongs to a Change created in between.
  add("retry_of across Changes", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    lab.emit(h::RunFailed{b.run, std::nullopt, std::nullopt});
    const h::ChangeId c2 = lab.change(b.actor);
    lab.emit(h::ChangeCreated{c2});
    const h::RunId r2 = lab.run(c2, b.actor, b.base);
    lab.emit(h::RunStarted{r2});
    const id::ObjectId e = relate(lab, b.actor, declare(b.actor, RelationKind::RetryOf, RelationEndpoint::run(r2),
                                                        RelationEndpoint::run(b.run)));
    return Expect{"retry_of Runs must belong to the same Change", e};
  });
  add("depends_on an unknown Change", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    const auto c = typed<h::ChangeId>(0xc2);
    const id::ObjectId e = relate(lab, b.actor, declare(b.actor, RelationKind::DependsOn, RelationEndpoint::change(b.change),
                                                        RelationEndpoint::change(c)));
    return Expect{"Relation declaration references unknown Change " + c.to_string(), e};
  });
  // The new Change is created from the registration, while the declaration hangs off b.start. The
  // subject's creation is in its past and the antecedent's is not, and the wording tells the two
  // ends apart.
  add("depends_on a Change created concurrently", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    const h::ChangeId c2 = lab.change(b.actor);
    lab.emit(h::ChangeCreated{c2}, Emit().parents({b.registration}));
    const id::ObjectId e =
        relate(lab, b.actor,
               declare(b.actor, RelationKind::DependsOn, RelationEndpoint::change(b.change), RelationEndpoint::change(c2)),
               Emit().parents({b.start}));
    return Expect{"Relation declaration does not descend from its antecedent Change creation", e};
  });
  // The same declaration is emitted twice. The second is refused by what it says, kind and both
  // ends, and the reason points at the Event that holds the relation already.
  add("relation recorded twice", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    const h::ChangeId c2 = lab.change(b.actor);
    lab.emit(h::ChangeCreated{c2});
    auto d = declare(b.actor, RelationKind::DependsOn, RelationEndpoint::change(b.change), RelationEndpoint::change(c2));
    const id::ObjectId first = relate(lab, b.actor, d);
    const id::ObjectId second = relate(lab, b.actor, d);
    return Expect{"depends_on relation from Change(" + b.change.debug() + ") to Change(" + c2.debug() +
                      ") is already recorded by Event " + first.to_string(),
                  second};
  });
  // Each declaration is valid on its own, and the second one closes the circle. Refused is the
  // Event that closes it, whichever of the two Changes the reason names.
  add("depends_on cycle", [relate](HistoryLab& lab) {
    Basics b = lab.basics();
    const h::ChangeId c2 = lab.change(b.actor);
    lab.emit(h::ChangeCreated{c2});
    relate(lab, b.actor,
           declare(b.actor, RelationKind::DependsOn, RelationEndpoint::change(b.change), RelationEndpoint::change(c2)));
    const id::ObjectId e = relate(
        lab, b.actor, declare(b.actor, RelationKind::DependsOn, RelationEndpoint::change(c2), RelationEndpoint::change(b.change)));
    // The walk starts at the smaller Change and meets the other's antecedent on its path.
    return Expect{"depends_on relation graph contains a cycle through " + std::min(b.change, c2).to_string(), e};
  });

  // -- Tags --
  auto tag_of = [](const h::ActorId& actor, std::string name, const id::ObjectId& event, const id::ObjectId& cp) {
    return h::TagCreated{tag::TagDefinitionV1::make(actor, std::move(name), event, cp).value()};
  };
  // The envelope is given to a registered Actor, otherwise the wrapper's admission would refuse
  // the Event for its unknown Actor first. The target pair is the right one.
  add("Tag by an unknown Actor", [tag_of](HistoryLab& lab) {
    Basics b = lab.basics();
    Main main = accept_main(lab, b);
    const h::ActorId ghost = lab.actor("ghost");
    const id::ObjectId e = lab.emit(tag_of(ghost, "v1", main.acceptance, main.target), Emit().actor(b.actor));
    return Expect{"Tag `v1` references unknown Actor " + ghost.to_string(), e};
  });
  // The completion is the last Event before the acceptance that moved main, so the Tag stops one
  // step short of its target. Main has moved by replay order, and the pair is right.
  add("Tag concurrent with its target main Event", [tag_of](HistoryLab& lab) {
    Basics b = lab.basics();
    Main main = accept_main(lab, b);
    const id::ObjectId e =
        lab.emit(tag_of(b.actor, "v1", main.acceptance, main.target), Emit().parents({main.completion}));
    return Expect{"Tag creation does not descend from its target canonical main Event", e};
  });
  // The beginning starts a Run but accepts nothing, so there is no main to tag. The pair names an
  // Event and a Checkpoint that both exist, which does not help.
  add("Tag while main is unborn", [tag_of](HistoryLab& lab) {
    Basics b = lab.basics();
    const id::ObjectId e = lab.emit(tag_of(b.actor, "v1", b.start, b.base));
    return Expect{"Tag `v1` was created while canonical main was unborn", e};
  });
  // The Event is the one main is at, and the Checkpoint is the older base. The pair is compared as
  // a whole, so one right half is not enough.
  add("Tag of another state than main's", [tag_of](HistoryLab& lab) {
    Basics b = lab.basics();
    Main main = accept_main(lab, b);
    const id::ObjectId e = lab.emit(tag_of(b.actor, "v1", main.acceptance, b.base));
    return Expect{"Tag `v1` target pair is not the exact canonical main state at creation", e};
  });
  // The second Tag is equal to the first, target included, and is refused nonetheless. A name is
  // bound once, and repeating the binding is no exception.
  add("Tag name bound twice", [tag_of](HistoryLab& lab) {
    Basics b = lab.basics();
    Main main = accept_main(lab, b);
    const id::ObjectId first = lab.emit(tag_of(b.actor, "v1", main.acceptance, main.target));
    const id::ObjectId e = lab.emit(tag_of(b.actor, "v1", main.acceptance, main.target));
    return Expect{"Tag `v1` is already bound by Event " + first.to_string(), e};
  });

  // -- Binding of wrappers to their effects --
  add("operation Actor differs from the effect's", [](HistoryLab& lab) {
    // Both Actors are registered, so admission has no objection to the envelope. The binding check
    // then compares it with the Actor found in the effect, here the one who made the Change.
    Basics b = lab.basics();
    const h::ActorId bob = lab.actor("bob");
    lab.emit(h::ActorRegistered{bob});
    const id::ObjectId e = lab.emit(h::ChangeCreated{lab.change(b.actor)}, Emit().actor(bob));
    return Expect{"Operation Actor " + bob.to_string() + " does not match change_created effect Actor " + b.actor.to_string(),
                  e};
  });
  // The effect of a registration is the Actor being registered, so it must be wrapped under that
  // same Actor. An Actor already in the history cannot register another on its behalf.
  add("registration wrapped under another Actor", [](HistoryLab& lab) {
    const h::ActorId a = lab.actor("a");
    lab.emit(h::ActorRegistered{a});
    const h::ActorId c = lab.actor("c");
    const id::ObjectId e = lab.emit(h::ActorRegistered{c}, Emit().actor(a));
    return Expect{"Operation Actor " + a.to_string() + " does not match actor_registered effect Actor " + c.to_string(), e};
  });
  // Both Leases belong to the same Run and are active, and the target is a Lease acquisition in
  // the past of the release. It is the wrong one: the target has to concern the very Lease that is
  // released.
  add("Lease release compensating another Lease", [acquire](HistoryLab& lab) {
    Basics b = lab.basics();
    const lease::LeaseId one = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "a");
    const id::ObjectId acquired = lab.emit(h::LeaseAcquired{one});
    const lease::LeaseId two = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "b");
    lab.emit(h::LeaseAcquired{two});
    const id::ObjectId e = lab.emit(h::LeaseReleased{two}, Emit().compensates(acquired));
    return Expect{"Lease release for " + two.to_string() +
                      " does not compensate an acquisition or renewal of that exact Lease",
                  e};
  });
  // A release may undo the renewal as well as the acquisition, so long as it is the same Lease.
  // Together with the row above, this shows that the Lease is compared and either kind of Event is
  // taken.
  add("Lease release compensating its renewal", [acquire](HistoryLab& lab) {
    Basics b = lab.basics();
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "a");
    lab.emit(h::LeaseAcquired{l});
    const id::ObjectId renewed = lab.emit(h::LeaseRenewed{l, at(lab.peek_time().seconds + 60)});
    lab.emit(h::LeaseReleased{l}, Emit().compensates(renewed));
    return Expect{"ok", std::nullopt};
  });
  // The target is a known ancestor, so the admission checks on compensation pass. An Intent
  // release has a single possible target, the reservation of that Intent, as there are no
  // renewals.
  add("Intent release compensating another Event", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const intent::IntentReservationId i = lab.intent(b.run);
    lab.emit(h::IntentReserved{i});
    const id::ObjectId e = lab.emit(h::IntentReleased{i}, Emit().compensates(b.start));
    return Expect{"Intent release for " + i.to_string() + " does not compensate the reservation of that exact Intent", e};
  });
  // The target is again a valid ancestor. The kind of effect is what rules it out: a rejection is
  // not the undoing of another Event, so no target would be accepted.
  add("rejection that compensates", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const id::ObjectId e = lab.emit(h::ChangeRejected{b.actor, b.change, std::nullopt}, Emit().compensates(b.start));
    return Expect{"change_rejected has no defined native compensation semantics", e};
  });
  // The digest is set by hand in place of the one that the Emit works out by itself. The Change is
  // valid, so nothing but the recomputation from the request can refuse it.
  add("operation whose digest is not its request's", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const id::ObjectId e = lab.emit(h::ChangeCreated{lab.change(b.actor)}, Emit().digest(digest::Digest{}));
    return Expect{"change_created Operation request digest does not match its semantic request", e};
  });
  add("Lease release whose digest leaves out its compensation", [acquire](HistoryLab& lab) {
    Basics b = lab.basics();
    const lease::LeaseId l = acquire(lab, b.actor, b.run, lease::LeaseMode::Advisory, "a");
    const id::ObjectId acquired = lab.emit(h::LeaseAcquired{l});
    // The digest is made for the same release at the same Timestamp, just without a target. It has
    // to be taken before the emit, while peek_time still gives the time that the release will
    // carry; otherwise the two could differ in more than the compensation.
    const digest::Digest plain = lab.native_digest(h::LeaseReleased{l}, lab.peek_time(), std::nullopt);
    const id::ObjectId e = lab.emit(h::LeaseReleased{l}, Emit().compensates(acquired).digest(plain));
    return Expect{"lease_released Operation request digest does not match its semantic request", e};
  });
  // These effects carry a mutation envelope with a request digest inside, which is checked against
  // the stored definition. Wrapped without any override, such an Event has to replay as it is, so
  // the wrapper's digest check and the inner one do not get in each other's way.
  add("mutation types keep their own digest check", [](HistoryLab& lab) {
    Basics b = lab.basics();
    const provenance::Rationale r = rationale(lab, b.actor, provenance::ProvenanceSubject::change(b.change));
    lab.emit(attach(lab, r));
    return Expect{"ok", std::nullopt};
  });

  return r;
}

// One test runs the whole table, so a new rule needs just a row with its history, reason and
// Event. The rows that expect ok matter as much as the refusals: they fix the near side of a limit
// that a stricter check would overstep.
TEST(ReplayRules, EachRuleRefusesWithItsReason) {
  expect_each_replay(rows());
}

}  // namespace replay_rules_test
}  // namespace
}  // namespace quorl::ledger::test
