// history::EventPayload: the content of an Event, one variant per Event type,
// plus OperationCommitted, which wraps one such payload (the effect) together
// with the operation envelope of the write that produced it.
//
// Two wire forms exist. A bare payload follows an Event header whose type
// code is the payload's own (the legacy form). A wrapped payload is the effect
// of an OperationCommitted payload, whose header code is 25 (the native form).
// The forms differ only for the mutation variants (codes 16 to 24):
//   - bare: the mutation envelope is written after the last field;
//   - wrapped: it is not written, because it always equals the envelope
//     derived from the wrapper's operation envelope, and the decoder rebuilds
//     it from there;
//   - capture_policy_set carries its update request, and
//     workspace_path_restored its Capture Policy digest, only when wrapped.
//
// Payload values are plain data: anything may be put into them, and
// validate() with validate_wire_extensions() (event_validation.cpp) decide
// whether they may stand in an Event. The Event constructor runs both, so an
// Event never holds a payload that breaks them, and the encoder relies on it.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "history/envelope.hpp"
#include "history/event_type.hpp"
#include "history/payload_records.hpp"
#include "history/policy_update.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "relation/relation.hpp"
#include "tag/tag.hpp"
#include "workspace/ids.hpp"

namespace quorl::canonical {
class Writer;
}

