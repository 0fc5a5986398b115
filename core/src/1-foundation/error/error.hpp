// error::Error: the one error type of the core and the command line.
//
// Each variant carries the facts of its failure as typed fields in declaration
// order, maps to one stable upper-case code that callers branch on, and
// renders a one-line message from a fixed template on demand. The table of
// variants (name, code, template, field names and types, placeholder order)
// lives in error.cpp and is the only place these texts are written; the command
// line reads the fields back by name to build an envelope's details.
//
// This header sits at the bottom of the module order and includes nothing
// above base. A field of a domain type (an object identity, a typed record
// identifier, an object kind, a lease scope, a Workspace or Integration value)
// is held as the texts its type renders, so reading an error needs no domain
// header. The constructors that take such types are declared here, the types
// only named; each is defined in its domain's module (id/errors.cpp,
// workspace/errors.cpp, integration/errors.cpp, lease/errors.cpp), where the
// value is rendered into its field.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "error/os_error.hpp"

namespace quorl {

// The domain types some constructors take, named but not defined here.
template <class Traits>
class TypedId;

namespace id {
struct ObjectId;
enum class ObjectKind : std::uint8_t;
}  // namespace id

namespace history {
struct ActorIdTraits;
struct ChangeIdTraits;
struct RunIdTraits;
using ActorId = TypedId<ActorIdTraits>;
using ChangeId = TypedId<ChangeIdTraits>;
using RunId = TypedId<RunIdTraits>;
}  // namespace history

namespace lease {
struct LeaseIdTraits;
using LeaseId = TypedId<LeaseIdTraits>;
struct LeaseScope;
}  // namespace lease

namespace intent {
struct IntentReservationIdTraits;
using IntentReservationId = TypedId<IntentReservationIdTraits>;
}  // namespace intent

namespace evidence {
struct EvidenceIdTraits;
using EvidenceId = TypedId<EvidenceIdTraits>;
}  // namespace evidence

namespace provenance {
struct RationaleIdTraits;
struct ContextManifestIdTraits;
using RationaleId = TypedId<RationaleIdTraits>;
using ContextManifestId = TypedId<ContextManifestIdTraits>;
}  // namespace provenance

namespace integration {
struct IntegrationPlanIdTraits;
struct ConflictSetIdTraits;
struct ConflictResolutionIdTraits;
using IntegrationPlanId = TypedId<IntegrationPlanIdTraits>;
using ConflictSetId = TypedId<ConflictSetIdTraits>;
using ConflictResolutionId = TypedId<ConflictResolutionIdTraits>;
struct ConflictFingerprint;
}  // namespace integration

namespace workspace {
struct WorkspaceId;
struct WorkspaceObservationFingerprint;
}  // namespace workspace

}  // namespace quorl

namespace quorl::error {

// A file-system path as the operating system's bytes; messages show it as
// lossy UTF-8.
struct FsPath {
  std::string bytes;
};

// A repository-relative path as raw bytes; messages show it as a byte list.
struct RepoPath {
  std::string bytes;
};

// A value of a domain type as its type renders it: `text` (its canonical
// text, or a kind's text) in messages and details, and the debug form
// ("ObjectId { kind: Event, digest: [...] }", a kind's member name), which
// its own module derives from the text on demand: identities are made in
// hot paths (a missing object is an error) and their debug form is rarely
// shown. Values whose debug form is their text have no such function.
struct Rendered {
  std::string text;
  std::string (*debug_of)(std::string_view text) = nullptr;

  std::string debug() const { return debug_of != nullptr ? debug_of(text) : text; }

  friend bool operator==(const Rendered&, const Rendered&) = default;
};

// A lease scope: its kind's text ("exact" or "prefix"), its raw repository
// path, and its debug form ("LeaseScope { kind: Exact, path: [...] }").
struct Scope {
  std::string kind;
  std::string path;
  std::string debug;

