/*
 * Builds the JSON guidance that tells an autonomous Actor how to work with QUORL. Most of the
 * wording lives in compile-time tables of string views; ai_operating_model() turns them into JSON
 * arrays and joins them with rule texts written directly in its return value. Its only input is
 * these constants, so there is no state to set up before a call. The parts refer to each other by
 * step name, step number and rule, so a change to the loop must be carried into the rule texts as
 * well.
 */
#include "load/ai_operating_model.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace quorl::load {

namespace {

// One step of the control loop. actions views a separate array, which lets steps with three, four
// or six actions share one type; that array needs static storage for the step to be a compile-time
// constant. advance_when is the condition to meet before moving on to the next step.
struct LoopStep {
  std::string_view name;
  std::span<const std::string_view> actions;
  std::string_view advance_when;
};

// The count is written out, so a new text needs it raised: too many initializers fail to compile,
// but too few leave empty strings at the end. Neighbouring literals without a comma form one
// entry. Here four literals make three actions; losing the comma after the second action would
// fuse it with the third and leave an empty last one. A literal that breaks off in mid-sentence
// must keep its trailing space. The same holds for the tables below.
constexpr std::array<std::string_view, 3> kDiscoverActions = {
    "Consume this document at session start and after every install or update; cache it only by the returned CLI "
    "version, document kind, document version, and document schema version together.",
    "Use capabilities and schema list/show before constructing an unfamiliar machine request.",
    "Use the catalog's exact leaf grammar and mutation profile; use live help for value-parser details.",
};

// The third action is the unborn exception that this step's advance_when accepts in place of a
// clean, current root: such a repository has no main Event to name as expected.
constexpr std::array<std::string_view, 4> kEstablishActions = {
    "Verify repository authority with fsck when entering or handing off a repository.",
    "Inspect registered-root status before trusting root source.",
    "For a new unborn repository, capture the reviewed initial root, register or reuse an Actor, and attach that "
    "exact Checkpoint as a detached baseline without an expected main Event.",
    "Freeze the exact current-main Event, Checkpoint, Actor, and any source Candidate identities needed by the task.",
};

// The last action is the exit for work that only reads. It points to read_only_rule, which names
// this step and jumps from here to step 8, so this text, that rule and the step's name have to
// change together.
constexpr std::array<std::string_view, 4> kMinimalContextActions = {
    "Ask run context before starting work when overlap, alternatives, or legal transitions are uncertain.",
    "Prefer exact-ID show, bounded selector pages, one path or range, source origin, drift, correlation, regression, "
    "or an explicit Checkpoint comparison over broad history.",
    "Expand context only when the narrower result leaves a decision-relevant uncertainty.",
    "If a pure read-only question is answered, preserve its exact query inputs, frozen identities and bounds, output "
    "status and usage, and conclusion; then follow the read-only rule instead of creating work records.",
};

// The last action draws a line: a stale Candidate is integrated inside its own still-open Change,
// while transplant is for a Candidate from another accepted Change. parallelism_rule repeats the
// advice to integrate, and also the ban on writers sharing a Workspace, so edits here need to be
// matched there.
constexpr std::array<std::string_view, 6> kTopologyActions = {
    "Use one ordinary Run for a single approach.",
    "Use independent normal or speculative Runs from the same explicit base when alternatives can be evaluated in "
    "parallel.",
    "Use separate Changes when objectives can be accepted independently; keep canonical decisions guarded and serial "
    "even while their Runs proceed concurrently.",
    "For overlapping or same-file work, isolate every writer, reserve anchored Intent, acquire narrow Leases, and plan "
    "native Integration instead of sharing a Workspace.",
    "Use Integration, transplant, or revert when composing retained source; do not copy retained Candidates into an "
    "ordinary Run.",
    "If a parallel Change becomes stale after another acceptance, integrate its Candidate inside that same still-open "
    "Change against the freshly frozen main destination; reserve transplant for a Candidate from another already "
    "accepted Change.",
};

// This step may end only when all filesystem writers are quiescent, and the next one builds on
// that: its parallel checks share one quiescent exact Checkpoint.
constexpr std::array<std::string_view, 4> kCoordinateActions = {
    "Acquire the narrowest truthful Lease and reserve Intent with machine-matchable anchors before overlapping work.",
    "Keep concurrent writers in separate Workspaces; QUORL records work but external Actors run editors, builds, "
    "tests, scanners, and reviewers.",
    "Inspect drift and overlaps when observed bytes or concurrent activity may have diverged from declarations.",
    "Parallelize only independent work over frozen inputs and bound fan-out so read concurrency does not starve "
    "guarded writers or saturate storage.",
};

constexpr std::array<std::string_view, 4> kCaptureActions = {
    "Capture a Checkpoint with the correct explicit parent rule.",
    "Run validation externally and attach Evidence only to the exact Checkpoint evaluated.",
    "Use a distinct reviewer Actor when independence matters; parallel checks may share one quiescent exact "
    "Checkpoint but each produces its own Evidence.",
    "Attach concise durable conclusions as Rationale\u2014not hidden deliberation\u2014and only explicit inert context "
    "references as Context Manifests.",
};

constexpr std::array<std::string_view, 3> kDecideActions = {
    "Complete successful Runs as Candidates; fail unsuccessful Runs with their last coherent Checkpoint when useful.",
    "Retain and compare failed, unselected, and speculative attempts; declare typed retry, derivation, dependency, or "
    "failure-fix Relations when causally useful.",
    "Select only after Candidate comparison when main should advance, recording each evaluated, criterion, Evidence, "
    "and Rationale declaration or its explicit not-recorded alternative; otherwise retain the terminal disposition "
    "and why no selection was made.",
};

// The first action applies only after an acceptance, the second only without one, and the third to
// both, with extra checks for an accepted handoff. Read-only work arrives here straight from step
// 3, so the second action must also cover the case with no Run or Checkpoint. completion_rule
// makes the same split.
constexpr std::array<std::string_view, 3> kHandoffActions = {
    "When acceptance occurs, treat it and root synchronization as separate operations and sync only with the exact "
    "main Event returned or freshly observed after acceptance.",
    "When no acceptance occurs, do not synchronize or imply a main update; report the terminal Run and last coherent "
    "Checkpoint when they exist, or for pure read-only work the exact bounded query, frozen identities, and "
    "conclusion, plus the disposition and reason.",
    "Require recovery-free operational state and final fsck; for an accepted handoff also require matching Event and "
    "Checkpoint identities plus clean, current root status before protected Workspace removal.",
};

// In loop order: a step's "order" is its position counted from 1.
constexpr std::array<LoopStep, 8> kControlLoop = {{
    {"discover_the_contract", kDiscoverActions,
     "The required interface, schema, write behavior, and retry contract are known."},
    {"establish_authoritative_context", kEstablishActions,
     "The root is clean, current, recovery-free, and tied to explicit immutable identities, or the documented clean "
     "unborn exception applies."},
    {"build_minimal_task_context", kMinimalContextActions,
     "For recorded work, the Actor can state the objective, explicit base, relevant prior attempts, coordination "
     "risks, and success checks without relying on mutable root inference. For pure read-only work, the exact "
     "bounded answer and frozen inputs are sufficient for conditional handoff."},
    {"choose_execution_topology", kTopologyActions,
     "For work that records an attempt, every attempt has one Actor, one explicit base, one Run, and one private "
     "managed Workspace."},
    {"coordinate_and_execute", kCoordinateActions,
     "A coherent Workspace state is ready, all filesystem writers are quiescent, and Capture Policy deliberately "
     "includes every intended new path."},
    {"capture_and_validate_exact_state", kCaptureActions,
     "The candidate result, external checks, review identity, and durable conclusion all point to the same exact "
     "Checkpoint."},
    {"retain_learning_and_decide", kDecideActions,
     "Either one explicit decision explains what was evaluated and why the chosen exact result should advance main "
     "without deleting alternatives, or a retained terminal disposition or exact read-only conclusion explains why "
     "no selection is appropriate."},
    {"synchronize_and_handoff", kHandoffActions,
     "For acceptance, immutable main, registered-root bytes, retained provenance, and repository health agree "
     "exactly; otherwise the unchanged main, retained terminal or read-only outcome, recovery state, and repository "
     "health are explicit."},
}};

// The fields are all strings filled by position, so texts in the wrong order still compile. The
// order here is id, use, benefit, while the JSON object is written benefit, id, use.
struct Amplifier {
  std::string_view id;
  std::string_view use;
  std::string_view benefit;
};

// The outer braces belong to std::array and the next pair to the array inside it. An entry that
// lacks its last text is still valid and gets an empty benefit.
constexpr std::array<Amplifier, 7> kCapabilityAmplifiers = {{
    {"externalized_exact_memory",
     "Persist immutable Checkpoints and returned IDs instead of carrying mutable source assumptions in prompt "
     "context.",
     "Later Actors can reconstruct the same state and ask bounded follow-up questions."},
    {"progressive_context", "Start from exact IDs and bounded projections, then widen only on an identified uncertainty.",
     "More reasoning budget remains available for implementation and review."},
    {"parallel_hypotheses",
     "Represent competing approaches as isolated Runs from a shared explicit base and compare their exact outcomes.",
     "Exploration gains wall-clock parallelism without branch or Workspace ambiguity."},
    {"independent_critique", "Let another Actor review or validate a named Checkpoint and attach its own Evidence.",
     "Selection can distinguish implementation claims from independent observations."},
    {"failure_as_context",
     "Retain failed state, Rationale, Evidence, and typed Relations instead of discarding a retry.",
     "Future attempts can avoid repeated mistakes and prove what they derived from or fixed."},
    {"native_composition", "Compose exact retained Candidates through Integration and explicit Conflict Resolutions.",
     "The result preserves per-source derivation and conflict decisions rather than flattening provenance."},
    {"retry_safe_automation", "Persist stable keys and returned Operation identities before any ambiguous boundary.",
     "An Actor can replay or recover exactly without guessing whether a write completed."},
}};

// Pairs a kind of record with what it establishes and what it does not. The texts in
// must_not_infer are conclusions to reject, so read without their key they would say the opposite:
// the Evidence row, for example, denies that QUORL executed the check.
struct ReasoningBoundary {
  std::string_view fact;
  std::string_view meaning;
  std::string_view must_not_infer;
};

constexpr std::array<ReasoningBoundary, 6> kReasoningBoundaries = {{
    {"Actor-declared Intent, Rationale, Context, and Relation", "A durable claim or reference supplied by an Actor.",
     "That source bytes, behavior, authorship, or validation necessarily match the declaration."},
    {"Checkpoint and immutable source objects",
     "Authoritative exact source bytes, modes, tree shape, and explicit ancestry.",
     "That the state was accepted, is current, passed validation, or matches an Actor's intent."},
    {"Diff, drift, origin, correlation, regression, and semantic comparison",
     "Exact-byte or derived observations over named immutable source states, with the interface's stated bounds.",
     "Compiler semantics, behavioral correctness, intent, authorship beyond the stated projection, or a selection "
     "decision."},
    {"Evidence", "An Actor attests that an external check produced a result for one exact Checkpoint.",
     "That QUORL executed the check, that the attestation is signed, or that policy accepts it."},
    {"Candidate comparison and selection",
     "Comparison exposes retained facts; acceptance records an explicit decision and advances event-sourced main.",
     "That the selected result is objectively best or that root files changed automatically."},
    {"SQLite index and local operational state", "Rebuildable projections and recoverable local execution state.",
     "Source or history authority; authoritative corruption is never repaired from these layers."},
}};

// An entry is one text, not one identity: the first lists many kinds in a single comma-separated
// string. Another kind of identity goes into that string and leaves the count at 3, while a
// separate item needs a fourth entry and a count of 4.
constexpr std::array<std::string_view, 3> kPreserveImmediately = {
    "Actor, Change, Run, Workspace, Lease, Intent, Candidate, Checkpoint, Evidence, Rationale, Relation, selection "
    "Event, main update Event, Conflict Set, Resolution, Operation, local-operation, workspace-operation, and "
    "working-copy-operation identities",
    "the exact request and stable key for every intended mutation",
    "frozen query selectors and cursors; exact live list/log offsets with their observed context; explicit bases, "
    "source identities, and expected main Events",
};

}  // namespace

