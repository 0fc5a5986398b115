/*
 * Turns a Plan into a merged root Tree and wraps that as a Checkpoint or a Conflict Set. The entry
 * points at the end pick a Checkpoint inspector and a publication mode, then run the same
 * sequence: load and check the roots, merge directories, apply the rename pass, build the outcome.
 * One MergeState travels through that sequence with the conflicts, derivations and path charges,
 * and the last step consumes it. The root identity is read only after a renamed tree has been
 * persisted, because the outcome is built on it.
 */
#include "integration/merge/computation.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/formats.hpp"
#include "base/path_split.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "integration/merge/directory_merge.hpp"
#include "integration/merge/path_decision.hpp"
#include "integration/raw_path.hpp"
#include "integration/rename/exact_rename.hpp"
#include "object/object.hpp"
#include "repository/repository.hpp"

namespace quorl::integration {
namespace {

// Returns a + b, or 2^64 - 1 when the sum would not fit. The test subtracts from the maximum
// because that cannot wrap, whereas the sum itself could.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The expanded entries and file bytes of the Checkpoints a version 2
// computation inspects, summed over all of them.
class ExpansionTotals {
 public:
  Result<void> add(const checkpoint::CheckpointInspection& inspection) {
    const checkpoint::MaterializeStats& stats = inspection.stats;
    // The root directory does not count as an entry: 3 directories, 5 files and 1 link add 5 + 1 +
    // 2 = 8. The test for zero keeps an empty count from wrapping to a huge number.
    const std::uint64_t below_root = stats.directories > 0 ? stats.directories - 1 : 0;
    entries_ = saturating_add(entries_, saturating_add(saturating_add(stats.regular_files, stats.symlinks), below_root));
    bytes_ = saturating_add(bytes_, stats.file_bytes);
    // The totals are raised before they are tested, so the error reports the sum that passed the
    // bound. Exactly 1,000,000 entries still pass, and when both bounds are exceeded the entries
    // are the one named.
    if (entries_ > kMaxIntegrationExpandedEntries)
      return fail(error::Error::query_limit_exceeded(kIntegrationExpandedEntriesBound, entries_,
                                                     kMaxIntegrationExpandedEntries));
    if (bytes_ > kMaxIntegrationExpandedFileBytes)
      return fail(error::Error::query_limit_exceeded(kIntegrationExpandedFileBytesBound, bytes_,
                                                     kMaxIntegrationExpandedFileBytes));
    return ok();
  }

