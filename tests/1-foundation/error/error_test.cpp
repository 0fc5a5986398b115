// Every error variant renders its exact code and message, with fields placed
// in the template's own order (which differs from declaration order in many
// variants) and rendered by their type: paths as lossy UTF-8, repository paths
// as byte lists, optional identities in debug form, OS errors with their number.
#include <gtest/gtest.h>

#include <cerrno>

#include "error/error.hpp"
#include "id/typed_id.hpp"
#include "integration/ids.hpp"
#include "lease/scope.hpp"
#include "workspace/ids.hpp"

namespace quorl {
namespace {
namespace error_test {

using error::Error;

// Byte i is seed * 31 + i, cut to 8 bits: seed 0 gives 0 to 31, seed 1 gives 31 to 62, and seed 51
// starts at 45, since 1581 mod 256 is 45. As 31 is odd, the seeds 0 to 255 start at 256 different
// bytes, so within that range different seeds give different digests.
id::Digest digest_of(int seed) {
  id::Digest d;
  // The sum is computed wider than a byte and the cast wraps it. Wrapping first happens inside the
  // digest of seed 8, where 248 + 31 is 279 and is stored as 23.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return d;
}

// These IDs have the kind Event even where a message calls one a Checkpoint or an Operation, so
// the table shows where an ID lands in the text, not that a variant asks for a given kind.
id::ObjectId oid(int seed) { return id::ObjectId{id::ObjectKind::Event, digest_of(seed)}; }

// Makes a typed identity of the requested type from a seed. The offset of 50 keeps it apart from
// the object ID of the same number: `oid(1)` starts at byte 31 and `typed<...>(1)` at byte 45, so
// a message that put one in the place of the other would not match.
template <class T>
T typed(int seed) {
  return T::from_digest(digest_of(seed + 50));
}

// A Workspace ID is filled byte by byte and not from a digest: `wsid(0)` holds 0, 1, 2 and so on,
// `wsid(1)` holds 1, 2, 3 and so on, so neighbouring seeds differ in every byte. The loop runs to
// the size of `bytes`, which leaves no byte unset whatever that size is.
workspace::WorkspaceId wsid(int seed) {
  workspace::WorkspaceId w;
  for (std::size_t i = 0; i < w.bytes.size(); ++i) w.bytes[i] = static_cast<std::uint8_t>(seed + i);
  return w;
}

// With the arguments 0 to 3 used here, object IDs take the seeds 0 to 3, typed identities 50 to
// 53, observations start from 100 and conflict fingerprints from 150, so no two of these helpers
// hand out the same digest.
workspace::WorkspaceObservationFingerprint obs(int seed) { return {digest_of(seed + 100)}; }
integration::ConflictFingerprint fp(int seed) { return {digest_of(seed + 150)}; }

struct Case {
  Error error;
  std::string code;
  std::string message;
};

// The expected text is put together piece by piece, so a changed template, a misplaced field or a
// wrong rendering shows as a mismatch. The identity parts come from the types' own `to_string` and
// `debug`; a change in those formats alone moves both sides and does not fail here.
TEST(ErrorTable, EveryVariantRendersItsCodeAndMessage) {
  // Where an argument can carry a number, it is its zero-based position in the factory call:
  // `reason-1`, 101, `a/1` and `oid(1)` all come second. `candidate_change_mismatch` takes Change
  // 0, Run 1 and Change 2, and its message must show them in the order 1, 2, 0. The filesystem
  // paths end in `\xff`, which is not valid UTF-8 and must come out as EF BF BD, while the
  // repository path `a/0` must come out as [97, 47, 48]. A new row belongs at its variant's place
  // in the enumeration.
  const Case cases[] = {
      {Error::repository_not_found(std::string("/tmp/p0\xff")), "REPOSITORY_NOT_FOUND", std::string() + "no QUORL repository was found from " + std::string("/tmp/p0\xEF\xBF\xBD")},
      {Error::repository_already_exists(std::string("/tmp/p0\xff")), "REPOSITORY_ALREADY_EXISTS", std::string() + "a repository control path already exists at " + std::string("/tmp/p0\xEF\xBF\xBD")},
      {Error::invalid_repository(std::string("/tmp/p0\xff"), "reason-1"), "INVALID_REPOSITORY", std::string() + "invalid QUORL repository at " + std::string("/tmp/p0\xEF\xBF\xBD") + ": " + std::string("reason-1")},
      {Error::unsupported_repository_format(100), "UNSUPPORTED_REPOSITORY_FORMAT", std::string() + "repository format " + std::string("100") + " is not supported"},
      {Error::repository_upgrade_required(100, 101), "REPOSITORY_UPGRADE_REQUIRED", std::string() + "repository format " + std::string("100") + " must be upgraded to format " + std::string("101") + " before history operations can be used"},
      {Error::invalid_object_id("input-0", "reason-1"), "INVALID_OBJECT_ID", std::string() + "invalid object ID `" + std::string("input-0") + "`: " + std::string("reason-1")},
      {Error::object_not_found(oid(0)), "OBJECT_NOT_FOUND", std::string() + "object " + oid(0).to_string() + " does not exist"},
      {Error::object_type_mismatch(oid(0), id::ObjectKind::Checkpoint, id::ObjectKind::Run), "OBJECT_TYPE_MISMATCH", std::string() + "object " + oid(0).to_string() + " has type " + std::string("run") + ", expected " + std::string("checkpoint")},
      {Error::object_corrupt(oid(0), "reason-1"), "OBJECT_CORRUPT", std::string() + "object " + oid(0).to_string() + " is corrupt: " + std::string("reason-1")},
      {Error::unsupported_object_format("reason-0"), "UNSUPPORTED_OBJECT_FORMAT", std::string() + "object format is unsupported: " + std::string("reason-0")},
      {Error::invalid_tree("reason-0"), "INVALID_TREE", std::string() + "invalid Tree object: " + std::string("reason-0")},
      {Error::invalid_checkpoint("reason-0"), "INVALID_CHECKPOINT", std::string() + "invalid Checkpoint object: " + std::string("reason-0")},
      {Error::invalid_capture_policy("reason-0"), "INVALID_CAPTURE_POLICY", std::string() + "invalid Capture Policy object: " + std::string("reason-0")},
      {Error::capture_policy_not_found(oid(0)), "CAPTURE_POLICY_NOT_FOUND", std::string() + "Capture Policy " + oid(0).to_string() + " does not exist"},
      {Error::payload_too_large(100, 101), "PAYLOAD_TOO_LARGE", std::string() + "payload is too large: " + std::string("100") + " bytes (maximum " + std::string("101") + ")"},
      {Error::unsupported_file_type(std::string("/tmp/p0\xff")), "UNSUPPORTED_FILE_TYPE", std::string() + "unsupported filesystem entry at " + std::string("/tmp/p0\xEF\xBF\xBD")},
      {Error::source_changed(std::string("/tmp/p0\xff")), "SOURCE_CHANGED", std::string() + "source changed while it was being captured: " + std::string("/tmp/p0\xEF\xBF\xBD")},
      {Error::invalid_path(std::string("/tmp/p0\xff"), "reason-1"), "INVALID_PATH", std::string() + "invalid repository path at " + std::string("/tmp/p0\xEF\xBF\xBD") + ": " + std::string("reason-1")},
      {Error::reserved_source_path(std::string("a/0")), "RESERVED_SOURCE_PATH", std::string() + "repository path " + std::string("[97, 47, 48]") + " is reserved outside the live QUORL source projection"},
      {Error::unsupported_source_checkpoint(oid(0), std::string("a/1")), "UNSUPPORTED_SOURCE_CHECKPOINT", std::string() + "Checkpoint " + oid(0).to_string() + " contains reserved top-level source path " + std::string("[97, 47, 49]") + " and cannot back a live QUORL projection"},
      {Error::destination_exists(std::string("/tmp/p0\xff")), "DESTINATION_EXISTS", std::string() + "materialization destination already exists: " + std::string("/tmp/p0\xEF\xBF\xBD")},
      {Error::unsafe_destination(std::string("/tmp/p0\xff"), "reason-1"), "UNSAFE_DESTINATION", std::string() + "unsafe materialization destination " + std::string("/tmp/p0\xEF\xBF\xBD") + ": " + std::string("reason-1")},
      {Error::working_copy_not_attached(), "WORKING_COPY_NOT_ATTACHED", std::string() + "the repository-root working copy is not attached to canonical main"},
      {Error::working_copy_dirty(oid(0)), "WORKING_COPY_DIRTY", std::string() + "repository-root working copy differs from applied Checkpoint " + oid(0).to_string()},
      {Error::working_copy_main_conflict(oid(0), std::nullopt), "WORKING_COPY_MAIN_CONFLICT", std::string() + "canonical main changed while synchronizing the working copy (expected Event " + oid(0).to_string() + ", actual " + std::string("None") + ")"},
      {Error::working_copy_target_mismatch(oid(0), oid(1), oid(2)), "WORKING_COPY_TARGET_MISMATCH", std::string() + "canonical main Event " + oid(0).to_string() + " targets Checkpoint " + oid(2).to_string() + ", not requested Checkpoint " + oid(1).to_string()},
      {Error::working_copy_recovery_required(), "WORKING_COPY_RECOVERY_REQUIRED", std::string() + "repository-root working-copy recovery must complete before this operation"},
      {Error::invalid_working_copy("reason-0"), "INVALID_WORKING_COPY", std::string() + "invalid repository-root working-copy state: " + std::string("reason-0")},
      {Error::working_copy_foreign_mount_conflict(std::string("a/0"), 101, oid(2)), "WORKING_COPY_FOREIGN_MOUNT_CONFLICT", std::string() + "foreign mount " + std::string("[97, 47, 48]") + " on device " + std::string("101") + " conflicts with target Checkpoint " + oid(2).to_string()},
      {Error::canonical_workspace_not_applied(wsid(0), typed<history::RunId>(1), oid(2), oid(3)), "CANONICAL_WORKSPACE_NOT_APPLIED", std::string() + "canonical Candidate Workspace " + wsid(0).to_string() + " for Run " + typed<history::RunId>(1).to_string() + " cannot be removed until repository-root working copy exactly applies main Event " + oid(2).to_string() + " at Checkpoint " + oid(3).to_string()},
      {Error::invalid_argument("reason-0"), "INVALID_ARGUMENT", std::string() + "invalid argument: " + std::string("reason-0")},
      {Error::unsupported_query_version(100, 101), "UNSUPPORTED_QUERY_VERSION", std::string() + "query language version " + std::string("100") + " is unsupported; current version is " + std::string("101")},
      {Error::invalid_query_selector("reason-0"), "INVALID_QUERY_SELECTOR", std::string() + "invalid agent query selector: " + std::string("reason-0")},
      {Error::query_limit_exceeded("name-0", 101, 102), "QUERY_LIMIT_EXCEEDED", std::string() + "query bound `" + std::string("name-0") + "` is " + std::string("101") + ", maximum " + std::string("102")},
      {Error::query_cursor_invalid("reason-0"), "QUERY_CURSOR_INVALID", std::string() + "invalid query cursor: " + std::string("reason-0")},
      {Error::query_cursor_mismatch(), "QUERY_CURSOR_MISMATCH", std::string() + "query cursor belongs to a different selector"},
      {Error::query_budget_exceeded(100, 101), "QUERY_BUDGET_EXCEEDED", std::string() + "query traversal visited " + std::string("100") + " nodes, maximum " + std::string("101")},
      {Error::drift_checkpoint_not_associated(typed<history::RunId>(0), oid(1)), "DRIFT_CHECKPOINT_NOT_ASSOCIATED", std::string() + "Checkpoint " + oid(1).to_string() + " is not associated with Run " + typed<history::RunId>(0).to_string()},
      {Error::actor_not_found(typed<history::ActorId>(0)), "ACTOR_NOT_FOUND", std::string() + "Actor " + typed<history::ActorId>(0).to_string() + " is not registered"},
      {Error::change_not_found(typed<history::ChangeId>(0)), "CHANGE_NOT_FOUND", std::string() + "Change " + typed<history::ChangeId>(0).to_string() + " does not exist"},
      {Error::change_already_terminal(typed<history::ChangeId>(0), "status-1"), "CHANGE_ALREADY_TERMINAL", std::string() + "Change " + typed<history::ChangeId>(0).to_string() + " is already terminal with status " + std::string("status-1")},
      {Error::run_not_found(typed<history::RunId>(0)), "RUN_NOT_FOUND", std::string() + "Run " + typed<history::RunId>(0).to_string() + " does not exist"},
      {Error::run_already_terminal(typed<history::RunId>(0), "status-1"), "RUN_ALREADY_TERMINAL", std::string() + "Run " + typed<history::RunId>(0).to_string() + " is already terminal with status " + std::string("status-1")},
      {Error::run_not_candidate(typed<history::RunId>(0)), "RUN_NOT_CANDIDATE", std::string() + "Run " + typed<history::RunId>(0).to_string() + " is not a Candidate"},
      {Error::candidate_change_mismatch(typed<history::ChangeId>(0), typed<history::RunId>(1), typed<history::ChangeId>(2)), "CANDIDATE_CHANGE_MISMATCH", std::string() + "Candidate Run " + typed<history::RunId>(1).to_string() + " belongs to Change " + typed<history::ChangeId>(2).to_string() + ", not requested Change " + typed<history::ChangeId>(0).to_string()},
      {Error::ref_update_conflict(typed<history::RunId>(0), std::nullopt, std::optional(oid(2)), oid(3)), "REF_UPDATE_CONFLICT", std::string() + "Candidate Run " + typed<history::RunId>(0).to_string() + " cannot update canonical main from " + "Some(" + oid(2).debug() + ")" + " to " + oid(3).to_string()},
      {Error::invalid_change_successor(typed<history::ChangeId>(0), typed<history::ChangeId>(1), "reason-2"), "INVALID_CHANGE_SUCCESSOR", std::string() + "Change " + typed<history::ChangeId>(1).to_string() + " is not a valid successor for Change " + typed<history::ChangeId>(0).to_string() + ": " + std::string("reason-2")},
      {Error::canonical_ref_not_found(), "CANONICAL_REF_NOT_FOUND", std::string() + "canonical Ref `main` does not exist"},
      {Error::tag_not_found("name-0"), "TAG_NOT_FOUND", std::string() + "Tag `" + std::string("name-0") + "` does not exist"},
      {Error::tag_already_exists("name-0", oid(1)), "TAG_ALREADY_EXISTS", std::string() + "Tag `" + std::string("name-0") + "` already exists at Event " + oid(1).to_string()},
      {Error::tag_main_conflict(oid(0), std::nullopt), "TAG_MAIN_CONFLICT", std::string() + "canonical main changed while creating a Tag (expected Event " + oid(0).to_string() + ", actual " + std::string("None") + ")"},
      {Error::explain_unsupported_path_kind(std::string("a/0"), oid(1), "kind-2"), "EXPLAIN_UNSUPPORTED_PATH_KIND", std::string() + "repository path " + std::string("[97, 47, 48]") + " resolves to unsupported " + std::string("kind-2") + " at Checkpoint " + oid(1).to_string()},
      {Error::lease_not_found(typed<lease::LeaseId>(0)), "LEASE_NOT_FOUND", std::string() + "Lease " + typed<lease::LeaseId>(0).to_string() + " does not exist"},
      {Error::lease_conflict(typed<lease::LeaseId>(0), typed<history::RunId>(1), lease::LeaseScope{lease::LeaseScopeKind::Prefix, "src"}), "LEASE_CONFLICT", std::string() + "Lease " + typed<lease::LeaseId>(0).to_string() + " held by Run " + typed<history::RunId>(1).to_string() + " conflicts with the requested scope"},
      {Error::lease_not_active(typed<lease::LeaseId>(0), "status-1"), "LEASE_NOT_ACTIVE", std::string() + "Lease " + typed<lease::LeaseId>(0).to_string() + " is not active (status " + std::string("status-1") + ")"},
      {Error::intent_reservation_not_found(typed<intent::IntentReservationId>(0)), "INTENT_RESERVATION_NOT_FOUND", std::string() + "Intent Reservation " + typed<intent::IntentReservationId>(0).to_string() + " does not exist"},
      {Error::intent_reservation_not_active(typed<intent::IntentReservationId>(0), "status-1"), "INTENT_RESERVATION_NOT_ACTIVE", std::string() + "Intent Reservation " + typed<intent::IntentReservationId>(0).to_string() + " is not active (status " + std::string("status-1") + ")"},
      {Error::evidence_not_found(typed<evidence::EvidenceId>(0)), "EVIDENCE_NOT_FOUND", std::string() + "Evidence " + typed<evidence::EvidenceId>(0).to_string() + " does not exist"},
      {Error::rationale_not_found(typed<provenance::RationaleId>(0)), "RATIONALE_NOT_FOUND", std::string() + "Rationale " + typed<provenance::RationaleId>(0).to_string() + " does not exist"},
      {Error::context_manifest_not_found(typed<provenance::ContextManifestId>(0)), "CONTEXT_MANIFEST_NOT_FOUND", std::string() + "Context Manifest " + typed<provenance::ContextManifestId>(0).to_string() + " does not exist"},
      {Error::invalid_source_anchor("reason-0"), "INVALID_SOURCE_ANCHOR", std::string() + "invalid source anchor: " + std::string("reason-0")},
      {Error::selection_decision_not_found(oid(0)), "SELECTION_DECISION_NOT_FOUND", std::string() + "Selection Decision acceptance Event " + oid(0).to_string() + " does not exist"},
      {Error::selection_candidate_unavailable(typed<history::RunId>(0), "reason-1"), "SELECTION_CANDIDATE_UNAVAILABLE", std::string() + "Candidate Run " + typed<history::RunId>(0).to_string() + " is unavailable to the Selection Decision: " + std::string("reason-1")},
      {Error::selection_reference_unavailable("reference-0", "reason-1"), "SELECTION_REFERENCE_UNAVAILABLE", std::string() + "Selection Decision reference `" + std::string("reference-0") + "` is unavailable: " + std::string("reason-1")},
      {Error::integration_plan_not_found(typed<integration::IntegrationPlanId>(0)), "INTEGRATION_PLAN_NOT_FOUND", std::string() + "Integration Plan " + typed<integration::IntegrationPlanId>(0).to_string() + " does not exist"},
      {Error::run_not_integration(typed<history::RunId>(0)), "RUN_NOT_INTEGRATION", std::string() + "Run " + typed<history::RunId>(0).to_string() + " is not an Integration Run"},
      {Error::integration_main_conflict(oid(0), std::nullopt), "INTEGRATION_MAIN_CONFLICT", std::string() + "canonical main changed while starting Integration (expected Event " + oid(0).to_string() + ", actual " + std::string("None") + ")"},
      {Error::integration_source_unavailable(typed<history::ChangeId>(0), typed<history::RunId>(1), "reason-2"), "INTEGRATION_SOURCE_UNAVAILABLE", std::string() + "Candidate Run " + typed<history::RunId>(1).to_string() + " is unavailable to Integration for Change " + typed<history::ChangeId>(0).to_string() + ": " + std::string("reason-2")},
      {Error::integration_state_conflict(typed<history::RunId>(0), oid(1), std::optional(oid(2))), "INTEGRATION_STATE_CONFLICT", std::string() + "Integration Run " + typed<history::RunId>(0).to_string() + " changed state (expected Event " + oid(1).to_string() + ", actual " + "Some(" + oid(2).debug() + ")" + ")"},
      {Error::integration_workspace_mismatch(typed<history::RunId>(0), wsid(1), "reason-2"), "INTEGRATION_WORKSPACE_MISMATCH", std::string() + "Workspace " + wsid(1).to_string() + " is not usable by Integration Run " + typed<history::RunId>(0).to_string() + ": " + std::string("reason-2")},
      {Error::integration_result_mismatch(typed<history::RunId>(0), oid(1), "reason-2"), "INTEGRATION_RESULT_MISMATCH", std::string() + "Checkpoint " + oid(1).to_string() + " is not a valid result for Integration Run " + typed<history::RunId>(0).to_string() + ": " + std::string("reason-2")},
      {Error::conflict_set_not_found(typed<integration::ConflictSetId>(0)), "CONFLICT_SET_NOT_FOUND", std::string() + "Integration Conflict Set " + typed<integration::ConflictSetId>(0).to_string() + " does not exist"},
      {Error::conflict_resolution_not_found(typed<integration::ConflictResolutionId>(0)), "CONFLICT_RESOLUTION_NOT_FOUND", std::string() + "Integration Conflict Resolution " + typed<integration::ConflictResolutionId>(0).to_string() + " does not exist"},
      {Error::conflict_already_resolved(typed<integration::ConflictSetId>(0), fp(1), typed<integration::ConflictResolutionId>(2)), "CONFLICT_ALREADY_RESOLVED", std::string() + "Conflict " + fp(1).to_string() + " in Conflict Set " + typed<integration::ConflictSetId>(0).to_string() + " is already resolved by " + typed<integration::ConflictResolutionId>(2).to_string()},
      {Error::conflict_fingerprint_mismatch(fp(0), fp(1)), "CONFLICT_FINGERPRINT_MISMATCH", std::string() + "Conflict fingerprint mismatch (expected " + fp(0).to_string() + ", actual " + fp(1).to_string() + ")"},
      {Error::conflict_resolution_mismatch(typed<integration::ConflictResolutionId>(0), typed<integration::ConflictSetId>(1), "reason-2"), "CONFLICT_RESOLUTION_MISMATCH", std::string() + "Conflict Resolution " + typed<integration::ConflictResolutionId>(0).to_string() + " is invalid for Conflict Set " + typed<integration::ConflictSetId>(1).to_string() + ": " + std::string("reason-2")},
      {Error::integration_unresolved(typed<history::RunId>(0), typed<integration::ConflictSetId>(1), 102), "INTEGRATION_UNRESOLVED", std::string() + "Integration Run " + typed<history::RunId>(0).to_string() + " cannot complete while Conflict Set " + typed<integration::ConflictSetId>(1).to_string() + " has " + std::string("102") + " unresolved conflicts"},
      {Error::invalid_evidence_checkpoint(typed<history::RunId>(0), oid(1), oid(2)), "INVALID_EVIDENCE_CHECKPOINT", std::string() + "Checkpoint " + oid(2).to_string() + " is not a valid Evidence subject for Run " + typed<history::RunId>(0).to_string() + "; it must equal or descend from base Checkpoint " + oid(1).to_string()},
      {Error::invalid_workspace_id("input-0", "reason-1"), "INVALID_WORKSPACE_ID", std::string() + "invalid Workspace ID `" + std::string("input-0") + "`: " + std::string("reason-1")},
      {Error::workspace_not_found(wsid(0)), "WORKSPACE_NOT_FOUND", std::string() + "Workspace " + wsid(0).to_string() + " does not exist"},
      {Error::workspace_already_exists(typed<history::RunId>(0), wsid(1)), "WORKSPACE_ALREADY_EXISTS", std::string() + "Run " + typed<history::RunId>(0).to_string() + " already has Workspace " + wsid(1).to_string()},
      {Error::workspace_dirty(wsid(0), oid(1)), "WORKSPACE_DIRTY", std::string() + "Workspace " + wsid(0).to_string() + " has changes not retained by Checkpoint " + oid(1).to_string()},
      {Error::capture_policy_conflict(wsid(0), oid(1), oid(2)), "CAPTURE_POLICY_CONFLICT", std::string() + "Workspace " + wsid(0).to_string() + " Capture Policy changed concurrently (expected " + oid(1).to_string() + ", actual " + oid(2).to_string() + ")"},
      {Error::workspace_observation_changed(wsid(0), obs(1), obs(2)), "WORKSPACE_OBSERVATION_CHANGED", std::string() + "Workspace " + wsid(0).to_string() + " observation changed (expected " + obs(1).to_string() + ", actual " + obs(2).to_string() + ")"},
      {Error::path_not_tracked(wsid(0), std::string("a/1")), "PATH_NOT_TRACKED", std::string() + "Workspace " + wsid(0).to_string() + " path " + std::string("[97, 47, 49]") + " is not tracked by its Capture Policy"},
      {Error::path_excluded(wsid(0), std::string("a/1"), std::string("a/2"), true), "PATH_EXCLUDED", std::string() + "Workspace " + wsid(0).to_string() + " path " + std::string("[97, 47, 49]") + " is covered by Capture Policy exclusion " + std::string("[97, 47, 50]")},
      {Error::restore_would_overwrite_untracked(wsid(0), std::string("a/1")), "RESTORE_WOULD_OVERWRITE_UNTRACKED", std::string() + "restoring " + std::string("[97, 47, 49]") + " in Workspace " + wsid(0).to_string() + " would overwrite untracked or excluded state"},
      {Error::idempotency_key_conflict(typed<history::ActorId>(0), "key-1"), "IDEMPOTENCY_KEY_CONFLICT", std::string() + "idempotency key `" + std::string("key-1") + "` for Actor " + typed<history::ActorId>(0).to_string() + " was already used for a different request"},
      {Error::repository_idempotency_key_conflict("key-0"), "IDEMPOTENCY_KEY_CONFLICT", std::string() + "repository-scoped idempotency key `" + std::string("key-0") + "` was already used for a different request"},
      {Error::operation_not_found(oid(0)), "OPERATION_NOT_FOUND", std::string() + "Operation " + oid(0).to_string() + " does not exist"},
      {Error::operation_not_restorable(oid(0), "reason-1"), "OPERATION_NOT_RESTORABLE", std::string() + "Operation " + oid(0).to_string() + " cannot be restored: " + std::string("reason-1")},
      {Error::operation_not_compensatable(oid(0), "reason-1"), "OPERATION_NOT_COMPENSATABLE", std::string() + "Operation " + oid(0).to_string() + " cannot be compensated: " + std::string("reason-1")},
      {Error::operation_recovery_required("operation_id-0"), "OPERATION_RECOVERY_REQUIRED", std::string() + "Operation " + std::string("operation_id-0") + " requires explicit recovery before this mutation"},
      {Error::invalid_workspace_parent(wsid(0), typed<history::RunId>(1), oid(2), oid(3)), "INVALID_WORKSPACE_PARENT", std::string() + "Checkpoint " + oid(3).to_string() + " is not a valid parent for Workspace " + wsid(0).to_string() + " of Run " + typed<history::RunId>(1).to_string() + "; it must equal or descend from base Checkpoint " + oid(2).to_string()},
      {Error::invalid_workspace(std::optional(wsid(0)), "reason-1"), "INVALID_WORKSPACE", std::string() + "invalid Workspace state: " + std::string("reason-1")},
      {Error::invalid_run_result(typed<history::RunId>(0), oid(1), "reason-2"), "INVALID_RUN_RESULT", std::string() + "Checkpoint " + oid(1).to_string() + " is not a valid result for Run " + typed<history::RunId>(0).to_string() + ": " + std::string("reason-2")},
      {Error::invalid_history(std::optional(oid(0)), "reason-1"), "INVALID_HISTORY", std::string() + "invalid authoritative history: " + std::string("reason-1")},
      {Error::index_corrupt(std::string("/tmp/p0\xff"), "reason-1"), "INDEX_CORRUPT", std::string() + "query index at " + std::string("/tmp/p0\xEF\xBF\xBD") + " is corrupt or cannot be rebuilt: " + std::string("reason-1")},
      {Error::io("sync object shard", "/tmp/p1\xff", error::OsError::from_errno(2)), "IO_ERROR", std::string() + "I/O failure while attempting to " + std::string("sync object shard") + " " + std::string("/tmp/p1\xEF\xBF\xBD") + ": " + std::string("No such file or directory (os error 2)")},
  };
  // A variant counted in `kVariantCount` but without a row stops the test here. Equal counts could
  // still hide one row given twice and another left out; the index check in the loop catches that.
  ASSERT_EQ(std::size(cases), error::kVariantCount);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The name is asked of the error itself, so a failure names the variant that was really built,
    // not the one the row was meant to hold.
    SCOPED_TRACE(std::string(c.error.name()));
    // Row i must hold the variant whose enumerator is i: `invalid_object_id` is the sixth row, so
    // its enumerator must be 5. Moving an enumerator therefore fails on the rows it passes over.
    // Together with the count above, this proves that the table has exactly one row for each
    // number from 0 up.
    EXPECT_EQ(static_cast<std::size_t>(c.error.variant()), i) << "declaration order";
    // Codes are not unique: the two idempotency rows both expect `IDEMPOTENCY_KEY_CONFLICT`, so
    // this check cannot stand in for the one on the variant.
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

// One conflict belongs to an Actor's key, the other to a repository-scoped key, yet a caller that
// goes by the code sees a single case. To tell them apart it needs the variant or the message,
// which names the Actor in one and says `repository-scoped` in the other.
TEST(ErrorTable, TheTwoIdempotencyConflictsShareOneCode) {
  // Both errors get the same key `k`, so the messages cannot differ merely by the key they quote.
  const Error actor = Error::idempotency_key_conflict(typed<history::ActorId>(1), "k");
  const Error repository = Error::repository_idempotency_key_conflict("k");
  EXPECT_EQ(actor.code(), repository.code());
  EXPECT_NE(actor.message(), repository.message());
}

TEST(ErrorRendering, IoShowsTheSystemDescriptionAndNumber) {
  // `ENOENT` is 2 on Linux, hence the `(os error 2)` at the end of the expected text. The
  // arguments appear in the order given: the action after `attempting to`, then the path, then the
  // description of the OS error after the colon.
  const Error e = Error::io("sync object shard", "/r/.quorl/objects/blob", error::OsError::from_errno(ENOENT));
  EXPECT_EQ(e.code(), "IO_ERROR");
  EXPECT_EQ(e.message(),
            "I/O failure while attempting to sync object shard /r/.quorl/objects/blob: "
            "No such file or directory (os error 2)");
  // An ASSERT, because the next line reads through the pointer, and a null one would crash the
  // test program instead of failing the test.
  ASSERT_NE(e.cause(), nullptr);
  // The number is kept beside the rendered text, so code that handles the error can test for
  // `ENOENT` without searching the message.
  EXPECT_TRUE(e.cause()->is(ENOENT));
  // An error built without an OS error answers null, so a caller has to check the pointer before
  // it reads the cause.
  EXPECT_EQ(Error::invalid_argument("x").cause(), nullptr);
}

// The same variant with an `OsError` that has a text but no number: the message ends with that
// text, and no `(os error ...)` follows it.
TEST(ErrorRendering, FileLayerErrorsWithoutNumberShowTheirMessage) {
  const Error e = Error::io("open", "f", error::OsError::invalid_data("opened entry is not a regular file"));
  EXPECT_EQ(e.message(), "I/O failure while attempting to open f: opened entry is not a regular file");
}

// `source_changed` holds a filesystem path and replaces what is not UTF-8, so different bad bytes
// can look alike in its message. `reserved_source_path` holds repository path bytes and lists them
// in decimal, from which the exact path can be read back.
TEST(ErrorRendering, PathsAndPathBytesDifferForTheSameByte) {
  // The literal is split after `\xff` because `b` is a hex digit and would otherwise be read as
  // part of the escape. The one invalid byte becomes three, EF BF BD, and its neighbours `a` and
  // `b` are kept.
  EXPECT_EQ(Error::source_changed("a\xff" "b").message(),
            "source changed while it was being captured: a\xEF\xBF\xBD" "b");
  // The byte has to be read as unsigned: where `char` is signed, printing it directly as a number
  // would give -1 and not 255.
  EXPECT_EQ(Error::reserved_source_path("\xff").message(),
            "repository path [255] is reserved outside the live QUORL source projection");
  EXPECT_EQ(Error::reserved_source_path("").message(),
            "repository path [] is reserved outside the live QUORL source projection");
  // The separator is listed like the other bytes, as 47 between `c` (99) and `a` (97); the list is
  // not broken up into components.
  EXPECT_EQ(Error::reserved_source_path("src/a").message(),
            "repository path [115, 114, 99, 47, 97] is reserved outside the live QUORL source projection");
}

// A required identity is printed with `to_string`, an optional one in debug form, as `None` or
// inside `Some(...)`. One message can mix the two, as the expected and the actual Event do here.
TEST(ErrorRendering, OptionalIdentityUsesDebugForm) {
  // The braces set the digest to zero, which the long text below relies on: just the two bytes
  // assigned next differ from 0. Being the first and the last, they show that all 32 bytes are
  // printed and that the order runs from index 0.
  id::Digest d{};
  d[0] = 1;
  d[31] = 255;
  const id::ObjectId event{id::ObjectKind::Event, d};
  // Spelled out in full, unlike in the main table, which takes this text from `debug()` and so
  // would follow a change of its format unnoticed.
  const std::string debug =
      "ObjectId { kind: Event, digest: [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
      "0, 0, 0, 0, 0, 0, 0, 255] }";
  EXPECT_EQ(Error::tag_main_conflict(event, std::nullopt).message(),
            "canonical main changed while creating a Tag (expected Event " + event.to_string() + ", actual None)");
  // The same Event fills both fields, so the difference between the two renderings comes from one
  // field being optional and not from the value. Of the closing `))`, one ends `Some(` and the
  // other ends the message's own parenthesis.
  EXPECT_EQ(Error::tag_main_conflict(event, event).message(),
            "canonical main changed while creating a Tag (expected Event " + event.to_string() + ", actual Some(" +
                debug + "))");
}

// The Event after `from` is the third argument; the second is left out of the text. In the main
// table the second is absent and the third present, and here it is the other way round, so a
// message that read the wrong one would fail in both tests.
TEST(ErrorRendering, RefUpdateConflictNeverShowsTheCurrentEvent) {
  const auto run = typed<history::RunId>(3);
  const Error e = Error::ref_update_conflict(run, oid(1), std::nullopt, oid(2));
  EXPECT_EQ(e.message(), "Candidate Run " + run.to_string() + " cannot update canonical main from None to " +
                             oid(2).to_string());
  // What the text leaves out is still stored under its name, so code that reports details must
  // take it from the field. A non-null pointer shows that the field exists; its value is not
  // compared here.
  ASSERT_NE(e.field("current_event_id"), nullptr);
}

TEST(ErrorFields, NamedFieldsAreReadableForDetails) {
  // This variant's message shows the Workspace and both paths but not the flag in the fourth
  // argument, so a caller that parses the text cannot learn it and has to read the field.
  const Error e = Error::path_excluded(wsid(1), "a/b", "a", true);
  // An ASSERT, because the next lines read index 2, which a shorter list would not have. The
  // values follow the factory's arguments, counted from 0: Workspace, path, scope, flag.
  ASSERT_EQ(e.values().size(), 4u);
  EXPECT_EQ(e.field_name(2), "scope");
  // The field type decides the rendering: `PathBytes` makes the scope come out as a list of bytes,
  // where a filesystem path would come out as lossy text.
  EXPECT_EQ(e.field_type(2), error::FieldType::PathBytes);
  // `field` returns a pointer to a variant, and `std::get` throws if that holds another type, so
  // this line checks the stored type along with the value.
  EXPECT_EQ(std::get<bool>(*e.field("prefix_scope")), true);
  // An unknown name answers null and raises nothing, so a misspelt name shows up only if the
  // caller checks the pointer.
  EXPECT_EQ(e.field("nope"), nullptr);
  EXPECT_EQ(Error::canonical_ref_not_found().values().size(), 0u);
}

TEST(ErrorDebug, NamesTheVariantAndFields) {
  // A variant without fields prints its bare name, with no empty braces after it.
  EXPECT_EQ(Error::canonical_ref_not_found().debug(), "CanonicalRefNotFound");
  EXPECT_EQ(Error::payload_too_large(5, 4).debug(), "PayloadTooLarge { actual: 5, maximum: 4 }");
}

// Domain values show their debug forms in Error::debug: identities and kinds
// as their own types print them, Workspace values and fingerprints as their
// text, an absent optional as None.
TEST(ErrorDebug, DomainFieldsShowTheirOwnDebugForms) {
  id::Digest d{};
  d[0] = 7;
  const id::ObjectId event{id::ObjectKind::Event, d};
  // Debug keeps the factory's order, expected before actual, and writes kinds as type names. The
  // message of the same variant puts the actual kind first and writes kinds in lower case, as in
  // `has type run, expected checkpoint`. The two-word kind shows that its name is printed as one
  // word, `IntentReservation`.
  EXPECT_EQ(Error::object_type_mismatch(event, id::ObjectKind::IntentReservation, id::ObjectKind::Run).debug(),
            "ObjectTypeMismatch { id: " + event.debug() + ", expected: IntentReservation, actual: Run }");
  // This variant's message does not mention the Workspace, so the debug form is where its ID can
  // be seen. The ID appears as plain text inside `Some(...)`, while an object ID there would show
  // its kind and digest, and the reason stands in quotes.
  EXPECT_EQ(Error::invalid_workspace(wsid(1), "r").debug(),
            "InvalidWorkspace { workspace_id: Some(" + wsid(1).to_string() + "), reason: \"r\" }");
  // An absent Event keeps its place as `event_id: None`; the field is not dropped, so the shape of
  // the text is the same with and without an Event.
  EXPECT_EQ(Error::invalid_history(std::nullopt, "r").debug(), "InvalidHistory { event_id: None, reason: \"r\" }");
  // Fingerprints are printed as their text without quotes, which sets them apart from a string
  // field such as `reason`.
  EXPECT_EQ(Error::conflict_fingerprint_mismatch(fp(1), fp(2)).debug(),
            "ConflictFingerprintMismatch { expected: " + fp(1).to_string() + ", actual: " + fp(2).to_string() + " }");
  // The message says just `the requested scope`; the debug form shows the scope itself as a nested
  // record, with its path as bytes, so `ab` becomes [97, 98]. Calling `.id()` first gives the
  // object ID inside a typed identity, and it is that inner form that is printed, without the name
  // of the typed wrapper.
  EXPECT_EQ(Error::lease_conflict(typed<lease::LeaseId>(0), typed<history::RunId>(1),
                                  lease::LeaseScope{lease::LeaseScopeKind::Prefix, "ab"})
                .debug(),
            "LeaseConflict { lease_id: " + typed<lease::LeaseId>(0).id().debug() + ", run_id: " +
                typed<history::RunId>(1).id().debug() + ", scope: LeaseScope { kind: Prefix, path: [97, 98] } }");
}

}  // namespace error_test
}  // namespace
}  // namespace quorl
