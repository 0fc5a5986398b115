// Conflict fingerprints: 64 lowercase hex digits without prefix; the length
// is counted in bytes and checked before the digits.
#include <gtest/gtest.h>

#include "error/error.hpp"
#include "integration/ids.hpp"

namespace quorl::integration {
namespace {
namespace ids_test {

// Parses text into a fingerprint and back, then feeds the parser bad text and compares the whole
// error message, which pins both the round trip and the choice between the length refusal and the
// digit refusal.
TEST(ConflictFingerprint, RoundTripsThroughText) {
  const std::string text = "00ff" + std::string(60, '7');
  auto parsed = ConflictFingerprint::parse(text);
  ASSERT_TRUE(parsed);
  // Digit pairs fill the bytes from left to right: 00 at index 0, ff at index 1.
  EXPECT_EQ(parsed->bytes[1], 0xff);
  EXPECT_EQ(parsed->to_string(), text);
}

TEST(ConflictFingerprint, RefusalsNameTheirFault) {
  struct Row {
    // The last input is 62 letters and one two-byte character: its 64 bytes pass the length check,
    // then the digits fail.
    std::string input, reason;
  } rows[] = {
      {std::string(63, 'a'), "expected 64 lowercase hexadecimal digits"},
      {std::string(65, 'a'), "expected 64 lowercase hexadecimal digits"},
      {"A" + std::string(63, 'a'), "expected lowercase hexadecimal digits"},
      {std::string(62, 'a') + "\xC3\xA9", "expected lowercase hexadecimal digits"},
  };
  for (const Row& r : rows) {
    auto bad = ConflictFingerprint::parse(r.input);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), "INVALID_ARGUMENT");
    EXPECT_EQ(bad.error().message(), "invalid argument: invalid conflict fingerprint: " + r.reason);
  }
}

}  // namespace ids_test
}  // namespace
}  // namespace quorl::integration
