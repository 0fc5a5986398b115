#include "ledger/explain/derivations.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <variant>

#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "diff/lookup.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"
#include "integration/conflict_set.hpp"
#include "integration/merge/computation.hpp"
#include "ledger/replay/descent.hpp"
#include "ledger/replay/loaders.hpp"

namespace quorl::ledger {

namespace {

using Entry = std::optional<diff::EntryState>;

// The work items of one walk.
struct RunItem {
  history::RunId run;
  std::optional<id::ObjectId> checkpoint;
  std::optional<id::ObjectId> event;
};
struct DerivationItem {
  history::RunId integration_run;
  ExplainDerivationKind kind;
  std::vector<history::RunId> sources;
};
struct SourceItem {
  history::RunId integration_run;
  history::RunId source;
};
struct ConflictSetItem {
  history::RunId integration_run;
  integration::ConflictSetId conflict_set;
};
struct FingerprintItem {
  history::RunId integration_run;
  integration::ConflictSetId conflict_set;
  integration::ConflictFingerprint fingerprint;
};
using Work = std::variant<RunItem, DerivationItem, SourceItem, ConflictSetItem, FingerprintItem>;

// What an applied Integration put at the path.
struct IntegrationOutput {
  Entry entry;
  std::optional<id::ObjectId> checkpoint;  // none while conflicts are unresolved
  id::ObjectId event;
};

const integration::IntegrationSource* plan_source(const IntegrationRecord& record, const history::RunId& run) {
  for (const integration::IntegrationSource& source : record.plan.sources())
    if (source.candidate_run_id() == run) return &source;
  return nullptr;
}

Result<IntegrationOutput> integration_output(const repository::Repository& repo, const IntegrationRecord& record,
                                             std::string_view path) {
  const IntegrationApplicationRecord& application = *record.application;
  if (application.result_checkpoint_id) {
    Entry entry = QUORL_TRY(diff::checkpoint_path_entry(repo, *application.result_checkpoint_id, path));
    return IntegrationOutput{std::move(entry), application.result_checkpoint_id, application.event_id};
  }
  if (record.resolution) {
    const IntegrationResolutionView& resolution = *record.resolution;
    Entry entry = QUORL_TRY(diff::checkpoint_path_entry(repo, resolution.result_checkpoint_id, path));
    return IntegrationOutput{std::move(entry), resolution.result_checkpoint_id, resolution.event_id};
  }
  // Conflicted and unresolved: the provisional tree is all there is.
  const integration::ConflictSet set =
      QUORL_TRY(load_conflict_set(repo, *application.conflict_set_id, application.event_id));
  QUORL_CHECK(diff::validate_repository_path(path, diff::kExplainPathLabel));
  const id::ObjectId& root = set.provisional_root_tree_id();
  if (root.kind != id::ObjectKind::Tree)
    return std::unexpected(error::Error::object_type_mismatch(root, id::ObjectKind::Tree, root.kind));
  Entry entry = QUORL_TRY(diff::lookup_tree_path(repo, root, path));
  return IntegrationOutput{std::move(entry), std::nullopt, application.event_id};
}

const std::vector<integration::IntegrationDerivation>& computed_derivations(
    const integration::IntegrationComputation& computation) {
  return std::visit(
      Overloaded{[](const integration::CleanIntegration& clean) -> const auto& { return clean.derivations;
}
, [](const integration::ConflictedIntegration& conflicted) -> const auto& { return conflicted.derivations; }
}  // namespace
,
      computation);
}  // namespace quorl::ledger

// The walk's state and the handling of each kind of item.
class DerivationWalk {
 public:
  DerivationWalk(const repository::Repository& repo, const LedgerSnapshot& snapshot, std::string_view path)
      : repo_(repo), snapshot_(snapshot), path_(path) {}

  Result<std::vector<ExplainIntegrationDerivationView>> run(RunItem first) {
    stack_.reserve(1);
    stack_.emplace_back(std::move(first));
    while (!stack_.empty()) {
      Work item = std::move(stack_.back());
      stack_.pop_back();
      QUORL_CHECK(std::visit(
          Overloaded{[&](RunItem& it) { return handle(std::move(it)); }, [&](DerivationItem& it) { return handle(it); },
                     [&](SourceItem& it) { return handle(it); }, [&](ConflictSetItem& it) { return handle(it); },
                     [&](FingerprintItem& it) { return handle(it); }},
          item));
    }
    return std::move(result_);
  }

