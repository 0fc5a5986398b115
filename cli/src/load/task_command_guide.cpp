/*
 * Publishes a fixed guide that pairs each kind of task with the commands for it. The command
 * tables come first; `kTaskCommandGuide` ties each of them to an id, a condition for use, a cost,
 * advice and a stop condition, and `task_command_guide` renders the entries in table order. The
 * commands are templates: angle brackets mark values the caller fills in, often with an identity
 * returned by an earlier command of the same table, so the order within a table carries meaning.
 * Nothing here runs a command.
 */
#include "load/task_command_guide.hpp"

namespace quorl::load {

namespace {

// These commands need no repository, which lets them come before all other tasks. `schema list`
// supplies the names that `schema show` takes.
constexpr std::array<std::string_view, 4> kDiscoverCommands = {
    "quorl load --json",
    "quorl capabilities --json",
    "quorl schema list --json",
    "quorl schema show <NAME_OR_URN> --json",
};

// The first two commands return the identities that the third one needs: `checkpoint create` gives
// `<INITIAL_CHECKPOINT>` and `actor register` gives `<ACTOR>`. The attach command carries no
// expected main Event because canonical main is still unborn at this point. The last two commands
// change no source and confirm the result.
constexpr std::array<std::string_view, 5> kBootstrapCommands = {
    "quorl checkpoint create --idempotency-key <INITIAL_CAPTURE_KEY> --json",
    "quorl actor register --type <ACTOR_TYPE> --name <ACTOR_NAME> --idempotency-key <ACTOR_KEY> --json",
    "quorl working-copy attach --actor <ACTOR> --checkpoint <INITIAL_CHECKPOINT> --idempotency-key <ATTACH_KEY> "
    "--json",
    "quorl working-copy status --json",
    "quorl fsck --json",
};

// Verification comes before migration because only clean formats are upgraded. `migrate` is the
// one mutation in this table and so the one command with an idempotency key; at format 14 it does
// nothing. `working-copy status` then reports the current main Checkpoint that the next command
// shows.
constexpr std::array<std::string_view, 5> kEstablishCommands = {
    "quorl fsck --json",
    "quorl migrate --idempotency-key <FORMAT_SPECIFIC_KEY> --json",
    "quorl working-copy status --json",
    "quorl checkpoint show <CURRENT_MAIN_CHECKPOINT> --json",
    "quorl actor show <ACTOR> --json",
};

// None of these commands takes an idempotency key, since none of them records anything. `run
// context` appears in three forms: by Run, by Change with Actor and base Checkpoint instead of a
// Run, and with full detail. The third form names both expansions, because the default returns
// summaries and counts without the nested records.
constexpr std::array<std::string_view, 11> kReadOnlyCommands = {
    "quorl run context --run <RUN> --json",
    "quorl run context --change <CHANGE> --actor <ACTOR> --base-checkpoint <CHECKPOINT> --json",
    "quorl run context --run <RUN> --detail full --expand candidate,evidence --json",
    "quorl run drift <RUN> --detail-limit <N> --json",
    "quorl query select --selector <SELECTOR_JSON> --limit <N> --json",
    "quorl query origin <PATH> --before <CHECKPOINT> --at <CHECKPOINT> <ONE_RANGE> --json",
    "quorl query current-origin <PATH> <ONE_RANGE> --alternative-limit <N> --json",
    "quorl query correlate <BEFORE> <AFTER> --path <PATH> <BOUNDS> --json",
    "quorl query regression --good-event <EVENT> --bad-event <EVENT> --observation <JSON> --json",
    "quorl query semantic-diff <PATH> --before <CHECKPOINT> --at <CHECKPOINT> --offset <N> --limit <N> --json",
    "quorl explain <PATH> --at <CHECKPOINT> --json",
};

// Follows one attempt from Change to finished Run. The commands that record something carry an
// idempotency key; the two that only inspect, `workspace policy show` and `workspace status`, do
// not. The Checkpoint captured from the Workspace is the one that Evidence and `run complete` must
// name, not the base given to `run start`. The last two commands are alternatives: a Run is either
// completed with a Candidate or failed with a reason.
constexpr std::array<std::string_view, 14> kOrdinaryChangeCommands = {
    "quorl change create --actor <ACTOR> --intent <OBJECTIVE> --idempotency-key <KEY>",
    "quorl run start --change <CHANGE> --actor <ACTOR> --base-checkpoint <CHECKPOINT> --idempotency-key <KEY>",
    "quorl workspace create --run <RUN> --idempotency-key <KEY>",
    "quorl workspace policy show <WORKSPACE> --json",
    "quorl lease acquire --run <RUN> --scope <NARROW_SCOPE> --ttl <SECONDS> --idempotency-key <KEY>",
    "quorl intent reserve --run <RUN> --operation <OPERATION> --summary <SUMMARY> <ANCHORS> --idempotency-key <KEY>",
    "quorl workspace status <WORKSPACE> --json",
    "quorl checkpoint create --workspace <WORKSPACE> [--parent <PREVIOUS_MILESTONE>] --idempotency-key <KEY>",
    "quorl evidence attach --actor <ACTOR> --run <RUN> --checkpoint <CHECKPOINT> --type <TYPE> --result <RESULT> "
    "--idempotency-key <KEY>",
    "quorl rationale attach --actor <ACTOR> --run <RUN> --kind <KIND> --text <TEXT> --idempotency-key <KEY>",
    "quorl intent release <INTENT> --idempotency-key <KEY>",
    "quorl lease release <LEASE> --idempotency-key <KEY>",
    "quorl run complete <RUN> --checkpoint <CHECKPOINT> --candidate --idempotency-key <KEY>",
    "quorl run fail <RUN> [--checkpoint <CHECKPOINT>] --reason <TEXT> --idempotency-key <KEY>",
};

// The first two commands are repeated for each alternative. Three approaches mean three `run
// start` calls with the same base Checkpoint, followed by three `workspace create` calls, one per
// Run. Sharing the base keeps the later comparison fair. The review at the end is attached by
// another Actor and names the exact Checkpoint that was reviewed.
constexpr std::array<std::string_view, 5> kSpeculationCommands = {
    "quorl run start --change <CHANGE> --actor <ACTOR> --base-checkpoint <SAME_EXPLICIT_BASE> --mode speculative "
    "--idempotency-key <KEY>",
    "quorl workspace create --run <EACH_RUN> --idempotency-key <KEY>",
    "quorl intent overlaps --json",
    "quorl candidate compare --change <CHANGE> --json",
    "quorl evidence attach --actor <REVIEWER_ACTOR> --run <RUN> --checkpoint <EXACT_RESULT> --type review --result "
    "<RESULT> --idempotency-key <KEY>",
};

// The order protects the accepted source. `change accept` moves history but not the root, so until
// `working-copy sync` has run, the accepted Workspace may be the only place where that source is
// checked out. The Workspace is therefore removed only after the sync and both status checks. The
// sync takes the Event returned by the acceptance, not one looked up later, so that a main moved
// in between is noticed.
constexpr std::array<std::string_view, 8> kSelectionCommands = {
    "quorl candidate compare --change <CHANGE> --json",
    "quorl change accept <CHANGE> --candidate <RUN> --actor <ACTOR> <SELECTION_DECLARATIONS> --idempotency-key <KEY> "
    "--json",
    "quorl selection show <ACCEPTANCE_EVENT> --json",
    "quorl working-copy sync --actor <ACTOR> --expected-main-event <RETURNED_MAIN_EVENT> --idempotency-key <KEY> "
    "--json",
    "quorl working-copy status --json",
    "quorl workspace status <ACCEPTED_WORKSPACE> --json",
    "quorl workspace remove <ACCEPTED_WORKSPACE> --idempotency-key <KEY>",
    "quorl fsck --json",
};

// Only the first command writes. It takes the expected main Event, so the Tag cannot land on a
// state other than the one the caller meant if main has moved. The remaining four read the Tag
// back by name, by list and through the two logs.
constexpr std::array<std::string_view, 5> kTagCommands = {
    "quorl tag create <NAME> --actor <ACTOR> --expected-main-event <CURRENT_MAIN_EVENT> --idempotency-key <KEY>",
    "quorl tag show <NAME> --json",
    "quorl tag list --count --limit <N> --offset <N> --json",
    "quorl log --event-type tag_created --json",
    "quorl operation log --event-type tag_created --json",
};

// The first three commands are alternative ways to begin, not steps in a row. `integration start`
// accepts several source Candidates, `transplant` takes one, and `revert` names an acceptance
// Event instead of a Candidate. All three freeze the destination through the expected main Event.
// The rest is common to them: apply, list and resolve conflicts, check the state, and create a
// Workspace once the Run is ready or resolved.
constexpr std::array<std::string_view, 8> kIntegrationCommands = {
    "quorl integration start --change <CHANGE> --actor <ACTOR> --expected-main-event <EVENT> --source-candidate "
    "<RUN>... --idempotency-key <KEY>",
    "quorl transplant --change <CHANGE> --actor <ACTOR> --expected-main-event <EVENT> --source-candidate <RUN> "
    "--idempotency-key <KEY>",
    "quorl revert --change <CHANGE> --actor <ACTOR> --expected-main-event <EVENT> --source-acceptance-event <EVENT> "
    "--idempotency-key <KEY>",
    "quorl integration apply <INTEGRATION_RUN> --idempotency-key <KEY>",
    "quorl conflict-set list --run <INTEGRATION_RUN> --unresolved-only --json",
    "quorl conflict-resolution resolve --run <INTEGRATION_RUN> --actor <ACTOR> --resolution <JSON>... "
    "--idempotency-key <KEY>",
    "quorl integration show <INTEGRATION_RUN> --json",
    "quorl workspace create --run <READY_OR_RESOLVED_RUN> --idempotency-key <KEY>",
};

// Goes from looking to acting: the commands that show an Event, a Local Operation or a Workspace
// recovery come before the two that recover. Recovery is bound to an expected operation instead of
// an idempotency key. Workspace and working-copy operations have separate commands, so an identity
// from one must not be passed to the other.
constexpr std::array<std::string_view, 6> kRecoveryCommands = {
    "quorl operation preflight --actor <ACTOR> --event-type <TYPE> --idempotency-key <KEY> --request-digest <DIGEST> "
    "--json",
    "quorl operation show <EVENT> --json",
    "quorl local-operation show <LOCAL_OPERATION> --json",
    "quorl workspace recovery show <WORKSPACE_OPERATION> --json",
    "quorl workspace recover <WORKSPACE> --expected-operation <WORKSPACE_OPERATION> --json",
    "quorl working-copy recover --expected-operation <WORKING_COPY_OPERATION> --json",
};

}  // namespace

// Binds each command table to its advice; the array order is the order of the published list.
// Designated initializers must follow the declaration order of `TaskCommands`, and a field left
// out would compile and be published with its default value. A new task needs its own command
// table, an entry here and a larger array size. `use_when` and `stop_if` form a pair: the first
// says when to start, the second when to halt before going on to the next command. Ids are not
// checked for duplicates.
const std::array<TaskCommands, 10> kTaskCommandGuide = {{
    {
        .id = "discover_installed_interface",
        .use_when = "before repository discovery or when the installed CLI may have changed",
        .cost_profile = "lowest; static installed data with no repository discovery",
        .commands = kDiscoverCommands,
        .guidance = "Use capabilities and exact versioned schemas to construct machine requests; load is static "
                    "guidance and contains no repository identities.",
        .stop_if = "A required interface or schema version is not advertised.",
    },
    {
        .id = "bootstrap_blank_repository",
        .use_when = "quorl init has created a new repository whose canonical main is unborn",
        .cost_profile = "one explicit root capture, Actor registration, and detached working-copy attachment",
        .commands = kBootstrapCommands,
        .guidance = "Capture the reviewed initial root, preserve the returned Checkpoint and Actor IDs, and attach "
                    "that exact Checkpoint as a detached baseline without expected-main-event. Canonical main remains "
                    "unborn until a Candidate is explicitly accepted.",
        .stop_if = "the root differs from the captured Checkpoint, recovery is required, or status is not clean and "
                   "recovery-free with canonical_state unborn and the captured applied Checkpoint",
    },
    {
        .id = "establish_exact_live_base",
        .use_when = "entering an existing native repository before trusting its root source",
        .cost_profile = "fsck is repository-wide authority verification; status and exact show commands are narrower",
        .commands = kEstablishCommands,
        // The printed handoff replaces this text with its version-14 wording.
        .guidance = "After clean authority verification, freeze the exact current-main update Event and Checkpoint "
                    "returned by status. Migration is a keyed no-op at format 14 and upgrades only clean formats 1 "
                    "through 13.",
        .stop_if = "fsck fails, upgrade or recovery remains required, the root is dirty, or its canonical state is "
                   "neither current nor the documented clean unborn exception.",
    },
    {
        .id = "targeted_read_only_context",
        .use_when = "an Actor needs only the smallest relevant history or source explanation",
        .cost_profile = "bounded and normally cheaper than broad logs, full Workspace scans, or fsck; immutable source "
                        "projections may verify bounded Trees, Checkpoints, and Blobs",
        .commands = kReadOnlyCommands,
        .guidance =
            "Prefer one entity, path, range, Run, Change, or explicit Checkpoint pair over broad logs. Run context "
            "version 3 defaults to Run summaries with exact candidate and evidence counts, so expand only the records "
            "you need, or request full detail with both expansions for the nested facts that version 1 returned. A "
            "query.select cursor freezes its snapshot and requires the identical selector. A list's or the top-level "
            "log's next_offset instead continues a live projection, so concurrent history or state changes can shift "
            "rows and cause skips or duplicates between calls. Active repository-backed pages serialize only the "
            "returned response items, and identity-first readers also defer rich output hydration, while filters, "
            "recovery derivation, Local Operation decoding, strict replay, and direct-history validation may inspect "
            "state off the page.",
        .stop_if = "A bound is exceeded, a cursor does not match the original request, an exact object is corrupt, or "
                   "a semantic result reports a non-complete status that the caller cannot handle.",
    },
    {
        .id = "ordinary_recorded_change",
        .use_when = "performing one implementation or documentation attempt",
        .cost_profile = "stateful; Workspace scans and captures scale with selected source, while external validation "
                        "cost belongs to the caller",
        .commands = kOrdinaryChangeCommands,
        .guidance = "Use a distinct stable key for each intended mutation, persist returned identities, work only "
                    "inside the Run-bound Workspace, quiesce external writers before capture, and attach Evidence only "
                    "to the exact state actually evaluated. Complete a successful result or fail the Run with its last "
                    "coherent Checkpoint; never erase an informative attempt.",
        .stop_if = "The explicit base is stale or unknown, Lease or Intent overlap needs coordination, Workspace "
                   "recovery is pending, or live state changes during capture.",
    },
    {
        .id = "parallel_speculation_and_review",
        .use_when = "exploring alternatives or requesting independent validation",
        .cost_profile = "parallel wall-clock opportunity with storage and validation cost proportional to retained "
                        "Runs and Workspaces",
        .commands = kSpeculationCommands,
        .guidance = "Create independent Runs and Workspaces rather than branches. Narrow Leases and logical Intent "
                    "make collisions visible; failed and unselected attempts remain provenance. A reviewer is another "
                    "Actor and must identify the exact Candidate state reviewed.",
        .stop_if = "Two exclusive Lease scopes overlap or the reviewer did not evaluate the named Checkpoint.",
    },
    {
        .id = "selection_and_root_handoff",
        .use_when = "choosing a retained Candidate and making its source the operational root",
        .cost_profile = "stateful and synchronization-heavy; perform once after bounded comparison and exact selection",
        .commands = kSelectionCommands,
        .guidance = "Record every evaluated/criterion/Evidence/Rationale fact or its explicit not-recorded "
                    "alternative. Acceptance changes history only; sync with the exact returned Event, require "
                    "clean/current/none and matching Event/Checkpoint, then remove the clean accepted Workspace.",
        .stop_if = "main moved, root source is dirty, recovery is pending, or the protected Workspace is the only "
                   "unapplied current source.",
    },
    {
        .id = "explicit_immutable_tag",
        .use_when = "a human or external Actor specifically requests a durable name for the exact current canonical "
                    "state",
        .cost_profile = "one guarded retry-safe authoritative Event plus optional read-only inspection",
        .commands = kTagCommands,
        .guidance = "Create a Tag only after an explicit request. Freeze current main first; the immutable Tag records "
                    "its own Event, declaring Actor and timestamp plus the exact target main Event and Checkpoint. "
                    "General Tag names are not release-version validation.",
        .stop_if = "the name already exists, current main differs from the expected Event, the Actor is unknown, or "
                   "the requested name is invalid",
    },
    {
        .id = "integration_transplant_or_revert",
        .use_when = "combining Candidates, transplanting one accepted implementation, or appending an inverse "
                    "transition",
        .cost_profile = "higher; applies exact Trees and may create and resolve bounded Conflict Sets before ordinary "
                        "validation",
        .commands = kIntegrationCommands,
        .guidance = "Freeze destination Event and source identities before apply. Resolve every exact current "
                    "fingerprint once; create a Workspace only from a ready or resolved authoritative Integration "
                    "result, then follow the ordinary validation, completion, selection, and root-handoff path.",
        .stop_if = "main changed, a source identity is invalid, the Conflict Set is incomplete, or Integration remains "
                   "planned or conflicted.",
    },
    {
        .id = "exact_retry_and_recovery",
        .use_when = "a mutating request or local publication had an ambiguous outcome",
        .cost_profile = "narrow identity-directed recovery; cheaper and safer than repeating unrelated work or "
                        "scanning broadly",
        .commands = kRecoveryCommands,
        .guidance = "First retry the byte-identical initiating request with its original scoped key. If typed "
                    "recovery is required, use only the exact identity returned by that attempt; inspect retained "
                    "Events, receipts, and journals instead of guessing or editing .quorl.",
        .stop_if = "The key binds a different request, the expected operation identity is missing or mismatched, "
                   "source is dirty, or integrity verification fails.",
    },
}};

Json task_command_guide() {
  // Starts as an explicit array, because a default-constructed value would be null and an empty
  // guide would then be printed as `null` instead of `[]`.
  Json out = Json::array();
  for (const TaskCommands& task : kTaskCommandGuide) {
    // The members are copied one by one, so a field added to `TaskCommands` stays out of the
    // published guide until it is named here. The command list goes through `texts_json` to become
    // a JSON array; the other five members are plain texts.
    out.push_back(Json{{"commands", texts_json(task.commands)},
                       {"cost_profile", task.cost_profile},
                       {"guidance", task.guidance},
                       {"id", task.id},
                       {"stop_if", task.stop_if},
                       {"use_when", task.use_when}});
  }
  return out;
}

}  // namespace quorl::load
