/*
 * Works out which Actor, Change and Run an Event is filed under by following its semantic payload
 * into the snapshot's records, then builds views, headings, filter identities and summaries from
 * the result. Two parallel visitors do the filing: view_filing takes the Actor from the payload or
 * the record it names, while identity_filing is handed an Actor resolved beforehand by
 * semantic_effect_actor_id. The public functions find the Event first, unwrap it with
 * semantic_payload, and only then run a visitor. A missing record is returned as a failure through
 * QUORL_TRY, so callers see either a complete result or a reason tied to the Event. The snapshot
 * is only read.
 */
#include "ledger/views/event_views.hpp"

#include <string_view>
#include <utility>

#include "base/overloaded.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace {

using history::EventPayload;

// Lookups of one Event's records, each failing with the caller's reason.
class Lookups {
 public:
  // Keeps references to both arguments, so a Lookups must not outlive them. The callers here build
  // it as a temporary within a single call.
  Lookups(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) : s_(snapshot), event_id_(event_id) {}

  // Copies the reason into a string of its own, so the error does not depend on the storage behind
  // the view.
  error::Error missing(std::string_view reason) const { return invalid_history(event_id_, std::string(reason)); }

  // Returns a pointer into the snapshot's map rather than a copy. It stays usable only while that
  // entry exists, so callers copy out what they need before returning a Filing.
  template <class Map, class Key>
  Result<const typename Map::mapped_type*> find(const Map& map, const Key& key, std::string_view reason) const {
    auto found = map.find(key);
    if (found == map.end()) return fail(missing(reason));
    return &found->second;
  }
  Result<const RunRecord*> run(const history::RunId& run_id, std::string_view reason) const {
    return find(s_.runs, run_id, reason);
  }

  const LedgerSnapshot& snapshot() const { return s_; }
  const id::ObjectId& event_id() const { return event_id_; }

 private:
  const LedgerSnapshot& s_;
  const id::ObjectId& event_id_;
};

// The answer of both visitors. An empty optional means the Event belongs to no Change or no Run,
// not that a lookup failed: a registered Actor leaves both empty, a created Change leaves only the
// Run empty.
struct Filing {
  history::ActorId actor_id;
  std::optional<history::ChangeId> change_id;
  std::optional<history::RunId> run_id;
};

// The Change and Run a provenance subject files its Event under.
Filing subject_filing(const LedgerSnapshot& snapshot, const history::ActorId& actor,
                      const provenance::ProvenanceSubject& subject) {
  // The Actor is a parameter because the two visitors disagree on it: view_filing passes the
  // declaring Actor of the record, identity_filing the Actor it was given. Change and Run are
  // derived from the subject alike for both.
  return Filing{actor, provenance_subject_change_id(snapshot.runs, subject), provenance_subject_run_id(subject)};
}

