/*
 * Settles the conflicts an Integration's application left behind, publishes the resolved result
 * and records one Event for it. The declarations are turned into Conflict Resolutions twice: first
 * with a default nonce, to validate them and digest the request, then with random nonces for the
 * ones that are stored. Between the two passes the key is looked up, so a retry returns before any
 * nonce is drawn. Counts and cited authority are checked before publication, and the Event is
 * appended last under the same lock.
 */
#include "ledger/mutations/conflict_resolution.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/envelope.hpp"
#include "history/event_payload.hpp"
#include "integration/merge/node.hpp"
#include "integration/resolve/resolve.hpp"
#include "ledger/append/event_inputs.hpp"
#include "ledger/mutations/integration_apply.hpp"
#include "ledger/mutations/runs.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/requests/request_digests.hpp"
#include "provenance/subject.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;
using integration::ConflictResolution;

namespace {

// Takes the declaration by const reference and copies from it, because each declaration is used
// twice, with a different nonce each time.
Result<ConflictResolution> resolution_of(const integration::Nonce& nonce, const history::ActorId& actor,
                                         const ConflictResolutionSpec& d) {
  return ConflictResolution::make(nonce, d.fingerprint, actor, d.method, d.selected_source_run_id, d.resolved_entry,
                                  d.reused_resolution_id, d.rationale_ids);
}

}  // namespace

Result<void> prevalidate_conflict_resolution_authority(const LedgerSnapshot& snapshot,
                                                       const integration::ConflictSetId& conflict_set,
                                                       std::span<const ConflictResolution> resolutions) {
  // Built once and compared whole, so a Rationale about another Conflict Set or about another kind
  // of subject is refused alike.
  const provenance::ProvenanceSubject subject = provenance::ProvenanceSubject::conflict_set(conflict_set);
  for (const ConflictResolution& resolution : resolutions) {
    // The first failure ends the check, in the order given. A resolution that cites no Rationale
    // and reuses nothing passes, as does an empty span.
    for (const provenance::RationaleId& cited : resolution.rationale_ids()) {
      auto rationale = snapshot.rationales.find(cited);
      if (rationale == snapshot.rationales.end())
        return fail(Error::invalid_argument(format("Conflict Resolution references unavailable Rationale {}", cited)));
      if (rationale->second.rationale.subject() != subject)
        return fail(Error::invalid_argument("Conflict Resolution Rationale does not describe its Conflict Set"));
    }
    // Replay binds exactly the Resolutions each recorded resolution lists to
    // its Event, so this map holds precisely those a recorded resolution published.
    if (const auto& reused = resolution.reused_resolution_id(); reused && !snapshot.conflict_resolution_events.contains(*reused))
      return fail(Error::invalid_argument(
          format("Conflict Resolution reuses {} without a prior authoritative resolution Event", *reused)));
  }
  return ok();
}

