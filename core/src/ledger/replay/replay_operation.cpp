// Replay of OperationCommitted wrappers: the envelope admission before the
// semantic effect's rule, and after it the binding of the envelope to the
// effect (its Actor, its compensation, its request digest) and the record
// of the idempotent write.
#include <type_traits>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/requests/request_digests.hpp"
#include "operation/operation.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

using history::EventType;

// The TTL a Lease deadline was set with: its seconds after the Event's.
std::uint32_t ttl_seconds(const history::Timestamp& deadline, const history::Timestamp& observation) {
  // Only whole seconds count: a deadline at second 1600 seen from second 1000 gives 600. The
  // deadline must not lie before the observation, because the result is unsigned.
  return static_cast<std::uint32_t>(deadline.seconds - observation.seconds);
}

std::string_view type_name(const history::EventPayload& semantic) { return history::as_str(semantic.event_type()); }

}  // namespace

// Checks only what can be known before the effect's rule has run, and records nothing. The
// idempotency key is entered by bind_wrapper, once the effect itself has been applied and matched
// to its envelope.
Result<void> Replayer::admit_wrapper(const history::OperationCommitted& wrapper) {
  QUORL_CHECK(gate(formats::kOperationCommitted, "OperationCommitted Events require repository format 11"));
  // No parent may be an ancestor of another: if B descends from A, the parents {A, B} are refused,
  // since B alone already brings A into the history.
  if (!s_.causal_.antichain(event_->parents()))
    return fail(invalid("Operation Event parents must form a causal antichain"));
  const history::OperationEnvelopeV1& envelope = wrapper.operation;
  if (const auto& target = envelope.compensated_operation_event()) {
    // Being known is not enough, as an Event replayed earlier may still be concurrent with this
    // one; the descent check that follows demands a causal path. The target found here is also
    // what lets bind_compensation look it up with at().
    if (!s_.events.contains(*target)) return fail(invalid(format("Operation compensates unknown Event {}", *target)));
    QUORL_CHECK(require_descent(*target, "compensating Operation does not descend from its target"));
  }
  // A registration leaves early because its Actor has no record until the effect's rule has run,
  // so the lookup below would refuse each first registration. For the same reason its key is held
  // against the whole repository and not against an Actor.
  if (wrapper.effect->get_if<history::ActorRegistered>() != nullptr) {
    if (auto used = s_.repository_mutations.find(envelope.idempotency_key()); used != s_.repository_mutations.end())
      return fail(invalid(format("repository-scoped Actor registration key `{}` is reused by Events {} and {}",
                                 envelope.idempotency_key(), used->second.event_id, event_id())));
    return ok();
  }
  auto actor = s_.actors.find(envelope.actor());
  if (actor == s_.actors.end())
    return fail(invalid(format("Operation references unregistered Actor {}", envelope.actor())));
  // The Actor's record may come from a concurrent branch that happened to be replayed first, so
  // the registration must also be an ancestor of this Event.
  QUORL_CHECK(require_descent(actor->second.registration_event_id,
                              "Operation does not descend from its Actor registration"));
  // The key is unique per Actor: A and B may both use `k1`, but a second `k1` from A is refused,
  // even if it repeats the same request.
  if (auto used = s_.actor_mutations.find({envelope.actor(), envelope.idempotency_key()});
      used != s_.actor_mutations.end())
    return fail(invalid(format("idempotency key `{}` for Actor {} is reused by Events {} and {}",
                               envelope.idempotency_key(), envelope.actor(), used->second.event_id, event_id())));
  return ok();
}

