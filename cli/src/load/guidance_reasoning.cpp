// What to record and how to read what was recorded: the why-and-evidence
// model and the history interpretation model.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "load/guidance_sections.hpp"
#include "load/text_tables.hpp"

namespace quorl::load {
namespace {

// ---- why and evidence ----

constexpr std::string_view kWhyPurpose =
    "Retain the smallest durable facts that let a future Actor reconstruct why exact software states, "
    "alternatives, failures, and decisions exist without storing hidden deliberation.";

// The array order is the published order, so a reader meets the conclusion before the constraint
// that forced it. Only the third part carries a condition in its own words, so a Rationale with no
// alternative worth keeping still fits the template.
constexpr std::string_view kRationaleTemplate[] = {
    "conclusion",
    "decisive constraint or Evidence",
    "rejected alternative when it materially aids future work",
    "consequence for implementation, selection, or follow-up",
};

// Both fields are views of string literals, which live for the whole program, so the table owns no
// memory and copying a row is cheap.
struct RationaleSubject {
  std::string_view subject;
  std::string_view record;
};

// The last row draws the same line as kSelectionTiming: commentary on a decision comes after it
// and cannot count among its inputs. Change the two texts together, or the published document
// contradicts itself.
constexpr RationaleSubject kRationaleSubjects[] = {
    {"change", "enduring objective, constraints, and trade-offs"},
    {"run", "approach, material deviation, discovery, failure lesson, or outcome"},
    {"candidate_or_checkpoint", "readiness conclusion and exact-state caveats"},
    {"source_anchor", "why one exact byte range or named definition exists"},
    {"conflict_set", "the trade-off behind an exact Resolution"},
    {"decision_event", "retrospective decision commentary only; it cannot be causal input to its own Event"},
};

constexpr std::string_view kEvidenceMeaning =
    "An Actor attests that an external check produced one result for one exact Run and Checkpoint.";

// The first two entries are unconditional; the other three apply only under the "when" written
// into them. They are published as plain strings with no separate flag, so trimming that wording
// would make an optional item look required.
constexpr std::string_view kEvidenceEfficientRecord[] = {
    "type and bounded result",
    "exact Run and tested Checkpoint",
    "safe reproducible command when useful",
    "artifact locator or digest when the artifact adds verification value",
    "distinct Actor identity when reviewer independence matters",
};

// Each entry is worded as a plain statement, and only the member name "does_not_mean" negates it.
// Moved to another list, "QUORL executed the command" would read as a claim.
constexpr std::string_view kEvidenceDoesNotMean[] = {
    "QUORL executed the command",
    "the Actor is authenticated or the statement is signed",
    "policy approved the Candidate",
    "Evidence attached to the result was necessarily used by selection",
};

// Adjacent literals are joined with nothing between them, so the trailing space after "Record" is
// what keeps it apart from "evaluated" in the published sentence.
constexpr std::string_view kSelectionTiming =
    "Evidence and Rationale cited as decision inputs must be causally available before selection. Record "
    "evaluated Candidates, criteria, and every used reference or the explicit not-recorded declaration; do not "
    "retrofit inputs after acceptance.";

constexpr std::string_view kContextManifest =
    "Use inert bounded locators, digests, and optional immutable blobs for specifications or external context "
    "needed to reproduce a conclusion. It is a declaration and never executable authority.";

struct RunRelation {
  std::string_view kind;
  std::string_view use;
};

// Each row reads from the subject back to something earlier: if Run B retries Run A, B is the
// subject of retry_of and A the causally prior Run. Only depends_on also accepts a Change as its
// subject.
constexpr RunRelation kRelations[] = {
    {"retry_of", "the subject Run is a later retry of a causally prior Run"},
    {"derived_from", "the subject Run materially derives from a causally prior Run"},
    {"fixes_failure_from", "the subject Run addresses a retained causally prior failure"},
    {"depends_on", "the subject Change or Run relies on a causally available antecedent"},
};

// As with kEvidenceDoesNotMean, the prohibition sits in the member name "do_not_record"; the
// entries themselves are bare noun phrases.
constexpr std::string_view kDoNotRecord[] = {
    "private chain-of-thought or hidden scratch reasoning",
    "secrets, credentials, access tokens, or private keys",
    "unbounded prompts, transcripts, environment dumps, or tool logs",
    "claims of authorship, correctness, causality, or behavior that the named fact does not establish",
};

constexpr std::string_view kQualityRule =
    "Prefer one concise high-information Rationale and exact Evidence over verbose narration. If WHY was not "
    "recorded, preserve that absence instead of inventing it later.";

// ---- history interpretation ----

struct LadderRung {
  // Written by hand to match the row's position, 1 to 6, and published as a JSON number. Nothing
  // sorts or checks it, so inserting a rung means renumbering the ones after it.
  std::uint32_t order;
  std::string_view use;
  std::string_view answers;
};

// Narrowest first: each rung is worth reaching for only when the one before
// it left a named question open.
constexpr LadderRung kQueryLadder[] = {
    {1, "one-ID show, status, or run context", "exact current fact, legal transition, or bounded local context"},
    {2, "quorl explain <PATH> --json", "current accepted path origin, provenance, and causal facts"},
    {3, "quorl explain <PATH> --history --json", "accepted path transitions over time"},
    {4, "explain --at <CHECKPOINT>, --run <RUN>, or --candidate <RUN>", "one frozen non-current viewpoint"},
    {5,
     "bounded selectors, origin, current-origin, range provenance, drift, correlation, regression, diff, or "
     "semantic-diff",
     "one named remaining uncertainty"},
    {6, "operation show, log, and exact Evidence, Rationale, Relation, Conflict, and Resolution inspection",
     "the authoritative decision and recovery trail"},
};

struct EpistemicCategory {
  std::string_view category;
  std::string_view interpretation;
};

// The categories keep the source of a fact apart from its weight: a test result reported for a
// Checkpoint is attested, while picking a Candidate is decided. The "missing" row makes absence an
// answer in its own right, in line with kQualityRule.
constexpr EpistemicCategory kEpistemicCategories[] = {
    {"observed", "exact immutable source or lifecycle state"},
    {"declared", "an Actor-supplied intent, reason, context, or Relation claim"},
    {"attested", "Evidence about an external check at an exact Checkpoint"},
    {"decided", "an explicit selection or terminal disposition"},
    {"derived", "a reproducible bounded projection, not authority"},
    {"missing", "the requested WHY or supporting fact was not recorded; do not infer it"},
};

// For example, a Rationale written after acceptance falls in the third group, so it may comment on
// the selection but cannot be reported as a reason the selection used.
constexpr std::string_view kCausalStages =
    "Distinguish facts available before Run completion, before selection, after acceptance, and concurrent with "
    "a decision. Later commentary cannot become an earlier decision input.";

// Nine literals make five warnings, because only a comma ends an entry. The array bound is
// deduced, so a dropped comma would silently fuse two warnings into one instead of failing to
// compile.
constexpr std::string_view kHistoryWarnings[] = {
    "Respect explicit ambiguity, truncation, pagination, fallback, and resource usage before drawing a "
    "conclusion.",
    "Candidate exact-result Evidence and the Evidence explicitly cited by selection are different questions.",
    "A diff establishes byte change, not intent, authorship, behavioral correctness, or a rename unless the "
    "interface explicitly says so.",
    "Current origin explains the accepted path context; exact origin at another Checkpoint may legitimately "
    "differ.",
    "SQLite, correlation, regression, and semantic comparison are derived and rebuildable; immutable objects and "
    "Events remain authority.",
};

constexpr std::string_view kHistoryHandoff =
    "Report exact query inputs and identities, status, bounds and usage, the supported conclusion, missing or "
    "ambiguous facts, and the next narrow query only when one is still decision-relevant.";

}  // namespace

// Tables with named fields are turned into arrays of objects by the loops, while flat lists of
// texts go through texts_json. The row tables are converted first, as locals, so that they can be
// moved into the result.
Json why_and_evidence_model() {
  Json subjects = Json::array();
  // The JSON library reads a braced list as an object when every item is a two-element list
  // starting with a string. The first row therefore becomes one object with "subject" set to
  // "change", not a nested array.
  for (const RationaleSubject& row : kRationaleSubjects)
    subjects.push_back({{"subject", row.subject}, {"record", row.record}});
  Json relations = Json::array();
  for (const RunRelation& row : kRelations) relations.push_back({{"kind", row.kind}, {"use", row.use}});
  // The same rule applies at each depth, so the three pairs under "evidence_contract" form an
  // inner object. An item with a third value would turn its whole enclosing list into an array and
  // still compile. The moved arrays are not used again.
  return {
      {"purpose", kWhyPurpose},
      {"rationale_template", texts_json(kRationaleTemplate)},
      {"rationale_subjects", std::move(subjects)},
      {"evidence_contract",
       {
           {"meaning", kEvidenceMeaning},
           {"efficient_record", texts_json(kEvidenceEfficientRecord)},
           {"does_not_mean", texts_json(kEvidenceDoesNotMean)},
       }},
      {"selection_timing", kSelectionTiming},
      {"context_manifest", kContextManifest},
      {"relations", std::move(relations)},
      {"do_not_record", texts_json(kDoNotRecord)},
      {"quality_rule", kQualityRule},
  };
}

Json history_interpretation_model() {
  Json ladder = Json::array();
  // The first rung becomes an object with "order" 1 and its two texts. Array position and "order"
  // agree, so a reader may rely on either.
  for (const LadderRung& rung : kQueryLadder)
    ladder.push_back({{"order", rung.order}, {"use", rung.use}, {"answers", rung.answers}});
  Json categories = Json::array();
  for (const EpistemicCategory& row : kEpistemicCategories)
    categories.push_back({{"category", row.category}, {"interpretation", row.interpretation}});
  return {
      {"query_ladder", std::move(ladder)},
      {"epistemic_categories", std::move(categories)},
      {"causal_stages", kCausalStages},
      {"warnings", texts_json(kHistoryWarnings)},
      {"handoff", kHistoryHandoff},
  };
}

}  // namespace quorl::load
