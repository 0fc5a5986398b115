// Evidence attachment: an Actor's attestation about a Run at a Checkpoint.
//
// An Evidence is an object of its own: a typed result, an optional command
// line and an optional artifact, stored as a Blob. The Blob and then the
// Evidence are stored before the one "evidence_attached" Event that names
// the Evidence. Its Checkpoint equals or descends from the Run's base; the
// Run need not be active and the producer need not be the Run's Actor. The
// request covers the artifact through its content address, so a retry
// carries the same bytes or none, as the first attempt did.
//
// An Evidence never changes once attached, so the outcome is read from the
// current state, also on a retry.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/mutations/frame.hpp"
#include "store/store.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

struct EvidenceRequest {
  history::ActorId producer;
  history::RunId run;
  id::ObjectId checkpoint;  // of kind checkpoint
  std::string type;         // a token: [a-z][a-z0-9_-]{0,63}
  std::string result;       // a token
  std::optional<std::string> command;   // 1 to 4,096 bytes
  std::optional<std::string> artifact;  // the artifact's bytes, stored as a Blob
};

struct EvidenceAttachment {
  MutationOutcome<evidence::EvidenceId> mutation;
  // The store's report on the artifact's Blob when bytes were given to this
  // call (on a retry too, stored again and normally found already present).
  std::optional<store::StoredObject> artifact;
};

// Attaches the Evidence of `request`. In order: RepositoryUpgradeRequired
// below format 11; InvalidArgument for a field (the Evidence's rules) or the
// key; the lock and load failures; IdempotencyKeyConflict; RunNotFound;
// ActorNotFound; the inspection's failure for a Checkpoint or base that is
// not stored or not sound; InvalidEvidenceCheckpoint for a Checkpoint that
// does not equal or descend from the Run's base; the store's failures (an
// artifact over the Blob limit among them); those of the nonce, clock and
// append; EvidenceNotFound if the Evidence is missing from the state that
// records it. The checks after the key lookup are not made for a retry.
Result<EvidenceAttachment> attach_evidence_idempotent(const repository::Repository& repo, EvidenceRequest request,
                                                      std::string idempotency_key,
                                                      IndexInstaller& installer = verified_index_installer());

}  // namespace quorl::ledger