// Actor, Change and Run of a view (the table of the Event views).
Result<Filing> view_filing(const Lookups& at, const EventPayload& semantic) {
  namespace h = history;
  // Example: a LeaseRenewed naming Lease L, held by Actor A for Run R of Change C, goes through
  // lease_event, which finds L, then run_filing, which finds R, and yields A, C, R. The Actor
  // recorded on R is not consulted.
  const LedgerSnapshot& s = at.snapshot();
  // For Events whose Actor is known from elsewhere. The Run record supplies just the Change, but
  // it must exist even though the Run ID is already at hand.
  auto run_filing = [&](const h::ActorId& actor, const h::RunId& run_id, std::string_view reason) -> Result<Filing> {
    const RunRecord* run = QUORL_TRY(at.run(run_id, reason));
    return Filing{actor, run->run.change(), run_id};
  };
  // For the Run's own lifecycle Events, where the Actor is the one recorded on the Run.
  auto run_event = [&](const h::RunId& run_id, std::string_view reason) -> Result<Filing> {
    const RunRecord* run = QUORL_TRY(at.run(run_id, reason));
    return Filing{run->run.actor(), run->run.change(), run_id};
  };
  // Takes two lookups with separate reasons, so a failure tells whether the Lease itself or the
  // Run it points to is absent. The caller's reason covers the Lease alone.
  auto lease_event = [&](const lease::LeaseId& lease_id, std::string_view reason) -> Result<Filing> {
    const LeaseRecord* lease = QUORL_TRY(at.find(s.leases, lease_id, reason));
    return run_filing(lease->lease.actor(), lease->lease.run(), "Lease Run is absent from the projection");
  };
  // Differs from lease_event in its Actor: it is the Run's Actor, and the reservation is used only
  // to reach the Run.
  auto intent_event = [&](const intent::IntentReservationId& intent_id, std::string_view reason) -> Result<Filing> {
    const IntentReservationRecord* intent = QUORL_TRY(at.find(s.intent_reservations, intent_id, reason));
    const h::RunId run_id = intent->reservation.run();
    const RunRecord* run = QUORL_TRY(at.run(run_id, "Intent Reservation Run is absent from the projection"));
    return Filing{run->run.actor(), run->run.change(), run_id};
  };
  // There is no catch-all case, so a new payload type needs a case of its own both here and in
  // identity_filing. Each lambda spells out Result<Filing> because the visitor must return one
  // type, and a bare Filing would be deduced as another.
  return semantic.visit(
      Overloaded{
          [&](const h::ActorRegistered& p) -> Result<Filing> { return Filing{p.actor_id, std::nullopt, std::nullopt}; },
          [&](const h::ChangeCreated& p) -> Result<Filing> {
            // The creator is read from the Change record, so the lookup is needed although the
            // payload already gives the Change ID.
            const ChangeRecord* change =
                QUORL_TRY(at.find(s.changes, p.change_id, "created Change is absent from the projection"));
            return Filing{change->change.creator(), p.change_id, std::nullopt};
          },
          [&](const h::RunStarted& p) -> Result<Filing> {
            return run_event(p.run_id, "started Run is absent from the projection");
          },
          [&](const h::RunCompleted& p) -> Result<Filing> {
            return run_event(p.run_id, "completed Run is absent from the projection");
          },
          [&](const h::RunFailed& p) -> Result<Filing> {
            return run_event(p.run_id, "failed Run is absent from the projection");
          },
          [&](const h::RunCompletedCandidate& p) -> Result<Filing> {
            return run_event(p.run_id, "candidate Run is absent from the projection");
          },
          [&](const h::LeaseAcquired& p) -> Result<Filing> {
            return lease_event(p.lease_id, "acquired Lease is absent from the projection");
          },
          [&](const h::LeaseRenewed& p) -> Result<Filing> {
            return lease_event(p.lease_id, "renewed Lease is absent from the projection");
          },
          [&](const h::LeaseReleased& p) -> Result<Filing> {
            return lease_event(p.lease_id, "released Lease is absent from the projection");
          },
          [&](const h::IntentReserved& p) -> Result<Filing> {
            return intent_event(p.intent_reservation_id, "reserved Intent Reservation is absent from the projection");
          },
          [&](const h::IntentReleased& p) -> Result<Filing> {
            return intent_event(p.intent_reservation_id, "released Intent Reservation is absent from the projection");
          },
          [&](const h::EvidenceAttached& p) -> Result<Filing> {
            // The producer stands as Actor. The Run comes from the Evidence record because the
            // filing does not take it from the payload.
            const EvidenceRecord* evidence =
                QUORL_TRY(at.find(s.evidence, p.evidence_id, "attached Evidence is absent from the projection"));
            return run_filing(evidence->evidence.producer(), evidence->evidence.run(),
                              "Evidence Run is absent from the projection");
          },
          [&](const h::ChangeAccepted& p) -> Result<Filing> {
            // Decision Events carry the IDs needed here, so nothing is looked up and this case
            // cannot fail on an absent record.
            return Filing{p.decision_actor_id, p.change_id, p.candidate_run_id};
          },
          [&](const OneOf<h::ChangeRejected, h::ChangeSuperseded> auto& p) -> Result<Filing> {
            // Rejecting or superseding is filed under the Change alone. Both payloads share the
            // field names used here, which lets one constrained lambda serve them.
            return Filing{p.decision_actor_id, p.change_id, std::nullopt};
          },
          [&](const h::CapturePolicySet& p) -> Result<Filing> {
            // For this and the other Run Events that carry a mutation envelope, the Actor is the
            // envelope's, which may differ from the Actor recorded on the Run.
            return run_filing(p.mutation.actor(), p.run_id, "Capture Policy Event Run is absent from projection");
          },
          [&](const h::WorkspaceCheckpointCaptured& p) -> Result<Filing> {
            return run_filing(p.mutation.actor(), p.run_id, "Workspace capture Run is absent from projection");
          },
          [&](const h::WorkspacePathRestored& p) -> Result<Filing> {
            return run_filing(p.mutation.actor(), p.run_id, "Workspace restore Run is absent from projection");
          },
          [&](const h::RationaleAttached& p) -> Result<Filing> {
            // The payload gives only the Rationale ID. Who declared it and what it is about are
            // read from the stored record.
            const RationaleRecord* rationale =
                QUORL_TRY(at.find(s.rationales, p.rationale_id, "attached Rationale is absent from the projection"));
            return subject_filing(s, rationale->rationale.declaring_actor_id(), rationale->rationale.subject());
          },
          [&](const h::ContextManifestAttached& p) -> Result<Filing> {
            const ContextManifestRecord* manifest = QUORL_TRY(at.find(
                s.context_manifests, p.context_manifest_id, "attached Context Manifest is absent from the projection"));
            return subject_filing(s, manifest->context_manifest.declaring_actor_id(),
                                  manifest->context_manifest.subject());
          },
          [&](const h::ChangeSelected&) -> Result<Filing> {
            // Selections are keyed by the ID of the Event that made them, so the payload is left
            // unnamed and the Event's own ID is the lookup key. The selected Run becomes the Run
            // of the view.
            const SelectionRecord* selection =
                QUORL_TRY(at.find(s.selections, at.event_id(), "Selection Decision is absent from the projection"));
            const provenance::SelectionDecision& decision = selection->selection_decision;
            return Filing{decision.actor(), decision.change(), decision.selected()};
          },
          [&](const h::IntegrationRunStarted& p) -> Result<Filing> {
            return run_filing(p.mutation.actor(), p.run_id, "Integration start Run is absent from projection");
          },
          [&](const h::IntegrationApplied& p) -> Result<Filing> {
            return run_filing(p.mutation.actor(), p.run_id, "Integration application Run is absent from projection");
          },
          [&](const h::IntegrationConflictsResolved& p) -> Result<Filing> {
            return run_filing(p.mutation.actor(), p.run_id, "Integration resolution Run is absent from projection");
          },
          [&](const h::RelationDeclared& p) -> Result<Filing> {
            const relation::RelationEndpoint& subject = p.relation.subject();
            // A Change endpoint needs no lookup and leaves the Run empty. Otherwise the endpoint
            // is taken to be a Run, and the dereference of as_run below relies on an endpoint
            // being one or the other.
            if (const h::ChangeId* change = subject.as_change())
              return Filing{p.relation.declaring_actor_id(), *change, std::nullopt};
            return run_filing(p.relation.declaring_actor_id(), *subject.as_run(),
                              "Relation subject Run is absent from projection");
          },
          [&](const h::TagCreated& p) -> Result<Filing> {
            return Filing{p.tag.declaring_actor_id(), std::nullopt, std::nullopt};
          },
          // A wrapper never carries a wrapper: the decoder refuses nesting.
          [&](const h::OperationCommitted&) -> Result<Filing> {
            // Callers unwrap with semantic_payload before visiting, so this case is here to
            // complete the visitor. It reuses the reason given for an unknown Event.
            return fail(at.missing("Event disappeared while creating its query view"));
          },
      });
}

