#include "output/details.hpp"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "command/frame.hpp"
#include "error/error.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;
using V = error::Variant;

// One member of a details object: its key and the error field it takes. A
// member with a constant takes no field.
struct Member {
  std::string_view key;
  std::string_view field;
  std::string_view constant;
};

// A member named like its field.
constexpr Member same(std::string_view key) { return {key, key, {}}; }
// A member whose field has another name.
constexpr Member from(std::string_view key, std::string_view field) { return {key, field, {}}; }
// A member that is always the same text.
constexpr Member fixed(std::string_view key, std::string_view text) { return {key, {}, text}; }

struct Row {
  V variant;
  std::array<Member, 4> members;  // unused slots have an empty key
};

// The variants that carry details, in declaration order. Every other variant
// gives {}: what it holds (sizes, limits, reasons) is in its message only.
// How a member renders follows from the type of the field: identifiers as
// their canonical text (an absent one as null), repository paths as path
// objects, lease scopes as scope objects, fingerprints as their text, counts
// as numbers, flags as booleans, texts as they are.
constexpr Row kRows[] = {
    {V::CapturePolicyNotFound, {same("capture_policy_id")}},
    {V::ReservedSourcePath, {same("path")}},
    {V::UnsupportedSourceCheckpoint, {same("checkpoint_id"), same("path")}},
    {V::WorkingCopyDirty, {same("applied_checkpoint_id")}},
    {V::WorkingCopyMainConflict,
     {from("actual_main_event_id", "actual_event_id"), from("expected_main_event_id", "expected_event_id")}},
    {V::WorkingCopyTargetMismatch,
     {same("actual_checkpoint_id"), same("main_event_id"), same("requested_checkpoint_id")}},
    {V::InvalidWorkingCopy, {same("reason")}},
    {V::WorkingCopyForeignMountConflict, {same("device"), same("path"), same("target_checkpoint_id")}},
    {V::CanonicalWorkspaceNotApplied,
     {same("current_main_checkpoint_id"), same("current_main_event_id"), same("run_id"), same("workspace_id")}},
    {V::ChangeAlreadyTerminal, {same("change_id"), same("status")}},
    {V::RunNotCandidate, {same("run_id")}},
    {V::CandidateChangeMismatch, {same("candidate_change_id"), same("change_id"), same("run_id")}},
    {V::RefUpdateConflict,
     {same("candidate_checkpoint_id"), same("candidate_run_id"), same("current_checkpoint_id"),
      same("current_event_id")}},
    {V::InvalidChangeSuccessor, {same("change_id"), same("reason"), same("successor_change_id")}},
    {V::CanonicalRefNotFound, {fixed("name", "main")}},
    {V::TagNotFound, {same("name")}},
    {V::TagAlreadyExists, {same("name"), same("tag_event_id")}},
    {V::TagMainConflict,
     {from("actual_main_event_id", "actual_event_id"), from("expected_main_event_id", "expected_event_id")}},
    {V::ExplainUnsupportedPathKind, {same("checkpoint_id"), same("kind"), same("path")}},
    {V::LeaseNotFound, {same("lease_id")}},
    {V::LeaseConflict, {same("lease_id"), same("run_id"), same("scope")}},
    {V::LeaseNotActive, {same("lease_id"), same("status")}},
    {V::IntentReservationNotFound, {same("intent_reservation_id")}},
    {V::IntentReservationNotActive, {same("intent_reservation_id"), same("status")}},
    {V::EvidenceNotFound, {same("evidence_id")}},
    {V::RationaleNotFound, {same("rationale_id")}},
    {V::ContextManifestNotFound, {same("context_manifest_id")}},
    {V::InvalidSourceAnchor, {same("reason")}},
    {V::SelectionDecisionNotFound, {same("acceptance_event_id")}},
    {V::SelectionCandidateUnavailable, {same("reason"), same("run_id")}},
    {V::SelectionReferenceUnavailable, {same("reason"), same("reference")}},
    {V::IntegrationPlanNotFound, {same("integration_plan_id")}},
    {V::RunNotIntegration, {same("run_id")}},
    {V::IntegrationMainConflict,
     {from("actual_main_event_id", "actual_event_id"), from("expected_main_event_id", "expected_event_id")}},
    {V::IntegrationSourceUnavailable, {same("change_id"), same("reason"), same("run_id")}},
    {V::IntegrationStateConflict, {same("actual_event_id"), same("expected_event_id"), same("run_id")}},
    {V::IntegrationWorkspaceMismatch, {same("reason"), same("run_id"), same("workspace_id")}},
    {V::IntegrationResultMismatch, {same("checkpoint_id"), same("reason"), same("run_id")}},
    {V::ConflictSetNotFound, {same("conflict_set_id")}},
    {V::ConflictResolutionNotFound, {same("conflict_resolution_id")}},
    {V::ConflictAlreadyResolved, {same("conflict_set_id"), same("fingerprint"), same("resolution_id")}},
    {V::ConflictFingerprintMismatch,
     {from("actual_fingerprint", "actual"), from("expected_fingerprint", "expected")}},
    {V::ConflictResolutionMismatch, {same("conflict_set_id"), same("reason"), same("resolution_id")}},
    {V::IntegrationUnresolved, {same("conflict_set_id"), same("run_id"), same("unresolved_count")}},
    {V::InvalidEvidenceCheckpoint, {same("base_checkpoint_id"), same("checkpoint_id"), same("run_id")}},
    {V::WorkspaceNotFound, {same("workspace_id")}},
    {V::WorkspaceAlreadyExists, {same("run_id"), same("workspace_id")}},
    {V::WorkspaceDirty, {same("last_checkpoint_id"), same("workspace_id")}},
    {V::CapturePolicyConflict, {same("actual_policy_id"), same("expected_policy_id"), same("workspace_id")}},
    {V::WorkspaceObservationChanged,
     {from("actual_observation", "actual"), from("expected_observation", "expected"), same("workspace_id")}},
    {V::PathNotTracked, {same("path"), same("workspace_id")}},
    {V::PathExcluded,
     {from("matching_scope", "scope"), same("path"), same("prefix_scope"), same("workspace_id")}},
    {V::RestoreWouldOverwriteUntracked, {same("path"), same("workspace_id")}},
    {V::IdempotencyKeyConflict, {same("actor_id"), from("idempotency_key", "key")}},
    {V::RepositoryIdempotencyKeyConflict, {from("idempotency_key", "key")}},
    {V::OperationNotFound, {same("operation_id")}},
    {V::OperationNotRestorable, {same("operation_id"), same("reason")}},
    {V::OperationNotCompensatable, {same("operation_id"), same("reason")}},
    {V::OperationRecoveryRequired, {same("operation_id")}},
    {V::InvalidWorkspaceParent,
     {same("base_checkpoint_id"), same("parent_checkpoint_id"), same("run_id"), same("workspace_id")}},
};

