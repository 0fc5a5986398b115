// Replay of an Integration application: the Event's Run, record, Plan and
// digest checked, then the recorded outcome re-proved against the objects
// and a deterministic recomputation (integration_checks.hpp), and recorded.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "checkpoint/tree/tree_read.hpp"
#include "integration/merge/computation.hpp"
#include "ledger/replay/integration_checks.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/requests/request_digests.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using Kind = history::IntegrationApplyOutcome::Kind;

Result<checkpoint::CheckpointInspection> ReplayCheckpointInspector::inspect(const id::ObjectId& checkpoint_id) {
  return cache_.inspect_checkpoint(repo_, checkpoint_id);
}

namespace {

// One step of the walk: a Tree at its depth, a Blob, or the end of a Tree,
// with the Trees its directory entries name.
struct TreeItem {
  id::ObjectId id;
  std::uint64_t depth;
};
struct BlobItem {
  id::ObjectId id;
};
struct EndItem {
  id::ObjectId id;
  std::vector<id::ObjectId> subtrees;
};
using WalkItem = std::variant<TreeItem, BlobItem, EndItem>;

}  // namespace

// Trees already walked to their end are remembered with their height (the
// most levels any Tree below lies beneath them). A walked Tree reaches no
// cycle (one would have been walked into), so the only way another
// occurrence of it can fail is by depth, and it fails exactly when that
// occurrence's depth plus the height exceeds the bound: the same verdict and
// the same text as walking the occurrence again, without reading it.
Result<void> validate_provisional_tree(const repository::Repository& repo, const id::ObjectId& root,
                                       const id::ObjectId& event_id, const checkpoint::TreeVerificationCache* verified) {
  auto refuse = [&](std::string reason) { return fail(invalid_history(event_id, std::move(reason))); };
  auto refuse_read = [&](const error::Error& failure, std::string_view label) {
    return fail(refusal_unless_exhausted(failure, invalid_history(event_id, format(label, failure.message()))));
  };
  constexpr std::string_view kTooDeep = "Integration provisional Tree exceeds maximum depth";

  std::vector<WalkItem> stack;
  stack.emplace_back(TreeItem{root, 0});
  std::unordered_set<id::ObjectId> on_path;
  std::unordered_map<id::ObjectId, std::uint64_t> walked;  // Tree -> height
  std::unordered_set<id::ObjectId> blobs;
  while (!stack.empty()) {
    WalkItem item = std::move(stack.back());
    stack.pop_back();
    Result<void> step = std::visit(
        Overloaded{
            [&](const TreeItem& tree) -> Result<void> {
              if (tree.depth > checkpoint::kMaxTreeDepth) return refuse(std::string(kTooDeep));
              if (auto seen = walked.find(tree.id); seen != walked.end()) {
                if (tree.depth + seen->second > checkpoint::kMaxTreeDepth) return refuse(std::string(kTooDeep));
                return ok();
              }
              if (verified != nullptr) {
                // Never entered, so never on the path: its graph cannot reach
                // back into the Trees being walked.
                if (auto known = verified->verified_trees.find(tree.id); known != verified->verified_trees.end()) {
                  if (tree.depth + known->second.height > checkpoint::kMaxTreeDepth)
                    return refuse(std::string(kTooDeep));
                  walked.emplace(tree.id, known->second.height);
                  return ok();
                }
              }
              if (!on_path.insert(tree.id).second)
                return refuse("Integration provisional Tree graph contains a cycle");
              auto read = repo.objects.read(tree.id);
              if (!read) return refuse_read(read.error(), "Integration provisional Tree cannot be read: {}");
              const id::ObjectKind kind = read->kind();
              std::optional<object::Tree> loaded = std::move(*read).take<object::Tree>();
              if (!loaded) return refuse(format("Integration provisional Tree resolves to {}", id::as_str(kind)));
              const std::vector<object::TreeEntry>& entries = loaded->entries();
              EndItem end{tree.id, {}};
              for (const object::TreeEntry& entry : entries)
                if (entry.kind() == object::EntryKind::Directory) end.subtrees.push_back(entry.object());
              stack.emplace_back(std::move(end));
              for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
                if (entry->kind() == object::EntryKind::Directory)
                  stack.emplace_back(TreeItem{entry->object(), tree.depth + 1});
                else
                  stack.emplace_back(BlobItem{entry->object()});
              }
              return ok();
            },
            [&](const BlobItem& blob) -> Result<void> {
              if (blobs.contains(blob.id) || (verified != nullptr && verified->blob_facts.contains(blob.id)))
                return ok();
              auto read = repo.objects.read(blob.id);
              if (!read) return refuse_read(read.error(), "Integration provisional Blob cannot be read: {}");
              if (read->kind() != id::ObjectKind::Blob)
                return refuse(format("Integration provisional Blob resolves to {}", id::as_str(read->kind())));
              blobs.insert(blob.id);
              return ok();
            },
            [&](const EndItem& end) -> Result<void> {
              // Every Tree below has been walked (or found walked) by now.
              std::uint64_t height = 0;
              for (const id::ObjectId& subtree : end.subtrees) height = std::max(height, walked.at(subtree) + 1);
              on_path.erase(end.id);
              walked.emplace(end.id, height);
              return ok();
            },
        },
        item);
    QUORL_CHECK(std::move(step));
  }
  return ok();
}

