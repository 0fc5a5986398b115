// The machine document of a regression search step: the projection with
// every field under its own name, identities as their text, enumerations
// as their snake-case names, absent optionals as null, plus "document_kind":
// "quorl.regression_search" and "version": 1 beside the projection's own
// "projection_version". And the one-line human summary, "{state}: {digest}"
// with the state's display name. None of these fails.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "regression/projection.hpp"

namespace quorl::cli {

inline constexpr std::string_view kRegressionSearchDocumentKind = "quorl.regression_search";

nlohmann::json regression_search_json(const regression::RegressionSearchProjection& projection);

std::string display_regression_search(const regression::RegressionSearchProjection& projection);

}  // namespace quorl::cli
