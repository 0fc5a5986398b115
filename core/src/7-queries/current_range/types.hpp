// The records of a current-range provenance query: what a caller asks
// (a byte, line or hunk range of one path of current canonical `main`), and
// the answer: the accepted transition that last changed the range, the
// Change, Run, Candidate, Selection Decision and Evidence behind it, the
// other attempts at the same Change, the fixed bounds and the work spent.
//
// Invariants of a result:
//   - `attribution_unavailable_reason` is present exactly when the status is
//     Unavailable, and `attribution` exactly when it is not;
//   - an unavailable answer has no alternatives (total 0, none returned);
//   - `bounds` is always kCurrentRangeBounds, whatever the request asked;
//   - `usage` holds what the query's budget spent, counted exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_query/classification.hpp"
#include "agent_query/data.hpp"
#include "diff/entry.hpp"
#include "id/id.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/selection.hpp"
#include "origin/query_path.hpp"
#include "origin/range_origin.hpp"
#include "origin/selector.hpp"

namespace quorl::current_range {

inline constexpr std::uint16_t kQueryVersion = 1;
inline constexpr std::uint16_t kDefaultAlternativeLimit = 8;

struct CurrentRangeRequest {
  origin::OriginSelector selector;
  std::string path;  // raw repository-relative bytes
  std::uint16_t version = kQueryVersion;
  std::uint16_t alternative_limit = kDefaultAlternativeLimit;
};

enum class CurrentRangeAttributionStatus : std::uint8_t {
  LatestAcceptedTransition = 0,
  AmbiguousLatestTransition = 1,
  Unavailable = 2,
};
// "latest_accepted_transition", "ambiguous_latest_transition", "unavailable".
std::string_view as_str(CurrentRangeAttributionStatus status);
// "LatestAcceptedTransition", "AmbiguousLatestTransition", "Unavailable".
std::string_view display_name(CurrentRangeAttributionStatus status);

enum class CurrentRangeAttributionUnavailableReason : std::uint8_t { PredatesFirstAcceptedTransition = 0 };
// "predates_first_accepted_transition".
std::string_view as_str(CurrentRangeAttributionUnavailableReason reason);

enum class CurrentRangeTransitionBasis : std::uint8_t { PreviousMain = 0, InitialRunBase = 1 };
// "previous_main", "initial_run_base".
std::string_view as_str(CurrentRangeTransitionBasis basis);

enum class ExactResultEvidenceAvailability : std::uint8_t {
  Recorded = 0,
  NoneRecorded = 1,
  ResultCheckpointUnavailable = 2,
};
// "recorded", "none_recorded", "result_checkpoint_unavailable".
std::string_view as_str(ExactResultEvidenceAvailability availability);

enum class AlternativeRangeAvailability : std::uint8_t {
  Projected = 0,
  ResultCheckpointUnavailable = 1,
  EmptySelectedRange = 2,
};
// "projected", "result_checkpoint_unavailable", "empty_selected_range".
std::string_view as_str(AlternativeRangeAvailability availability);

// Declaration order is the order alternatives are listed in.
enum class CurrentRangeAlternativeKind : std::uint8_t {
  FailedAttempt = 0,
  UnselectedCandidate = 1,
  RejectedCandidate = 2,
  SupersededCandidate = 3,
  ProposedCandidate = 4,
  CompletedNonCandidate = 5,
  ActiveAttempt = 6,
};
// "failed_attempt", "unselected_candidate", "rejected_candidate",
// "superseded_candidate", "proposed_candidate", "completed_non_candidate",
// "active_attempt".
std::string_view as_str(CurrentRangeAlternativeKind kind);

struct ExactResultEvidenceProjection {
  ExactResultEvidenceAvailability availability = ExactResultEvidenceAvailability::ResultCheckpointUnavailable;
  std::optional<id::ObjectId> checkpoint_id;
  std::vector<ledger::EvidenceView> evidence;  // snapshot order, at most 64
  agent_query::ClaimClassification classification;

  friend bool operator==(const ExactResultEvidenceProjection&, const ExactResultEvidenceProjection&) = default;
};

struct CurrentRangeAcceptedAttribution {
  ledger::SelectionDecisionView decision;
  ledger::ChangeView change;
  agent_query::AgentCandidateProjection selected_candidate;
  ledger::RunView selected_run;
  ExactResultEvidenceProjection exact_result_evidence;
  CurrentRangeTransitionBasis transition_basis = CurrentRangeTransitionBasis::PreviousMain;
  id::ObjectId before_checkpoint_id;
  id::ObjectId after_checkpoint_id;
  origin::OriginByteRange attributed_target_range;
  diff::DiffEntry path_change;
  origin::OriginProjection transition_origin;
  std::vector<agent_query::FieldClassification> field_classifications;