 private:
  Result<void> handle(RunItem item) {
    if (!visited_.insert(item.run).second) return {};
    const auto found = snapshot_.integrations.find(item.run);
    if (found == snapshot_.integrations.end()) return {};
    const IntegrationRecord& record = found->second;
    if (!record.application) return {};

    const IntegrationOutput output = QUORL_TRY(integration_output(repo_, record, path_));
    if (item.checkpoint) {
      const Entry explained = QUORL_TRY(diff::checkpoint_path_entry(repo_, *item.checkpoint, path_));
      if (explained != output.entry) return {};
    }
    if (output.checkpoint && item.event) {
      const bool changed_later = QUORL_TRY(integration_workspace_history_changed_path(
          snapshot_, repo_, path_, item.run, *output.checkpoint, output.event, item.checkpoint, *item.event));
      if (changed_later) return {};
    }

    const integration::IntegrationComputation computation =
        QUORL_TRY(integration::recompute_integration(repo_, record.plan));
    std::vector<const integration::IntegrationDerivation*> covering;
    std::size_t longest = 0;
    for (const integration::IntegrationDerivation& derivation : computed_derivations(computation)) {
      if (!recorded_path_covers(derivation.path, path_)) continue;
      covering.push_back(&derivation);
      longest = std::max(longest, derivation.path.size());
    }

    const bool resolved = record.application->conflict_set_id.has_value() && record.resolution.has_value();
    if (resolved) stack_.emplace_back(ConflictSetItem{item.run, *record.application->conflict_set_id});
    for (auto it = covering.rbegin(); it != covering.rend(); ++it) {
      if ((*it)->path.size() != longest) continue;
      stack_.emplace_back(DerivationItem{item.run,
                                         (*it)->automatically_merged ? ExplainDerivationKind::AutomaticallyMerged
                                                                     : ExplainDerivationKind::AppliedFromCandidate,
                                         (*it)->source_run_ids});
    }
    return {};
  }

  Result<void> handle(const DerivationItem& item) {
    // Scheduled Integration derivation remains in the immutable snapshot.
    const IntegrationRecord& record = snapshot_.integrations.at(item.integration_run);
    std::vector<ExplainDerivationSourceView> sources = QUORL_TRY(source_views(record, item.sources));
    result_.push_back(ExplainIntegrationDerivationView{.integration_plan_id = record.integration_plan_id,
                                                       .integration_run_id = item.integration_run,
                                                       .operation = record.plan.operation(),
                                                       .application_event_id = record.application->event_id,
                                                       .kind = item.kind,
                                                       .sources = std::move(sources),
                                                       .resolution = std::nullopt});
    for (auto it = item.sources.rbegin(); it != item.sources.rend(); ++it)
      stack_.emplace_back(SourceItem{item.integration_run, *it});
    return {};
  }

  Result<void> handle(const SourceItem& item) {
    // Scheduled Integration source remains in the immutable snapshot, and
    // derivation sources are validated against the Integration Plan.
    const IntegrationRecord& record = snapshot_.integrations.at(item.integration_run);
    const integration::IntegrationSource& source = *plan_source(record, item.source);
    return handle(RunItem{item.source, source.result_checkpoint_id(), source.completion_event_id()});
  }

  Result<void> handle(const ConflictSetItem& item) {
    // Scheduled Integration conflicts and their application remain in the
    // immutable snapshot.
    const IntegrationRecord& record = snapshot_.integrations.at(item.integration_run);
    const IntegrationApplicationRecord& application = record.application.value();
    const integration::ConflictSet set = QUORL_TRY(load_conflict_set(repo_, item.conflict_set, application.event_id));
    const std::vector<integration::ConflictRecord>& conflicts = set.conflicts();
    for (auto it = conflicts.rbegin(); it != conflicts.rend(); ++it)
      if (recorded_path_covers(it->path(), path_))
        stack_.emplace_back(FingerprintItem{item.integration_run, item.conflict_set, it->fingerprint()});
    return {};
  }

