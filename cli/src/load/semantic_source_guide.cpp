/*
 * Assembles the `semantic_source_comparison` member from three sources: fixed tables for the
 * enumerated values, bounds and counters, texts written in place, and the parser and analyzer
 * identities read from the comparison code at call time. `semantic_source_guide` turns the bounds
 * into an object keyed by name and the other tables into lists. It describes the comparison but
 * does not run one.
 */
#include "load/semantic_source_guide.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "semantic/compare/comparison.hpp"

namespace quorl::load {

namespace {

// Outcomes of the analysis as a whole. Some words recur in the tables below with another scope:
// `ambiguous` is also a kind of definition change, and `not_applicable` is also a byte fallback
// status, so a reader must go by the field and not by the word alone.
constexpr std::array<std::string_view, 9> kStatuses = {
    "complete",      "ambiguous",       "unsupported_language",  "invalid_utf8",   "parse_failed",
    "analysis_limit", "analyzer_failed", "unsupported_construct", "not_applicable",
};
constexpr std::array<std::string_view, 4> kDefinitionChanges = {"added", "removed", "modified", "ambiguous"};
// The fallback reports its own status, separate from the analysis status, because byte ranges can
// still be available when the Rust analysis is not.
constexpr std::array<std::string_view, 4> kByteFallbackStatuses = {"exact_identity", "exact_ranges", "identity_only",
                                                                   "not_applicable"};

struct Bound {
  std::string_view key;
  std::uint64_t value;
};

// The limits work together. Two Blobs at the per-Blob maximum just fill the totals: 2 x 67'108'864
// = 134'217'728 canonical bytes and 2 x 4'194'304 = 8'388'608 source bytes. The page maximum of
// 1'000 is also spelled out as `<1..1000>` in the interface command below, so the two must change
// together.
constexpr std::array<Bound, 17> kBounds = {{
    {"default_page_limit", 100},
    {"maximum_page_limit", 1'000},
    {"maximum_canonical_bytes_verified_per_blob", 67'108'864},
    {"maximum_total_canonical_bytes_verified", 134'217'728},
    {"maximum_source_bytes_per_blob", 4'194'304},
    {"maximum_total_source_bytes", 8'388'608},
    {"maximum_definitions_per_side", 10'000},
    {"maximum_syntax_nesting", 256},
    {"maximum_expression_run_tokens", 256},
    {"maximum_definition_key_bytes", 1'024},
    {"maximum_path_tree_entries", 262'144},
    {"maximum_checkpoint_parents", 64},
    {"maximum_checkpoint_bytes_verified", 262'144},
    {"maximum_checkpoint_objects_verified", 130},
    {"maximum_ambiguity_anchors_per_side", 32},
    {"maximum_parse_diagnostic_bytes", 4'096},
    {"maximum_machine_json_output_bytes", 4'194'304},
}};

// These are names of counters, not values. Definitions are counted separately for the before and
// after sides, in line with the per-side bound on them.
constexpr std::array<std::string_view, 8> kUsageAccounting = {
    "path_tree_entries_loaded",      "checkpoints_verified",  "checkpoint_bytes_verified", "blobs_verified",
    "canonical_blob_bytes_verified", "source_bytes_admitted", "definitions_before",        "definitions_after",
};

// The fifth text separates two ideas that are easy to mix up: `complete` speaks of the analysis,
// not of the page. With 250 changes and a limit of 100, the first page can be `complete` and still
// carry a `next_offset`.
constexpr std::array<std::string_view, 6> kSemanticLimitations = {
    "Rust syntax only; it does not compile source or resolve types, names, calls, traits, modules, imports, or "
    "dependencies.",
    "No macro expansion, control/data-flow analysis, behavioral equivalence, semantic merge, or proof that tests pass.",
    "Definition keys are syntactic; ambiguous duplicate keys are reported explicitly and never guessed into a pairing "
    "or rename.",
    "Parseable verbatim constructs that cannot be classified honestly return unsupported_construct.",
    "A complete page means admitted syntax analysis completed; pagination may still have a next_offset.",
    "The exact byte fallback remains available when semantic analysis is unsupported, invalid, bounded, ambiguous, or "
    "not applicable, subject to its explicit fallback status.",
};

}  // namespace

Json semantic_source_guide() {
  // Asking the comparison code for its identity avoids a second copy here that could fall behind
  // when the parser changes.
  const semantic::SemanticParserIdentity parser = semantic::semantic_parser_identity();
  Json bounds = Json::object();
  // The table order has no meaning for a reader, who looks a bound up by key; a repeated key would
  // overwrite the earlier value without an error.
  for (const Bound& bound : kBounds) bounds[bound.key] = bound.value;
  // The interface version is stated twice, as the number 1 and as the `v1` ending of the schema
  // name, and a new version has to change both.
  return Json{
      {"analyzer", Json{{"name", semantic::kSemanticAnalyzer.name}, {"version", semantic::kSemanticAnalyzer.version}}},
      {"anchors",
       Json{
           {"path", "one exact top-level raw byte-safe path applies to both sides and every definition"},
           {"source",
            "exact Checkpoint ID, entry kind, executable bit, object ID, payload verification, and whole-Blob "
            "half-open byte range"},
           {"definition",
            "exact Checkpoint and Blob IDs plus half-open definition and name byte ranges; associated impl items also "
            "carry their half-open impl-header context range"},
           {"offset_convention",
            "zero-based half-open byte offsets into the exact immutable Blob bytes, not characters or display "
            "columns"},
       }},
      {"authority", "derived"},
      {"bounds", std::move(bounds)},
      {"classification", "derived_syntactic_rust_named_definition_comparison"},
      {"interface",
       Json{
           {"name", "semantic_source_comparison"},
           {"version", 1},
           {"schema", "urn:quorl:schema:semantic-source-comparison:v1"},
           {"command",
            "quorl query semantic-diff <PATH> --before <CHECKPOINT> --at <CHECKPOINT> [--language auto|rust] "
            "[--offset <N>] [--limit <1..1000>] --json"},
       }},
      {"language",
       Json{
           {"name", "rust"},
           {"version", 3},
           {"auto_detection", "only a regular file whose exact raw path has a .rs extension"},
       }},
      {"limitations", texts_json(kSemanticLimitations)},
      {"parser",
       Json{
           {"name", parser.name},
           {"version", parser.version},
           {"implementation", parser.implementation},
           {"implementation_version", parser.implementation_version},
       }},
      {"result_contract",
       Json{
           {"statuses", texts_json(kStatuses)},
           {"definition_changes", texts_json(kDefinitionChanges)},
           {"byte_fallback_algorithm", "common_affix_v1"},
           {"byte_fallback_statuses", texts_json(kByteFallbackStatuses)},
           {"ambiguity_policy", "never_guess_pairing_or_rename"},
           {"pagination", "offset and limit page the deterministic change list; next_offset is null only when no "
                          "changes remain"},
           {"reads_immutable_objects_only", true},
           {"consults_query_index", false},
           {"writes_repository_index_objects_events_or_receipts", false},
           {"executes_tools_builds_or_tests", false},
       }},
      {"usage_accounting", texts_json(kUsageAccounting)},
  };
}

}  // namespace quorl::load
