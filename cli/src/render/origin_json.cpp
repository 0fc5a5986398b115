/*
 * Writes a range origin projection as JSON, and as one line of text for a person. The public
 * document is the bare projection object passed through the shared wrapper, so embedded and
 * standalone forms have one source. Inside it, data flows from the projection to its segments,
 * from a segment to its candidate origins, and from a candidate to its anchor and optional
 * correlation. Selectors are variants, written by a visitor with one overload per kind, and their
 * "kind" text tells a reader which fields to expect. The functions hold no state and only read
 * their input.
 */
#include "render/origin_json.hpp"

#include <nlohmann/json.hpp>

#include "base/text_format.hpp"
#include "render/json_helpers.hpp"
#include "render/projection_document.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

// The one writer of byte and line ranges.
template <class Range>
json range_json(const Range& range) {
  return json{{"start", range.start}, {"end", range.end}};
}

}  // namespace

json resolved_origin_selector_json(const origin::ResolvedOriginSelector& selector) {
  // std::visit needs a matching overload for every alternative of the variant, so a new kind of
  // selector fails to compile here until its shape is written.
  struct Write {
    json operator()(const origin::ResolvedByteSelector& s) const {
      return json{{"kind", "bytes"}, {"start", s.start}, {"end", s.end}};
    }
    json operator()(const origin::ResolvedLineSelector& s) const {
      // Lines and bytes are both kept: start and end count lines, while byte_start and byte_end
      // give the same selection in bytes. For the two-line text "ab", "cd" with line feeds, the
      // second line starts at byte 3 if bytes count from 0.
      return json{{"kind", "lines"},
                  {"start", s.start},
                  {"end", s.end},
                  {"byte_start", s.byte_start},
                  {"byte_end", s.byte_end}};
    }
    json operator()(const origin::ResolvedHunkSelector& s) const {
      // A hunk carries its place on both sides of the patch as a start and a number of lines,
      // unlike the start and end pairs of the other kinds, and its byte range besides.
      return json{{"kind", "hunk"},
                  {"index", s.index},
                  {"hunk_id", s.hunk_id},
                  {"patch_algorithm", s.patch_algorithm},
                  {"before_start", s.before_start},
                  {"before_lines", s.before_lines},
                  {"after_start", s.after_start},
                  {"after_lines", s.after_lines},
                  {"byte_start", s.byte_start},
                  {"byte_end", s.byte_end}};
    }
  };
  return std::visit(Write{}, selector);
}

json origin_selector_json(const origin::OriginSelector& selector) {
  // The requested form holds just what the caller chose. A hunk is only an index here; its id,
  // line counts and byte range exist only in the resolved form above.
  struct Write {
    json operator()(const origin::ByteSelector& s) const {
      return json{{"kind", "bytes"}, {"start", s.start}, {"end", s.end}};
    }
    json operator()(const origin::LineSelector& s) const {
      return json{{"kind", "lines"}, {"start", s.start}, {"end", s.end}};
    }
    json operator()(const origin::HunkSelector& s) const { return json{{"kind", "hunk"}, {"index", s.index}}; }
  };
  return std::visit(Write{}, selector);
}

json origin_byte_range_json(const origin::OriginByteRange& range) { return range_json(range); }

