// Replay of Evidence: everything an attestation names existed causally
// before it, and its Checkpoint belongs to its Run's line of work.
#include "base/text_format.hpp"
#include "ledger/replay/blob_check.hpp"
#include "ledger/replay/replayer.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

// Admits one piece of Evidence into the replay state after checking what it refers to. The Event
// supplies only an id; the object loaded by it names the producer, Run, Checkpoint and optional
// artifact, which are checked in that order. The index entry and record are written last, so
// refused Evidence leaves neither behind.
Result<void> Replayer::apply(const history::EvidenceAttached& payload) {
  QUORL_CHECK(gate(payload.kType, "Evidence Events require repository format 5"));
  const evidence::EvidenceId& evidence_id = payload.evidence_id;
  if (s_.evidence.contains(evidence_id))
    return fail(invalid(format("Evidence {} has more than one attachment Event", evidence_id)));
  evidence::Evidence evidence = QUORL_TRY(load_evidence(source_, evidence_id, event_id()));
  auto producer = s_.actors.find(evidence.producer());
  if (producer == s_.actors.end())
    return fail(invalid(format("Evidence {} references unregistered producer Actor {}", evidence_id, evidence.producer())));
  auto run = s_.runs.find(evidence.run());
  if (run == s_.runs.end())
    return fail(invalid(format("Evidence {} references unknown Run {}", evidence_id, evidence.run())));
  QUORL_CHECK(require_descent(producer->second.registration_event_id,
                              "Evidence attachment does not descend from its producer Actor registration"));
  QUORL_CHECK(require_descent(run->second.started_event_id, "Evidence attachment does not descend from its Run start"));
  // The comparison is with the Run's base, not its result, and no terminal is asked for, so
  // Evidence can be attached while the Run is still open.
  const id::ObjectId& base = run->second.run.base();
  auto descends = s_.verification_cache.checkpoint_descends_from(repo_, evidence.checkpoint(), base);
  if (!descends)
    return fail(refusal_unless_exhausted(
        descends.error(), invalid(format("Evidence {} has an invalid Checkpoint relationship: {}", evidence_id,
                                         descends.error().message()))));
  if (!*descends)
    return fail(invalid(format("Evidence {} Checkpoint {} does not descend from Run {} base Checkpoint {}", evidence_id,
                               evidence.checkpoint(), evidence.run(), base)));
  // Only success matters here; the length is dropped. The two callbacks word an unreadable
  // artifact and one of the wrong kind differently.
  if (const auto& artifact = evidence.artifact()) {
    QUORL_CHECK(verified_blob_length(
        source_, *artifact,
        [&](const std::string& error) {
          return invalid(format("Evidence {} artifact {} cannot be read: {}", evidence_id, *artifact, error));
        },
        [&](std::string_view kind) {
          return invalid(format("Evidence {} artifact {} resolves to {}", evidence_id, *artifact, kind));
        }));
  }
  // Reads the Run from `evidence` before the next line moves it away. `evidence_id` refers to the
  // payload, so it survives the move.
  index_evidence(s_.indexes_, evidence.run(), evidence_id);
  s_.evidence.emplace(evidence_id, EvidenceRecord{std::move(evidence), event_id(), now()});
  return ok();
}

}  // namespace quorl::ledger
