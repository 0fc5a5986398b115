// The records every explain answer is assembled from: how a path stands at a
// revision, how each fact behind an answer is known, how Integrations derived
// a path and which Conflict Resolution settled it, the approaches a Run
// declared, and the attribution of one accepted transition.
//
// All are plain values that own copies of everything they hold; nothing in
// them refers back into the snapshot they were built from, so an answer
// outlives the history lock it was computed under. Copies are deep. The
// enumerations are one byte each and their names (as_str) are what documents
// and text print; no numeric code is ever shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diff/entry.hpp"
#include "evidence/evidence.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/ids.hpp"
#include "integration/plan.hpp"
#include "integration/resolution.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"

namespace quorl::ledger {

// How a path stands at a revision. The first five name the change an
// accepted transition made (diff kinds mapped one to one, "removed" as
// "deleted"); the last two say no accepted transition changed it.
enum class ExplainPathState : std::uint8_t {
  Added = 0,
  Modified = 1,
  TypeChanged = 2,
  ExecutableChanged = 3,
  Deleted = 4,
  Unchanged = 5,
  Absent = 6,
};
// "added", "modified", "type_changed", "executable_changed", "deleted",
// "unchanged", "absent".
std::string_view as_str(ExplainPathState state);
// The state a change of the given diff kind leaves.
ExplainPathState explain_state_of(diff::DiffKind kind);

// Where a fact's Event lies relative to the explained Run's terminal Event
// and the acceptance Event (see epistemic.hpp for how it is decided).
enum class ExplainCausalStage : std::uint8_t {
  BeforeCompletion = 0,
  AfterCompletion = 1,
  BeforeAcceptance = 2,
  AfterAcceptance = 3,
  CausallyConcurrent = 4,
};
// "before_completion", "after_completion", "before_acceptance",
// "after_acceptance", "causally_concurrent".
std::string_view as_str(ExplainCausalStage stage);

// One fact an answer rests on: a snake_case kind ("change_intent",
// "path_diff", ...), one line for people, and the object, Event and stage
// it is anchored to, each absent where the fact has none.
struct ExplainEpistemicFactView {
  std::string kind;
  std::string summary;
  std::optional<id::ObjectId> object_id;
  std::optional<id::ObjectId> event_id;
  std::optional<ExplainCausalStage> causal_stage;

  friend bool operator==(const ExplainEpistemicFactView&, const ExplainEpistemicFactView&) = default;
};

// The facts of one answer in six lists, named by how each fact is known;
// each list keeps the order its facts were added in.
struct ExplainEpistemicView {
  std::vector<ExplainEpistemicFactView> observed;
  std::vector<ExplainEpistemicFactView> declared;
  std::vector<ExplainEpistemicFactView> attested;
  std::vector<ExplainEpistemicFactView> decided;
  std::vector<ExplainEpistemicFactView> derived;
  std::vector<ExplainEpistemicFactView> missing;

  friend bool operator==(const ExplainEpistemicView&, const ExplainEpistemicView&) = default;
};

// How an Integration derived a path's entry.
enum class ExplainDerivationKind : std::uint8_t {
  AppliedFromCandidate = 0,
  AutomaticallyMerged = 1,
  ConflictResolved = 2,
};
// "applied_from_candidate", "automatically_merged", "conflict_resolved".
std::string_view as_str(ExplainDerivationKind kind);

// One source Run of a derivation: its Change and Actor from its Run record,
// its completion, base and result from the Integration Plan, and the
// Evidence attached to it about that result.
struct ExplainDerivationSourceView {
  history::ChangeId change_id;
  history::RunId run_id;
  history::ActorId actor_id;
  id::ObjectId completion_event_id;
  id::ObjectId base_checkpoint_id;
  id::ObjectId result_checkpoint_id;
  std::vector<evidence::EvidenceId> evidence_ids;

  friend bool operator==(const ExplainDerivationSourceView&, const ExplainDerivationSourceView&) = default;
};

// The Conflict Resolution that settled one conflict on the path. The reused
// Resolution and its Actor are present together or not at all.
struct ExplainConflictResolutionAttributionView {
  integration::ConflictSetId conflict_set_id;
  integration::ConflictFingerprint conflict_fingerprint;
  integration::ConflictResolutionId resolution_id;
  id::ObjectId resolution_event_id;
  history::ActorId resolving_actor_id;
  integration::ResolutionMethod method = integration::ResolutionMethod::Current;
  std::optional<history::RunId> selected_source_run_id;
  std::optional<integration::ConflictResolutionId> reused_resolution_id;
  std::optional<history::ActorId> reused_resolution_actor_id;
  std::vector<provenance::RationaleId> rationale_ids;

  friend bool operator==(const ExplainConflictResolutionAttributionView&,
                         const ExplainConflictResolutionAttributionView&) = default;
};

// One Integration's derivation of the path. `resolution` is present only
// for the kind ConflictResolved.
struct ExplainIntegrationDerivationView {
  integration::IntegrationPlanId integration_plan_id;
  history::RunId integration_run_id;
  integration::IntegrationOperation operation = integration::IntegrationOperation::Integrate;
  id::ObjectId application_event_id;
  ExplainDerivationKind kind = ExplainDerivationKind::AppliedFromCandidate;
  std::vector<ExplainDerivationSourceView> sources;
  std::optional<ExplainConflictResolutionAttributionView> resolution;

  friend bool operator==(const ExplainIntegrationDerivationView&, const ExplainIntegrationDerivationView&) = default;
};

// An approach a Run declared, copied from one of its Intent Reservations.
struct ExplainDeclaredApproachView {
  intent::IntentReservationId intent_reservation_id;
  std::string operation;
  std::string summary;

  friend bool operator==(const ExplainDeclaredApproachView&, const ExplainDeclaredApproachView&) = default;
};

// What the before side of an attributed transition is: the accepted Run's
// own base (the repository's first acceptance) or the previous `main`.
enum class ExplainComparisonBasis : std::uint8_t { InitialRunBase = 0, PreviousMain = 1 };
// "initial_run_base", "previous_main".
std::string_view as_str(ExplainComparisonBasis basis);

// Everything history records about one accepted transition that changed
// the explained path. `path_change.path` is the explained path's bytes;
// `leases` carry their status as of `leases_evaluated_at`, the accepted
// Run's completion; the Lease, Intent Reservation and Evidence lists hold
// exactly the accepted Run's, whatever they name; `declared_approaches`
// and `intent_reservations` have the same length and order.
struct ExplainAttributionView {
  id::ObjectId acceptance_event_id;
  ExplainComparisonBasis comparison_basis = ExplainComparisonBasis::PreviousMain;
  id::ObjectId base_checkpoint_id;
  id::ObjectId checkpoint_id;
  diff::DiffEntry path_change;
  ChangeView change;
  RunView run;
  ActorView actor;
  ActorView decision_actor;
  std::vector<ExplainIntegrationDerivationView> derivations;
  std::vector<ExplainDeclaredApproachView> declared_approaches;
  std::vector<diff::DiffEntry> observed_changed_paths;
  std::vector<EvidenceView> evidence;
  history::Timestamp leases_evaluated_at;
  std::vector<LeaseView> leases;
  std::vector<IntentReservationView> intent_reservations;
  ExplainEpistemicView epistemic;

  friend bool operator==(const ExplainAttributionView&, const ExplainAttributionView&) = default;
};

}  // namespace quorl::ledger
