// Replay of the Workspace Events (Capture Policy updates, captures, path
// restores): each is re-checked against the Workspace's recorded history and
// against the objects themselves, so that a Workspace's history can be
// trusted without its directory.
#include "base/text_format.hpp"
#include "diff/lookup.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"
#include "operation/operation.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// The text of a refusal of validate_repository_path: its label and reason,
// without the variant's own prefix.
std::string reason_of(const error::Error& e) {
  // Both conditions matter: the field may be missing, or may hold something other than a string,
  // and std::get on the wrong alternative would throw.
  if (const auto* reason = e.field("reason"); reason != nullptr && std::holds_alternative<std::string>(*reason))
    return std::get<std::string>(*reason);
  // Without a string reason the whole message is used, so the refusal built from it still says
  // something.
  return e.message();
}

}  // namespace

// Works only on a const snapshot, and each of the three rules below calls it right after its
// format gate. They build on what it proves: the Run exists, the Actor owns it, the idempotency
// key is unused, and a known Workspace belongs to this Run. A check dropped here is dropped for
// all three.
Result<void> validate_workspace_mutation_event(const LedgerSnapshot& snapshot, const id::ObjectId& event_id,
                                               history::EventType type, const history::RunId& run_id,
                                               const workspace::WorkspaceId& workspace_id,
                                               const history::MutationEnvelopeV1& mutation) {
  const EventGraph graph = snapshot.graph();
  auto refuse = [&](std::string reason) { return fail(invalid_history(event_id, std::move(reason))); };
  auto actor = snapshot.actors.find(mutation.actor());
  if (actor == snapshot.actors.end())
    return refuse(format("Workspace mutation references unregistered Actor {}", mutation.actor()));
  // The rules below fetch the same Run with `runs.at` and no check of their own, which holds only
  // because an unknown Run is refused here.
  auto run = snapshot.runs.find(run_id);
  if (run == snapshot.runs.end()) return refuse(format("Workspace mutation references unknown Run {}", run_id));
  if (run->second.run.actor() != mutation.actor())
    return refuse(format("Workspace mutation Actor {} does not match Run {} Actor {}", mutation.actor(), run_id,
                         run->second.run.actor()));
  // Once the Run has its terminal Event on record, a capture is the one mutation still admitted;
  // policy updates and restores are refused.
  if (const auto& terminal = run->second.terminal) {
    if (type != history::EventType::WorkspaceCheckpointCaptured)
      return refuse(format("Workspace mutation occurred after Run {} terminated", run_id));
    // Being replayed after the terminal Event is not enough. A capture on a concurrent branch can
    // come later in the order without having seen the Run end, and it is refused.
    QUORL_CHECK(require_causal_ancestor(graph, event_id, terminal->terminal_event_id,
                                        "terminal salvage capture does not descend from its Run terminal Event"));
  }
  // The lookups above show only that the records were made earlier in replay order; these two
  // tests show that the Event has them in its own causal past.
  QUORL_CHECK(require_causal_ancestor(graph, event_id, actor->second.registration_event_id,
                                      "Workspace mutation does not descend from its Actor registration"));
  QUORL_CHECK(require_causal_ancestor(graph, event_id, run->second.started_event_id,
                                      "Workspace mutation does not descend from its Run start"));
  // An Integration Run takes Workspace mutations only once it has a result: at its application
  // when there was no conflict set, otherwise at its resolution. Planned, or conflicted without a
  // resolution, it is refused. An ordinary Run has no record here and skips the block.
  if (auto integration = snapshot.integrations.find(run_id); integration != snapshot.integrations.end()) {
    const IntegrationRecord& record = integration->second;
    if (!record.application) return refuse("planned Integration Run cannot have Workspace mutation history");
    const bool conflicted = record.application->conflict_set_id.has_value();
    if (conflicted && !record.resolution) return refuse("unresolved Integration Run cannot have Workspace mutation history");
    // `resolution` is dereferenced only in the conflicted case, where the line above has already
    // refused a missing one.
    QUORL_CHECK(require_causal_ancestor(graph, event_id,
                                        conflicted ? record.resolution->event_id : record.application->event_id,
                                        "Integration Workspace mutation does not descend from its applied or resolved result Event"));
  }
  // Any earlier use of the key by this Actor is a refusal, even for the same Event type; the
  // request digests are not compared, so a repeat is not taken as a harmless duplicate.
  if (const std::optional<MutationRecord> used =
          snapshot.actor_mutations.find(mutation.actor(), mutation.idempotency_key())) {
    // The record keeps the type as a code, and the conversion back can fail; the message then says
    // "unknown" rather than losing the refusal.
    auto first_type = history::event_type_from_code(used->event_type);
    return refuse(format("idempotency key `{}` for Actor {} appears in both {} and {}", mutation.idempotency_key(),
                         mutation.actor(), first_type ? history::as_str(*first_type) : std::string_view("unknown"),
                         history::as_str(type)));
  }
  // A Workspace without a record passes, since this may be its first Event. With one, the Events
  // must form a single chain. Say A is the latest: B descends from A and becomes the latest, then
  // C, which descends from A but not from B, is refused.
  if (auto workspace = snapshot.workspaces.find(workspace_id); workspace != snapshot.workspaces.end()) {
    if (workspace->second.run_id != run_id)
      return refuse(
          format("Workspace {} is associated with Run {}, not {}", workspace_id, workspace->second.run_id, run_id));
    QUORL_CHECK(require_causal_ancestor(graph, event_id, workspace->second.latest_event_id,
                                        "Workspace mutation does not descend from its previous Workspace Event"));
  }
  return ok();
}

