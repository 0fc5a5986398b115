#include "base/unfilled_string.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace quorl::base {
namespace {

// Every length comes back as asked, across the sizes where the string must
// grow out of its inline room and where the library would hand the callback
// a larger capacity (16 to 29 bytes from empty).
TEST(UnfilledString, IsExactlyTheLengthAsked) {
  for (std::size_t length = 0; length <= 200; ++length) {
    EXPECT_EQ(unfilled_string(length).size(), length) << length;
  }
  for (const std::size_t length : {std::size_t{4095}, std::size_t{65'536}, std::size_t{65'537}}) {
    EXPECT_EQ(unfilled_string(length).size(), length) << length;
  }
}

}  // namespace
}  // namespace quorl::base
