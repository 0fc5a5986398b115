/*
 * Takes the id in an index row, finds the matching Events in the catalogue, loads those Events and
 * the entity's own object, and builds the row those sources imply. Checks run in a fixed
 * direction: catalogue lookup and uniqueness first, then stored objects, wrapped Operations and
 * causal order, with the comparison against the row last. The first failure ends the call through
 * QUORL_TRY or QUORL_CHECK. Run membership instead walks the catalogue in order and falls back on
 * the full Run check where its short one does not apply. The Evidence functions share a cache that
 * the caller owns and passes in.
 */
#include "ledger/index/witnesses.hpp"

#include <map>

#include "ledger/index/evidence_rows.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/replay/descent.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/requests/request_digests.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// The wrapper of an Event, if it is one.
const history::OperationCommitted* wrapper_of(const history::Event& event) {
  // Reads the raw payload, not semantic_payload, because the envelope is visible only there. A
  // null result means the Event is unwrapped, and callers then have no Operation to compare.
  return event.payload().get_if<history::OperationCommitted>();
}

// A wrapped Event's envelope names `actor` and `digest`.
bool operation_matches(const history::OperationCommitted& wrapper, const history::ActorId& actor,
                       const digest::Digest& digest) {
  // Both halves are needed. A terminal digest, for example, is computed without the Actor, so
  // there only the first comparison ties the envelope to the Run's Actor.
  return wrapper.operation.actor() == actor && wrapper.operation.request_digest() == digest;
}

// Recomputes the start request digest from the loaded Run definition and compares it with the
// envelope. The caller supplies the reason, so the Run and Evidence paths can word the same
// mismatch differently.
Result<void> check_run_start_operation(const history::Event& start, const id::ObjectId& start_id,
                                       const history::Run& run, std::string_view reason) {
  const history::OperationCommitted* wrapper = wrapper_of(start);
  // Succeeds without comparing anything when the start is unwrapped or the wrapped effect is not
  // RunStarted. An Integration start takes this exit, since the digest below is applied to
  // RunStarted requests alone.
  if (wrapper == nullptr || wrapper->effect->get_if<history::RunStarted>() == nullptr) return {};
  const digest::Digest digest = QUORL_TRY(run_start_request_digest(run.change(), run.actor(), run.base(), run.mode()));
  if (!operation_matches(*wrapper, run.actor(), digest)) return fail(invalid_history(start_id, std::string(reason)));
  return {};
}

}  // namespace

