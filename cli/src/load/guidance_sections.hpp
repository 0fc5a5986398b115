// The guidance sections of the `load` handoff that teach an arriving Actor
// how to work rather than what the commands are: what Rationale and Evidence
// should record, how to read history, what commands cost, the state machines
// of the records, the end-to-end workflows, the named best practices, the
// recovery hint for each stable error code, what the program does not do and
// where live help is.
//
// Every builder is a constant: it takes nothing, reads no repository, file,
// environment, clock or random source, cannot fail, and returns an equal
// value on every call. The texts are compiled tables; a builder only turns
// its table into JSON. Objects print their members in byte order of the
// names (nlohmann::json's order); arrays keep the order of their table,
// which is part of their meaning (the cost order runs cheapest first, the
// query ladder widest last, the workflow steps in the order they are done).
//
// Command lines inside the texts name the program by its main name "quorl",
// never the alias, and keep angle-bracketed placeholders such as "<RUN>"
// literally: they are for a reader to fill in, not substituted here.
//
// The document frame completes three of these after the base document is
// built: it appends one practice to `best_practices_json`, one hint to
// `error_recovery_hints_json` and three documentation paths to the
// "source_references" of `help_json`. The values here are the base ones.
#pragma once

#include <nlohmann/json.hpp>

namespace quorl::load {

using Json = nlohmann::json;

// {"context_manifest", "do_not_record", "evidence_contract", "purpose",
//  "quality_rule", "rationale_subjects", "rationale_template", "relations",
//  "selection_timing"}: the four-part Rationale template, the six subjects a
// Rationale may be attached to, what an Evidence record means and does not
// mean, the four Run relations, what must never be recorded.
Json why_and_evidence_model();

// {"causal_stages", "epistemic_categories", "handoff", "query_ladder",
//  "warnings"}: the six rungs of queries from the narrowest to the
// decision trail, the six kinds of fact, and what not to conclude.
Json history_interpretation_model();

// {"relative_cost_order", "routing_rules"}: five cost classes, cheapest
// first, and six rules for choosing among commands.
Json efficiency_model_json();

// Ten lifecycle objects {"invariants", "name", "states", "transitions"}, in
// the order change, run, integration, candidate, lease, intent_reservation,
// conflict_set, operation_retry, workspace_recovery, working_copy_projection.
// The state words are those the records' own documents print; only the last
// lifecycle's "states" is an object of three arrays (the source, canonical
// and recovery parts of the working-copy status).
Json lifecycles_json();

// Five workflow objects {"name", "steps"}: ordinary_recorded_change,
// parallel_runs_and_independent_review, explicit_tagging, integration,
// recovery. Steps are words, never command lines.
Json workflows_json();

// Thirteen practice objects {"guidance", "id"}, identifiers unique.
Json best_practices_json();

// Sixteen hint objects {"action", "codes", "inspect"}. Each code is one the
// program reports in an error envelope, named by no other hint; "codes"
// keeps its stated order.
Json error_recovery_hints_json();

// Nine sentences on what the program does not do or guarantee.
Json limitations_json();

// {"argument_help", "command", "family", "live_repository_context",
//  "machine_output", "response_commands", "source_references"}: how to reach
// live help, the read-only commands that give the live context this
// document omits, and the nine base documentation paths.
Json help_json();

}  // namespace quorl::load