  friend bool operator==(const CurrentRangeAcceptedAttribution&, const CurrentRangeAcceptedAttribution&) = default;
};

struct AlternativeRangeProjection {
  AlternativeRangeAvailability availability = AlternativeRangeAvailability::ResultCheckpointUnavailable;
  std::optional<origin::OriginProjection> origin;
  agent_query::ClaimClassification classification;

  friend bool operator==(const AlternativeRangeProjection&, const AlternativeRangeProjection&) = default;
};

struct CurrentRangeAlternative {
  CurrentRangeAlternativeKind kind = CurrentRangeAlternativeKind::FailedAttempt;
  ledger::RunView run;
  std::optional<agent_query::AgentCandidateProjection> candidate;
  ExactResultEvidenceProjection exact_result_evidence;
  AlternativeRangeProjection range;
  std::vector<agent_query::FieldClassification> field_classifications;

  friend bool operator==(const CurrentRangeAlternative&, const CurrentRangeAlternative&) = default;
};

struct CurrentRangeAlternatives {
  std::uint64_t total = 0;
  std::uint16_t returned = 0;
  bool truncated = false;
  std::vector<CurrentRangeAlternative> items;

  friend bool operator==(const CurrentRangeAlternatives&, const CurrentRangeAlternatives&) = default;
};

struct CurrentRangeProvenanceBounds {
  std::uint64_t maximum_history_events = 100'000;
  std::uint16_t maximum_alternatives = 16;
  std::uint64_t maximum_causal_tips = 1'024;
  std::uint64_t maximum_canonical_transitions = 4'096;
  std::uint64_t maximum_origin_projections = 32;
  std::uint64_t maximum_tree_entries = 400'000;
  std::uint64_t maximum_source_bytes = 134'217'728;
  std::uint64_t maximum_comparison_cells = 8'000'000;
  std::uint64_t maximum_origin_candidates = 512;
  std::uint64_t maximum_evidence_per_result = 64;
  std::uint64_t maximum_total_evidence = 512;
  std::uint64_t maximum_selection_references = 1'024;
  std::uint64_t maximum_candidate_evidence_ids = 32;

  friend bool operator==(const CurrentRangeProvenanceBounds&, const CurrentRangeProvenanceBounds&) = default;
};

// The bounds every query runs under and reports.
inline constexpr CurrentRangeProvenanceBounds kCurrentRangeBounds{};

struct CurrentRangeProvenanceUsage {
  std::uint64_t history_events_loaded = 0;
  std::uint64_t canonical_transitions_examined = 0;
  std::uint64_t origin_projections = 0;
  std::uint64_t tree_entries_scanned = 0;
  std::uint64_t source_bytes_scanned = 0;
  std::uint64_t comparison_cells = 0;
  std::uint64_t origin_candidates_returned = 0;
  std::uint64_t alternatives_considered = 0;
  std::uint64_t alternatives_returned = 0;
  std::uint64_t evidence_returned = 0;
  std::uint64_t candidate_evidence_ids_total = 0;
  std::uint64_t candidate_evidence_ids_returned = 0;

  friend bool operator==(const CurrentRangeProvenanceUsage&, const CurrentRangeProvenanceUsage&) = default;
};

struct CurrentRangeProvenance {
  std::uint16_t projection_version = 1;
  agent_query::AgentQuerySnapshot snapshot;
  ledger::CanonicalRefView current_main;
  origin::QueryPath path = origin::QueryPath::from_bytes("");
  origin::OriginSelector requested_selector;
  origin::ResolvedOriginSelector current_selector;
  CurrentRangeAttributionStatus attribution_status = CurrentRangeAttributionStatus::Unavailable;
  std::optional<CurrentRangeAttributionUnavailableReason> attribution_unavailable_reason;
  std::optional<CurrentRangeAcceptedAttribution> attribution;
  CurrentRangeAlternatives alternatives;
  CurrentRangeProvenanceBounds bounds = kCurrentRangeBounds;
  CurrentRangeProvenanceUsage usage;
  std::vector<agent_query::FieldClassification> field_classifications;
};

}  // namespace quorl::current_range
