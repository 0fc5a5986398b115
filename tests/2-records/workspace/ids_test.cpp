// Workspace identifiers: one text form each, parsers whose refusals name the
// prefix, length or digit fault in that order, and the derivations of
// operation and creation IDs (golden digests computed by b3sum over
// hand-built bytes).
#include <gtest/gtest.h>

#include "error/error.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace {
namespace {
namespace ids_test {

// The bytes run f0 to ff, so each of the 16 is different and a swapped or dropped byte shows in
// the text. Text and parser are checked separately: the literal pins the format, and parsing back
// proves that nothing is lost.
TEST(WorkspaceId, RoundTripsThroughText) {
  WorkspaceId id;
  // The sum is an int, hence the cast; the last value, 0xF0 + 15 = 0xFF, still fits in one byte.
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
  EXPECT_EQ(id.to_string(), "workspace:v1:f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  auto parsed = WorkspaceId::parse(id.to_string());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, id);
}

// The rows follow the order of the checks. "workspace:v1" lacks the final colon and fails on the
// prefix, while "workspace:v1:" passes it and fails on an empty nonce. A trailing newline makes 33
// characters, so it counts as a length fault, not a digit fault.
TEST(WorkspaceId, RefusalsNameTheirFault) {
  const std::string prefix = "expected workspace:v1:<32 lowercase hex>";
  const std::string length = "Workspace nonce must contain exactly 32 hexadecimal characters";
  const std::string digit = "Workspace nonce must use canonical lowercase hexadecimal";
  const std::string ok(32, '0');
  struct Row {
    std::string input, reason;
  } rows[] = {
      {"", prefix},
      {"workspace:v1", prefix},
      {"Workspace:v1:" + ok, prefix},
      {"workspace:v1:", length},
      {"workspace:v1:" + ok + "0", length},
      {"workspace:v1:" + ok + "\n", length},
      {"workspace:v1:A" + ok.substr(1), digit},
  };
  for (const Row& r : rows) {
    auto parsed = WorkspaceId::parse(r.input);
    // A parse that succeeded has no error to read, so the test must stop here before the calls to
    // error().
    ASSERT_FALSE(parsed) << r.input;
    EXPECT_EQ(parsed.error().code(), "INVALID_WORKSPACE_ID");
    // The refused input is quoted whole between backticks, even when it is empty or ends in a
    // newline.
    EXPECT_EQ(parsed.error().message(), "invalid Workspace ID `" + r.input + "`: " + r.reason);
  }
}

// The first row carries a valid digest under the operation prefix, so one kind of ID cannot be
// read as the other. Unlike the Workspace ID's refusal, these messages do not repeat the input.
TEST(WorkspaceObservationFingerprint, ParsesItsFormAndRefusesOthersAsInvalidArgument) {
  const std::string digits(64, 'e');
  auto parsed = WorkspaceObservationFingerprint::parse("workspace-observation:v1:b3:" + digits);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->to_string(), "workspace-observation:v1:b3:" + digits);
  struct Row {
    std::string input, message;
  } rows[] = {
      {"workspace-operation:v1:b3:" + digits,
       "invalid argument: Workspace observation must use workspace-observation:v1:b3:<64 lowercase hex>"},
      {"workspace-observation:v1:b3:" + digits.substr(1),
       "invalid argument: digest must contain exactly 64 hexadecimal characters"},
      {"workspace-observation:v1:b3:E" + digits.substr(1),
       "invalid argument: digest must use canonical lowercase hexadecimal"},
  };
  for (const Row& r : rows) {
    auto bad = WorkspaceObservationFingerprint::parse(r.input);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(bad.error().message(), r.message);
  }
}

TEST(WorkspaceRecoveryOperationId, ParsesItsFormAndRefusesOthersAsInvalidArgument) {
  // 16 digits plus 48 make the required 64. The counting pattern fixes the order within the bytes:
  // "01" becomes byte 0 and "ef" byte 7, with the first digit of each pair as the high half.
  const std::string digits = "0123456789abcdef" + std::string(48, 'f');
  auto parsed = WorkspaceRecoveryOperationId::parse("workspace-operation:v1:b3:" + digits);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->bytes[0], 0x01);
  EXPECT_EQ(parsed->bytes[7], 0xef);
  EXPECT_EQ(parsed->to_string(), "workspace-operation:v1:b3:" + digits);
  const std::string prefix =
      "invalid argument: Workspace recovery operation ID must use workspace-operation:v1:b3:<64 lowercase hex>";
  // The last row drops one digit and appends "F", which keeps the length at 64, so the fault in
  // the very last place is reached by the digit check.
  struct Row {
    std::string input, message;
  } rows[] = {
      {"", prefix},
      {"workspace-operation:v1:b3", prefix},
      {"workspace-observation:v1:b3:" + digits, prefix},
      {"Workspace-operation:v1:b3:" + digits, prefix},
      {"workspace-operation:v1:b3:", "invalid argument: digest must contain exactly 64 hexadecimal characters"},
      {"workspace-operation:v1:b3:" + digits + "\n",
       "invalid argument: digest must contain exactly 64 hexadecimal characters"},
      {"workspace-operation:v1:b3:" + digits.substr(1) + "F",
       "invalid argument: digest must use canonical lowercase hexadecimal"},
  };
  for (const Row& r : rows) EXPECT_EQ(quorl::test::outcome(WorkspaceRecoveryOperationId::parse(r.input), "INVALID_ARGUMENT"), r.message) << r.input;
}

// The 33 letters "g" are wrong in both length and digits, and the length is what gets reported. A
// trailing space is counted as a character and refused as a digit, never trimmed.
TEST(WorkspaceHex, DigitsAreJudgedOnlyAfterTheLength) {
  const std::string upper = "A" + std::string(31, '0');
  struct Row {
    std::string text, reason;
  } rows16[] = {
      {std::string(31, '0'), "Workspace nonce must contain exactly 32 hexadecimal characters"},
      {std::string(33, 'g'), "Workspace nonce must contain exactly 32 hexadecimal characters"},
      {upper, "Workspace nonce must use canonical lowercase hexadecimal"},
      {std::string(31, '0') + " ", "Workspace nonce must use canonical lowercase hexadecimal"},
  };
  for (const Row& r : rows16) EXPECT_EQ(decode_hex_16(r.text).error(), r.reason) << r.text;
  // The same 32 characters that failed on a digit above are too short here; doubled to 64, they
  // fail on the digit again.
  Row rows32[] = {
      {upper, "digest must contain exactly 64 hexadecimal characters"},
      {upper + upper, "digest must use canonical lowercase hexadecimal"},
  };
  for (const Row& r : rows32) EXPECT_EQ(decode_hex_32(r.text).error(), r.reason) << r.text;
  // 4 digits plus 28 make 32. The values 00 and ff cover both ends of a byte, and index 15 shows
  // that the last pair is decoded too.
  auto nonce = decode_hex_16("00ff" + std::string(28, '1'));
  ASSERT_TRUE(nonce);
  EXPECT_EQ((*nonce)[0], 0x00);
  EXPECT_EQ((*nonce)[1], 0xff);
  EXPECT_EQ((*nonce)[15], 0x11);
}

// Wraps the digest in an operation ID to reuse its text form, then cuts off the prefix by length,
// leaving 64 digits. The literal must stay as long as the prefix that to_string() writes, or every
// comparison through this helper shifts.
std::string hex_of(const digest::Digest& d) {
  return WorkspaceRecoveryOperationId{d}.to_string().substr(std::string_view("workspace-operation:v1:b3:").size());
}

// A change to a domain string, the field order or the width of a length changes the derived IDs
// and fails here, even if the code still agrees with itself.
TEST(WorkspaceDerivations, MatchTheirHandBuiltDigests) {
  const auto actor = quorl::test::typed<history::ActorId>(0x11);
  // b3sum of "quorl:workspace-recovery-operation:v1" 00, 32 x 11, 00000005 "key-1".
  EXPECT_EQ(hex_of(workspace_operation_id(actor, "key-1").bytes),
            "1289714eeb6ebda470f83cf52e50151113c16b1d8280c354ab3008bff55177ea");
  // b3sum of "quorl:workspace-recovery-operation:legacy-restore:v1" 00, the
  // bytes 00..0f, 32 x 21, 32 x 51, 00000028 and the journal name.
  WorkspaceId workspace;
  for (std::size_t i = 0; i < workspace.bytes.size(); ++i) workspace.bytes[i] = static_cast<std::uint8_t>(i);
  // The journal name has 16 characters up to its last hyphen and 24 after it, 40 in all, which is
  // the 00000028 in the hashed bytes.
  EXPECT_EQ(hex_of(legacy_restore_operation_id(workspace, quorl::test::typed<history::RunId>(0x21),
                                               quorl::test::filled(0x51), "restore-journal-0123456789abcdef01234567")
                       .bytes),
            "7ef3e25e3800a9cab50276fedf05a15475958b94327c3381d659791f70776154");
  // The first 16 bytes of the b3sum of "quorl:workspace-create-id:v1" 00, 32 x 42.
  EXPECT_EQ(workspace_id_for_create_operation(quorl::test::filled(0x42)).to_string(),
            "workspace:v1:9ed994785b995b51e25f8f977a343792");
}

TEST(WorkspaceDerivations, OperationIdsSeparateActorsAndKeys) {
  const auto alice = quorl::test::typed<history::ActorId>(0x11);
  const auto bob = quorl::test::typed<history::ActorId>(0x12);
  // Equal inputs must give equal IDs, so nothing random or time-based may enter the derivation.
  EXPECT_EQ(workspace_operation_id(alice, "k"), workspace_operation_id(alice, "k"));
  EXPECT_NE(workspace_operation_id(alice, "k"), workspace_operation_id(alice, "k2"));
  EXPECT_NE(workspace_operation_id(alice, "k"), workspace_operation_id(bob, "k"));
  // The key's length is hashed, so moving bytes between the Actor and the
  // key cannot give the same input.
  EXPECT_NE(workspace_operation_id(alice, "ab"), workspace_operation_id(alice, "a"));
}

TEST(WorkspacePaths, ContainerAndRootSitUnderWorkspaces) {
  WorkspaceId id;
  id.bytes.fill(0xab);
  // This path is spelled out in full and so pins the text form of the ID as a directory name; the
  // next one is built from to_string() and adds only the root below the container.
  EXPECT_EQ(workspace_container_path("/r/.quorl", id), "/r/.quorl/workspaces/workspace:v1:abababababababababababababababab");
  EXPECT_EQ(workspace_root_path("/r/.quorl", id), "/r/.quorl/workspaces/" + id.to_string() + "/root");
}

TEST(WorkspaceRandomness, DrawsFreshBytes) {
  auto first = random_bytes("/r/.quorl/tmp");
  auto second = random_bytes("/r/.quorl/tmp");
  // Both results are checked before either is dereferenced. Comparing two draws catches a source
  // that repeats itself, but says nothing about how evenly the bytes are spread.
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

}  // namespace ids_test
}  // namespace
}  // namespace quorl::workspace