  Result<void> handle(const FingerprintItem& item) {
    // Scheduled Integration conflict, application and resolution remain in
    // the immutable snapshot.
    const IntegrationRecord& record = snapshot_.integrations.at(item.integration_run);
    const IntegrationApplicationRecord& application = record.application.value();
    const IntegrationResolutionView& resolution = record.resolution.value();

    std::optional<integration::ConflictResolution> settling;
    for (const integration::ConflictResolutionId& resolution_id : resolution.conflict_resolution_ids) {
      integration::ConflictResolution loaded =
          QUORL_TRY(load_conflict_resolution(repo_, resolution_id, resolution.event_id));
      if (loaded.fingerprint() == item.fingerprint) {
        settling = std::move(loaded);
        break;
      }
    }
    if (!settling)
      return std::unexpected(error::Error::invalid_history(
          resolution.event_id,
          format("resolved Conflict fingerprint {} has no Resolution object", item.fingerprint.to_string())));

    const bool from_source = settling->method() == integration::ResolutionMethod::Source;
    std::vector<history::RunId> source_runs;
    // A source Resolution requires a selected source Run.
    if (from_source) source_runs.push_back(settling->selected_source_run_id().value());
    std::vector<ExplainDerivationSourceView> sources = QUORL_TRY(source_views(record, source_runs));

    std::optional<history::ActorId> reused_actor;
    if (settling->reused_resolution_id()) {
      const integration::ConflictResolution reused =
          QUORL_TRY(load_conflict_resolution(repo_, *settling->reused_resolution_id(), resolution.event_id));
      reused_actor = reused.actor_id();
    }

    result_.push_back(ExplainIntegrationDerivationView{.integration_plan_id = record.integration_plan_id,
                                                       .integration_run_id = item.integration_run,
                                                       .operation = record.plan.operation(),
                                                       .application_event_id = application.event_id,
                                                       .kind = ExplainDerivationKind::ConflictResolved,
                                                       .sources = std::move(sources),
                                                       .resolution = ExplainConflictResolutionAttributionView{
                                                           .conflict_set_id = item.conflict_set,
                                                           .conflict_fingerprint = item.fingerprint,
                                                           .resolution_id = settling->id(),
                                                           .resolution_event_id = resolution.event_id,
                                                           .resolving_actor_id = settling->actor_id(),
                                                           .method = settling->method(),
                                                           .selected_source_run_id = settling->selected_source_run_id(),
                                                           .reused_resolution_id = settling->reused_resolution_id(),
                                                           .reused_resolution_actor_id = std::move(reused_actor),
                                                           .rationale_ids = settling->rationale_ids()}});
    if (from_source) stack_.emplace_back(SourceItem{item.integration_run, source_runs.front()});
    return {};
  }

  Result<std::vector<ExplainDerivationSourceView>> source_views(const IntegrationRecord& record,
                                                                const std::vector<history::RunId>& runs) const {
    std::vector<ExplainDerivationSourceView> views;
    views.reserve(runs.size());
    for (const history::RunId& run : runs) {
      ExplainDerivationSourceView view = QUORL_TRY(explain_derivation_source(snapshot_, record, run));
      views.push_back(std::move(view));
    }
    return views;
  }