// Acts as a compare-and-set on the Workspace's current policy: the Event names the policy it
// replaces, and the new one is stored only if that matches. All checks come before the first write
// to the records.
Result<void> Replayer::apply(const history::CapturePolicySet& payload) {
  // The minimum comes from `history::minimum_format` through the type; the 7 in the text is
  // written by hand and does not follow a change there.
  QUORL_CHECK(gate(payload.kType, "Capture Policy Events require repository format 7"));
  QUORL_CHECK(validate_workspace_mutation_event(s_, event_id(), history::EventType::CapturePolicySet, payload.run_id,
                                                payload.workspace_id, payload.mutation));
  // The digest can be recomputed only from a retained request, so an Event without one skips this
  // comparison.
  if (payload.update_request &&
      operation::capture_policy_update_request_digest(payload.run_id, payload.workspace_id, *payload.update_request) !=
          payload.mutation.request_digest())
    return fail(invalid("Capture Policy Operation request digest does not match its retained update request"));
  // Only success counts here: the policy must load, but its content plays no part in this rule.
  QUORL_CHECK(s_.verification_cache.capture_policy(source_, payload.capture_policy_id, event_id()));
  auto existing = s_.workspaces.find(payload.workspace_id);
  // Empty in two cases: the Workspace has no record yet, or its record was started by a restore
  // and has no policy so far. In both, the update must name no previous policy.
  const std::optional<capture_policy::CapturePolicyId> current =
      existing != s_.workspaces.end() ? existing->second.capture_policy_id : std::nullopt;
  // With P current, an update naming none or Q as its predecessor is refused; only one naming P
  // goes on.
  if (payload.previous_capture_policy_id != current)
    return fail(invalid(format("Workspace {} Capture Policy update expected {}, current policy is {}",
                               payload.workspace_id, optional_debug(payload.previous_capture_policy_id),
                               optional_debug(current))));
  const WorkspaceMutationSummary summary{history::EventType::CapturePolicySet, now(), payload.mutation};
  if (existing == s_.workspaces.end()) {
    s_.workspaces.emplace(payload.workspace_id, WorkspaceHistoryRecord{payload.run_id, payload.capture_policy_id,
                                                                       event_id(), summary, std::nullopt});
    // Runs only where the record is created, so later Events of the same Workspace do not list it
    // under its Run again.
    index_new_workspace(s_.indexes_, payload.run_id, payload.workspace_id);
  } else {
    // `run_id` needs no write, as the shared prefix refused any other Run, and `latest_capture`
    // keeps the last capture across a policy change.
    existing->second.capture_policy_id = payload.capture_policy_id;
    existing->second.latest_event_id = event_id();
    existing->second.latest_mutation = summary;
  }
  touched_.workspaces.insert(payload.workspace_id);
  // Takes up the Actor's key, which is what the shared prefix looks for when a later Workspace
  // Event arrives.
  record_mutation(payload.mutation.actor(), payload.mutation.idempotency_key(), history::EventType::CapturePolicySet,
                  payload.mutation.request_digest());
  return ok();
}

