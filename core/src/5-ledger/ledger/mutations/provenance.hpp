// Declared provenance: Rationale and Context Manifests attached to a subject.
//
// Each attachment stores its record as an object of its own, under a fresh
// nonce, and then records one Event ("rationale_attached" or
// "context_manifest_attached") that names it, inside the keyed mutation
// frame (frame.hpp). Neither reads nor guards canonical `main`.
//
// The request digest covers everything of the record but its nonce: the
// Actor, the subject in its canonical encoding and the kind and text, or the
// entries in canonical order (so the same entries listed in another order
// are the same request). A retry answers with the record's current view,
// which never changes once attached.
//
// The request-time checks say precisely why a subject or an entry cannot be
// used before anything is written; replay applies its own rules to the
// recorded Event as well, so a request that slipped past these checks would
// still never become history.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/mutations/frame.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/provenance.hpp"
#include "provenance/context_manifest.hpp"
#include "provenance/subject.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Whether `subject` can be attached to now, by kind:
//   Change, Run: recorded (ChangeNotFound, RunNotFound);
//   Candidate: the Run recorded and published as a Candidate (RunNotFound,
//     RunNotCandidate);
//   Checkpoint: inspected without a tree limit, its error unchanged;
//   decision: a loaded Event (SelectionDecisionNotFound) whose effect is a
//     Change decision (InvalidArgument "Event {} is not a Change decision");
//   Conflict Set: named by a recorded Integration application, searched in
//     Integration Run order (ConflictSetNotFound), and readable as one
//     (the loader's InvalidHistory naming that application);
//   source anchor: InvalidSourceAnchor with the first failing reason of:
//     "comparison Checkpoint {} is invalid: {}", "Checkpoint path cannot be
//     resolved: {}", "path [b, ...] is absent", "entry does not match the
//     exact Checkpoint path state", "anchored object resolves to {kind}",
//     "byte range {}..{} exceeds Blob length {}"; a failed read of the
//     anchored object is returned unchanged. The side is not examined.
// Writes nothing; the snapshot's memo keeps what the inspections proved.
Result<void> validate_provenance_subject_request(const repository::Repository& repo, LedgerSnapshot& snapshot,
                                                 const provenance::ProvenanceSubject& subject);

// Every entry that names a Blob, in the order given, must name a stored Blob:
// the read's error unchanged (ObjectNotFound when absent), ObjectTypeMismatch
// for another kind. Entries without a Blob touch nothing.
Result<void> validate_context_entries_request(const repository::Repository& repo,
                                              const std::vector<provenance::ContextEntry>& entries);

struct RationaleAttachmentRequest {
  history::ActorId actor;
  provenance::ProvenanceSubject subject;
  std::string kind;  // a token
  std::string text;
};

// Attaches the Rationale of `request`. In order: RepositoryUpgradeRequired
// below format 11; InvalidArgument from the Rationale's own checks (subject
// form, kind token, text of 1 to 65,536 bytes), then for the key; the lock
// and load failures; IdempotencyKeyConflict (a retry returns here, with
// replayed true); ActorNotFound; the subject's refusal; the nonce, store,
// clock and append failures; RationaleNotFound should the view be missing.
Result<OperationMutationOutcome<RationaleView>> attach_rationale(
    const repository::Repository& repo, RationaleAttachmentRequest request, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

// Attaches a Context Manifest, in the order of attach_rationale; the
// Manifest's own checks (subject form, 1 to 64 entries, no two equal) come
// before the key, and the entries' Blobs are checked after the subject.
// ContextManifestNotFound should the view be missing.
Result<OperationMutationOutcome<ContextManifestView>> attach_context_manifest(
    const repository::Repository& repo, const history::ActorId& actor, provenance::ProvenanceSubject subject,
    std::vector<provenance::ContextEntry> entries, std::string idempotency_key,
    IndexInstaller& installer = verified_index_installer());

}  // namespace quorl::ledger
