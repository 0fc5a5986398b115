// ExactEntry: one exact tree entry as Conflicts and Conflict Resolutions name
// it (kind, executable flag, object), and the optional-entry codec they share.
//
// Optional entry bytes: 0 for an absent entry; else 1, the entry kind code,
// the executable flag 0 or 1 and the object's 32 digest bytes (35 in all; the
// entry kind fixes the object's kind).
#pragma once

#include <optional>

#include "base/canonical.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "integration/reader.hpp"
#include "object/object.hpp"

namespace quorl::integration {

// Invariants: only a file is executable; a directory names a Tree, a file or
// a symlink a Blob.
class ExactEntry {
 public:
  // InvalidArgument "{kind} integration entry cannot be executable", then
  // "integration entry object {id} has kind {kind}, expected {kind}".
  static Result<ExactEntry> make(object::EntryKind kind, bool executable, const id::ObjectId& object_id);

  object::EntryKind kind() const { return kind_; }
  bool executable() const { return executable_; }
  const id::ObjectId& object_id() const { return object_id_; }

  friend bool operator==(const ExactEntry&, const ExactEntry&) = default;

 private:
  ExactEntry(object::EntryKind kind, bool executable, const id::ObjectId& object_id)
      : kind_(kind), executable_(executable), object_id_(object_id) {}

  object::EntryKind kind_;
  bool executable_;
  id::ObjectId object_id_;
};

void encode_optional_entry(canonical::Writer& out, const std::optional<ExactEntry>& entry);

// Reads "entry presence" (0 or 1, else "entry presence has invalid tag {v}"),
// "entry kind" (an unknown code is the Tree codec's failure, wrapped),
// "entry executable flag" (else "entry executable flag has invalid value {v}")
// and "entry object digest", then builds through ExactEntry::make, whose
// failure is wrapped.
Result<std::optional<ExactEntry>> decode_optional_entry(IntegrationReader& reader);

}  // namespace quorl::integration
