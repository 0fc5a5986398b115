/*
 * Validates, encodes and decodes what a provenance record is about: either one identified object
 * or an anchor to a place in a source file. A subject is written as a kind byte followed by a
 * digest or a whole anchor, and decoding branches on that byte. Object kinds are not written
 * beside the digests, so the decoders supply them from the field's position or from a table.
 * Decoded anchors go through the same factory as caller input, and its failures are rewrapped as
 * reader errors. The token check stands apart from subjects.
 */
#include "provenance/subject.hpp"

#include "base/text_format.hpp"
#include "capture_policy/capture_policy.hpp"
#include "error/error.hpp"

namespace quorl::provenance {
namespace {


// "{what} is {actual kind}, expected {expected kind}" unless the kinds agree.
Result<void> require_object_kind(std::string_view what, id::ObjectKind actual, id::ObjectKind expected) {
  if (actual == expected) return ok();
  return fail(error::Error::invalid_argument(format("{} is {}, expected {}", what, id::as_str(actual), id::as_str(expected))));
}

// Compares against ASCII ranges directly instead of using the C library's character classes, so
// the result does not depend on the locale.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_token_byte(char c) { return is_lower(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

id::ObjectId with_kind(id::ObjectKind kind, const digest::Digest& digest) { return {kind, digest}; }

// One row per subject that is a bare identifier. Candidate and Run both map to the Run object
// kind, so the kind byte is all that tells these two subjects apart once encoded. A new identifier
// subject needs a row here, or decode_from refuses its code as unknown.
struct SubjectWire {
  ProvenanceSubject::Kind kind;
  std::string_view digest_label;
  id::ObjectKind object_kind;
};

// Every subject kind but Source: the label its digest is read under and the
// kind its identifier is given.
constexpr SubjectWire kIdentifierSubjects[] = {
    {ProvenanceSubject::Kind::Change, "subject Change digest", id::ObjectKind::Change},
    {ProvenanceSubject::Kind::Run, "subject Run digest", id::ObjectKind::Run},
    {ProvenanceSubject::Kind::Candidate, "subject Candidate Run digest", id::ObjectKind::Run},
    {ProvenanceSubject::Kind::Checkpoint, "subject Checkpoint digest", id::ObjectKind::Checkpoint},
    {ProvenanceSubject::Kind::Decision, "subject decision Event digest", id::ObjectKind::Event},
    {ProvenanceSubject::Kind::ConflictSet, "subject Conflict Set digest", id::ObjectKind::ConflictSet},
};

}  // namespace

Result<void> validate_token(std::string_view label, std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes)
    return fail(error::Error::invalid_argument(format("{} must contain 1 to {} bytes", label, kMaxTokenBytes)));
  // The first byte is tested apart because digits, '_' and '-' may follow but not lead:
  // "trade-off" and "v2" pass, "2nd" and "-x" fail. The emptiness check above makes token[0] valid
  // to read, and the loop ends at the first bad byte.
  bool valid = is_lower(token[0]);
  for (std::size_t i = 1; valid && i < token.size(); ++i) valid = is_token_byte(token[i]);
  if (!valid)
    return fail(error::Error::invalid_argument(format("{} must match [a-z][a-z0-9_-]{0,{}}", label, kMaxTokenBytes - 1)));
  return ok();
}

// Fixes the anchored object to a Blob, the kind decode_from also assumes when it rebuilds the
// identifier from a bare digest.
Result<void> require_kind(id::ObjectKind actual) {
  return require_object_kind("source anchor object", actual, id::ObjectKind::Blob);
}

std::string_view as_str(SourceAnchorSide side) {
  switch (side) {
    case SourceAnchorSide::Exact:
      return "exact";
    case SourceAnchorSide::Before:
      return "before";
    case SourceAnchorSide::After:
      return "after";
  }
  return "unknown";
}

Result<SourceByteRange> SourceByteRange::make(std::uint64_t start, std::uint64_t end) {
  // The end is exclusive: 0 to 10 covers bytes 0 through 9, while 5 to 5 is empty and refused. No
  // file length is known here, so a range is not compared with the size of the object.
  if (start >= end) return fail(error::Error::invalid_argument("source anchor byte range must be nonempty and half-open"));
  return SourceByteRange(start, end);
}

