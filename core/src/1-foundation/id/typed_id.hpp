// Typed record identifiers: an ObjectId of one fixed kind, given a type of its
// own so a Run identity can never stand where a Change identity is expected.
//
// Invariant: id().kind == Traits::kind for every value; every way of making one
// (hashing a payload, parsing, decoding a digest) keeps it. Parsing checks the
// text form first and the kind only after, so malformed text reports the
// identity parser's reason and a well-formed identity of another kind reports
// the member's own reason.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "id/id.hpp"

namespace quorl {

namespace typed_id_detail {
// Parses `text` as an identity of `kind`; `wrong_kind_reason` for any other kind.
Result<id::ObjectId> parse_kind(std::string_view text, id::ObjectKind kind,
                                std::string_view wrong_kind_reason);
}  // namespace typed_id_detail

template <class Traits>
class TypedId {
 public:
  static constexpr id::ObjectKind kind = Traits::kind;

  // The identifier of a record whose canonical bytes are `payload`.
  static TypedId for_payload(std::string_view payload) {
    return TypedId(id::ObjectId::for_payload(kind, payload));
  }
  // The identifier whose digest was read from canonical bytes; the field fixes the kind.
  static TypedId from_digest(const id::Digest& digest) { return TypedId(id::ObjectId{kind, digest}); }
  // The identifier wrapping `id` if it has this member's kind.
  static std::optional<TypedId> from_id(const id::ObjectId& id) {
    if (id.kind != kind) return std::nullopt;
    return TypedId(id);
  }
  static Result<TypedId> parse(std::string_view text)
    requires(Traits::wrong_kind_reason != nullptr)
  {
    auto parsed = typed_id_detail::parse_kind(text, kind, Traits::wrong_kind_reason);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    return TypedId(*parsed);
  }

  const id::ObjectId& id() const { return id_; }
  const id::Digest& digest() const { return id_.digest; }
  std::string to_string() const { return id_.to_string(); }
  // RunId(ObjectId { kind: Run, digest: [...] })
  std::string debug() const {
    std::string text(Traits::type_name);
    text.append("(").append(id_.debug()).append(")");
    return text;
  }

  friend auto operator<=>(const TypedId&, const TypedId&) = default;
  friend bool operator==(const TypedId&, const TypedId&) = default;

 private:
  explicit TypedId(const id::ObjectId& id) : id_(id) {}
  id::ObjectId id_;
};

#define QUORL_TYPED_ID(ns, Name, Kind, reason)                                 \
  namespace ns {                                                               \
  struct Name##Traits {                                                        \
    static constexpr id::ObjectKind kind = id::ObjectKind::Kind;               \
    static constexpr const char* type_name = #Name;                            \
    static constexpr const char* wrong_kind_reason = reason;                   \
  };                                                                           \
  using Name = TypedId<Name##Traits>;                                          \
  }

// The reasons are the members' own texts; the three history members spell
// theirs in lower case, ID included.
QUORL_TYPED_ID(history, ActorId, Actor, "expected actor id")
QUORL_TYPED_ID(history, ChangeId, Change, "expected change id")
QUORL_TYPED_ID(history, RunId, Run, "expected run id")
QUORL_TYPED_ID(lease, LeaseId, Lease, "expected lease ID")
QUORL_TYPED_ID(intent, IntentReservationId, IntentReservation, "expected intent reservation ID")
QUORL_TYPED_ID(evidence, EvidenceId, Evidence, "expected Evidence ID")
QUORL_TYPED_ID(capture_policy, CapturePolicyId, CapturePolicy, "expected capture-policy ID")
QUORL_TYPED_ID(provenance, RationaleId, Rationale, "expected Rationale ID")
QUORL_TYPED_ID(provenance, ContextManifestId, ContextManifest, "expected Context Manifest ID")
QUORL_TYPED_ID(provenance, SelectionDecisionId, SelectionDecision, nullptr)
QUORL_TYPED_ID(integration, IntegrationPlanId, IntegrationPlan, "expected Integration Plan ID")
QUORL_TYPED_ID(integration, ConflictSetId, ConflictSet, "expected Conflict Set ID")
QUORL_TYPED_ID(integration, ConflictResolutionId, ConflictResolution, "expected Conflict Resolution ID")

#undef QUORL_TYPED_ID

}  // namespace quorl

template <class Traits>
struct std::hash<quorl::TypedId<Traits>> {
  std::size_t operator()(const quorl::TypedId<Traits>& v) const noexcept {
    return std::hash<quorl::id::ObjectId>{}(v.id());
  }
};
