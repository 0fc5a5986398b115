// Replay of OperationCommitted wrappers: the envelope admission before the
// semantic effect's rule, and after it the binding of the envelope to the
// effect (its Actor, its compensation, its request digest) and the record
// of the idempotent write.
#include <type_traits>

#include "base/formats.hpp"
#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/requests/request_digests.hpp"
#include "operation/operation.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// The TTL a Lease deadline was set with: its seconds after the Event's.
std::uint32_t ttl_seconds(const history::Timestamp& deadline, const history::Timestamp& observation) {
  // Only the whole-second fields count: a deadline at 1600 for an Event at 1000 gives 600. The
  // difference has to fit 0 to 4294967295, because the cast does not check it.
  return static_cast<std::uint32_t>(deadline.seconds - observation.seconds);
}

std::string_view type_name(const history::EventPayload& semantic) { return history::as_str(semantic.event_type()); }

}  // namespace

// Covers what can be judged before the effect is applied: the parents, the compensation target,
// the Actor and the key. Whether the envelope fits the effect is left to bind_wrapper, which reads
// the records the effect creates.
Result<void> Replayer::admit_wrapper(const history::OperationCommitted& wrapper) {
  QUORL_CHECK(gate(formats::kOperationCommitted, "OperationCommitted Events require repository format 11"));
  // No parent may be an ancestor of another. If P precedes Q, the parents {P, Q} are refused,
  // because Q alone already implies P.
  if (!s_.causal_.antichain(event_->parents()))
    return fail(invalid("Operation Event parents must form a causal antichain"));
  const history::OperationEnvelopeV1& envelope = wrapper.operation;
  // Here the target only has to exist and be an ancestor. bind_compensation later decides whether
  // this effect can undo it, and it relies on this existence check when it looks the target up
  // with at().
  if (const auto& target = envelope.compensated_operation_event()) {
    if (!s_.events.contains(*target)) return fail(invalid(format("Operation compensates unknown Event {}", *target)));
    QUORL_CHECK(require_descent(*target, "compensating Operation does not descend from its target"));
  }
  // A registration introduces its own Actor, so the Actor lookup below would refuse a first
  // registration. Its key is therefore checked by itself in a repository-wide map, and the
  // function returns before any per-Actor rule.
  if (wrapper.effect->get_if<history::ActorRegistered>() != nullptr) {
    if (auto used = s_.repository_mutations.find(envelope.idempotency_key()); used != s_.repository_mutations.end())
      return fail(invalid(format("repository-scoped Actor registration key `{}` is reused by Events {} and {}",
                                 envelope.idempotency_key(), used->second.event_id, event_id())));
    return ok();
  }
  // Every effect other than a registration needs an Actor that is already registered, by an Event
  // that is an ancestor of this one.
  auto actor = s_.actors.find(envelope.actor());
  if (actor == s_.actors.end())
    return fail(invalid(format("Operation references unregistered Actor {}", envelope.actor())));
  QUORL_CHECK(require_descent(actor->second.registration_event_id,
                              "Operation does not descend from its Actor registration"));
  // Keys are scoped to their Actor: two Actors may both use the key `k1`, but one Actor may not
  // use it in two Events.
  if (const std::optional<MutationRecord> used = s_.actor_mutations.find(envelope.actor(), envelope.idempotency_key()))
    return fail(invalid(format("idempotency key `{}` for Actor {} is reused by Events {} and {}",
                               envelope.idempotency_key(), envelope.actor(), used->event_id, event_id())));
  return ok();
}