namespace {

json correlation_json(const std::optional<origin::OriginCorrelation>& correlation) {
  // No correlation yields null, and the dereference below relies on this early return.
  if (!correlation) return nullptr;
  const origin::OriginCorrelation& c = *correlation;
  // The score stays a fraction and is never divided, so no rounding enters the document: 3 over 4
  // is written as numerator 3 and denominator 4, with the matched bytes beside them.
  return json{{"algorithm", c.algorithm},
              {"version", c.version},
              {"kind", origin::as_str(c.kind)},
              {"score",
               json{{"numerator", c.score.numerator},
                    {"denominator", c.score.denominator},
                    {"matched_bytes", c.score.matched_bytes}}},
              {"exact_identity", c.exact_identity}};
}

json candidate_json(const origin::OriginCandidate& c) {
  const origin::OriginAnchor& a = c.anchor;
  // The correlation and its authority follow the same test: a present correlation is marked as
  // derived, an absent one as not applicable with a null beside it. Keep the two in step. The
  // other two authorities are constants, the same for every candidate.
  return json{{"anchor",
               json{{"checkpoint_id", a.checkpoint_id.to_string()},
                    {"path", query_path_json(a.path)},
                    {"entry_kind", object::as_str(a.entry_kind)},
                    {"executable", a.executable},
                    {"object_id", a.object_id.to_string()},
                    {"byte_range", range_json(a.byte_range)}}},
              {"relation", origin::as_str(c.relation)},
              {"source_state_authority", origin::kSourceStateAuthority},
              {"lifecycle_edge_authority", origin::kLifecycleEdgeAuthority},
              {"correlation_authority",
               c.correlation ? origin::kDerivedAuthority : origin::kNotApplicableAuthority},
              {"correlation", correlation_json(c.correlation)}};
}

json segment_json(const origin::OriginSegment& s) {
  // The line range and the reason may be absent and then print null, while the byte range is
  // required. The json(...) around the reason text gives both branches of the conditional one
  // type.
  return json{{"target_byte_range", range_json(s.target_byte_range)},
              {"target_line_range", s.target_line_range ? range_json(*s.target_line_range) : json(nullptr)},
              {"outcome", origin::as_str(s.outcome)},
              {"reason", s.reason ? json(origin::as_str(*s.reason)) : json(nullptr)},
              {"origins", array_of(s.origins, candidate_json)}};
}

}  // namespace

json source_origin_json(const origin::OriginProjection& p) {
  // The wrapper ends the program on anything but an object; origin_projection_json meets that
  // because its result is built from named fields only.
  return projection_document_json(kSourceOriginDocumentKind, origin_projection_json(p));
}

json origin_projection_json(const origin::OriginProjection& p) {
  const origin::OriginBounds& b = p.bounds;
  const origin::OriginUsage& u = p.usage;
  // Bounds and usage are separate objects so that a reader can set what was spent against what was
  // allowed, such as comparison_cells against maximum_comparison_cells. Nothing is compared or
  // enforced here.
  return json{{"projection_version", p.projection_version},
            {"authority", origin::kDerivedAuthority},
            {"algorithm", p.algorithm},
            {"completeness", origin::as_str(p.completeness)},
            {"before_checkpoint_id", p.before_checkpoint_id.to_string()},
            {"after_checkpoint_id", p.after_checkpoint_id.to_string()},
            {"path", query_path_json(p.path)},
            {"entry_kind", object::as_str(p.entry_kind)},
            {"executable", p.executable},
            {"target_object_id", p.target_object_id.to_string()},
            {"selector", resolved_origin_selector_json(p.selector)},
            {"bounds",
             json{{"maximum_range_bytes", b.maximum_range_bytes},
                  {"maximum_range_lines", b.maximum_range_lines},
                  {"maximum_source_bytes_per_blob", b.maximum_source_bytes_per_blob},
                  {"maximum_total_source_bytes", b.maximum_total_source_bytes},
                  {"maximum_comparison_cells", b.maximum_comparison_cells},
                  {"maximum_candidates", b.maximum_candidates},
                  {"maximum_tree_entries", b.maximum_tree_entries}}},
            {"usage",
             json{{"tree_entries_scanned", u.tree_entries_scanned},
                  {"source_blobs_considered", u.source_blobs_considered},
                  {"source_bytes_scanned", u.source_bytes_scanned},
                  {"comparison_cells", u.comparison_cells},
                  {"candidates_returned", u.candidates_returned}}},
            {"segments", array_of(p.segments, segment_json)}};
}

std::string display_source_origin(const origin::OriginProjection& p) {
  // Every value other than Complete prints as BoundedIncomplete. These words are for people; the
  // JSON document takes its own spelling from origin::as_str.
  const std::string_view completeness =
      p.completeness == origin::QueryCompleteness::Complete ? "Complete" : "BoundedIncomplete";
  return format("{} range segment(s), {} ({})", p.segments.size(), completeness, p.algorithm);
}

}  // namespace quorl::cli
