/*
 * Proves a single Event row of the index against the object store and works out which Actor,
 * Change and Run the Event is filed under. read_derived_event_witness fetches and decodes the row,
 * loads the stored Event, and hands that stored copy to derived_event_filter_identity, whose
 * answer is then compared with the row's columns. The derivation dispatches on the semantic
 * payload and follows record references through a RecordSource until it reaches the Actor, Change
 * and Run it needs. No state survives a call, and the first failure ends it.
 */
#include "ledger/index/derived_witness.hpp"

#include <string>
#include <type_traits>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/rules.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

namespace h = quorl::history;

// Columns are read by position in read_derived_event_witness: 1 is the bytes, 2 the type, 3 and 4
// the timestamp, 5 to 7 the Actor, Change and Run. Reordering this list means renumbering those
// reads.
constexpr std::string_view kRowStatement =
    "SELECT event_id, event_bytes, event_type, seconds, nanoseconds, actor_id,\n"
    "                    change_id, run_id\n"
    "             FROM events WHERE event_id = ?1";

// The Change and Run of a Run-scoped filing.
struct RunFiling {
  // The Run's own Actor, which is not always the Actor an Event is filed under; callers choose.
  h::ActorId actor;
  h::ChangeId change;
  h::RunId run;
};

// The Change comes from the loaded Run record, so callers need to know only the Run ID. event_id
// goes to the loader as the Event on whose behalf the Run is read.
Result<RunFiling> run_filing(const RecordSource& source, const h::RunId& run_id, const id::ObjectId& event_id) {
  const h::Run run = QUORL_TRY(load_derived_run(source, run_id, event_id));
  return RunFiling{run.actor(), run.change(), run_id};
}

// The Actor is passed apart from the filing because it can differ from run.actor: a RunStarted
// passes the Run's Actor, while an EvidenceAttached passes the evidence's producer.
EventFilterIdentity filed_under_run(h::EventType type, const h::ActorId& actor, const RunFiling& run) {
  return EventFilterIdentity{actor, run.change, run.run, type};
}

// The Change and Run a provenance subject files under: a Change names
// itself; a Run or candidate Run names itself and its Change; anything else
// neither.
Result<EventFilterIdentity> filed_by_subject(const RecordSource& source, const id::ObjectId& event_id,
                                                    h::EventType type, const h::ActorId& actor,
                                                    const provenance::ProvenanceSubject& subject) {
  using Kind = provenance::ProvenanceSubject::Kind;
  // Both IDs start empty, so a subject that is not a Change, Run or Candidate leaves with only an
  // Actor and a type.
  EventFilterIdentity identity{actor, std::nullopt, std::nullopt, type};
  if (subject.kind() == Kind::Change) {
    identity.change_id = h::ChangeId::from_id(*subject.object_id());
  } else if (subject.kind() == Kind::Run || subject.kind() == Kind::Candidate) {
    const auto run = h::RunId::from_id(*subject.object_id());
    // An ID of another kind cannot become a RunId, so it is reported as invalid history before any
    // load is tried.
    if (!run) return fail(error::Error::invalid_history(event_id, "subject Run has another kind"));
    // The subject names only the Run. For a Run R whose record belongs to Change C, the filing
    // becomes Change C and Run R.
    const RunFiling filing = QUORL_TRY(run_filing(source, *run, event_id));
    identity.change_id = filing.change;
    identity.run_id = filing.run;
  }
  return identity;
}

}  // namespace

