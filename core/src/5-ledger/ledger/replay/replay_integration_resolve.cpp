// Replay of an Integration resolution: the Event checked against its
// Integration record and the application's Conflict Set, every Conflict
// Resolution loaded and checked (its Actor, the Resolution it reuses, the
// Rationale it cites), the resolution recomputed without storing anything
// and compared with the recorded result; then each Resolution is bound to
// this Event, which alone publishes it, and the resolution is recorded.
#include <vector>

#include "base/text_format.hpp"
#include "integration/merge/node.hpp"
#include "integration/resolve/resolve.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/requests/request_digests.hpp"
#include "provenance/subject.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

// The checks run from the cheapest state lookups to the full recomputation, and the ledger maps
// change only in the last steps. A new check belongs above those writes, or a refused Event would
// leave part of its effect behind.
Result<void> Replayer::apply(const history::IntegrationConflictsResolved& payload) {
  QUORL_CHECK(gate(payload.kType, "Integration resolution Events require repository format 10"));
  const history::MutationEnvelopeV1& mutation = payload.mutation;
  // Refuses an unregistered Actor, a registration that is not causally earlier, and a key this
  // Actor has already used. The same Actor and key go to record_mutation at the end.
  QUORL_CHECK(
      validate_provenance_mutation_event(s_, event_id(), history::EventType::IntegrationConflictsResolved, mutation));

  const history::RunId& run_id = payload.run_id;
  auto run = s_.runs.find(run_id);
  if (run == s_.runs.end()) return fail(invalid("Integration resolution Run is unknown"));
  if (run->second.terminal) return fail(invalid("Integration conflicts were resolved after the Run terminated"));
  auto found = s_.integrations.find(run_id);
  if (found == s_.integrations.end()) return fail(invalid("resolution references a non-Integration Run"));
  IntegrationRecord& record = found->second;
  // The assignment near the end fills this field, so a second resolution Event for the same Run
  // stops here.
  if (record.resolution) return fail(invalid("Integration Run has more than one resolution Event"));
  // Must stay ahead of the dereference below, because the application is optional until the
  // Integration has been applied.
  if (!record.application) return fail(invalid("Integration conflicts were resolved before application"));
  const IntegrationApplicationRecord& application = *record.application;
  if (application.conflict_set_id != payload.conflict_set_id)
    return fail(invalid("Integration resolution references the wrong Conflict Set"));
  // Finding the application in the snapshot shows that it was replayed earlier, not that it is an
  // ancestor. Two concurrent Events are also replayed one after the other, so descent is checked
  // separately.
  QUORL_CHECK(require_descent(application.event_id, "Integration resolution does not descend from its application"));

  std::vector<integration::ConflictResolution> resolutions;
  resolutions.reserve(payload.resolution_ids.size());
  // Keeps the payload's order, which the loop below relies on when it compares resolutions[i] with
  // resolution_ids[i].
  for (const integration::ConflictResolutionId& listed : payload.resolution_ids)
    resolutions.push_back(QUORL_TRY(load_conflict_resolution(source_, listed, event_id())));
  // The digest is taken over the loaded resolutions and not just their IDs, so it ties the
  // envelope to their content.
  const digest::Digest request =
      QUORL_TRY(integration_resolution_request_digest(run_id, payload.conflict_set_id, resolutions));
  if (request != mutation.request_digest())
    return fail(invalid("Integration resolution mutation request digest does not match"));

  // The ID already matches the application. This load adds that the set was made for the Plan this
  // Run started with.
  const integration::ConflictSet set = QUORL_TRY(load_conflict_set(source_, payload.conflict_set_id, event_id()));
  if (set.integration_plan_id() != record.plan.id())
    return fail(invalid("resolved Conflict Set references the wrong Integration Plan"));
  // A read that ran out of descriptors or memory is passed on unchanged, so a passing shortage is
  // not reported as invalid history.
  if (auto inspected = s_.verification_cache.inspect_checkpoint(repo_, payload.result_checkpoint_id); !inspected)
    return fail(refusal_unless_exhausted(
        inspected.error(), invalid(format("resolved Integration result is invalid: {}", inspected.error().message()))));

  const provenance::ProvenanceSubject set_subject = provenance::ProvenanceSubject::conflict_set(payload.conflict_set_id);
  for (std::size_t i = 0; i < resolutions.size(); ++i) {
    const integration::ConflictResolution& resolution = resolutions[i];
    if (resolution.id() != payload.resolution_ids[i])
      return fail(invalid("Conflict Resolution ID differs from its canonical payload"));
    if (resolution.actor_id() != mutation.actor())
      return fail(invalid("Conflict Resolution Actor differs from the resolution mutation Actor"));
    // The reused Resolution must come from an earlier Event. This Event's own IDs enter the map
    // only at the end, so if it lists A and B and B reuses A, with A not published before, it is
    // refused.
    if (resolution.method() == integration::ResolutionMethod::Reuse) {
      const integration::ConflictResolutionId& reused = *resolution.reused_resolution_id();
      auto published = s_.conflict_resolution_events.find(reused);
      if (published == s_.conflict_resolution_events.end())
        return fail(invalid(format("Conflict Resolution reuses {} without a prior authoritative resolution Event", reused)));
      QUORL_CHECK(require_descent(published->second,
                                  "Integration resolution does not descend from the reused Resolution Event"));
    }
    // Citing no Rationale is allowed. Each one cited must be attached already, describe exactly
    // this Conflict Set, and have its attachment Event among this Event's ancestors.
    for (const provenance::RationaleId& cited : resolution.rationale_ids()) {
      auto rationale = s_.rationales.find(cited);
      if (rationale == s_.rationales.end())
        return fail(invalid(format("Conflict Resolution references unavailable Rationale {}", cited)));
      if (rationale->second.rationale.subject() != set_subject)
        return fail(invalid("Conflict Resolution Rationale does not describe its Conflict Set"));
      QUORL_CHECK(require_descent(rationale->second.attachment_event_id,
                                  "Integration resolution does not descend from a referenced Rationale"));
    }
  }

  auto resolved =
      integration::resolve_conflict_set_with_publication(repo_, set, resolutions, integration::PublicationMode::Computing);
  if (!resolved)
    return fail(refusal_unless_exhausted(
        resolved.error(), invalid(format("Integration resolution cannot be recomputed: {}", resolved.error().message()))));
  // Replay accepts the recorded Checkpoint only when the same set and resolutions lead to the same
  // ID again.
  if (*resolved != payload.result_checkpoint_id)
    return fail(invalid("resolved Integration result differs from deterministic resolution"));

  // Every check passes before anything is bound, so a refusal leaves no
  // Resolution half-published.
  for (const integration::ConflictResolutionId& listed : payload.resolution_ids)
    if (s_.conflict_resolution_events.contains(listed))
      return fail(invalid(format("Conflict Resolution {} was published by more than one Event", listed)));
  for (const integration::ConflictResolutionId& listed : payload.resolution_ids)
    s_.conflict_resolution_events.emplace(listed, event_id());
  // `record` is a reference into s_.integrations, so this assignment updates the snapshot itself.
  record.resolution = IntegrationResolutionView{payload.resolution_ids, mutation, now(), event_id(),
                                                payload.conflict_set_id, payload.result_checkpoint_id};
  record_mutation(mutation.actor(), mutation.idempotency_key(), history::EventType::IntegrationConflictsResolved,
                  mutation.request_digest());
  return ok();
}

}  // namespace quorl::ledger