  friend bool operator==(const Scope&, const Scope&) = default;
};

// The JSON-independent type of each field, which fixes how it renders.
enum class FieldType : std::uint8_t {
  Text,
  Path,
  PathBytes,
  U16,
  U32,
  U64,
  Flag,
  Os,
  Id,
  OptId,
  Kind,
  Scope,
  Workspace,
  OptWorkspace,
  Observation,
  Fingerprint,
};

// Identities, kinds, Workspace identities and fingerprints are Rendered; an
// optional identity or Workspace is an optional Rendered.
using Value = std::variant<std::string, FsPath, RepoPath, std::uint64_t, bool, OsError, Rendered,
                           std::optional<Rendered>, Scope>;

// The 99 variants in declaration order.
enum class Variant : std::uint8_t {
  RepositoryNotFound,
  RepositoryAlreadyExists,
  InvalidRepository,
  UnsupportedRepositoryFormat,
  RepositoryUpgradeRequired,
  InvalidObjectId,
  ObjectNotFound,
  ObjectTypeMismatch,
  ObjectCorrupt,
  UnsupportedObjectFormat,
  InvalidTree,
  InvalidCheckpoint,
  InvalidCapturePolicy,
  CapturePolicyNotFound,
  PayloadTooLarge,
  UnsupportedFileType,
  SourceChanged,
  InvalidPath,
  ReservedSourcePath,
  UnsupportedSourceCheckpoint,
  DestinationExists,
  UnsafeDestination,
  WorkingCopyNotAttached,
  WorkingCopyDirty,
  WorkingCopyMainConflict,
  WorkingCopyTargetMismatch,
  WorkingCopyRecoveryRequired,
  InvalidWorkingCopy,
  WorkingCopyForeignMountConflict,
  CanonicalWorkspaceNotApplied,
  InvalidArgument,
  UnsupportedQueryVersion,
  InvalidQuerySelector,
  QueryLimitExceeded,
  QueryCursorInvalid,
  QueryCursorMismatch,
  QueryBudgetExceeded,
  DriftCheckpointNotAssociated,
  ActorNotFound,
  ChangeNotFound,
  ChangeAlreadyTerminal,
  RunNotFound,
  RunAlreadyTerminal,
  RunNotCandidate,
  CandidateChangeMismatch,
  RefUpdateConflict,
  InvalidChangeSuccessor,
  CanonicalRefNotFound,
  TagNotFound,
  TagAlreadyExists,
  TagMainConflict,
  ExplainUnsupportedPathKind,
  LeaseNotFound,
  LeaseConflict,
  LeaseNotActive,
  IntentReservationNotFound,
  IntentReservationNotActive,
  EvidenceNotFound,
  RationaleNotFound,
  ContextManifestNotFound,
  InvalidSourceAnchor,
  SelectionDecisionNotFound,
  SelectionCandidateUnavailable,
  SelectionReferenceUnavailable,
  IntegrationPlanNotFound,
  RunNotIntegration,
  IntegrationMainConflict,
  IntegrationSourceUnavailable,
  IntegrationStateConflict,
  IntegrationWorkspaceMismatch,
  IntegrationResultMismatch,
  ConflictSetNotFound,
  ConflictResolutionNotFound,
  ConflictAlreadyResolved,
  ConflictFingerprintMismatch,
  ConflictResolutionMismatch,
  IntegrationUnresolved,
  InvalidEvidenceCheckpoint,
  InvalidWorkspaceId,
  WorkspaceNotFound,
  WorkspaceAlreadyExists,
  WorkspaceDirty,
  CapturePolicyConflict,
  WorkspaceObservationChanged,
  PathNotTracked,
  PathExcluded,
  RestoreWouldOverwriteUntracked,
  IdempotencyKeyConflict,
  RepositoryIdempotencyKeyConflict,
  OperationNotFound,
  OperationNotRestorable,
  OperationNotCompensatable,
  OperationRecoveryRequired,
  InvalidWorkspaceParent,
  InvalidWorkspace,
  InvalidRunResult,
  InvalidHistory,
  IndexCorrupt,
  Io,
};

inline constexpr std::size_t kVariantCount = 99;

class Error {
 public:
  Variant variant() const { return variant_; }
  // The stable code, such as "OBJECT_TYPE_MISMATCH".
  std::string_view code() const;
  // The variant's name, such as "ObjectTypeMismatch".
  std::string_view name() const;
  // The rendered message.
  std::string message() const;
  std::string to_string() const { return message(); }
  // Variant name and fields, for internal diagnostics only.
  std::string debug() const;

  // The fields in declaration order.
  std::span<const Value> values() const { return values_; }
  std::string_view field_name(std::size_t index) const;
  FieldType field_type(std::size_t index) const;
  // The field of that name, or nullptr.
  const Value* field(std::string_view name) const;
  // The underlying OS error of Io; every other variant has no cause.
  const OsError* cause() const;

  // Io: "I/O failure while attempting to {action} {path}: {source}".
  static Error io(std::string_view action, std::string path, OsError source);

