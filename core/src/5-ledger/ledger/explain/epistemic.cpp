/*
 * Builds the epistemic view behind one path attribution: a list of facts sorted by how they are
 * known, as declared, attested, observed, derived, decided or missing. build_explain_epistemic
 * looks up the Run, gathers its records and the provenance filed under related keys through an
 * ExplainRecordIndex, and keeps a provenance record only if provenance_subject_relevant accepts
 * its subject. explain_causal_stage places a record's Event relative to the Run's completion and
 * the acceptance. The decided facts need an acceptance Event, and without one the view ends early
 * with a single missing fact. Snapshot and index are only read, and the index has to be built from
 * that same snapshot.
 */
#include "ledger/explain/epistemic.hpp"

#include <set>
#include <utility>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::ledger {

namespace {

// Whether `before` is at or before `after`: `after` descends from it.
bool at_or_before(const EventGraph& graph, const id::ObjectId& before, const id::ObjectId& after) {
  // The arguments swap places here, because descends takes the later Event first.
  return graph.descends(after, before);
}

// The views returned point at string literals, so they stay valid after the call. With no default
// case, a compiler can warn when a new DiffKind is left out; the last return is reached only by a
// value outside the listed ones.
std::string_view diff_letter(diff::DiffKind kind) {
  switch (kind) {
    case diff::DiffKind::Added:
      return "A";
    case diff::DiffKind::Removed:
      return "D";
    case diff::DiffKind::Modified:
      return "M";
    case diff::DiffKind::TypeChanged:
      return "T";
    case diff::DiffKind::ExecutableChanged:
      return "X";
  }
  return "M";
}

// The object ID and the Event ID have the same type and sit side by side, so swapping them at a
// call still compiles. The object is what the fact is about, the Event is where it was recorded,
// and an empty stage means no causal position is given.
ExplainEpistemicFactView fact(std::string kind, std::string summary, std::optional<id::ObjectId> object_id,
                              std::optional<id::ObjectId> event_id, std::optional<ExplainCausalStage> stage) {
  return ExplainEpistemicFactView{std::move(kind), std::move(summary), std::move(object_id), std::move(event_id),
                                  stage};
}

// Turns a decision field that was not recorded into a missing fact tied to the acceptance Event.
// The field's own reason becomes the summary, with a fixed sentence when it has none. A field that
// is Recorded but has no items adds nothing, since recording an empty list is still an answer.
template <class T>
void add_missing_field(std::vector<ExplainEpistemicFactView>& missing, std::string_view kind,
                       const SelectionFieldView<T>& field, const id::ObjectId& acceptance) {
  if (field.state == SelectionFieldState::Recorded) return;
  std::string summary = field.reason ? *field.reason : std::string("Actor explicitly recorded no value");
  missing.push_back(fact(std::string(kind), std::move(summary), std::nullopt, acceptance, std::nullopt));
}

// The records filed under any key the explanation's subjects can name, in
// ascending ID order; relevance is still decided record by record.
template <class Id>
std::set<Id> subject_candidates(const ExplainRecordIndex::BySubject<Id>& index, std::string_view path,
                                const history::ChangeId& change_id, const history::RunId& run_id,
                                const id::ObjectId& base, const std::optional<id::ObjectId>& after,
                                const std::optional<id::ObjectId>& acceptance) {
  // A set, because one record can be found under several keys and must be reported once, and
  // because its order gives the facts a stable sequence.
  std::set<Id> out;
  // Takes either index map, and a key with no group simply adds nothing.
  const auto add = [&](const auto& groups, const auto& key) {
    if (const auto found = groups.find(key); found != groups.end()) out.insert(found->second.begin(), found->second.end());
  };
  add(index.by_identity, change_id.id());
  add(index.by_identity, run_id.id());
  add(index.by_identity, base);
  if (after) add(index.by_identity, *after);
  if (acceptance) add(index.by_identity, *acceptance);
  // Anchors are looked up by path and Checkpoint together, so a record about another path in the
  // same Checkpoint is not fetched. If base and after are the same Checkpoint, the second lookup
  // finds the same IDs and the set absorbs them.
  add(index.by_anchor, std::pair<std::string, id::ObjectId>(std::string(path), base));
  if (after) add(index.by_anchor, std::pair<std::string, id::ObjectId>(std::string(path), *after));
  return out;
}

}  // namespace

