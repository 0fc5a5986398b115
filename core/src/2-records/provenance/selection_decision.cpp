/*
 * Builds, encodes and decodes the record of one selection, and computes the digest that identifies
 * the request behind it. Both construction from caller input and decoding end in make(), which
 * holds the rules between fields; the decoder first applies stricter checks of its own, because
 * make() sorts lists that canonical bytes must already hold in order. One private routine writes
 * the four declarations for both the canonical bytes and the request digest, so a change to their
 * layout alters record identities and request digests together. The declaration readers consume a
 * shared cursor and must run in the order the writer used.
 */
#include "provenance/selection_decision.hpp"

#include <span>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"

namespace quorl::provenance {
namespace {

constexpr std::string_view kDecisionRecord = "Selection Decision";
constexpr std::uint16_t kDecisionVersion = 1;


// The labels of one identifier-form declaration.
struct IdDeclarationLabels {
  // Names the whole list in two messages: the bad tag byte and the broken sort order.
  std::string_view tag;
  // Names the list in the messages about its size, both over the maximum and empty.
  std::string_view count;
  std::string_view item;
};

constexpr IdDeclarationLabels kEvaluatedLabels{"evaluated Candidates", "evaluated Candidate",
                                               "evaluated Candidate Run digest"};
constexpr IdDeclarationLabels kEvidenceLabels{"Selection Evidence references",
                                              "Selection Evidence reference",
                                              "Selection Evidence digest"};
constexpr IdDeclarationLabels kRationaleLabels{"Selection Rationale references",
                                               "Selection Rationale reference",
                                               "Selection Rationale digest"};

// Refuses tag 1 followed by count 0. An Actor that recorded nothing is written as tag 0 alone, so
// an empty recorded list has no valid meaning. The error is made by the reader and so carries the
// record's name, unlike the InvalidArgument that sort_id_list gives for the same state.
Result<void> refuse_empty_recorded_list(const ProvenanceReader& in, std::uint32_t count,
                                        std::string_view count_label) {
  if (count != 0) return ok();
  return fail(in.error(format("recorded {} list must not be empty", count_label)));
}

// `count` digests under `label`, each given Id's kind. Room is reserved only
// for a count that already passed its maximum.
template <class Id>
Result<std::vector<Id>> read_ids(ProvenanceReader& in, std::uint32_t count, std::string_view label) {
  std::vector<Id> ids;
  ids.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) ids.push_back(Id::from_digest(QUORL_TRY(in.read_digest(label))));
  return ids;
}

// Reads one identifier declaration: the tag, then for a recorded one the count, the digests and
// the order check. Tag 0 ends the declaration at once, leaving the cursor on the next field. The
// maximum is checked before read_ids reserves room, so a count of 4,097 fails without an
// allocation of that size.
template <class Id>
Result<Declaration<Id>> read_id_declaration(ProvenanceReader& in, const IdDeclarationLabels& labels) {
  if (!QUORL_TRY(in.read_declaration_tag(labels.tag))) return Declaration<Id>();
  const std::uint32_t count = QUORL_TRY(in.read_count(labels.count, kMaxSelectionIds));
  QUORL_CHECK(refuse_empty_recorded_list(in, count, labels.count));
  std::vector<Id> ids = QUORL_TRY(read_ids<Id>(in, count, labels.item));
  // Strict order also rules out duplicates, since an equal pair is not ascending. The list is
  // refused rather than sorted, because sorting would accept bytes that differ from what encoding
  // writes.
  QUORL_CHECK(require_strict_order(in.record(), std::span<const Id>(ids), labels.tag));
  return Declaration<Id>(std::move(ids));
}

// Whether criteria[upto] equals an earlier criterion. There are at most 64,
// so comparing every pair stays cheap.
bool has_repeated_criterion(const std::vector<std::string>& criteria, std::size_t upto) {
  // With upto 0 nothing is compared. A full list of 64 takes at most 0 + 1 + ... + 63 = 2,016
  // comparisons. Equality is by exact bytes, so "Fast" and "fast" count as two criteria.
  for (std::size_t j = 0; j < upto; ++j)
    if (criteria[j] == criteria[upto]) return true;
  return false;
}

}  // namespace

// Items are variable in length, so each carries its own length prefix, unlike the fixed digests of
// write_run_declaration. A recorded list holding just "fast" takes 1 tag byte, 4 count bytes, 4
// length bytes and 4 text bytes, 13 in all; one not recorded takes the tag byte alone. Items are
// written in stored order and must not be sorted here.
void write_string_declaration(canonical::Writer& out, const Declaration<std::string>& declaration) {
  out.presence(declaration.has_value());
  if (!declaration) return;
  out.u32(static_cast<std::uint32_t>(declaration->size()));
  for (const std::string& item : *declaration) out.bytes(item);
}

Result<Declaration<history::RunId>> read_run_declaration(ProvenanceReader& in) {
  return read_id_declaration<history::RunId>(in, kEvaluatedLabels);
}

Result<Declaration<evidence::EvidenceId>> read_evidence_declaration(ProvenanceReader& in) {
  return read_id_declaration<evidence::EvidenceId>(in, kEvidenceLabels);
}

