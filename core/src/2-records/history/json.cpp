/*
 * Turns the history module's small values into JSON by assigning a complete new value to `out`, so
 * earlier contents of `out` are replaced, not merged. Records become objects and the run mode a
 * plain string. The conversion goes one way: nothing here reads JSON back or checks a value before
 * writing it.
 */
#include "history/json.hpp"

#include <nlohmann/json.hpp>

#include "history/envelope.hpp"
#include "history/payload_records.hpp"
#include "history/timestamp.hpp"

namespace quorl::history {

void to_json(nlohmann::json& out, const Timestamp& timestamp) {
  out = nlohmann::json{{"seconds", timestamp.seconds}, {"nanoseconds", timestamp.nanoseconds}};
}

void to_json(nlohmann::json& out, RunMode mode) { out = as_str(mode); }

void to_json(nlohmann::json& out, const MutationEnvelopeV1& envelope) {
  // The digest as numbers, not hexadecimal text.
  nlohmann::json digest = nlohmann::json::array();
  // Bytes are pushed one at a time in digest order and become JSON integers, so 0x00 0xff shows as
  // 0, 255.
  for (std::uint8_t byte : envelope.request_digest()) digest.push_back(byte);
  out = nlohmann::json{{"actor_id", envelope.actor().to_string()},
                       {"idempotency_key", envelope.idempotency_key()},
                       {"request_digest", std::move(digest)}};
}

void to_json(nlohmann::json& out, const CaptureRecordStats& stats) {
  out = nlohmann::json{{"regular_files", stats.regular_files},     {"directories", stats.directories},
                       {"symlinks", stats.symlinks},               {"file_bytes", stats.file_bytes},
                       {"objects_written", stats.objects_written}, {"objects_reused", stats.objects_reused}};
}

void to_json(nlohmann::json& out, const RestoredPathEntry& entry) {
  out = nlohmann::json{{"kind", object::as_str(entry.kind)},
                       {"executable", entry.executable},
                       {"object_id", entry.object.to_string()}};
}

}  // namespace quorl::history