// Proves one Run row, start and optional terminal. Before the final comparison the row contributes
// only its run_id; the other expected values come from the catalogue and the stored objects, so a
// wrong row cannot vouch for itself. Because that comparison is last, witnesses that contradict
// each other are reported before a row that merely differs.
Result<void> verify_run_view_witness(const repository::Repository& repo, const VerifiedEventCatalog& catalog,
                                     const RunView& view) {
  const std::string& path = repo.control_path;
  const id::ObjectId start_id = QUORL_TRY(require_unique_catalog_event(
      path, catalog_list(catalog.run_start_events, view.run_id),
      format("Run {} has no canonical start Event", view.run_id), "Run has duplicate start Events"));
  const std::vector<RunTerminal>* terminals = catalog_list(catalog.run_terminals, view.run_id);
  // A terminal is optional, so the unique-Event helper used for the start does not fit. No entry
  // means the Run is still active, one entry is used below, and two or more are refused rather
  // than picking one.
  if (terminals != nullptr && terminals->size() > 1)
    return fail(index_reason(path, "Run has duplicate terminal Events"));
  // Points into the catalogue's own vector, so it stays valid only while the catalogue is alive
  // and unchanged.
  const RunTerminal* terminal = terminals != nullptr && !terminals->empty() ? &terminals->front() : nullptr;

  const history::Event start = QUORL_TRY(load_event_witness(repo, catalog, start_id));
  const history::Run run = QUORL_TRY(load_run(repo, view.run_id, start_id));
  QUORL_CHECK(
      check_run_start_operation(start, start_id, run, "Run start Operation does not match its definition witness"));
  const id::ObjectId registration =
      QUORL_TRY(require_unique_catalog_event(path, catalog_list(catalog.actor_registration_events, run.actor()),
                                             "Run start references an Actor without a registration Event",
                                             "Run start Actor has duplicate registration Events"));
  const id::ObjectId creation = QUORL_TRY(require_unique_catalog_event(
      path, catalog_list(catalog.change_creation_events, run.change()),
      "Run start references a Change without a creation Event", "Run start Change has duplicate creation Events"));
  // These two loads are made for their checks alone and the Events are dropped. They must succeed
  // before the causal test below relies on the two ids.
  QUORL_CHECK(load_event_witness(repo, catalog, registration));
  QUORL_CHECK(load_event_witness(repo, catalog, creation));
  const EventGraph graph = catalog.graph();
  // The start is the descendant here; each ancestor is followed by the message used when it is not
  // reached.
  QUORL_CHECK(require_causal_ancestors(graph, start_id, registration,
                                       "Run start does not descend from its Actor registration", creation,
                                       "Run start does not descend from its Change creation"));
  if (terminal != nullptr) {
    const history::Event finished = QUORL_TRY(load_event_witness(repo, catalog, terminal->terminal_event_id));
    QUORL_CHECK(require_causal_ancestor(graph, terminal->terminal_event_id, start_id,
                                        "Run terminal Event does not descend from its start"));
    // Unlike the start, a wrapped terminal is checked whatever its effect is, because the Event
    // type code is part of the digest. The digest also covers the Run id, result Checkpoint and
    // reason, and the envelope must name the Run's own Actor.
    if (const history::OperationCommitted* wrapper = wrapper_of(finished)) {
      const digest::Digest digest = run_terminal_request_digest(history::code(finished.event_type()), run.id(),
                                                                terminal->result_checkpoint_id, terminal->reason);
      if (!operation_matches(*wrapper, run.actor(), digest))
        return fail(invalid_history(terminal->terminal_event_id,
                                    "Run terminal Operation does not match its lifecycle witnesses"));
    }
  }
  // Starts as an Active Run: four empty optionals and a false candidate flag. The initialiser is
  // positional, so a change to the field order of RunView must be mirrored here. With a terminal,
  // the block below overwrites the status and those five values.
  RunView expected{run.id(),   start_id,   start.timestamp(), std::nullopt, std::nullopt, run.change(), run.actor(),
                   run.base(), run.mode(), RunStatus::Active, std::nullopt, std::nullopt, false};
  if (terminal != nullptr) {
    expected.terminal_event_id = terminal->terminal_event_id;
    expected.finished_at = terminal->finished_at;
    expected.status = terminal->status;
    expected.result_checkpoint_id = terminal->result_checkpoint_id;
    expected.reason = terminal->reason;
    expected.candidate = terminal->candidate;
  }
  if (expected != view) return fail(index_reason(path, format("Run {} row differs from its witnesses", view.run_id)));
  return {};
}

// Proves one Actor row from its registration Event and definition object. No causal order is
// checked, since a single Event is involved.
Result<void> verify_actor_view_witness(const repository::Repository& repo, const VerifiedEventCatalog& catalog,
                                       const ActorView& view) {
  const std::string& path = repo.control_path;
  const id::ObjectId registration_id =
      QUORL_TRY(require_unique_catalog_event(path, catalog_list(catalog.actor_registration_events, view.actor_id),
                                             format("Actor {} has no canonical registration Event", view.actor_id),
                                             "Actor has duplicate registration Events"));
  const history::Event registration = QUORL_TRY(load_event_witness(repo, catalog, registration_id));
  const history::Actor actor = QUORL_TRY(load_actor(repo, view.actor_id, registration_id));
  if (const history::OperationCommitted* wrapper = wrapper_of(registration)) {
    const digest::Digest digest = QUORL_TRY(actor_registration_request_digest(
        actor.actor_type(), actor.name(), actor.system(), actor.model(), actor.principal()));
    // The envelope must name the very Actor being registered, so a wrapped registration issued
    // under another Actor's id is refused.
    if (!operation_matches(*wrapper, view.actor_id, digest))
      return fail(
          invalid_history(registration_id, "Actor registration Operation does not match its definition witness"));
  }
  const ActorView expected{actor.id(),     registration_id, registration.timestamp(), actor.actor_type(), actor.name(),
                           actor.system(), actor.model(),   actor.principal()};
  if (expected != view)
    return fail(index_reason(path, format("Actor {} row differs from its witnesses", view.actor_id)));
  return {};
}

