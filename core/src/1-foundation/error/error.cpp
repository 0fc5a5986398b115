/*
 * Turns an error, a variant plus a few values, into its stable code, message and debug form, all
 * driven by one constant table. The variant's number picks a row, which names the fields, gives
 * their types and says which value fills which placeholder. Factories store values in the row's
 * field order, and message(), debug(), field() and cause() read them back by that position, so the
 * enum, the table and the factories must change together. message() renders values in template
 * order and passes them to substitute, while debug() shows every field in stored order.
 */
#include "error/error.hpp"
#include "error/codes.hpp"

#include <array>

#include "base/encoding.hpp"
#include "base/text_format.hpp"

namespace quorl::error {
namespace {

using T = FieldType;

// One row per variant, in declaration order: the only place the codes and
// message templates are written. `order` lists the field indices that fill
// the template's placeholders, left to right.
struct VariantInfo {
  // The text name() returns and debug() starts with. It differs between rows even where two rows
  // share a code.
  std::string_view name;
  // Not unique: IdempotencyKeyConflict and RepositoryIdempotencyKeyConflict both carry
  // IDEMPOTENCY_KEY_CONFLICT, so a code cannot be mapped back to one variant.
  std::string_view code;
  // May leave fields out. LeaseConflict's `scope`, PathExcluded's `prefix_scope` and
  // InvalidHistory's `event_id` have no placeholder, so they are reached through debug() or
  // field() and not through the message.
  std::string_view tmpl;
  // Field i here names the value at index i in the Error. Unused slots at the end stay empty, and
  // that emptiness is what ends the list.
  std::array<std::string_view, 4> fields;
  // The declared type of each field, parallel to `fields`. It is kept apart from the stored value
  // because several types share one C++ representation: U16, U32 and U64 are all held as
  // std::uint64_t. Slots past the last field hold the zero value of FieldType and mean nothing.
  std::array<FieldType, 4> types;
  // For ObjectTypeMismatch the fields are id, expected, actual, but the template reads "object {}
  // has type {}, expected {}", so the order is 0, 2, 1: id, then actual, then expected. Unlisted
  // slots are 0, which is also a real field index, so only the first placeholder_count() entries
  // may be read.
  std::array<std::uint8_t, 4> order;