// Change and Run of a filter identity (the table of the filter identity).
Result<Filing> identity_filing(const Lookups& at, const EventPayload& semantic, const history::ActorId& actor) {
  namespace h = history;
  const LedgerSnapshot& s = at.snapshot();
  // One reason serves every Run lookup in this visitor, whichever Event led to it, whereas
  // view_filing words it per Event type. Callers that match on failure text see different messages
  // from the two paths.
  constexpr std::string_view kRunMissing = "Event Run is absent from the projection";
  // Pairs the given Actor with the Run's Change. The Actor on the Run record is ignored, which
  // keeps the identity on the Actor the caller resolved.
  auto of_run = [&](const h::RunId& run_id) -> Result<Filing> {
    const RunRecord* run = QUORL_TRY(at.run(run_id, kRunMissing));
    return Filing{actor, run->run.change(), run_id};
  };
  // Follows the cases of view_filing for Change and Run but puts the passed Actor in every Filing.
  // A change to how an Event type finds its Change or Run belongs in both visitors, or filtering
  // and viewing would disagree.
  return semantic.visit(
      Overloaded{
          [&](const OneOf<h::ActorRegistered, h::TagCreated> auto&) -> Result<Filing> {
            return Filing{actor, std::nullopt, std::nullopt};
          },
          [&](const h::ChangeCreated& p) -> Result<Filing> { return Filing{actor, p.change_id, std::nullopt}; },
          [&](const OneOf<h::RunStarted, h::RunCompleted, h::RunFailed, h::RunCompletedCandidate, h::CapturePolicySet,
                          h::WorkspaceCheckpointCaptured, h::WorkspacePathRestored, h::IntegrationRunStarted,
                          h::IntegrationApplied, h::IntegrationConflictsResolved> auto& p) -> Result<Filing> {
            return of_run(p.run_id);
          },
          [&](const OneOf<h::LeaseAcquired, h::LeaseRenewed, h::LeaseReleased> auto& p) -> Result<Filing> {
            // Uses at, which has no Result to fail with, so the Lease must be present by the time
            // this runs. The same precondition holds for the Intent Reservation and Evidence cases
            // below.
            return of_run(s.leases.at(p.lease_id).lease.run());
          },
          [&](const OneOf<h::IntentReserved, h::IntentReleased> auto& p) -> Result<Filing> {
            return of_run(s.intent_reservations.at(p.intent_reservation_id).reservation.run());
          },
          [&](const h::EvidenceAttached& p) -> Result<Filing> {
            return of_run(s.evidence.at(p.evidence_id).evidence.run());
          },
          [&](const h::ChangeAccepted& p) -> Result<Filing> {
            // The candidate Run ID is taken from the payload as it stands, without requiring a Run
            // record.
            return Filing{actor, p.change_id, p.candidate_run_id};
          },
          [&](const OneOf<h::ChangeRejected, h::ChangeSuperseded> auto& p) -> Result<Filing> {
            return Filing{actor, p.change_id, std::nullopt};
          },
          [&](const h::RationaleAttached& p) -> Result<Filing> {
            // The record is fetched for its subject only. Its declaring Actor is not used, so the
            // identity can show another Actor than the view of the same Event.
            const RationaleRecord* rationale =
                QUORL_TRY(at.find(s.rationales, p.rationale_id, "Event Rationale is absent from the projection"));
            return subject_filing(s, actor, rationale->rationale.subject());
          },
          [&](const h::ContextManifestAttached& p) -> Result<Filing> {
            const ContextManifestRecord* manifest = QUORL_TRY(
                at.find(s.context_manifests, p.context_manifest_id, "Event Context is absent from the projection"));
            return subject_filing(s, actor, manifest->context_manifest.subject());
          },
          [&](const h::ChangeSelected&) -> Result<Filing> {
            // As in the view, the lookup key is the Event's ID. The decision's Actor is passed
            // over in favour of the given one.
            const SelectionRecord* selection =
                QUORL_TRY(at.find(s.selections, at.event_id(), "Selection is absent from the projection"));
            return Filing{actor, selection->selection_decision.change(), selection->selection_decision.selected()};
          },
          [&](const h::RelationDeclared& p) -> Result<Filing> {
            const relation::RelationEndpoint& subject = p.relation.subject();
            if (const h::ChangeId* change = subject.as_change()) return Filing{actor, *change, std::nullopt};
            return of_run(*subject.as_run());
          },
          [&](const h::OperationCommitted&) -> Result<Filing> {
            return fail(at.missing("Event disappeared while filtering its query view"));
          },
      });
}

}  // namespace

