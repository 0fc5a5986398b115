// The checks every record family's canonical codec meets, written once: a
// value and its golden bytes agree both ways, and a decode answers as text
// so that tables of damaged inputs read plainly. Header-only, since the test
// build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorl::test {

// `value` encodes to exactly `bytes`, and `bytes` decode to a value equal to
// it that encodes to them again.
template <class Record>
void expect_canonical(const Record& value, const std::string& bytes) {
  EXPECT_EQ(value.encode_canonical(), bytes);
  auto decoded = Record::decode_canonical(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, value);
  EXPECT_EQ(decoded->encode_canonical(), bytes);
}

// "ok" when `bytes` decode as a Record that encodes back to exactly them;
// otherwise the failure's complete message, which must carry `code`.
template <class Record>
std::string decode_outcome(const std::string& bytes, std::string_view code = "UNSUPPORTED_OBJECT_FORMAT") {
  auto decoded = Record::decode_canonical(bytes);
  if (decoded) {
    EXPECT_EQ(decoded->encode_canonical(), bytes);
  }
  return outcome(decoded, code);
}

}  // namespace quorl::test