// Each payload type has its own branch, chosen at compile time, and the branches differ mainly in
// where the Actor comes from: the payload, its mutation, or a loaded record. The type in the
// result is the semantic one, so an operation whose effect is RunStarted is filed as RunStarted.
Result<EventFilterIdentity> derived_event_filter_identity(const repository::Repository& repo,
                                                                 const id::ObjectId& event_id,
                                                                 const h::Event& event) {
  // Tested on the outer payload before the semantic one is taken, so the dispatch below does not
  // meet a wrapper inside a wrapper.
  if (const auto* wrapper = event.payload().get_if<h::OperationCommitted>();
      wrapper != nullptr && (*wrapper->effect).is_operation_committed())
    return fail(error::Error::invalid_history(event_id, "OperationCommitted Event effects cannot be nested"));
  const h::EventPayload& semantic = semantic_payload(event);
  const h::EventType type = semantic.event_type();
  const RecordSource source(repo);
  return semantic.visit(
      [&](const auto& p) -> Result<EventFilterIdentity> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, h::ActorRegistered>) {
          return EventFilterIdentity{p.actor_id, std::nullopt, std::nullopt, type};
        } else if constexpr (std::is_same_v<P, h::ChangeCreated>) {
          // The Actor is the creator held in the Change record, so even this filing needs a load.
          const h::Change change = QUORL_TRY(load_change(source, p.change_id, event_id));
          return EventFilterIdentity{change.creator(), p.change_id, std::nullopt, type};
        } else if constexpr (std::is_same_v<P, h::RunStarted> || std::is_same_v<P, h::RunCompleted> ||
                             std::is_same_v<P, h::RunFailed> || std::is_same_v<P, h::RunCompletedCandidate>) {
          const RunFiling run = QUORL_TRY(run_filing(source, p.run_id, event_id));
          return filed_under_run(type, run.actor, run);
        } else if constexpr (std::is_same_v<P, h::LeaseAcquired> || std::is_same_v<P, h::LeaseRenewed> ||
                             std::is_same_v<P, h::LeaseReleased>) {
          // Two loads are chained: the Lease gives the Actor and the Run, and the Run gives the
          // Change.
          const lease::Lease lease = QUORL_TRY(load_lease(source, p.lease_id, event_id));
          const RunFiling run = QUORL_TRY(run_filing(source, lease.run(), event_id));
          return filed_under_run(type, lease.actor(), run);
        } else if constexpr (std::is_same_v<P, h::IntentReserved> || std::is_same_v<P, h::IntentReleased>) {
          const intent::IntentReservation reservation =
              QUORL_TRY(load_intent_reservation(source, p.intent_reservation_id, event_id));
          // Unlike a Lease, a reservation is filed under the Actor of its Run.
          const RunFiling run = QUORL_TRY(run_filing(source, reservation.run(), event_id));
          return filed_under_run(type, run.actor, run);
        } else if constexpr (std::is_same_v<P, h::EvidenceAttached>) {
          const evidence::Evidence evidence = QUORL_TRY(load_evidence(source, p.evidence_id, event_id));
          const RunFiling run = QUORL_TRY(run_filing(source, evidence.run(), event_id));
          return filed_under_run(type, evidence.producer(), run);
        } else if constexpr (std::is_same_v<P, h::ChangeAccepted>) {
          // The payload already holds Actor, Change and Run, so no record is read.
          return EventFilterIdentity{p.decision_actor_id, p.change_id, p.candidate_run_id, type};
        } else if constexpr (std::is_same_v<P, h::ChangeRejected> || std::is_same_v<P, h::ChangeSuperseded>) {
          return EventFilterIdentity{p.decision_actor_id, p.change_id, std::nullopt, type};
        } else if constexpr (std::is_same_v<P, h::ChangeSelected>) {
          const provenance::SelectionDecision decision =
              QUORL_TRY(load_selection_decision(source, p.selection_decision_id, event_id));
          // The Change and Run come from the decision record, while the Actor is the one who made
          // the mutation.
          return EventFilterIdentity{p.mutation.actor(), decision.change(), decision.selected(), type};
        } else if constexpr (std::is_same_v<P, h::CapturePolicySet> ||
                             std::is_same_v<P, h::WorkspaceCheckpointCaptured> ||
                             std::is_same_v<P, h::WorkspacePathRestored> ||
                             std::is_same_v<P, h::IntegrationRunStarted> ||
                             std::is_same_v<P, h::IntegrationApplied> ||
                             std::is_same_v<P, h::IntegrationConflictsResolved>) {
          const RunFiling run = QUORL_TRY(run_filing(source, p.run_id, event_id));
          // The mutation's Actor is used even where it is not the Run's own Actor.
          return filed_under_run(type, p.mutation.actor(), run);
        } else if constexpr (std::is_same_v<P, h::RationaleAttached>) {
          const provenance::Rationale rationale = QUORL_TRY(load_rationale(source, p.rationale_id, event_id));
          return filed_by_subject(source, event_id, type, p.mutation.actor(), rationale.subject());
        } else if constexpr (std::is_same_v<P, h::ContextManifestAttached>) {
          const provenance::ContextManifest manifest =
              QUORL_TRY(load_context_manifest(source, p.context_manifest_id, event_id));
          return filed_by_subject(source, event_id, type, p.mutation.actor(), manifest.subject());
        } else if constexpr (std::is_same_v<P, h::RelationDeclared>) {
          // Only the subject end of the relation decides the filing; the other end has no effect
          // on it. A subject that is neither Change nor Run leaves both IDs empty.
          const relation::RelationEndpoint& subject = p.relation.subject();
          EventFilterIdentity identity{p.relation.declaring_actor_id(), std::nullopt, std::nullopt, type};
          if (const h::ChangeId* change = subject.as_change()) identity.change_id = *change;
          if (const h::RunId* run = subject.as_run()) {
            const RunFiling filing = QUORL_TRY(run_filing(source, *run, event_id));
            identity.change_id = filing.change;
            identity.run_id = filing.run;
          }
          return identity;
        } else if constexpr (std::is_same_v<P, h::TagCreated>) {
          return EventFilterIdentity{p.tag.declaring_actor_id(), std::nullopt, std::nullopt, type};
        } else {
          // A payload type added without a branch of its own stops compilation here, which forces
          // a choice of filing.
          static_assert(std::is_same_v<P, h::OperationCommitted>);
          return fail(error::Error::invalid_history(event_id, "OperationCommitted Event effects cannot be nested"));
        }
      });
}

