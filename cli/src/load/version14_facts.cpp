/*
 * Builds five JSON objects that state the versions, limits and compatibility rules for queries,
 * source projection, local retry receipts, Workspace status and Integration. The builders share no
 * mutable state and do not call one another, so their order does not matter. List tables pass
 * through numbers_json or texts_json, struct tables are copied field by field under keys of the
 * same name, and the other facts are literals inside the builders. The limits are only announced
 * here, not applied, so editing a number changes what a reader is told and nothing else in this
 * code.
 */
#include "load/version14_facts.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace quorl::load {

namespace {

// The literal 2 given as the current version in query_contract_json must stay a member of this
// list. Array size and values change together: size 3 with two values would compile and print a
// trailing 0, while a third value with size 2 would not compile.
constexpr std::array<std::uint64_t, 2> kSelectorVersions = {1, 2};

// Count and byte limits stand side by side because either can be reached first. With 1,000,000
// Events and 536,870,912 bytes, the byte limit comes first once Events average more than about 536
// bytes.
struct QueryAdmission {
  std::uint64_t graph_events;
  std::uint64_t graph_canonical_bytes;
  // Definitions have a budget apart from the graph's. Both byte budgets together come to
  // 1,073,741,824 bytes, which is why the resource_scope text warns against reading either one as
  // a total.
  std::uint64_t replay_definitions;
  std::uint64_t replay_definition_canonical_bytes;
  std::uint64_t causal_tips;
  std::uint64_t cursor_encoded_bytes;
};
// Designated initializers must follow the order of the struct's fields. A field left out here
// would still compile and be announced as 0, so a new field needs its value here and its own line
// in the builder.
constexpr QueryAdmission kQueryAdmission{
    .graph_events = 1'000'000,
    .graph_canonical_bytes = 536'870'912,
    .replay_definitions = 1'000'000,
    .replay_definition_canonical_bytes = 536'870'912,
    .causal_tips = 1'536,
    .cursor_encoded_bytes = 98'304,
};

// The examples mark the edges of the .git exclusion, which matches one exact top-level component:
// .github only shares a prefix with it, and nested/.git has the right name at the wrong depth, so
// both stay ordinary source.
constexpr std::array<std::string_view, 4> kOrdinaryHiddenSourceExamples = {".agents", ".codex", ".github",
                                                                           "nested/.git"};

// The first two limits hold for each side separately. At 4,194,304 bytes and 100,000 lines, a text
// whose lines average under about 42 bytes meets the line limit first, and one with longer lines
// meets the byte limit first.
struct TextBounds {
  std::uint64_t bytes_per_side;
  std::uint64_t lines_per_side;
  // Work is bounded apart from size, because two sides within the line limit can still form up to
  // 100,000 times 100,000 line pairs, far above 4,000,000.
  std::uint64_t myers_work_per_comparison;
  std::uint64_t edit_interaction_work;
};
constexpr TextBounds kTextBounds{
    .bytes_per_side = 4'194'304,
    .lines_per_side = 100'000,
    .myers_work_per_comparison = 4'000'000,
    .edit_interaction_work = 4'000'000,
};

// These are totals over the loaded inputs together, unlike the per-side text limits above. At
// 1,000,000 entries the path budget leaves about 268 bytes for each path.
struct V2InputBounds {
  std::uint64_t expanded_entries_across_loaded_inputs;
  // Needs the 64-bit type: the value, 64 GiB, is 16 times what 32 bits can count.
  std::uint64_t expanded_file_bytes_across_loaded_inputs;
  std::uint64_t retained_path_bytes;
};
constexpr V2InputBounds kV2InputBounds{
    .expanded_entries_across_loaded_inputs = 1'000'000,
    .expanded_file_bytes_across_loaded_inputs = 68'719'476'736,
    .retained_path_bytes = 268'435'456,
};

// Includes the schema that new plans are written with, given as the literal 2 under
// new_plan_schema, as well as the retained schema 1. Dropping 1 would contradict the
// historical_replay text, which keeps v1 plans replayable.
constexpr std::array<std::uint64_t, 2> kReadPlanSchemas = {1, 2};
// The order survives into the JSON and matches patch_compatibility, where lcs_v1 is used within
// its grid and myers_v1 is tried for larger ones.
constexpr std::array<std::string_view, 2> kPatchAlgorithms = {"lcs_v1", "myers_v1"};

}  // namespace

