/*
 * Turns one finished semantic source comparison into a JSON object or a single line of text.
 * semantic_comparison_projection_json assembles the object from small writers for anchors,
 * definition views, changes, diagnostics and counters, and semantic_source_comparison_json wraps
 * that same object as a document. The writers nest from the inside out, so each is defined above
 * the ones that call it. Optional parts go through or_null, which keeps the key and writes null.
 * No state is shared: the functions read const arguments and return new values.
 */
#include "render/semantic_json.hpp"

#include <nlohmann/json.hpp>

#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "render/json_helpers.hpp"
#include "render/projection_document.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

using namespace semantic;

// An empty range, such as start 4 and end 4, is still written as an object; only a missing range
// becomes null, and that case belongs to range_or_null.
json range_json(const SemanticByteRange& range) { return json{{"start", range.start}, {"end", range.end}}; }

// Calls write only when a value is present, so a writer takes a plain value or reference and needs
// no empty case of its own.
template <class T, class Write>
json or_null(const std::optional<T>& value, Write write) {
  // Both arms are made json so that the conditional has one type. The parentheses matter: braces
  // around something that already is json can wrap it in a one-element array.
  return value ? json(write(*value)) : json(nullptr);
}

// A lambda, not the function's name: range_json is overloaded when this file shares a unit.
json range_or_null(const std::optional<SemanticByteRange>& range) {
  return or_null(range, [](const SemanticByteRange& r) { return range_json(r); });
}

// as_str depends on Enum, so it is also looked up in the enum's own namespace when the template is
// instantiated. That lets one template serve different enums, provided each has an as_str beside
// it.
template <class Enum>
json token_or_null(const std::optional<Enum>& value) {
  return or_null(value, [](Enum e) { return std::string(as_str(e)); });
}

// Only byte_range can be null here. payload_verified repeats what the anchor records; nothing is
// verified while writing.
json path_anchor_json(const SemanticPathAnchor& a) {
  return json{{"checkpoint_id", a.checkpoint_id.to_string()},
              {"entry_kind", object::as_str(a.entry_kind)},
              {"executable", a.executable},
              {"object_id", a.object_id.to_string()},
              {"byte_range", range_or_null(a.byte_range)},
              {"payload_verified", a.payload_verified}};
}

json fallback_json(const SemanticByteFallback& f) {
  // or_null needs a writer even for a plain number, so this one returns its argument. The optional
  // is tested, not the number: a common prefix of 0 bytes is written as 0, an absent one as null.
  const auto count = [](std::uint64_t n) { return n; };
  // The algorithm name is a constant rather than a member of the fallback, so it is written
  // whatever the status is. The reason, both ranges and both lengths are tested separately and can
  // be null independently.
  return json{{"algorithm", kByteFallbackAlgorithm},
              {"status", as_str(f.status)},
              {"reason", token_or_null(f.reason)},
              {"before_changed_range", range_or_null(f.before_changed_range)},
              {"after_changed_range", range_or_null(f.after_changed_range)},
              {"common_prefix_bytes", or_null(f.common_prefix_bytes, count)},
              {"common_suffix_bytes", or_null(f.common_suffix_bytes, count)}};
}

// The definition and name ranges are plain members and so always objects; the context range is the
// one that may be null.
json definition_anchor_json(const SemanticDefinitionAnchor& a) {
  return json{{"checkpoint_id", a.checkpoint_id.to_string()},
              {"blob_id", a.blob_id.to_string()},
              {"executable", a.executable},
              {"definition_byte_range", range_json(a.definition_byte_range)},
              {"name_byte_range", range_json(a.name_byte_range)},
              {"context_byte_range", range_or_null(a.context_byte_range)}};
}

json view_json(const SemanticDefinitionView& v) {
  return json{{"key", v.key},
              {"kind", as_str(v.kind)},
              {"syntax_digest", v.syntax_digest},
              {"anchor", definition_anchor_json(v.anchor)}};
}

