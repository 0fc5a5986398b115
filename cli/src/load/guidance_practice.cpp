// How to work economically and in order: the efficiency model, the
// lifecycles of the records, the workflows and the best practices.
#include <span>
#include <string_view>

#include "load/guidance_sections.hpp"
#include "load/text_tables.hpp"

namespace quorl::load {
namespace {

using Texts = std::span<const std::string_view>;

// ---- efficiency ----

// Cheapest first; the fourth class alone begins with a record name.
constexpr std::string_view kRelativeCostOrder[] = {
    "static load, capabilities, and schema discovery",
    "one minimal index browse page, one-ID show, status, context, or small selector page",
    "bounded exact path/range/source projections over explicit identities",
    "Workspace status, diff, materialization, and capture over selected source",
    "repository-wide fsck or index rebuild and multi-source Integration",
};

// Adjacent literals join into one string and only a comma ends a rule: six rules here, several
// spread over many pieces. Dropping a comma would silently merge two rules, and the space closing
// a piece is what keeps its last word apart from the next. The first rule leans on the ranking in
// kRelativeCostOrder.
constexpr std::string_view kRoutingRules[] = {
    "Start with the cheapest command that can answer the task and move to broader authority scans only when "
    "required.",
    "Prefer exact IDs and explicit bases over discovery by mutable working-directory context.",
    "Use index browse for minimal newest-first navigation without authoritative coverage, and an ordinary list "
    "or log command or an exact show when authoritative semantics are required. Request the smallest truthful "
    "selector, path or range, detail bound, alternative limit, and page. Continue a frozen query only with the "
    "cursor it returned. Treat offset-based next_offset values as live, and tolerate or deduplicate the rows "
    "that concurrent changes of the projection skip or repeat.",
    "Parallelize independent Runs and reviewer validation outside QUORL; never let concurrent writers share one "
    "Workspace.",
    "Run external tools before capture and attach only their exact-Checkpoint result, so failed retries do not "
    "require recapturing unrelated source.",
    "Preserve mutation keys and Operation identities immediately; exact replay or recovery avoids expensive and "
    "unsafe reconstruction.",
};

// ---- lifecycles ----

struct Lifecycle {
  // Emitted as the record's name, and the one member that tells the entries apart, so it has to be
  // unique across kLifecycles and the entry lifecycles_json adds by hand.
  std::string_view name;
  // A non-owning view, as are the two below. It stays valid because the tables are constants at
  // namespace scope; a row must not point at a temporary list. The length comes from the array, so
  // adding a string to a table needs no other edit.
  Texts states;
  Texts transitions;
  Texts invariants;
};

// The last three are the terminal decisions that the transitions mention without naming. An open
// Change can reach one directly, without passing through active.
constexpr std::string_view kChangeStates[] = {"open", "active", "accepted", "rejected", "superseded"};
// In these strings "a|b" means either state and the arrow leads to the next one. They are prose
// for the reader: nothing here checks them against the state table, so renaming a state means
// editing both.
constexpr std::string_view kChangeTransitions[] = {"open -> active when a Run starts",
                                                   "open|active -> one terminal decision"};
constexpr std::string_view kChangeInvariants[] = {"terminal Changes do not reopen", "all attempts remain retained"};

// Both transitions leave active and none leads out of completed or failed, so another attempt is
// another Run. The Candidate table takes over from completed, its identity being the ID of the
// completed Run.
constexpr std::string_view kRunStates[] = {"active", "completed", "failed"};
constexpr std::string_view kRunTransitions[] = {"active -> completed", "active -> failed"};
constexpr std::string_view kRunInvariants[] = {"base Checkpoint is explicit",
                                               "Candidate status is atomic with completion",
                                               "failed state may retain a descendant Checkpoint"};

// Nonterminal in the transitions covers planned, ready, conflicted and resolved. A conflict-free
// Integration goes planned, ready, completed; a conflicting one goes planned, conflicted,
// resolved, completed. There is no direct step from planned to completed.
constexpr std::string_view kIntegrationStates[] = {"planned",  "ready",     "conflicted",
                                                   "resolved", "completed", "failed"};
constexpr std::string_view kIntegrationTransitions[] = {
    "planned -> ready|conflicted on apply",
    "conflicted -> resolved after exact complete Resolution coverage",
    "ready|resolved -> completed after ordinary Run completion",
    "nonterminal -> failed",
};
// The first rule matches the step in kIntegrationSteps that creates a Workspace only at ready or
// resolved; change the two together.
constexpr std::string_view kIntegrationInvariants[] = {"Workspace creation is allowed only at ready or resolved",
                                                       "result ancestry includes destination and sources"};

// The four states after proposed are the dispositions, set by the decision on the whole Change and
// not one Candidate at a time. Unselected has no counterpart among the Change states, where it
// would describe nothing.
constexpr std::string_view kCandidateStates[] = {"proposed", "accepted", "unselected", "rejected", "superseded"};
constexpr std::string_view kCandidateTransitions[] = {"proposed -> disposition through the whole-Change decision"};
constexpr std::string_view kCandidateInvariants[] = {"identity is the completed Run ID",
                                                     "no Candidate object or retroactive promotion",
                                                     "alternatives remain queryable"};

// Released comes from an Event, whereas expired follows from the deadline passing. Renewing is a
// step from active to active that moves the deadline, so it adds no state.
constexpr std::string_view kLeaseStates[] = {"active", "released", "expired"};
constexpr std::string_view kLeaseTransitions[] = {"active -> released by Event",
                                                  "active -> expired derivatively at deadline",
                                                  "active -> active with a later deadline on renew"};
// Finishing a Run leaves its Leases active until released or expired, which is why
// kOrdinaryChangeSteps lists releasing them as a step of its own.
constexpr std::string_view kLeaseInvariants[] = {"Run completion does not release a Lease",
                                                 "exclusive cross-Run overlap blocks acquisition"};

// Unlike a Lease, a reservation has no deadline state: without a release Event it ends when its
// Run terminates. Overlap also differs, being advisory here and blocking for an exclusive Lease
// held across Runs.
constexpr std::string_view kIntentStates[] = {"active", "released", "ended"};
constexpr std::string_view kIntentTransitions[] = {"active -> released by Event",
                                                   "active -> ended derivatively when its Run terminates"};
constexpr std::string_view kIntentInvariants[] = {"overlap is advisory", "summary text is not matcher input"};

// With three fingerprints, resolved takes three declarations, one for each; two leave the set
// unresolved. The Integration table's step from conflicted to resolved rests on the same complete
// coverage.
constexpr std::string_view kConflictSetStates[] = {"unresolved", "resolved"};
constexpr std::string_view kConflictSetTransitions[] = {
    "unresolved -> resolved after exactly one declaration per fingerprint"};
constexpr std::string_view kConflictSetInvariants[] = {
    "provisional Trees and marker files are not resolved authority",
    "reuse requires a causally prior matching authoritative Resolution"};

// These classify a key against a request instead of marking stages in a life. For example, key K
// sent again with the same request is an exact_replay and returns the original result; K with a
// changed request in the same scope is a conflict.
constexpr std::string_view kRetryStates[] = {"unused", "exact_replay", "conflict"};
constexpr std::string_view kRetryTransitions[] = {
    "an initiating write publishes one result or no authoritative Event"};
constexpr std::string_view kRetryInvariants[] = {"same scoped key and request returns the original result",
                                                 "different request under the same scope and key conflicts"};

// The transition names no pair of states because recovery is tied to one expected operation ID.
// Blocked keeps both source and journal, leaving the choice to an explicit decision.
constexpr std::string_view kRecoveryStates[] = {"none", "required", "published_cleanup", "blocked"};
constexpr std::string_view kRecoveryTransitions[] = {"recover only the exact expected workspace-operation ID"};
constexpr std::string_view kRecoveryInvariants[] = {"never auto-capture dirty bytes",
                                                    "blocked preserves source and journal for an explicit decision"};

// The first nine, whose states are one list each.
constexpr Lifecycle kLifecycles[] = {
    {"change", kChangeStates, kChangeTransitions, kChangeInvariants},
    {"run", kRunStates, kRunTransitions, kRunInvariants},
    {"integration", kIntegrationStates, kIntegrationTransitions, kIntegrationInvariants},
    {"candidate", kCandidateStates, kCandidateTransitions, kCandidateInvariants},
    {"lease", kLeaseStates, kLeaseTransitions, kLeaseInvariants},
    {"intent_reservation", kIntentStates, kIntentTransitions, kIntentInvariants},
    {"conflict_set", kConflictSetStates, kConflictSetTransitions, kConflictSetInvariants},
    {"operation_retry", kRetryStates, kRetryTransitions, kRetryInvariants},
    {"workspace_recovery", kRecoveryStates, kRecoveryTransitions, kRecoveryInvariants},
};

// The repository-root working copy: its status has three independent parts,
// so its states are three lists. Its recovery knows three states; only a
// Workspace's recovery can also be blocked.
constexpr std::string_view kProjectionSourceStates[] = {"unregistered", "clean", "dirty"};
// Unregistered occurs here and among the source states as well, so the lists must stay under
// separate keys; merged into one, the word would no longer say which part it describes. A status
// takes one value from each list, such as dirty, behind and none.
constexpr std::string_view kProjectionCanonicalStates[] = {"unborn", "unregistered", "detached", "current",
                                                           "behind"};
constexpr std::string_view kProjectionRecoveryStates[] = {"none", "required", "published_cleanup"};
// Actions instead of arrows, since a state here is a combination of three values and no single
// name could stand on either side of an arrow.
constexpr std::string_view kProjectionTransitions[] = {"attach an exact baseline",
                                                       "sync a clean root with an exact expected main Event",
                                                       "recover one exact retained operation"};
// Because acceptance leaves the root alone, the root can be behind after it; the sync step in
// kOrdinaryChangeSteps and the accept_vs_sync practice both follow from this rule.
constexpr std::string_view kProjectionInvariants[] = {"root bytes are operational, not authority",
                                                      "acceptance never edits the root"};

// ---- workflows ----

struct Workflow {
  std::string_view name;
  // Read as a sequence: later steps use what earlier ones produced, so the order of the strings is
  // part of the meaning.
  Texts steps;
};

// Capture precedes Evidence because Evidence is attached to an exact Checkpoint. Acceptance
// precedes sync because sync takes the main Event that acceptance returned, and the Workspace is
// removed only after the root has been verified.
constexpr std::string_view kOrdinaryChangeSteps[] = {
    "inspect working-copy status, current main Event and Checkpoint, and Actor",
    "create a Change and start one or more Runs from explicit base Checkpoints using distinct stable keys",
    "create one Workspace per Run; inspect its Capture Policy; acquire narrow Leases and reserve anchored Intent",
    "let external Actors work, then quiesce writers and run external formatting, linting, tests, and review",
    "track new paths deliberately and capture the exact Workspace Checkpoint with an explicit parent policy",
    "attach exact-Checkpoint Evidence, concise Rationale, and opt-in Context when useful",
    "release Intent and Leases; complete as Candidate or retain a failed attempt",
    "compare Candidates and accept with explicit recorded or not-recorded selection declarations",
    "sync the registered root with the returned main Event; verify clean, current, and recovery-free; then "
    "remove the clean accepted Workspace",
    "finish with fsck and working-copy status",
};

constexpr std::string_view kParallelRunsSteps[] = {
    "start independent normal or speculative Runs from explicit bases instead of creating branches",
    "use separate Workspaces, narrow Leases, and anchored Intent Reservations to expose overlap early",
    "retain failed and unselected attempts",
    "use a different registered Actor to attach review or validation Evidence to each exact Candidate result",
    "compare Candidates before an explicit selection decision",
};

// Kept apart from the ordinary workflow, which has no Tag step, in line with the
// explicit_tags_only practice. The main Event is frozen before the Tag is created because the
// creation passes it as the expected one, and a retry must repeat it unchanged.
constexpr std::string_view kTaggingSteps[] = {
    "receive a specific request to create a named Tag; never infer one from completion, acceptance, "
    "synchronization, or packaging",
    "freeze and verify the exact current canonical main Event and Checkpoint",
    "create the Tag once with the declaring Actor, exact expected main Event, and one stable retry key",
    "inspect the returned Tag Event and immutable target pair; retry only the byte-identical request",
};

// Start and apply are two different requests, so each has its own key; sharing one within a scope
// would meet the conflict rule in kRetryInvariants. The steps then follow the Integration states,
// with the conflict step applying only when apply ends in conflicted.
constexpr std::string_view kIntegrationSteps[] = {
    "freeze current main with its exact update Event and exact source Candidate identities",
    "start integration, transplant, or revert with a stable key, then apply with a distinct key",
    "if conflicted, inspect the Conflict Set and resolve every fingerprint exactly once",
    "create a Workspace only after state is ready or resolved",
    "validate, optionally capture further edits, complete the same Integration Run as Candidate, then use "
    "ordinary selection and root handoff",
};

// Preserving identities comes first because the next two steps consume them: a retry needs the
// original key, and a recover command needs the exact expected operation.
constexpr std::string_view kRecoverySteps[] = {
    "preserve every returned Event, local-operation, workspace-operation, and working-copy-operation identity",
    "retry the identical initiating request with its original stable key after an ambiguous outcome",
    "use typed recover commands only with the exact retained expected-operation identity",
    "stop on blocked, dirty, corrupt, or identity-mismatched state; inspect retained authority and local "
    "journals instead of guessing",
    "never edit .quorl manually or treat index rebuild as history repair",
};

constexpr Workflow kWorkflows[] = {
    {"ordinary_recorded_change", kOrdinaryChangeSteps},
    {"parallel_runs_and_independent_review", kParallelRunsSteps},
    {"explicit_tagging", kTaggingSteps},
    {"integration", kIntegrationSteps},
    {"recovery", kRecoverySteps},
};

// ---- best practices ----

struct Practice {
  // Names the entry for programs. document_json appends one more practice with these same two
  // members, so a change to the emitted shape must be made there too, and its id
  // exact_git_source_boundary must not be used here.
  std::string_view id;
  std::string_view guidance;
};

// The order here is the order printed. Several entries restate rules found in the tables above,
// among them stable_keys, coordination and accept_vs_sync, so a change of rule has to reach both
// places.
constexpr Practice kBestPractices[] = {
    {"targeted_queries",
     "Request the smallest entity, Run, path, byte or line range, explicit Checkpoint pair, and page that "
     "answers the task; preserve frozen cursors and exact bases across pagination."},
    {"explicit_base",
     "Freeze every Run's base Checkpoint explicitly; canonical main is never an implicit base or HEAD."},
    {"explicit_parent",
     "For an ordinary linear capture sequence, pass the previous milestone as --parent; omitted ordinary parents "
     "deliberately return to the Run base. Integration Workspaces retain their own chaining rule."},
    {"stable_keys",
     "Choose one stable key per intended mutation, persist it outside ambiguous process output, and reuse it "
     "only for the byte-identical request."},
    {"parallel_runs",
     "Model alternatives as parallel normal or speculative Runs and retain failures; do not create branches."},
    {"coordination",
     "Acquire the narrowest truthful Lease, renew it before expiry, and reserve Intent with exact targets, path "
     "scopes, or tags. Treat advisory overlap as a coordination signal."},
    {"capture",
     "Quiesce writers, inspect tracked/untracked/excluded state, track new source deliberately, and capture only "
     "a coherent Workspace state."},
    {"independent_evidence",
     "A reviewer or validator may be a different Actor; attach its Evidence to the exact Run and Checkpoint it "
     "actually assessed."},
    {"selection",
     "Compare Candidates and make every evaluated/criteria/Evidence/Rationale declaration recorded or explicitly "
     "not_recorded."},
    {"accept_vs_sync",
     "Acceptance changes immutable history only. Preserve the returned main Event and Checkpoint, then "
     "synchronize the registered root explicitly."},
    {"explicit_tags_only",
     "Create a Tag only for a specific request. Tags are immutable exact-state names and never part of the "
     "standard Change, acceptance, synchronization, or release workflow."},
    {"recovery",
     "Recover only an exact named operation, never retarget in-flight work, auto-capture dirty state, or discard "
     "unknown bytes."},
    {"corruption",
     "Run fsck for authority. Rebuild only the disposable index; authoritative corruption must fail loudly and "
     "is not repaired in place."},
};

}  // namespace

Json efficiency_model_json() {
  // The braces become a JSON object because each element is a pair whose first part is a string.
  // One element of another form would turn the whole value into an array.
  return {
      {"relative_cost_order", texts_json(kRelativeCostOrder)},
      {"routing_rules", texts_json(kRoutingRules)},
  };
}

Json lifecycles_json() {
  // Starting from an explicit array makes an empty table print as []; a default Json would stay
  // null if nothing were pushed.
  Json out = Json::array();
  for (const Lifecycle& lifecycle : kLifecycles) {
    out.push_back({
        {"name", lifecycle.name},
        {"states", texts_json(lifecycle.states)},
        {"transitions", texts_json(lifecycle.transitions)},
        {"invariants", texts_json(lifecycle.invariants)},
    });
  }
  // Tenth and last entry, built by hand because Lifecycle holds a single list of states. Here
  // states is an object with source, canonical and recovery, so a reader of this section must
  // accept either an array or an object under that key.
  out.push_back({
      {"name", "working_copy_projection"},
      {"states",
       {
           {"source", texts_json(kProjectionSourceStates)},
           {"canonical", texts_json(kProjectionCanonicalStates)},
           {"recovery", texts_json(kProjectionRecoveryStates)},
       }},
      {"transitions", texts_json(kProjectionTransitions)},
      {"invariants", texts_json(kProjectionInvariants)},
  });
  return out;
}

Json workflows_json() {
  Json out = Json::array();
  for (const Workflow& workflow : kWorkflows)
    out.push_back({{"name", workflow.name}, {"steps", texts_json(workflow.steps)}});
  return out;
}

Json best_practices_json() {
  Json out = Json::array();
  for (const Practice& practice : kBestPractices)
    out.push_back({{"id", practice.id}, {"guidance", practice.guidance}});
  return out;
}

}  // namespace quorl::load