// Matches rows to start Events in both directions: the loop requires a row for each start, and the
// size test at the end requires a start for each row.
Result<void> verify_run_membership_skeleton(const repository::Repository& repo, const VerifiedEventCatalog& catalog,
                                            const std::vector<RunView>& views) {
  const std::string& path = repo.control_path;
  // Holds pointers into views, which must not be resized while the map is in use.
  std::map<history::RunId, const RunView*> rows;
  // emplace keeps the first row for an id and ignores later ones, so a duplicate shows up as a
  // smaller map. Three views with ids A, B, A give two entries, and 2 < 3 fails.
  for (const RunView& view : views) rows.emplace(view.run_id, &view);
  if (rows.size() < views.size()) return fail(index_reason(path, "Run index contains duplicate IDs"));
  std::set<history::RunId> seen;
  for (const id::ObjectId& event_id : catalog.ordered_event_ids) {
    const history::Event& event = catalog.events.at(event_id);
    // The semantic payload looks through a wrapper, so wrapped and unwrapped starts are both found
    // here.
    const history::EventPayload& semantic = semantic_payload(event);
    const auto* started = semantic.get_if<history::RunStarted>();
    const auto* integration = semantic.get_if<history::IntegrationRunStarted>();
    if (started == nullptr && integration == nullptr) continue;
    const history::RunId run_id = started != nullptr ? started->run_id : integration->run_id;
    auto row = rows.find(run_id);
    if (row == rows.end()) return fail(index_reason(path, format("Run {} is absent from the index", run_id)));
    const RunView& view = *row->second;
    // insert reports false when an earlier Event already started this Run. The second start is
    // then refused even if the row agrees with one of the two.
    const bool first = seen.insert(run_id).second;
    if (!first || view.started_event_id != event_id || view.started_at != event.timestamp())
      return fail(index_reason(path, format(started != nullptr ? "Run {} start row differs from its Event"
                                                               : "Integration Run {} start row differs from its Event",
                                            run_id)));
    const history::OperationCommitted* wrapper = wrapper_of(event);
    // Short path for a wrapped ordinary start. The digest is computed from the row's own Change,
    // Actor, base and mode, so a match ties those fields to the request without loading the Run
    // object. It covers start fields only.
    if (started != nullptr && wrapper != nullptr) {
      const digest::Digest digest =
          QUORL_TRY(run_start_request_digest(view.change_id, view.actor_id, view.base_checkpoint_id, view.mode));
      if (!operation_matches(*wrapper, view.actor_id, digest))
        return fail(index_reason(path, format("Run {} fields differ from its Operation request", run_id)));
      continue;
    }
    // Reached by unwrapped starts and by Integration starts, wrapped or not; neither offers a
    // RunStarted request digest to compare with the row.
    QUORL_CHECK(verify_run_view_witness(repo, catalog, view));
  }
  // Each id in seen was found among the rows, and the rows are unique by now, so equal sizes mean
  // equal sets. Three rows with two starts give 2 != 3 and fail. An empty index passes when the
  // catalogue starts no Runs.
  if (seen.size() != views.size())
    return fail(index_reason(path, "Run index contains rows without canonical start Events"));
  return {};
}

