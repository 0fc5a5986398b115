// The machine document of a Run's drift report and its one-line human
// summary.
//
// The document is the report with every field under its own name, plus
// "document_kind": "quorl.declared_observed_drift" and "version": 1 beside
// the report's own "report_version". Paths and scope paths are
// {"bytes_base64", "display"}; identities their text; enumerations their
// snake-case names; absent values null; every detail list
// {"continuation", "items", "returned", "total", "truncated"}; the Run is
// written as `run show` writes it. None of these fails.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "drift/report.hpp"

namespace quorl::cli {

inline constexpr std::string_view kDeclaredObservedDriftDocumentKind = "quorl.declared_observed_drift";

// {"kind": "exact" or "prefix", "path": {"bytes_base64", "display"}}.
nlohmann::json path_scope_view_json(const drift::PathScopeView& scope);

nlohmann::json declared_observed_drift_json(const drift::RunDriftReport& report);

// "{changed} changed path(s); {without} without declared path scope".
std::string display_run_drift(const drift::RunDriftReport& report);

}  // namespace quorl::cli