  // Counts names up to the first empty one: InvalidRepository has "path" and "reason" followed by
  // two empty slots, which gives 2. An empty name between two used ones would hide every field
  // after it from debug() and field(). The size test comes first, so a row with all four slots
  // filled, such as CanonicalWorkspaceNotApplied, stops at 4 without reading past the array.
  constexpr std::size_t field_count() const {
    std::size_t n = 0;
    while (n < fields.size() && !fields[n].empty()) ++n;
    return n;
  }
  // Recognises a placeholder by the same "{}" pair that substitute replaces; the two must agree,
  // or message() would render too few or too many values. The result must stay at 4 or below, the
  // size of `order` and of the parts in message().
  constexpr std::size_t placeholder_count() const {
    std::size_t n = 0;
    // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for an empty
    // template.
    for (std::size_t i = 0; i + 1 < tmpl.size(); ++i)
      if (tmpl[i] == '{' && tmpl[i + 1] == '}') ++n;
    return n;
  }
};

// The row's position is its key, and the assertion after the table compares only the number of
// rows with kVariantCount. Two rows swapped, or a row added at a different place than its
// enumerator, still compile and give errors the code and message of another variant. A new variant
// therefore needs its enumerator and its row at the same position. In each row `order` needs one
// index per placeholder, each one below the number of fields.
constexpr VariantInfo kTable[] = {
    {"RepositoryNotFound", "REPOSITORY_NOT_FOUND", "no QUORL repository was found from {}", {"path"}, {T::Path}, {0}},
    {"RepositoryAlreadyExists", "REPOSITORY_ALREADY_EXISTS", "a repository control path already exists at {}", {"path"}, {T::Path}, {0}},
    {"InvalidRepository", "INVALID_REPOSITORY", "invalid QUORL repository at {}: {}", {"path", "reason"}, {T::Path, T::Text}, {0, 1}},
    {"UnsupportedRepositoryFormat", "UNSUPPORTED_REPOSITORY_FORMAT", "repository format {} is not supported", {"format"}, {T::U32}, {0}},
    {"RepositoryUpgradeRequired", "REPOSITORY_UPGRADE_REQUIRED", "repository format {} must be upgraded to format {} before history operations can be used", {"actual", "required"}, {T::U32, T::U32}, {0, 1}},
    {"InvalidObjectId", "INVALID_OBJECT_ID", "invalid object ID `{}`: {}", {"input", "reason"}, {T::Text, T::Text}, {0, 1}},
    {"ObjectNotFound", "OBJECT_NOT_FOUND", "object {} does not exist", {"object_id"}, {T::Id}, {0}},
    {"ObjectTypeMismatch", "OBJECT_TYPE_MISMATCH", "object {} has type {}, expected {}", {"id", "expected", "actual"}, {T::Id, T::Kind, T::Kind}, {0, 2, 1}},
    {"ObjectCorrupt", "OBJECT_CORRUPT", "object {} is corrupt: {}", {"id", "reason"}, {T::Id, T::Text}, {0, 1}},
    {"UnsupportedObjectFormat", "UNSUPPORTED_OBJECT_FORMAT", "object format is unsupported: {}", {"reason"}, {T::Text}, {0}},
    {"InvalidTree", "INVALID_TREE", "invalid Tree object: {}", {"reason"}, {T::Text}, {0}},
    {"InvalidCheckpoint", "INVALID_CHECKPOINT", "invalid Checkpoint object: {}", {"reason"}, {T::Text}, {0}},
    {"InvalidCapturePolicy", "INVALID_CAPTURE_POLICY", "invalid Capture Policy object: {}", {"reason"}, {T::Text}, {0}},
    {"CapturePolicyNotFound", "CAPTURE_POLICY_NOT_FOUND", "Capture Policy {} does not exist", {"capture_policy_id"}, {T::Id}, {0}},
    {"PayloadTooLarge", "PAYLOAD_TOO_LARGE", "payload is too large: {} bytes (maximum {})", {"actual", "maximum"}, {T::U64, T::U64}, {0, 1}},
    {"UnsupportedFileType", "UNSUPPORTED_FILE_TYPE", "unsupported filesystem entry at {}", {"path"}, {T::Path}, {0}},
    {"SourceChanged", "SOURCE_CHANGED", "source changed while it was being captured: {}", {"path"}, {T::Path}, {0}},
    {"InvalidPath", "INVALID_PATH", "invalid repository path at {}: {}", {"path", "reason"}, {T::Path, T::Text}, {0, 1}},
    {"ReservedSourcePath", "RESERVED_SOURCE_PATH", "repository path {} is reserved outside the live QUORL source projection", {"path"}, {T::PathBytes}, {0}},
    {"UnsupportedSourceCheckpoint", "UNSUPPORTED_SOURCE_CHECKPOINT", "Checkpoint {} contains reserved top-level source path {} and cannot back a live QUORL projection", {"checkpoint_id", "path"}, {T::Id, T::PathBytes}, {0, 1}},
    {"DestinationExists", "DESTINATION_EXISTS", "materialization destination already exists: {}", {"path"}, {T::Path}, {0}},
    {"UnsafeDestination", "UNSAFE_DESTINATION", "unsafe materialization destination {}: {}", {"path", "reason"}, {T::Path, T::Text}, {0, 1}},
    {"WorkingCopyNotAttached", "WORKING_COPY_NOT_ATTACHED", "the repository-root working copy is not attached to canonical main", {}, {}, {}},
    {"WorkingCopyDirty", "WORKING_COPY_DIRTY", "repository-root working copy differs from applied Checkpoint {}", {"applied_checkpoint_id"}, {T::Id}, {0}},
    {"WorkingCopyMainConflict", "WORKING_COPY_MAIN_CONFLICT", "canonical main changed while synchronizing the working copy (expected Event {}, actual {})", {"expected_event_id", "actual_event_id"}, {T::Id, T::OptId}, {0, 1}},
    {"WorkingCopyTargetMismatch", "WORKING_COPY_TARGET_MISMATCH", "canonical main Event {} targets Checkpoint {}, not requested Checkpoint {}", {"main_event_id", "requested_checkpoint_id", "actual_checkpoint_id"}, {T::Id, T::Id, T::Id}, {0, 2, 1}},
    {"WorkingCopyRecoveryRequired", "WORKING_COPY_RECOVERY_REQUIRED", "repository-root working-copy recovery must complete before this operation", {}, {}, {}},
    {"InvalidWorkingCopy", "INVALID_WORKING_COPY", "invalid repository-root working-copy state: {}", {"reason"}, {T::Text}, {0}},
    {"WorkingCopyForeignMountConflict", "WORKING_COPY_FOREIGN_MOUNT_CONFLICT", "foreign mount {} on device {} conflicts with target Checkpoint {}", {"path", "device", "target_checkpoint_id"}, {T::PathBytes, T::U64, T::Id}, {0, 1, 2}},
    {"CanonicalWorkspaceNotApplied", "CANONICAL_WORKSPACE_NOT_APPLIED", "canonical Candidate Workspace {} for Run {} cannot be removed until repository-root working copy exactly applies main Event {} at Checkpoint {}", {"workspace_id", "run_id", "current_main_event_id", "current_main_checkpoint_id"}, {T::Workspace, T::Id, T::Id, T::Id}, {0, 1, 2, 3}},
    {"InvalidArgument", "INVALID_ARGUMENT", "invalid argument: {}", {"reason"}, {T::Text}, {0}},
    {"UnsupportedQueryVersion", "UNSUPPORTED_QUERY_VERSION", "query language version {} is unsupported; current version is {}", {"requested", "supported"}, {T::U16, T::U16}, {0, 1}},
    {"InvalidQuerySelector", "INVALID_QUERY_SELECTOR", "invalid agent query selector: {}", {"reason"}, {T::Text}, {0}},
    {"QueryLimitExceeded", "QUERY_LIMIT_EXCEEDED", "query bound `{}` is {}, maximum {}", {"name", "actual", "maximum"}, {T::Text, T::U64, T::U64}, {0, 1, 2}},
    {"QueryCursorInvalid", "QUERY_CURSOR_INVALID", "invalid query cursor: {}", {"reason"}, {T::Text}, {0}},
    {"QueryCursorMismatch", "QUERY_CURSOR_MISMATCH", "query cursor belongs to a different selector", {}, {}, {}},
    {"QueryBudgetExceeded", "QUERY_BUDGET_EXCEEDED", "query traversal visited {} nodes, maximum {}", {"visited", "maximum"}, {T::U64, T::U64}, {0, 1}},
    {"DriftCheckpointNotAssociated", "DRIFT_CHECKPOINT_NOT_ASSOCIATED", "Checkpoint {} is not associated with Run {}", {"run_id", "checkpoint_id"}, {T::Id, T::Id}, {1, 0}},
    {"ActorNotFound", "ACTOR_NOT_FOUND", "Actor {} is not registered", {"actor_id"}, {T::Id}, {0}},
    {"ChangeNotFound", "CHANGE_NOT_FOUND", "Change {} does not exist", {"change_id"}, {T::Id}, {0}},
    {"ChangeAlreadyTerminal", "CHANGE_ALREADY_TERMINAL", "Change {} is already terminal with status {}", {"change_id", "status"}, {T::Id, T::Text}, {0, 1}},
    {"RunNotFound", "RUN_NOT_FOUND", "Run {} does not exist", {"run_id"}, {T::Id}, {0}},
    {"RunAlreadyTerminal", "RUN_ALREADY_TERMINAL", "Run {} is already terminal with status {}", {"run_id", "status"}, {T::Id, T::Text}, {0, 1}},
    {"RunNotCandidate", "RUN_NOT_CANDIDATE", "Run {} is not a Candidate", {"run_id"}, {T::Id}, {0}},
    {"CandidateChangeMismatch", "CANDIDATE_CHANGE_MISMATCH", "Candidate Run {} belongs to Change {}, not requested Change {}", {"change_id", "run_id", "candidate_change_id"}, {T::Id, T::Id, T::Id}, {1, 2, 0}},
    {"RefUpdateConflict", "REF_UPDATE_CONFLICT", "Candidate Run {} cannot update canonical main from {} to {}", {"candidate_run_id", "current_event_id", "current_checkpoint_id", "candidate_checkpoint_id"}, {T::Id, T::OptId, T::OptId, T::Id}, {0, 2, 3}},
    {"InvalidChangeSuccessor", "INVALID_CHANGE_SUCCESSOR", "Change {} is not a valid successor for Change {}: {}", {"change_id", "successor_change_id", "reason"}, {T::Id, T::Id, T::Text}, {1, 0, 2}},
    {"CanonicalRefNotFound", "CANONICAL_REF_NOT_FOUND", "canonical Ref `main` does not exist", {}, {}, {}},
    {"TagNotFound", "TAG_NOT_FOUND", "Tag `{}` does not exist", {"name"}, {T::Text}, {0}},
    {"TagAlreadyExists", "TAG_ALREADY_EXISTS", "Tag `{}` already exists at Event {}", {"name", "tag_event_id"}, {T::Text, T::Id}, {0, 1}},
    {"TagMainConflict", "TAG_MAIN_CONFLICT", "canonical main changed while creating a Tag (expected Event {}, actual {})", {"expected_event_id", "actual_event_id"}, {T::Id, T::OptId}, {0, 1}},
    {"ExplainUnsupportedPathKind", "EXPLAIN_UNSUPPORTED_PATH_KIND", "repository path {} resolves to unsupported {} at Checkpoint {}", {"path", "checkpoint_id", "kind"}, {T::PathBytes, T::Id, T::Text}, {0, 2, 1}},
    {"LeaseNotFound", "LEASE_NOT_FOUND", "Lease {} does not exist", {"lease_id"}, {T::Id}, {0}},
    {"LeaseConflict", "LEASE_CONFLICT", "Lease {} held by Run {} conflicts with the requested scope", {"lease_id", "run_id", "scope"}, {T::Id, T::Id, T::Scope}, {0, 1}},
    {"LeaseNotActive", "LEASE_NOT_ACTIVE", "Lease {} is not active (status {})", {"lease_id", "status"}, {T::Id, T::Text}, {0, 1}},
    {"IntentReservationNotFound", "INTENT_RESERVATION_NOT_FOUND", "Intent Reservation {} does not exist", {"intent_reservation_id"}, {T::Id}, {0}},
    {"IntentReservationNotActive", "INTENT_RESERVATION_NOT_ACTIVE", "Intent Reservation {} is not active (status {})", {"intent_reservation_id", "status"}, {T::Id, T::Text}, {0, 1}},
    {"EvidenceNotFound", "EVIDENCE_NOT_FOUND", "Evidence {} does not exist", {"evidence_id"}, {T::Id}, {0}},
    {"RationaleNotFound", "RATIONALE_NOT_FOUND", "Rationale {} does not exist", {"rationale_id"}, {T::Id}, {0}},
    {"ContextManifestNotFound", "CONTEXT_MANIFEST_NOT_FOUND", "Context Manifest {} does not exist", {"context_manifest_id"}, {T::Id}, {0}},
    {"InvalidSourceAnchor", "INVALID_SOURCE_ANCHOR", "invalid source anchor: {}", {"reason"}, {T::Text}, {0}},
    {"SelectionDecisionNotFound", "SELECTION_DECISION_NOT_FOUND", "Selection Decision acceptance Event {} does not exist", {"acceptance_event_id"}, {T::Id}, {0}},
    {"SelectionCandidateUnavailable", "SELECTION_CANDIDATE_UNAVAILABLE", "Candidate Run {} is unavailable to the Selection Decision: {}", {"run_id", "reason"}, {T::Id, T::Text}, {0, 1}},
    {"SelectionReferenceUnavailable", "SELECTION_REFERENCE_UNAVAILABLE", "Selection Decision reference `{}` is unavailable: {}", {"reference", "reason"}, {T::Text, T::Text}, {0, 1}},
    {"IntegrationPlanNotFound", "INTEGRATION_PLAN_NOT_FOUND", "Integration Plan {} does not exist", {"integration_plan_id"}, {T::Id}, {0}},
    {"RunNotIntegration", "RUN_NOT_INTEGRATION", "Run {} is not an Integration Run", {"run_id"}, {T::Id}, {0}},
    {"IntegrationMainConflict", "INTEGRATION_MAIN_CONFLICT", "canonical main changed while starting Integration (expected Event {}, actual {})", {"expected_event_id", "actual_event_id"}, {T::Id, T::OptId}, {0, 1}},
    {"IntegrationSourceUnavailable", "INTEGRATION_SOURCE_UNAVAILABLE", "Candidate Run {} is unavailable to Integration for Change {}: {}", {"change_id", "run_id", "reason"}, {T::Id, T::Id, T::Text}, {1, 0, 2}},
    {"IntegrationStateConflict", "INTEGRATION_STATE_CONFLICT", "Integration Run {} changed state (expected Event {}, actual {})", {"run_id", "expected_event_id", "actual_event_id"}, {T::Id, T::Id, T::OptId}, {0, 1, 2}},
    {"IntegrationWorkspaceMismatch", "INTEGRATION_WORKSPACE_MISMATCH", "Workspace {} is not usable by Integration Run {}: {}", {"run_id", "workspace_id", "reason"}, {T::Id, T::Workspace, T::Text}, {1, 0, 2}},
    {"IntegrationResultMismatch", "INTEGRATION_RESULT_MISMATCH", "Checkpoint {} is not a valid result for Integration Run {}: {}", {"run_id", "checkpoint_id", "reason"}, {T::Id, T::Id, T::Text}, {1, 0, 2}},
    {"ConflictSetNotFound", "CONFLICT_SET_NOT_FOUND", "Integration Conflict Set {} does not exist", {"conflict_set_id"}, {T::Id}, {0}},
    {"ConflictResolutionNotFound", "CONFLICT_RESOLUTION_NOT_FOUND", "Integration Conflict Resolution {} does not exist", {"conflict_resolution_id"}, {T::Id}, {0}},
    {"ConflictAlreadyResolved", "CONFLICT_ALREADY_RESOLVED", "Conflict {} in Conflict Set {} is already resolved by {}", {"conflict_set_id", "fingerprint", "resolution_id"}, {T::Id, T::Fingerprint, T::Id}, {1, 0, 2}},
    {"ConflictFingerprintMismatch", "CONFLICT_FINGERPRINT_MISMATCH", "Conflict fingerprint mismatch (expected {}, actual {})", {"expected", "actual"}, {T::Fingerprint, T::Fingerprint}, {0, 1}},
    {"ConflictResolutionMismatch", "CONFLICT_RESOLUTION_MISMATCH", "Conflict Resolution {} is invalid for Conflict Set {}: {}", {"resolution_id", "conflict_set_id", "reason"}, {T::Id, T::Id, T::Text}, {0, 1, 2}},
    {"IntegrationUnresolved", "INTEGRATION_UNRESOLVED", "Integration Run {} cannot complete while Conflict Set {} has {} unresolved conflicts", {"run_id", "conflict_set_id", "unresolved_count"}, {T::Id, T::Id, T::U32}, {0, 1, 2}},
    {"InvalidEvidenceCheckpoint", "INVALID_EVIDENCE_CHECKPOINT", "Checkpoint {} is not a valid Evidence subject for Run {}; it must equal or descend from base Checkpoint {}", {"run_id", "base_checkpoint_id", "checkpoint_id"}, {T::Id, T::Id, T::Id}, {2, 0, 1}},
    {"InvalidWorkspaceId", "INVALID_WORKSPACE_ID", "invalid Workspace ID `{}`: {}", {"input", "reason"}, {T::Text, T::Text}, {0, 1}},
    {"WorkspaceNotFound", "WORKSPACE_NOT_FOUND", "Workspace {} does not exist", {"workspace_id"}, {T::Workspace}, {0}},
    {"WorkspaceAlreadyExists", "WORKSPACE_ALREADY_EXISTS", "Run {} already has Workspace {}", {"run_id", "workspace_id"}, {T::Id, T::Workspace}, {0, 1}},
    {"WorkspaceDirty", "WORKSPACE_DIRTY", "Workspace {} has changes not retained by Checkpoint {}", {"workspace_id", "last_checkpoint_id"}, {T::Workspace, T::Id}, {0, 1}},
    {"CapturePolicyConflict", "CAPTURE_POLICY_CONFLICT", "Workspace {} Capture Policy changed concurrently (expected {}, actual {})", {"workspace_id", "expected_policy_id", "actual_policy_id"}, {T::Workspace, T::Id, T::Id}, {0, 1, 2}},
    {"WorkspaceObservationChanged", "WORKSPACE_OBSERVATION_CHANGED", "Workspace {} observation changed (expected {}, actual {})", {"workspace_id", "expected", "actual"}, {T::Workspace, T::Observation, T::Observation}, {0, 1, 2}},
    {"PathNotTracked", "PATH_NOT_TRACKED", "Workspace {} path {} is not tracked by its Capture Policy", {"workspace_id", "path"}, {T::Workspace, T::PathBytes}, {0, 1}},
    {"PathExcluded", "PATH_EXCLUDED", "Workspace {} path {} is covered by Capture Policy exclusion {}", {"workspace_id", "path", "scope", "prefix_scope"}, {T::Workspace, T::PathBytes, T::PathBytes, T::Flag}, {0, 1, 2}},
    {"RestoreWouldOverwriteUntracked", "RESTORE_WOULD_OVERWRITE_UNTRACKED", "restoring {} in Workspace {} would overwrite untracked or excluded state", {"workspace_id", "path"}, {T::Workspace, T::PathBytes}, {1, 0}},
    {"IdempotencyKeyConflict", "IDEMPOTENCY_KEY_CONFLICT", "idempotency key `{}` for Actor {} was already used for a different request", {"actor_id", "key"}, {T::Id, T::Text}, {1, 0}},
    {"RepositoryIdempotencyKeyConflict", "IDEMPOTENCY_KEY_CONFLICT", "repository-scoped idempotency key `{}` was already used for a different request", {"key"}, {T::Text}, {0}},
    {"OperationNotFound", "OPERATION_NOT_FOUND", "Operation {} does not exist", {"operation_id"}, {T::Id}, {0}},
    {"OperationNotRestorable", "OPERATION_NOT_RESTORABLE", "Operation {} cannot be restored: {}", {"operation_id", "reason"}, {T::Id, T::Text}, {0, 1}},
    {"OperationNotCompensatable", "OPERATION_NOT_COMPENSATABLE", "Operation {} cannot be compensated: {}", {"operation_id", "reason"}, {T::Id, T::Text}, {0, 1}},
    {"OperationRecoveryRequired", "OPERATION_RECOVERY_REQUIRED", "Operation {} requires explicit recovery before this mutation", {"operation_id"}, {T::Text}, {0}},
    {"InvalidWorkspaceParent", "INVALID_WORKSPACE_PARENT", "Checkpoint {} is not a valid parent for Workspace {} of Run {}; it must equal or descend from base Checkpoint {}", {"workspace_id", "run_id", "base_checkpoint_id", "parent_checkpoint_id"}, {T::Workspace, T::Id, T::Id, T::Id}, {3, 0, 1, 2}},
    {"InvalidWorkspace", "INVALID_WORKSPACE", "invalid Workspace state: {}", {"workspace_id", "reason"}, {T::OptWorkspace, T::Text}, {1}},
    {"InvalidRunResult", "INVALID_RUN_RESULT", "Checkpoint {} is not a valid result for Run {}: {}", {"run_id", "checkpoint_id", "reason"}, {T::Id, T::Id, T::Text}, {1, 0, 2}},
    {"InvalidHistory", "INVALID_HISTORY", "invalid authoritative history: {}", {"event_id", "reason"}, {T::OptId, T::Text}, {1}},
    {"IndexCorrupt", "INDEX_CORRUPT", "query index at {} is corrupt or cannot be rebuilt: {}", {"path", "reason"}, {T::Path, T::Text}, {0, 1}},
    {"Io", "IO_ERROR", "I/O failure while attempting to {} {}: {}", {"action", "path", "source"}, {T::Text, T::Path, T::Os}, {0, 1, 2}},
};
static_assert(std::size(kTable) == kVariantCount);

// A plain array access without a range check: the variant must be a declared enumerator, and the
// enumerators must count up from 0 without gaps. The row has static storage, so a reference or
// view taken from it stays valid for the whole run.
const VariantInfo& info(Variant v) { return kTable[static_cast<std::size_t>(v)]; }

// "Some(<debug>)" or "None": how messages and debug forms show an optional value.
std::string optional_debug(const std::optional<Rendered>& v) { return v ? "Some(" + v->debug() + ")" : "None"; }

// The message form of one field.
std::string render(const Value& value) {
  // One overload for each alternative a Value can hold. std::visit requires every alternative to
  // be callable, so a new one needs an overload here and in render_debug, and should not be left
  // to an implicit conversion into one of the others.
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    // A filesystem path is shown as text, while the repository path below is shown as a list of
    // byte numbers. Which of the two a field gets is decided by the wrapper its factory puts round
    // the string, FsPath or RepoPath.
    std::string operator()(const FsPath& p) const { return display_path(p.bytes); }
    std::string operator()(const RepoPath& p) const { return byte_list(p.bytes); }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    // A bool matches this overload exactly and so does not go to the integer one, which would
    // print 1 or 0.
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const OsError& e) const { return e.to_string(); }
    std::string operator()(const Rendered& r) const { return r.text; }
    // An absent value is spelled out, so a conflict on a main that has no Event ends in "actual
    // None)". A present one uses the debug form inside "Some(...)", not the plain text a
    // non-optional field of the same kind shows.
    std::string operator()(const std::optional<Rendered>& r) const { return optional_debug(r); }
    std::string operator()(const Scope& s) const { return s.kind + " " + byte_list(s.path); }
  };
  return std::visit(Visitor{}, value);
}