// The counts come from their own members, not from the array lengths. With a before_count of 12
// and 8 stored anchors, the object says 12 and lists 8, so a reader must not take the list length
// for the count.
json ambiguity_json(const SemanticAmbiguousDefinitions& a) {
  return json{{"before_count", a.before_count},
              {"after_count", a.after_count},
              {"before_anchors", array_of(a.before_anchors, definition_anchor_json)},
              {"after_anchors", array_of(a.after_anchors, definition_anchor_json)},
              {"anchors_complete", a.anchors_complete},
              {"maximum_anchors_per_side", a.maximum_anchors_per_side}};
}

// before, after and ambiguity are each tested on their own, and whatever combination the change
// holds is written as it stands, without comparing it with the change token.
json change_json(const SemanticDefinitionChange& c) {
  return json{{"key", c.key},
              {"change", as_str(c.change)},
              {"before", or_null(c.before, view_json)},
              {"after", or_null(c.after, view_json)},
              {"ambiguity", or_null(c.ambiguity, ambiguity_json)}};
}

// A pure copy of the page: returned is not recounted from items, and next_offset is not computed
// from offset and returned. Whoever fills the page must keep these members consistent.
json page_json(const SemanticDefinitionPage& p) {
  return json{{"offset", p.offset},
              {"limit", p.limit},
              {"total", p.total},
              {"returned", p.returned},
              {"next_offset", or_null(p.next_offset, [](std::uint64_t n) { return n; })},
              {"items", array_of(p.items, change_json)}};
}

json diagnostic_json(const SemanticDiagnostic& diagnostic) {
  // std::visit needs the same return type from each lambda, here json. A diagnostic alternative
  // that no lambda accepts stops the build, so adding one to the variant means adding its members
  // here.
  json out = std::visit(
      Overloaded{
          [](const InvalidUtf8Diagnostic& d) {
            return json{{"side", as_str(d.side)},
                        {"valid_up_to", d.valid_up_to},
                        {"error_length", or_null(d.error_length, [](std::uint64_t n) { return n; })}};
          },
          [](const ParseFailedDiagnostic& d) {
            // Line and column are always written, while the byte range may be null, so a reader
            // cannot rely on having both forms of the position.
            return json{{"side", as_str(d.side)},
                        {"line", d.line},
                        {"column", d.column},
                        {"byte_range", range_or_null(d.byte_range)},
                        {"message", d.message}};
          },
          [](const AnalyzerFailedDiagnostic& d) { return json{{"side", as_str(d.side)}, {"message", d.message}}; },
          [](const UnsupportedConstructDiagnostic& d) {
            return json{{"side", as_str(d.side)}, {"construct", as_str(d.construct)}};
          },
      },
      diagnostic);
  // Set once after the visit, from the whole variant, so no lambda has to supply it.
  // nlohmann::json sorts object keys by default, so adding this key last does not decide its place
  // in the output.
  out["kind"] = diagnostic_kind(diagnostic);
  return out;
}

json summary_json(const SemanticDefinitionSummary& s) {
  return json{{"definitions_before", s.definitions_before},       {"definitions_after", s.definitions_after},
              {"unchanged_definitions", s.unchanged_definitions}, {"added_definitions", s.added_definitions},
              {"removed_definitions", s.removed_definitions},     {"modified_definitions", s.modified_definitions},
              {"ambiguous_keys", s.ambiguous_keys}};
}

