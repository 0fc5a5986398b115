// Operation IDs, their text form and parser, the idempotency key rule and
// the request digests, against digests computed by b3sum over hand-built
// bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result.hpp"
#include "working_copy/fixture.hpp"
#include "working_copy/identity.hpp"

namespace quorl::working_copy {
namespace {
namespace identity_test {

using namespace test_fixture;
using quorl::test::outcome;

// The rules run in the order empty, length, ASCII control characters, UTF-8. Rows that break two
// rules at once show which one is reported.
TEST(WorkingCopyIdempotencyKey, RulesInOrder) {
  std::string euros;
  // Three bytes a turn: 100 characters make 300 bytes. Counted as characters the key would fit
  // under 256, so this row shows that bytes are counted.
  for (int i = 0; i < 100; ++i) euros += "\xe2\x82\xac";
  struct Case {
    const char* name;
    std::string key;
    std::string message;
  };
  // The zero-byte row passes its length of 3 explicitly; built from the bare literal, the string
  // would stop at the NUL and be the valid key "k". In the C1 row the character U+0080 is encoded
  // as c2 80, both above the ASCII range, so the control rule leaves it alone.
  const std::vector<Case> cases = {
      {"one byte", "k", "ok"},
      {"256 bytes", std::string(256, 'k'), "ok"},
      {"a space and an accented letter", "caf\xc3\xa9 au lait", "ok"},
      {"a C1 control is not an ASCII one", "a\xc2\x80", "ok"},
      {"empty", "", "invalid argument: working-copy idempotency key must not be empty"},
      {"257 bytes", std::string(257, 'k'), "invalid argument: working-copy idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {"100 three-byte characters", euros, "invalid argument: working-copy idempotency key is 300 UTF-8 bytes; maximum is 256"},
      {"length judged before the characters", std::string(257, '\t'),
       "invalid argument: working-copy idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {"a tab", "key\t1", "invalid argument: working-copy idempotency key must not contain ASCII control characters"},
      {"a DEL", "key\x7f", "invalid argument: working-copy idempotency key must not contain ASCII control characters"},
      {"a zero byte", std::string("k\0y", 3),
       "invalid argument: working-copy idempotency key must not contain ASCII control characters"},
      {"unit separator", "\x1f", "invalid argument: working-copy idempotency key must not contain ASCII control characters"},
      // A key no receipt could be read back with.
      {"bytes that are not UTF-8", "key\xff", "invalid argument: working-copy idempotency key is not UTF-8"},
      {"a control character judged before UTF-8", "\xff\n",
       "invalid argument: working-copy idempotency key must not contain ASCII control characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(validate_working_copy_idempotency_key(c.key), "INVALID_ARGUMENT"), c.message) << c.name;
    // Deriving an ID applies the same rules with the same messages, so a key the validator refuses
    // cannot get an operation ID this way.
    EXPECT_EQ(outcome(WorkingCopyOperationId::for_actor_key(kActor, c.key), "INVALID_ARGUMENT"), c.message) << c.name;
  }
}

TEST(WorkingCopyOperationId, DerivedFromActorAndKey) {
  // for_actor_key checks the key and can fail; for_validated_key, used below, returns the ID
  // directly and relies on the caller having checked the key. For a valid key both must agree.
  auto id = WorkingCopyOperationId::for_actor_key(kActor, kKey);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->hex(), kOperationIdHex);
  EXPECT_EQ(*id, WorkingCopyOperationId::for_validated_key(kActor, kKey));
  EXPECT_EQ(*id, WorkingCopyOperationId::from_digest(unhex_digest(kOperationIdHex)));
  // The Actor and the key both enter it.
  const auto other_actor = quorl::test::typed<history::ActorId>(0x12);
  EXPECT_NE(*id, WorkingCopyOperationId::for_validated_key(other_actor, kKey));
  EXPECT_NE(*id, WorkingCopyOperationId::for_validated_key(kActor, "key-2"));
  // The key's length is hashed, so a key never collides with its extension
  // by the first bytes of another field.
  EXPECT_NE(WorkingCopyOperationId::for_validated_key(kActor, "ab"),
            WorkingCopyOperationId::for_validated_key(kActor, "a"));
}

TEST(WorkingCopyOperationId, TextFormBothWays) {
  const auto id = WorkingCopyOperationId::from_digest(unhex_digest(kOperationIdHex));
  const std::string text = id.to_string();
  EXPECT_EQ(text, "working-copy-operation:v1:b3:" + kOperationIdHex);
  // 29 characters of prefix and 64 hex digits make 93, which the length constant has to match.
  EXPECT_EQ(text.size(), kOperationIdTextLength);
  auto parsed = WorkingCopyOperationId::parse(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Parsing gives back an equal ID, so the text form loses nothing.
  EXPECT_EQ(*parsed, id);
}

// The parser tests the prefix first, then the count of digits, then the digits themselves. The
// message for each row depends on that order.
TEST(WorkingCopyOperationId, ParserRefusalsInRuleOrder) {
  const std::string prefix = "working-copy-operation:v1:b3:";
  const std::string digits = kOperationIdHex;
  const std::string prefix_message =
      "invalid argument: Working Copy operation ID must use working-copy-operation:v1:b3:<64 lowercase hex>";
  const std::string length_message = "invalid argument: digest must contain exactly 64 hexadecimal characters";
  const std::string digit_message = "invalid argument: digest must use canonical lowercase hexadecimal";
  std::string upper = digits;
  // A single capital among 64 digits is enough for a refusal, so one digest has one accepted
  // spelling.
  upper[10] = 'A';
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // The 28-character row is the prefix without its last colon. "Z" plus 62 digits is 63
  // characters, so the length is reported although the letter is bad as well; "g" plus 63 digits
  // is 64, so that row gets as far as the digit rule.
  const std::vector<Case> cases = {
      {"empty", "", prefix_message},
      {"28 characters", prefix.substr(0, 28), prefix_message},
      {"another family", "workspace-operation:v1:b3:" + digits, prefix_message},
      {"another version", "working-copy-operation:v2:b3:" + digits, prefix_message},
      {"upper-case prefix", "Working-copy-operation:v1:b3:" + digits, prefix_message},
      {"a leading space", " " + prefix + digits, prefix_message},
      {"the prefix alone", prefix, length_message},
      {"63 digits", prefix + digits.substr(1), length_message},
      {"65 digits", prefix + digits + "0", length_message},
      {"a trailing newline", prefix + digits + "\n", length_message},
      {"length judged before digits", prefix + "Z" + digits.substr(2), length_message},
      {"one upper-case digit", prefix + upper, digit_message},
      {"a letter past f", prefix + "g" + digits.substr(1), digit_message},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(WorkingCopyOperationId::parse(c.text), "INVALID_ARGUMENT"), c.message) << c.name;
  }
}

TEST(WorkingCopyRequestDigests, GoldenAndDistinct) {
  const auto attach_unbound = attach_request_digest(kCheckpointA, std::nullopt);
  const auto attach_bound = attach_request_digest(kCheckpointB, kEvent);
  const auto sync = sync_request_digest(kEvent);
  // The golden values pin the hashed bytes. Swapping two fields would keep the digests distinct
  // from each other and pass the comparisons below, but would fail here.
  EXPECT_EQ(attach_unbound, unhex_digest(kAttachUnboundHex));
  EXPECT_EQ(attach_bound, unhex_digest(kAttachBoundHex));
  EXPECT_EQ(sync, unhex_digest(kSyncHex));
  // A target with and without its main Event, and an attach and a sync of
  // one Event, never share a digest.
  EXPECT_NE(attach_request_digest(kCheckpointB, std::nullopt), attach_bound);
  // Same Event, other Checkpoint; the line before keeps the Checkpoint and drops the Event.
  // Together they show that both parts of an attach enter its digest.
  EXPECT_NE(attach_request_digest(kCheckpointA, kEvent), attach_bound);
  EXPECT_NE(sync_request_digest(oid(ObjectKind::Event, 0x72)), sync);
}

}  // namespace identity_test
}  // namespace
}  // namespace quorl::working_copy
