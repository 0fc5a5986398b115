/*
 * Turns a dotted command name into a JSON array of the conditions on its options, each entry
 * holding an id, a constraint and a guidance text. One constant table holds the texts by
 * identifier; a second gives each command a space-separated list of identifiers, so commands can
 * share a rule without repeating its wording. The same list walker drives both the compile-time
 * checks and the output. Those checks prove that every listed identifier has a text, and the
 * output code relies on that when it looks one up. There is no mutable state, so the public
 * functions can be called in any order.
 */
#include "load/conditional_rules.hpp"

#include <algorithm>
#include <iterator>

namespace quorl::load {
namespace {

// The id is the lookup key and must contain no space, because the lists that refer to it are split
// at spaces. The views point at string literals, so they stay valid for the whole run.
struct RuleText {
  std::string_view id;
  std::string_view constraint;
  std::string_view guidance;
};

// Row order here does not reach the output; the order inside each command's list does. Ids need to
// differ, since the lookup stops at the first match. A new row compiles only once some command, or
// the shared source-anchor list, names it.
constexpr RuleText kRules[] = {
    {"implicit_idempotency_key", "omitted_key_uses_target_directory_basename",
     "When --idempotency-key is omitted, init derives the key from the final component of the resolved target directory; an explicit key remains available for caller-controlled retries."},
    {"actor_bootstrap_excluded", "event_type_must_not_be_actor_registered",
     "Actor registration uses repository-scoped bootstrap keys, so actor_registered cannot be inspected with Actor-scoped preflight."},
    {"pagination_mode", "after_conflicts_with_offset_count_or_offset_adds_page_limit_alone_remains_cursor_mode",
     "Use --after for legacy cursor continuation or --offset for numeric paging, never both. --count or --offset adds shared page metadata; --after and/or --limit alone retains the legacy next_cursor response shape."},
    {"evaluated_declaration", "exactly_one_of_evaluated_candidate_or_evaluated_not_recorded",
     "Record one or more evaluated Candidates, or explicitly declare them not recorded."},
    {"criteria_declaration", "exactly_one_of_criterion_or_criteria_not_recorded",
     "Record one or more criteria, or explicitly declare them not recorded."},
    {"evidence_declaration", "exactly_one_of_used_evidence_or_evidence_not_recorded",
     "Record used Evidence, or explicitly declare it not recorded."},
    {"rationale_declaration", "exactly_one_of_used_rationale_or_rationales_not_recorded",
     "Record used Rationales, or explicitly declare them not recorded."},
    {"context_mode", "exactly_one_of_existing_run_or_complete_prospective_change_actor_base",
     "Use --run alone for retained context, or provide --change, --actor, and --base-checkpoint together for prospective context."},
    {"document_projection", "detail_and_expand_require_document_version_2_or_3",
     "Version 3 is the default summary projection with explicit history-validation coverage. Versions 2 and 3 support --detail full for exact Run records and independent candidate/evidence expansion; explicit version 1 rejects --detail and --expand."},
    {"status_version_options", "version_1_forbids_entries_limit_offset_expected_observation",
     "Use document version 2 for compact summary and pagination; document version 1 preserves the original full response and accepts no v2 options."},
    {"status_page_selection", "limit_and_offset_require_entries",
     "Omit --entries for a summary. An explicit entry page defaults to limit 100 and offset 0; raw path bytes can shorten the page."},
    {"status_observation_guard", "expected_observation_must_match_current_observable_status",
     "Carry the returned observation_fingerprint across pages. A mismatch fails with WORKSPACE_OBSERVATION_CHANGED; restart from a new summary after inspecting the change."},
    {"policy_edit_required", "at_least_one_of_track_untrack_exclude_include",
     "Provide at least one --track, --untrack, --exclude, or --include edit."},
    {"intent_anchor_required", "at_least_one_of_target_path_scope_tag",
     "Anchor declared work with at least one --target, --path-scope, or --tag."},
    {"subject_required", "exactly_one_provenance_subject",
     "Provide exactly one of --change, --run, --candidate, --checkpoint, --decision, --conflict-set, or --source-path."},
    {"source_auxiliaries_require_path", "source_checkpoint_side_comparison_checkpoint_entry_kind_executable_object_byte_start_or_byte_end_requires_source_path",
     "Every auxiliary source-anchor flag requires --source-path: --source-checkpoint, --source-side, --source-comparison-checkpoint, --source-entry-kind, --source-executable, --source-object, --source-byte-start, and --source-byte-end."},
    {"source_path_dependencies", "source_path_requires_source_checkpoint_source_side_source_entry_kind_source_object",
     "When --source-path is present, also provide --source-checkpoint, --source-side, --source-entry-kind, and --source-object."},
    {"source_comparison_side", "source_side_before_or_after_requires_source_comparison_checkpoint_and_exact_forbids_it",
     "A before/after source anchor needs --source-comparison-checkpoint; an exact anchor must omit it."},
    {"source_byte_range_pair", "source_byte_start_and_source_byte_end_are_both_present_or_both_absent",
     "Supply both half-open byte-range offsets or neither."},
    {"subject_optional", "at_most_one_provenance_subject",
     "Omit the subject to list broadly, or provide exactly one subject filter."},
    {"typed_subject", "exactly_one_of_subject_run_or_subject_change",
     "Name exactly one typed subject endpoint."},
    {"typed_antecedent", "exactly_one_of_antecedent_run_or_antecedent_change",
     "Name exactly one typed antecedent endpoint."},
    {"subject_filter", "at_most_one_of_subject_run_subject_change",
     "Filter by at most one typed subject endpoint: --subject-run or --subject-change."},
    {"antecedent_filter", "at_most_one_of_antecedent_run_antecedent_change",
     "Filter by at most one typed antecedent endpoint: --antecedent-run or --antecedent-change."},
    {"integration_sources", "source_candidate_is_repeatable_and_required_at_least_once",
     "Provide one or more --source-candidate values."},
    {"complete_resolution_set", "resolution_is_repeatable_required_and_must_cover_each_current_fingerprint_exactly_once",
     "Provide one JSON --resolution declaration for every exact current Conflict fingerprint."},
    {"explain_selector", "at_most_one_of_history_at_run_candidate",
     "Use at most one provenance selector; omit all four for the current accepted view."},
    {"cursor_freezes_request", "cursor_requires_identical_selector_and_frozen_snapshot",
     "Continue with the identical selector semantics; a cursor never follows newly appended history."},
    {"range_selector", "exactly_one_of_bytes_lines_hunk",
     "Choose exactly one half-open byte range, half-open line range, or exact diff hunk."},
    {"caller_driven_observations", "each_call_resubmits_the_complete_desired_observation_set",
     "QUORL stores no search session and executes no test; resubmit every observation needed for this step."},
    {"syntactic_projection_only", "rust_named_definitions_without_macro_expansion_type_resolution_or_pairing_guesses",
     "Treat status and byte fallback as part of the result; ambiguity is explicit and is never guessed into a rename or pairing."},
    {"derived_navigation_only", "newest_first_minimal_rows_without_count_replay_repair_or_authoritative_coverage",
     "Use this only for bounded navigation. Positive immutable references and fields plus the continuation identity are witnessed, while lifecycle absence and status, membership, ordering, currentness, and completeness remain explicitly derived."},
    {"kind_filter_matrix", "change_accepts_no_filters_run_accepts_change_actor_evidence_and_selection_accept_change_run_actor_event_accepts_all_filters",
     "For selection, --run means Candidate Run. Unsupported kind/filter combinations fail instead of being ignored."},
    {"filesystem_output_key", "filesystem_output_and_idempotency_key_are_required_together_stdout_forbids_key",
     "A non-stdout filesystem --output requires --idempotency-key, and the key requires that filesystem output. Default stdout and --output - forbid the key."},
    {"json_stdout_conflict", "json_conflicts_with_output_stdout",
     "Do not combine --json with --output - because both use stdout."},
    {"checkpoint_parent_mode", "root_has_no_implicit_parent_ordinary_workspace_uses_run_base_integration_uses_application_result_then_last_capture",
     "Root capture has no implicit parent. Ordinary Workspace omission uses the Run base and creates siblings. An Integration Workspace first uses its clean or resolved application result, then chains later omissions from its last captured Checkpoint."},
};

// The rules of each command that has any, by identifier, in the order the
// entry lists them; the source-anchor rules follow where marked.
struct CommandRules {
  // Compared whole against the requested name, so a group word such as "rationale" matches no row.
  // The search takes the first match, hence one row per command.
  std::string_view command;
  // A leading or doubled space produces an empty identifier, which resolves to no rule and stops
  // the build.
  std::string_view rules;  // identifiers separated by one space
  // Rows that leave this out get false and publish only their own list.
  bool source_anchors = false;
};

// Kept once because four commands append it and source_anchor_rules() publishes it alone. Its
// order is the published order.
constexpr std::string_view kSourceAnchorRules =
    "source_auxiliaries_require_path source_path_dependencies source_comparison_side source_byte_range_pair";

// Rows are found by name, so their order has no effect on the output. Identifiers may recur across
// rows, as range_selector does for query.origin and query.current-origin, but not within one
// entry.
constexpr CommandRules kCommandRules[] = {
    {"init", "implicit_idempotency_key"},
    {"operation.preflight", "actor_bootstrap_excluded"},
    {"local-operation.list", "pagination_mode"},
    {"change.accept", "evaluated_declaration criteria_declaration evidence_declaration rationale_declaration"},
    {"run.context", "context_mode document_projection"},
    {"workspace.status", "status_version_options status_page_selection status_observation_guard"},
    {"workspace.policy.update", "policy_edit_required"},
    {"intent.reserve", "intent_anchor_required"},
    {"rationale.attach", "subject_required", true},
    {"rationale.list", "subject_optional", true},
    {"context-manifest.attach", "subject_required", true},
    {"context-manifest.list", "subject_optional", true},
    {"relation.declare", "typed_subject typed_antecedent"},
    {"relation.list", "subject_filter antecedent_filter"},
    {"integration.start", "integration_sources"},
    {"conflict-resolution.resolve", "complete_resolution_set"},
    {"explain", "explain_selector"},
    {"query.select", "cursor_freezes_request"},
    {"query.origin", "range_selector"},
    {"query.current-origin", "range_selector"},
    {"query.regression", "caller_driven_observations"},
    {"query.semantic-diff", "syntactic_projection_only"},
    {"index.browse", "derived_navigation_only kind_filter_matrix"},
    {"object.get", "filesystem_output_key json_stdout_conflict"},
    {"checkpoint.create", "checkpoint_parent_mode"},
};
// Pins the table size, so adding or dropping a row must be matched by a deliberate change of this
// number.
static_assert(std::size(kCommandRules) == 25);

// Linear scan comparing whole identifiers. It is constexpr so that the static_assert below can run
// it, and the pointer it returns refers to the constant table, so it never dangles.
constexpr const RuleText* find_rule(std::string_view id) {
  for (const RuleText& r : kRules)
    if (r.id == id) return &r;
  return nullptr;
}

// Calls fn(id) for each identifier of a list.
template <class Fn>
constexpr void for_each_id(std::string_view ids, Fn&& fn) {
  // An empty list makes no call at all, which lets "" stand for "no further rules" in the checks
  // below.
  while (!ids.empty()) {
    const std::size_t space = ids.find(' ');
    // For the last identifier there is no space, find gives npos, and substr(0, npos) takes the
    // whole remainder. "a b" therefore yields "a", then "b".
    fn(ids.substr(0, space));
    // Must come before the advance: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would repeat the last identifier forever.
    if (space == std::string_view::npos) break;
    ids.remove_prefix(space + 1);
  }
}

// Compares complete identifiers rather than searching for a substring: "source_path" is not found
// in the source-anchor list, although "source_path_dependencies" begins with it.
constexpr bool names(std::string_view ids, std::string_view id) {
  bool found = false;
  for_each_id(ids, [&](std::string_view each) { found = found || each == id; });
  return found;
}

// True for an empty list, since there is nothing to fail.
constexpr bool all_resolve(std::string_view ids) {
  bool ok = true;
  for_each_id(ids, [&](std::string_view id) { ok = ok && find_rule(id) != nullptr; });
  return ok;
}

// True when each identifier of ids occurs once in ids and not at all in more. Repeats within more
// itself are not examined.
constexpr bool unique_in(std::string_view ids, std::string_view more) {
  bool ok = true;
  for_each_id(ids, [&](std::string_view id) {
    std::size_t seen = 0;
    for_each_id(ids, [&](std::string_view other) { seen += other == id ? 1 : 0; });
    // Each identifier also meets itself in the inner walk, so 1 means unique; in "a b a" the count
    // for "a" is 2 and the result is false.
    ok = ok && seen == 1 && !names(more, id);
  });
  return ok;
}

// Every identifier a command names is a rule, none twice in one entry, and
// every rule is used.
constexpr bool rules_resolve() {
  // The shared list needs its own check because the loop below passes it only as the list to
  // compare against.
  if (!all_resolve(kSourceAnchorRules) || !unique_in(kSourceAnchorRules, "")) return false;
  // A row that appends the source-anchor rules must not also name one of them, or that rule would
  // be published twice. Other rows are compared with "".
  for (const CommandRules& c : kCommandRules)
    if (!all_resolve(c.rules) || !unique_in(c.rules, c.source_anchors ? kSourceAnchorRules : "")) return false;
  // Starts from the shared list, since a rule such as source_byte_range_pair is named there and in
  // no row.
  for (const RuleText& r : kRules) {
    bool used = names(kSourceAnchorRules, r.id);
    for (const CommandRules& c : kCommandRules) used = used || names(c.rules, r.id);
    if (!used) return false;
  }
  return true;
}
// Breaking either table stops the build here, so append_rules needs no failure path.
static_assert(rules_resolve());

// Adds to whatever out already holds, so two lists can be joined by two calls.
void append_rules(Json& out, std::string_view ids) {
  for_each_id(ids, [&](std::string_view id) {
    // Dereferenced without a null test: the callers pass only lists from the constants above,
    // whose identifiers are proven to resolve. A list from any other source would need a check
    // here.
    const RuleText& r = *find_rule(id);
    out.push_back(rule(r.id, r.constraint, r.guidance));
  });
}

}  // namespace

// The single place that fixes the shape of a published rule. It sits outside the unnamed
// namespace, so other code can build an entry of the same shape from its own texts.
Json rule(std::string_view id, std::string_view constraint, std::string_view guidance) {
  return Json{{"id", id}, {"constraint", constraint}, {"guidance", guidance}};
}

// The command's own rules come first, in listed order, then the shared ones if marked:
// "rationale.attach" gives subject_required followed by the four source-anchor rules, five entries
// in all.
Json conditional_rules(std::string_view name) {
  Json out = Json::array();
  const auto found = std::find_if(std::begin(kCommandRules), std::end(kCommandRules),
                                  [&](const CommandRules& c) { return c.command == name; });
  // A name without a row is an ordinary case, not an error, and yields an empty array. Returning
  // here also keeps the end iterator from being dereferenced below.
  if (found == std::end(kCommandRules)) return out;
  append_rules(out, found->rules);
  if (found->source_anchors) append_rules(out, kSourceAnchorRules);
  return out;
}

// Gives the same entries that end the array for "rationale.attach", for callers that want them
// without naming a command.
Json source_anchor_rules() {
  Json out = Json::array();
  append_rules(out, kSourceAnchorRules);
  return out;
}

}  // namespace quorl::load