// Reports the selector versions and admission limits, with the prose that explains how the two
// versions differ. The order of the entries below is for the source reader only: admission is
// written eighth but prints first, because the object sorts its keys.
Json query_contract_json() {
  // The braces become an object only while each entry is a pair that starts with a string. One
  // stray comma between two pieces of a long text would make a three-element entry and silently
  // turn the whole result into an array. The pieces are joined with nothing between them, so each
  // break needs its own space. If a key were given twice, the first value would stay. The other
  // builders depend on the same rules.
  return Json{
      {"current_selector_and_result_version", 2},
      {"supported_selector_and_result_versions", numbers_json(kSelectorVersions)},
      {"tag_events",
       "Use selector version 2 for current mixed Event history or tag_created filters; the v1 exclusion is "
       "unchanged."},
      {"cursor",
       "The existing cursor envelope remains v1; its selector digest binds the requested selector version, so "
       "cursors cannot cross contracts."},
      {"lens_event_detail", "Exact Event detail uses operation show, including Tag Events and retained legacy Events."},
      {"scaling",
       "Exact Event IDs without ancestry filters, Run IDs, or one Checkpoint/main/Run path use sparse output when "
       "relations are empty; broad/relational requests retain v1 bounds."},
      {"coverage",
       "history_validation reports current CAS graph and requested-cut semantic replay. Current requests still "
       "replay all history; frozen requests replay their exact ancestor cut. SQLite is neither consulted nor "
       "repaired."},
      {"admission",
       Json{
           {"graph_events", kQueryAdmission.graph_events},
           {"graph_canonical_bytes", kQueryAdmission.graph_canonical_bytes},
           {"replay_definitions", kQueryAdmission.replay_definitions},
           {"replay_definition_canonical_bytes", kQueryAdmission.replay_definition_canonical_bytes},
           {"causal_tips", kQueryAdmission.causal_tips},
           {"cursor_encoded_bytes", kQueryAdmission.cursor_encoded_bytes},
       }},
      {"resource_scope",
       "Graph and directly referenced definition bytes are separate admissions, not total RSS or "
       "Checkpoint/Tree/Blob work bounds."},
      {"run_context",
       "Version3 is default with required history_validation and existing detail/expand semantics; explicit "
       "versions1/2 preserve their output and limits."},
  };
}

// States which top-level names live source leaves out and how older states that contain .git are
// treated. Two cases must stay apart in the wording: such states remain readable by inspection and
// materialization, but are refused for live projection before anything is changed. The two
// refusals also carry different codes, RESERVED_SOURCE_PATH for a path in a policy request and
// UNSUPPORTED_SOURCE_CHECKPOINT for a whole Checkpoint.
Json source_projection_contract_json() {
  // The format and index numbers in format_impact are written inside the text, not taken from a
  // constant. The text guide states the same 14 and 11, so a change of either number has to be
  // made in both places.
  return Json{
      {"live_root_boundary",
       Json{
           {"reserved_control_state", ".quorl"},
           {"globally_excluded_source", ".git"},
           {"match", "exact top-level component and all descendants only"},
           {"same_device", "ignored as source and preserved without a fabricated foreign-mount receipt"},
           {"foreign_mount", "still reported, identity-bound in attach/sync/recovery, preserved, and never traversed"},
           {"ordinary_hidden_source_examples", texts_json(kOrdinaryHiddenSourceExamples)},
       }},
      {"capture_policy",
       "New live policy creation and track, untrack, exclude, or include operations reject every .git-rooted path "
       "with RESERVED_SOURCE_PATH; historical policy-v1 bytes still decode."},
      {"historical_immutable_compatibility",
       "Old Trees and Checkpoints containing top-level .git remain valid for exact generic inspection and "
       "materialization."},
      {"live_projection_safety",
       "Managed Workspace creation/capture and registered-root attach/status/sync/recovery reject an applied, "
       "target, parent, or active-journal Checkpoint containing top-level .git before mutation with "
       "UNSUPPORTED_SOURCE_CHECKPOINT."},
      {"format_impact",
       "the source-projection boundary itself does not change repository format; the current writer uses format 14 "
       "and SQLite index schema 11"},
  };
}

// Describes how retry receipts are stored, looked up and checked. The wording keeps two scopes
// apart: an exact lookup speaks for one key only, while fsck and receipt listing cover the whole
// namespace. The format number appears both in the key format_14 and in the migration text, so the
// two must move together, and renaming the key changes the document's shape for its readers.
Json local_retry_receipt_contract_json() {
  return Json{
      {"authority", "Local receipts retain retry and recovery results; they are not immutable history."},
      {"format_14",
       "New keys use deterministic shards with no namespace key-count cap; existing flat receipts and exact "
       "request/result bytes remain valid."},
      {"exact_lookup",
       "Checks the named key in both canonical locations and its recovery state; does not certify unrelated "
       "receipts."},
      {"full_health",
       "fsck and receipt listing validate the complete namespace with bounded memory. Counts and offset pages still "
       "scan; receipt locking serializes access."},
      {"migration",
       "Quiesce writers, run fsck, then migrate with a stable key for target format 14. Preserve pending operation "
       "IDs for exact recovery."},
  };
}

