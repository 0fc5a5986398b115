// The epistemic label every reported claim carries, and the bounded
// projections the labels speak about.
//
// A ClaimClassification says who stands behind a claim (authority), what
// kind of knowledge it is (epistemic class), which Events witness it and
// which objects it is about, and for a claim the system computed, which
// algorithm (name, version) computed it. Labels are built through the two
// constructors, which sort both ID lists ascending in identifier order and
// drop repeats, so every such label's lists are strictly ascending. Four
// fixed labels stand for facts that were not recorded; they carry authority
// and epistemic class "missing" and are assembled as they are, not sorted.
//
// Projections keep the first elements of their source in source order and
// say how many there were: "total" counts the source, "returned" the kept
// ones, and "truncated" is true exactly when the source is longer.
//
// Nothing here fails or reads anything: the functions copy, cut and sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_query/data.hpp"
#include "checkpoint/types.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::agent_query {

enum class AuthorityClass : std::uint8_t { Authoritative, Derived, LocalOperational, Missing };
enum class EpistemicClass : std::uint8_t { Observed, Declared, Attested, Decided, Derived, Missing };

// As documents write them: "authoritative", "derived", "local_operational",
// "missing"; "observed", "declared", "attested", "decided", "derived",
// "missing".
std::string_view as_str(AuthorityClass authority);
std::string_view as_str(EpistemicClass epistemic);

struct DerivedAlgorithm {
  std::string name;
  std::uint16_t version = 0;

  friend bool operator==(const DerivedAlgorithm&, const DerivedAlgorithm&) = default;
};

struct ClaimClassification {
  AuthorityClass authority = AuthorityClass::Missing;
  EpistemicClass epistemic = EpistemicClass::Missing;
  std::vector<id::ObjectId> supporting_event_ids;
  std::vector<id::ObjectId> supporting_object_ids;
  std::optional<DerivedAlgorithm> algorithm;  // absent for authoritative claims

  static ClaimClassification authoritative(EpistemicClass epistemic, std::vector<id::ObjectId> event_ids,
                                           std::vector<id::ObjectId> object_ids);
  static ClaimClassification derived(EpistemicClass epistemic, std::vector<id::ObjectId> event_ids,
                                     std::vector<id::ObjectId> object_ids, std::string algorithm,
                                     std::uint16_t version);

  friend bool operator==(const ClaimClassification&, const ClaimClassification&) = default;
};

// The label of one member of an item's record ("status"), or of a member of
// its embedded Checkpoint or Candidate projection ("checkpoint.stats").
struct FieldClassification {
  std::string field;
  ClaimClassification classification;

  friend bool operator==(const FieldClassification&, const FieldClassification&) = default;
};

// The labels of what was not recorded: a Run without a Candidate, no
// exact-result Evidence, and the Selection Decision and mutation an
// acceptance recorded without a Selection Decision does not have.
ClaimClassification candidate_not_recorded();
ClaimClassification exact_result_evidence_not_recorded();
ClaimClassification legacy_selection_decision_unavailable(const id::ObjectId& acceptance_event_id);
ClaimClassification legacy_selection_mutation_unavailable(const id::ObjectId& acceptance_event_id);

// The first elements of a list, and how many there were.
template <class T>
struct BoundedList {
  std::uint64_t total = 0;
  std::uint64_t returned = 0;
  bool truncated = false;
  std::vector<T> items;

  friend bool operator==(const BoundedList&, const BoundedList&) = default;
};

// The first `limit` of `source`, in its order.
template <class T>
BoundedList<T> bounded(const std::vector<T>& source, std::size_t limit) {
  BoundedList<T> out;
  out.total = source.size();
  out.items.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(std::min(limit, source.size())));
  out.returned = out.items.size();
  out.truncated = out.total > out.returned;
  return out;
}

inline constexpr std::size_t kProjectedParents = 64;
inline constexpr std::size_t kProjectedCaptureRecords = 32;
inline constexpr std::size_t kProjectedAssociatedRuns = 32;
inline constexpr std::size_t kProjectedExactResultEvidence = 32;
inline constexpr std::size_t kProjectedCandidateEvidence = 32;

