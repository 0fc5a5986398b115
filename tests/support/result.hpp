// Results as text, so that table rows read plainly and failures print
// plainly. Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "error/error.hpp"

namespace quorl::test {

// "ok" for a success, otherwise the failure's complete displayed message.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// As outcome(), and every failure must carry `code` ("INVALID_ARGUMENT").
template <class T>
std::string outcome(const Result<T>& r, std::string_view code) {
  if (!r) {
    EXPECT_EQ(r.error().code(), code) << r.error().message();
  }
  return outcome(r);
}

// "CODE: message" for a failure, "ok" for a success: for rows where the code
// matters as much as the text.
template <class T>
std::string coded(const Result<T>& r) {
  return r ? "ok" : std::string(r.error().code()) + ": " + r.error().message();
}

// "accepted" for a success, otherwise the failure's complete displayed message.
template <class T>
std::string message_of(const Result<T>& r) {
  return r ? "accepted" : r.error().message();
}

}  // namespace quorl::test