// The order of the tests decides the answer. An Event before both completion and acceptance is
// BeforeCompletion, as the first test wins. One after completion but before acceptance is
// BeforeAcceptance. Once an acceptance is given, AfterCompletion is never returned: an Event after
// completion but unordered with the acceptance is CausallyConcurrent.
ExplainCausalStage explain_causal_stage(const LedgerSnapshot& snapshot, const id::ObjectId& event,
                                        const std::optional<id::ObjectId>& terminal_event,
                                        const std::optional<id::ObjectId>& acceptance_event) {
  const EventGraph graph = snapshot.graph();
  if (terminal_event && at_or_before(graph, event, *terminal_event)) return ExplainCausalStage::BeforeCompletion;
  if (acceptance_event) {
    if (at_or_before(graph, event, *acceptance_event)) return ExplainCausalStage::BeforeAcceptance;
    if (at_or_before(graph, *acceptance_event, event)) return ExplainCausalStage::AfterAcceptance;
    return ExplainCausalStage::CausallyConcurrent;
  }
  // Reached only without an acceptance Event, so completion is the one remaining reference point.
  // With neither given, every Event counts as CausallyConcurrent.
  if (terminal_event && at_or_before(graph, *terminal_event, event)) return ExplainCausalStage::AfterCompletion;
  return ExplainCausalStage::CausallyConcurrent;
}

// Decides by exact ID whether a subject belongs to this attribution. It works as the filter after
// subject_candidates, so the two must agree: a subject accepted here but filed under a key not
// looked up there would never reach this test.
bool provenance_subject_relevant(const provenance::ProvenanceSubject& subject, std::string_view path,
                                 const history::ChangeId& change_id, const history::RunId& run_id,
                                 const id::ObjectId& base_checkpoint_id,
                                 const std::optional<id::ObjectId>& after_checkpoint_id,
                                 const std::optional<id::ObjectId>& acceptance_event_id) {
  // Without an after Checkpoint only the base can match.
  const auto base_or_after = [&](const id::ObjectId& checkpoint) {
    return checkpoint == base_checkpoint_id || (after_checkpoint_id && checkpoint == *after_checkpoint_id);
  };
  using Kind = provenance::ProvenanceSubject::Kind;
  switch (subject.kind()) {
    case Kind::Change:
      return subject.object_id() == change_id.id();
    case Kind::Run:
    // A Candidate is identified by its Run's ID, so both kinds share one comparison.
    case Kind::Candidate:
      return subject.object_id() == run_id.id();
    case Kind::Checkpoint:
      // The dereference relies on a Checkpoint subject always carrying an object ID, as the Source
      // case below relies on its anchor.
      return base_or_after(*subject.object_id());
    case Kind::Decision:
      // While nothing has been accepted, no Decision subject is relevant.
      return acceptance_event_id && subject.object_id() == *acceptance_event_id;
    case Kind::Source: {
      const provenance::SourceAnchor& anchor = *subject.anchor();
      // Both parts must match: the same path in an unrelated Checkpoint says nothing about this
      // change, nor does another path in the right one.
      return anchor.path() == path && base_or_after(anchor.checkpoint_id());
    }
    case Kind::ConflictSet:
      return false;
  }
  return false;
}

// Convenience form that indexes the snapshot for this one call. The temporary index lives until
// the inner call returns. A caller explaining several paths of one snapshot can build the index
// once and use the other overload.
Result<ExplainEpistemicView> build_explain_epistemic(const LedgerSnapshot& snapshot, std::string_view path,
                                                     const history::ChangeId& change_id,
                                                     const history::RunId& run_id,
                                                     const id::ObjectId& base_checkpoint_id,
                                                     const std::optional<id::ObjectId>& after_checkpoint_id,
                                                     const std::optional<id::ObjectId>& acceptance_event_id,
                                                     const std::optional<diff::DiffEntry>& path_diff) {
  return build_explain_epistemic(snapshot, ExplainRecordIndex(snapshot), path, change_id, run_id, base_checkpoint_id,
                                 after_checkpoint_id, acceptance_event_id, path_diff);
}