  const repository::Repository& repo_;
  const LedgerSnapshot& snapshot_;
  std::string_view path_;
  std::vector<Work> stack_;
  std::set<history::RunId> visited_;
  std::vector<ExplainIntegrationDerivationView> result_;
};

// The path's entry after one restore record that covers it.
Result<Entry> restored_entry(const repository::Repository& repo, const WorkspaceRestoreView& restore,
                             std::string_view path) {
  if (restore.path.size() == path.size()) {
    if (!restore.restored_entry) return Entry{};
    const history::RestoredPathEntry& restored = *restore.restored_entry;
    return Entry{diff::EntryState{std::string(object::as_str(restored.kind)), restored.executable, restored.object}};
  }
  return diff::checkpoint_path_entry(repo, restore.source_checkpoint_id, path);
}

}  // namespace

bool recorded_path_covers(std::string_view recorded, std::string_view path) {
  if (recorded.size() == path.size()) return recorded == path;
  return recorded.size() < path.size() && path.starts_with(recorded) && path[recorded.size()] == '/';
}

Result<std::vector<ExplainIntegrationDerivationView>> explain_integration_derivations(
    const repository::Repository& repo, const LedgerSnapshot& snapshot, std::string_view path,
    const history::RunId& run, const std::optional<id::ObjectId>& explained_checkpoint,
    const std::optional<id::ObjectId>& explained_event) {
  return DerivationWalk(repo, snapshot, path).run(RunItem{run, explained_checkpoint, explained_event});
}

Result<ExplainDerivationSourceView> explain_derivation_source(const LedgerSnapshot& snapshot,
                                                              const IntegrationRecord& record,
                                                              const history::RunId& source) {
  const integration::IntegrationSource* planned = plan_source(record, source);
  if (planned == nullptr)
    return std::unexpected(error::Error::invalid_history(
        record.start_event_id,
        format("Integration derivation references source Run {} absent from its Plan", source.to_string())));
  const auto run = snapshot.runs.find(source);
  if (run == snapshot.runs.end())
    return std::unexpected(error::Error::invalid_history(
        record.start_event_id, format("Integration derivation source Run {} is missing", source.to_string())));

  std::vector<std::pair<history::Timestamp, evidence::EvidenceId>> attached;
  for (const auto& [evidence_id, evidence] : snapshot.evidence)
    if (evidence.evidence.run() == source && evidence.evidence.checkpoint() == planned->result_checkpoint_id())
      attached.emplace_back(evidence.attached_at, evidence_id);
  std::sort(attached.begin(), attached.end());
  std::vector<evidence::EvidenceId> evidence_ids;
  evidence_ids.reserve(attached.size());
  for (auto& [at, evidence_id] : attached) evidence_ids.push_back(evidence_id);

  return ExplainDerivationSourceView{.change_id = run->second.run.change(),
                                     .run_id = source,
                                     .actor_id = run->second.run.actor(),
                                     .completion_event_id = planned->completion_event_id(),
                                     .base_checkpoint_id = planned->base_checkpoint_id(),
                                     .result_checkpoint_id = planned->result_checkpoint_id(),
                                     .evidence_ids = std::move(evidence_ids)};
}

Result<bool> integration_workspace_history_changed_path(
    const LedgerSnapshot& snapshot, const repository::Repository& repo, std::string_view path,
    const history::RunId& run, const id::ObjectId& output_checkpoint, const id::ObjectId& output_event,
    const std::optional<id::ObjectId>& explained_checkpoint, const id::ObjectId& explained_event) {
  std::unordered_map<id::ObjectId, std::size_t> positions;
  positions.reserve(snapshot.order.size());
  for (std::size_t i = 0; i < snapshot.order.size(); ++i) positions.emplace(snapshot.order[i], i);
  const EventGraph graph = snapshot.graph();
  // Every Event of the snapshot has a position.
  const auto position = [&](const id::ObjectId& event) { return positions.at(event); };
  const auto after_output = [&](const id::ObjectId& event) {
    return event != output_event && graph.descends(event, output_event);
  };
  const auto in_window = [&](const id::ObjectId& event) {
    return after_output(event) && graph.descends(explained_event, event);
  };

  // The latest relevant history entry: its Workspace and its Event.
  std::optional<std::pair<workspace::WorkspaceId, id::ObjectId>> latest;
  std::size_t latest_position = 0;
  const auto consider = [&](const workspace::WorkspaceId& workspace, const id::ObjectId& event) {
    const std::size_t at = position(event);
    if (!latest || at > latest_position) {
      latest.emplace(workspace, event);
      latest_position = at;
    }
  };
  if (explained_checkpoint) {
    for (const CheckpointCaptureView& capture : snapshot.checkpoint_captures)
      if (capture.run_id == run && capture.checkpoint_id == *explained_checkpoint &&
          in_window(capture.capture_event_id))
        consider(capture.workspace_id, capture.capture_event_id);
    if (!latest) {
      for (const CheckpointCaptureView& capture : snapshot.checkpoint_captures) {
        if (capture.run_id != run || !in_window(capture.capture_event_id)) continue;
        const bool ancestor = QUORL_TRY(checkpoint_descends_from(repo, *explained_checkpoint, capture.checkpoint_id));
        if (ancestor) consider(capture.workspace_id, capture.capture_event_id);
      }
    }
  } else {
    for (const CheckpointCaptureView& capture : snapshot.checkpoint_captures)
      if (capture.run_id == run && in_window(capture.capture_event_id))
        consider(capture.workspace_id, capture.capture_event_id);
    for (const WorkspaceRestoreView& restore : snapshot.workspace_restores)
      if (restore.run_id == run && in_window(restore.restore_event_id))
        consider(restore.workspace_id, restore.restore_event_id);
  }
  if (!latest) return false;
  const auto& [workspace, last_event] = *latest;

  const Entry current = QUORL_TRY(diff::checkpoint_path_entry(repo, output_checkpoint, path));

  // The Workspace's records by their Event, each list in the snapshot's order.
  std::unordered_map<id::ObjectId, std::vector<const CheckpointCaptureView*>> captures;
  std::unordered_map<id::ObjectId, std::vector<const WorkspaceRestoreView*>> restores;
  for (const CheckpointCaptureView& capture : snapshot.checkpoint_captures)
    if (capture.workspace_id == workspace) captures[capture.capture_event_id].push_back(&capture);
  for (const WorkspaceRestoreView& restore : snapshot.workspace_restores)
    if (restore.workspace_id == workspace && recorded_path_covers(restore.path, path))
      restores[restore.restore_event_id].push_back(&restore);

  for (const id::ObjectId& event : snapshot.order) {
    const auto captured = captures.find(event);
    const auto restored = restores.find(event);
    if (captured == captures.end() && restored == restores.end()) continue;
    if (!after_output(event) || !graph.descends(last_event, event)) continue;
    if (captured != captures.end()) {
      for (const CheckpointCaptureView* capture : captured->second) {
        const Entry entry = QUORL_TRY(diff::checkpoint_path_entry(repo, capture->checkpoint_id, path));
        if (entry != current) return true;
      }
    }
    if (restored != restores.end()) {
      for (const WorkspaceRestoreView* restore : restored->second) {
        const Entry entry = QUORL_TRY(restored_entry(repo, *restore, path));
        if (entry != current) return true;
      }
    }
  }
  return false;
}

}  // namespace quorl::ledger