// Follows references outward from the Evidence id: attachment Event, Evidence object, its Run and
// start, then the producer, the Run's Actor and the Change. The cache shortens only the Checkpoint
// walk and the artifact read; the Events and definitions are loaded again on each call.
Result<VerifiedEvidenceWitness> load_verified_evidence_witness_cached(const repository::Repository& repo,
                                                                      const VerifiedEventCatalog& catalog,
                                                                      const evidence::EvidenceId& evidence_id,
                                                                      VerifiedEvidenceValidationCache& cache) {
  const std::string& path = repo.control_path;
  const id::ObjectId attachment_id = QUORL_TRY(require_unique_catalog_event(
      path, catalog_list(catalog.evidence_attachment_events, evidence_id),
      format("Evidence {} has no attachment Event", evidence_id), "Evidence has duplicate attachment Events"));
  const history::Event attachment = QUORL_TRY(load_event_witness(repo, catalog, attachment_id));
  // Left non-const so that it can be moved into the result at the end.
  evidence::Evidence e = QUORL_TRY(load_evidence(repo, evidence_id, attachment_id));
  const id::ObjectId start_id = QUORL_TRY(require_unique_catalog_event(
      path, catalog_list(catalog.run_start_events, e.run()), "Evidence references a Run with no canonical start Event",
      "Evidence Run has duplicate start Events"));
  const history::Event start = QUORL_TRY(load_event_witness(repo, catalog, start_id));
  const history::Run run = QUORL_TRY(load_run(repo, e.run(), start_id));
  QUORL_CHECK(check_run_start_operation(start, start_id, run,
                                        "Evidence Run start Operation does not match its definition witness"));
  const id::ObjectId producer_registration =
      QUORL_TRY(require_unique_catalog_event(path, catalog_list(catalog.actor_registration_events, e.producer()),
                                             "Evidence references an Actor without a registration Event",
                                             "Evidence producer has duplicate registration Events"));
  QUORL_CHECK(load_event_witness(repo, catalog, producer_registration));
  const id::ObjectId run_registration = QUORL_TRY(require_unique_catalog_event(
      path, catalog_list(catalog.actor_registration_events, run.actor()),
      "Evidence Run Actor has no registration Event", "Evidence Run Actor has duplicate registration Events"));
  // The producer may be the Run's own Actor. Both ids then name the same Event, which was loaded
  // just above and is not loaded twice.
  if (run_registration != producer_registration) QUORL_CHECK(load_event_witness(repo, catalog, run_registration));
  const id::ObjectId creation = QUORL_TRY(require_unique_catalog_event(
      path, catalog_list(catalog.change_creation_events, run.change()), "Evidence Run Change has no creation Event",
      "Evidence Run Change has duplicate creation Events"));
  QUORL_CHECK(load_event_witness(repo, catalog, creation));

  const EventGraph graph = catalog.graph();
  QUORL_CHECK(require_causal_ancestors(graph, start_id, run_registration,
                                       "Evidence Run start does not descend from its Actor registration", creation,
                                       "Evidence Run start does not descend from its Change creation"));
  // The producer's registration must precede the attachment, not the Run start, so an Actor
  // registered after the Run began may still produce Evidence for it.
  QUORL_CHECK(require_causal_ancestors(graph, attachment_id, start_id,
                                       "Evidence attachment does not descend from its Run start", producer_registration,
                                       "Evidence attachment does not descend from its producer registration"));
  // The pair is directional, descendant first and Run base second. Two Evidence items on the same
  // Checkpoint whose Runs share a base need only one walk.
  const std::pair descent(e.checkpoint(), run.base());
  if (!cache.descents.contains(descent)) {
    // Two failures are kept apart: an error means the relationship could not be established, while
    // a value of false means the walk finished and found no descent.
    auto descends = checkpoint_descends_from(repo, e.checkpoint(), run.base());
    if (!descends)
      return fail(refusal_unless_exhausted(
          descends.error(), invalid_history(attachment_id, format("Evidence {} has an invalid Checkpoint relationship: {}",
                                                                  evidence_id, descends.error().message()))));
    if (!*descends)
      return fail(invalid_history(attachment_id,
                                  format("Evidence {} Checkpoint {} does not descend from Run {} base Checkpoint {}",
                                         evidence_id, e.checkpoint(), e.run(), run.base())));
    // Recorded only after both tests pass. Moving this up would let a later row with the same pair
    // skip a check that had failed.
    cache.descents.insert(descent);
  }
  // Evidence without an artifact skips this block. An artifact shared by several rows is read once
  // per cache.
  if (const std::optional<id::ObjectId>& artifact = e.artifact(); artifact && !cache.blobs.contains(*artifact)) {
    auto object = repo.objects.read(*artifact);
    if (!object)
      return fail(refusal_unless_exhausted(
          object.error(), invalid_history(attachment_id, format("Evidence {} artifact {} cannot be read: {}",
                                                                evidence_id, *artifact, object.error().message()))));
    // Reading the object is not enough: an id that resolves to another kind of object is refused
    // and stays out of the cache.
    if (object->kind() != id::ObjectKind::Blob)
      return fail(invalid_history(attachment_id, format("Evidence {} artifact {} resolves to {}", evidence_id,
                                                        *artifact, id::as_str(object->kind()))));
    cache.blobs.insert(*artifact);
  }
  if (const history::OperationCommitted* wrapper = wrapper_of(attachment)) {
    const std::string bytes = e.encode_canonical();
    // The digest input is the canonical encoding without its first 16 bytes; an encoding of 100
    // bytes contributes bytes 16 to 99. The view points into the local string, which must
    // therefore outlive the call. substr throws if the encoding is shorter than 16 bytes.
    const digest::Digest digest = canonical_operation_request_digest(
        history::code(history::EventType::EvidenceAttached), std::string_view(bytes).substr(16));
    // The envelope must name the Evidence's producer, which can differ from the Actor of the Run.
    if (!operation_matches(*wrapper, e.producer(), digest))
      return fail(invalid_history(attachment_id, "Evidence Operation does not match its definition witness"));
  }
  // Moving the Evidence is fine here because the other three values come from the attachment and
  // the Run, not from it.
  return VerifiedEvidenceWitness{std::move(e), attachment.timestamp(), run.change(), attachment_id};
}

