// The bodies of the published schemas of the regression search, the
// modified-path correlation, the source origin and the current range
// provenance documents, and the pieces they share: each a fresh JSON value
// without "$schema", "$id" and "title", which the catalogue adds.
//
// Every call yields the same value, so a published text and its digest never
// vary. The origin of a range appears twice: standing alone as the source
// origin document, and embedded in a current range provenance document under
// definition names of its own. Both are built by the same code, so the two
// can differ only in the names their references use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "schemas/blocks.hpp"

namespace quorl::schemas {

// A similarity score: "numerator" / "denominator" (at least 1), beside the
// number of matched bytes. Stored as the definition "correlationScore".
Json correlation_score_schema();

// The "quorl.regression_search" document of `query regression`.
Json regression_result_schema();
// The "quorl.modified_path_correlation" document of `query correlate`.
Json correlation_result_schema();
// The "quorl.source_origin" document of `query origin`.
Json source_origin_schema();
// The "quorl.current_range_provenance" document of `query current-origin`.
Json current_range_provenance_schema();

// One segment of an origin result, whose origins refer to the candidate
// definition `candidate_definition`; its "oneOf" ties the outcome to the
// reason and to the number of origins.
Json origin_segment_schema(std::string_view candidate_definition);

// Adds "range", "lineRange", "correlationScore", "resolvedOriginSelector",
// "embeddedOriginCandidate" and "embeddedOrigin" (the origin document
// without its kind and version), replacing entries of the same names.
void insert_embedded_origin_defs(Definitions& definitions);

// A recorded-or-not field of a Selection Decision: its state, at most
// `maximum` items of `item`, and a nullable reason.
Json selection_field_schema(Json item, std::uint64_t maximum);
// Between `minimum` and `maximum` classifications of fields named by one of
// `names` (repeats allowed).
Json field_classifications_schema(std::initializer_list<std::string_view> names, std::uint64_t minimum,
                                  std::uint64_t maximum);

}  // namespace quorl::schemas
