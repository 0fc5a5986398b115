/*
 * Declares the command-line grammar of the `workspace` group as constant tables and turns parsed
 * matches into typed argument structs. Each leaf command points to argument sets, each group
 * points to its subcommands, and kWorkspaceCommand is the root of the tree. Each read() then pulls
 * values out of the Matches by the same string ids that the tables declare, so an id, its value
 * type and its lookup have to change together. No table holds mutable state, and no read() looks
 * beyond its Matches.
 */
#include "grammar/commands/workspace.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace workspace_tables {

// Builds the leading ID argument shared by the commands that act on one Workspace. Their read()
// methods look it up as "id" with type WorkspaceId, so renaming it or changing its type here
// affects them all.
constexpr ArgSpec workspace_id_positional() { return positional("id", "ID", typed<workspace::WorkspaceId>()).as_required(); }

// In each option the first string is the id that read() looks up and the second is the long
// spelling on the command line. The shared key argument is put in its required form here, and
// read() finds it as "idempotency_key".
constexpr ArgSpec kCreateArgs[] = {
    option("run", "run", "RUN", typed<history::RunId>()).as_required(),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kCreateSets[] = {{"Create", kCreateArgs}};

constexpr ArgSpec kIdArgs[] = {workspace_id_positional()};
// Shared by `show`, `recovery status` and `policy show`, which take nothing but the ID. An
// argument added here would appear in all three, so a command that needs its own option needs its
// own set.
constexpr ArgSet kIdSets[] = {{"Workspace", kIdArgs}};

// The default of "2" lets read() treat document_version as required even when it was not typed.
// The 100 named in the help of limit is not a grammar default: without --limit the field stays
// empty, and whoever runs the command has to supply the number. The bounds 2 and 1000 both fit the
// std::uint16_t that read() asks for.
constexpr ArgSpec kStatusArgs[] = {
    workspace_id_positional(),
    option("document_version", "document-version", "DOCUMENT_VERSION", unsigned_value(1, 2))
        .with_default("2")
        .with_help("Version 2 is a bounded summary; version 1 preserves the full legacy response"),
    option("entries", "entries", "ENTRIES", enum_value(kEnum<WorkspaceStatusEntriesArgument>))
        .with_help("Include one bounded page in raw path-byte order"),
    option("limit", "limit", "LIMIT", unsigned_value(1, 1000))
        .with_requirements("entries")
        .with_help("Maximum page rows (default 100); raw path bytes can end a page sooner"),
    option("offset", "offset", "OFFSET", u64_value())
        .with_requirements("entries")
        .with_help("Skip this many matching paths in the observed ordering"),
    option("expected_observation", "expected-observation", "EXPECTED_OBSERVATION",
           typed<workspace::WorkspaceObservationFingerprint>())
        .with_help("Fail if observable status differs from this previous summary or page"),
};
constexpr ArgSet kStatusSets[] = {{"Status", kStatusArgs}};

// There is no ID here, as the report is not about one named Workspace. Both flags are independent
// and may be given together.
constexpr ArgSpec kRetentionArgs[] = {
    flag("inspect_source", "inspect-source")
        .with_help("Inspect policy-projected source against its exact clean baseline"),
    flag("measure_size", "measure-size").with_help("Measure descriptor-relative apparent and allocated disk usage"),
};
// Two sets on one command: its own flags and the shared pagination options.
// PaginationArguments::read() takes its values from the same Matches, so removing kPaginationSet
// here would leave that call without its declarations.
constexpr ArgSet kRetentionSets[] = {{"Retention", kRetentionArgs}, kPaginationSet};

// The checkpoint is optional here but required by `restore`: a comparison has a baseline to fall
// back on, while a restore has to name its source.
constexpr ArgSpec kDiffArgs[] = {
    workspace_id_positional(),
    option("checkpoint", "checkpoint", "CHECKPOINT", typed<CheckpointId>()),
};
constexpr ArgSet kDiffSets[] = {{"Diff", kDiffArgs}};

// The path is a named option, not a second positional, and takes an OS string so that bytes which
// are not UTF-8 can pass.
constexpr ArgSpec kRestoreArgs[] = {
    workspace_id_positional(),
    option("path", "path", "PATH", os_string_value()).as_required(),
    option("checkpoint", "checkpoint", "CHECKPOINT", typed<CheckpointId>()).as_required(),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kRestoreSets[] = {{"Restore", kRestoreArgs}};

// Without --state the list is not narrowed to one recovery state.
constexpr ArgSpec kRecoveryListArgs[] = {
    option("state", "state", "STATE", enum_value(kEnum<WorkspaceRecoveryStateArgument>)),
};
constexpr ArgSet kRecoveryListSets[] = {{"RecoveryList", kRecoveryListArgs}, kPaginationSet};

// The ID here names a recovery operation, not a Workspace, hence its own positional. kept_text
// keeps the argument as text, so read() asks for a std::string and converts it afterwards.
constexpr ArgSpec kRecoveryShowArgs[] = {
    positional("id", "ID", kept_text<workspace::WorkspaceRecoveryOperationId>()).as_required(),
};
constexpr ArgSet kRecoveryShowSets[] = {{"RecoveryShow", kRecoveryShowArgs}};

// Both the Workspace and the operation are demanded, so a bare `recover ID` is refused by the
// grammar and cannot resume whichever operation happens to be pending.
constexpr ArgSpec kRecoverArgs[] = {
    workspace_id_positional(),
    option("expected_operation", "expected-operation", "EXPECTED_OPERATION",
           kept_text<workspace::WorkspaceRecoveryOperationId>())
        .as_required(),
};
constexpr ArgSet kRecoverSets[] = {{"Recover", kRecoverArgs}};

// None of the four lists is required, so an update with only an ID and a key still parses with all
// of them empty. --expected-policy is optional too; without it the update carries no guard against
// a concurrent policy change.
constexpr ArgSpec kPolicyUpdateArgs[] = {
    workspace_id_positional(),
    repeated("track", "track", "PATH", os_string_value())
        .with_help("Track a present path; directories expand to their current descendants"),
    repeated("untrack", "untrack", "SCOPE", os_string_value())
        .with_help("Stop tracking an exact path or `PATH/**` prefix"),
    repeated("exclude", "exclude", "SCOPE", os_string_value())
        .with_help("Exclude an exact path or `PATH/**` prefix, including future entries"),
    repeated("include", "include", "SCOPE", os_string_value()).with_help("Remove one exact exclusion rule"),
    option("expected_policy", "expected-policy", "EXPECTED_POLICY", typed<capture_policy::CapturePolicyId>())
        .with_help("Compare-and-swap guard for concurrent policy changes"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kPolicyUpdateSets[] = {{"PolicyUpdate", kPolicyUpdateArgs}};

// --force is an ordinary flag: leaving it out gives false and is no parse error. Whether the
// Workspace may then be removed is not decided here.
constexpr ArgSpec kRemoveArgs[] = {
    workspace_id_positional(),
    flag("force", "force").with_help("Discard uncheckpointed or unreadable Workspace contents"),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kRemoveSets[] = {{"Remove", kRemoveArgs}};

// Has no --force, since the command itself is the explicit request to discard.
constexpr ArgSpec kAbandonArgs[] = {
    workspace_id_positional(),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kAbandonSets[] = {{"Abandon", kAbandonArgs}};

}  // namespace workspace_tables

// The extern declaration in the header gives this const object external linkage, which a
// namespace-scope const would otherwise lack. constinit makes the compiler reject an initialiser
// that needs run-time code, so the tables can point at each other without depending on
// initialisation order.
constinit const CommandSpec kWorkspaceCreateCommand{
    .name = "create",
    .about = "Create one retained Workspace rooted at an active Run's base Checkpoint",
    .arg_sets = workspace_tables::kCreateSets,
};

constinit const CommandSpec kWorkspaceShowCommand{
    .name = "show",
    .about = "Show one retained Workspace and its current clean baseline",
    .arg_sets = workspace_tables::kIdSets,
};

constinit const CommandSpec kWorkspaceStatusCommand{
    .name = "status",
    .about = "Summarize live Workspace state, or page exact byte-safe entries, without publishing source objects",
    .arg_sets = workspace_tables::kStatusSets,
};

constinit const CommandSpec kWorkspaceRetentionCommand{
    .name = "retention",
    .about = "Report conservative local Workspace retention and exact unforced cleanup commands",
    .arg_sets = workspace_tables::kRetentionSets,
};

constinit const CommandSpec kWorkspaceDiffCommand{
    .name = "diff",
    .about = "Compare the policy-projected Workspace with an exact Checkpoint",
    .arg_sets = workspace_tables::kDiffSets,
};

constinit const CommandSpec kWorkspaceRestoreCommand{
    .name = "restore",
    .about = "Restore one tracked path from an exact Checkpoint without following symlinks",
    .arg_sets = workspace_tables::kRestoreSets,
};

// Shares the name "status" with kWorkspaceStatusCommand. The two do not clash because this one is
// reached only through the `recovery` group.
constinit const CommandSpec kWorkspaceRecoveryStatusCommand{
    .name = "status",
    .about = "Inspect one Workspace's operational recovery state",
    .arg_sets = workspace_tables::kIdSets,
};

constinit const CommandSpec kWorkspaceRecoveryListCommand{
    .name = "list",
    .about = "List Workspaces that require recovery, cleanup, or operator attention",
    .arg_sets = workspace_tables::kRecoveryListSets,
};

constinit const CommandSpec kWorkspaceRecoveryShowCommand{
    .name = "show",
    .about = "Show one pending, cleanup, blocked, or completed Workspace operation",
    .arg_sets = workspace_tables::kRecoveryShowSets,
};

// A direct child of `workspace`, beside the `recovery` group and not inside it: `workspace
// recover` resumes an operation, while `workspace recovery` only inspects.
constinit const CommandSpec kWorkspaceRecoverCommand{
    .name = "recover",
    .about = "Resume exactly the Workspace operation named by --expected-operation",
    .arg_sets = workspace_tables::kRecoverSets,
};

constinit const CommandSpec kWorkspacePolicyShowCommand{
    .name = "show",
    .about = "Show the active content-addressed Capture Policy",
    .arg_sets = workspace_tables::kIdSets,
};

constinit const CommandSpec kWorkspacePolicyUpdateCommand{
    .name = "update",
    .about = "Atomically update tracked paths and exclusion scopes",
    .arg_sets = workspace_tables::kPolicyUpdateSets,
};

constinit const CommandSpec kWorkspaceRemoveCommand{
    .name = "remove",
    .about = "Remove a clean Workspace, or remove it regardless of local changes with --force",
    .arg_sets = workspace_tables::kRemoveSets,
};

constinit const CommandSpec kWorkspaceAbandonCommand{
    .name = "abandon",
    .about = "Explicitly discard a Workspace even when it protects the current accepted handoff",
    .arg_sets = workspace_tables::kAbandonSets,
};

namespace workspace_tables {
// A command defined above is reachable through `recovery` only if it is listed here.
constexpr const CommandSpec* kRecoverySubcommands[] = {&kWorkspaceRecoveryStatusCommand,
                                                       &kWorkspaceRecoveryListCommand, &kWorkspaceRecoveryShowCommand};
constexpr const CommandSpec* kPolicySubcommands[] = {&kWorkspacePolicyShowCommand, &kWorkspacePolicyUpdateCommand};
}  // namespace workspace_tables

// A group has subcommands and no argument sets of its own; options belong to the leaves.
constinit const CommandSpec kWorkspaceRecoveryCommand{
    .name = "recovery",
    .about = "Inspect pending and completed retry-safe Workspace operation recovery",
    .subcommands = workspace_tables::kRecoverySubcommands,
    .group = true,
};

constinit const CommandSpec kWorkspacePolicyCommand{
    .name = "policy",
    .about = "Show or atomically update the Workspace Capture Policy",
    .subcommands = workspace_tables::kPolicySubcommands,
    .group = true,
};

namespace workspace_tables {
// The whole group, in the order of its help.
constexpr const CommandSpec* kWorkspaceSubcommands[] = {
    &kWorkspaceCreateCommand,  &kWorkspaceShowCommand,     &kWorkspaceStatusCommand,   &kWorkspaceRetentionCommand,
    &kWorkspaceDiffCommand,    &kWorkspaceRestoreCommand,  &kWorkspaceRecoveryCommand, &kWorkspaceRecoverCommand,
    &kWorkspacePolicyCommand,  &kWorkspaceRemoveCommand,   &kWorkspaceAbandonCommand};
}  // namespace workspace_tables

// The entry point for the whole tree: the parser reaches `policy update`, for example, through
// kWorkspaceSubcommands, then kWorkspacePolicyCommand, then kPolicySubcommands.
constinit const CommandSpec kWorkspaceCommand{
    .name = "workspace",
    .about = "Create, inspect, restore, and remove retained operational Workspaces",
    .subcommands = workspace_tables::kWorkspaceSubcommands,
    .group = true,
};

}  // namespace grammar

// The pattern for the other readers: QUORL_TRY passes a failed lookup on to the caller, so a
// struct is returned only once its required values are present.
grammar::Read<WorkspaceCreateArguments> WorkspaceCreateArguments::read(const grammar::Matches& create) {
  auto run = QUORL_TRY(create.required<history::RunId>("run"));
  auto key = QUORL_TRY(create.required<std::string>("idempotency_key"));
  return WorkspaceCreateArguments{run, std::move(key)};
}

grammar::Read<WorkspaceShowArguments> WorkspaceShowArguments::read(const grammar::Matches& show) {
  return WorkspaceShowArguments{QUORL_TRY(show.required<workspace::WorkspaceId>("id"))};
}

grammar::Read<WorkspaceStatusArguments> WorkspaceStatusArguments::read(const grammar::Matches& status) {
  WorkspaceStatusArguments out;
  out.id = QUORL_TRY(status.required<workspace::WorkspaceId>("id"));
  out.document_version = QUORL_TRY(status.required<std::uint16_t>("document_version"));
  // Optional lookups are not wrapped in QUORL_TRY because absence is a valid result. `workspace
  // status ID` alone gives document_version 2 and leaves these four fields empty.
  out.entries = status.optional<WorkspaceStatusEntriesArgument>("entries");
  out.limit = status.optional<std::uint16_t>("limit");
  out.offset = status.optional<std::uint64_t>("offset");
  out.expected_observation = status.optional<workspace::WorkspaceObservationFingerprint>("expected_observation");
  return out;
}

grammar::Read<WorkspaceRetentionArguments> WorkspaceRetentionArguments::read(const grammar::Matches& retention) {
  WorkspaceRetentionArguments out;
  out.inspect_source = QUORL_TRY(retention.flag("inspect_source"));
  out.measure_size = QUORL_TRY(retention.flag("measure_size"));
  out.pagination = QUORL_TRY(PaginationArguments::read(retention));
  return out;
}

grammar::Read<WorkspaceDiffArguments> WorkspaceDiffArguments::read(const grammar::Matches& diff) {
  auto id = QUORL_TRY(diff.required<workspace::WorkspaceId>("id"));
  return WorkspaceDiffArguments{id, diff.optional<CheckpointId>("checkpoint")};
}

grammar::Read<WorkspaceRestoreArguments> WorkspaceRestoreArguments::read(const grammar::Matches& restore) {
  auto id = QUORL_TRY(restore.required<workspace::WorkspaceId>("id"));
  auto path = QUORL_TRY(restore.required<std::string>("path"));
  auto checkpoint = QUORL_TRY(restore.required<CheckpointId>("checkpoint"));
  auto key = QUORL_TRY(restore.required<std::string>("idempotency_key"));
  // The initialiser is positional and both path and key are std::string, so swapping them would
  // still compile. Keep this order equal to the field order of the struct.
  return WorkspaceRestoreArguments{id, std::move(path), checkpoint, std::move(key)};
}

grammar::Read<WorkspaceRecoveryStatusArguments> WorkspaceRecoveryStatusArguments::read(
    const grammar::Matches& status) {
  return WorkspaceRecoveryStatusArguments{QUORL_TRY(status.required<workspace::WorkspaceId>("id"))};
}

grammar::Read<WorkspaceRecoveryListArguments> WorkspaceRecoveryListArguments::read(const grammar::Matches& list) {
  WorkspaceRecoveryListArguments out;
  out.state = list.optional<WorkspaceRecoveryStateArgument>("state");
  out.pagination = QUORL_TRY(PaginationArguments::read(list));
  return out;
}

grammar::Read<WorkspaceRecoveryShowArguments> WorkspaceRecoveryShowArguments::read(const grammar::Matches& show) {
  // Has to be std::string, matching the kept_text declaration; the typed id is made from that text
  // on the next line.
  const auto text = QUORL_TRY(show.required<std::string>("id"));
  return WorkspaceRecoveryShowArguments{grammar::kept_text_as<workspace::WorkspaceRecoveryOperationId>(text)};
}

grammar::Read<WorkspaceRecoverArguments> WorkspaceRecoverArguments::read(const grammar::Matches& recover) {
  auto id = QUORL_TRY(recover.required<workspace::WorkspaceId>("id"));
  // As in `recovery show`, the operation id arrives as text, while the Workspace id beside it is
  // already typed.
  const auto text = QUORL_TRY(recover.required<std::string>("expected_operation"));
  return WorkspaceRecoverArguments{id, grammar::kept_text_as<workspace::WorkspaceRecoveryOperationId>(text)};
}

grammar::Read<WorkspacePolicyShowArguments> WorkspacePolicyShowArguments::read(const grammar::Matches& show) {
  return WorkspacePolicyShowArguments{QUORL_TRY(show.required<workspace::WorkspaceId>("id"))};
}

grammar::Read<WorkspacePolicyUpdateArguments> WorkspacePolicyUpdateArguments::read(const grammar::Matches& update) {
  WorkspacePolicyUpdateArguments out;
  out.id = QUORL_TRY(update.required<workspace::WorkspaceId>("id"));
  // Repeats accumulate in order: `--track a --track b` gives {"a", "b"}, and an option never given
  // gives an empty list. The four fields share one type, so a wrong id here would not be caught by
  // the compiler.
  out.track = update.list<std::string>("track");
  out.untrack = update.list<std::string>("untrack");
  out.exclude = update.list<std::string>("exclude");
  out.include = update.list<std::string>("include");
  out.expected_policy = update.optional<capture_policy::CapturePolicyId>("expected_policy");
  out.idempotency_key = QUORL_TRY(update.required<std::string>("idempotency_key"));
  return out;
}

grammar::Read<WorkspaceRemoveArguments> WorkspaceRemoveArguments::read(const grammar::Matches& remove) {
  auto id = QUORL_TRY(remove.required<workspace::WorkspaceId>("id"));
  // Asked for as a flag and not as a required value, because its absence means false.
  auto force = QUORL_TRY(remove.flag("force"));
  auto key = QUORL_TRY(remove.required<std::string>("idempotency_key"));
  return WorkspaceRemoveArguments{id, force, std::move(key)};
}

grammar::Read<WorkspaceAbandonArguments> WorkspaceAbandonArguments::read(const grammar::Matches& abandon) {
  auto id = QUORL_TRY(abandon.required<workspace::WorkspaceId>("id"));
  auto key = QUORL_TRY(abandon.required<std::string>("idempotency_key"));
  return WorkspaceAbandonArguments{id, std::move(key)};
}

}  // namespace quorl::cli