namespace {

// The view the witness of an Evidence gives.
EvidenceView witnessed_view(const VerifiedEvidenceWitness& w) {
  const evidence::Evidence& e = w.evidence;
  // Positional again, so it must follow the field order of EvidenceView. The Change and the
  // attachment time and id come from the witness, as the Evidence object does not supply them
  // here.
  return EvidenceView{e.id(),     e.producer(), w.change_id,  e.run(),       e.checkpoint(),       e.type(),
                      e.result(), e.command(),  e.artifact(), w.attached_at, w.attachment_event_id};
}

}  // namespace

// The given row supplies only its evidence_id to the loading step; its other fields matter first
// in the comparison, so a mismatch there blames the index, not the history.
Result<void> verify_evidence_view_witness_cached(const repository::Repository& repo,
                                                 const VerifiedEventCatalog& catalog, const EvidenceView& view,
                                                 VerifiedEvidenceValidationCache& cache) {
  const VerifiedEvidenceWitness witness =
      QUORL_TRY(load_verified_evidence_witness_cached(repo, catalog, view.evidence_id, cache));
  if (witnessed_view(witness) != view)
    return fail(
        index_reason(repo.control_path, format("Evidence {} row differs from its witnesses", view.evidence_id)));
  return {};
}

// Reads the row itself instead of receiving it, then proves it before any summary is built.
// expand_command affects only the summary, never what is checked.
Result<EvidenceSummaryView> indexed_evidence_summary(const repository::Repository& repo,
                                                     const VerifiedEventCatalog& catalog,
                                                     const sql::Connection& connection,
                                                     const evidence::EvidenceId& evidence_id, bool expand_command,
                                                     VerifiedEvidenceValidationCache& cache) {
  std::optional<EvidenceView> row = QUORL_TRY(read_evidence_view(connection, evidence_id));
  // A query that succeeds but finds no row is an index fault here, separate from a failed read,
  // which the line above passes on.
  if (!row) return fail(index_reason(repo.control_path, format("canonical Evidence {} is absent", evidence_id)));
  const VerifiedEvidenceWitness witness =
      QUORL_TRY(load_verified_evidence_witness_cached(repo, catalog, row->evidence_id, cache));
  if (witnessed_view(witness) != *row)
    return fail(
        index_reason(repo.control_path, format("Evidence {} row differs from its witnesses", row->evidence_id)));
  // The row is given away only now, after the comparison and the error message have finished with
  // it. Nothing may read it after this move.
  return evidence_summary_of(std::move(*row), expand_command);
}

}  // namespace quorl::ledger
