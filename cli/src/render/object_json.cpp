/*
 * Builds the JSON answers for storing a blob and for fetching an object, either inline or to a
 * file. The two fetch shapes carry the same five keys and differ in which of data_base64 and
 * output is null, so a reader can tell them apart by that pair.
 */
#include "render/object_json.hpp"

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

json blob_put_json(const local_commands::BlobPutOutcome& outcome) {
  return json{
      {"canonical_bytes", outcome.canonical_bytes},
      {"deduplicated", outcome.deduplicated},
      {"id", outcome.id.to_string()},
      {"kind", id::as_str(id::ObjectKind::Blob)},
      {"stored_bytes", outcome.stored_bytes},
  };
}

json object_payload_json(const id::ObjectId& id, std::string_view payload) {
  // The size counts raw bytes, not encoded text: a 4-byte payload gives 4 here and 8 Base64
  // characters.
  return json{
      {"canonical_bytes", payload.size()},
      {"data_base64", encoding::base64_encode(payload)},
      {"id", id.to_string()},
      {"kind", id::as_str(id.kind)},
      {"output", nullptr},
  };
}

json object_output_json(const local_commands::ObjectGetOutcome& outcome) {
  return json{
      {"canonical_bytes", outcome.canonical_bytes},
      {"data_base64", nullptr},
      {"id", outcome.id.to_string()},
      {"kind", id::as_str(outcome.id.kind)},
      {"output", path_json(outcome.output)},
  };
}

}  // namespace quorl::cli
