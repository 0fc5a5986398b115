// Provenance subjects: what a Rationale or a Context Manifest is about.
//
// A subject is one Change, Run, Candidate Run, Checkpoint, decision Event,
// Conflict Set, or a source anchor: an exact raw-byte path inside one
// Checkpoint, optionally narrowed to a byte range of the Blob stored there,
// naming either that Checkpoint's exact state or one side of its comparison
// with a second Checkpoint.
//
// Canonical bytes: one kind code byte, then for every kind but Source the 32
// digest bytes of its identifier (the kind is implied by the code). A source
// anchor follows its code with: side u8, Checkpoint digest, presence byte and
// comparison Checkpoint digest, u32 path length and path, entry kind u8,
// executable u8, Blob digest, presence byte and u64 start and end.
//
// Only the form is checked here; whether the named objects exist and agree
// with the anchor is the ledger's business.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/canonical.hpp"
#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "object/object.hpp"
#include "provenance/reader.hpp"

namespace quorl::provenance {

// The longest token (Rationale kind, Context entry kind, digest algorithm).
inline constexpr std::size_t kMaxTokenBytes = 64;

// A token of an open vocabulary: 1 to 64 bytes, a lowercase ASCII letter,
// then lowercase ASCII letters, digits, '_' or '-'. InvalidArgument
// "{label} must contain 1 to 64 bytes" or
// "{label} must match [a-z][a-z0-9_-]{0,63}".
Result<void> validate_token(std::string_view label, std::string_view token);

// An anchored object must be a Blob: InvalidArgument
// "source anchor object is {kind}, expected blob" otherwise.
Result<void> require_kind(id::ObjectKind actual);

// The wire code is the enumerator's value.
enum class SourceAnchorSide : std::uint8_t { Exact = 1, Before = 2, After = 3 };

// "exact", "before" or "after".
std::string_view as_str(SourceAnchorSide side);

// The half-open byte range [start, end) of a Blob; never empty.
class SourceByteRange {
 public:
  // InvalidArgument "source anchor byte range must be nonempty and half-open"
  // unless start < end.
  static Result<SourceByteRange> make(std::uint64_t start, std::uint64_t end);

  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }

  friend bool operator==(const SourceByteRange&, const SourceByteRange&) = default;

 private:
  SourceByteRange(std::uint64_t start, std::uint64_t end) : start_(start), end_(end) {}

  std::uint64_t start_;
  std::uint64_t end_;
};

// The longest anchor path, in bytes.
inline constexpr std::size_t kMaxAnchorPathBytes = 4096;

// Invariants: the Checkpoint and any comparison Checkpoint are of kind
// checkpoint, and a comparison Checkpoint is present exactly for the before
// and after sides; the path is a nonempty repository path; the entry is a
// file or symlink and only a file is executable; the object is a Blob.
class SourceAnchor {
 public:
  // Checks in parameter order and returns the first failure as InvalidArgument.
  static Result<SourceAnchor> make(SourceAnchorSide side, id::ObjectId checkpoint_id,
                                   std::optional<id::ObjectId> comparison_checkpoint_id,
                                   std::string path, object::EntryKind entry_kind, bool executable,
                                   id::ObjectId object_id, std::optional<SourceByteRange> byte_range);

  SourceAnchorSide side() const { return side_; }
  const id::ObjectId& checkpoint_id() const { return checkpoint_id_; }
  const std::optional<id::ObjectId>& comparison_checkpoint_id() const {
    return comparison_checkpoint_id_;
  }
  const std::string& path() const { return path_; }
  object::EntryKind entry_kind() const { return entry_kind_; }
  bool executable() const { return executable_; }
  const id::ObjectId& object_id() const { return object_id_; }
  const std::optional<SourceByteRange>& byte_range() const { return byte_range_; }

  // Everything after the subject's code byte.
  void encode_into(canonical::Writer& out) const;
  // Reads the fields after the code byte; constructor failures are wrapped
  // into the reader's record error.
  static Result<SourceAnchor> decode_from(ProvenanceReader& in);

  friend bool operator==(const SourceAnchor&, const SourceAnchor&) = default;

 private:
  SourceAnchor() = default;

  SourceAnchorSide side_{};
  id::ObjectId checkpoint_id_{};
  std::optional<id::ObjectId> comparison_checkpoint_id_;
  std::string path_;
  object::EntryKind entry_kind_{};
  bool executable_ = false;
  id::ObjectId object_id_{};
  std::optional<SourceByteRange> byte_range_;
};

class ProvenanceSubject {
 public:
  // The wire code is the enumerator's value.
  enum class Kind : std::uint8_t {
    Change = 1,
    Run = 2,
    Candidate = 3,
    Checkpoint = 4,
    Decision = 5,
    Source = 6,
    ConflictSet = 7,
  };

  static ProvenanceSubject change(const history::ChangeId& id) { return {Kind::Change, id.id()}; }
  static ProvenanceSubject run(const history::RunId& id) { return {Kind::Run, id.id()}; }
  static ProvenanceSubject candidate(const history::RunId& id) { return {Kind::Candidate, id.id()}; }
  // The kind of a Checkpoint or decision identifier is checked by validate().
  static ProvenanceSubject checkpoint(const id::ObjectId& id) { return {Kind::Checkpoint, id}; }
  static ProvenanceSubject decision(const id::ObjectId& event_id) { return {Kind::Decision, event_id}; }
  static ProvenanceSubject source(SourceAnchor anchor) { return ProvenanceSubject(std::move(anchor)); }
  static ProvenanceSubject conflict_set(const integration::ConflictSetId& id) {
    return {Kind::ConflictSet, id.id()};
  }

  Kind kind() const { return kind_; }
  // "change", "run", "candidate", "checkpoint", "decision", "source" or
  // "conflict_set".
  std::string_view name() const;
  // The named object's identity, for every kind but Source.
  std::optional<id::ObjectId> object_id() const;
  // The anchor of a Source subject, else nullptr.
  const SourceAnchor* anchor() const { return std::get_if<SourceAnchor>(&value_); }

  // A Checkpoint subject must name a checkpoint and a Decision subject an
  // Event ("subject Checkpoint is {kind}, expected checkpoint", "subject
  // decision Event is {kind}, expected event"); everything else is typed or
  // was checked when its anchor was built.
  Result<void> validate() const;

  void encode_into(canonical::Writer& out) const;
  static Result<ProvenanceSubject> decode_from(ProvenanceReader& in);

  friend bool operator==(const ProvenanceSubject&, const ProvenanceSubject&) = default;

 private:
  ProvenanceSubject(Kind kind, const id::ObjectId& id) : kind_(kind), value_(id) {}
  explicit ProvenanceSubject(SourceAnchor anchor) : kind_(Kind::Source), value_(std::move(anchor)) {}

  Kind kind_;
  // SourceAnchor exactly when kind_ is Source.
  std::variant<id::ObjectId, SourceAnchor> value_;
};

}  // namespace quorl::provenance
