// The machine document of a current-range provenance answer and its
// one-line human summary.
//
// The document is the answer with every field under its own name, plus
// "document_kind": "quorl.current_range_provenance" and "version": 1 beside
// the answer's own "projection_version". The optional "attribution" and
// "attribution_unavailable_reason" are always present, null when absent.
// Inside an attribution, "path_change" is written as every diff document
// writes a changed path; the Change, Run, Evidence and `main` as their show
// commands write them; the Selection Decision with the keys of `selection
// show` but its mutation as the envelope itself (embedded_selection_json),
// as the published schema describes it; origin projections as the embedded
// form of the `query origin` document. None of these fails.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "current_range/types.hpp"

namespace quorl::cli {

inline constexpr std::string_view kCurrentRangeProvenanceDocumentKind = "quorl.current_range_provenance";

nlohmann::json current_range_provenance_document_json(const current_range::CurrentRangeProvenance& provenance);

// "{LatestAcceptedTransition|AmbiguousLatestTransition|Unavailable}; {returned}
// of {total} alternative attempt(s)".
std::string display_current_range_provenance(const current_range::CurrentRangeProvenance& provenance);

}  // namespace quorl::cli
