// What to do after a failure, what the program does not do, and where live
// help is: the error recovery hints, the limitations and the help section.
#include <span>
#include <string_view>

#include "load/guidance_sections.hpp"
#include "load/text_tables.hpp"

namespace quorl::load {
namespace {

using Texts = std::span<const std::string_view>;

// ---- error recovery hints ----

struct RecoveryHint {
  // A view, not a copy: the row refers to one of the code arrays below, which must outlive it.
  Texts codes;  // in the order a reader should consider them, not sorted
  // Prose for a reader, not a command to run as it stands: some rows join several commands with
  // words, and the output limit row points at fields of the error itself.
  std::string_view inspect;
  std::string_view action;
};

// A span needs an existing array to refer to, so each group of codes has its own named one at
// namespace scope, where it lasts as long as the program. Even a single code is held in an array,
// so "codes" has the same shape in every hint.
constexpr std::string_view kUsageCodes[] = {"CLI_USAGE"};
constexpr std::string_view kUpgradeCodes[] = {"REPOSITORY_UPGRADE_REQUIRED"};
constexpr std::string_view kKeyConflictCodes[] = {"IDEMPOTENCY_KEY_CONFLICT"};
// Kept apart from kWorkingCopyRecoveryCodes because the first step differs: here the identical
// request is retried under its original key before any recover command, while the other hint goes
// straight to recovering one exact operation ID.
constexpr std::string_view kOperationRecoveryCodes[] = {"OPERATION_RECOVERY_REQUIRED"};
constexpr std::string_view kWorkingCopyRecoveryCodes[] = {"WORKING_COPY_RECOVERY_REQUIRED"};
// Codes are grouped by remedy, not by spelling: SOURCE_CHANGED shares a row with the two DIRTY
// codes because the answer to all three is to quiesce writers and then resolve or capture the live
// changes.
constexpr std::string_view kDirtyCodes[] = {"WORKING_COPY_DIRTY", "WORKSPACE_DIRTY", "SOURCE_CHANGED"};
// One remedy serves all three: read the current main Event again, then restart the operation that
// was built on the older one.
constexpr std::string_view kStaleMainCodes[] = {"WORKING_COPY_MAIN_CONFLICT", "REF_UPDATE_CONFLICT",
                                                "INTEGRATION_MAIN_CONFLICT"};
constexpr std::string_view kNotAppliedCodes[] = {"CANONICAL_WORKSPACE_NOT_APPLIED"};
constexpr std::string_view kLeaseCodes[] = {"LEASE_CONFLICT"};
// Both codes lead to the same conflict set, which has to be shown again and resolved completely
// against its current fingerprints.
constexpr std::string_view kUnresolvedCodes[] = {"INTEGRATION_UNRESOLVED", "CONFLICT_FINGERPRINT_MISMATCH"};
// Separate from kQueryLimitCodes because the advice is opposite: a cursor is only continued with
// the identical selector, whereas a query that exceeds a limit has to be narrowed, which changes
// it.
constexpr std::string_view kSelectorCodes[] = {"INVALID_QUERY_SELECTOR", "QUERY_CURSOR_INVALID",
                                               "QUERY_CURSOR_MISMATCH"};
constexpr std::string_view kQueryLimitCodes[] = {"QUERY_LIMIT_EXCEEDED"};
constexpr std::string_view kSchemaCodes[] = {"SCHEMA_NOT_FOUND"};
// Not merged with kQueryLimitCodes, since this code can also follow a mutation. There the write
// may have completed although its output was too large, so the action splits reads from mutations.
constexpr std::string_view kOutputLimitCodes[] = {"MACHINE_OUTPUT_LIMIT_EXCEEDED"};
// Kept out of kIntegrityCodes because an index can be rebuilt once the authoritative data
// validates, while the codes in that group concern bytes that must be preserved as they are.
constexpr std::string_view kIndexCodes[] = {"INDEX_CORRUPT"};
constexpr std::string_view kIntegrityCodes[] = {"INTEGRITY_CHECK_FAILED", "OBJECT_CORRUPT", "INVALID_HISTORY"};

// Sixteen rows cover 25 codes, and each code appears in one row only, so a reader who scans for a
// code finds a single answer. A new code either joins the array whose remedy fits or gets its own
// array and row; an array without a row is never published.
constexpr RecoveryHint kRecoveryHints[] = {
    {kUsageCodes, "quorl <command> --help", "fix the invocation; use --json for the stable error envelope"},
    {kUpgradeCodes, "quorl fsck", "quiesce writers, require clean fsck, then run keyed quorl migrate"},
    {kKeyConflictCodes, "quorl operation log/show or quorl local-operation list/show",
     "do not change the request under an existing scoped key; choose a new key only for a genuinely new "
     "mutation"},
    {kOperationRecoveryCodes,
     "the original structured error; local-operation list/show, workspace recovery status/list/show, or "
     "working-copy status as appropriate to its command family",
     "retry the byte-identical initiating request with its original scoped key first; use workspace or "
     "working-copy recover only when typed status exposes the exact recovery operation identity"},
    {kWorkingCopyRecoveryCodes, "quorl working-copy status --json",
     "recover only the exact working-copy-operation ID from the initiating result or structured error"},
    {kDirtyCodes, "working-copy status or workspace status/diff",
     "quiesce writers and resolve or capture live changes deliberately; never overwrite them as disposable "
     "state"},
    {kStaleMainCodes, "quorl working-copy status --json",
     "refresh the exact current main Event and deliberately restart the stale operation"},
    {kNotAppliedCodes, "quorl working-copy status --json",
     "sync and verify the root at the accepted Event before removing the protected Workspace"},
    {kLeaseCodes, "quorl lease list --json and quorl lease inspect <LEASE> --json",
     "coordinate, narrow scope, wait for expiry, or release explicitly; do not bypass by editing history"},
    {kUnresolvedCodes, "quorl conflict-set show <SET> --json", "resolve the exact current fingerprint set completely"},
    {kSelectorCodes, "quorl schema show query-selector --json and the original frozen selector/cursor",
     "submit a schema-valid selector; continue a page only with the identical selector and frozen snapshot"},
    {kQueryLimitCodes, "quorl capabilities --json",
     "narrow the entity, path, range, traversal, observation set, or page instead of assuming a partial result"},
    {kSchemaCodes, "quorl schema list --json", "select an advertised short name or exact versioned URN"},
    {kOutputLimitCodes, "the structured error's command and maximum_bytes",
     "for read-only queries narrow or paginate; after a mutation follow its retry/recovery fields and never "
     "assume the write did not complete"},
    {kIndexCodes, "quorl fsck", "after authority validates, run keyed quorl index rebuild"},
    {kIntegrityCodes, "quorl fsck --json",
     "stop writers and preserve evidence; do not silently repair, discard, or replace authoritative bytes"},
};

// ---- limitations ----

constexpr std::string_view kLimitations[] = {
    "No Git storage, wrapper, compatibility workflow, branches, arbitrary Refs, mutable HEAD, forced canonical "
    "rewind, or implicit current Checkpoint.",
    "No remotes, networking, clone/fetch/push, distributed consensus, signing, Actor authentication, trust "
    "policy, or release authority.",
    "No agent, task, CI, test, build, scanner, or tool orchestration or execution; QUORL records external facts "
    "only.",
    "No semantic or LLM merge authority. semantic-diff is a bounded derived Rust syntax projection, not compiler "
    "semantics, macro expansion, rename proof, behavioral equivalence, or test evidence.",
    "No Windows support; WSL DrvFS/v9fs repositories are unsupported. Native Linux and macOS filesystem "
    "guarantees are required.",
    "No packfiles, delta compression, garbage collection, retention engine, storage tiering, sparse Workspaces, "
    "or partial replicas.",
    "No prompt, transcript, secret, complete environment, or container replay; Context Manifests are explicit "
    "inert declarations.",
    "No transactional snapshot of a tree being changed by external writers; callers must quiesce writers before "
    "capture, sync, and destructive cleanup.",
    "Evidence is unsigned and policy-neutral; Leases are cooperative and Intent matching is lexical and "
    "advisory.",
};

// ---- help ----

constexpr std::string_view kHelpCommand = "quorl <command> --help";
constexpr std::string_view kHelpFamily = "quorl <family> --help";
// Names three sources because the catalog gives the structure of the arguments, while accepted
// values and domain rules have to be looked up in live help, the schemas and the docs.
constexpr std::string_view kArgumentHelp =
    "the catalog enumerates every leaf, its parent-chain arguments, constraining argument groups, and listed "
    "conditional rules; vacuous zero_or_more derive groups are omitted; use live --help for current "
    "value-parser constraints and capabilities, versioned schemas, and normative docs for domain validation";
// The order matters: a command value is matched directly against the catalog names first, and the
// routing table serves only the documented aliases.
constexpr std::string_view kResponseCommands =
    "resolve normal envelope command values directly to command_catalog names; apply response_command_routing "
    "for documented compatibility aliases";
constexpr std::string_view kMachineOutput = "place --json before or after subcommands";

// Read-only commands that report what this document leaves out: the live
// state of one repository.
constexpr std::string_view kLiveRepositoryContext[] = {
    "quorl working-copy status --json",
    "quorl checkpoint show <CHECKPOINT> --json",
    "quorl actor show <ACTOR> --json",
    "quorl operation log --json",
    "quorl workspace recovery list --json",
    "quorl run context --run <RUN> --json",
    "quorl query select --selector <JSON> --limit <N> --json",
};

// Named for the reader; the program never opens them.
constexpr std::string_view kSourceReferences[] = {
    "docs/QUORL_PROJECT_BRIEF.md", "docs/QUORL_CAPABILITY_OVERVIEW.md", "docs/QUORL_ARCHITECTURE.md",
    "docs/QUORL_CLI.md",           "docs/QUORL_AI_WORKFLOW.md",         "docs/QUORL_FORMAT_V12.md",
    "docs/QUORL_QUERY_V1.md",      "docs/QUORL_SEMANTIC_QUERY_V1.md",   "docs/INSTALL_MACOS.md",
};

}  // namespace

// There is no lookup by code here; the whole table is published and matching is left to the
// reader.
Json error_recovery_hints_json() {
  Json out = Json::array();
  // The row for kDirtyCodes, for instance, becomes one object whose "codes" is an array of three
  // strings, beside its "inspect" and "action" texts. The JSON strings are copies, so the result
  // can be changed or extended without touching the constant tables.
  for (const RecoveryHint& hint : kRecoveryHints)
    out.push_back({{"codes", texts_json(hint.codes)}, {"inspect", hint.inspect}, {"action", hint.action}});
  return out;
}

// Eighteen literals form nine sentences, two to each. As in the other text tables, a missing comma
// would merge two neighbours without a compile error.
Json limitations_json() { return texts_json(kLimitations); }

// Five members are single strings and two are arrays. The angle brackets in the commands and the
// documentation paths are passed through as text; nothing here expands or checks them.
Json help_json() {
  // Each item must stay a pair that begins with its name, since that is what makes the JSON
  // library build an object from this list.
  return {
      {"command", kHelpCommand},
      {"family", kHelpFamily},
      {"argument_help", kArgumentHelp},
      {"response_commands", kResponseCommands},
      {"machine_output", kMachineOutput},
      {"live_repository_context", texts_json(kLiveRepositoryContext)},
      {"source_references", texts_json(kSourceReferences)},
  };
}

}  // namespace quorl::load