const Row* row_of(V variant) {
  for (const Row& row : kRows)
    if (row.variant == variant) return &row;
  return nullptr;
}

// Texts enter a document only as valid UTF-8; a field holding other bytes
// (an argument echoed back, say) is shown with replacement characters.
json text(std::string_view s) {
  return encoding::utf8_valid(s) ? json(s) : json(encoding::utf8_lossy(s));
}

// The JSON form of one error field, fixed by its type.
json field_json(const error::Value& value) {
  struct Visitor {
    json operator()(const std::string& s) const { return text(s); }
    json operator()(const error::FsPath& p) const { return path_json(p.bytes); }
    json operator()(const error::RepoPath& p) const { return path_json(p.bytes); }
    json operator()(std::uint64_t n) const { return n; }
    json operator()(bool b) const { return b; }
    json operator()(const error::OsError& e) const { return text(e.to_string()); }
    json operator()(const error::Rendered& r) const { return r.text; }
    json operator()(const std::optional<error::Rendered>& r) const { return r ? json(r->text) : json(nullptr); }
    json operator()(const error::Scope& s) const { return lease_scope_json(s.kind, s.path); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace

json error_details(const error::Error& error) {
  json out = json::object();
  const Row* row = row_of(error.variant());
  if (row == nullptr) return out;
  for (const Member& m : row->members) {
    if (m.key.empty()) break;
    if (!m.constant.empty()) {
      out[std::string(m.key)] = m.constant;
      continue;
    }
    const error::Value* value = error.field(m.field);
    if (value == nullptr)
      fatal_internal_error("details table names field `" + std::string(m.field) + "` that " +
                           std::string(error.name()) + " does not have");
    out[std::string(m.key)] = field_json(*value);
  }
  return out;
}

json Failure::details() const {
  struct Visitor {
    json operator()(const error::Error& e) const { return error_details(e); }
    json operator()(const Integrity& i) const { return i.report; }
    json operator()(const CommandLine& c) const { return c.details; }
  };
  return std::visit(Visitor{}, value_);
}

Failure working_copy_operation_failure(Failure failure, std::string_view operation_id_text) {
  json details = failure.details();
  if (!details.is_object()) fatal_internal_error("working-copy failure details must be a JSON object");
  // Operation failures already name an operation of their own; that one stays
  // and the working-copy operation goes beside it.
  const char* key = details.contains("operation_id") ? "requested_operation_id" : "operation_id";
  details[key] = std::string(operation_id_text);
  return Failure::command_line(std::string(failure.code()), failure.message(), std::move(details));
}

}  // namespace quorl::cli
