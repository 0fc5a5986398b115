// The complete texts of errors that many suites expect, written once so that
// a table row names the error rather than spelling out its template.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "id/id.hpp"

namespace quorl::test {

inline std::string not_found(const id::ObjectId& id) { return "object " + id.to_string() + " does not exist"; }

inline std::string corrupt(const id::ObjectId& id, std::string_view reason) {
  return "object " + id.to_string() + " is corrupt: " + std::string(reason);
}

inline std::string source_changed(std::string_view path) {
  return "source changed while it was being captured: " + std::string(path);
}

inline std::string invalid_working_copy(std::string_view detail) {
  return "invalid repository-root working-copy state: " + std::string(detail);
}

inline std::string upgrade_required(std::uint32_t actual, std::uint32_t required) {
  return "repository format " + std::to_string(actual) + " must be upgraded to format " + std::to_string(required) +
         " before history operations can be used";
}

}  // namespace quorl::test
