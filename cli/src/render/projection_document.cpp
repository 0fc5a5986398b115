/*
 * Stamps a projection's JSON object with its kind and version, and writes query paths as a pair of
 * texts.
 */
#include "render/projection_document.hpp"

#include <nlohmann/json.hpp>

#include "command/frame.hpp"

namespace quorl::cli {

using nlohmann::json;

json projection_document_json(std::string_view document_kind, json inner) {
  // The test must come before the insertions: operator[] with a string key quietly turns a null
  // into an object, and throws on an array.
  if (!inner.is_object()) fatal_internal_error("relation-and-query projection must serialize as a JSON object");
  inner["document_kind"] = document_kind;
  inner["version"] = 1;
  return inner;
}

json query_path_json(const origin::QueryPath& path) {
  return json{{"bytes_base64", path.bytes_base64()}, {"display", path.display()}};
}

}  // namespace quorl::cli
