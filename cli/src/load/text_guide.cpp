// The text guide: see text_guide.hpp for the shape every line keeps.
#include "load/text_guide.hpp"

namespace quorl::load {
namespace {

// One literal, split only around the em dash, which is written as its
// UTF-8 bytes so that the source stays ASCII.
constexpr std::string_view kTextGuide =
    R"guide(QUORL installed AI operating handoff (document schema 14)

PURPOSE
QUORL is native version control for autonomous Actors. It gives them exact source states, causal
development memory, safe parallel attempts, review facts, explicit decisions and recoverable
handoffs. It records what external Actors did, declared and decided; it does not start, schedule,
supervise or execute them.
This guide is a constant of the installed program and names no repository. The same contract is one
JSON document in the default output of load; the lower-case names below (ai_operating_model,
lifecycles, ...) are its sections.

CAPABILITY BOUNDARY
Implemented and focused-verified: exact source and history, isolated Workspaces, coordination,
Evidence, Rationale, Candidates, selection, native Integration, retry-safe Operations, recovery,
bounded agent-native queries, typed Relations, explicit immutable Tags and the comparison of Rust
named definitions. A Tag is created only by an explicit tag.create request, never as a side effect
of other work. Whether an aggregate suite passes, how healthy a repository is, what was accepted and
whether a root has converged are live repository facts that this static text does not claim.
Capabilities that are not implemented are listed in the JSON document.
Repository format: write 14, read 1..14, migrate 1..13. Index schema: 11.
Machine envelope schema: 1. Capabilities document: v7; immutable legacy schemas: v1..v6.
Supported platforms: native Linux and macOS filesystems with required atomic semantics.
Source boundary: an exact top-level .git is outside every new live source projection and is
preserved untouched. .agents, .codex, .github, a nested .git and every other dot path stay ordinary
source. Historical immutable states whose root holds a top-level .git stay inspectable, but are
refused as live projection bases, targets, parents and recovery sides.

AUTHORITY
Immutable content-addressed objects define exact source and immutable records.
Format-13 append-only Events define lifecycle, decisions, typed Relations, and explicit Tags.
A native Operation ID is the ID of its Event. SQLite indexes are disposable projections, rebuilt
from authority on demand. Workspaces, root state, journals and receipts are local operational state,
not history. Acceptance advances main; only an explicit working-copy sync changes the files of the
registered root.

AI OPERATING MODEL
The control loop of ai_operating_model, in order: discover the installed contract; verify authority
and freeze exact live identities; build the smallest task context; choose one Run, parallel
alternative Runs or native Integration; coordinate; capture and validate exact state; retain
learning and select; then synchronize and verify the root. Advance only when the explicit condition
of a step is met.
Use immutable identities as external memory, widen a query only for a named uncertainty, isolate
parallel hypotheses, ask for independent critique of an exact Checkpoint, retain failed attempts,
and keep mutation keys and Operation IDs across every ambiguous boundary.
A terminal failure, a read-only conclusion or a deliberate non-selection is a valid outcome and must
not force acceptance. Pure read-only work stops after bounded context, records no Run or Workspace,
and goes to the conditional handoff with its exact query inputs and frozen identities.

PARALLEL WORK
Parallelize the data plane: analysis, isolated Runs and Workspaces, builds, tests, scanners and
reviews over frozen inputs. Keep the control plane guarded: mutations, recovery, index repair and
canonical acceptance serialize where integrity requires it.
Use several Runs for alternatives within one Change, and separate Changes for objectives that can be
accepted independently. Edit the same file only in separate Workspaces, with narrow Leases, anchored
Intent, overlap inspection and a later native Integration. Integrate a stale Candidate in its own
still-open Change against the newly frozen destination; transplant a Candidate from another Change
that is already accepted. Bound fan-out so that writers are not starved. Details:
parallel_work_model.

WHY, EVIDENCE, AND HISTORY
Rationale stores concise durable conclusions, decisive constraints or Evidence, relevant rejected
alternatives and consequences )guide"
    "\xE2\x80\x94"
    R"guide( never hidden chain-of-thought. Evidence is an Actor's attestation
about one exact Run and Checkpoint; QUORL does not execute, authenticate or approve the check it
reports. Decision inputs must exist before selection. Choose the subject deliberately: Change, Run,
Candidate or Checkpoint, Source Anchor, Conflict Set. Never store secrets, credentials, private
reasoning or unbounded logs.
Read explain answers as observed, declared, attested, decided, derived or missing facts; respect
causal stage, ambiguity, bounds, pagination and fallback. A missing WHY stays missing; do not infer
it. Details: why_and_evidence_model, history_interpretation_model.

REASONING BOUNDARIES
Declarations, observed source projections, Evidence and selection are four different kinds of fact,
and none of them implies another. Derived indexes and local state are not authority. A semantic
comparison is syntax, not behaviour. Acceptance advances main but never edits the registered root.

COMMANDS
command_catalog enumerates every installed leaf with its parent-to-leaf arguments, its constraining
argument groups and its listed conditional rules; vacuous zero_or_more derive groups are omitted,
and global_arguments (--repository, --json, --human) apply to every leaf without being repeated.
Live --help stays authoritative for value-parser constraints; capabilities, versioned schemas and
the normative docs for domain validation. Resolve each command's mutation.profile through
mutation_profiles. An envelope's command normally equals the leaf's dotted name;
response_command_routing defines the closed exception and its success or pre-success-error
discriminator.
  quorl load --json
  quorl <family> --help
  quorl schema show query-selector --json

LIFECYCLES
The lifecycles of Changes, Runs, Integrations, Candidates, Leases, Intent Reservations, Conflict
Sets, retries, Workspace recovery and root projection states are listed in the JSON lifecycles
section, with their transitions and invariants. Each state there is the word the record's own
documents print.

TARGETED QUERIES
Prefer run context or drift, a strict selector with a small page, one exact path or range, or an
explicit Checkpoint pair over broad history. Keep selectors and frozen cursors across pages. Use
origin for exact range attribution, current-origin for accepted context, correlate for bounded move
or copy candidates, regression for caller-driven observations and semantic-diff for Rust syntax
changes.
  quorl run context --run <RUN> --json
  quorl run drift <RUN> --json
  quorl explain <PATH> --json
  quorl query select --selector <JSON> --limit <N> --json
Run Context v3 is the default. Expand candidate or evidence independently, and use
"--detail full --expand candidate,evidence" only when every nested record is needed; frozen v1 and
v2 stay available through "--document-version 1 or 2".
  quorl run context --run <RUN> --detail full --expand candidate,evidence --json
Every literal list command and top-level log accepts --count, --limit and --offset. Start at offset
0 with a small explicit limit, keep filters and limit stable, and follow next_offset until it is
null; request --count only when an exact total is worth its scan. Continuations follow a live
projection, so concurrent changes may skip or repeat rows. Active repository-backed pages serialize
only the returned items, and identity-first readers defer rich output hydration, while filters,
recovery derivation, Local Operation decoding, strict replay and direct-history validation may still
inspect off-page state.
  quorl change list --limit <N> --offset 0 --json
  quorl log --limit <N> --offset 0 --json
For minimal newest-first navigation use index browse with a small limit and offset. It returns
"count:null", witnesses positive immutable references and fields, the continuation identity and the
indexed frontier; it leaves lifecycle absence and status, membership, ordering, currentness and
completeness derived, and it neither replays history nor repairs or rebuilds the index. An exact
show, or an ordinary list or log command, answers questions that need their stronger semantics.
  quorl index browse run --limit <N> --offset 0 --json

SEMANTIC SOURCE COMPARISON
semantic-diff is a read-only, derived, syntactic comparison of Rust named definitions over two exact
immutable Checkpoints, with exact Blob byte anchors, explicit ambiguity, pagination, usage, bounds
and an exact byte fallback. It never expands macros, resolves types, names or calls, proves a rename
or behaviour, merges, executes tools or writes any state. "complete" does not imply that the page
has no next_offset.
  quorl query semantic-diff --before <OLD> --at <NEW> <PATH> --limit <N> --offset 0 --json

WORKFLOW
Start from exact bases and stable per-request keys; give each Run its own Workspace, narrow Leases
and anchored Intent.
  quorl working-copy status --json
  quorl change create --actor <ACTOR> --intent <TEXT> --idempotency-key <KEY> --json
  quorl run start --change <CHANGE> --actor <ACTOR> --base-checkpoint <CHECKPOINT> \
    --idempotency-key <KEY> --json
  quorl workspace create --run <RUN> --idempotency-key <KEY> --json
  quorl lease acquire --run <RUN> --scope <SCOPE> --ttl <SECONDS> --idempotency-key <KEY> --json
  quorl intent reserve --run <RUN> --operation <TEXT> --summary <TEXT> --path-scope <SCOPE> \
    --idempotency-key <KEY> --json
Quiesce writers, track new paths deliberately, capture exact Checkpoints, and attach validation and
independent review Evidence to the states actually checked.
  quorl workspace status <WORKSPACE> --json
  quorl workspace policy update <WORKSPACE> --track <PATH> --idempotency-key <KEY> --json
  quorl checkpoint create --workspace <WORKSPACE> --parent <PARENT> --idempotency-key <KEY> --json
  quorl evidence attach --actor <ACTOR> --run <RUN> --checkpoint <CHECKPOINT> --type <TYPE> \
    --result <RESULT> --idempotency-key <KEY> --json
  quorl rationale attach --actor <ACTOR> --run <RUN> --kind approach --text <TEXT> \
    --idempotency-key <KEY> --json
Complete success as a Candidate or retain the failure; compare Candidates, and select only when main
should advance, declaring evaluated Candidates, criteria, used Evidence and used Rationale or each
one's not-recorded flag.
  quorl run complete <RUN> --checkpoint <CHECKPOINT> --candidate --idempotency-key <KEY> --json
  quorl candidate compare --change <CHANGE> --json
  quorl change accept <CHANGE> --candidate <RUN> --actor <ACTOR> --evaluated-candidate <RUN> \
    --criterion <TEXT> --used-evidence <EVIDENCE> --rationales-not-recorded --idempotency-key <KEY> --json
Acceptance changes history only. Afterwards sync with the returned main Event, verify
"clean/current/none" (source, canonical and recovery state), then remove the accepted Workspace.
Without acceptance, report the retained outcome and the unchanged main, and never force a sync.
Recover only an exact Operation identity.
  quorl working-copy sync --actor <ACTOR> --expected-main-event <MAIN_EVENT> \
    --idempotency-key <KEY> --json
  quorl workspace remove <WORKSPACE> --idempotency-key <KEY> --json
  quorl fsck --json

BEST PRACTICES
The practices live in the JSON sections ai_operating_model (decision loop, capability amplifiers,
reasoning boundaries, identity memory, parallelism and completion rules), parallel_work_model (four
swarm topologies and the conflict path), why_and_evidence_model, history_interpretation_model,
task_command_guide and best_practices. Keep every base, parent, Event, Checkpoint and Operation
identity a command returns.
Never edit .quorl.

BLANK-ROOT GUIDE
init publishes QUORL.md only on an otherwise blank root, durably and without replacing anything, and
leaves an existing entry or a nonblank root as it is. A retry after a crash publishes the guide
bytes retained first, even if the installed template has changed since. The file is ordinary source:
neither authority nor a field of the init receipt.
Then review and capture the initial root, register an Actor, attach that exact Checkpoint as a
detached baseline without an expected main Event, and require clean, recovery-free, unborn status
before the first Change and Run. Later Checkpoints and root synchronization treat QUORL.md like any
other source.
  quorl init --json
  quorl checkpoint create --idempotency-key <KEY> --json
  quorl actor register --type <TYPE> --name <NAME> --idempotency-key <KEY> --json
  quorl working-copy attach --actor <ACTOR> --checkpoint <CHECKPOINT> --idempotency-key <KEY> --json
  quorl working-copy status --json

ERROR RECOVERY
Branch on the stable JSON error code, never on message text; error_recovery_hints says what to
inspect and do for each code. Retry an identical mutation with its original key. Recover only the
exact operation ID that was returned. Stop on dirty, blocked, identity-mismatched or corrupt state.
Rebuild only the disposable index, and only after the authoritative fsck succeeds.
  quorl operation show <OPERATION> --json
  quorl local-operation list --json
  quorl workspace recovery list --json
  quorl workspace recover <WORKSPACE> --expected-operation <WORKSPACE_OPERATION> --json
  quorl working-copy recover --expected-operation <WORKING_COPY_OPERATION> --json
  quorl index rebuild --idempotency-key <KEY> --json

LIMITATIONS
No Git, branches, HEAD, remotes, signing, orchestration, compiler-semantic or LLM merge authority,
Windows, garbage collection, sparse operation, or implicit repair of authoritative corruption.

HELP AND LIVE CONTEXT
quorl <command> --help
quorl capabilities --json
quorl schema list --json
quorl working-copy status --json
quorl run context --run <RUN> --json
This load document includes no live IDs or statuses; repository discovery was not performed.)guide";

}  // namespace

// Returns a view of the one static constant, so nothing is allocated or copied and the view stays
// valid for the life of the program. The size counts bytes, not characters: the em dash takes
// three. Escapes are not read inside a raw literal, so those bytes sit in an ordinary literal that
// the compiler joins to its neighbours. For the same reason the backslashes ending some command
// lines reach the reader as written. The text must start right after the opening parenthesis and
// end right before the closing one, or an extra line break becomes part of the output.
std::string_view text_guide() { return kTextGuide; }

}  // namespace quorl::load