// The row is stepped once and its later columns are read near the end, so the statement must stay
// on this row throughout.
Result<DerivedEventWitness> read_derived_event_witness(const repository::Repository& repo,
                                                       const sql::Connection& connection,
                                                       const id::ObjectId& event_id) {
  const std::string& path = connection.control_path();
  const std::string id_text = event_id.to_string();
  sql::Statement row = QUORL_TRY(connection.prepare(kRowStatement));
  QUORL_CHECK(row.bind(1, sql::Value::text(id_text)));
  if (!QUORL_TRY(row.step())) return fail(index_reason(path, format("derived Event {} is absent from the index", id_text)));

  const std::string row_id_text = QUORL_TRY(row.text(0));
  const id::ObjectId row_id = QUORL_TRY(parse_object_id(path, row_id_text, id::ObjectKind::Event));
  if (row_id != event_id) return fail(index_reason(path, "derived Event lookup returned a different identity"));
  const std::string bytes = QUORL_TRY(row.bytes(1));
  auto decoded = h::Event::decode_canonical(bytes);
  if (!decoded)
    return fail(index_reason(path, "invalid canonical Event bytes in derived row: " + decoded.error().message()));
  if (decoded->id() != event_id)
    return fail(index_reason(path, "derived Event bytes do not hash to the indexed identity"));

  // A row can agree with its own ID and still fail here, because the Event object must also exist
  // in the store.
  object::Object stored = QUORL_TRY(repo.objects.read_of_kind(event_id, id::ObjectKind::Event));
  // The pointer refers into `stored`, which therefore has to live until the Event is copied into
  // the result.
  const h::Event* event = stored.get<h::Event>();
  if (event == nullptr || *event != *decoded)
    return fail(index_reason(path, format("derived Event {} bytes differ from immutable authority", id_text)));
  // Derived before the remaining columns are parsed, so a record that fails to load is reported
  // ahead of any column mismatch.
  const EventFilterIdentity identity = QUORL_TRY(derived_event_filter_identity(repo, event_id, *event));

  const std::string differs = format("derived Event {} fields differ from its row witnesses", id_text);
  const std::optional<std::string> change_text = QUORL_TRY(row.optional_text(6));
  const std::optional<std::string> run_text = QUORL_TRY(row.optional_text(7));
  // A NULL column stays an empty optional and matches only an identity without that ID. A
  // TagCreated row must therefore have both columns NULL.
  std::optional<h::ChangeId> change;
  if (change_text) change = QUORL_TRY(parse_change_id(path, *change_text));
  std::optional<h::RunId> run;
  if (run_text) run = QUORL_TRY(parse_run_id(path, *run_text));
  const h::EventType type = QUORL_TRY(parse_event_type(path, QUORL_TRY(row.text_view(2))));
  if (type != identity.event_type) return fail(index_reason(path, differs));
  // The filing carries no time, so the timestamp is compared with the stored Event itself.
  const h::Timestamp timestamp =
      QUORL_TRY(parse_timestamp(path, QUORL_TRY(row.integer(3)), QUORL_TRY(row.u32(4))));
  if (timestamp != event->timestamp()) return fail(index_reason(path, differs));
  const h::ActorId actor = QUORL_TRY(parse_actor_id(path, QUORL_TRY(row.text_view(5))));
  if (actor != identity.actor_id || change != identity.change_id || run != identity.run_id)
    return fail(index_reason(path, differs));
  return DerivedEventWitness{*event, identity};
}

}  // namespace quorl::ledger
