// Selection Decisions: one acceptance of a Candidate for a Change: who
// decided, which Candidate Run was selected, the target Checkpoint, which
// Candidates were observed at that moment, and what the deciding Actor
// declared: the Candidates it evaluated, its criteria, the Evidence and the
// Rationale it used. Each declaration is either not recorded or a non-empty
// list, so an Actor that recorded nothing stays apart from any recorded
// content.
//
// Canonical bytes: u16 version 1, 16-byte nonce, the Actor, Change, selected
// Run and target Checkpoint digests, u32 observed count and the observed Run
// digests, then the four declarations. A declaration is a tag byte (0 not
// recorded, 1 recorded) and, when recorded, a u32 count and the items: 32
// digest bytes each, or for criteria a u32 length and UTF-8 bytes each.
// Identifier lists are strictly ascending; criteria keep the order the Actor
// declared them in, because that order is part of what was declared.
//
// The request digest covers the Actor, Change, selected Run and the four
// declarations; the nonce, target and observed Candidates depend on the state
// at the moment of selection, so a retried request digests the same.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/canonical.hpp"
#include "base/digest.hpp"
#include "base/result.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "provenance/reader.hpp"

namespace quorl::provenance {

// Absent: not recorded. Present: the recorded list, never empty in a valid
// Selection Decision.
template <class T>
using Declaration = std::optional<std::vector<T>>;

inline constexpr std::size_t kMaxSelectionIds = 4096;
inline constexpr std::size_t kMaxSelectionCriteria = 64;
inline constexpr std::size_t kMaxSelectionCriterionBytes = 4096;

// Writers of the declarations exactly as the canonical bytes hold them.
template <class Id>
void write_run_declaration(canonical::Writer& out, const Declaration<Id>& declaration) {
  out.presence(declaration.has_value());
  if (!declaration) return;
  out.u32(static_cast<std::uint32_t>(declaration->size()));
  for (const Id& item : *declaration) out.raw(item.digest());
}
void write_string_declaration(canonical::Writer& out, const Declaration<std::string>& declaration);

// Readers of the four declarations, with their own labels and kinds.
Result<Declaration<history::RunId>> read_run_declaration(ProvenanceReader& in);
Result<Declaration<evidence::EvidenceId>> read_evidence_declaration(ProvenanceReader& in);
Result<Declaration<RationaleId>> read_rationale_declaration(ProvenanceReader& in);
Result<Declaration<std::string>> read_string_declaration(ProvenanceReader& in);

// Recorded criteria: 1 to 64 texts, each 1 to 4,096 bytes of UTF-8, pairwise
// distinct, checked in declared order; InvalidArgument otherwise.
Result<void> validate_criteria_declaration(const Declaration<std::string>& criteria);

// Sorts an identifier list ascending after checking its count (1 to 4,096,
// "{count_label} count must be 1 to 4096; actual is {n}") and refuses equal
// neighbours ("{list_label} must not contain duplicates").
template <class Id>
Result<void> sort_id_list(std::string_view count_label, std::string_view list_label,
                          std::vector<Id>& ids) {
  if (ids.empty() || ids.size() > kMaxSelectionIds)
    return fail(error::Error::invalid_argument(format("{} count must be {} to {}; actual is {}",
                                                      count_label, 1, kMaxSelectionIds, ids.size())));
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
    return fail(error::Error::invalid_argument(format("{} must not contain duplicates", list_label)));
  return ok();
}

// A recorded used-Evidence or used-Rationale list, sorted by sort_id_list
// with `label` in both messages; a declaration not recorded passes.
template <class Id>
Result<void> canonicalize_id_declaration(std::string_view label, Declaration<Id>& declaration) {
  if (!declaration) return ok();
  return sort_id_list(label, label, *declaration);
}

class SelectionDecision {
 public:
  // Validates in field order and sorts the observed list and the recorded
  // identifier lists; the criteria keep the caller's order. InvalidArgument
  // on the first failure.
  static Result<SelectionDecision> make(const Nonce& nonce, const history::ActorId& actor,
                                        const history::ChangeId& change,
                                        const history::RunId& selected, const id::ObjectId& target,
                                        std::vector<history::RunId> observed,
                                        Declaration<history::RunId> evaluated,
                                        Declaration<std::string> criteria,
                                        Declaration<evidence::EvidenceId> evidence,
                                        Declaration<RationaleId> rationale);

  std::string encode_canonical() const;
  // Accepts only canonical bytes; every failure is UnsupportedObjectFormat
  // "invalid Selection Decision object: {}".
  static Result<SelectionDecision> decode_canonical(std::string_view bytes);
  // The identity of kind selection-decision.
  id::ObjectId id() const;
  // BLAKE3 over "quorl:mutation-request:selection-decision:v1", 0x00, the
  // Actor, Change and selected Run digests and the four declarations.
  digest::Digest request_digest() const;
  // The request digest of every record built from this request, whatever
  // Candidates are observed: a provisional record (zero nonce, zero target,
  // the evaluated Candidates and the selected one as observed) is validated
  // exactly as the real one will be, and its failure is returned unchanged.
  static Result<digest::Digest> request_digest_for(const history::ActorId& actor,
                                                   const history::ChangeId& change,
                                                   const history::RunId& selected,
                                                   Declaration<history::RunId> evaluated,
                                                   Declaration<std::string> criteria,
                                                   Declaration<evidence::EvidenceId> evidence,
                                                   Declaration<RationaleId> rationale);

  const Nonce& nonce() const { return nonce_; }
  const history::ActorId& actor() const { return actor_; }
  const history::ChangeId& change() const { return change_; }
  const history::RunId& selected() const { return selected_; }
  const id::ObjectId& target() const { return target_; }
  const std::vector<history::RunId>& observed() const { return observed_; }
  const Declaration<history::RunId>& evaluated() const { return evaluated_; }
  const Declaration<std::string>& criteria() const { return criteria_; }
  const Declaration<evidence::EvidenceId>& evidence() const { return evidence_; }
  const Declaration<RationaleId>& rationale() const { return rationale_; }

  friend bool operator==(const SelectionDecision&, const SelectionDecision&) = default;

 private:
  SelectionDecision(const Nonce& nonce, const history::ActorId& actor, const history::ChangeId& change,
                    const history::RunId& selected, const id::ObjectId& target,
                    std::vector<history::RunId> observed, Declaration<history::RunId> evaluated,
                    Declaration<std::string> criteria, Declaration<evidence::EvidenceId> evidence,
                    Declaration<RationaleId> rationale)
      : nonce_(nonce),
        actor_(actor),
        change_(change),
        selected_(selected),
        target_(target),
        observed_(std::move(observed)),
        evaluated_(std::move(evaluated)),
        criteria_(std::move(criteria)),
        evidence_(std::move(evidence)),
        rationale_(std::move(rationale)) {}

  void encode_declarations(canonical::Writer& out) const;

  Nonce nonce_;
  history::ActorId actor_;
  history::ChangeId change_;
  history::RunId selected_;
  id::ObjectId target_;
  std::vector<history::RunId> observed_;
  Declaration<history::RunId> evaluated_;
  Declaration<std::string> criteria_;
  Declaration<evidence::EvidenceId> evidence_;
  Declaration<RationaleId> rationale_;
};

}  // namespace quorl::provenance