// Finds the Actor on whose behalf the effect acted, so that bind_wrapper can compare it with the
// envelope's. It must run after the effect's own rule, since most overloads read the record that
// rule stored or relied on. Each type is named and there is no catch-all, so a new Event type
// needs an explicit choice here.
Result<history::ActorId> semantic_effect_actor_id(const LedgerSnapshot& snapshot,
                                                  const history::EventPayload& semantic, const id::ObjectId& event_id) {
  namespace h = history;
  // Reached when a record that the applied effect should have left in the snapshot is not there,
  // which is reported as invalid history rather than as a bad request.
  auto disappeared = [&](std::string_view record) {
    return fail(invalid_history(event_id, format("Operation effect {} disappeared from its logical projection", record)));
  };
  return semantic.visit(
      Overloaded{
          [&](const h::ActorRegistered& p) -> Result<h::ActorId> { return p.actor_id; },
          [&](const h::ChangeCreated& p) -> Result<h::ActorId> {
            // The payload is used for the Change ID alone, and the creator comes from the stored
            // Change.
            auto found = snapshot.changes.find(p.change_id);
            if (found == snapshot.changes.end()) return disappeared("Change");
            return found->second.change.creator();
          },
          [&](const OneOf<h::RunStarted, h::RunCompleted, h::RunFailed, h::RunCompletedCandidate> auto& p)
              -> Result<h::ActorId> {
            // Start and terminal Events share one answer, the Actor of the Run. A completion
            // wrapped by a different Actor is therefore refused in bind_wrapper.
            auto found = snapshot.runs.find(p.run_id);
            if (found == snapshot.runs.end()) return disappeared("Run");
            return found->second.run.actor();
          },
          [&](const OneOf<h::LeaseAcquired, h::LeaseRenewed, h::LeaseReleased> auto& p) -> Result<h::ActorId> {
            // Renewal and release count as acts of the Actor who holds the Lease, whoever the
            // envelope names.
            auto found = snapshot.leases.find(p.lease_id);
            if (found == snapshot.leases.end()) return disappeared("Lease");
            return found->second.lease.actor();
          },
          [&](const OneOf<h::IntentReserved, h::IntentReleased> auto& p) -> Result<h::ActorId> {
            // Takes two steps, because a reservation names its Run and the Run names the Actor.
            // Either lookup can fail, and each has its own wording.
            auto found = snapshot.intent_reservations.find(p.intent_reservation_id);
            if (found == snapshot.intent_reservations.end()) return disappeared("Intent Reservation");
            auto run = snapshot.runs.find(found->second.reservation.run());
            if (run == snapshot.runs.end()) return disappeared("Intent Reservation Run");
            return run->second.run.actor();
          },
          [&](const h::EvidenceAttached& p) -> Result<h::ActorId> {
            auto found = snapshot.evidence.find(p.evidence_id);
            if (found == snapshot.evidence.end()) return disappeared("Evidence");
            return found->second.evidence.producer();
          },
          [&](const OneOf<h::ChangeAccepted, h::ChangeRejected, h::ChangeSuperseded> auto& p) -> Result<h::ActorId> {
            // Decisions name their Actor in the payload, so no record has to be found.
            return p.decision_actor_id;
          },
          // The types that carry their own mutation envelope.
          [&](const OneOf<h::CapturePolicySet, h::WorkspaceCheckpointCaptured, h::WorkspacePathRestored,
                          h::RationaleAttached, h::ContextManifestAttached, h::ChangeSelected,
                          h::IntegrationRunStarted, h::IntegrationApplied, h::IntegrationConflictsResolved> auto& p)
              -> Result<h::ActorId> { return p.mutation.actor(); },
          [&](const h::RelationDeclared& p) -> Result<h::ActorId> { return p.relation.declaring_actor_id(); },
          [&](const h::TagCreated& p) -> Result<h::ActorId> { return p.tag.declaring_actor_id(); },
          // Never given a wrapper: the decoder refuses nesting.
          [&](const h::OperationCommitted&) -> Result<h::ActorId> { return disappeared("Operation"); },
      });
}

