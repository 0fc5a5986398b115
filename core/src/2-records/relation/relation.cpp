/*
 * Turns relation declarations into fixed-length bytes and back, and relation kinds into text and
 * back. Decoding settles the length, version and codes first, then passes the fields to make,
 * which holds the rules on kinds and endpoints, so decoded and freshly built declarations meet the
 * same checks. Encoding writes the fields in the order decoding reads them, so the two must change
 * together.
 */
#include "relation/relation.hpp"

#include <array>

#include "base/canonical.hpp"
#include "base/text_format.hpp"

namespace quorl::relation {
namespace {

// The length is checked before anything is read, so the reader never meets
// truncation; whatever it reports is passed through as InvalidArgument.
constexpr canonical::Dialect kDialect{canonical::Dialect::Variant::InvalidArgument, "{}"};

// Entry i is the text of wire code i + 1, and both as_str and parse_kind rely on that.
// "depends_on" sits at index 2 because its code is 3; reordering the list would rename kinds
// without any error.
constexpr std::array<std::string_view, 6> kKindTexts = {"retry_of",           "derived_from", "depends_on",
                                                        "fixes_failure_from", "integrates",   "reverts"};

error::Error invalid_argument(std::string reason) { return error::Error::invalid_argument(std::move(reason)); }

// The endpoint variant a declarable kind requires at both ends.
RelationEndpoint::Variant required_variant(RelationKind kind) {
  // The derived kinds would also come out as Run here, so make has to refuse them before it asks.
  return kind == RelationKind::DependsOn ? RelationEndpoint::Variant::Change : RelationEndpoint::Variant::Run;
}

Result<RelationEndpoint> read_endpoint(canonical::Reader& reader, std::string_view label) {
  const std::uint8_t endpoint_code = QUORL_TRY(reader.read_u8(label));
  // The digest carries no type of its own, so this code alone decides whether it becomes a
  // ChangeId or a RunId. Any value but 1 or 2 fails before the digest is read.
  if (endpoint_code != static_cast<std::uint8_t>(RelationEndpoint::Variant::Change) &&
      endpoint_code != static_cast<std::uint8_t>(RelationEndpoint::Variant::Run))
    return fail(invalid_argument(format("unknown relation endpoint code {}", endpoint_code)));
  const digest::Digest digest = QUORL_TRY(reader.read_digest(label));
  if (endpoint_code == static_cast<std::uint8_t>(RelationEndpoint::Variant::Change))
    return RelationEndpoint::change(history::ChangeId::from_digest(digest));
  return RelationEndpoint::run(history::RunId::from_digest(digest));
}

void write_endpoint(canonical::Writer& out, const RelationEndpoint& endpoint) {
  // An endpoint takes 1 + 32 = 33 bytes: the variant code, then the bare digest.
  out.u8(static_cast<std::uint8_t>(endpoint.variant())).raw(endpoint.id().digest);
}

}  // namespace

// Needs a real enumerator, code 1 to 6, because the index is not checked. decode_canonical tests
// the range before its cast for this reason too.
std::string_view as_str(RelationKind kind) { return kKindTexts[code(kind) - 1]; }

Result<RelationKind> parse_kind(std::string_view text) {
  // The match is exact and case-sensitive, and index 5, "reverts", gives code 6. The derived kinds
  // parse as well; it is make that keeps them out of declarations.
  for (std::size_t i = 0; i < kKindTexts.size(); ++i)
    if (kKindTexts[i] == text) return static_cast<RelationKind>(i + 1);
  return fail(invalid_argument(format("unknown relation kind `{}`", text)));
}

const id::ObjectId& RelationEndpoint::id() const {
  // When as_change returns null the variant holds a RunId, so the std::get below cannot throw. The
  // result is a reference, so callers should not keep it longer than the endpoint.
  if (const auto* change = as_change()) return change->id();
  return std::get<history::RunId>(target_).id();
}

std::string_view as_str(RelationEndpoint::Variant variant) {
  return variant == RelationEndpoint::Variant::Change ? "Change" : "Run";
}

Result<RelationDeclarationV1> RelationDeclarationV1::make(history::ActorId declaring_actor_id, RelationKind kind,
                                                          RelationEndpoint subject, RelationEndpoint antecedent) {
  // This must run before required_variant, which has no answer of its own for derived kinds.
  if (kind == RelationKind::Integrates || kind == RelationKind::Reverts)
    return fail(invalid_argument(
        format("{} relations are derived from Integration authority and cannot be declared", as_str(kind))));
  const RelationEndpoint::Variant required = required_variant(kind);
  // Past this check both ends have the same variant, so the equality test below compares two
  // identities of one type. It catches only a direct self-reference; a cycle through several
  // declarations is not looked for.
  if (subject.variant() != required || antecedent.variant() != required)
    return fail(invalid_argument(
        format("{} relation endpoints must be {} to {}", as_str(kind), as_str(required), as_str(required))));
  if (subject == antecedent) return fail(invalid_argument("a relation cannot reference itself"));
  return RelationDeclarationV1(declaring_actor_id, kind, subject, antecedent);
}

std::string RelationDeclarationV1::encode_canonical() const {
  canonical::Writer out;
  out.reserve(kRelationDeclarationBytes);
  out.u8(kRelationDeclarationVersion).raw(declaring_actor_id_.digest()).u8(code(kind_));
  write_endpoint(out, subject_);
  write_endpoint(out, antecedent_);
  return std::move(out).take();
}

Result<RelationDeclarationV1> RelationDeclarationV1::decode_canonical(std::string_view bytes) {
  // The exact size rules out both short input and trailing bytes: 1 version + 32 Actor + 1 kind +
  // 2 endpoints of 33 = 100.
  if (bytes.size() != kRelationDeclarationBytes)
    return fail(invalid_argument(format("Relation declaration has {} canonical bytes; expected {}", bytes.size(),
                                        kRelationDeclarationBytes)));
  canonical::Reader reader(bytes, kDialect);
  const std::uint8_t version = QUORL_TRY(reader.read_u8("Relation declaration version"));
  if (version != kRelationDeclarationVersion)
    return fail(invalid_argument(format("unsupported Relation declaration version {}", version)));
  const digest::Digest actor = QUORL_TRY(reader.read_digest("Relation declaring Actor digest"));
  const std::uint8_t kind_code = QUORL_TRY(reader.read_u8("Relation kind"));
  // The range test makes the later cast to RelationKind valid. Codes 5 and 6 pass here and are
  // refused by make, so they are reported as derived kinds and not as unknown codes.
  if (kind_code < code(RelationKind::RetryOf) || kind_code > code(RelationKind::Reverts))
    return fail(invalid_argument(format("unknown relation kind code {}", kind_code)));
  const RelationEndpoint subject = QUORL_TRY(read_endpoint(reader, "Relation subject"));
  const RelationEndpoint antecedent = QUORL_TRY(read_endpoint(reader, "Relation antecedent"));
  QUORL_CHECK(reader.finish("Relation declaration"));
  return make(history::ActorId::from_digest(actor), static_cast<RelationKind>(kind_code), subject, antecedent);
}

}  // namespace quorl::relation