Result<Declaration<RationaleId>> read_rationale_declaration(ProvenanceReader& in) {
  return read_id_declaration<RationaleId>(in, kRationaleLabels);
}

Result<Declaration<std::string>> read_string_declaration(ProvenanceReader& in) {
  constexpr std::string_view label = "Selection criterion";
  if (!QUORL_TRY(in.read_declaration_tag("Selection criteria"))) return Declaration<std::string>();
  const std::uint32_t count = QUORL_TRY(in.read_count(label, kMaxSelectionCriteria));
  QUORL_CHECK(refuse_empty_recorded_list(in, count, label));
  std::vector<std::string> criteria;
  criteria.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    criteria.push_back(QUORL_TRY(in.read_string(label, kMaxSelectionCriterionBytes)));
    // The new item is already at index i, so it is compared with those before it, and reading
    // stops at the first repeat.
    if (has_repeated_criterion(criteria, i)) return fail(in.error("Selection criteria must be unique"));
  }
  return Declaration<std::string>(std::move(criteria));
}

// Runs from make(), so it covers caller input and decoded records alike. On decoding,
// read_string_declaration has already applied the count, size and uniqueness limits with the
// reader's own error kind.
Result<void> validate_criteria_declaration(const Declaration<std::string>& criteria) {
  constexpr std::string_view label = "Selection criterion";
  if (!criteria) return ok();
  const std::vector<std::string>& items = *criteria;
  if (items.empty() || items.size() > kMaxSelectionCriteria)
    return fail(error::Error::invalid_argument(format("{} count must be {} to {}; actual is {}", label, 1,
                               kMaxSelectionCriteria, items.size())));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    if (item.empty()) return fail(error::Error::invalid_argument(format("{} must not be empty", label)));
    if (item.size() > kMaxSelectionCriterionBytes)
      return fail(error::Error::invalid_argument(format("{} is {} UTF-8 bytes; maximum is {}", label, item.size(),
                                 kMaxSelectionCriterionBytes)));
    // Decoding refuses ill-formed UTF-8, so a record holding it could be
    // stored but never read back.
    if (!encoding::utf8_valid(item)) return fail(error::Error::invalid_argument(format("{} is not UTF-8", label)));
    if (has_repeated_criterion(items, i)) return fail(error::Error::invalid_argument("Selection criteria must be unique"));
  }
  return ok();
}

Result<SelectionDecision> SelectionDecision::make(
    const Nonce& nonce, const history::ActorId& actor, const history::ChangeId& change,
    const history::RunId& selected, const id::ObjectId& target, std::vector<history::RunId> observed,
    Declaration<history::RunId> evaluated, Declaration<std::string> criteria,
    Declaration<evidence::EvidenceId> evidence, Declaration<RationaleId> rationale) {
  // The canonical bytes hold only the target's digest, and decoding always restores it as a
  // Checkpoint. Another kind accepted here would be lost in a round trip, and the decoded record
  // would not equal the stored one.
  if (target.kind != id::ObjectKind::Checkpoint)
    return fail(error::Error::invalid_argument(format("{} is {}, expected {}", "Selection Decision target Checkpoint",
                               id::as_str(target.kind), id::as_str(id::ObjectKind::Checkpoint))));
  // Sorting must come before the membership tests below, since binary_search gives meaningful
  // answers only on an ordered range.
  QUORL_CHECK(sort_id_list("observed Candidate", "observed Candidates", observed));
  if (!std::binary_search(observed.begin(), observed.end(), selected))
    return fail(error::Error::invalid_argument("observed Candidates must include the selected Candidate"));
  // A recorded evaluated list must contain the selected Run and be a subset of the observed ones.
  // With observed {A, B} and selected A, evaluated {A} passes, {B} fails for leaving out A, and
  // {A, C} fails because C was not observed. A list not recorded skips these tests.
  if (evaluated) {
    QUORL_CHECK(sort_id_list("evaluated Candidates", "evaluated Candidates", *evaluated));
    if (!std::binary_search(evaluated->begin(), evaluated->end(), selected))
      return fail(error::Error::invalid_argument("recorded evaluated Candidates must include the selected Candidate"));
    for (const history::RunId& run : *evaluated) {
      if (!std::binary_search(observed.begin(), observed.end(), run))
        return fail(error::Error::invalid_argument(format("evaluated Candidate {} was not observed", run)));
    }
  }
  QUORL_CHECK(validate_criteria_declaration(criteria));
  QUORL_CHECK(canonicalize_id_declaration("Selection Evidence references", evidence));
  QUORL_CHECK(canonicalize_id_declaration("Selection Rationale references", rationale));
  return SelectionDecision(nonce, actor, change, selected, target, std::move(observed),
                           std::move(evaluated), std::move(criteria), std::move(evidence),
                           std::move(rationale));
}