namespace quorl::history {

class EventPayload;
class HistoryReader;

// One struct per Event type, fields in canonical order; kType names the type.
// Fields named "..._checkpoint_id" or "..._event_id" that hold a plain
// id::ObjectId must be of that kind; validate() enforces it. Every other
// reference is a typed identifier whose kind cannot differ.

struct ActorRegistered {
  static constexpr EventType kType = EventType::ActorRegistered;
  ActorId actor_id;
  friend bool operator==(const ActorRegistered&, const ActorRegistered&) = default;
};

struct ChangeCreated {
  static constexpr EventType kType = EventType::ChangeCreated;
  ChangeId change_id;
  friend bool operator==(const ChangeCreated&, const ChangeCreated&) = default;
};

struct RunStarted {
  static constexpr EventType kType = EventType::RunStarted;
  RunId run_id;
  friend bool operator==(const RunStarted&, const RunStarted&) = default;
};

struct RunCompleted {
  static constexpr EventType kType = EventType::RunCompleted;
  RunId run_id;
  id::ObjectId result_checkpoint_id;
  friend bool operator==(const RunCompleted&, const RunCompleted&) = default;
};

struct RunFailed {
  static constexpr EventType kType = EventType::RunFailed;
  RunId run_id;
  std::optional<id::ObjectId> result_checkpoint_id;
  std::optional<std::string> reason;  // 1 to 65,536 bytes of UTF-8 when present
  friend bool operator==(const RunFailed&, const RunFailed&) = default;
};

struct LeaseAcquired {
  static constexpr EventType kType = EventType::LeaseAcquired;
  lease::LeaseId lease_id;
  friend bool operator==(const LeaseAcquired&, const LeaseAcquired&) = default;
};

struct LeaseRenewed {
  static constexpr EventType kType = EventType::LeaseRenewed;
  lease::LeaseId lease_id;
  Timestamp expires_at;
  friend bool operator==(const LeaseRenewed&, const LeaseRenewed&) = default;
};

struct LeaseReleased {
  static constexpr EventType kType = EventType::LeaseReleased;
  lease::LeaseId lease_id;
  friend bool operator==(const LeaseReleased&, const LeaseReleased&) = default;
};

struct IntentReserved {
  static constexpr EventType kType = EventType::IntentReserved;
  intent::IntentReservationId intent_reservation_id;
  friend bool operator==(const IntentReserved&, const IntentReserved&) = default;
};

struct IntentReleased {
  static constexpr EventType kType = EventType::IntentReleased;
  intent::IntentReservationId intent_reservation_id;
  friend bool operator==(const IntentReleased&, const IntentReleased&) = default;
};

struct EvidenceAttached {
  static constexpr EventType kType = EventType::EvidenceAttached;
  evidence::EvidenceId evidence_id;
  friend bool operator==(const EvidenceAttached&, const EvidenceAttached&) = default;
};

struct RunCompletedCandidate {
  static constexpr EventType kType = EventType::RunCompletedCandidate;
  RunId run_id;
  id::ObjectId result_checkpoint_id;
  friend bool operator==(const RunCompletedCandidate&, const RunCompletedCandidate&) = default;
};

struct ChangeAccepted {
  static constexpr EventType kType = EventType::ChangeAccepted;
  ActorId decision_actor_id;
  ChangeId change_id;
  RunId candidate_run_id;
  id::ObjectId target_checkpoint_id;
  std::optional<id::ObjectId> previous_main_event_id;
  friend bool operator==(const ChangeAccepted&, const ChangeAccepted&) = default;
};

struct ChangeRejected {
  static constexpr EventType kType = EventType::ChangeRejected;
  ActorId decision_actor_id;
  ChangeId change_id;
  std::optional<std::string> reason;  // 1 to 4,096 bytes of UTF-8 when present
  friend bool operator==(const ChangeRejected&, const ChangeRejected&) = default;
};

struct ChangeSuperseded {
  static constexpr EventType kType = EventType::ChangeSuperseded;
  ActorId decision_actor_id;
  ChangeId change_id;
  ChangeId successor_change_id;
  std::optional<std::string> reason;  // 1 to 4,096 bytes of UTF-8 when present
  friend bool operator==(const ChangeSuperseded&, const ChangeSuperseded&) = default;
};

struct CapturePolicySet {
  static constexpr EventType kType = EventType::CapturePolicySet;
  RunId run_id;
  workspace::WorkspaceId workspace_id;
  std::optional<capture_policy::CapturePolicyId> previous_capture_policy_id;
  capture_policy::CapturePolicyId capture_policy_id;
  // Present exactly in the wrapped form.
  std::optional<CapturePolicyUpdateRequestV1> update_request;
  MutationEnvelopeV1 mutation;
  friend bool operator==(const CapturePolicySet&, const CapturePolicySet&) = default;
};

struct WorkspaceCheckpointCaptured {
  static constexpr EventType kType = EventType::WorkspaceCheckpointCaptured;
  RunId run_id;
  workspace::WorkspaceId workspace_id;
  id::ObjectId checkpoint_id;
  id::ObjectId parent_checkpoint_id;
  capture_policy::CapturePolicyId capture_policy_id;
  CaptureRecordStats stats;
  MutationEnvelopeV1 mutation;
  friend bool operator==(const WorkspaceCheckpointCaptured&, const WorkspaceCheckpointCaptured&) = default;
};

struct WorkspacePathRestored {
  static constexpr EventType kType = EventType::WorkspacePathRestored;
  RunId run_id;
  workspace::WorkspaceId workspace_id;
  id::ObjectId source_checkpoint_id;
  // Present exactly in the wrapped form.
  std::optional<capture_policy::CapturePolicyId> capture_policy_id;
  std::string path;  // raw repository path bytes, not empty
  std::optional<RestoredPathEntry> restored_entry;
  MutationEnvelopeV1 mutation;
  friend bool operator==(const WorkspacePathRestored&, const WorkspacePathRestored&) = default;
};

struct RationaleAttached {
  static constexpr EventType kType = EventType::RationaleAttached;
  provenance::RationaleId rationale_id;
  MutationEnvelopeV1 mutation;
  friend bool operator==(const RationaleAttached&, const RationaleAttached&) = default;
};

struct ContextManifestAttached {
  static constexpr EventType kType = EventType::ContextManifestAttached;
  provenance::ContextManifestId context_manifest_id;
  MutationEnvelopeV1 mutation;
  friend bool operator==(const ContextManifestAttached&, const ContextManifestAttached&) = default;
};

struct ChangeSelected {
  static constexpr EventType kType = EventType::ChangeSelected;
  provenance::SelectionDecisionId selection_decision_id;
  id::ObjectId target_checkpoint_id;
  std::optional<id::ObjectId> previous_main_event_id;
  MutationEnvelopeV1 mutation;
  friend bool operator==(const ChangeSelected&, const ChangeSelected&) = default;
};

struct IntegrationRunStarted {
  static constexpr EventType kType = EventType::IntegrationRunStarted;
  RunId run_id;
  integration::IntegrationPlanId integration_plan_id;
  MutationEnvelopeV1 mutation;
  friend bool operator==(const IntegrationRunStarted&, const IntegrationRunStarted&) = default;
};

struct IntegrationApplied {
  static constexpr EventType kType = EventType::IntegrationApplied;
  RunId run_id;
  integration::IntegrationPlanId integration_plan_id;
  IntegrationApplyOutcome outcome;
  MutationEnvelopeV1 mutation;
  friend bool operator==(const IntegrationApplied&, const IntegrationApplied&) = default;
};

struct IntegrationConflictsResolved {
  static constexpr EventType kType = EventType::IntegrationConflictsResolved;
  RunId run_id;
  integration::ConflictSetId conflict_set_id;
  id::ObjectId result_checkpoint_id;
  // 1 to 4,096, strictly ascending by digest.
  std::vector<integration::ConflictResolutionId> resolution_ids;
  MutationEnvelopeV1 mutation;
  friend bool operator==(const IntegrationConflictsResolved&, const IntegrationConflictsResolved&) = default;
};

struct RelationDeclared {
  static constexpr EventType kType = EventType::RelationDeclared;
  relation::RelationDeclarationV1 relation;
  friend bool operator==(const RelationDeclared&, const RelationDeclared&) = default;
};

struct TagCreated {
  static constexpr EventType kType = EventType::TagCreated;
  tag::TagDefinitionV1 tag;
  friend bool operator==(const TagCreated&, const TagCreated&) = default;
};

// A value owned through its own allocation, for a payload part too large to
// sit inline in every payload: copies are deep, equality compares the
// values, and a moved-from box holds nothing and may only be assigned to or
// destroyed. Implicit from anything that converts to a T, so that
// OperationCommitted{operation, TagCreated{...}} reads naturally. T may be
// incomplete where the box is declared: its members are instantiated only
// where they are used.
template <class T>
class Boxed {
 public:
  template <class U>
    requires(!std::same_as<std::remove_cvref_t<U>, Boxed> && std::convertible_to<U &&, T>)
  Boxed(U&& value) : held_(std::make_unique<T>(std::forward<U>(value))) {}
  Boxed(const Boxed& other) : held_(std::make_unique<T>(*other.held_)) {}
  Boxed(Boxed&& other) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) held_ = std::make_unique<T>(*other.held_);
    return *this;
  }
  Boxed& operator=(Boxed&& other) noexcept = default;
  ~Boxed() = default;

  const T& operator*() const { return *held_; }
  const T* operator->() const { return held_.get(); }

  friend bool operator==(const Boxed& a, const Boxed& b) { return *a.held_ == *b.held_; }

 private:
  std::unique_ptr<T> held_;
};