// Finds the Actor the effect itself speaks for, without looking at the envelope, so that
// bind_wrapper can compare the two. It must run after the effect's rule, since for many types the
// answer lies in a record which that rule creates.
Result<history::ActorId> semantic_effect_actor_id(const LedgerSnapshot& snapshot,
                                                  const history::EventPayload& semantic, const id::ObjectId& event_id) {
  auto disappeared = [&](std::string_view record) {
    // The rule has just accepted the effect, so a record that is absent now is reported as invalid
    // history of this Event.
    return fail(invalid_history(event_id, format("Operation effect {} disappeared from its logical projection", record)));
  };
  auto run_actor = [&](const history::RunId& run) -> Result<history::ActorId> {
    auto found = snapshot.runs.find(run);
    if (found == snapshot.runs.end()) return disappeared("Run");
    return found->second.run.actor();
  };
  auto lease_actor = [&](const lease::LeaseId& lease) -> Result<history::ActorId> {
    auto found = snapshot.leases.find(lease);
    if (found == snapshot.leases.end()) return disappeared("Lease");
    return found->second.lease.actor();
  };
  auto intent_actor = [&](const intent::IntentReservationId& intent) -> Result<history::ActorId> {
    auto found = snapshot.intent_reservations.find(intent);
    if (found == snapshot.intent_reservations.end()) return disappeared("Intent Reservation");
    // An Intent Reservation is traced to its Actor in two steps, first to its Run and then to that
    // Run's Actor; either record may be the one reported as missing.
    auto run = snapshot.runs.find(found->second.reservation.run());
    if (run == snapshot.runs.end()) return disappeared("Intent Reservation Run");
    return run->second.run.actor();
  };
  return std::visit(
      [&](const auto& p) -> Result<history::ActorId> {
        using T = std::remove_cvref_t<decltype(p)>;
        // The branch is chosen at compile time, mostly by which fields a payload type has, and the
        // first match wins. A new payload type with a field such as lease_id is caught by that
        // branch without any change here, so check the order when adding one.
        if constexpr (std::is_same_v<T, history::ActorRegistered>) {
          return p.actor_id;
        } else if constexpr (std::is_same_v<T, history::ChangeCreated>) {
          auto found = snapshot.changes.find(p.change_id);
          if (found == snapshot.changes.end()) return disappeared("Change");
          return found->second.change.creator();
        } else if constexpr (requires { p.run_id; } && !requires { p.mutation; }) {
          // A type with both run_id and mutation is kept out of this branch, so that it can reach
          // the later one that takes the Actor from its mutation.
          return run_actor(p.run_id);  // run_started, run_completed, run_failed, run_completed_candidate
        } else if constexpr (requires { p.lease_id; }) {
          // Acquisition, renewal and release all resolve to the Actor in the Lease's record. When
          // A holds the Lease, a release wrapped in an envelope of B therefore fails in
          // bind_wrapper.
          return lease_actor(p.lease_id);
        } else if constexpr (requires { p.intent_reservation_id; }) {
          return intent_actor(p.intent_reservation_id);
        } else if constexpr (std::is_same_v<T, history::EvidenceAttached>) {
          auto found = snapshot.evidence.find(p.evidence_id);
          if (found == snapshot.evidence.end()) return disappeared("Evidence");
          return found->second.evidence.producer();
        } else if constexpr (requires { p.decision_actor_id; }) {
          return p.decision_actor_id;  // change_accepted, change_rejected, change_superseded
        } else if constexpr (requires { p.mutation; }) {
          return p.mutation.actor();  // types 16 to 24 carry their own mutation envelope
        } else if constexpr (std::is_same_v<T, history::RelationDeclared>) {
          return p.relation.declaring_actor_id();
        } else if constexpr (std::is_same_v<T, history::TagCreated>) {
          return p.tag.declaring_actor_id();
        } else {
          // Never given a wrapper: the decoder refuses nesting.
          return disappeared("Operation");
        }
      },
      semantic.value());
}