// The order here must match the order of the four reads in decode_canonical. The tags do not say
// which declaration follows, so swapping two identifier lists could still decode, but under the
// wrong meaning.
void SelectionDecision::encode_declarations(canonical::Writer& out) const {
  write_run_declaration(out, evaluated_);
  write_string_declaration(out, criteria_);
  write_run_declaration(out, evidence_);
  write_run_declaration(out, rationale_);
}

// The smallest record, with one observed Run and no declaration recorded, takes 2 + 16 + 4 * 32 +
// 4 + 32 + 4 = 186 bytes. The lists are written as stored; their ascending order comes from
// make().
std::string SelectionDecision::encode_canonical() const {
  canonical::Writer out;
  out.u16(kDecisionVersion).raw(nonce_);
  out.raw(actor_.digest()).raw(change_.digest()).raw(selected_.digest()).raw(target_.digest);
  out.u32(static_cast<std::uint32_t>(observed_.size()));
  for (const history::RunId& run : observed_) out.raw(run.digest());
  encode_declarations(out);
  return std::move(out).take();
}

Result<SelectionDecision> SelectionDecision::decode_canonical(std::string_view bytes) {
  ProvenanceReader in(bytes, kDecisionRecord);
  QUORL_CHECK(in.require_version());
  const Nonce nonce = QUORL_TRY(in.read_array<16>("Selection Decision nonce"));
  const auto actor = QUORL_TRY(in.read_digest("Selection Decision Actor digest"));
  const auto change = QUORL_TRY(in.read_digest("Selection Decision Change digest"));
  const auto selected = QUORL_TRY(in.read_digest("selected Candidate Run digest"));
  const auto target = QUORL_TRY(in.read_digest("Selection Decision target Checkpoint digest"));
  const std::uint32_t count = QUORL_TRY(in.read_count("observed Candidate", kMaxSelectionIds));
  if (count == 0) return fail(in.error("Selection Decision requires an observed Candidate"));
  std::vector<history::RunId> observed =
      QUORL_TRY(read_ids<history::RunId>(in, count, "observed Candidate Run digest"));
  // This must run before make(), which sorts its observed list. Without it, a payload listing B
  // before A would decode and then encode to different bytes, giving the same record a second
  // identity.
  QUORL_CHECK(require_strict_order(kDecisionRecord, std::span<const history::RunId>(observed),
                                   "observed Candidates"));
  auto evaluated = QUORL_TRY(read_run_declaration(in));
  auto criteria = QUORL_TRY(read_string_declaration(in));
  auto evidence = QUORL_TRY(read_evidence_declaration(in));
  auto rationale = QUORL_TRY(read_rationale_declaration(in));
  // Called after the last field, so that bytes left over behind the rationale declaration fail the
  // decoding.
  QUORL_CHECK(in.finish());
  auto decision = make(nonce, history::ActorId::from_digest(actor), history::ChangeId::from_digest(change),
                       history::RunId::from_digest(selected), id::ObjectId{id::ObjectKind::Checkpoint, target},
                       std::move(observed), std::move(evaluated), std::move(criteria), std::move(evidence),
                       std::move(rationale));
  // Rules that span fields, such as the selected Run being among the observed ones, are first
  // tested by make(). Its InvalidArgument is rewrapped so that callers see a malformed object
  // instead of a bad argument.
  if (!decision) return fail(in.wrap(decision.error()));
  return decision;
}

id::ObjectId SelectionDecision::id() const {
  return id::ObjectId::for_payload(id::ObjectKind::SelectionDecision, encode_canonical());
}

digest::Digest SelectionDecision::request_digest() const {
  canonical::Writer fields;
  fields.raw(actor_.digest()).raw(change_.digest()).raw(selected_.digest());
  encode_declarations(fields);
  return digest::domain_hash("quorl:mutation-request:selection-decision:v1", fields.data());
}

Result<digest::Digest> SelectionDecision::request_digest_for(
    const history::ActorId& actor, const history::ChangeId& change, const history::RunId& selected,
    Declaration<history::RunId> evaluated, Declaration<std::string> criteria,
    Declaration<evidence::EvidenceId> evidence, Declaration<RationaleId> rationale) {
  // Builds the smallest observed list that can satisfy make(). For evaluated {B, A} and selected
  // A, the list becomes {B, A, A}, then {A, A, B} after sorting and {A, B} after unique. Removing
  // repeats here hides nothing: a duplicate inside evaluated itself is still refused, because
  // make() checks that list separately. The copy is taken before evaluated is moved away below.
  std::vector<history::RunId> observed;
  if (evaluated) observed = *evaluated;
  observed.push_back(selected);
  std::sort(observed.begin(), observed.end());
  observed.erase(std::unique(observed.begin(), observed.end()), observed.end());
  // The kind must be Checkpoint for make() to accept it; the zero digest has no effect on the
  // result, because request_digest() leaves the target out.
  const id::ObjectId zero_target{id::ObjectKind::Checkpoint, {}};
  const SelectionDecision provisional =
      QUORL_TRY(make(Nonce{}, actor, change, selected, zero_target, std::move(observed),
                     std::move(evaluated), std::move(criteria), std::move(evidence), std::move(rationale)));
  return provisional.request_digest();
}

}  // namespace quorl::provenance