struct AgentCheckpointProjection {
  id::ObjectId checkpoint_id;
  id::ObjectId root_tree_id;
  BoundedList<id::ObjectId> parents;  // stored order
  checkpoint::MaterializeStats stats;
  BoundedList<ledger::CheckpointCaptureView> capture_records;  // recorded order

  friend bool operator==(const AgentCheckpointProjection&, const AgentCheckpointProjection&) = default;
};

struct AgentCheckpointRecord {
  AgentCheckpointProjection checkpoint;
  BoundedList<history::RunId> associated_run_ids;  // ascending
  bool history_visible = false;

  friend bool operator==(const AgentCheckpointRecord&, const AgentCheckpointRecord&) = default;
};

AgentCheckpointRecord project_checkpoint(const AgentCheckpointQueryView& view, const checkpoint::MaterializeStats& stats);

// The Evidence of `evidence` (in its order) by `run` about `result`: none
// without a result; the first 32 matches otherwise.
BoundedList<ledger::EvidenceView> project_exact_result_evidence(const std::vector<ledger::EvidenceView>& evidence,
                                                                const history::RunId& run,
                                                                const std::optional<id::ObjectId>& result);
// Attested by the returned Evidence, or "exact_result_evidence_not_recorded".
ClaimClassification exact_result_evidence_classification(const std::vector<ledger::EvidenceView>& returned);

// A Candidate's view with the first 32 of its Evidence IDs, in stored order.
using AgentCandidateProjection = ledger::BasicCandidateView<BoundedList>;

AgentCandidateProjection project_candidate(const ledger::CandidateView& candidate);

// "candidate.status", "candidate.canonical", "candidate.decision_event_id"
// (one disposition label each) and "candidate.evidence_ids" (the first 32
// Evidence IDs and the attachment Event of each that `data` holds).
std::vector<FieldClassification> candidate_projection_field_classifications(const AgentQueryData& data,
                                                                            const ledger::CandidateView& candidate);

// The label of each kind of item.
ClaimClassification change_classification(const ledger::ChangeView& change);
ClaimClassification run_classification(const ledger::RunView& run);
ClaimClassification candidate_classification(const ledger::CandidateView& candidate);
// Witnessed by the capture Events of the records the projection returns.
ClaimClassification checkpoint_classification(const AgentCheckpointRecord& record);
ClaimClassification event_classification(const id::ObjectId& event_id);
ClaimClassification evidence_classification(const ledger::EvidenceView& evidence);
ClaimClassification decision_classification(const ledger::SelectionDecisionView& decision);
ClaimClassification path_classification(const std::optional<id::ObjectId>& supporting_event_id,
                                         const id::ObjectId& checkpoint_id);
ClaimClassification canonical_main_classification(const ledger::CanonicalRefView& main);

// The labelled fields of each kind of item, in their order; kinds without
// any (events, Evidence, paths, canonical main) have none.
std::vector<FieldClassification> change_field_classifications(const ledger::ChangeView& change);
// `candidate` is the Run's Candidate when it has one; `exact_result_evidence`
// the Evidence its item returns.
std::vector<FieldClassification> run_field_classifications(
    const AgentQueryData& data, const ledger::RunView& run, const std::optional<ledger::CandidateView>& candidate,
    const std::vector<ledger::EvidenceView>& exact_result_evidence);
std::vector<FieldClassification> candidate_field_classifications(
    const AgentQueryData& data, const ledger::CandidateView& candidate,
    const std::vector<ledger::EvidenceView>& exact_result_evidence);
// `view` is the Checkpoint's view the `record` was projected from.
std::vector<FieldClassification> checkpoint_field_classifications(const AgentCheckpointRecord& record,
                                                                  const AgentCheckpointQueryView& view);
// None for a decision with a Selection Decision; seven for one without.
std::vector<FieldClassification> decision_field_classifications(const ledger::SelectionDecisionView& decision);

}  // namespace quorl::agent_query
