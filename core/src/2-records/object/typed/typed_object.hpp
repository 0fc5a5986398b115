// object::Object: the typed value of one immutable object of any kind.
//
// One alternative per object kind, in kind-code order, so the variant index
// plus one is the kind code: this list is the union's row of the kind table
// (id.hpp), and both dispatches are generated from it. One goes to the
// object's canonical payload, over which its identity is computed: for every
// kind, ObjectId::for_payload(kind(), canonical_payload()) is the record's
// own identity. The other goes from a kind and a payload to the record's
// strict decoder.
//
// The union sits above every record module, in a folder of its own, so that
// object/ itself (Tree, TreeEntry, EntryKind, Checkpoint) stays below them.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "capture_policy/capture_policy.hpp"
#include "evidence/evidence.hpp"
#include "history/actor.hpp"
#include "history/change.hpp"
#include "history/event.hpp"
#include "history/run.hpp"
#include "id/id.hpp"
#include "integration/conflict_set.hpp"
#include "integration/plan.hpp"
#include "integration/resolution.hpp"
#include "intent/intent.hpp"
#include "lease/lease.hpp"
#include "object/object.hpp"
#include "provenance/context_manifest.hpp"
#include "provenance/rationale.hpp"
#include "provenance/selection_decision.hpp"

namespace quorl::object {

// A Blob's bytes; a type of its own so the union's alternatives stay distinct.
struct Blob {
  std::string bytes;
};

class Object {
 public:
  using Value = std::variant<Blob, Tree, Checkpoint, history::Actor, history::Change, history::Run,
                             history::Event, lease::Lease, intent::IntentReservation, evidence::Evidence,
                             capture_policy::CapturePolicy, provenance::Rationale, provenance::ContextManifest,
                             provenance::SelectionDecision, integration::IntegrationPlan,
                             integration::ConflictSet, integration::ConflictResolution>;

  template <class T>
  explicit Object(T value) : value_(std::move(value)) {}

  // The object of `kind` whose canonical payload is `payload`, or the reason
  // it is not one. A Blob owns the bytes. Any other kind runs its record's
  // decoder (the reason is that error's message) and must encode back to
  // exactly the payload, else "{record name} payload is not canonically
  // encoded".
  static ReasonResult<Object> decode_canonical(id::ObjectKind kind, std::string payload);

  id::ObjectKind kind() const { return static_cast<id::ObjectKind>(value_.index() + 1); }
  const Value& value() const { return value_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }
  // The value handed over when it is a T (get() only lends it, and moving
  // from what it lends copies); nothing for any other kind.
  template <class T>
  std::optional<T> take() && {
    if (T* value = std::get_if<T>(&value_)) return std::move(*value);
    return std::nullopt;
  }

  // The canonical payload; a Blob's bytes are copied.
  std::string canonical_payload() const&;
  // The same bytes; a Blob's bytes are handed over without copying.
  std::string into_canonical_payload() &&;
  // ObjectId::for_payload over the canonical payload.
  id::ObjectId id() const;

 private:
  Value value_;
};

}  // namespace quorl::object