// A Candidate is identified by its Run's ID, so both kinds convert the same way.
std::optional<history::RunId> provenance_subject_run_id(const provenance::ProvenanceSubject& subject) {
  using Kind = provenance::ProvenanceSubject::Kind;
  // The kind is tested before object_id is dereferenced, because only these two kinds are relied
  // on to hold an ID that names a Run.
  if (subject.kind() != Kind::Run && subject.kind() != Kind::Candidate) return std::nullopt;
  return history::RunId::from_id(*subject.object_id());
}

namespace {

// Shared by event_view_parts and event_view, so both give the same filing and the same failures.
// The semantic reference points into the entry; the payload is copied when the parts are built,
// and the result then stands apart from the snapshot.
Result<EventViewParts> parts_of(const LedgerSnapshot& snapshot, const EventEntry& entry) {
  const EventPayload& semantic = semantic_payload(entry.second);
  Filing filing = QUORL_TRY(view_filing(Lookups(snapshot, entry.first), semantic));
  return EventViewParts{filing.actor_id, filing.change_id, filing.run_id, semantic};
}

}  // namespace

// Turns an ID into a map entry, the form parts_of works on. An unknown ID fails before any payload
// is examined.
Result<EventViewParts> event_view_parts(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  auto found = snapshot.events.find(event_id);
  if (found == snapshot.events.end())
    return fail(invalid_history(event_id, "Event disappeared while creating its query view"));
  return parts_of(snapshot, *found);
}

