// The shapes every analysis projection document shares: the wrapper that
// makes a projection self-describing, and the way a query path is written.
//
// A projection document is the projection's own JSON object with
// "document_kind" (the kind text below) and "version": 1 added at its top
// level; the projection keeps its own "projection_version" beside them.
// Neither function fails.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "origin/query_path.hpp"

namespace quorl::cli {

// `inner` with "document_kind" and "version" inserted last, so they replace
// a field of the same name (no projection has one). `inner` must be an
// object; anything else is a defect of the program and ends it.
nlohmann::json projection_document_json(std::string_view document_kind, nlohmann::json inner);

// {"bytes_base64", "display"}: the value carries both texts already.
nlohmann::json query_path_json(const origin::QueryPath& path);

}  // namespace quorl::cli
