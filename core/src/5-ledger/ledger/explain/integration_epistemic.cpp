/*
 * Adds what Integrations contributed to a path to an explanation that already holds the explained
 * Run's own facts. One pass over the derivations appends to the derived and declared lists, and a
 * local helper files each Rationale so that its stage, its reported mark and the prior-Rationale
 * flag stay in step. Stages come from explain_causal_stage, fed with the Integration Run's
 * completion and acceptance. The missing list is touched once, after the pass. The reported sets
 * live for one call, so a second call on the same view appends the facts again.
 */
#include "ledger/explain/integration_epistemic.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "base/text_format.hpp"
#include "integration/plan.hpp"
#include "integration/resolution.hpp"
#include "ledger/explain/epistemic.hpp"
#include "provenance/subject.hpp"

namespace quorl::ledger {

namespace {

// The stage of `event` relative to the Integration Run `run`.
ExplainCausalStage integration_stage(const LedgerSnapshot& snapshot, const history::RunId& run,
                                     const id::ObjectId& event) {
  // Both stay empty when the Run is not in the snapshot, and the stage then comes out as
  // causally_concurrent.
  std::optional<id::ObjectId> completion;
  std::optional<id::ObjectId> acceptance;
  if (const auto record = snapshot.runs.find(run); record != snapshot.runs.end()) {
    if (record->second.terminal) completion = record->second.terminal->terminal_event_id;
    if (const auto change = snapshot.changes.find(record->second.run.change()); change != snapshot.changes.end()) {
      const std::optional<ChangeDecisionRecord>& decision = change->second.decision;
      // An acceptance that names another Run is ignored, so that events are not measured against a
      // decision this Run had no part in.
      if (decision && decision->status == ChangeStatus::Accepted && decision->accepted_run_id == run)
        acceptance = decision->decision_event_id;
    }
  }
  return explain_causal_stage(snapshot, event, completion, acceptance);
}

// Both stages are needed because completion is tested first: a Rationale attached after the Run
// finished but before its acceptance gets before_acceptance, and still counts as prior.
bool causally_prior(ExplainCausalStage stage) {
  return stage == ExplainCausalStage::BeforeCompletion || stage == ExplainCausalStage::BeforeAcceptance;
}

}  // namespace

void extend_integration_epistemic(const LedgerSnapshot& snapshot,
                                  const std::vector<ExplainIntegrationDerivationView>& derivations,
                                  ExplainEpistemicView& epistemic) {
  // Declared outside the loop because two derivations can share a Conflict Set; the later scans
  // then skip what an earlier one filed.
  std::set<provenance::RationaleId> reported_rationales;
  std::set<provenance::ContextManifestId> reported_manifests;
  bool prior_rationale = false;

  // Does not consult reported_rationales itself: the loop over a Resolution's own list may repeat
  // a Rationale, while the Conflict Set scan checks the set before calling.
  const auto rationale_fact = [&](const history::RunId& run, const provenance::RationaleId& rationale_id,
                                  const RationaleRecord& record) {
    reported_rationales.insert(rationale_id);
    const ExplainCausalStage stage = integration_stage(snapshot, run, record.attachment_event_id);
    // Once true it stays true, so one prior Rationale under one derivation is enough, whatever
    // later ones add.
    prior_rationale = prior_rationale || causally_prior(stage);
    epistemic.declared.push_back({.kind = "rationale:" + record.rationale.kind(),
                                  .summary = record.rationale.text(),
                                  .object_id = rationale_id.id(),
                                  .event_id = record.attachment_event_id,
                                  .causal_stage = stage});
  };

  for (const ExplainIntegrationDerivationView& derivation : derivations) {
    const std::size_t count = derivation.sources.size();
    // Derived facts carry no stage. The plural follows the count: 1 gives "1 source Candidate", 0
    // or 2 give "0 source Candidates" and "2 source Candidates".
    epistemic.derived.push_back({.kind = "integration_" + std::string(as_str(derivation.kind)),
                                 .summary = format("{} path state from {} source Candidate{} through {}",
                                                   integration::as_str(derivation.operation), count,
                                                   count == 1 ? "" : "s", derivation.integration_plan_id),
                                 .object_id = derivation.integration_plan_id.id(),
                                 .event_id = derivation.application_event_id,
                                 .causal_stage = std::nullopt});
    for (const ExplainDerivationSourceView& source : derivation.sources)
      epistemic.derived.push_back(
          {.kind = "integration_source_origin",
           .summary = format("originated in Change {}, Run {}, Actor {} at Checkpoint {}", source.change_id,
                             source.run_id, source.actor_id, source.result_checkpoint_id),
           .object_id = source.run_id.id(),
           .event_id = source.completion_event_id,
           .causal_stage = std::nullopt});
    // Everything below reads the Resolution, so a derivation without one ends here with only its
    // derived facts.
    if (!derivation.resolution) continue;

    const ExplainConflictResolutionAttributionView& resolution = *derivation.resolution;
    const history::RunId& run = derivation.integration_run_id;
    epistemic.declared.push_back(
        {.kind = "conflict_resolution",
         .summary = format("Actor {} resolved fingerprint {} using {}", resolution.resolving_actor_id,
                           resolution.conflict_fingerprint, integration::as_str(resolution.method)),
         .object_id = resolution.resolution_id.id(),
         .event_id = resolution.resolution_event_id,
         .causal_stage = integration_stage(snapshot, run, resolution.resolution_event_id)});
    // An ID with no record in the snapshot is skipped without a fact. This loop must run before
    // the scan below, which relies on its marks: if the Resolution lists R2 and the Conflict Set
    // has R1 and R2, the order is R2, then R1, with R2 not repeated.
    for (const provenance::RationaleId& rationale_id : resolution.rationale_ids)
      if (const auto found = snapshot.rationales.find(rationale_id); found != snapshot.rationales.end())
        rationale_fact(run, rationale_id, found->second);

    const provenance::ProvenanceSubject conflict_set =
        provenance::ProvenanceSubject::conflict_set(resolution.conflict_set_id);
    for (const auto& [rationale_id, record] : snapshot.rationales)
      if (!reported_rationales.contains(rationale_id) && record.rationale.subject() == conflict_set)
        rationale_fact(run, rationale_id, record);
    for (const auto& [manifest_id, record] : snapshot.context_manifests) {
      // Manifests are marked here and not through the helper, so they never affect
      // prior_rationale. The stage reported is the one relative to the first Run that reaches the
      // manifest.
      if (reported_manifests.contains(manifest_id) || record.context_manifest.subject() != conflict_set) continue;
      reported_manifests.insert(manifest_id);
      const std::size_t entries = record.context_manifest.entries().size();
      epistemic.declared.push_back({.kind = "context_manifest",
                                    .summary = format("{} inert context entr{}", entries, entries == 1 ? "y" : "ies"),
                                    .object_id = manifest_id.id(),
                                    .event_id = record.attachment_event_id,
                                    .causal_stage = integration_stage(snapshot, run, record.attachment_event_id)});
    }
  }

  // Runs after the loop so that a Rationale from the last derivation counts too. The view must
  // already hold its missing facts, since one added later would not be withdrawn; if there is
  // none, nothing is erased.
  if (prior_rationale)
    std::erase_if(epistemic.missing,
                  [](const ExplainEpistemicFactView& fact) { return fact.kind == "path_rationale"; });
}

}  // namespace quorl::ledger