// Describes the summary and paged forms of Workspace status. A reader who pages must send the same
// selection and the expected observation each time, since the observation ignores the offset and
// limit but changes with the captured state. It also ignores the contents of untracked and
// excluded files, so an equal observation does not prove that those are unchanged.
Json workspace_status_contract_json() {
  // Document versions and schema names are separate literals that must agree: 2 goes with the name
  // ending in v2, and 1 with the one ending in v1. The default limit must not exceed the maximum.
  // At the maximum of 1000 rows, the 262,144 path bytes leave about 262 bytes a row, so long paths
  // can use up the byte budget before the row limit.
  return Json{
      {"default_document_version", 2},
      {"legacy_document_version", 1},
      {"current_schema", "urn:quorl:schema:workspace-status:v2"},
      {"legacy_schema", "urn:quorl:schema:workspace-status:v1"},
      {"summary",
       "Omit --entries for counts, capture_state, baseline, policy, and observation_fingerprint without output rows. "
       "capture_state compares the capture projection; untracked and excluded counts remain separate and this is not "
       "cleanup approval."},
      {"pages",
       "Select changed, tracked, untracked, excluded, or all. Rows are ordered by exact raw path bytes; follow "
       "page.next_offset with identical selection and --expected-observation. Offset beyond total is an empty "
       "complete page."},
      {"default_limit", 100},
      {"maximum_limit", 1000},
      {"maximum_aggregate_raw_output_path_bytes", 262'144},
      {"oversized_entry",
       "An individually unpageable row fails with QUERY_LIMIT_EXCEEDED; a page never returns a nonprogress "
       "continuation."},
      {"observation",
       "Binds Workspace/Run, baseline, policy, prospective captured Tree, and sorted live path/kind metadata. Ignores "
       "page selection, offset, limit, and untracked/excluded file contents. Derived local observation only; not a "
       "stored object or transactional filesystem snapshot."},
      {"cost",
       "Each request hashes selected content and scans the tree. Paging bounds response hydration and serialization, "
       "not source traversal or history verification."},
      {"locking",
       "Normal inspection retains a shared history lock and writes no repository state. Pending legacy lifecycle "
       "restoration releases shared, acquires exclusive, and rechecks before recovery. External filesystem writers "
       "remain independent; quiesce them for stable pagination."},
  };
}

// Sets out which plan schema and algorithms new Integrations use and which older ones are still
// read. Schema 2 belongs with tree_integrate_v2 and line_merge_v2, and schema 1 with the v1 pair,
// so these entries change as a group. The inspect_plan_version text gives missing algorithm
// metadata a meaning of its own, retained v1, so a reader must not take its absence for an error.
Json integration_algorithm_contract_json() {
  return Json{
      {"new_plan_schema", 2},
      {"read_plan_schemas", numbers_json(kReadPlanSchemas)},
      {"inspect_plan_version",
       "Current Integration and Conflict Set projections include algorithm metadata for v2; its absence means "
       "retained v1. Frozen query-v1 projections keep their original shape. Exact object get payloads also start "
       "with a big-endian u16 schema version."},
      {"new_tree_algorithm", "tree_integrate_v2"},
      {"new_text_algorithm", "line_merge_v2"},
      {"historical_replay",
       "Plan v1 retains exact tree_integrate_v1/line_merge_v1 computation and conflict fingerprints; neither "
       "migration nor replay rewrites retained results"},
      {"composition",
       "Different same-file proposals may compose only when all active sources share an exact base file entry and "
       "destination/source line edits are disjoint or identical; differing bases or interacting edits stay explicit "
       "conflicts"},
      {"text_bounds",
       Json{
           {"bytes_per_side", kTextBounds.bytes_per_side},
           {"lines_per_side", kTextBounds.lines_per_side},
           {"myers_work_per_comparison", kTextBounds.myers_work_per_comparison},
           {"edit_interaction_work", kTextBounds.edit_interaction_work},
       }},
      {"v2_input_bounds",
       Json{
           {"expanded_entries_across_loaded_inputs", kV2InputBounds.expanded_entries_across_loaded_inputs},
           {"expanded_file_bytes_across_loaded_inputs", kV2InputBounds.expanded_file_bytes_across_loaded_inputs},
           {"retained_path_bytes", kV2InputBounds.retained_path_bytes},
       }},
      {"patch_algorithms", texts_json(kPatchAlgorithms)},
      {"patch_compatibility",
       "Ordinary patches retain lcs_v1 within its 4M grid; larger grids try bounded myers_v1. Frozen origin-v1 hunk "
       "selectors remain lcs_v1 and retain their existing grid bound."},
  };
}

}  // namespace quorl::load