// The debug form of one field (internal diagnostics only).
std::string render_debug(const Value& value) {
  // Differs from the message form in a few places: strings, filesystem paths and system errors
  // gain quotes, Rendered values use debug() instead of their text, and a Scope uses the debug
  // text it already carries. Numbers, flags, repository paths and optional values look the same in
  // both.
  struct Visitor {
    // Copies the text between the quotes unchanged, with no escaping of quotes or line breaks
    // inside it, so the result is meant for reading and cannot be split back into fields reliably.
    std::string quoted(std::string_view s) const {
      std::string out;
      // The 2 is for the opening and closing quote, so the string is allocated at most once.
      out.reserve(s.size() + 2);
      out += '"';
      out += s;
      out += '"';
      return out;
    }
    std::string operator()(const std::string& s) const { return quoted(s); }
    std::string operator()(const FsPath& p) const { return quoted(display_path(p.bytes)); }
    std::string operator()(const RepoPath& p) const { return byte_list(p.bytes); }
    std::string operator()(std::uint64_t n) const { return std::to_string(n); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const OsError& e) const { return quoted(e.to_string()); }
    std::string operator()(const Rendered& r) const { return r.debug(); }
    std::string operator()(const std::optional<Rendered>& r) const { return optional_debug(r); }
    std::string operator()(const Scope& s) const { return s.debug; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace

// Gives the same answer as Error::code() for an error of this variant, since both read the same
// row.
std::string_view variant_code(Variant variant) { return info(variant).code; }

// The view points at a string literal in the table, not into the Error, so it may be kept after
// the error is gone. The same holds for name() and field_name().
std::string_view Error::code() const { return info(variant_).code; }
std::string_view Error::name() const { return info(variant_).name; }

// For PayloadTooLarge with the values 12 and 10, two placeholders are counted, order 0, 1 renders
// "12" and "10", and the result is "payload is too large: 12 bytes (maximum 10)". A variant
// without placeholders never touches its values and returns its template unchanged.
std::string Error::message() const {
  const VariantInfo& v = info(variant_);
  // Owns the rendered text while substitute reads it through views, so it has to live until that
  // call returns. The four slots match the most fields a row can have.
  std::array<std::string, 4> parts;
  // Stops at the placeholder count because the remaining `order` entries are filler zeros:
  // following them would render field 0 again, or look for a value in a variant that has none.
  for (std::size_t i = 0; i < v.placeholder_count(); ++i) parts[i] = render(values_[v.order[i]]);
  // All four parts are passed whatever the variant. The unused ones are empty strings at the end
  // of the list, and substitute ignores arguments that find no placeholder.
  return substitute(v.tmpl, {parts[0], parts[1], parts[2], parts[3]});
}

// Walks the fields in stored order and ignores `order`, so it includes those the message leaves
// out. PayloadTooLarge with 12 and 10 gives "PayloadTooLarge { actual: 12, maximum: 10 }", and a
// variant without fields, such as QueryCursorMismatch, gives its bare name.
std::string Error::debug() const {
  const VariantInfo& v = info(variant_);
  std::string out(v.name);
  if (v.field_count() == 0) return out;
  // A variant with one unnamed field shows it in parentheses; the table gives
  // every field a name, so all variants use the named form here.
  out += " { ";
  for (std::size_t i = 0; i < v.field_count(); ++i) {
    // The separator goes before every field but the first, so none is left hanging before the
    // closing brace.
    if (i) out += ", ";
    out += v.fields[i];
    out += ": ";
    out += render_debug(values_[i]);
  }
  out += " }";
  return out;
}

// An index from the field count up to 3 gives an empty name, and at() throws std::out_of_range
// from 4 on. A caller can therefore list the fields by counting up until the name is empty,
// provided it also stops at 4. field_type has the same limit but no such marker: for an unused
// slot it returns FieldType's zero value, which looks like a real type.
std::string_view Error::field_name(std::size_t index) const { return info(variant_).fields.at(index); }
FieldType Error::field_type(std::size_t index) const { return info(variant_).types.at(index); }

// Matches the name exactly and returns null when this variant has no such field. Names belong to
// the variant: the same kind of ID is "object_id" in ObjectNotFound but "id" in ObjectCorrupt. The
// pointer leads into this Error's own values, so it must not be used after the error is destroyed
// or assigned to.
const Value* Error::field(std::string_view name) const {
  const VariantInfo& v = info(variant_);
  for (std::size_t i = 0; i < v.field_count(); ++i)
    if (v.fields[i] == name) return &values_[i];
  return nullptr;
}

// Only Io carries a system error, so every other variant answers null. The pointer has the same
// lifetime as one from field().
const OsError* Error::cause() const {
  if (variant_ != Variant::Io) return nullptr;
  // Index 2 is `source` in the Io row, after `action` and `path`. If the row and Error::io were
  // reordered without this line, std::get would find another alternative and throw
  // std::bad_variant_access.
  return &std::get<OsError>(values_[2]);
}

// The action completes "while attempting to", so it should be a bare verb or verb phrase: "read"
// with the path /a gives "I/O failure while attempting to read /a: " followed by the system
// error's text. It arrives as a view and is copied into a string, so the caller's buffer need not
// outlive the error.
Error Error::io(std::string_view action, std::string path, OsError source) {
  return Error(Variant::Io, {std::string(action), FsPath{std::move(path)}, std::move(source)});
}

// Used for display only. The FsPath in the error keeps the bytes it was given, so code that needs
// the real path should take it from field() and not from a message.
std::string display_path(std::string_view bytes) { return encoding::utf8_lossy(bytes); }

// Shows each byte as a decimal number, which keeps any path exact and printable whatever its
// encoding: "a/b" becomes "[97, 47, 98]" and an empty path "[]".
std::string byte_list(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    // Without the cast, a byte above 127 would come out negative where char is signed: the first
    // byte of a UTF-8 "é" would read -61 instead of 195.
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out += "]";
  return out;
}

// As in the factories that follow, the values are listed in the row's field order, not in the
// order of the message. Nothing checks this at compile time, so a factory has to be compared with
// its row by hand when either changes.
Error Error::repository_not_found(std::string path) {
  return Error(Variant::RepositoryNotFound, {FsPath{std::move(path)}});
}

Error Error::repository_already_exists(std::string path) {
  return Error(Variant::RepositoryAlreadyExists, {FsPath{std::move(path)}});
}

Error Error::invalid_repository(std::string path, std::string reason) {
  // The path is wrapped in FsPath while the reason stays a plain string. The wrapper is what makes
  // the two distinct alternatives of Value, and without it the path would be rendered as ordinary
  // text.
  return Error(Variant::InvalidRepository, {FsPath{std::move(path)}, std::move(reason)});
}

Error Error::unsupported_repository_format(std::uint32_t format) {
  // Widened to std::uint64_t, the one integer alternative the visitors handle. The declared width,
  // U32 here, survives only in the table and is read with field_type().
  return Error(Variant::UnsupportedRepositoryFormat, {std::uint64_t{format}});
}

// Both arguments have the same type, so a swapped call still compiles. With actual 1 and required
// 2 the message says format 1 must be upgraded to format 2.
Error Error::repository_upgrade_required(std::uint32_t actual, std::uint32_t required) {
  return Error(Variant::RepositoryUpgradeRequired, {std::uint64_t{actual}, std::uint64_t{required}});
}

Error Error::invalid_object_id(std::string input, std::string reason) {
  return Error(Variant::InvalidObjectId, {std::move(input), std::move(reason)});
}

Error Error::unsupported_object_format(std::string reason) {
  return Error(Variant::UnsupportedObjectFormat, {std::move(reason)});
}

Error Error::invalid_tree(std::string reason) {
  return Error(Variant::InvalidTree, {std::move(reason)});
}

Error Error::invalid_checkpoint(std::string reason) {
  return Error(Variant::InvalidCheckpoint, {std::move(reason)});
}

Error Error::invalid_capture_policy(std::string reason) {
  return Error(Variant::InvalidCapturePolicy, {std::move(reason)});
}

// The measured size comes first and the limit second, as in query_limit_exceeded and
// query_budget_exceeded.
Error Error::payload_too_large(std::uint64_t actual, std::uint64_t maximum) {
  return Error(Variant::PayloadTooLarge, {std::uint64_t{actual}, std::uint64_t{maximum}});
}

Error Error::unsupported_file_type(std::string path) {
  return Error(Variant::UnsupportedFileType, {FsPath{std::move(path)}});
}

Error Error::source_changed(std::string path) {
  return Error(Variant::SourceChanged, {FsPath{std::move(path)}});
}

Error Error::invalid_path(std::string path, std::string reason) {
  return Error(Variant::InvalidPath, {FsPath{std::move(path)}, std::move(reason)});
}

// Takes a path inside the repository and stores it as a RepoPath, so the message shows byte
// numbers: "ab" appears as [97, 98]. The factories that wrap their path in FsPath show it as text
// instead.
Error Error::reserved_source_path(std::string path) {
  return Error(Variant::ReservedSourcePath, {RepoPath{std::move(path)}});
}

Error Error::destination_exists(std::string path) {
  return Error(Variant::DestinationExists, {FsPath{std::move(path)}});
}

Error Error::unsafe_destination(std::string path, std::string reason) {
  return Error(Variant::UnsafeDestination, {FsPath{std::move(path)}, std::move(reason)});
}

Error Error::working_copy_not_attached() {
  // The row has neither fields nor placeholders, so the value list is empty and the message is the
  // template word for word.
  return Error(Variant::WorkingCopyNotAttached, {});
}

Error Error::working_copy_recovery_required() {
  return Error(Variant::WorkingCopyRecoveryRequired, {});
}

Error Error::invalid_working_copy(std::string reason) {
  return Error(Variant::InvalidWorkingCopy, {std::move(reason)});
}

Error Error::invalid_argument(std::string reason) {
  return Error(Variant::InvalidArgument, {std::move(reason)});
}

Error Error::unsupported_query_version(std::uint16_t requested, std::uint16_t supported) {
  return Error(Variant::UnsupportedQueryVersion, {std::uint64_t{requested}, std::uint64_t{supported}});
}

Error Error::invalid_query_selector(std::string reason) {
  return Error(Variant::InvalidQuerySelector, {std::move(reason)});
}

// The name is the bound as the caller knows it and is copied from the view. A bound "depth" of 70
// against a maximum of 64 reads "query bound `depth` is 70, maximum 64".
Error Error::query_limit_exceeded(std::string_view name, std::uint64_t actual, std::uint64_t maximum) {
  return Error(Variant::QueryLimitExceeded, {std::string(name), std::uint64_t{actual}, std::uint64_t{maximum}});
}

Error Error::query_cursor_invalid(std::string reason) {
  return Error(Variant::QueryCursorInvalid, {std::move(reason)});
}

Error Error::query_cursor_mismatch() {
  return Error(Variant::QueryCursorMismatch, {});
}

Error Error::query_budget_exceeded(std::uint64_t visited, std::uint64_t maximum) {
  return Error(Variant::QueryBudgetExceeded, {std::uint64_t{visited}, std::uint64_t{maximum}});
}

Error Error::canonical_ref_not_found() {
  return Error(Variant::CanonicalRefNotFound, {});
}

Error Error::tag_not_found(std::string name) {
  return Error(Variant::TagNotFound, {std::move(name)});
}

Error Error::invalid_source_anchor(std::string reason) {
  return Error(Variant::InvalidSourceAnchor, {std::move(reason)});
}

// Both values are plain strings: the reference comes first and is shown between backquotes, and
// the reason follows the colon.
Error Error::selection_reference_unavailable(std::string reference, std::string reason) {
  return Error(Variant::SelectionReferenceUnavailable, {std::move(reference), std::move(reason)});
}

Error Error::invalid_workspace_id(std::string input, std::string reason) {
  return Error(Variant::InvalidWorkspaceId, {std::move(input), std::move(reason)});
}

// Reports the same code as the conflict tied to an Actor, but has no `actor_id` field. A caller
// that needs to tell the two apart has to use name() or the variant, not the code.
Error Error::repository_idempotency_key_conflict(std::string key) {
  return Error(Variant::RepositoryIdempotencyKeyConflict, {std::move(key)});
}

// The ID is taken as a plain string and declared Text in the table, unlike the other Operation
// errors, whose `operation_id` is declared Id. Code reading this field must therefore expect a
// std::string.
Error Error::operation_recovery_required(std::string operation_id) {
  return Error(Variant::OperationRecoveryRequired, {std::move(operation_id)});
}

Error Error::index_corrupt(std::string path, std::string reason) {
  return Error(Variant::IndexCorrupt, {FsPath{std::move(path)}, std::move(reason)});
}

}  // namespace quorl::error
