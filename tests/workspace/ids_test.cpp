// Workspace identities and observation fingerprints: one text form each, and
// parsers whose refusals name the prefix, length or digit fault in that order.
#include <gtest/gtest.h>

#include "error/error.hpp"
#include "workspace/ids.hpp"

namespace quorl::workspace {
namespace {

TEST(WorkspaceId, RoundTripsThroughText) {
  WorkspaceId id;
  // The bytes run from 0xF0 to 0xFF, all different, so a swapped, dropped or uppercase pair would
  // show in the expected text.
  for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
  EXPECT_EQ(id.to_string(), "workspace:v1:f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  auto parsed = WorkspaceId::parse(id.to_string());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, id);
}

TEST(WorkspaceId, RefusalsNameTheirFault) {
  const std::string prefix = "expected workspace:v1:<32 lowercase hex>";
  const std::string length = "Workspace nonce must contain exactly 32 hexadecimal characters";
  const std::string digit = "Workspace nonce must use canonical lowercase hexadecimal";
  // A valid nonce of 32 zeros; the rows below spoil it or its prefix in one way each. `A` plus 31
  // zeros keeps the length at 32, so the refusal has to come from the digit check, while a
  // trailing newline makes 33 characters and is refused as a length fault rather than trimmed.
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
    ASSERT_FALSE(parsed) << r.input;
    EXPECT_EQ(parsed.error().code(), "INVALID_WORKSPACE_ID");
    // The refused input is quoted back unaltered, even when it is empty or ends in a newline.
    EXPECT_EQ(parsed.error().message(), "invalid Workspace ID `" + r.input + "`: " + r.reason);
  }
}

TEST(WorkspaceObservationFingerprint, ParsesItsFormAndRefusesOthersAsInvalidArgument) {
  // A letter is used as the digit because it has an uppercase form: `E` plus 63 of these is still
  // 64 characters, so only the case can be refused.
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
    // Unlike a Workspace ID, a fingerprint has no error code of its own, and its message does not
    // quote the input.
    EXPECT_EQ(bad.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(bad.error().message(), r.message);
  }
}

}  // namespace
}  // namespace quorl::workspace