// Called only when the envelope names a target, and after the effect has been applied. Three
// effects can compensate something: a Lease release, an Intent release and an Integration start.
// Any other effect that names a target is refused, even if it is valid without one.
Result<void> Replayer::bind_compensation(const history::OperationCommitted& wrapper, const id::ObjectId& target) {
  namespace h = history;
  const h::EventPayload& effect = *wrapper.effect;
  const h::EventPayload& targeted = semantic_payload(s_.events.at(target));
  auto undefined = [&]() -> Result<void> {
    return fail(invalid(format("{} has no defined native compensation semantics", type_name(effect))));
  };
  return effect.visit(
      Overloaded{
          [&](const h::LeaseReleased& release) -> Result<void> {
            // Either an acquisition or a renewal may be the target, provided it concerns the same
            // Lease. Releasing Lease A while citing the acquisition of Lease B is refused.
            const auto* acquired = targeted.get_if<h::LeaseAcquired>();
            const auto* renewed = targeted.get_if<h::LeaseRenewed>();
            if ((acquired != nullptr && acquired->lease_id == release.lease_id) ||
                (renewed != nullptr && renewed->lease_id == release.lease_id))
              return ok();
            return fail(invalid(format(
                "Lease release for {} does not compensate an acquisition or renewal of that exact Lease",
                release.lease_id)));
          },
          [&](const h::IntentReleased& release) -> Result<void> {
            // The reservation is the one Event type an Intent release can undo, and both must
            // carry the same reservation ID.
            const auto* reserved = targeted.get_if<h::IntentReserved>();
            if (reserved != nullptr && reserved->intent_reservation_id == release.intent_reservation_id)
              return ok();
            return fail(invalid(format("Intent release for {} does not compensate the reservation of that exact Intent",
                                       release.intent_reservation_id)));
          },
          // A compensating Integration start reverts the acceptance it names:
          // its start rule has proven that the one source is the inverse of
          // its Change's acceptance, so that acceptance must be the target.
          [&](const h::IntegrationRunStarted& start) -> Result<void> {
            // A first filter on the target's type. Citing some other Change's acceptance still
            // passes here and is caught by the decision comparison at the end.
            if (targeted.get_if<h::ChangeAccepted>() == nullptr && targeted.get_if<h::ChangeSelected>() == nullptr)
              return fail(invalid("compensating Integration start does not cite an accepted canonical transition"));
            // The Plan the start rule loaded under this very ID.
            const integration::IntegrationPlan& plan = s_.integrations.at(start.run_id).plan;
            // The size test also makes the front() call below valid.
            if (plan.operation() != integration::IntegrationOperation::Revert || plan.sources().size() != 1)
              return fail(invalid("compensating Integration start is not an exact single-source Revert"));
            // Follows the chain from the Plan's source to its Candidate Run, to that Run's Change,
            // to the Change's decision. If the Change was accepted by Event E5 and the envelope
            // cites another acceptance E9, the IDs differ and the start is refused.
            const RunRecord& source = s_.runs.at(plan.sources().front().candidate_run_id());
            const std::optional<ChangeDecisionRecord>& decision = s_.changes.at(source.run.change()).decision;
            if (!decision || decision->decision_event_id != target)
              return fail(invalid("compensating Revert does not cite the exact acceptance represented by its retained source"));
            return ok();
          },
          [&](const OneOf<h::ActorRegistered, h::ChangeCreated, h::RunStarted, h::RunCompleted, h::RunFailed,
                          h::LeaseAcquired, h::LeaseRenewed, h::IntentReserved, h::EvidenceAttached,
                          h::RunCompletedCandidate, h::ChangeAccepted, h::ChangeRejected, h::ChangeSuperseded,
                          h::CapturePolicySet, h::WorkspaceCheckpointCaptured, h::WorkspacePathRestored,
                          h::RationaleAttached, h::ContextManifestAttached, h::ChangeSelected,
                          h::IntegrationApplied, h::IntegrationConflictsResolved,
                          h::RelationDeclared, h::TagCreated, h::OperationCommitted> auto&) -> Result<void> {
            // The types are listed one by one instead of caught by a generic overload, so a new
            // Event type does not slip into this refusal unnoticed.
            return undefined();
          },
      });
}