// The three tables of structs are walked by hand because their fields need keys; plain lists of
// texts go through texts_json. In each object the keys are written in alphabetical order.
Json ai_operating_model() {
  Json loop = Json::array();
  std::uint64_t order = 1;
  for (const LoopStep& step : kControlLoop) {
    // The post-increment runs once per step, so discover_the_contract gets 1 and
    // synchronize_and_handoff gets 8. Inserting a step renumbers the ones after it, but not the
    // step numbers spelled out in read_only_rule.
    loop.push_back(Json{{"actions", texts_json(step.actions)},
                        {"advance_when", step.advance_when},
                        {"name", step.name},
                        {"order", order++}});
  }
  Json amplifiers = Json::array();
  for (const Amplifier& amplifier : kCapabilityAmplifiers) {
    amplifiers.push_back(Json{{"benefit", amplifier.benefit}, {"id", amplifier.id}, {"use", amplifier.use}});
  }
  Json boundaries = Json::array();
  for (const ReasoningBoundary& boundary : kReasoningBoundaries) {
    boundaries.push_back(
        Json{{"fact", boundary.fact}, {"meaning", boundary.meaning}, {"must_not_infer", boundary.must_not_infer}});
  }
  // The numbers in read_only_rule match the loop as it stands: build_minimal_task_context is step
  // 3, steps 4 through 7 run from choose_execution_topology to retain_learning_and_decide, and
  // step 8 is synchronize_and_handoff. The three local arrays are moved from here, so they must be
  // complete by now and not be used afterwards.
  return Json{
      {"capability_amplifiers", std::move(amplifiers)},
      {"completion_rule",
       "When an acceptance occurred, a strong AI handoff names the accepted Checkpoint and Event, the exact validation "
       "Evidence, retained alternatives and failures, root synchronization status, recovery state, and "
       "repository-health result. When no acceptance occurred, it names the terminal Run and last coherent Checkpoint "
       "when they exist, or for pure read-only work the exact bounded query, frozen identities, and conclusion, "
       "together with the disposition and reason, any relevant Evidence, retained alternatives, unchanged-main "
       "status, recovery state, and repository-health result."},
      {"control_loop", std::move(loop)},
      {"identity_memory",
       Json{
           {"never_substitute",
            "Names, root contents, latest-looking timestamps, prompt memory, or a disposable index for an exact "
            "identity required by a mutation, recovery, selection, or provenance claim."},
           {"preserve_immediately", texts_json(kPreserveImmediately)},
       }},
      {"objective",
       "Give an autonomous Actor exact, queryable memory for software work so it can spend reasoning and tool budget "
       "on the smallest relevant facts, explore alternatives safely, preserve learning, and hand off verified results "
       "without conflating source, claims, and decisions."},
      {"parallelism_rule",
       "Parallelize independent data-plane work over frozen identities: alternative Runs in one Change, Runs in "
       "separate Changes, isolated same-file work, and external validation. Never share one Workspace between "
       "writers. Treat guarded mutations, recovery, index repair, and canonical acceptance as the serialized control "
       "plane, and integrate a stale Candidate instead of assuming its old base is current."},
      {"read_only_rule",
       "After build_minimal_task_context, pure read-only work skips execution steps 4 through 7. It preserves the "
       "exact query commands, frozen identities, bounds and cursors, output status and usage, and the conclusion, and "
       "creates no Run, Workspace, Lease, Intent, Candidate, or selection. It then performs the conditional handoff in "
       "step 8 without root synchronization."},
      {"reasoning_boundaries", std::move(boundaries)},
  };
}

}  // namespace quorl::load