// The effect of an OperationCommitted payload.
using EffectBox = Boxed<EventPayload>;

struct OperationCommitted {
  OperationEnvelopeV1 operation;
  EffectBox effect;  // never itself an OperationCommitted
  friend bool operator==(const OperationCommitted&, const OperationCommitted&) = default;
};

namespace detail {

// A payload alternative larger than the wrapper is held boxed, so that every
// payload (and every Event, which holds one) is the wrapper's size: a long
// history's Events are mostly wrappers and small payloads, and keeping
// hundreds of thousands of them costs memory by the payload's size.
template <class T>
using Held = std::conditional_t<(sizeof(T) > sizeof(OperationCommitted)), Boxed<T>, T>;
template <class... T>
using HeldVariant = std::variant<Held<T>...>;

// The payload struct inside an alternative, boxed or not.
template <class T>
const T& unheld(const T& value) {
  return value;
}
template <class T>
const T& unheld(const Boxed<T>& value) {
  return *value;
}
template <class Alternative>
using Unheld = std::remove_cvref_t<decltype(unheld(std::declval<const Alternative&>()))>;

}  // namespace detail

class EventPayload {
 public:
  // Alternatives in code order (the rows of kEventTypeTable), the wrapper
  // last; checked below. Large ones are held boxed (detail::Held): read them
  // through get_if() and visit(), which hand out the payload struct itself.
  using Variant = detail::HeldVariant<
      ActorRegistered, ChangeCreated, RunStarted, RunCompleted, RunFailed, LeaseAcquired, LeaseRenewed,
      LeaseReleased, IntentReserved, IntentReleased, EvidenceAttached, RunCompletedCandidate, ChangeAccepted,
      ChangeRejected, ChangeSuperseded, CapturePolicySet, WorkspaceCheckpointCaptured, WorkspacePathRestored,
      RationaleAttached, ContextManifestAttached, ChangeSelected, IntegrationRunStarted, IntegrationApplied,
      IntegrationConflictsResolved, RelationDeclared, TagCreated, OperationCommitted>;