  static Error repository_not_found(std::string path);
  static Error repository_already_exists(std::string path);
  static Error invalid_repository(std::string path, std::string reason);
  static Error unsupported_repository_format(std::uint32_t format);
  static Error repository_upgrade_required(std::uint32_t actual, std::uint32_t required);
  static Error invalid_object_id(std::string input, std::string reason);
  static Error object_not_found(const id::ObjectId& object_id);
  static Error object_type_mismatch(const id::ObjectId& id, id::ObjectKind expected, id::ObjectKind actual);
  static Error object_corrupt(const id::ObjectId& id, std::string reason);
  static Error unsupported_object_format(std::string reason);
  static Error invalid_tree(std::string reason);
  static Error invalid_checkpoint(std::string reason);
  static Error invalid_capture_policy(std::string reason);
  static Error capture_policy_not_found(const id::ObjectId& capture_policy_id);
  static Error payload_too_large(std::uint64_t actual, std::uint64_t maximum);
  static Error unsupported_file_type(std::string path);
  static Error source_changed(std::string path);
  static Error invalid_path(std::string path, std::string reason);
  static Error reserved_source_path(std::string path);
  static Error unsupported_source_checkpoint(const id::ObjectId& checkpoint_id, std::string path);
  static Error destination_exists(std::string path);
  static Error unsafe_destination(std::string path, std::string reason);
  static Error working_copy_not_attached();
  static Error working_copy_dirty(const id::ObjectId& applied_checkpoint_id);
  static Error working_copy_main_conflict(const id::ObjectId& expected_event_id, const std::optional<id::ObjectId>& actual_event_id);
  static Error working_copy_target_mismatch(const id::ObjectId& main_event_id, const id::ObjectId& requested_checkpoint_id, const id::ObjectId& actual_checkpoint_id);
  static Error working_copy_recovery_required();
  static Error invalid_working_copy(std::string reason);
  static Error working_copy_foreign_mount_conflict(std::string path, std::uint64_t device, const id::ObjectId& target_checkpoint_id);
  static Error canonical_workspace_not_applied(const workspace::WorkspaceId& workspace_id, const history::RunId& run_id, const id::ObjectId& current_main_event_id, const id::ObjectId& current_main_checkpoint_id);
  static Error invalid_argument(std::string reason);
  static Error unsupported_query_version(std::uint16_t requested, std::uint16_t supported);
  static Error invalid_query_selector(std::string reason);
  static Error query_limit_exceeded(std::string_view name, std::uint64_t actual, std::uint64_t maximum);
  static Error query_cursor_invalid(std::string reason);
  static Error query_cursor_mismatch();
  static Error query_budget_exceeded(std::uint64_t visited, std::uint64_t maximum);
  static Error drift_checkpoint_not_associated(const history::RunId& run_id, const id::ObjectId& checkpoint_id);
  static Error actor_not_found(const history::ActorId& actor_id);
  static Error change_not_found(const history::ChangeId& change_id);
  static Error change_already_terminal(const history::ChangeId& change_id, std::string status);
  static Error run_not_found(const history::RunId& run_id);
  static Error run_already_terminal(const history::RunId& run_id, std::string status);
  static Error run_not_candidate(const history::RunId& run_id);
  static Error candidate_change_mismatch(const history::ChangeId& change_id, const history::RunId& run_id, const history::ChangeId& candidate_change_id);
  static Error ref_update_conflict(const history::RunId& candidate_run_id, const std::optional<id::ObjectId>& current_event_id, const std::optional<id::ObjectId>& current_checkpoint_id, const id::ObjectId& candidate_checkpoint_id);
  static Error invalid_change_successor(const history::ChangeId& change_id, const history::ChangeId& successor_change_id, std::string reason);
  static Error canonical_ref_not_found();
  static Error tag_not_found(std::string name);
  static Error tag_already_exists(std::string name, const id::ObjectId& tag_event_id);
  static Error tag_main_conflict(const id::ObjectId& expected_event_id, const std::optional<id::ObjectId>& actual_event_id);
  static Error explain_unsupported_path_kind(std::string path, const id::ObjectId& checkpoint_id, std::string kind);
  static Error lease_not_found(const lease::LeaseId& lease_id);
  static Error lease_conflict(const lease::LeaseId& lease_id, const history::RunId& run_id, const lease::LeaseScope& scope);
  static Error lease_not_active(const lease::LeaseId& lease_id, std::string status);
  static Error intent_reservation_not_found(const intent::IntentReservationId& intent_reservation_id);
  static Error intent_reservation_not_active(const intent::IntentReservationId& intent_reservation_id, std::string status);
  static Error evidence_not_found(const evidence::EvidenceId& evidence_id);
  static Error rationale_not_found(const provenance::RationaleId& rationale_id);
  static Error context_manifest_not_found(const provenance::ContextManifestId& context_manifest_id);
  static Error invalid_source_anchor(std::string reason);
  static Error selection_decision_not_found(const id::ObjectId& acceptance_event_id);
  static Error selection_candidate_unavailable(const history::RunId& run_id, std::string reason);
  static Error selection_reference_unavailable(std::string reference, std::string reason);
  static Error integration_plan_not_found(const integration::IntegrationPlanId& integration_plan_id);
  static Error run_not_integration(const history::RunId& run_id);
  static Error integration_main_conflict(const id::ObjectId& expected_event_id, const std::optional<id::ObjectId>& actual_event_id);
  static Error integration_source_unavailable(const history::ChangeId& change_id, const history::RunId& run_id, std::string reason);
  static Error integration_state_conflict(const history::RunId& run_id, const id::ObjectId& expected_event_id, const std::optional<id::ObjectId>& actual_event_id);
  static Error integration_workspace_mismatch(const history::RunId& run_id, const workspace::WorkspaceId& workspace_id, std::string reason);
  static Error integration_result_mismatch(const history::RunId& run_id, const id::ObjectId& checkpoint_id, std::string reason);
  static Error conflict_set_not_found(const integration::ConflictSetId& conflict_set_id);
  static Error conflict_resolution_not_found(const integration::ConflictResolutionId& conflict_resolution_id);
  static Error conflict_already_resolved(const integration::ConflictSetId& conflict_set_id, const integration::ConflictFingerprint& fingerprint, const integration::ConflictResolutionId& resolution_id);
  static Error conflict_fingerprint_mismatch(const integration::ConflictFingerprint& expected, const integration::ConflictFingerprint& actual);
  static Error conflict_resolution_mismatch(const integration::ConflictResolutionId& resolution_id, const integration::ConflictSetId& conflict_set_id, std::string reason);
  static Error integration_unresolved(const history::RunId& run_id, const integration::ConflictSetId& conflict_set_id, std::uint32_t unresolved_count);
  static Error invalid_evidence_checkpoint(const history::RunId& run_id, const id::ObjectId& base_checkpoint_id, const id::ObjectId& checkpoint_id);
  static Error invalid_workspace_id(std::string input, std::string reason);
  static Error workspace_not_found(const workspace::WorkspaceId& workspace_id);
  static Error workspace_already_exists(const history::RunId& run_id, const workspace::WorkspaceId& workspace_id);
  static Error workspace_dirty(const workspace::WorkspaceId& workspace_id, const id::ObjectId& last_checkpoint_id);
  static Error capture_policy_conflict(const workspace::WorkspaceId& workspace_id, const id::ObjectId& expected_policy_id, const id::ObjectId& actual_policy_id);
  static Error workspace_observation_changed(const workspace::WorkspaceId& workspace_id, const workspace::WorkspaceObservationFingerprint& expected, const workspace::WorkspaceObservationFingerprint& actual);
  static Error path_not_tracked(const workspace::WorkspaceId& workspace_id, std::string path);
  static Error path_excluded(const workspace::WorkspaceId& workspace_id, std::string path, std::string scope, bool prefix_scope);
  static Error restore_would_overwrite_untracked(const workspace::WorkspaceId& workspace_id, std::string path);
  static Error idempotency_key_conflict(const history::ActorId& actor_id, std::string key);
  static Error repository_idempotency_key_conflict(std::string key);
  static Error operation_not_found(const id::ObjectId& operation_id);
  static Error operation_not_restorable(const id::ObjectId& operation_id, std::string reason);
  static Error operation_not_compensatable(const id::ObjectId& operation_id, std::string reason);
  static Error operation_recovery_required(std::string operation_id);
  static Error invalid_workspace_parent(const workspace::WorkspaceId& workspace_id, const history::RunId& run_id, const id::ObjectId& base_checkpoint_id, const id::ObjectId& parent_checkpoint_id);
  static Error invalid_workspace(const std::optional<workspace::WorkspaceId>& workspace_id, std::string reason);
  static Error invalid_run_result(const history::RunId& run_id, const id::ObjectId& checkpoint_id, std::string reason);
  static Error invalid_history(const std::optional<id::ObjectId>& event_id, std::string reason);
  static Error index_corrupt(std::string path, std::string reason);

 private:
  Error(Variant variant, std::vector<Value> values) : variant_(variant), values_(std::move(values)) {}

  Variant variant_;
  std::vector<Value> values_;
};

// Renders a path's bytes as UTF-8, each maximal ill-formed subsequence
// replaced by one U+FFFD.
std::string display_path(std::string_view bytes);
// Renders raw path bytes as "[115, 114, 99]".
std::string byte_list(std::string_view bytes);

}  // namespace quorl::error

namespace quorl {

inline std::expected<void, error::Error> ok() { return {}; }

inline std::unexpected<error::Error> fail(error::Error e) {
  return std::unexpected<error::Error>(std::move(e));
}

}  // namespace quorl