Result<SourceAnchor> SourceAnchor::make(SourceAnchorSide side, id::ObjectId checkpoint_id,
                                        std::optional<id::ObjectId> comparison_checkpoint_id,
                                        std::string path, object::EntryKind entry_kind,
                                        bool executable, id::ObjectId object_id,
                                        std::optional<SourceByteRange> byte_range) {
  // The encoding drops the kinds of the Checkpoint, comparison Checkpoint and object identifiers,
  // so each is checked here; otherwise a wrong kind would silently come back as the expected one
  // after decoding.
  QUORL_CHECK(require_object_kind("source anchor Checkpoint", checkpoint_id.kind,
                                  id::ObjectKind::Checkpoint));
  const bool exact = side == SourceAnchorSide::Exact;
  // The comparison Checkpoint and the side must agree: an exact anchor refers to one Checkpoint
  // and takes none, while before and after describe a change between two and must have one.
  if (comparison_checkpoint_id) {
    QUORL_CHECK(require_object_kind("source anchor comparison Checkpoint",
                                    comparison_checkpoint_id->kind, id::ObjectKind::Checkpoint));
    if (exact) return fail(error::Error::invalid_argument("exact source anchor must not have a comparison Checkpoint"));
  } else if (!exact) {
    return fail(error::Error::invalid_argument("before/after source anchor requires a comparison Checkpoint"));
  }
  if (auto valid = capture_policy::validate_capture_policy_path(path, false); !valid)
    return fail(error::Error::invalid_argument(format("invalid source anchor path: {}", valid.error().message())));
  if (entry_kind == object::EntryKind::Directory)
    return fail(error::Error::invalid_argument("source anchor entry must be a file or symlink"));
  // Directories are already refused above, so the entry that can fail here is a symlink marked
  // executable.
  if (executable && entry_kind != object::EntryKind::File)
    return fail(error::Error::invalid_argument("source anchor symlink cannot carry the executable flag"));
  QUORL_CHECK(require_kind(object_id.kind));
  if (byte_range) QUORL_CHECK(SourceByteRange::make(byte_range->start(), byte_range->end()));

  // The fields are filled in only after every check has passed, so a failing call never hands out
  // a partly built anchor.
  SourceAnchor anchor;
  anchor.side_ = side;
  anchor.checkpoint_id_ = checkpoint_id;
  anchor.comparison_checkpoint_id_ = comparison_checkpoint_id;
  anchor.path_ = std::move(path);
  anchor.entry_kind_ = entry_kind;
  anchor.executable_ = executable;
  anchor.object_id_ = object_id;
  anchor.byte_range_ = byte_range;
  return anchor;
}

// Optional fields are preceded by a presence byte, so the reader knows whether to expect them. An
// exact anchor with a 4-byte path and no range takes 1 + 32 + 1 + (4 + 4) + 1 + 1 + 32 + 1 = 77
// bytes; a range adds 16 and a comparison Checkpoint 32. The field order must stay in step with
// decode_from.
void SourceAnchor::encode_into(canonical::Writer& out) const {
  out.u8(static_cast<std::uint8_t>(side_)).raw(checkpoint_id_.digest);
  out.presence(comparison_checkpoint_id_.has_value());
  if (comparison_checkpoint_id_) out.raw(comparison_checkpoint_id_->digest);
  out.bytes(path_).u8(object::code(entry_kind_)).u8(executable_ ? 1 : 0).raw(object_id_.digest);
  out.presence(byte_range_.has_value());
  if (byte_range_) out.u64(byte_range_->start()).u64(byte_range_->end());
}