// Rebuilds the digest of the request behind the effect, for bind_wrapper to compare with the
// envelope's. An empty result means there is nothing to compare here. The effect must already be
// applied, because several overloads read its record with at(), which expects the entry to exist.
Result<std::optional<digest::Digest>> Replayer::native_request_digest(const history::OperationCommitted& wrapper) {
  namespace h = history;
  using Native = Result<std::optional<digest::Digest>>;
  const std::optional<id::ObjectId>& compensated = wrapper.operation.compensated_operation_event();
  // One overload per type: the digest recomputed as its mutation computed
  // it, or none where the row keeps it in the effect's mutation envelope.
  return wrapper.effect->visit(
      Overloaded{
          [&](const h::ActorRegistered& p) -> Native {
            // The request fields come from the registered Actor, which the payload names by ID.
            const h::Actor& actor = s_.actors.at(p.actor_id).actor;
            return QUORL_TRY(actor_registration_request_digest(actor.actor_type(), actor.name(), actor.system(),
                                                               actor.model(), actor.principal()));
          },
          [&](const h::ChangeCreated& p) -> Native {
            const h::Change& change = s_.changes.at(p.change_id).change;
            return QUORL_TRY(change_creation_request_digest(change.creator(), change.intent()));
          },
          [&](const h::RunStarted& p) -> Native {
            // Uses the Change, Actor, base and mode held by the stored Run, none of which is read
            // from the payload.
            const h::Run& run = s_.runs.at(p.run_id).run;
            return QUORL_TRY(run_start_request_digest(run.change(), run.actor(), run.base(), run.mode()));
          },
          [&](const h::RunCompleted& p) -> Native {
            // A completion and a Candidate completion pass the same arguments except for the type
            // code, so the code is what tells the two requests apart. A failure also passes its
            // reason.
            return run_terminal_request_digest(code(p.kType), p.run_id, p.result_checkpoint_id, std::nullopt);
          },
          [&](const h::RunFailed& p) -> Native {
            return run_terminal_request_digest(code(p.kType), p.run_id, p.result_checkpoint_id, p.reason);
          },
          [&](const h::RunCompletedCandidate& p) -> Native {
            return run_terminal_request_digest(code(p.kType), p.run_id, p.result_checkpoint_id, std::nullopt);
          },
          [&](const h::LeaseAcquired& p) -> Native {
            // The request is hashed with a duration while the Lease holds a deadline, so the
            // duration is derived from the Event's time. It starts from the initial expiry, the
            // deadline that belongs to the acquisition.
            const lease::Lease& lease = s_.leases.at(p.lease_id).lease;
            return lease_acquisition_request_digest(lease.run(), lease.mode(), lease.scope(),
                                                    ttl_seconds(lease.initial_expiry(), now()));
          },
          [&](const h::LeaseRenewed& p) -> Native {
            // The same conversion with the renewed deadline, which the payload carries itself.
            return lease_renewal_request_digest(p.lease_id, ttl_seconds(p.expires_at, now()));
          },
          [&](const h::LeaseReleased& p) -> Native {
            // The compensated Event is part of the request: a plain release and one that
            // compensates an acquisition are hashed from different arguments. Intent release does
            // the same.
            return lease_release_request_digest(p.lease_id, compensated);
          },
          [&](const h::IntentReserved& p) -> Native {
            return intent_reservation_request_digest(s_.intent_reservations.at(p.intent_reservation_id).reservation);
          },
          [&](const h::IntentReleased& p) -> Native {
            return intent_release_request_digest(p.intent_reservation_id, compensated);
          },
          [&](const h::EvidenceAttached& p) -> Native {
            return evidence_attachment_request_digest(s_.evidence.at(p.evidence_id).evidence);
          },
          [&](const h::ChangeAccepted& p) -> Native {
            // The order of these calls is part of the digest. Moving or dropping a field would
            // change the result, and acceptances already recorded would no longer match on replay.
            operation::OperationRequestHasher hasher(code(p.kType));
            hasher.digest(p.decision_actor_id.digest()).digest(p.change_id.digest()).digest(p.candidate_run_id.digest());
            return hasher.object(p.target_checkpoint_id).optional_object(p.previous_main_event_id).finish();
          },
          [&](const h::ChangeRejected& p) -> Native {
            // A rejection has no successor and passes none, whereas a supersession passes the
            // Change that replaces this one.
            return change_decision_request_digest(code(p.kType), p.decision_actor_id, p.change_id, std::nullopt,
                                                  p.reason);
          },
          [&](const h::ChangeSuperseded& p) -> Native {
            return change_decision_request_digest(code(p.kType), p.decision_actor_id, p.change_id,
                                                  p.successor_change_id, p.reason);
          },
          [&](const h::RelationDeclared& p) -> Native {
            return operation::relation_declaration_request_digest(p.relation);
          },
          [&](const h::TagCreated& p) -> Native {
            return operation::tag_creation_request_digest(p.tag);
          },
          // Their rows keep the digest in the effect's mutation envelope: the
          // type's own rule recomputed it from the request fields the effect
          // retains, compared it and recorded the write.
          [&](const OneOf<h::CapturePolicySet, h::WorkspaceCheckpointCaptured, h::WorkspacePathRestored,
                          h::RationaleAttached, h::ContextManifestAttached, h::ChangeSelected,
                          h::IntegrationRunStarted, h::IntegrationApplied, h::IntegrationConflictsResolved> auto& p)
              -> Native {
            // Stops the build if a type listed here does not declare that its digest lives in the
            // mutation envelope. `p` is a const reference, so its qualifiers are stripped before
            // kType is read.
            static_assert(h::info(std::remove_cvref_t<decltype(p)>::kType).request_digest ==
                          h::RequestDigestHome::kMutation);
            return std::optional<digest::Digest>();
          },
          // The decoder refuses a wrapper inside a wrapper.
          [&](const h::OperationCommitted&) -> Native { return std::optional<digest::Digest>(); },
      });
}

