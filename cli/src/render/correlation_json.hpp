// The machine document of a modified-path correlation: the projection with
// every field under its own name ("targets" in ascending raw path, each with
// its candidates in rank order), paths as {"bytes_base64", "display"},
// identities as their text, enumerations as their snake-case names, plus
// "document_kind": "quorl.modified_path_correlation" and "version": 1 beside
// the projection's own "projection_version". And the one-line human summary.
// None of these fails.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "origin/correlate.hpp"

namespace quorl::cli {

inline constexpr std::string_view kModifiedPathCorrelationDocumentKind = "quorl.modified_path_correlation";

nlohmann::json modified_path_correlation_json(const origin::ModifiedPathCorrelationProjection& projection);

// "{targets} target(s), {Complete|BoundedIncomplete}; {pairs} candidate pair(s)".
std::string display_modified_path_correlation(const origin::ModifiedPathCorrelationProjection& projection);

}  // namespace quorl::cli