Result<SourceAnchor> SourceAnchor::decode_from(ProvenanceReader& in) {
  const std::uint8_t side_code = QUORL_TRY(in.read_u8("source anchor side"));
  // Checked before the code is cast to the enum further down, since the cast itself accepts any
  // byte and make() treats every side other than Exact as before or after.
  if (side_code < 1 || side_code > 3)
    return fail(in.error(format("unknown source anchor side code {}", side_code)));
  const auto checkpoint = QUORL_TRY(in.read_digest("source anchor Checkpoint digest"));
  const auto comparison =
      QUORL_TRY(in.read_optional_digest("source anchor comparison Checkpoint digest"));
  std::string path = QUORL_TRY(in.read_bytes("source anchor path", kMaxAnchorPathBytes));
  const std::uint8_t kind_code = QUORL_TRY(in.read_u8("source anchor entry kind"));
  auto entry_kind = object::entry_kind_from_code(kind_code);
  if (!entry_kind) return fail(in.wrap(entry_kind.error()));
  const bool executable = QUORL_TRY(in.read_bool("source anchor executable flag"));
  const auto object = QUORL_TRY(in.read_digest("source anchor object digest"));

  std::optional<SourceByteRange> byte_range;
  if (QUORL_TRY(in.read_presence("source anchor byte range"))) {
    const std::uint64_t start = QUORL_TRY(in.read_u64("source anchor byte range start"));
    const std::uint64_t end = QUORL_TRY(in.read_u64("source anchor byte range end"));
    auto range = SourceByteRange::make(start, end);
    // A reversed or empty range fails as soon as its two numbers are read, with the range's own
    // message inside the record's error.
    if (!range) return fail(in.wrap(range.error()));
    byte_range = *range;
  }

  std::optional<id::ObjectId> comparison_id;
  if (comparison) comparison_id = with_kind(id::ObjectKind::Checkpoint, *comparison);
  // The kinds given here are constants, so the kind checks in make() cannot fail on this path.
  // What it still adds is the agreement of side and comparison, the path rules and the entry
  // checks.
  auto anchor = make(static_cast<SourceAnchorSide>(side_code),
                     with_kind(id::ObjectKind::Checkpoint, checkpoint), comparison_id,
                     std::move(path), *entry_kind, executable,
                     with_kind(id::ObjectKind::Blob, object), byte_range);
  if (!anchor) return fail(in.wrap(anchor.error()));
  return std::move(*anchor);
}

std::string_view ProvenanceSubject::name() const {
  switch (kind_) {
    case Kind::Change:
      return "change";
    case Kind::Run:
      return "run";
    case Kind::Candidate:
      return "candidate";
    case Kind::Checkpoint:
      return "checkpoint";
    case Kind::Decision:
      return "decision";
    case Kind::Source:
      return "source";
    case Kind::ConflictSet:
      return "conflict_set";
  }
  return "unknown";
}

// Empty for a source subject, whose value is an anchor; callers wanting its object must go through
// the anchor.
std::optional<id::ObjectId> ProvenanceSubject::object_id() const {
  if (const auto* target = std::get_if<id::ObjectId>(&value_)) return *target;
  return std::nullopt;
}

// Checks the identifier's kind for Checkpoint and decision subjects and returns ok for the rest.
// Subjects from decode_from meet it by construction, as their object kind is taken from the table.
Result<void> ProvenanceSubject::validate() const {
  const auto* target = std::get_if<id::ObjectId>(&value_);
  if (kind_ == Kind::Checkpoint)
    return require_object_kind("subject Checkpoint", target->kind, id::ObjectKind::Checkpoint);
  if (kind_ == Kind::Decision)
    return require_object_kind("subject decision Event", target->kind, id::ObjectKind::Event);
  return ok();
}

// An identifier subject takes 33 bytes, the kind byte and a 32-byte digest; a source subject is as
// long as its anchor. The enum's numeric values are therefore part of the stored format, and
// renumbering them would change the meaning of existing records.
void ProvenanceSubject::encode_into(canonical::Writer& out) const {
  out.u8(static_cast<std::uint8_t>(kind_));
  if (const auto* source = anchor())
    source->encode_into(out);
  else
    out.raw(std::get<id::ObjectId>(value_).digest);
}

Result<ProvenanceSubject> ProvenanceSubject::decode_from(ProvenanceReader& in) {
  const std::uint8_t code = QUORL_TRY(in.read_u8("provenance subject kind"));
  // Source is handled before the table because its payload is a full anchor, which a single digest
  // read could not consume.
  if (code == static_cast<std::uint8_t>(Kind::Source))
    return ProvenanceSubject(QUORL_TRY(SourceAnchor::decode_from(in)));
  for (const SubjectWire& wire : kIdentifierSubjects) {
    if (static_cast<std::uint8_t>(wire.kind) != code) continue;
    const auto digest = QUORL_TRY(in.read_digest(wire.digest_label));
    // Built through the result's in-place constructor: through the
    // converting one, GCC 12's sanitizer build takes the variant's move for
    // a read of the other alternative's members.
    Result<ProvenanceSubject> out(std::in_place, ProvenanceSubject(wire.kind, with_kind(wire.object_kind, digest)));
    return out;
  }
  return fail(in.error(format("unknown provenance subject kind code {}", code)));
}

}  // namespace quorl::provenance
