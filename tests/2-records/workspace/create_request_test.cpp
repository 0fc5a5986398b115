// The create request as exact bytes, the same bytes read as a receipt's
// result, and every refusal of the decoder with its text in both words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/bytes.hpp"
#include "workspace/create_request.hpp"

namespace quorl::workspace {
namespace {
namespace create_request_test {

// Takes one sample request through the encoder, the decoder and `record()`, then damages its bytes
// to see the refusals. Every field has its own fill, and the two checkpoints differ by one (0x31
// and 0x32), so swapped fields show up in a comparison. The payload argument changes only the word
// in a refusal, "request" or "result"; good bytes decode to the same value under both.
WorkspaceCreateRequest sample() {
  return {.run = quorl::test::typed<history::RunId>(0x21),
          .workspace_id = WorkspaceId{quorl::test::nonce(0xa1)},
          .base_checkpoint = quorl::test::oid(id::ObjectKind::Checkpoint, 0x31),
          .last_checkpoint = quorl::test::oid(id::ObjectKind::Checkpoint, 0x32)};
}

TEST(WorkspaceCreateRequest, EncodesTheWireLayout) {
  // The expected hex is grouped by field: 1 + 32 + 16 + 32 + 32 = 113 bytes. Neither checkpoint
  // has a byte for its object kind.
  const std::string bytes = encode_workspace_create_record(sample());
  // version | Run | Workspace ID | base | last: the Workspace ID comes
  // after the Run, unlike in the record.
  EXPECT_EQ(bytes, quorl::test::unhex("01"
                               " 2121212121212121212121212121212121212121212121212121212121212121"
                               " a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1"
                               " 3131313131313131313131313131313131313131313131313131313131313131"
                               " 3232323232323232323232323232323232323232323232323232323232323232"));
  EXPECT_EQ(bytes.size(), kWorkspaceCreateRequestBytes);
}

TEST(WorkspaceCreateRequest, DecodesWhatItEncodesInEitherWordWithCheckpointKinds) {
  WorkspaceCreateRequest created = sample();
  // Base and last may be the same checkpoint; the decoder must not require them to differ.
  created.last_checkpoint = created.base_checkpoint;
  for (const WorkspaceCreateRequest& request : {sample(), created}) {
    for (const auto payload : {WorkspaceCreatePayload::Request, WorkspaceCreatePayload::Result}) {
      auto decoded = decode_workspace_create_request(encode_workspace_create_record(request), payload);
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_EQ(*decoded, request);
      // The kind is not in the bytes, so the decoder has to supply Checkpoint itself.
      EXPECT_EQ(decoded->base_checkpoint.kind, id::ObjectKind::Checkpoint);
      EXPECT_EQ(decoded->last_checkpoint.kind, id::ObjectKind::Checkpoint);
    }
  }
  // The record orders these fields differently, so they are compared by name and not through
  // bytes.
  const WorkspaceRecord record = sample().record();
  EXPECT_EQ(record.run, sample().run);
  EXPECT_EQ(record.workspace_id, sample().workspace_id);
  EXPECT_EQ(record.base_checkpoint, sample().base_checkpoint);
  EXPECT_EQ(record.last_checkpoint, sample().last_checkpoint);
}

TEST(WorkspaceCreateRequest, RefusesEachDamagedFieldNamingTheWord) {
  const std::string good = encode_workspace_create_record(sample());
  // Copies of the good bytes with only the first byte changed keep the length at 113, which leaves
  // the version as the only reason to refuse.
  std::string version_two = good;
  version_two[0] = 2;
  std::string version_zero = good;
  version_zero[0] = 0;
  struct Case {
    const char* what;
    std::string bytes;
    std::string request_reason;
    std::string result_reason;
  };
  // The empty input must get the length message, so the length has to be checked before the
  // version byte is read. `good + '\0'` appends a real NUL byte, which makes 114.
  const Case cases[] = {
      {"empty", "", "Workspace create request must contain exactly 113 bytes",
       "Workspace create result must contain exactly 113 bytes"},
      {"112 bytes", good.substr(0, 112), "Workspace create request must contain exactly 113 bytes",
       "Workspace create result must contain exactly 113 bytes"},
      {"114 bytes", good + '\0', "Workspace create request must contain exactly 113 bytes",
       "Workspace create result must contain exactly 113 bytes"},
      // A record's 154 bytes are not a request.
      {"a record", sample().record().encode(), "Workspace create request must contain exactly 113 bytes",
       "Workspace create result must contain exactly 113 bytes"},
      {"version 2", version_two, "unsupported Workspace create request version 2",
       "unsupported Workspace create result version 2"},
      {"version 0", version_zero, "unsupported Workspace create request version 0",
       "unsupported Workspace create result version 0"},
  };
  for (const Case& c : cases) {
    // Names the row in failure output, since the bytes are not readable there.
    SCOPED_TRACE(c.what);
    auto as_request = decode_workspace_create_request(c.bytes, WorkspaceCreatePayload::Request);
    // `error()` may be read only when decoding failed, so a wrongly accepted row ends the test
    // here.
    ASSERT_FALSE(as_request.has_value());
    EXPECT_EQ(as_request.error(), c.request_reason);
    auto as_result = decode_workspace_create_request(c.bytes, WorkspaceCreatePayload::Result);
    ASSERT_FALSE(as_result.has_value());
    EXPECT_EQ(as_result.error(), c.result_reason);
  }
}

}  // namespace create_request_test
}  // namespace
}  // namespace quorl::workspace
