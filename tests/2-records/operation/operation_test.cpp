// Request digests: each layout is fixed forever, because a replay recomputes
// the digest from a recorded Event and compares. Golden values were computed
// with b3sum over bytes written out by a python3 script, for example:
//   python3 -c 'import sys; sys.stdout.buffer.write(b"quorl:mutation-request:workspace-capture:v1\0"
//     + b"\x11"*32 + b"\x22"*16 + b"\x33"*32 + b"\x44"*32)' | b3sum --no-names
#include <gtest/gtest.h>

#include "capture_policy/capture_policy.hpp"
#include "error/error.hpp"
#include "history/policy_update.hpp"
#include "operation/operation.hpp"
#include "relation/relation.hpp"
#include "support/bytes.hpp"
#include "tag/tag.hpp"

namespace quorl::operation {
namespace {
namespace operation_test {

using test::filled;
using test::typed;

const history::RunId kRun = typed<history::RunId>(0x11);
const id::ObjectId kCheckpoint{id::ObjectKind::Checkpoint, filled(0x33)};
const capture_policy::CapturePolicyId kPolicy = typed<capture_policy::CapturePolicyId>(0x44);

workspace::WorkspaceId workspace_id() {
  workspace::WorkspaceId w;
  w.bytes.fill(0x22);
  return w;
}

history::CapturePolicyUpdateRequestV1 update(std::optional<capture_policy::CapturePolicyId> expected,
                                             std::vector<std::string> track,
                                             std::vector<capture_policy::ExcludedScope> untrack,
                                             std::vector<capture_policy::ExcludedScope> exclude,
                                             std::vector<capture_policy::ExcludedScope> include) {
  auto r = history::CapturePolicyUpdateRequestV1::make(expected, std::move(track), std::move(untrack),
                                                        std::move(exclude), std::move(include));
  EXPECT_TRUE(r) << r.error().message();
  return std::move(r).value();
}

capture_policy::ExcludedScope scope(bool prefix, std::string path) {
  auto s = prefix ? capture_policy::ExcludedScope::prefix(std::move(path))
                  : capture_policy::ExcludedScope::exact(std::move(path));
  EXPECT_TRUE(s);
  return std::move(s).value();
}

TEST(RequestDigest, GoldenLayouts) {
  const auto ws = workspace_id();
  struct Row {
    const char* what;
    id::Digest actual;
    const char* expected;
  } rows[] = {
      // 156 bytes: domain (43), 0x00, Run, Workspace, parent Checkpoint, Capture Policy.
      {"workspace capture", workspace_capture_request_digest(kRun, ws, kCheckpoint, kPolicy),
       "8734b39ed2d9357de5d77052538a1b70bc72f3b4847a03efe2ea3e68ff93a6e1"},
      // ... then the Capture Policy and the path "src/a" behind its u32 length.
      {"workspace restore", workspace_restore_request_digest(kRun, ws, kCheckpoint, kPolicy, "src/a"),
       "b6396c8f95d24a9d01611afaac977f9d6b5f97a890bbb6e0fd68cea913f4babc"},
      // The legacy domain ends in v1 and absorbs no Capture Policy.
      {"legacy restore", legacy_workspace_restore_request_digest(kRun, ws, kCheckpoint, "src/a"),
       "1c047cc9c25921e54808eea3a42a940b0d53bdc27656411859c405651165b246"},
      // Expected policy 0x01 + 0x55..; track ["a"]; untrack []; exclude [prefix "build"];
      // include [exact "build/keep"]: each list a u32 count, each scope kind, u32 length, bytes.
      {"policy update",
       capture_policy_update_request_digest(
           kRun, ws,
           update(typed<capture_policy::CapturePolicyId>(0x55), {"a"}, {}, {scope(true, "build")},
                  {scope(false, "build/keep")})),
       "0e94fa77e7031409199a3079c71918ff0b0e6948d947d0790e9f4b3a5f43c650"},
      // No expected policy is the single byte 0x00; empty lists are their zero counts.
      {"minimal policy update",
       capture_policy_update_request_digest(kRun, ws, update(std::nullopt, {}, {}, {scope(true, "build")}, {})),
       "28bd80b895ff8aaa32da54b8101f6270ec3025222681f8c4263c56776524e65e"},
      // "quorl:operation-request:v1", 0x00, code 8, then 0x00 for an absent identity.
      {"absent optional identity", OperationRequestHasher(8).optional_object(std::nullopt).finish(),
       "8d49a8c7c539fc4d1965cd3d2d4f3607137aa9e777df592b7034fd81f375ac33"},
      // ... or 0x01, the kind code 7 and 32 bytes of 0x66.
      {"present optional identity",
       OperationRequestHasher(8).optional_object(id::ObjectId{id::ObjectKind::Event, filled(0x66)}).finish(),
       "524eac439f09268594e9141beac2a1e07129395865a75c8b133ab92972472a9f"},
  };
  for (const Row& r : rows) EXPECT_EQ(id::encode_hex(r.actual), r.expected) << r.what;
}

TEST(RequestDigest, SwappingUntrackAndExcludeChangesTheDigest) {
  const auto ws = workspace_id();
  const auto a = capture_policy_update_request_digest(kRun, ws, update(std::nullopt, {}, {scope(false, "x")}, {}, {}));
  const auto b = capture_policy_update_request_digest(kRun, ws, update(std::nullopt, {}, {}, {scope(false, "x")}, {}));
  EXPECT_NE(a, b);
}

// Tag and Relation requests absorb their canonical bytes behind a u64 length
// after the operation code; the Relation request is 136 bytes in all.
TEST(RequestDigest, TagAndRelationAbsorbTheirCanonicalBytes) {
  const auto actor = typed<history::ActorId>(0x01);
  auto relation = relation::RelationDeclarationV1::make(
      actor, relation::RelationKind::DerivedFrom, relation::RelationEndpoint::run(typed<history::RunId>(2)),
      relation::RelationEndpoint::run(typed<history::RunId>(3)));
  ASSERT_TRUE(relation) << relation.error().message();
  const std::string bytes = relation->encode_canonical();
  ASSERT_EQ(bytes.size(), 100u);
  std::string message = std::string("quorl:operation-request:v1") + '\0' + char(26) + std::string(7, '\0') + char(100) + bytes;
  ASSERT_EQ(message.size(), 136u);
  digest::Hasher plain;
  plain.update(message);
  EXPECT_EQ(relation_declaration_request_digest(*relation), plain.finish());

  auto tag = tag::TagDefinitionV1::make(actor, "v1.0", id::ObjectId{id::ObjectKind::Event, filled(4)}, kCheckpoint);
  ASSERT_TRUE(tag) << tag.error().message();
  const std::string tag_bytes = tag->encode_canonical();
  std::string tag_message = std::string("quorl:operation-request:v1") + '\0' + char(27) + std::string(7, '\0') +
                            char(tag_bytes.size()) + tag_bytes;
  digest::Hasher tag_plain;
  tag_plain.update(tag_message);
  EXPECT_EQ(tag_creation_request_digest(*tag), tag_plain.finish());
}

}  // namespace operation_test
}  // namespace
}  // namespace quorl::operation