Result<OperationMutationOutcome<IntegrationRunView>> resolve_integration_conflicts(
    const repository::Repository& repo, const history::RunId& run, const history::ActorId& actor,
    std::vector<ConflictResolutionSpec> declarations, std::string idempotency_key, IndexInstaller& installer) {
  QUORL_CHECK(require_format(repo, kKeyedMutationFormat));
  LockedHistory held = QUORL_TRY(lock_history_for_write(repo));
  // This reference and `record` and `application` below all point into `held.snapshot`, so none of
  // them may be used once it is moved into a replay or the append.
  const LedgerSnapshot& snapshot = held.snapshot;
  auto found = snapshot.integrations.find(run);
  if (found == snapshot.integrations.end()) return fail(Error::run_not_integration(run));
  const IntegrationRecord& record = found->second;
  if (!record.application || !record.application->conflict_set_id)
    return fail(Error::integration_state_conflict(
        run, record.start_event_id,
        record.application ? std::optional(record.application->event_id) : std::nullopt));
  const IntegrationApplicationRecord& application = *record.application;
  // Copied by value because the ID is still needed while the snapshot is being handed to
  // append_operation.
  const integration::ConflictSetId set_id = *application.conflict_set_id;
  QUORL_CHECK(require_recorded(snapshot, actor));

  std::vector<ConflictResolution> requested;
  requested.reserve(declarations.size());
  // The default nonce keeps randomness out of the digest, so the same declarations give the same
  // request on a retry. These objects serve only the digest and the validation and are never
  // stored.
  for (const ConflictResolutionSpec& declaration : declarations)
    requested.push_back(QUORL_TRY(resolution_of(integration::Nonce{}, actor, declaration)));
  const digest::Digest digest = QUORL_TRY(integration_resolution_request_digest(run, set_id, requested));
  history::MutationEnvelopeV1 mutation =
      QUORL_TRY(history::MutationEnvelopeV1::make(actor, std::move(idempotency_key), digest));
  // Must run before the two state checks below: after a successful first attempt the resolution is
  // recorded and the Run may have ended, and either would refuse the retry.
  if (auto recorded = QUORL_TRY(
          replayed_mutation(snapshot.actor_mutations, history::EventType::IntegrationConflictsResolved, mutation)))
    return replayed_integration_outcome(repo, std::move(held.snapshot), *recorded, run);

  QUORL_CHECK(require_active_run(snapshot.runs, run));
  if (record.resolution)
    return fail(Error::integration_state_conflict(run, application.event_id, record.resolution->event_id));
  const integration::ConflictSet set = QUORL_TRY(load_conflict_set(repo, set_id, application.event_id));
  const std::size_t conflicts = set.conflicts().size();
  // The sizes are unsigned, so the smaller is subtracted from the larger. With 3 conflicts, 1
  // declaration and 5 declarations both report a difference of 2, whereas 1 - 3 would wrap to a
  // huge number.
  if (declarations.size() != conflicts) {
    const std::size_t difference =
        declarations.size() > conflicts ? declarations.size() - conflicts : conflicts - declarations.size();
    // Clamped before the cast: where size_t has 64 bits, a difference of 4294967296 would
    // otherwise be narrowed to 0.
    return fail(Error::integration_unresolved(
        run, set_id,
        static_cast<std::uint32_t>(std::min<std::size_t>(difference, std::numeric_limits<std::uint32_t>::max()))));
  }

  std::vector<ConflictResolution> resolutions;
  resolutions.reserve(declarations.size());
  // Each declaration gets a nonce of its own, so these Resolutions have other IDs than those in
  // `requested`.
  for (const ConflictResolutionSpec& declaration : declarations)
    resolutions.push_back(QUORL_TRY(resolution_of(QUORL_TRY(random_nonce(repo)), actor, declaration)));
  // Has to precede the publishing call, which writes to the repository; a refusal here leaves
  // nothing behind.
  QUORL_CHECK(prevalidate_conflict_resolution_authority(snapshot, set_id, resolutions));
  const id::ObjectId resolved = QUORL_TRY(integration::resolve_conflict_set_with_publication(
      repo, set, resolutions, integration::PublicationMode::Publishing));

  std::vector<integration::ConflictResolutionId> ids;
  ids.reserve(resolutions.size());
  for (const ConflictResolution& resolution : resolutions) ids.push_back(resolution.id());
  // The IDs depend on random nonces, so sorting by digest gives the Event a defined order that is
  // independent of the order of the declarations.
  std::sort(ids.begin(), ids.end(), [](const integration::ConflictResolutionId& a,
                                       const integration::ConflictResolutionId& b) { return a.digest() < b.digest(); });

  // The key is read back from `mutation` because `idempotency_key` was moved into it. This must
  // also happen before `mutation` itself is moved into the payload below.
  history::OperationEnvelopeV1 envelope =
      QUORL_TRY(history::OperationEnvelopeV1::make(actor, mutation.idempotency_key(), digest, std::nullopt));
  Appended appended = QUORL_TRY(append_operation(
      repo, held.lock, std::move(held.snapshot), std::move(envelope),
      history::IntegrationConflictsResolved{run, set_id, resolved, std::move(ids), std::move(mutation)}, installer));
  // Read from the snapshot the append returned, which includes the new resolution; `held.snapshot`
  // has been moved from by now.
  std::optional<IntegrationRunView> view = QUORL_TRY(integration_view(appended.snapshot, run));
  if (!view) return fail(Error::run_not_integration(run));
  return OperationMutationOutcome<IntegrationRunView>{std::move(*view), appended.event_id, false};
}

}  // namespace quorl::ledger
