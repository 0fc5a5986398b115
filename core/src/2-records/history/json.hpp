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
//
// and, as named functions (an Event payload converts from too many things
// for an implicit conversion to be safe), the payload view's own form and
// the Relation and Tag records it carries:
//
//   payload_view_json  one key per field of the semantic payload, every key
//                      present, an absent optional value null, identifiers
//                      as text, a mutation envelope in its form above; the
//                      Capture Policy update request and the restored path
//                      are not part of it. A wrapper shows its effect.
//   relation_json      {"declaring_actor_id", "kind", "subject",
//                       "antecedent"}, endpoints {"id", "kind": "change"/"run"}
//   tag_json           {"declaring_actor_id", "name", "target_checkpoint_id",
//                       "target_main_event_id"}
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "history/common.hpp"

namespace quorl::relation {
class RelationDeclarationV1;
}
namespace quorl::tag {
class TagDefinitionV1;
}

namespace quorl::history {

class EventPayload;
struct Timestamp;
class MutationEnvelopeV1;
struct CaptureRecordStats;
struct RestoredPathEntry;

void to_json(nlohmann::json& out, const Timestamp& timestamp);
void to_json(nlohmann::json& out, RunMode mode);
void to_json(nlohmann::json& out, const MutationEnvelopeV1& envelope);
void to_json(nlohmann::json& out, const CaptureRecordStats& stats);
void to_json(nlohmann::json& out, const RestoredPathEntry& entry);

nlohmann::json payload_view_json(const EventPayload& payload);
nlohmann::json relation_json(const relation::RelationDeclarationV1& relation);
nlohmann::json tag_json(const tag::TagDefinitionV1& tag);

}  // namespace quorl::history