Result<EventFilterIdentity> event_view_heading(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  auto found = snapshot.events.find(event_id);
  if (found == snapshot.events.end())
    return fail(invalid_history(event_id, "Event disappeared while creating its query view"));
  return event_view_heading(snapshot, *found);
}

// Runs the same view_filing as event_view, which is why the two fail alike, and reads just the
// type from the payload reference instead of copying the payload.
Result<EventFilterIdentity> event_view_heading(const LedgerSnapshot& snapshot, const EventEntry& entry) {
  const EventPayload& semantic = semantic_payload(entry.second);
  Filing filing = QUORL_TRY(view_filing(Lookups(snapshot, entry.first), semantic));
  return EventFilterIdentity{filing.actor_id, filing.change_id, filing.run_id, semantic.event_type()};
}

Result<EventView> event_view(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  auto found = snapshot.events.find(event_id);
  if (found == snapshot.events.end())
    return fail(invalid_history(event_id, "Event disappeared while creating its query view"));
  return event_view(snapshot, *found);
}

// Combines the Event's own timestamp and parents with the filing and payload from parts_of. The
// payload is moved out of the local parts, so it is copied from the snapshot once.
Result<EventView> event_view(const LedgerSnapshot& snapshot, const EventEntry& entry) {
  const auto& [event_id, event] = entry;
  EventViewParts parts = QUORL_TRY(parts_of(snapshot, entry));
  return EventView{event_id,       event.event_type(), event.timestamp(), event.parents(),
                   parts.actor_id, parts.change_id,    parts.run_id,      std::move(parts.payload)};
}

// An empty list gives an empty result, and an ID listed twice gives two equal views. On a failure
// the views built so far are discarded.
Result<std::vector<EventView>> event_views(const LedgerSnapshot& snapshot, const std::vector<id::ObjectId>& event_ids) {
  std::vector<EventView> views;
  views.reserve(event_ids.size());
  for (const id::ObjectId& event_id : event_ids) views.push_back(QUORL_TRY(event_view(snapshot, event_id)));
  return views;
}

Result<EventFilterIdentity> event_filter_identity(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  auto found = snapshot.events.find(event_id);
  if (found == snapshot.events.end())
    return fail(invalid_history(event_id, "Event disappeared while filtering its query view"));
  const EventPayload& semantic = semantic_payload(found->second);
  // The Actor is resolved before the filing, so its failures come first and identity_filing can
  // take the Actor as given.
  const history::ActorId actor = QUORL_TRY(semantic_effect_actor_id(snapshot, semantic, event_id));
  Filing filing = QUORL_TRY(identity_filing(Lookups(snapshot, event_id), semantic, actor));
  return EventFilterIdentity{filing.actor_id, filing.change_id, filing.run_id, semantic.event_type()};
}

// The identity supplies the Actor, Change, Run and type unchanged, so the caller must pass the one
// that belongs to this Event. The Event itself supplies timestamp, parents and, on request,
// payload.
Result<EventSummaryView> event_summary(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                       const EventFilterIdentity& identity, bool expand_parents, bool expand_payload) {
  auto found = snapshot.events.find(event_id);
  if (found == snapshot.events.end())
    return fail(invalid_history(event_id, "Event disappeared from summary projection"));
  const history::Event& event = found->second;
  std::optional<EventPayloadView> payload;
  // Going through event_view_parts runs the whole view filing, so expanding can fail on a missing
  // Lease or Run where the collapsed row would succeed. The Actor, Change and Run found on the way
  // are dropped in favour of the passed identity.
  if (expand_payload) payload = QUORL_TRY(event_view_parts(snapshot, event_id)).payload;
  // The last field is the inverse of the expansion flag, which keeps it in step with the payload:
  // expanded gives a payload and false, collapsed gives none and true.
  return EventSummaryView{event_id,          identity.event_type,
                          event.timestamp(), SummaryCollection<id::ObjectId>::of(event.parents(), expand_parents),
                          identity.actor_id, identity.change_id,
                          identity.run_id,   std::move(payload),
                          !expand_payload};
}

}  // namespace quorl::ledger