// Ties the recorded capture to the objects in several steps: request digest, policy, sole parent,
// descent from the Run's base, descent from an integration result, statistics, and last the paths
// against the policy. Only then are the records changed.
Result<void> Replayer::apply(const history::WorkspaceCheckpointCaptured& payload) {
  QUORL_CHECK(gate(payload.kType, "Workspace capture Events require repository format 7"));
  QUORL_CHECK(validate_workspace_mutation_event(s_, event_id(), history::EventType::WorkspaceCheckpointCaptured,
                                                payload.run_id, payload.workspace_id, payload.mutation));
  if (operation::workspace_capture_request_digest(payload.run_id, payload.workspace_id, payload.parent_checkpoint_id,
                                                  payload.capture_policy_id) != payload.mutation.request_digest())
    return fail(invalid("Workspace capture Operation request digest does not match its retained request fields"));
  // Unlike in a policy update, the loaded policy is kept, because the path check further down
  // needs it.
  const std::shared_ptr<const capture_policy::CapturePolicy> policy =
      QUORL_TRY(s_.verification_cache.capture_policy(source_, payload.capture_policy_id, event_id()));
  auto existing = s_.workspaces.find(payload.workspace_id);
  // A Workspace with no record or no current policy accepts whichever policy the capture names,
  // and that one becomes current below. Otherwise the two must be equal: a capture cannot change
  // the policy.
  if (existing != s_.workspaces.end() && existing->second.capture_policy_id &&
      *existing->second.capture_policy_id != payload.capture_policy_id)
    return fail(invalid(format("Workspace {} capture used Capture Policy {}, current policy is {}", payload.workspace_id,
                               payload.capture_policy_id, *existing->second.capture_policy_id)));
  auto inspected = s_.verification_cache.inspect_checkpoint(repo_, payload.checkpoint_id);
  if (!inspected)
    return fail(refusal_unless_exhausted(
        inspected.error(),
        invalid(format("captured Checkpoint {} is invalid: {}", payload.checkpoint_id, inspected.error().message()))));
  // Compares the whole list, so a Checkpoint with no parent or with two is refused even if the
  // recorded parent is among them.
  if (inspected->parents != std::vector<id::ObjectId>{payload.parent_checkpoint_id})
    return fail(invalid(format("captured Checkpoint {} does not have the recorded sole parent {}", payload.checkpoint_id,
                               payload.parent_checkpoint_id)));
  const RunRecord& run = s_.runs.at(payload.run_id);
  // Tests the parent, not the captured Checkpoint. That is enough, since the check above proved it
  // to be the sole parent, so whatever the parent descends from the capture does too.
  auto ancestry = s_.verification_cache.checkpoint_descends_from(repo_, payload.parent_checkpoint_id, run.run.base());
  if (!ancestry)
    return fail(refusal_unless_exhausted(
        ancestry.error(), invalid(format("captured Checkpoint has invalid ancestry: {}", ancestry.error().message()))));
  if (!*ancestry)
    return fail(invalid(format("captured Checkpoint parent {} does not descend from Run {} base {}",
                               payload.parent_checkpoint_id, payload.run_id, run.run.base())));
  // The shared prefix covered the order of Events; this covers the Checkpoints. A capture Event
  // may follow the integration result and still be built on a Checkpoint that lacks it.
  if (auto integration = s_.integrations.find(payload.run_id); integration != s_.integrations.end()) {
    const IntegrationRecord& record = integration->second;
    if (!record.application) return fail(invalid("planned Integration Run cannot publish a Workspace capture"));
    const bool conflicted = record.application->conflict_set_id.has_value();
    if (conflicted && !record.resolution)
      return fail(invalid("unresolved Integration Run cannot publish a Workspace capture"));
    // Relies on an application without a conflict set carrying a result Checkpoint, as the
    // optional is dereferenced without a test.
    const id::ObjectId result =
        conflicted ? record.resolution->result_checkpoint_id : *record.application->result_checkpoint_id;
    // An error of this test leaves unchanged through the macro, while the base test above first
    // passes its error to `refusal_unless_exhausted`.
    const bool descends = QUORL_TRY(s_.verification_cache.checkpoint_descends_from(repo_, payload.parent_checkpoint_id, result));
    if (!descends)
      return fail(invalid(format("Integration Workspace capture parent {} does not descend from applied or resolved result {}",
                                 payload.parent_checkpoint_id, result)));
  }
  // All four counts must equal those of the inspection: 3 regular files recorded against 4 counted
  // is refused even when the bytes agree.
  const checkpoint::MaterializeStats& counted = inspected->stats;
  if (payload.stats.regular_files != counted.regular_files || payload.stats.directories != counted.directories ||
      payload.stats.symlinks != counted.symlinks || payload.stats.file_bytes != counted.file_bytes)
    return fail(invalid(format("capture statistics do not match Checkpoint {}", payload.checkpoint_id)));
  // Coverage is remembered per pair of Checkpoint and policy, so the same Checkpoint under another
  // policy is examined afresh.
  if (!s_.verification_cache.covers(payload.checkpoint_id, payload.capture_policy_id)) {
    // Two layers: a failed Result means the paths could not be inspected, while a value inside the
    // optional is a path outside the policy. An empty optional is the passing case.
    auto untracked = s_.verification_cache.untracked_path(repo_, inspected->root_tree_id, *policy);
    if (!untracked)
      return fail(refusal_unless_exhausted(
          untracked.error(),
          invalid(format("captured Checkpoint paths cannot be inspected: {}", untracked.error().message()))));
    if (*untracked)
      return fail(invalid(format("captured Checkpoint {} contains a path absent from Capture Policy {}: {}",
                                 payload.checkpoint_id, payload.capture_policy_id, error::byte_list(**untracked))));
    // Reached only when no untracked path was found; remembering it any earlier would let a later
    // capture skip a check that had failed.
    s_.verification_cache.remember_policy_coverage(payload.checkpoint_id, payload.capture_policy_id);
  }

  CheckpointCaptureView view{event_id(),
                             now(),
                             payload.mutation.actor(),
                             run.run.change(),
                             payload.run_id,
                             payload.workspace_id,
                             payload.checkpoint_id,
                             payload.parent_checkpoint_id,
                             payload.capture_policy_id,
                             payload.stats,
                             payload.mutation};
  const WorkspaceMutationSummary summary{history::EventType::WorkspaceCheckpointCaptured, now(), payload.mutation};
  if (existing == s_.workspaces.end()) {
    s_.workspaces.emplace(payload.workspace_id,
                          WorkspaceHistoryRecord{payload.run_id, payload.capture_policy_id, event_id(), summary, view});
    index_new_workspace(s_.indexes_, payload.run_id, payload.workspace_id);
  } else {
    existing->second.run_id = payload.run_id;
    // Matters when a restore started the record without a policy: from this capture on, the
    // Workspace has one.
    existing->second.capture_policy_id = payload.capture_policy_id;
    existing->second.latest_event_id = event_id();
    existing->second.latest_mutation = summary;
    existing->second.latest_capture = view;
  }
  // The move must stay after both branches, since each of them copies `view` into the Workspace's
  // record.
  s_.checkpoint_captures.push_back(std::move(view));
  touched_.workspaces.insert(payload.workspace_id);
  record_mutation(payload.mutation.actor(), payload.mutation.idempotency_key(),
                  history::EventType::WorkspaceCheckpointCaptured, payload.mutation.request_digest());
  return ok();
}

