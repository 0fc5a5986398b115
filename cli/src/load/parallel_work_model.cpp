/*
 * Builds the `parallel_work_model` object from constant text. The longer lists and the topologies
 * sit in static tables, while single texts are written in place in the builder. The topology
 * tables differ in length, so one array holds them as spans, and a single loop turns each table
 * into an object of its own. No state is kept between calls: each call copies the texts into a
 * fresh tree that the caller owns.
 */
#include "load/parallel_work_model.hpp"

#include <array>
#include <span>
#include <string_view>
#include <utility>

namespace quorl::load {

namespace {

// Work that has to be guarded or serialized. Reads are listed too because of their fallback:
// snapshots run side by side until index verification fails, and then one exclusive recheck takes
// over.
constexpr std::array<std::string_view, 4> kGuardedControlPlane = {
    "authoritative and local mutations with stable keys",
    "canonical-main acceptance guarded by one expected current Event",
    "recovery and derived-index repair",
    "shared read snapshots coexist, but failed index verification falls back to one exclusive recheck and repair",
};

// Work that may fan out because it edits in a separate Workspace, runs outside the program or only
// reads. The array size is fixed, so a lost comma would join two texts, leave the last entry empty
// and still compile.
constexpr std::array<std::string_view, 4> kParallelDataPlane = {
    "task decomposition and bounded history research",
    "independent editing in one managed Workspace per Run",
    "builds, tests, scanners, benchmarks, and reviews run by external Actors",
    "Candidate comparison and read-only exact-state inspection",
};

// One member of a topology: its key and text.
struct Member {
  std::string_view key;
  std::string_view text;
};

// Every topology has "case", "use_when" and "shape"; the rest are the rule
// keys of its own case.
constexpr std::array<Member, 6> kParallelRunsSingleChange = {{
    {"case", "parallel_runs_single_change"},
    {"use_when",
     "Several approaches answer the same objective and can be evaluated against compatible success criteria."},
    {"shape",
     "one Change -> multiple normal or speculative Runs -> one isolated Workspace per Run -> exact validation -> "
     "Candidate comparison -> one selection or no selection"},
    {"base_rule",
     "Normally freeze one explicit base Checkpoint for fair alternatives; a different base must be deliberate and "
     "recorded."},
    {"merge_rule",
     "Do not merge competing attempts merely because they exist. Select one, or start native Integration when a "
     "composed result is itself the intended outcome."},
    {"retention", "Failed and unselected Runs remain queryable learning."},
}};

// An example of the stale rule: Changes A and B both start from main Event E1, and accepting A
// moves main to E2. B's Candidate stays in Change B, which starts Integration with E2 as
// destination and that Candidate as source. Transplant does not apply, since the Candidate already
// belongs to B.
constexpr std::array<Member, 5> kParallelChanges = {{
    {"case", "parallel_changes"},
    {"use_when", "Objectives are independently meaningful and may be accepted separately."},
    {"shape", "multiple Changes -> independent Runs and Workspaces -> guarded serial main decisions"},
    {"stale_candidate_rule",
     "If another Change advances main first, keep the stale Candidate in its same still-open Change and start "
     "Integration with the freshly frozen main Event as destination plus that Candidate as source."},
    {"transplant_boundary",
     "Transplant is for bringing a Candidate from another already accepted Change into a new or still-open Change; it "
     "is not the ordinary stale-Candidate path for that Candidate's own Change."},
}};

// The kind of Lease decides the outcome of an overlap between Runs: two advisory Leases on one
// path give a warning, while one advisory and one exclusive Lease block.
constexpr std::array<Member, 5> kParallelSameFileOrCode = {{
    {"case", "parallel_same_file_or_code"},
    {"use_when",
     "Independent objectives or hypotheses touch an overlapping path, range, definition, or logical target."},
    {"shape",
     "separate Runs and Workspaces + narrow path Leases + machine-matchable Intent anchors + overlap inspection + "
     "later native Integration"},
    {"coordination",
     "Advisory overlaps warn and remain provenance; any cross-Run overlap involving an exclusive Lease blocks. Intent "
     "remains a declaration, not proof of observed bytes."},
    {"prohibition",
     "Never place concurrent filesystem writers in one Workspace and never use mutable root bytes as an implicit "
     "merge base."},
}};

// Parallel checks share one frozen Checkpoint but not a record: a build and a review of Checkpoint
// C give two Evidence records, both naming C and its Run.
constexpr std::array<Member, 4> kParallelValidationAndReview = {{
    {"case", "parallel_validation_and_review"},
    {"use_when", "Checks are independent and operate on one already quiescent exact Checkpoint."},
    {"shape",
     "one Checkpoint -> parallel external checks or reviewer Actors -> separate Evidence -> selection cites only the "
     "records actually used"},
    {"identity_rule",
     "Every Evidence record names the exact Run and Checkpoint; a distinct reviewer Actor is required when "
     "independence matters."},
}};

// The order here is the order of the published array. The spans point into the static tables above
// and copy nothing; a new topology table is published only once it is listed here.
constexpr std::array<std::span<const Member>, 4> kTopologies = {
    kParallelRunsSingleChange,
    kParallelChanges,
    kParallelSameFileOrCode,
    kParallelValidationAndReview,
};

}  // namespace

Json parallel_work_model() {
  Json topologies = Json::array();
  for (const std::span<const Member> topology : kTopologies) {
    Json object = Json::object();
    // Assignment by key means that a key repeated within one topology would silently keep just its
    // last text.
    for (const Member& member : topology) object[member.key] = member.text;
    topologies.push_back(std::move(object));
  }
  // Each entry must stay a pair that starts with a string. The JSON library reads a brace list as
  // an object only when all its entries have that form; one stray entry would turn the whole
  // result into an array.
  return Json{
      {"decision_rule",
       "Parallelize only work whose inputs are frozen and whose outputs can be evaluated independently. Serialize any "
       "step that consumes a mutable decision or publishes one canonical successor."},
      {"execution_planes",
       Json{
           {"backpressure",
            "Bound reader and worker fan-out to useful independent work; unlimited readers can starve writers or "
            "saturate storage even when shared history locks permit concurrency."},
           {"guarded_control_plane", texts_json(kGuardedControlPlane)},
           {"parallel_data_plane", texts_json(kParallelDataPlane)},
       }},
      {"goal",
       "Maximize useful wall-clock concurrency while preserving exact bases, isolated writers, causal provenance, and "
       "deterministic canonical decisions."},
      {"integration_and_conflicts",
       Json{
           {"clean_cases", "Supported one-sided, identical, and bounded disjoint UTF-8 edits compose deterministically."},
           {"conflict_cases",
            "Overlapping text, binary divergence, invalid UTF-8, unsupported shapes, and bounded-analysis failures "
            "become immutable Conflict Sets instead of guessed merges."},
           {"freeze", "Freeze the exact destination main Event and Checkpoint plus every source Candidate before apply."},
           {"resolution",
            "Resolve every current fingerprint exactly once with current, source, custom bytes, or eligible causally "
            "prior exact reuse; record Rationale for material trade-offs."},
           {"workspace_gate",
            "Create an Integration Workspace only after state is ready or resolved. The provisional Conflict Tree is "
            "not source authority."},
       }},
      {"topologies", std::move(topologies)},
  };
}

}  // namespace quorl::load
