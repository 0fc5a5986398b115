// Small value records that Event payloads embed: the counters of a workspace
// capture, the outcome of applying an Integration, and the entry a workspace
// restore put back at a path. Like the envelopes they have no identity and no
// framing of their own; the Event codec calls them in field order.
//
// Canonical bytes:
//   CaptureRecordStats:      six u64 counters in declaration order; 48 bytes.
//   IntegrationApplyOutcome: tag (0 clean, 1 conflicted), digest (32); 33 bytes.
//   RestoredPathEntry:       entry kind code, executable flag (0/1), object
//                            digest (32); 34 bytes. The object's kind follows
//                            from the entry kind and is not written.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/ids.hpp"
#include "object/object.hpp"

namespace quorl::canonical {
class Writer;
}

namespace quorl::history {

class HistoryReader;

// What one workspace capture did. No relation between the counters is enforced.
struct CaptureRecordStats {
  std::uint64_t regular_files = 0;
  std::uint64_t directories = 0;
  std::uint64_t symlinks = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t objects_written = 0;
  std::uint64_t objects_reused = 0;

  void encode_into(canonical::Writer& out) const;
  // Reads the six counters; every value is accepted.
  static Result<CaptureRecordStats> decode_from(HistoryReader& reader);

  friend bool operator==(const CaptureRecordStats&, const CaptureRecordStats&) = default;
};

// The result of applying an Integration: a clean result Checkpoint, or the
// Conflict Set produced.
class IntegrationApplyOutcome {
 public:
  // The value is the wire tag.
  enum class Kind : std::uint8_t { Clean = 0, Conflicted = 1 };

  // `checkpoint` must be of kind `checkpoint`: only its digest is written.
  static IntegrationApplyOutcome clean(const id::ObjectId& checkpoint) { return {Kind::Clean, checkpoint}; }
  static IntegrationApplyOutcome conflicted(const integration::ConflictSetId& conflict_set) {
    return {Kind::Conflicted, conflict_set.id()};
  }

  void encode_into(canonical::Writer& out) const;
  // A tag other than 0 or 1 is refused without reading a digest:
  // "Integration application outcome tag is {tag}; expected 0 or 1".
  static Result<IntegrationApplyOutcome> decode_from(HistoryReader& reader);

  Kind kind() const { return kind_; }
  // The clean Checkpoint or the Conflict Set, by kind().
  const id::ObjectId& id() const { return id_; }

  friend bool operator==(const IntegrationApplyOutcome&, const IntegrationApplyOutcome&) = default;

 private:
  IntegrationApplyOutcome(Kind kind, const id::ObjectId& id) : kind_(kind), id_(id) {}

  Kind kind_;
  id::ObjectId id_;
};

// The entry a restore put back at a path. Rules: only a file may be
// executable; the object is a Tree for a directory and a Blob otherwise.
struct RestoredPathEntry {
  object::EntryKind kind;
  bool executable;
  id::ObjectId object;

  // The entry after validate().
  static Result<RestoredPathEntry> make(object::EntryKind kind, bool executable, const id::ObjectId& object);
  // InvalidArgument "restored {kind} entry cannot carry the executable flag",
  // then "restored path entry object is {kind}, expected {kind}".
  Result<void> validate() const;

  void encode_into(canonical::Writer& out) const;
  // An unknown kind code is reported inside the Tree codec's text ("invalid
  // Tree object: unknown entry kind code {}"); a flag above 1 as
  // "restored entry executable flag is {v}; expected 0 or 1".
  static Result<RestoredPathEntry> decode_from(HistoryReader& reader);

  friend bool operator==(const RestoredPathEntry&, const RestoredPathEntry&) = default;
};

}  // namespace quorl::history