 private:
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
};

// Charges the path of every node below `root` to `budget`, depth-first with
// the last-pushed child taken first. Only lengths are needed: a child's
// path is its parent's, "/" (below the root only) and its name.
Result<void> precharge_paths(const Node& root, IntegrationPathBudget& budget) {
  // Each item pairs the length of a node's path with the node's address, so the tree must not
  // change during the walk.
  std::vector<std::pair<std::uint64_t, const Node*>> stack{{0, &root}};
  while (!stack.empty()) {
    const auto [length, node] = stack.back();
    stack.pop_back();
    for (const auto& [name, child] : node->children) {
      // Length 0 marks the root, whose children take no slash. A directory "a" holding "bc" costs
      // 1 for "a" and 1 + 1 + 2 = 4 for "a/bc", 5 in all.
      const std::uint64_t child_length = length == 0 ? name.size() : length + 1 + name.size();
      QUORL_CHECK(budget.charge(child_length));
      stack.emplace_back(child_length, &child);
    }
  }
  return ok();
}

}  // namespace

Result<PreparedIntegration> prepare_integration(const repository::Repository& repo, const IntegrationPlan& plan,
                                                CheckpointInspector& inspector) {
  const std::uint16_t version = plan.algorithm_version();
  if (version == 2 && repo.format < formats::kIntegrationV2)
    return fail(error::Error::repository_upgrade_required(repo.format, formats::kIntegrationV2));

  ExpansionTotals totals;
  // Inspects one Checkpoint and, for version 2, adds its counts to the totals. A Checkpoint named
  // twice, such as a base shared by two sources, is counted each time.
  const auto inspect_counted = [&](const id::ObjectId& checkpoint_id) -> Result<void> {
    const checkpoint::CheckpointInspection inspection = QUORL_TRY(inspector.inspect(checkpoint_id));
    if (version == 2) QUORL_CHECK(totals.add(inspection));
    return ok();
  };

  const id::ObjectId& destination = plan.destination_checkpoint_id();
  QUORL_CHECK(inspect_counted(destination));
  TreeLoadMemo loaded;
  Node destination_root = QUORL_TRY(load_checkpoint_root_with_inspector(repo, destination, inspector, &loaded));

  std::vector<SourceNode> sources;
  sources.reserve(plan.sources().size());
  for (const IntegrationSource& source : plan.sources()) {
    // The source's own base and result are inspected and counted here, while the roots loaded
    // further down belong to the effective pair, which depends on the Plan's operation.
    QUORL_CHECK(inspect_counted(source.base_checkpoint_id()));
    QUORL_CHECK(inspect_counted(source.result_checkpoint_id()));
    // An error inside the ancestry check is passed on unchanged; only a plain "no" becomes the
    // invalid-argument error.
    if (!QUORL_TRY(checkpoint_descends_from(source.result_checkpoint_id(), source.base_checkpoint_id(), inspector)))
      return fail(error::Error::invalid_argument(format("source result {} does not descend from source base {}",
                                                        source.result_checkpoint_id(), source.base_checkpoint_id())));
    const EffectiveCheckpoints effective = effective_checkpoints(plan.operation(), source);
    if (!QUORL_TRY(checkpoint_descends_from(destination, effective.base, inspector)))
      return fail(error::Error::invalid_argument(format(
          "destination Checkpoint {} does not descend from effective source base {}", destination, effective.base)));
    Node base_root = QUORL_TRY(load_checkpoint_root_with_inspector(repo, effective.base, inspector, &loaded));
    Node source_root = QUORL_TRY(load_checkpoint_root_with_inspector(repo, effective.source, inspector, &loaded));
    sources.push_back(SourceNode{std::move(base_root), std::move(source_root), source, effective.base, effective.source});
  }

  MergeState state(version);
  if (version == 2) {
    // Whole trees are charged, unchanged paths included, before the merge starts. A 20-byte path
    // present in the destination and in both roots of one source costs 60 bytes.
    QUORL_CHECK(precharge_paths(destination_root, state.path_budget));
    for (const SourceNode& source : sources) {
      QUORL_CHECK(precharge_paths(source.base_node, state.path_budget));
      QUORL_CHECK(precharge_paths(source.source_node, state.path_budget));
    }
  }
  return PreparedIntegration{std::move(destination_root), std::move(sources), std::move(state)};
}

std::vector<IntegrationDerivation> retained_derivations(std::vector<IntegrationDerivation> derivations,
                                                        const std::vector<ConflictRecord>& conflicts) {
  if (!conflicts.empty()) {
    std::unordered_set<std::string_view> conflict_paths;
    for (const ConflictRecord& conflict : conflicts) conflict_paths.insert(conflict.path());
    const auto at_or_below_conflict = [&](const IntegrationDerivation& derivation) {
      if (conflict_paths.contains(derivation.path)) return true;
      // With a Conflict at "a/b", a derivation at "a/b/c" is dropped because its prefix "a/b" is
      // in the set, while "a/bc" is kept, since whole components are compared.
      for (const std::string_view ancestor : path_split::prefixes(derivation.path))
        if (conflict_paths.contains(ancestor)) return true;
      return false;
    };
    std::erase_if(derivations, at_or_below_conflict);
  }
  // std::string compares its characters as unsigned bytes, so names with bytes above 0x7F sort
  // after ASCII ones on every platform.
  std::stable_sort(derivations.begin(), derivations.end(),
                   [](const IntegrationDerivation& a, const IntegrationDerivation& b) { return a.path < b.path; });
  return derivations;
}

Result<IntegrationComputation> finish_integration(const repository::Repository& repo, const IntegrationPlan& plan,
                                                  Node merged_root, bool renamed, MergeState state,
                                                  PublicationMode mode) {
  std::vector<id::ObjectId> parents =
      derive_parent_checkpoint_ids(plan.destination_checkpoint_id(), plan.sources());
  // This has to come before the root identity is read from merged_root.entry, or the outcome would
  // name the tree as it was before the renames.
  if (renamed) merged_root = QUORL_TRY(persist_node(repo, std::move(merged_root), mode));
  const id::ObjectId root_tree_id = merged_root.entry.object_id();
  // Only the derivations leave the state here. The conflicts are still needed to filter them, and
  // are moved into the Conflict Set afterwards.
  std::vector<IntegrationDerivation> derivations =
      retained_derivations(std::move(state.derivations), state.conflicts);

  if (!state.conflicts.empty()) {
    // Recording refuses the 4,097th Conflict already; this bound only
    // guards a set that reached here some other way.
    if (state.conflicts.size() > kMaxConflicts)
      return fail(error::Error::invalid_argument(
          format("integration produced {} conflicts; maximum is {}", state.conflicts.size(), kMaxConflicts)));
    // Moving parents and the conflicts is fine on this branch because it returns; the clean
    // outcome below uses parents only when there were no conflicts.
    ConflictSet conflict_set =
        QUORL_TRY(ConflictSet::make(plan.id(), plan.destination_checkpoint_id(), plan.sources(), std::move(parents),
                                    root_tree_id, std::move(state.conflicts)))
            .with_algorithm_version(plan.algorithm_version());
    // The set is passed without a move, since the returned outcome still needs it. It already
    // carries the Plan's algorithm version at this point.
    QUORL_CHECK(retain_computed_object(repo, object::Object(conflict_set), mode));
    return ConflictedIntegration{std::move(conflict_set), std::move(derivations)};
  }
  // parents is not moved here because CleanIntegration takes it two statements later.
  object::Checkpoint checkpoint = QUORL_TRY(object::Checkpoint::make(root_tree_id, parents));
  const id::ObjectId checkpoint_id = QUORL_TRY(retain_computed_object(repo, object::Object(std::move(checkpoint)), mode));
  return CleanIntegration{std::move(parents), std::move(derivations), checkpoint_id, root_tree_id};
}

Result<IntegrationComputation> compute_integration_with_publication(const repository::Repository& repo,
                                                                    const IntegrationPlan& plan,
                                                                    CheckpointInspector& inspector,
                                                                    PublicationMode mode) {
  PreparedIntegration prepared = QUORL_TRY(prepare_integration(repo, plan, inspector));
  std::vector<SourceAtPath> roots;
  roots.reserve(prepared.sources.size());
  // The roots point into prepared.sources, so that vector must neither grow nor be moved from
  // while the merge runs.
  for (const SourceNode& source : prepared.sources) roots.push_back({&source, &source.base_node, &source.source_node});
  Node merged = QUORL_TRY(merge_directory(repo, prepared.destination_root, roots, prepared.state, mode));
  // The merge took the destination root as const, so this pass still sees the original roots
  // beside the merged tree. The flag it returns decides whether the directories are persisted
  // again.
  const bool renamed = QUORL_TRY(
      apply_exact_rename_ambiguities(prepared.destination_root, prepared.sources, merged, prepared.state));
  return finish_integration(repo, plan, std::move(merged), renamed, std::move(prepared.state), mode);
}

Result<IntegrationComputation> compute_integration(const repository::Repository& repo, const IntegrationPlan& plan,
                                                   const ProvenExpansionInspector::Remembered& remembered) {
  const bool expansion = plan.algorithm_version() != 1;
  FullCheckpointInspector inspector(repo, expansion);
  // Without remembered inspections the full inspector answers directly. Otherwise the wrapper
  // below is built over it, so the full inspector must be declared first and outlive the wrapper.
  if (!remembered) return compute_integration_with_publication(repo, plan, inspector, PublicationMode::Publishing);
  ProvenExpansionInspector proven(remembered, inspector, expansion);
  return compute_integration_with_publication(repo, plan, proven, PublicationMode::Publishing);
}

// Takes no lent inspections, so each Checkpoint is inspected through the full inspector.
Result<IntegrationComputation> recompute_integration(const repository::Repository& repo, const IntegrationPlan& plan) {
  FullCheckpointInspector inspector(repo, plan.algorithm_version() != 1);
  return compute_integration_with_publication(repo, plan, inspector, PublicationMode::Computing);
}

Result<IntegrationComputation> recompute_integration_with_scoped_inspections(
    const repository::Repository& repo, const IntegrationPlan& plan, CheckpointInspector& replay_inspector,
    checkpoint::ScopedCheckpointInspections* scoped, const ProvenExpansionInspector::Remembered& remembered) {
  // Version 1 returns before scoped or remembered is looked at, so lending either has no effect on
  // such a Plan.
  if (plan.algorithm_version() == 1)
    return compute_integration_with_publication(repo, plan, replay_inspector, PublicationMode::Computing);
  // Takes the inspector by its base type, so remembered inspections are layered in the same way
  // over the scoped and the full one.
  const auto compute = [&](CheckpointInspector& inspector) {
    if (!remembered) return compute_integration_with_publication(repo, plan, inspector, PublicationMode::Computing);
    ProvenExpansionInspector proven(remembered, inspector, true);
    return compute_integration_with_publication(repo, plan, proven, PublicationMode::Computing);
  };
  // A null pointer means no scoped inspections were lent; remembered is still consulted on either
  // branch.
  if (scoped != nullptr) {
    ScopedCheckpointInspector inspector(repo, *scoped);
    return compute(inspector);
  }
  FullCheckpointInspector inspector(repo, true);
  return compute(inspector);
}

}  // namespace quorl::integration