// Called only when the envelope names a target, which admit_wrapper has already found among the
// Events. Just two effects can compensate, a Lease release and an Intent release; with a target
// set, any other effect is refused.
Result<void> Replayer::bind_compensation(const history::OperationCommitted& wrapper, const id::ObjectId& target) {
  const history::EventPayload& effect = *wrapper.effect;
  const history::EventPayload& targeted = semantic_payload(s_.events.at(target));
  if (const auto* release = effect.get_if<history::LeaseReleased>()) {
    const auto* acquired = targeted.get_if<history::LeaseAcquired>();
    const auto* renewed = targeted.get_if<history::LeaseRenewed>();
    // The type and the id must both match: a release of L1 may name the acquisition or a renewal
    // of L1, but not a renewal of L2, nor an earlier release of L1.
    if ((acquired != nullptr && acquired->lease_id == release->lease_id) ||
        (renewed != nullptr && renewed->lease_id == release->lease_id))
      return ok();
    return fail(invalid(format("Lease release for {} does not compensate an acquisition or renewal of that exact Lease",
                               release->lease_id)));
  }
  if (const auto* release = effect.get_if<history::IntentReleased>()) {
    const auto* reserved = targeted.get_if<history::IntentReserved>();
    if (reserved != nullptr && reserved->intent_reservation_id == release->intent_reservation_id) return ok();
    return fail(invalid(format("Intent release for {} does not compensate the reservation of that exact Intent",
                               release->intent_reservation_id)));
  }
  // A compensating Integration start (a Revert of an acceptance) is bound
  // with the Integration rules, which this build does not replay: its own
  // rule has already refused it.
  return fail(invalid(format("{} has no defined native compensation semantics", type_name(effect))));
}

// Recomputes the request digest from what was replayed, so the envelope's own claim can be tested
// against it. Where the payload holds only an id, the content is read from the record; the at()
// calls rely on the effect's rule having added that record, and would throw if it had not.
Result<digest::Digest> Replayer::native_request_digest(const history::OperationCommitted& wrapper) {
  const history::EventPayload& effect = *wrapper.effect;
  const std::optional<id::ObjectId>& compensated = wrapper.operation.compensated_operation_event();
  if (const auto* p = effect.get_if<history::ActorRegistered>()) {
    const history::Actor& actor = s_.actors.at(p->actor_id).actor;
    return actor_registration_request_digest(actor.actor_type(), actor.name(), actor.system(), actor.model(),
                                             actor.principal());
  }
  if (const auto* p = effect.get_if<history::ChangeCreated>()) {
    const history::Change& change = s_.changes.at(p->change_id).change;
    return change_creation_request_digest(change.creator(), change.intent());
  }
  if (const auto* p = effect.get_if<history::RunStarted>()) {
    const history::Run& run = s_.runs.at(p->run_id).run;
    return run_start_request_digest(run.change(), run.actor(), run.base(), run.mode());
  }
  if (const auto* p = effect.get_if<history::RunCompleted>())
    return run_terminal_request_digest(code(EventType::RunCompleted), p->run_id, p->result_checkpoint_id, std::nullopt);
  if (const auto* p = effect.get_if<history::RunFailed>())
    return run_terminal_request_digest(code(EventType::RunFailed), p->run_id, p->result_checkpoint_id, p->reason);
  if (const auto* p = effect.get_if<history::RunCompletedCandidate>())
    return run_terminal_request_digest(code(EventType::RunCompletedCandidate), p->run_id, p->result_checkpoint_id,
                                       std::nullopt);
  if (const auto* p = effect.get_if<history::LeaseAcquired>()) {
    const lease::Lease& lease = s_.leases.at(p->lease_id).lease;
    // A TTL is not stored but worked back from the deadline, here the initial one, which is the
    // deadline the acquisition asked for. With an Event at second 1000 and an initial expiry at
    // 1030, the digest is taken over a TTL of 30.
    return lease_acquisition_request_digest(lease.run(), lease.mode(), lease.scope(),
                                            ttl_seconds(lease.initial_expiry(), now()));
  }
  if (const auto* p = effect.get_if<history::LeaseRenewed>())
    return lease_renewal_request_digest(p->lease_id, ttl_seconds(p->expires_at, now()));
  // The compensated Event, or its absence, is handed over as part of the request, so a release
  // that undoes a given Event is not treated as the same request as a plain one.
  if (const auto* p = effect.get_if<history::LeaseReleased>())
    return lease_release_request_digest(p->lease_id, compensated);
  if (const auto* p = effect.get_if<history::IntentReserved>())
    return intent_reservation_request_digest(s_.intent_reservations.at(p->intent_reservation_id).reservation);
  if (const auto* p = effect.get_if<history::IntentReleased>())
    return intent_release_request_digest(p->intent_reservation_id, compensated);
  if (const auto* p = effect.get_if<history::EvidenceAttached>())
    return evidence_attachment_request_digest(s_.evidence.at(p->evidence_id).evidence);
  if (const auto* p = effect.get_if<history::ChangeAccepted>()) {
    // The order of the fields is part of the digest: moving one would change the result, and
    // acceptances already in a history would then fail the comparison in bind_wrapper.
    operation::OperationRequestHasher h(code(EventType::ChangeAccepted));
    h.digest(p->decision_actor_id.digest()).digest(p->change_id.digest()).digest(p->candidate_run_id.digest());
    return h.object(p->target_checkpoint_id).optional_object(p->previous_main_event_id).finish();
  }
  if (const auto* p = effect.get_if<history::ChangeRejected>())
    return change_decision_request_digest(code(EventType::ChangeRejected), p->decision_actor_id, p->change_id,
                                          std::nullopt, p->reason);
  if (const auto* p = effect.get_if<history::ChangeSuperseded>())
    return change_decision_request_digest(code(EventType::ChangeSuperseded), p->decision_actor_id, p->change_id,
                                          p->successor_change_id, p->reason);
  if (const auto* p = effect.get_if<history::RelationDeclared>())
    return operation::relation_declaration_request_digest(p->relation);
  if (const auto* p = effect.get_if<history::TagCreated>()) return operation::tag_creation_request_digest(p->tag);
  // Types 16 to 24 check their own request digest; the caller never asks.
  return wrapper.operation.request_digest();
}