// IDs and positions from the index are looked up in the snapshot without a check for absence,
// which holds only if both come from the same snapshot. An unknown Run, a failed selection lookup
// or an absent decision returns an error, and the facts gathered so far are dropped.
Result<ExplainEpistemicView> build_explain_epistemic(const LedgerSnapshot& snapshot, const ExplainRecordIndex& index,
                                                     std::string_view path, const history::ChangeId& change_id,
                                                     const history::RunId& run_id,
                                                     const id::ObjectId& base_checkpoint_id,
                                                     const std::optional<id::ObjectId>& after_checkpoint_id,
                                                     const std::optional<id::ObjectId>& acceptance_event_id,
                                                     const std::optional<diff::DiffEntry>& path_diff) {
  const auto run = snapshot.runs.find(run_id);
  if (run == snapshot.runs.end()) return std::unexpected(error::Error::run_not_found(run_id));
  const RunRecord& run_record = run->second;
  // Stays empty while the Run has no terminal record, and then no fact can be staged relative to
  // completion.
  std::optional<id::ObjectId> terminal;
  if (run_record.terminal) terminal = run_record.terminal->terminal_event_id;
  const auto stage = [&](const id::ObjectId& event) {
    return explain_causal_stage(snapshot, event, terminal, acceptance_event_id);
  };
  const auto relevant = [&](const provenance::ProvenanceSubject& subject) {
    return provenance_subject_relevant(subject, path, change_id, run_id, base_checkpoint_id, after_checkpoint_id,
                                       acceptance_event_id);
  };

  ExplainEpistemicView view;

  // Declared: the Change's intent.
  if (const auto change = snapshot.changes.find(change_id); change != snapshot.changes.end()) {
    view.declared.push_back(fact("change_intent", change->second.change.intent(), change_id.id(),
                                 change->second.created_event_id, stage(change->second.created_event_id)));
  } else {
    // An unknown Change is not an error, unlike an unknown Run: the fact keeps the Change ID with
    // an empty summary, and has no Event or stage.
    view.declared.push_back(fact("change_intent", "", change_id.id(), std::nullopt, std::nullopt));
  }

  // Declared: the Run's Intent Reservations, in ID order.
  const auto of_run = [&](const auto& groups) {
    using Ids = typename std::decay_t<decltype(groups)>::mapped_type;
    // Static, so the reference handed back for a Run without records outlives the lambda. Both
    // branches wrap their list with cref, so nothing is copied.
    static const Ids kNone;
    const auto found = groups.find(run_id);
    return found == groups.end() ? std::cref(kNone) : std::cref(found->second);
  };
  for (const intent::IntentReservationId& reservation_id : of_run(index.intent_reservations_by_run).get()) {
    const IntentReservationRecord& record = snapshot.intent_reservations.at(reservation_id);
    view.declared.push_back(fact("intent_reservation", record.reservation.summary(), reservation_id.id(),
                                 record.reserved_event_id, stage(record.reserved_event_id)));
  }

  // Declared: relevant Rationale, counting the causally prior ones.
  std::size_t prior_rationales = 0;
  for (const provenance::RationaleId& rationale_id :
       subject_candidates(index.rationales, path, change_id, run_id, base_checkpoint_id, after_checkpoint_id,
                          acceptance_event_id)) {
    const RationaleRecord& record = snapshot.rationales.at(rationale_id);
    if (!relevant(record.rationale.subject())) continue;
    const ExplainCausalStage at = stage(record.attachment_event_id);
    // Only Rationales from before completion or acceptance count. One attached after the
    // acceptance, or concurrent with it, is still listed as declared, yet path_rationale can be
    // reported missing at the end.
    if (at == ExplainCausalStage::BeforeCompletion || at == ExplainCausalStage::BeforeAcceptance) {
      ++prior_rationales;
    }
    view.declared.push_back(fact("rationale:" + record.rationale.kind(), record.rationale.text(), rationale_id.id(),
                                 record.attachment_event_id, at));
  }

  // Declared: relevant Context Manifests.
  for (const provenance::ContextManifestId& manifest_id :
       subject_candidates(index.context_manifests, path, change_id, run_id, base_checkpoint_id, after_checkpoint_id,
                          acceptance_event_id)) {
    const ContextManifestRecord& record = snapshot.context_manifests.at(manifest_id);
    if (!relevant(record.context_manifest.subject())) continue;
    // The count only picks the ending: 1 gives "1 inert context entry", 2 gives "2 inert context
    // entries".
    const std::size_t entries = record.context_manifest.entries().size();
    view.declared.push_back(fact("context_manifest",
                                 format("{} inert context entr{}", entries, entries == 1 ? "y" : "ies"),
                                 manifest_id.id(), record.attachment_event_id, stage(record.attachment_event_id)));
  }

  // Attested: the Run's Evidence, in ID order.
  for (const evidence::EvidenceId& evidence_id : of_run(index.evidence_by_run).get()) {
    const EvidenceRecord& record = snapshot.evidence.at(evidence_id);
    view.attested.push_back(fact("evidence:" + record.evidence.type(),
                                 format("{} at Checkpoint {}", record.evidence.result(), record.evidence.checkpoint()),
                                 evidence_id.id(), record.attached_event_id, stage(record.attached_event_id)));
  }

  // Observed: the Run's captures, in history's order, then its result.
  for (const std::size_t position : of_run(index.captures_by_run).get()) {
    // The index holds positions in this vector, not IDs, so reordering the captures after indexing
    // would pair facts with the wrong capture.
    const CheckpointCaptureView& capture = snapshot.checkpoint_captures[position];
    view.observed.push_back(fact("checkpoint_capture", format("captured exact Checkpoint {}", capture.checkpoint_id),
                                 capture.checkpoint_id, capture.capture_event_id, stage(capture.capture_event_id)));
  }
  if (run_record.terminal) {
    const auto& result = run_record.terminal->result_checkpoint_id;
    // The stage is fixed rather than computed, because this fact's Event is the completion itself.
    // Without a result Checkpoint the fact is still added, with no object ID.
    view.observed.push_back(fact("run_result",
                                 result ? format("Run retained result Checkpoint {}", *result)
                                        : std::string("Run ended without a result Checkpoint"),
                                 result, run_record.terminal->terminal_event_id,
                                 ExplainCausalStage::BeforeCompletion));
  }

  // Derived: the path's difference.
  if (path_diff) {
    // A comparison of two Checkpoints has no Event of its own, so no stage is given. The
    // acceptance is attached when there is one. A TypeChanged entry, for example, reads "derived
    // path change T".
    view.derived.push_back(fact(
        "path_diff",
        format("derived path change {} for the exact raw path from immutable Checkpoints", diff_letter(path_diff->change)),
        after_checkpoint_id, acceptance_event_id, std::nullopt));
  }

  // Without an acceptance there is no decision to inspect, so the view ends here: decided stays
  // empty, and neither the four decision fields nor path_rationale is reported missing.
  if (!acceptance_event_id) {
    view.missing.push_back(fact("selection_decision", "Run has no accepted Selection Decision in this view",
                                std::nullopt, std::nullopt, std::nullopt));
    return view;
  }
  const id::ObjectId& acceptance = *acceptance_event_id;
  // Two outcomes are kept apart: a failed lookup is passed on unchanged, while a lookup that
  // succeeds but finds nothing becomes selection_decision_not_found.
  auto selection = QUORL_TRY(selection_view(snapshot, acceptance));
  if (!selection) return std::unexpected(error::Error::selection_decision_not_found(acceptance));

  // Decided: the Selection Decision and what it recorded.
  std::optional<id::ObjectId> decision_object;
  // The decision may have no ID of its own; the fact then has no object and is identified by the
  // acceptance Event alone.
  if (selection->selection_decision_id) decision_object = selection->selection_decision_id->id();
  view.decided.push_back(fact("selection_decision",
                              format("selected Candidate {} for Change {}", selection->selected_candidate_run_id,
                                     selection->change_id),
                              decision_object, acceptance, std::nullopt));
  // These loops turn each recorded item into its own fact, in the order the decision lists them.
  // They do not look at the field's state, which only add_missing_field tests below.
  for (const std::string& criterion : selection->criteria.items) {
    view.decided.push_back(fact("selection_criterion", criterion, std::nullopt, acceptance, std::nullopt));
  }
  for (const history::RunId& candidate : selection->evaluated_candidates.items) {
    view.decided.push_back(fact("evaluated_candidate", candidate.to_string(), candidate.id(), acceptance, std::nullopt));
  }
  for (const evidence::EvidenceId& used : selection->evidence.items) {
    view.decided.push_back(fact("used_evidence", used.to_string(), used.id(), acceptance, std::nullopt));
  }
  for (const provenance::RationaleId& used : selection->rationales.items) {
    view.decided.push_back(fact("used_rationale", used.to_string(), used.id(), acceptance, std::nullopt));
  }

  // Missing: each part the decision did not record, then a prior Rationale.
  add_missing_field(view.missing, "evaluated_candidates", selection->evaluated_candidates, acceptance);
  add_missing_field(view.missing, "criteria", selection->criteria, acceptance);
  add_missing_field(view.missing, "evidence", selection->evidence, acceptance);
  add_missing_field(view.missing, "rationales", selection->rationales, acceptance);
  if (prior_rationales == 0) {
    view.missing.push_back(fact("path_rationale", "no causally prior Rationale matches this path attribution",
                                std::nullopt, acceptance, std::nullopt));
  }
  return view;
}

}  // namespace quorl::ledger
