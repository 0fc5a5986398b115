/*
 * Writes a correlation result as nested JSON: the projection holds targets, each target holds
 * candidates, and each level has its own builder. The finished body goes to
 * projection_document_json together with the document kind, so the envelope keys are not set here.
 * A second function condenses the same projection into one line for people. Nothing here ranks or
 * filters, and the work counters are copied as the projection holds them.
 */
#include "render/correlation_json.hpp"

#include <nlohmann/json.hpp>

#include "base/text_format.hpp"
#include "render/json_helpers.hpp"
#include "render/projection_document.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

// The score stays split into its parts, so no rounding happens here: 3 over 4 is written as those
// two numbers, not as 0.75. The authority is a constant and not a field of the candidate, so it
// matches the authority written for the whole projection.
json candidate_json(const origin::ModifiedPathCorrelationCandidate& c) {
  return json{{"source_path", query_path_json(c.source_path)},
              {"source_object_id", c.source_object_id.to_string()},
              {"kind", origin::as_str(c.kind)},
              {"exact_identity", c.exact_identity},
              {"measurement_algorithm", c.measurement_algorithm},
              {"score",
               json{{"numerator", c.score.numerator},
                    {"denominator", c.score.denominator},
                    {"matched_bytes", c.score.matched_bytes}}},
              {"rank", c.rank},
              {"correlation_authority", origin::kDerivedAuthority}};
}

// The considered count is copied from the target, not taken from the length of the candidates
// array, so the two need not match.
json correlation_target_json(const origin::ModifiedPathCorrelationTarget& t) {
  return json{{"target_path", query_path_json(t.target_path)},
              {"target_object_id", t.target_object_id.to_string()},
              {"entry_kind", object::as_str(t.entry_kind)},
              {"status", origin::as_str(t.status)},
              {"candidates_considered", t.candidates_considered},
              {"candidates", array_of(t.candidates, candidate_json)}};
}

}  // namespace

// Thresholds and bounds are written beside the counters, so a reader can compare the work done
// with the limits in one document.
json modified_path_correlation_json(const origin::ModifiedPathCorrelationProjection& p) {
  const origin::CorrelationBounds& b = p.bounds;
  return projection_document_json(kModifiedPathCorrelationDocumentKind, json{
      {"projection_version", p.projection_version},
      {"authority", origin::kDerivedAuthority},
      {"algorithm", p.algorithm},
      {"algorithm_version", p.algorithm_version},
      {"completeness", origin::as_str(p.completeness)},
      {"before_checkpoint_id", p.before_checkpoint_id.to_string()},
      {"after_checkpoint_id", p.after_checkpoint_id.to_string()},
      {"thresholds",
       json{{"minimum_matched_bytes", p.thresholds.minimum_matched_bytes},
            {"minimum_score_numerator", p.thresholds.minimum_score_numerator},
            {"minimum_score_denominator", p.thresholds.minimum_score_denominator}}},
      {"bounds",
       json{{"maximum_targets", b.maximum_targets},
            {"maximum_candidate_pairs", b.maximum_candidate_pairs},
            {"maximum_candidates_per_target", b.maximum_candidates_per_target},
            {"maximum_bytes_per_blob", b.maximum_bytes_per_blob},
            {"maximum_total_source_bytes", b.maximum_total_source_bytes},
            {"maximum_comparison_cells", b.maximum_comparison_cells},
            {"maximum_tree_entries", b.maximum_tree_entries}}},
      {"tree_entries_scanned", p.tree_entries_scanned},
      {"source_blobs_considered", p.source_blobs_considered},
      {"source_bytes_scanned", p.source_bytes_scanned},
      {"comparison_cells", p.comparison_cells},
      {"candidate_pairs_considered", p.candidate_pairs_considered},
      {"omitted_candidates", p.omitted_candidates},
      {"targets", array_of(p.targets, correlation_target_json)},
  });
}

std::string display_modified_path_correlation(const origin::ModifiedPathCorrelationProjection& p) {
  // Any value other than Complete prints as BoundedIncomplete. Three targets, Complete and 7 pairs
  // give "3 target(s), Complete; 7 candidate pair(s)".
  const std::string_view completeness =
      p.completeness == origin::QueryCompleteness::Complete ? "Complete" : "BoundedIncomplete";
  return format("{} target(s), {}; {} candidate pair(s)", p.targets.size(), completeness,
                p.candidate_pairs_considered);
}

}  // namespace quorl::cli
