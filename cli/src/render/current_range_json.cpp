/*
 * Assembles the answer about who last changed a range of a file from builders that other documents
 * use too, such as those for runs, evidence, selections and origins. The local helpers add only
 * the parts that belong to this answer: the attribution, the alternatives, the limits and the
 * usage. The top function nests their results and passes the body to projection_document_json with
 * the document kind. Because the shared builders are called and not copied, a change to one of
 * them also changes this document.
 */
#include "render/current_range_json.hpp"

#include <nlohmann/json.hpp>

#include "base/text_format.hpp"
#include "history/json.hpp"
#include "render/agent_query_json.hpp"
#include "render/diff_json.hpp"
#include "render/evidence_json.hpp"
#include "render/json_helpers.hpp"
#include "render/lifecycle_json.hpp"
#include "render/origin_json.hpp"
#include "render/projection_document.hpp"
#include "render/selection_json.hpp"

namespace quorl::cli {

using nlohmann::json;

namespace {

namespace cr = current_range;

// Shared by the attribution and the alternatives, so evidence has one shape in both. The
// checkpoint may be absent and is then null, while availability and classification are still
// written.
json exact_result_evidence_json(const cr::ExactResultEvidenceProjection& e) {
  return json{{"availability", cr::as_str(e.availability)},
              {"checkpoint_id", optional_id_json(e.checkpoint_id)},
              {"evidence", array_of(e.evidence, evidence_json)},
              {"classification", claim_classification_json(e.classification)}};
}

// Takes a plain reference because the caller has already tested that an attribution exists. The
// range goes through origin_byte_range_json and the changed path through diff_entry_json, so this
// object follows any change to the keys of a diff entry.
json attribution_json(const cr::CurrentRangeAcceptedAttribution& a) {
  return json{{"decision", embedded_selection_json(a.decision)},
              {"change", history_json(a.change)},
              {"selected_candidate", agent_candidate_projection_json(a.selected_candidate)},
              {"selected_run", history_json(a.selected_run)},
              {"exact_result_evidence", exact_result_evidence_json(a.exact_result_evidence)},
              {"transition_basis", cr::as_str(a.transition_basis)},
              {"before_checkpoint_id", a.before_checkpoint_id.to_string()},
              {"after_checkpoint_id", a.after_checkpoint_id.to_string()},
              {"attributed_target_range", origin_byte_range_json(a.attributed_target_range)},
              {"path_change", diff_entry_json(a.path_change)},
              {"transition_origin", origin_projection_json(a.transition_origin)},
              {"field_classifications", field_classifications_json(a.field_classifications)}};
}

// The candidate and the origin inside the range are tested separately, and each becomes null when
// absent. The range object itself is written either way, so its availability and classification
// remain readable when there is no origin.
json alternative_json(const cr::CurrentRangeAlternative& a) {
  const cr::AlternativeRangeProjection& r = a.range;
  return json{{"kind", cr::as_str(a.kind)},
              {"run", history_json(a.run)},
              {"candidate", a.candidate ? agent_candidate_projection_json(*a.candidate) : json(nullptr)},
              {"exact_result_evidence", exact_result_evidence_json(a.exact_result_evidence)},
              {"range",
               json{{"availability", cr::as_str(r.availability)},
                    {"origin", r.origin ? origin_projection_json(*r.origin) : json(nullptr)},
                    {"classification", claim_classification_json(r.classification)}}},
              {"field_classifications", field_classifications_json(a.field_classifications)}};
}

// These are limits, and what was used is written by usage_json under different names:
// maximum_tree_entries belongs with tree_entries_scanned, for example. The limits on causal tips
// and selection references have no counter of a matching name there.
json bounds_json(const cr::CurrentRangeProvenanceBounds& b) {
  return json{{"maximum_history_events", b.maximum_history_events},
              {"maximum_alternatives", b.maximum_alternatives},
              {"maximum_causal_tips", b.maximum_causal_tips},
              {"maximum_canonical_transitions", b.maximum_canonical_transitions},
              {"maximum_origin_projections", b.maximum_origin_projections},
              {"maximum_tree_entries", b.maximum_tree_entries},
              {"maximum_source_bytes", b.maximum_source_bytes},
              {"maximum_comparison_cells", b.maximum_comparison_cells},
              {"maximum_origin_candidates", b.maximum_origin_candidates},
              {"maximum_evidence_per_result", b.maximum_evidence_per_result},
              {"maximum_total_evidence", b.maximum_total_evidence},
              {"maximum_selection_references", b.maximum_selection_references},
              {"maximum_candidate_evidence_ids", b.maximum_candidate_evidence_ids}};
}

// Considered and returned are separate counters: 5 alternatives considered and 2 returned leave a
// visible difference of 3, which a single number would hide.
json usage_json(const cr::CurrentRangeProvenanceUsage& u) {
  return json{{"history_events_loaded", u.history_events_loaded},
              {"canonical_transitions_examined", u.canonical_transitions_examined},
              {"origin_projections", u.origin_projections},
              {"tree_entries_scanned", u.tree_entries_scanned},
              {"source_bytes_scanned", u.source_bytes_scanned},
              {"comparison_cells", u.comparison_cells},
              {"origin_candidates_returned", u.origin_candidates_returned},
              {"alternatives_considered", u.alternatives_considered},
              {"alternatives_returned", u.alternatives_returned},
              {"evidence_returned", u.evidence_returned},
              {"candidate_evidence_ids_total", u.candidate_evidence_ids_total},
              {"candidate_evidence_ids_returned", u.candidate_evidence_ids_returned}};
}

}  // namespace

// The status, the reason and the attribution are written independently, with no check here that
// they agree; that is up to whoever builds the projection. Likewise total, returned and truncated
// are copied and not worked out from the items, so code that shortens the items must update these
// fields as well.
json current_range_provenance_document_json(const cr::CurrentRangeProvenance& p) {
  const cr::CurrentRangeAlternatives& alternatives = p.alternatives;
  return projection_document_json(
      kCurrentRangeProvenanceDocumentKind,
      json{{"projection_version", p.projection_version},
           {"snapshot", query_snapshot_json(p.snapshot)},
           {"current_main", canonical_ref_json(p.current_main)},
           {"path", query_path_json(p.path)},
           {"requested_selector", origin_selector_json(p.requested_selector)},
           {"current_selector", resolved_origin_selector_json(p.current_selector)},
           {"attribution_status", cr::as_str(p.attribution_status)},
           {"attribution_unavailable_reason",
            p.attribution_unavailable_reason ? json(cr::as_str(*p.attribution_unavailable_reason)) : json(nullptr)},
           {"attribution", p.attribution ? attribution_json(*p.attribution) : json(nullptr)},
           {"alternatives",
            json{{"total", alternatives.total},
                 {"returned", alternatives.returned},
                 {"truncated", alternatives.truncated},
                 {"items", array_of(alternatives.items, alternative_json)}}},
           {"bounds", bounds_json(p.bounds)},
           {"usage", usage_json(p.usage)},
           {"field_classifications", field_classifications_json(p.field_classifications)}});
}

// Uses the same returned and total as the document, so both outputs agree. For 2 returned out of 5
// the line ends in "2 of 5 alternative attempt(s)".
std::string display_current_range_provenance(const cr::CurrentRangeProvenance& p) {
  return format("{}; {} of {} alternative attempt(s)", cr::display_name(p.attribution_status),
                p.alternatives.returned, p.alternatives.total);
}

}  // namespace quorl::cli