Result<integration::IntegrationComputation> recompute_recorded_integration(const repository::Repository& repo,
                                                                           ReplayVerificationCache& cache,
                                                                           const integration::IntegrationPlan& plan,
                                                                           const id::ObjectId& event_id) {
  ReplayCheckpointInspector inspector(repo, cache);
  // The memo is the computation's while it runs; the cache starts a fresh one
  // meanwhile and takes its own back afterwards, whatever the outcome.
  checkpoint::ScopedCheckpointInspections lent = std::exchange(cache.scoped_inspections, {});
  // The Plan's Checkpoints inspected through the replay's memo, which the
  // Run starts and completions have mostly filled with them already; those
  // inspections stand in where they prove the bounds.
  const auto remembered = [&](const id::ObjectId& checkpoint_id) -> std::optional<checkpoint::CheckpointInspection> {
    auto inspected = cache.inspect_checkpoint(repo, checkpoint_id);
    if (!inspected) return std::nullopt;
    return std::move(*inspected);
  };
  auto computed = integration::recompute_integration_with_scoped_inspections(repo, plan, inspector, &lent, remembered);
  cache.scoped_inspections = std::move(lent);
  if (!computed)
    return fail(refusal_unless_exhausted(
        computed.error(),
        invalid_history(event_id, format("Integration application cannot be recomputed: {}", computed.error().message()))));
  return std::move(*computed);
}

Result<void> validate_integration_application(const repository::Repository& repo, ReplayVerificationCache& cache,
                                              const integration::IntegrationPlan& plan,
                                              const history::IntegrationApplyOutcome& outcome,
                                              const id::ObjectId& event_id) {
  const integration::ConflictSetId recorded_set = integration::ConflictSetId::from_digest(outcome.id().digest);
  switch (outcome.kind()) {
    case Kind::Clean:
      if (auto inspected = cache.inspect_checkpoint(repo, outcome.id()); !inspected)
        return fail(refusal_unless_exhausted(
            inspected.error(),
            invalid_history(event_id, format("clean Integration result is invalid: {}", inspected.error().message()))));
      break;
    case Kind::Conflicted: {
      const integration::ConflictSet set = QUORL_TRY(load_conflict_set(repo, recorded_set, event_id));
      if (set.integration_plan_id() != plan.id())
        return fail(invalid_history(event_id, "Conflict Set references the wrong Integration Plan"));
      QUORL_CHECK(validate_provisional_tree(repo, set.provisional_root_tree_id(), event_id, &cache.tree_memo));
      break;
    }
  }
  const integration::IntegrationComputation computed =
      QUORL_TRY(recompute_recorded_integration(repo, cache, plan, event_id));
  const bool same = std::visit(
      Overloaded{
          [&](const integration::CleanIntegration& clean) {
            return outcome.kind() == Kind::Clean && clean.checkpoint_id == outcome.id();
          },
          [&](const integration::ConflictedIntegration& conflicted) {
            return outcome.kind() == Kind::Conflicted && conflicted.conflict_set.id() == recorded_set;
          },
      },
      computed);
  if (!same) return fail(invalid_history(event_id, "Integration application outcome differs from deterministic recomputation"));
  return ok();
}

Result<void> Replayer::apply(const history::IntegrationApplied& payload) {
  QUORL_CHECK(gate(payload.kType, "Integration application Events require repository format 10"));
  const history::MutationEnvelopeV1& mutation = payload.mutation;
  QUORL_CHECK(validate_provenance_mutation_event(s_, event_id(), history::EventType::IntegrationApplied, mutation));

  const history::RunId& run_id = payload.run_id;
  auto run = s_.runs.find(run_id);
  if (run == s_.runs.end()) return fail(invalid("Integration application Run is unknown"));
  if (run->second.terminal) return fail(invalid("Integration was applied after its Run terminated"));
  if (mutation.actor() != run->second.run.actor())
    return fail(invalid("Integration application Actor differs from its Run Actor"));

  auto found = s_.integrations.find(run_id);
  if (found == s_.integrations.end()) return fail(invalid("application references a non-Integration Run"));
  IntegrationRecord& record = found->second;
  if (record.integration_plan_id != payload.integration_plan_id)
    return fail(invalid("Integration application references the wrong Plan"));
  if (record.application) return fail(invalid("Integration Run has more than one application Event"));
  QUORL_CHECK(require_descent(record.start_event_id, "Integration application does not descend from its start"));

  if (integration_apply_request_digest(run_id, payload.integration_plan_id) != mutation.request_digest())
    return fail(invalid("Integration application mutation request digest does not match"));

  QUORL_CHECK(validate_integration_application(repo_, s_.verification_cache, record.plan, payload.outcome, event_id()));

  const history::IntegrationApplyOutcome& outcome = payload.outcome;
  const bool clean = outcome.kind() == Kind::Clean;
  record.application = IntegrationApplicationRecord{
      mutation,
      now(),
      clean ? std::optional(outcome.id()) : std::nullopt,
      clean ? std::nullopt : std::optional(integration::ConflictSetId::from_digest(outcome.id().digest)),
      event_id(),
      mutation.actor()};
  record_mutation(mutation.actor(), mutation.idempotency_key(), history::EventType::IntegrationApplied,
                  mutation.request_digest());
  return ok();
}

}  // namespace quorl::ledger
