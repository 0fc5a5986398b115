// Relation declarations: a typed derivation between two Runs or two Changes.
//
// One Run retries, derives from or fixes the failure of another, or one
// Change depends on another. Two further kinds, integrates and reverts, are
// never declared: they are derived from Integration authority and exist in
// the enumeration so views and the query index can name them. A declaration
// is not an object of the store and has no identity; it travels inside its
// relation_declared Event.
//
// Canonical bytes, always exactly 100:
//   u8 version (1); 32-byte declaring Actor digest; u8 kind code (1 to 6);
//   u8 subject endpoint code (1 Change, 2 Run); 32-byte subject digest;
//   u8 antecedent endpoint code; 32-byte antecedent digest.
// The decoder checks the length itself and fails with InvalidArgument, not
// with a family prefix; an enclosing Event wraps that failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"

namespace quorl::relation {

inline constexpr std::uint8_t kRelationDeclarationVersion = 1;
inline constexpr std::size_t kRelationDeclarationBytes = 100;

// The value is the wire code.
enum class RelationKind : std::uint8_t {
  RetryOf = 1,
  DerivedFrom = 2,
  DependsOn = 3,
  FixesFailureFrom = 4,
  Integrates = 5,  // derived, never declared
  Reverts = 6,     // derived, never declared
};

inline constexpr std::uint8_t code(RelationKind kind) { return static_cast<std::uint8_t>(kind); }
// "retry_of", "derived_from", "depends_on", "fixes_failure_from", "integrates", "reverts".
std::string_view as_str(RelationKind kind);
// Exactly the six texts of as_str; otherwise InvalidArgument "unknown relation kind `{}`".
Result<RelationKind> parse_kind(std::string_view text);

// The Run or Change a relation points at.
class RelationEndpoint {
 public:
  // The value is the wire code; the name appears in messages.
  enum class Variant : std::uint8_t { Change = 1, Run = 2 };

  static RelationEndpoint change(history::ChangeId id) { return RelationEndpoint(id); }
  static RelationEndpoint run(history::RunId id) { return RelationEndpoint(id); }

  Variant variant() const { return target_.index() == 0 ? Variant::Change : Variant::Run; }
  const history::ChangeId* as_change() const { return std::get_if<history::ChangeId>(&target_); }
  const history::RunId* as_run() const { return std::get_if<history::RunId>(&target_); }
  // The identity of the Change or Run.
  const id::ObjectId& id() const;

  friend bool operator==(const RelationEndpoint&, const RelationEndpoint&) = default;

 private:
  explicit RelationEndpoint(std::variant<history::ChangeId, history::RunId> target) : target_(target) {}

  std::variant<history::ChangeId, history::RunId> target_;
};

// "Change" or "Run".
std::string_view as_str(RelationEndpoint::Variant variant);

class RelationDeclarationV1 {
 public:
  // Refuses the derived kinds, endpoints of the wrong variant for the kind
  // (Run to Run, or Change to Change for depends_on) and a relation from an
  // endpoint to itself; every failure is InvalidArgument. Nothing is looked up.
  static Result<RelationDeclarationV1> make(history::ActorId declaring_actor_id, RelationKind kind,
                                            RelationEndpoint subject, RelationEndpoint antecedent);

  // Always kRelationDeclarationBytes long.
  std::string encode_canonical() const;
  // Accepts only the bytes encode_canonical writes; every failure, the
  // constructor's among them, is InvalidArgument as it stands.
  static Result<RelationDeclarationV1> decode_canonical(std::string_view bytes);

  const history::ActorId& declaring_actor_id() const { return declaring_actor_id_; }
  RelationKind kind() const { return kind_; }
  const RelationEndpoint& subject() const { return subject_; }
  const RelationEndpoint& antecedent() const { return antecedent_; }

  friend bool operator==(const RelationDeclarationV1&, const RelationDeclarationV1&) = default;

 private:
  RelationDeclarationV1(history::ActorId actor, RelationKind kind, RelationEndpoint subject,
                        RelationEndpoint antecedent)
      : declaring_actor_id_(actor), kind_(kind), subject_(subject), antecedent_(antecedent) {}

  history::ActorId declaring_actor_id_;
  RelationKind kind_;
  RelationEndpoint subject_;
  RelationEndpoint antecedent_;
};

}  // namespace quorl::relation