// Runs after the effect's rule and goes from the Actor to the compensation to the digest,
// recording the key last, so no failed check leaves a key behind. Effects with a mutation envelope
// of their own still pass the first two checks before they leave.
Result<void> Replayer::bind_wrapper(const history::OperationCommitted& wrapper) {
  const history::OperationEnvelopeV1& envelope = wrapper.operation;
  const history::EventPayload& effect = *wrapper.effect;
  const history::ActorId effect_actor = QUORL_TRY(semantic_effect_actor_id(s_, effect, event_id()));
  if (effect_actor != envelope.actor())
    return fail(invalid(format("Operation Actor {} does not match {} effect Actor {}", envelope.actor(),
                               type_name(effect), effect_actor)));
  if (const auto& target = envelope.compensated_operation_event()) QUORL_CHECK(bind_compensation(wrapper, *target));
  if (effect.mutation_envelope() != nullptr) return ok();  // types 16 to 24 recorded their own mutation

  const digest::Digest native = QUORL_TRY(native_request_digest(wrapper));
  // An envelope whose digest was made for a TTL of 60 is refused here if the replayed Lease works
  // out at 30.
  if (native != envelope.request_digest())
    return fail(invalid(format("{} Operation request digest does not match its semantic request", type_name(effect))));
  // The record keeps the Event, the effect's type code and the digest under the same key that
  // admit_wrapper looks up: the bare idempotency key for a registration, the pair of Actor and key
  // otherwise. The two methods must stay in step, or a reused key would go unnoticed.
  const MutationRecord record{event_id(), history::code(effect.event_type()), envelope.request_digest()};
  if (effect.get_if<history::ActorRegistered>() != nullptr)
    s_.repository_mutations.insert_or_assign(envelope.idempotency_key(), record);
  else
    s_.actor_mutations.insert_or_assign(std::pair(envelope.actor(), envelope.idempotency_key()), record);
  return ok();
}

}  // namespace quorl::ledger