// The limits are read from the comparison, not from constants, so the output shows the bounds that
// this result carries.
json bounds_json(const SemanticSourceBounds& b) {
  return json{{"maximum_canonical_bytes_verified_per_blob", b.maximum_canonical_bytes_verified_per_blob},
              {"maximum_total_canonical_bytes_verified", b.maximum_total_canonical_bytes_verified},
              {"maximum_source_bytes_per_blob", b.maximum_source_bytes_per_blob},
              {"maximum_total_source_bytes", b.maximum_total_source_bytes},
              {"maximum_definitions_per_side", b.maximum_definitions_per_side},
              {"maximum_syntax_nesting", b.maximum_syntax_nesting},
              {"maximum_expression_run_tokens", b.maximum_expression_run_tokens},
              {"maximum_definition_key_bytes", b.maximum_definition_key_bytes},
              {"maximum_page_limit", b.maximum_page_limit},
              {"maximum_path_tree_entries", b.maximum_path_tree_entries},
              {"maximum_checkpoint_parents", b.maximum_checkpoint_parents},
              {"maximum_checkpoint_bytes_verified", b.maximum_checkpoint_bytes_verified},
              {"maximum_ambiguity_anchors_per_side", b.maximum_ambiguity_anchors_per_side},
              {"maximum_parse_diagnostic_bytes", b.maximum_parse_diagnostic_bytes}};
}

// Amounts belonging to this one comparison, written beside the limits of bounds_json; the two are
// not checked against each other here.
json usage_json(const SemanticSourceUsage& u) {
  return json{{"path_tree_entries_loaded", u.path_tree_entries_loaded},
              {"checkpoints_verified", u.checkpoints_verified},
              {"checkpoint_bytes_verified", u.checkpoint_bytes_verified},
              {"blobs_verified", u.blobs_verified},
              {"canonical_blob_bytes_verified", u.canonical_blob_bytes_verified},
              {"source_bytes_admitted", u.source_bytes_admitted},
              {"definitions_before", u.definitions_before},
              {"definitions_after", u.definitions_after}};
}

}  // namespace

json semantic_comparison_projection_json(const SemanticSourceComparison& c) {
  const SemanticParserIdentity& p = c.parser;
  // The path is stored as raw bytes and is turned into a QueryPath before it is written. The four
  // flags at the end are literals, not members of the comparison: they stay the same for each
  // result and have to be edited by hand if the behaviour they describe changes.
  return json{{"projection_version", c.projection_version},
              {"projection", kSemanticProjection},
              {"authority", kSemanticAuthority},
              {"requested_language", as_str(c.requested_language)},
              {"detected_language", token_or_null(c.detected_language)},
              {"parser",
               json{{"name", p.name},
                    {"version", p.version},
                    {"implementation", p.implementation},
                    {"implementation_version", p.implementation_version}}},
              {"analyzer", json{{"name", c.analyzer.name}, {"version", c.analyzer.version}}},
              {"before_checkpoint_id", c.before_checkpoint_id.to_string()},
              {"after_checkpoint_id", c.after_checkpoint_id.to_string()},
              {"path", query_path_json(origin::QueryPath::from_bytes(c.path))},
              {"before", or_null(c.before, path_anchor_json)},
              {"after", or_null(c.after, path_anchor_json)},
              {"transition", as_str(c.transition)},
              {"byte_fallback", fallback_json(c.byte_fallback)},
              {"status", as_str(c.status)},
              {"reason", token_or_null(c.reason)},
              {"diagnostic", or_null(c.diagnostic, diagnostic_json)},
              {"summary", summary_json(c.summary)},
              {"page", page_json(c.page)},
              {"bounds", bounds_json(c.bounds)},
              {"usage", usage_json(c.usage)},
              {"reads_immutable_objects_only", true},
              {"consulted_query_index", false},
              {"writes_performed", false},
              {"executes_tools", false}};
}

// Reuses the projection unchanged, so a member added there appears in both forms.
json semantic_source_comparison_json(const SemanticSourceComparison& comparison) {
  return projection_document_json(kSemanticSourceComparisonDocumentKind,
                                  semantic_comparison_projection_json(comparison));
}

std::string display_semantic_source_comparison(const SemanticSourceComparison& c) {
  // Both numbers come from the page, not from the summary. A page that returned 2 changes out of a
  // total of 5 reads "2 of 5 semantic change(s)", even when it is not the first page.
  return format("{}: {} of {} semantic change(s) for {}", as_str(c.status), c.page.returned, c.page.total,
                display_repository_path(c.path));
}

}  // namespace quorl::cli