  // Implicit from any payload struct, so that a struct reads as a payload.
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, EventPayload> && std::constructible_from<Variant, T &&>)
  EventPayload(T&& value) : value_(std::forward<T>(value)) {}

  // Calls `f` with the payload struct this payload holds (const T&, never a
  // box) and returns what it returns.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&f](const auto& held) -> decltype(auto) { return std::forward<F>(f)(detail::unheld(held)); },
                      value_);
  }
  template <class T>
  const T* get_if() const {
    if constexpr (std::same_as<detail::Held<T>, T>) {
      return std::get_if<T>(&value_);
    } else {
      const Boxed<T>* boxed = std::get_if<Boxed<T>>(&value_);
      return boxed != nullptr ? &**boxed : nullptr;
    }
  }
  bool is_operation_committed() const { return std::holds_alternative<OperationCommitted>(value_); }

  // The semantic type: the variant's own, or for OperationCommitted that of
  // its effect.
  EventType event_type() const;
  // The mutation envelope of the types whose row keeps their request digest
  // there (codes 16 to 24); nullptr for every other variant,
  // OperationCommitted included.
  const MutationEnvelopeV1* mutation_envelope() const;

  // The rules of each variant; the first broken one is returned
  // (event_validation.cpp).
  Result<void> validate() const;
  // The rules that tie a variant to its wire form: `wrapped` says whether the
  // payload stands inside an OperationCommitted wrapper.
  Result<void> validate_wire_extensions(bool wrapped) const;

  // The first byte of the Event: 25 for OperationCommitted, else the type code.
  std::uint8_t wire_code() const;
  // The payload bytes that follow the Event's parent digests: the bare form,
  // or for OperationCommitted the operation envelope, the effect's code and
  // the effect's wrapped form. Defined for payloads that passed validate()
  // and validate_wire_extensions(), as every Event's payload has.
  void encode_into(canonical::Writer& out) const;
  // Reads the payload bytes of an Event whose first byte was `wire_code`.
  // Nothing after the payload is checked but what the payload itself reads
  // to the end (relations and tags); the Event decoder calls finish().
  // The rules of validate() are not applied here.
  static Result<EventPayload> decode_from(HistoryReader& reader, std::uint8_t wire_code);

  friend bool operator==(const EventPayload&, const EventPayload&) = default;

 private:
  Variant value_;
};

namespace detail {

// A payload struct carries a mutation envelope exactly when its row says the
// type keeps its request digest there.
template <class T>
constexpr bool carries_mutation_envelope = requires(const T& payload) {
  { payload.mutation } -> std::same_as<const MutationEnvelopeV1&>;
};

// The alternatives of EventPayload are the rows of the Event type table, in
// order, then the wrapper.
template <std::size_t... I>
constexpr bool alternatives_follow_table(std::index_sequence<I...>) {
  using V = EventPayload::Variant;
  return ((Unheld<std::variant_alternative_t<I, V>>::kType == kEventTypeTable[I].type &&
           carries_mutation_envelope<Unheld<std::variant_alternative_t<I, V>>> ==
               (kEventTypeTable[I].request_digest == RequestDigestHome::kMutation)) &&
          ...);
}

}  // namespace detail

static_assert(sizeof(EventPayload) <= sizeof(OperationCommitted) + alignof(OperationCommitted),
              "every payload is the wrapper's size: larger alternatives are held boxed");
static_assert(std::variant_size_v<EventPayload::Variant> == kEventTypeCount + 1,
              "one payload alternative per Event type, and the wrapper");
static_assert(std::same_as<std::variant_alternative_t<kEventTypeCount, EventPayload::Variant>, OperationCommitted>);
static_assert(detail::alternatives_follow_table(std::make_index_sequence<kEventTypeCount>()),
              "payload alternatives in table order, with a mutation envelope exactly where the table keeps the "
              "request digest there");

// The mutation envelope of an effect of codes 16 to 24: given the envelope
// derived from a wrapper (the native form), a copy of it, reading nothing;
// given none (the bare form), one canonical envelope read from `reader`.
Result<MutationEnvelopeV1> decode_effect_mutation(HistoryReader& reader,
                                                  const std::optional<MutationEnvelopeV1>& derived);

// The mutation envelope an OperationCommitted wrapper implies for its effect:
// the same Actor, idempotency key and request digest. It fails only if the
// operation's key does, which a built envelope never does.
Result<MutationEnvelopeV1> derived_mutation(const OperationEnvelopeV1& operation);

}  // namespace quorl::history