// Accepts two forms of restore, one that names its policy and a legacy one that does not. After
// settling which policy applies, it compares the recorded entry with what the source Checkpoint
// holds at that path.
Result<void> Replayer::apply(const history::WorkspacePathRestored& payload) {
  QUORL_CHECK(gate(payload.kType, "Workspace restore Events require repository format 7"));
  QUORL_CHECK(validate_workspace_mutation_event(s_, event_id(), history::EventType::WorkspacePathRestored,
                                                payload.run_id, payload.workspace_id, payload.mutation));
  auto existing = s_.workspaces.find(payload.workspace_id);
  const std::optional<capture_policy::CapturePolicyId> current =
      existing != s_.workspaces.end() ? existing->second.capture_policy_id : std::nullopt;
  // Only a placeholder: each branch below either returns or assigns the real ID before it is read.
  capture_policy::CapturePolicyId policy_id = capture_policy::CapturePolicyId::from_digest(id::Digest{});
  if (payload.capture_policy_id) {
    if (current && *current != *payload.capture_policy_id)
      return fail(invalid(format("Workspace {} restore bound Capture Policy {}, current policy is {}",
                                 payload.workspace_id, *payload.capture_policy_id, *current)));
    // The policy ID is part of this digest but not of the legacy one, so each form has to be
    // checked with its own function.
    if (operation::workspace_restore_request_digest(payload.run_id, payload.workspace_id, payload.source_checkpoint_id,
                                                    *payload.capture_policy_id, payload.path) !=
        payload.mutation.request_digest())
      return fail(invalid("Workspace restore Operation request digest does not match its retained request fields"));
    policy_id = *payload.capture_policy_id;
  } else {
    // A legacy restore depends on the Workspace's current policy, so it can never be the first
    // Event of a Workspace.
    if (!current)
      return fail(invalid(
          format("legacy Workspace {} restore occurred before a Capture Policy was established", payload.workspace_id)));
    if (operation::legacy_workspace_restore_request_digest(payload.run_id, payload.workspace_id,
                                                           payload.source_checkpoint_id, payload.path) !=
        payload.mutation.request_digest())
      return fail(invalid("legacy Workspace restore mutation digest does not match its retained request fields"));
    policy_id = *current;
  }
  const std::shared_ptr<const capture_policy::CapturePolicy> policy =
      QUORL_TRY(s_.verification_cache.capture_policy(source_, policy_id, event_id()));
  // The second test admits a directory above tracked paths: if only `src/a.txt` is tracked,
  // restoring `src` still passes. This runs before the path's form is checked, so a path failing
  // both is reported as untracked.
  if (!policy->is_tracked(payload.path) && !policy->has_tracked_descendant(payload.path))
    return fail(invalid(format("Workspace {} restored an untracked path", payload.workspace_id)));
  if (auto valid = diff::validate_repository_path(payload.path, diff::kExplainPathLabel); !valid)
    return fail(invalid(format("restore path is invalid: {}", reason_of(valid.error()))));
  // A path absent from the source is not an error: the Result then holds an empty optional, which
  // the comparison below accepts if the record is empty too.
  auto entry = diff::checkpoint_path_entry(repo_, payload.source_checkpoint_id, payload.path);
  if (!entry)
    return fail(refusal_unless_exhausted(
        entry.error(), invalid(format("restore source Checkpoint is invalid: {}", entry.error().message()))));
  const auto& restored = payload.restored_entry;
  // Both absent is a match, and one absent is not. With both present, kind, executable flag and
  // object must all agree, so the same object with a different executable flag is refused. The
  // presence test comes first so that `*entry` is dereferenced only when it has a value.
  const bool exact = entry->has_value() == restored.has_value() &&
                     (!restored || ((*entry)->kind == object::as_str(restored->kind) &&
                                    (*entry)->executable == restored->executable &&
                                    (*entry)->object_id == restored->object));
  if (!exact) return fail(invalid("restore record does not match the exact source Checkpoint path state"));

  const RunRecord& run = s_.runs.at(payload.run_id);
  // Stores the policy as the Event recorded it, not the resolved `policy_id`, so a legacy restore
  // stays recognizable by its empty field.
  s_.workspace_restores.push_back(WorkspaceRestoreView{event_id(), now(), payload.mutation.actor(), run.run.change(),
                                                       payload.run_id, payload.workspace_id,
                                                       payload.source_checkpoint_id, payload.capture_policy_id,
                                                       payload.path, payload.restored_entry, payload.mutation});
  const WorkspaceMutationSummary summary{history::EventType::WorkspacePathRestored, now(), payload.mutation};
  if (existing == s_.workspaces.end()) {
    // A restore that binds a policy may be a Workspace's first Event: its
    // record starts here, still without a current policy.
    s_.workspaces.emplace(payload.workspace_id,
                          WorkspaceHistoryRecord{payload.run_id, std::nullopt, event_id(), summary, std::nullopt});
    index_new_workspace(s_.indexes_, payload.run_id, payload.workspace_id);
  } else {
    // The bound policy is not written to the record. If it had none, it still has none, and a
    // following policy update must name no predecessor.
    existing->second.latest_event_id = event_id();
    existing->second.latest_mutation = summary;
  }
  touched_.workspaces.insert(payload.workspace_id);
  record_mutation(payload.mutation.actor(), payload.mutation.idempotency_key(), history::EventType::WorkspacePathRestored,
                  payload.mutation.request_digest());
  return ok();
}

}  // namespace quorl::ledger
