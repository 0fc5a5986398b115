// JSON forms of the history module's small values, for the documents that
// embed them. Documents are nlohmann::json values; these are found by
// argument-dependent lookup, so `nlohmann::json j = value;` works.
//
//   Timestamp          {"seconds": i64, "nanoseconds": u32}
//   RunMode            "normal" / "speculative" (a list: an array of these)
//   MutationEnvelopeV1 {"actor_id": text form, "idempotency_key": key,
//                       "request_digest": [32 integers 0-255]}
//   CaptureRecordStats the six counters by their member names
//   RestoredPathEntry  {"kind": "file"/"directory"/"symlink",
//                       "executable": bool, "object_id": text form}
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "history/common.hpp"

namespace quorl::history {

struct Timestamp;
class MutationEnvelopeV1;
struct CaptureRecordStats;
struct RestoredPathEntry;

void to_json(nlohmann::json& out, const Timestamp& timestamp);
void to_json(nlohmann::json& out, RunMode mode);
void to_json(nlohmann::json& out, const MutationEnvelopeV1& envelope);
void to_json(nlohmann::json& out, const CaptureRecordStats& stats);
void to_json(nlohmann::json& out, const RestoredPathEntry& entry);

}  // namespace quorl::history
