// The Integration computation: from an Integration Plan and the stored
// objects to a clean result Checkpoint or a Conflict Set, with the per-path
// derivations Explain reports. A pure function of the Plan and the objects:
// every entry point runs the one routine below, differing only in how
// Checkpoints are inspected and whether created objects are stored.
//
// | entry point                                | version 1 Plans              | version 2 Plans                        | mode       |
// | compute_integration                        | full inspection              | full inspection, expansion bounds      | publishing |
// | recompute_integration                      | full inspection              | full inspection, expansion bounds      | computing  |
// | recompute_integration_with_scoped_inspections | the replay's inspector    | the scoped memo if lent, else full     | computing  |
//
// The ledger's callers may lend inspections they already hold, which stand
// in for an expansion inspection only where their counts prove its bounds
// (ProvenExpansionInspector): the same answers, without reading again.
//
// Steps, the first failure ending the computation: version gate (a version 2
// Plan needs repository format 14); destination inspected and counted;
// destination root loaded; per source in Plan order: base and result
// inspected and counted, result descends from base, effective base and
// source chosen, destination descends from the effective base, both roots
// loaded; merge state; path pre-charge (version 2); directory merge; parents;
// exact-rename pass; persistence when renames changed the tree; derivations
// at or below Conflict paths dropped and the rest sorted; outcome.
//
// Version 2 Plans are bound by the expansion totals over every inspected
// Checkpoint (entries: files, symbolic links and directories other than the
// root; file bytes; both saturating) and by the path budget; version 1 Plans
// by neither. In publishing mode merged Blobs and Trees are stored while the
// merge runs, every directory again when the rename pass changed the tree,
// and the Checkpoint or Conflict Set last; computing mode stores nothing and
// derives the same identities. A failed computation may leave unreferenced
// Blobs and Trees stored, nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "checkpoint/tree/scoped_inspections.hpp"
#include "id/id.hpp"
#include "integration/conflict_set.hpp"
#include "integration/merge/inspection.hpp"
#include "integration/merge/node.hpp"
#include "integration/merge/state.hpp"
#include "integration/plan.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::integration {

inline constexpr std::uint64_t kMaxIntegrationExpandedEntries = 1'000'000;
inline constexpr std::uint64_t kMaxIntegrationExpandedFileBytes = 68'719'476'736;
inline constexpr std::string_view kIntegrationExpandedEntriesBound = "integration_expanded_entries";
inline constexpr std::string_view kIntegrationExpandedFileBytesBound = "integration_expanded_file_bytes";

// No Conflict arose: the result Checkpoint exists (or, computing, would).
struct CleanIntegration {
  std::vector<id::ObjectId> parent_checkpoint_ids;
  std::vector<IntegrationDerivation> derivations;
  id::ObjectId checkpoint_id;
  id::ObjectId root_tree_id;
};

// At least one Conflict arose; the set's identity is conflict_set.id().
struct ConflictedIntegration {
  ConflictSet conflict_set;
  std::vector<IntegrationDerivation> derivations;
};

using IntegrationComputation = std::variant<CleanIntegration, ConflictedIntegration>;

// The one routine behind every entry point.
Result<IntegrationComputation> compute_integration_with_publication(const repository::Repository& repo,
                                                                    const IntegrationPlan& plan,
                                                                    CheckpointInspector& inspector,
                                                                    PublicationMode mode);

// The ledger applying an Integration: publishing. Inspections the caller
// already holds (`remembered`, when given) answer where they prove the
// bounds (ProvenExpansionInspector).
Result<IntegrationComputation> compute_integration(const repository::Repository& repo, const IntegrationPlan& plan,
                                                   const ProvenExpansionInspector::Remembered& remembered = nullptr);
// Explain recomputing an Integration: computing.
Result<IntegrationComputation> recompute_integration(const repository::Repository& repo, const IntegrationPlan& plan);
// Replay verifying an Integration application: computing; version 1 Plans
// through `replay_inspector`, version 2 through the inspections replay
// holds (`remembered`, when given) where they prove the bounds, else
// through `scoped` when lent, else a full expansion inspection.
Result<IntegrationComputation> recompute_integration_with_scoped_inspections(
    const repository::Repository& repo, const IntegrationPlan& plan, CheckpointInspector& replay_inspector,
    checkpoint::ScopedCheckpointInspections* scoped,
    const ProvenExpansionInspector::Remembered& remembered = nullptr);

// The computation's halves around the directory merge and the rename pass.

// Everything the merge starts from: steps from the version gate to the path
// pre-charge.
struct PreparedIntegration {
  Node destination_root;
  std::vector<SourceNode> sources;
  MergeState state;
};
Result<PreparedIntegration> prepare_integration(const repository::Repository& repo, const IntegrationPlan& plan,
                                                CheckpointInspector& inspector);

// Everything after the rename pass: persistence when `renamed`, derivations
// filtered and sorted, and the outcome built and retained in `mode`.
Result<IntegrationComputation> finish_integration(const repository::Repository& repo, const IntegrationPlan& plan,
                                                  Node merged_root, bool renamed, MergeState state,
                                                  PublicationMode mode);

// Drops every derivation at or below a Conflict path and sorts the rest by
// path bytes, keeping the recording order of equal paths.
std::vector<IntegrationDerivation> retained_derivations(std::vector<IntegrationDerivation> derivations,
                                                        const std::vector<ConflictRecord>& conflicts);

}  // namespace quorl::integration
