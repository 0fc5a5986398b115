/*
 * Holds the table of commands that the handoff prints and answers questions about a command by its
 * dotted name. A row joins its texts and repository requirement with one of sixteen shared
 * behaviours, and a separate list names the reads that may refresh the query index. Compile-time
 * checks tie these tables together, so an edit that upsets a count or a name stops the build. At
 * run time the functions at the end scan the same constants: derived_index_reconciliation
 * classifies a name, effective_profile builds on that, and output_limit_disposition decides from
 * the row's state and key texts.
 */
#include "load/command_guide.hpp"

#include <algorithm>
#include <array>

namespace quorl::load {
namespace {

// ---- the sixteen profiles, by name ----

constexpr CommandBehavior kAuthoritativeActorBootstrapEvent{
    "authoritative_actor_bootstrap_event", "always", "authoritative_event",
    "one_append_only_operation_committed_event", "required", "repository_actor_bootstrap", "event_id"};
// Differs from the bootstrap behaviour, apart from its name, only in asking for a registered
// Actor. "actor.register" cannot ask for that, since it is the command that creates one. Most of
// the writing commands share this behaviour, among them "workspace.restore", which changes a local
// file but records the change as an Event.
constexpr CommandBehavior kAuthoritativeActorEvent{
    "authoritative_actor_event", "always", "authoritative_event",
    "one_append_only_operation_committed_event", "required", "registered_actor", "event_id"};
// One behaviour for two paths of "checkpoint.create": a root capture publishes content only, a
// Workspace capture also an Event. The behaviour belongs to the command and not to a call, so its
// members name both outcomes and a reader has to pick by whether --workspace was given.
constexpr CommandBehavior kCheckpointCapture{
    "checkpoint_capture", "always", "content_addressed_or_authoritative_event",
    "root_capture_publishes_content_only_workspace_capture_also_publishes_event", "required", "repository_local_for_root_or_run_actor_for_workspace", "local_operation_id_or_event_id"};
// "object.get" changes something only when it writes a new file. Its state text is not one of the
// plain read-only ones, so output_limit_disposition treats a call that prints to standard output
// like one that writes a file.
constexpr CommandBehavior kConditionalObjectGet{
    "conditional_object_get", "conditional", "read_only_or_local_operational",
    "none_to_stdout_or_new_output_file_only", "required_only_for_filesystem_output", "repository_local_for_filesystem_output", "none_or_local_operation_id"};
// Storing a Blob publishes no Event, so the identity handed back is that of a local receipt. The
// key is still "required", which makes output_limit_disposition ask for it on a retry.
constexpr CommandBehavior kContentOperation{
    "content_operation", "always", "content_addressed_with_local_receipt",
    "content_identity_only_no_lifecycle_event", "required", "repository_local", "local_operation_id"};
// The index can be thrown away and built again, but replacing it still counts as a change: the
// state text is not a read-only one, and a key is required.
constexpr CommandBehavior kDerivedIndexRebuild{
    "derived_index_rebuild", "always", "derived_with_local_receipt",
    "replace_disposable_index_only", "required", "repository_local", "local_operation_id"};
// The four rows with this behaviour are also the four that need no repository. Its state text is
// one of the three that output_limit_disposition takes as proof that nothing was changed.
constexpr CommandBehavior kInstalledGuidance{
    "installed_guidance", "never", "installed_static_guidance",
    "none", "not_applicable", "none", "none"};
// Used for creating, removing and abandoning a Workspace and for materializing a Checkpoint. These
// change local state without an Event, so the result is found again by a local operation identity.
constexpr CommandBehavior kLocalOperation{
    "local_operation", "always", "local_operational",
    "local_state_only", "required", "repository_local", "local_operation_id"};
// The key is something to look up here, not something to spend, hence a text of its own instead of
// "required". output_limit_disposition returns on the state text before it looks at the key, so no
// retry key is asked for.
constexpr CommandBehavior kOperationPreflight{
    "operation_preflight", "never", "read_only_key_inspection",
    "none_and_reserves_nothing", "required_inspection_input", "registered_actor", "none"};
// Takes no new key, because the Event named on the command line already identifies the work. The
// two recovery behaviours share this key text, and output_limit_disposition answers it by asking
// for the recovery identity.
constexpr CommandBehavior kOperationRestore{
    "operation_restore", "conditional", "derived_reconciliation",
    "verify_authoritative_after_state_and_optionally_rebuild_index", "existing_operation_identity_required", "none", "event_id"};
// The second text does not say "never": 28 of the reads with this behaviour may refresh the
// disposable index first. It rules out changes to authoritative and local semantic state only.
// effective_profile gives those 28 a different published name, while the stored behaviour stays
// this one.
constexpr CommandBehavior kReadOnly{
    "read_only", "no_authoritative_or_local_semantic_state", "read_only",
    "none", "not_applicable", "none", "none"};
// The key may be left out, in which case the base name of the target directory serves. The key
// text therefore matches neither form of "required", and output_limit_disposition reports a
// possible change without asking for a retry key.
constexpr CommandBehavior kRepositoryInit{
    "repository_init", "always_plus_conditional_blank_root_guide", "repository_administrative",
    "repository_layout_and_format_marker_plus_optional_ordinary_source_guide", "optional_explicit_or_target_basename_fallback", "target_local", "local_operation_id"};
// Shares its state text with "init" but demands a key, so after lost output the two are answered
// differently: a migration needs its retry key, an initialization does not.
constexpr CommandBehavior kRepositoryMigration{
    "repository_migration", "always", "repository_administrative",
    "format_marker_only_plus_non_authoritative_local_receipt", "required", "repository_local", "local_operation_id"};
// Returns an identity of its own kind, the one "working-copy.recover" expects after
// --expected-operation. A local operation identity would not fit there.
constexpr CommandBehavior kWorkingCopyOperation{
    "working_copy_operation", "always", "local_operational",
    "registered_root_projection_only", "required", "registered_actor", "working_copy_operation_id"};
// Resumes work that was already recorded, so it names an existing operation instead of taking a
// new key, and needs no Actor.
constexpr CommandBehavior kWorkingCopyRecovery{
    "working_copy_recovery", "conditional", "local_operational_recovery",
    "resume_exact_recorded_after_state_only", "existing_operation_identity_required", "none", "working_copy_operation_id"};
// Matches the working copy recovery but for its name and the kind of identity. They stay separate
// because that identity names a Workspace operation here and a root operation there.
constexpr CommandBehavior kWorkspaceRecovery{
    "workspace_recovery", "conditional", "local_operational_recovery",
    "resume_exact_recorded_after_state_only", "existing_operation_identity_required", "none", "workspace_operation_id"};

// The rows refer to the constants directly and not to this array, so using a new behaviour in a
// row does not publish it: it has to be added here too, at its place by name and with the size
// raised. profiles_sorted checks the order, and each behaviour has a row count asserted further
// down.
constexpr std::array<CommandBehavior, 16> kProfiles = {
    kAuthoritativeActorBootstrapEvent, kAuthoritativeActorEvent, kCheckpointCapture, kConditionalObjectGet,
    kContentOperation,                 kDerivedIndexRebuild,     kInstalledGuidance, kLocalOperation,
    kOperationPreflight,               kOperationRestore,        kReadOnly,          kRepositoryInit,
    kRepositoryMigration,              kWorkingCopyOperation,    kWorkingCopyRecovery, kWorkspaceRecovery,
};

// Lets a row name its behaviour right after the command, although the struct keeps it last; the
// reordering happens in the return statement. The requirement defaults to Required, so only the
// five rows that differ spell it out: the four installed guidance commands and "init". A new
// command that works without a repository must pass its requirement, or it is published as needing
// one.
constexpr CommandGuideRow row(std::string_view name, const CommandBehavior& behavior, std::string_view usage,
                              std::string_view purpose,
                              RepositoryRequirement requirement = RepositoryRequirement::Required) {
  return CommandGuideRow{name, usage, purpose, requirement, behavior};
}

// ---- the rows, in published order ----

constexpr std::array<CommandGuideRow, kCommandGuideRows> kRows = {{
    row("load", kInstalledGuidance,
        "quorl load",
        "Print this installed capability handoff.", RepositoryRequirement::NotRequired),
    row("capabilities", kInstalledGuidance,
        "quorl capabilities",
        "Discover current versioned machine interfaces, schemas, and exact bounds without repository discovery.", RepositoryRequirement::NotRequired),
    row("lens", kReadOnly,
        "quorl lens [--no-open] [--port <PORT>]",
        "Launch a loopback-only visual inspector whose history collections use minimal newest-first derived pages without counting, replay, or index repair; exact detail commands retain their ordinary read semantics."),
    row("schema.list", kInstalledGuidance,
        "quorl schema list [--count] [--limit <1..100>] [--offset <N>]",
        "List installed JSON Schema identities, versions, and exact digests without repository discovery.", RepositoryRequirement::NotRequired),
    row("schema.show", kInstalledGuidance,
        "quorl schema show <NAME_OR_URN>",
        "Return one exact installed Draft-2020-12 schema by current short name or versioned URN.", RepositoryRequirement::NotRequired),
    row("init", kRepositoryInit,
        "quorl init [PATH] [--idempotency-key <KEY>]",
        "Initialize a format-14 native repository and safely publish QUORL.md only for an observed blank root; an omitted key uses the target directory basename.", RepositoryRequirement::TargetOnly),
    row("migrate", kRepositoryMigration,
        "quorl migrate --idempotency-key <KEY>",
        "Migrate formats 1 through 13 to format 14 after fsck."),
    row("working-copy.attach", kWorkingCopyOperation,
        "quorl working-copy attach --actor <ACTOR> --checkpoint <CHECKPOINT> [--expected-main-event <EVENT>] --idempotency-key <KEY>",
        "Register an exact root projection."),
    row("working-copy.status", kReadOnly,
        "quorl working-copy status",
        "Inspect root source, canonical, and recovery state."),
    row("working-copy.sync", kWorkingCopyOperation,
        "quorl working-copy sync --actor <ACTOR> --expected-main-event <EVENT> --idempotency-key <KEY>",
        "Synchronize a clean root to one observed main Event."),
    row("working-copy.recover", kWorkingCopyRecovery,
        "quorl working-copy recover --expected-operation <WORKING_COPY_OPERATION>",
        "Resume one exact retained root operation."),
    row("operation.log", kReadOnly,
        "quorl operation log [FILTERS]",
        "List authoritative Events as bounded Operations."),
    row("operation.show", kReadOnly,
        "quorl operation show <EVENT>",
        "Show one Operation with derived before and after views."),
    row("operation.preflight", kOperationPreflight,
        "quorl operation preflight --actor <ACTOR> --event-type <TYPE> --idempotency-key <KEY> --request-digest <HEX>",
        "Inspect key disposition without reserving it."),
    row("operation.restore", kOperationRestore,
        "quorl operation restore <EVENT> --to after",
        "Verify one authoritative after-state and reconcile only its index."),
    row("operation.compensate.release", kAuthoritativeActorEvent,
        "quorl operation compensate <EVENT> --actor <ACTOR> --idempotency-key <KEY> release",
        "Append a typed Lease or Intent release compensation."),
    row("operation.compensate.revert-accepted", kAuthoritativeActorEvent,
        "quorl operation compensate <EVENT> --actor <ACTOR> --idempotency-key <KEY> revert-accepted --change <CHANGE> --expected-main-event <EVENT>",
        "Start a forward Revert Integration compensation."),
    row("local-operation.list", kReadOnly,
        "quorl local-operation list [FILTERS] [--after <LOCAL_OPERATION>|--offset <N>] [--count] [--limit <1..1000>]",
        "List non-authoritative generic local receipts; count/offset mode adds offset-page metadata while legacy cursor mode retains next_cursor."),
    row("local-operation.show", kReadOnly,
        "quorl local-operation show <LOCAL_OPERATION>",
        "Show one bounded non-authoritative local receipt."),
    row("actor.register", kAuthoritativeActorBootstrapEvent,
        "quorl actor register --type <TOKEN> --name <TEXT> --idempotency-key <KEY> [METADATA]",
        "Register a provenance identity, not an authentication principal."),
    row("actor.show", kReadOnly,
        "quorl actor show <ACTOR>",
        "Show one registered Actor."),
    row("change.create", kAuthoritativeActorEvent,
        "quorl change create --actor <ACTOR> --intent <TEXT> --idempotency-key <KEY>",
        "Create one logical objective."),
    row("change.show", kReadOnly,
        "quorl change show <CHANGE>",
        "Show one Change."),
    row("change.list", kReadOnly,
        "quorl change list [--status <STATUS>] [--order <oldest-first|newest-first>] [--detail <full|summary>] [--expand <FIELD>...] [--count] [--limit <1..100>] [--offset <N>]",
        "List retained Changes; summary projection v1 bounds rich fields."),
    row("change.accept", kAuthoritativeActorEvent,
        "quorl change accept <CHANGE> --candidate <RUN> --actor <ACTOR> <SELECTION_DECLARATIONS> --idempotency-key <KEY>",
        "Select one Candidate and advance event-sourced main."),
    row("change.reject", kAuthoritativeActorEvent,
        "quorl change reject <CHANGE> --actor <ACTOR> [--reason <TEXT>] --idempotency-key <KEY>",
        "Reject a Change without deleting attempts."),
    row("change.supersede", kAuthoritativeActorEvent,
        "quorl change supersede <CHANGE> --by <CHANGE> --actor <ACTOR> [--reason <TEXT>] --idempotency-key <KEY>",
        "Supersede a Change without deleting attempts."),
    row("run.start", kAuthoritativeActorEvent,
        "quorl run start --change <CHANGE> --actor <ACTOR> --base-checkpoint <CHECKPOINT> [--mode <MODE>] --idempotency-key <KEY>",
        "Start one normal or speculative attempt from an explicit base."),
    row("run.show", kReadOnly,
        "quorl run show <RUN>",
        "Show one Run."),
    row("run.list", kReadOnly,
        "quorl run list [FILTERS] [--order <oldest-first|newest-first>] [--detail <full|summary>] [--count] [--limit <1..100>] [--offset <N>]",
        "List active, completed, and failed Runs; summary projection v1 bounds failure reasons."),
    row("run.context", kReadOnly,
        "quorl run context {--run <RUN>|--change <CHANGE> --actor <ACTOR> --base-checkpoint <CHECKPOINT>} [INTENT_FILTERS] [--document-version <1|2|3>] [--detail <summary|full>] [--expand <candidate|evidence>...]",
        "Return bounded existing/prospective Run context, relevant Runs, overlaps, and legal transitions; v2 summary is the default and optional records expand explicitly."),
    row("run.drift", kReadOnly,
        "quorl run drift <RUN> [--checkpoint <CHECKPOINT>] [--detail-limit <N>]",
        "Compare declared Intent and Leases with exact observed Run or Workspace state."),
    row("run.complete", kAuthoritativeActorEvent,
        "quorl run complete <RUN> --checkpoint <CHECKPOINT> [--candidate] --idempotency-key <KEY>",
        "Complete a Run, optionally atomically proposing a Candidate."),
    row("run.fail", kAuthoritativeActorEvent,
        "quorl run fail <RUN> [--checkpoint <CHECKPOINT>] [--reason <TEXT>] --idempotency-key <KEY>",
        "Retain a failed attempt and optional exact state."),
    row("workspace.create", kLocalOperation,
        "quorl workspace create --run <RUN> --idempotency-key <KEY>",
        "Materialize one local Run-bound Workspace."),
    row("workspace.show", kReadOnly,
        "quorl workspace show <WORKSPACE>",
        "Show one Workspace record and path."),
    row("workspace.status", kReadOnly,
        "quorl workspace status <WORKSPACE> [--document-version <1|2>] [--entries <changed|tracked|untracked|excluded|all>] [--limit <1..1000>] [--offset <N>] [--expected-observation <FINGERPRINT>]",
        "Return a bounded v2 summary or explicit guarded path page; v1 preserves full legacy output."),
    row("workspace.retention", kReadOnly,
        "quorl workspace retention [--inspect-source] [--measure-size] [--count] [--limit <1..100>] [--offset <N>]",
        "Return an always-paged conservative local-operational cleanup report; cleanup argv appears only for exact-safe unforced removal."),
    row("workspace.diff", kReadOnly,
        "quorl workspace diff <WORKSPACE> [--checkpoint <CHECKPOINT>]",
        "Compare selected live bytes with an explicit baseline."),
    row("workspace.restore", kAuthoritativeActorEvent,
        "quorl workspace restore <WORKSPACE> --path <PATH> --checkpoint <CHECKPOINT> --idempotency-key <KEY>",
        "Restore one tracked path with authoritative provenance."),
    row("workspace.recovery.status", kReadOnly,
        "quorl workspace recovery status <WORKSPACE>",
        "Inspect one Workspace recovery projection."),
    row("workspace.recovery.list", kReadOnly,
        "quorl workspace recovery list [--state <STATE>] [--count] [--limit <1..100>] [--offset <N>]",
        "List retained Workspace recovery work."),
    row("workspace.recovery.show", kReadOnly,
        "quorl workspace recovery show <WORKSPACE_OPERATION>",
        "Show one retained Workspace operation."),
    row("workspace.recover", kWorkspaceRecovery,
        "quorl workspace recover <WORKSPACE> --expected-operation <WORKSPACE_OPERATION>",
        "Resume one exact Workspace operation."),
    row("workspace.policy.show", kReadOnly,
        "quorl workspace policy show <WORKSPACE>",
        "Show the active Capture Policy."),
    row("workspace.policy.update", kAuthoritativeActorEvent,
        "quorl workspace policy update <WORKSPACE> <EDITS> [--expected-policy <POLICY>] --idempotency-key <KEY>",
        "Publish an exact tracked-set or exclusion update."),
    row("workspace.remove", kLocalOperation,
        "quorl workspace remove <WORKSPACE> [--force] --idempotency-key <KEY>",
        "Remove local Workspace state under dirty and handoff guards."),
    row("workspace.abandon", kLocalOperation,
        "quorl workspace abandon <WORKSPACE> --idempotency-key <KEY>",
        "Explicitly discard a Workspace despite the handoff guard."),
    row("capture-policy.show", kReadOnly,
        "quorl capture-policy show <POLICY> [--path <PATH>]...",
        "Inspect one immutable Capture Policy."),
    row("lease.acquire", kAuthoritativeActorEvent,
        "quorl lease acquire --run <RUN> --scope <SCOPE> --ttl <SECONDS> [--mode <MODE>] --idempotency-key <KEY>",
        "Acquire narrow advisory or exclusive path coordination."),
    row("lease.renew", kAuthoritativeActorEvent,
        "quorl lease renew <LEASE> --ttl <SECONDS> --idempotency-key <KEY>",
        "Extend an active Lease."),
    row("lease.release", kAuthoritativeActorEvent,
        "quorl lease release <LEASE> --idempotency-key <KEY>",
        "Release a Lease explicitly."),
    row("lease.list", kReadOnly,
        "quorl lease list [FILTERS] [--count] [--limit <1..100>] [--offset <N>]",
        "List retained Leases at one evaluation time."),
    row("lease.inspect", kReadOnly,
        "quorl lease inspect <LEASE>",
        "Inspect one Lease."),
    row("intent.reserve", kAuthoritativeActorEvent,
        "quorl intent reserve --run <RUN> --operation <TOKEN> --summary <TEXT> <ANCHORS> --idempotency-key <KEY>",
        "Declare advisory logical work separately from observed bytes."),
    row("intent.release", kAuthoritativeActorEvent,
        "quorl intent release <INTENT> --idempotency-key <KEY>",
        "Release one active Intent Reservation."),
    row("intent.list", kReadOnly,
        "quorl intent list [FILTERS] [--count] [--limit <1..100>] [--offset <N>]",
        "List retained Intent Reservations."),
    row("intent.overlaps", kReadOnly,
        "quorl intent overlaps [FILTERS]",
        "List deterministic active cross-Run overlaps."),
    row("evidence.attach", kAuthoritativeActorEvent,
        "quorl evidence attach --actor <ACTOR> --run <RUN> --checkpoint <CHECKPOINT> --type <TOKEN> --result <TOKEN> [METADATA] --idempotency-key <KEY>",
        "Attach external validation to one exact Checkpoint."),
    row("evidence.list", kReadOnly,
        "quorl evidence list [FILTERS] [--order <oldest-first|newest-first>] [--detail <full|summary>] [--expand <FIELD>...] [--count] [--limit <1..100>] [--offset <N>]",
        "List retained Evidence."),
    row("evidence.show", kReadOnly,
        "quorl evidence show <EVIDENCE>",
        "Show one Evidence record."),
    row("rationale.attach", kAuthoritativeActorEvent,
        "quorl rationale attach --actor <ACTOR> <SUBJECT> --kind <TOKEN> --text <TEXT> --idempotency-key <KEY>",
        "Attach a concise Actor declaration, not hidden reasoning."),
    row("rationale.show", kReadOnly,
        "quorl rationale show <RATIONALE>",
        "Show one Rationale."),
    row("rationale.list", kReadOnly,
        "quorl rationale list [FILTERS] [--detail <full|summary>] [--expand <FIELD>...] [--count] [--limit <1..100>] [--offset <N>]",
        "List retained Rationales."),
    row("context-manifest.attach", kAuthoritativeActorEvent,
        "quorl context-manifest attach --actor <ACTOR> <SUBJECT> --entry <JSON>... --idempotency-key <KEY>",
        "Attach bounded inert context references."),
    row("context-manifest.show", kReadOnly,
        "quorl context-manifest show <CONTEXT_MANIFEST>",
        "Show one Context Manifest."),
    row("context-manifest.list", kReadOnly,
        "quorl context-manifest list [FILTERS] [--detail <full|summary>] [--expand <FIELD>...] [--count] [--limit <1..100>] [--offset <N>]",
        "List retained Context Manifests."),
    row("selection.show", kReadOnly,
        "quorl selection show <ACCEPTANCE_EVENT>",
        "Show one Event-identified selection."),
    row("selection.list", kReadOnly,
        "quorl selection list [FILTERS] [--order <oldest-first|newest-first>] [--detail <full|summary>] [--expand <FIELD>...] [--count] [--limit <1..100>] [--offset <N>]",
        "List modern and honest legacy selection views."),
    row("candidate.list", kReadOnly,
        "quorl candidate list [FILTERS] [--detail <full|summary>] [--expand <FIELD>...] [--count] [--limit <1..100>] [--offset <N>]",
        "List retained Candidate Runs and dispositions."),
    row("candidate.compare", kReadOnly,
        "quorl candidate compare --change <CHANGE>",
        "Compare Candidate bases, results, patches, and exact Evidence."),
    row("relation.declare", kAuthoritativeActorEvent,
        "quorl relation declare --actor <ACTOR> --kind <KIND> <SUBJECT> <ANTECEDENT> --idempotency-key <KEY>",
        "Append one typed Actor-declared retry, derivation, dependency, or failure-fix relation."),
    row("relation.list", kReadOnly,
        "quorl relation list [FILTERS] [--count] [--offset <N>] [--limit <1..100>]",
        "List bounded declared and mechanically entailed relations in deterministic order; bounds.matched is the exact filtered total."),
    row("tag.create", kAuthoritativeActorEvent,
        "quorl tag create <NAME> --actor <ACTOR> --expected-main-event <EVENT> --idempotency-key <KEY>",
        "Explicitly attach one immutable general name to the exact expected canonical main Event and Checkpoint; no ordinary workflow creates Tags."),
    row("tag.show", kReadOnly,
        "quorl tag show <NAME>",
        "Show one authoritative immutable Tag and its creation Event, Actor, timestamp, target main Event, and target Checkpoint."),
    row("tag.list", kReadOnly,
        "quorl tag list [--count] [--limit <1..100>] [--offset <N>]",
        "List authoritative immutable Tags in lexical name order."),
    row("integration.start", kAuthoritativeActorEvent,
        "quorl integration start --change <CHANGE> --actor <ACTOR> --expected-main-event <EVENT> --source-candidate <RUN>... --idempotency-key <KEY>",
        "Freeze a deterministic multi-source Integration Plan."),
    row("integration.apply", kAuthoritativeActorEvent,
        "quorl integration apply <RUN> --idempotency-key <KEY>",
        "Publish a clean result or exact Conflict Set."),
    row("integration.show", kReadOnly,
        "quorl integration show <RUN>",
        "Show one Integration Run."),
    row("integration.list", kReadOnly,
        "quorl integration list [FILTERS] [--detail <full|summary>] [--expand <FIELD>...] [--count] [--limit <1..100>] [--offset <N>]",
        "List Integration Runs."),
    row("transplant", kAuthoritativeActorEvent,
        "quorl transplant --change <CHANGE> --actor <ACTOR> --expected-main-event <EVENT> --source-candidate <RUN> --idempotency-key <KEY>",
        "Freeze one accepted source Candidate onto current main."),
    row("revert", kAuthoritativeActorEvent,
        "quorl revert --change <CHANGE> --actor <ACTOR> --expected-main-event <EVENT> --source-acceptance-event <EVENT> --idempotency-key <KEY>",
        "Start an append-only inverse of one accepted transition."),
    row("conflict-set.show", kReadOnly,
        "quorl conflict-set show <CONFLICT_SET>",
        "Show one exact immutable Conflict Set."),
    row("conflict-set.list", kReadOnly,
        "quorl conflict-set list [--run <RUN>] [--unresolved-only] [--detail <full|summary>] [--expand <FIELD>...] [--count] [--limit <1..100>] [--offset <N>]",
        "List retained Conflict Sets."),
    row("conflict-resolution.resolve", kAuthoritativeActorEvent,
        "quorl conflict-resolution resolve --run <RUN> --actor <ACTOR> --resolution <JSON>... --idempotency-key <KEY>",
        "Resolve every exact fingerprint once."),
    row("conflict-resolution.list", kReadOnly,
        "quorl conflict-resolution list [FILTERS] [--detail <full|summary>] [--expand <FIELD>...] [--count] [--limit <1..100>] [--offset <N>]",
        "List exact reusable Resolutions."),
    row("explain", kReadOnly,
        "quorl explain <PATH> [--history|--at <CHECKPOINT>|--run <RUN>|--candidate <RUN>]",
        "Explain exact file or symlink provenance without reading live source."),
    row("query.select", kReadOnly,
        "quorl query select --selector <JSON> [--cursor <CURSOR>] [--limit <N>]",
        "Evaluate an explicitly versioned strict selector request against a frozen repository snapshot."),
    row("query.origin", kReadOnly,
        "quorl query origin <PATH> --before <CHECKPOINT> --at <CHECKPOINT> {--bytes <START:END>|--lines <START:END>|--hunk <N>}",
        "Attribute one exact byte, line, or diff-hunk range across two Checkpoints."),
    row("query.current-origin", kReadOnly,
        "quorl query current-origin <PATH> {--bytes <START:END>|--lines <START:END>|--hunk <N>} [--alternative-limit <N>]",
        "Join a current-main range to the accepted decision, Evidence, and retained alternatives."),
    row("query.correlate", kReadOnly,
        "quorl query correlate <BEFORE> <AFTER> [--path <PATH>] [BOUNDS]",
        "Derive bounded exact and modified move/copy candidates without changing Integration behavior."),
    row("query.regression", kReadOnly,
        "quorl query regression --good-event <EVENT> --bad-event <EVENT> [--observation <JSON>]...",
        "Advance a caller-driven canonical regression search without executing the test."),
    row("query.semantic-diff", kReadOnly,
        "quorl query semantic-diff <PATH> --before <CHECKPOINT> --at <CHECKPOINT> [--language auto|rust] [--offset <N>] [--limit <N>]",
        "Compare bounded Rust named definitions with exact immutable byte anchors and an exact byte fallback."),
    row("log", kReadOnly,
        "quorl log [FILTERS] [--order <oldest-first|newest-first>] [--detail <full|summary>] [--expand <FIELD>...] [--count] [--limit <1..100>] [--offset <N>]",
        "List semantic lifecycle Events in legacy causal or explicit timestamp-descending presentation order."),
    row("index.browse", kReadOnly,
        "quorl index browse <change|run|evidence|selection|event> [FILTERS] [--limit <1..100>] [--offset <N>]",
        "Read one minimal newest-first derived SQLite navigation page without replaying, repairing, or counting history."),
    row("index.rebuild", kDerivedIndexRebuild,
        "quorl index rebuild --idempotency-key <KEY>",
        "Rebuild disposable SQLite schema 11 from authority."),
    row("object.put", kContentOperation,
        "quorl object put [INPUT|-] --idempotency-key <KEY>",
        "Store exact bytes as a Blob."),
    row("object.get", kConditionalObjectGet,
        "quorl object get <OBJECT> [--output <NEW_FILE|->] [--idempotency-key <KEY>]",
        "Read canonical bytes or publish one new output file."),
    row("checkpoint.create", kCheckpointCapture,
        "quorl checkpoint create [--parent <CHECKPOINT>] [--workspace <WORKSPACE>] --idempotency-key <KEY>",
        "Capture an exact root or policy-selected Workspace state."),
    row("checkpoint.list", kReadOnly,
        "quorl checkpoint list [--run <RUN>] [--detail <full|summary>] [--expand <FIELD>...] [--count] [--limit <1..100>] [--offset <N>]",
        "List Checkpoints and explicit capture associations."),
    row("checkpoint.show", kReadOnly,
        "quorl checkpoint show <CHECKPOINT>",
        "Verify and show one exact Checkpoint."),
    row("checkpoint.materialize", kLocalOperation,
        "quorl checkpoint materialize <CHECKPOINT> <NEW_DESTINATION> --idempotency-key <KEY>",
        "Reconstruct exact source outside the repository root."),
    row("diff", kReadOnly,
        "quorl diff <BEFORE> <AFTER> [--path <PATH>]... [--patch]",
        "Compare two explicit Checkpoints deterministically."),
    row("fsck", kReadOnly,
        "quorl fsck",
        "Validate authoritative objects and history without repair."),
}};

// ---- what the table must satisfy ----

constexpr bool names_unique() {
  // Starts the inner index after the outer one, so a row is never compared with itself and a pair
  // is met once. 104 rows make 104 * 103 / 2 = 5356 comparisons, all done by the compiler.
  for (std::size_t i = 0; i < kRows.size(); ++i)
    for (std::size_t j = i + 1; j < kRows.size(); ++j)
      if (kRows[i].name == kRows[j].name) return false;
  return true;
}
// find_row returns the first match, so a second row with the same name could never be found by
// name, though the catalogue would still print it.
static_assert(names_unique());

// Checks only the first word, with its space, so "quorlx load" would fail. The rest cannot be
// derived from the dotted name: "operation.compensate.release" puts an Event and options between
// its words. Agreement between usage and name is therefore left to whoever edits a row.
constexpr bool usages_start_with_program_name() {
  for (const CommandGuideRow& r : kRows)
    if (!r.usage.starts_with("quorl ")) return false;
  return true;
}
static_assert(usages_start_with_program_name());

// The comparison is strict, so two behaviours with the same name fail as well as two in the wrong
// order. The order is by bytes: "working_copy_recovery" comes before "workspace_recovery" because
// 'i' sorts before 's'.
constexpr bool profiles_sorted() {
  for (std::size_t i = 1; i < kProfiles.size(); ++i)
    if (!(kProfiles[i - 1].profile < kProfiles[i].profile)) return false;
  return true;
}
static_assert(profiles_sorted());

// Compares the whole behaviour and not just its name. count_if returns a signed count, which the
// cast turns into the type the assertions compare with.
constexpr std::size_t rows_of(const CommandBehavior& profile) {
  return static_cast<std::size_t>(
      std::count_if(kRows.begin(), kRows.end(), [&](const CommandGuideRow& r) { return r.behavior == profile; }));
}
// The sixteen counts add up to 104, the number of rows. Adding a command means raising one of
// them, and moving a command to another behaviour changes two, so neither can happen unnoticed.
// The numbers say nothing about which rows are meant: two commands that trade behaviours keep
// every count as it was.
static_assert(rows_of(kInstalledGuidance) == 4);
// The 28 reconciling reads are among these, which leaves 29 rows published under the plain
// read-only profile.
static_assert(rows_of(kReadOnly) == 57);
static_assert(rows_of(kRepositoryInit) == 1);
static_assert(rows_of(kRepositoryMigration) == 1);
static_assert(rows_of(kWorkingCopyOperation) == 2);
static_assert(rows_of(kWorkingCopyRecovery) == 1);
static_assert(rows_of(kOperationPreflight) == 1);
static_assert(rows_of(kOperationRestore) == 1);
static_assert(rows_of(kAuthoritativeActorEvent) == 26);
static_assert(rows_of(kAuthoritativeActorBootstrapEvent) == 1);
static_assert(rows_of(kLocalOperation) == 4);
static_assert(rows_of(kWorkspaceRecovery) == 1);
static_assert(rows_of(kDerivedIndexRebuild) == 1);
static_assert(rows_of(kContentOperation) == 1);
static_assert(rows_of(kConditionalObjectGet) == 1);
static_assert(rows_of(kCheckpointCapture) == 1);

// Counts by the requirement stored in the row, regardless of the behaviour.
constexpr std::size_t rows_requiring(RepositoryRequirement requirement) {
  return static_cast<std::size_t>(std::count_if(
      kRows.begin(), kRows.end(), [&](const CommandGuideRow& r) { return r.repository_requirement == requirement; }));
}
// Splits the same 104 rows another way: 99 + 4 + 1. A new row that forgets its requirement falls
// under Required and raises the 99, so the count that has to be edited shows which default was
// taken.
static_assert(rows_requiring(RepositoryRequirement::Required) == 99);
static_assert(rows_requiring(RepositoryRequirement::NotRequired) == 4);
static_assert(rows_requiring(RepositoryRequirement::TargetOnly) == 1);

// The reads that may bring the disposable query index up to date before
// they answer.
constexpr std::string_view kReconcilingReads[] = {
    "actor.show",        "change.show",         "change.list",           "run.show",
    "run.list",          "lease.list",          "lease.inspect",         "intent.list",
    "intent.overlaps",   "evidence.list",       "evidence.show",         "rationale.show",
    "rationale.list",    "context-manifest.show", "context-manifest.list", "selection.show",
    "selection.list",    "candidate.list",      "candidate.compare",     "integration.show",
    "integration.list",  "conflict-set.show",   "conflict-set.list",     "conflict-resolution.list",
    "checkpoint.list",   "explain",             "log",                   "lens",
};
// Guards against a name dropped or added by accident. A deliberate change has to update this
// number together with the list.
static_assert(std::size(kReconcilingReads) == 28);

// A plain scan that works both in the compile-time checks and at run time. The pointer leads into
// the constant table, so it stays valid for the whole run and nobody frees it. The match is exact:
// an alias, a prefix such as "workspace", or an empty name gives null.
constexpr const CommandGuideRow* find_row(std::string_view name) {
  for (const CommandGuideRow& r : kRows)
    if (r.name == name) return &r;
  return nullptr;
}

// Every reconciling read is a read-only row, so the effective profile
// "read_only_with_index_reconciliation" holds exactly these 28 rows.
constexpr bool reconciling_reads_are_read_only_rows() {
  for (std::string_view name : kReconcilingReads) {
    // The null test catches a misspelled or removed command, the second test a command that
    // writes. Without them such a name would sit in the list without effect, because
    // effective_profile changes the profile of read-only rows only.
    const CommandGuideRow* r = find_row(name);
    if (r == nullptr || r->behavior != kReadOnly) return false;
  }
  return true;
}
// A read that turns into a writing command has to leave the list in the same edit, or the build
// stops here.
static_assert(reconciling_reads_are_read_only_rows());

}  // namespace

// These words are part of the published catalogue, where entry_json puts them under
// "repository_requirement"; a changed word changes the document.
std::string_view requirement_name(RepositoryRequirement requirement) {
  switch (requirement) {
    case RepositoryRequirement::Required:
      return "required";
    case RepositoryRequirement::NotRequired:
      return "not_required";
    case RepositoryRequirement::TargetOnly:
      return "target_only";
  }
  // Reached only by a value outside the three enumerators. It answers with the strictest word, so
  // a command is not presented as usable without a repository by mistake.
  return "required";
}

// Returns a view of the constant table in its written order. The catalogue keeps that order, so
// moving a row moves its entry in the document.
std::span<const CommandGuideRow> command_guide() { return kRows; }

// Null means that no row has this name. The catalogue uses that answer to find grammar leaves
// without an entry, so callers have to test the pointer.
const CommandGuideRow* find_command_guide_row(std::string_view name) { return find_row(name); }

// The behaviours as stored, sorted by profile name. The published variant for reads that reconcile
// the index is not among them, because effective_profile derives it.
std::span<const CommandBehavior> mutation_profile_behaviors() { return kProfiles; }

// Sorts a command into one of four cases by its name alone. The two names tested one by one change
// the index as part of their work and could not stand in the list, whose entries must be read-only
// rows. A name without a row is not reported as an error: it gets the same answer as a command
// that leaves the index alone, such as "fsck".
std::string_view derived_index_reconciliation(std::string_view name) {
  if (std::find(std::begin(kReconcilingReads), std::end(kReconcilingReads), name) != std::end(kReconcilingReads))
    return kReconcileBeforeQuery;
  if (name == "index.rebuild") return kExplicitRebuild;
  if (name == "operation.restore") return kRebuildAfterVerification;
  return kNoReconciliation;
}

// The profile a reader sees, as opposed to the one stored in the row. "run.show" is stored as
// read-only and stands in the reconciling list, so it gets the variant name; "run.context" is
// stored the same way but is not listed, so it keeps the plain name; "run.start" fails the first
// test and keeps its own.
std::string_view effective_profile(const CommandGuideRow& row) {
  if (row.behavior.profile == kReadOnly.profile && derived_index_reconciliation(row.name) == kReconcileBeforeQuery)
    return kReadOnlyWithIndexReconciliation;
  return row.behavior.profile;
}

// Tells what a caller must assume about a command's effects when its output hits the limit, and
// what a further attempt needs. The answer comes from the row's texts, so it is the same for each
// call of a command, whatever options were given. The texts are compared literally: a reworded
// state or key text in a behaviour above must be changed here as well, or the command falls into
// another case.
cli::OutputLimitDisposition output_limit_disposition(std::string_view identity) {
  const CommandGuideRow* r = find_row(identity);
  // An identity without a row is treated as a command that may have changed something and needs
  // its key for a retry. Taking it for a read would invite a blind repetition of a write that had
  // already happened.
  if (r == nullptr) return {.mutation_may_have_completed = true, .retry_key_required_after_mutation_ambiguity = true};
  const std::string_view state = r->behavior.state_class;
  // These three states promise no change to authoritative or local semantic state, so the default
  // answer is enough and the key text is not looked at. Reads that may refresh the index pass here
  // too, since their stored state is still "read_only"; repeating such a read does no harm to the
  // disposable index.
  if (state == "read_only" || state == "read_only_key_inspection" || state == "installed_static_guidance") return {};
  const std::string_view key = r->behavior.idempotency;
  // From here on a change is possible, and the key text decides how to go on. "run.start" has
  // "required" and gets the retry mark. "object.get" gets it as well, through its file output
  // text. "working-copy.recover" names an existing operation, so it gets the recovery mark and not
  // the retry mark. "init" matches none of the texts and reports only the possible change. The two
  // marks exclude each other, because one key text cannot equal both.
  return {.mutation_may_have_completed = true,
          .retry_key_required_after_mutation_ambiguity = key == "required" || key == "required_only_for_filesystem_output",
          .recovery_identity_required = key == "existing_operation_identity_required"};
}

}  // namespace quorl::load
