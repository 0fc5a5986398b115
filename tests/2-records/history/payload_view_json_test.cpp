// The payload view's own JSON form: every key present, absent values null,
// the mutation envelope with its digest as numbers, no update request and no
// restored path, and a wrapper shown as the Event it carries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "history/event_payload.hpp"
#include "history/json.hpp"
#include "support/bytes.hpp"

namespace quorl::history {
namespace {
namespace payload_view_json_test {

using nlohmann::json;
using test::typed;

// Each case pairs an EventPayload with the whole JSON object it must yield, so an extra or missing
// key fails just as a wrong value does. The ids are built once and serve both the payload and,
// through to_string, the expected form. The test therefore pins key names and nesting, not the
// text form of an id.
TEST(PayloadViewJson, KeysValuesAndWhatTheFormLeavesOut) {
  const ActorId actor = typed<ActorId>(0x31);
  const RunId run = typed<RunId>(0x51);
  const MutationEnvelopeV1 mutation = MutationEnvelopeV1::make(actor, "k", test::filled(0x02)).value();
  const auto workspace = workspace::WorkspaceId::parse("workspace:v1:" + std::string(32, 'b')).value();
  const id::ObjectId checkpoint = test::oid(id::ObjectKind::Checkpoint, 0x11);
  // The digest made by test::filled(0x02) is expected as an array of 32 numbers, each 2, and not
  // as one text value.
  json digest = json::array();
  for (int i = 0; i < 32; ++i) digest.push_back(2);
  // nlohmann::json turns a braced list of pairs into an object when the first item of every pair
  // is a string, so this is an object with three keys.
  const json mutation_form = {{"actor_id", actor.to_string()}, {"idempotency_key", "k"}, {"request_digest", digest}};
  const auto tag = tag::TagDefinitionV1::make(actor, "v2", test::oid(id::ObjectKind::Event, 0x21), checkpoint).value();
  // The restore is given the path "a/b", which must be absent from its expected form. The wrapped
  // Tag must likewise show nothing of its operation envelope, neither the key "op" nor the digest.
  const struct {
    const char* name;
    EventPayload payload;
    json expected;
  } cases[] = {
      {"a failure without result or reason",
       RunFailed{run, std::nullopt, std::nullopt},
       {{"run_id", run.to_string()}, {"result_checkpoint_id", nullptr}, {"reason", nullptr}}},
      {"a restore: no path key, the entry's own form",
       WorkspacePathRestored{run, workspace, checkpoint, std::nullopt, "a/b",
                             RestoredPathEntry::make(object::EntryKind::File, true,
                                                     test::oid(id::ObjectKind::Blob, 0x44))
                                 .value(),
                             mutation},
       {{"run_id", run.to_string()},
        {"workspace_id", workspace.to_string()},
        {"source_checkpoint_id", checkpoint.to_string()},
        {"capture_policy_id", nullptr},
        {"restored_entry",
         {{"kind", "file"}, {"executable", true}, {"object_id", test::oid(id::ObjectKind::Blob, 0x44).to_string()}}},
        {"mutation", mutation_form}}},
      {"a wrapped Tag is its Tag",
       OperationCommitted{OperationEnvelopeV1::make(actor, "op", test::filled(0x03), std::nullopt).value(),
                          TagCreated{tag}},
       {{"tag",
         {{"declaring_actor_id", actor.to_string()},
          {"name", "v2"},
          {"target_main_event_id", test::oid(id::ObjectKind::Event, 0x21).to_string()},
          {"target_checkpoint_id", checkpoint.to_string()}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Object comparison in nlohmann::json does not depend on the order in which the keys are
    // written here.
    EXPECT_EQ(payload_view_json(c.payload), c.expected);
  }
}

}  // namespace payload_view_json_test
}  // namespace
}  // namespace quorl::history