// Runs after the effect's rule, since the Actor, the compensation and the digest are all judged
// against the records that rule left. The key is recorded last, once all three agree.
Result<void> Replayer::bind_wrapper(const history::OperationCommitted& wrapper) {
  const history::OperationEnvelopeV1& envelope = wrapper.operation;
  const history::EventPayload& effect = *wrapper.effect;
  const history::ActorId effect_actor = QUORL_TRY(semantic_effect_actor_id(s_, effect, event_id()));
  if (effect_actor != envelope.actor())
    return fail(invalid(format("Operation Actor {} does not match {} effect Actor {}", envelope.actor(),
                               type_name(effect), effect_actor)));
  if (const auto& target = envelope.compensated_operation_event()) QUORL_CHECK(bind_compensation(wrapper, *target));

  // For effects with their own mutation envelope this is empty, and returning early avoids
  // recording the same write twice.
  const std::optional<digest::Digest> native = QUORL_TRY(native_request_digest(wrapper));
  if (!native) return ok();  // checked and recorded by the effect's own rule
  if (*native != envelope.request_digest())
    return fail(invalid(format("{} Operation request digest does not match its semantic request", type_name(effect))));
  // Stores the type code of the effect, not of the wrapper around it.
  const MutationRecord record{event_id(), history::code(effect.event_type()), envelope.request_digest()};
  // Uses the same split as admit_wrapper: registration keys go to the repository-wide map, all
  // others to the map keyed by Actor and key. If the two functions disagreed, a reused key would
  // be looked up in the wrong map and go unnoticed. Overwriting is not expected, because admission
  // has already refused a used key.
  if (effect.get_if<history::ActorRegistered>() != nullptr)
    s_.repository_mutations.insert_or_assign(envelope.idempotency_key(), record);
  else
    s_.actor_mutations.insert_or_assign(std::pair(envelope.actor(), envelope.idempotency_key()), record);
  return ok();
}

}  // namespace quorl::ledger
