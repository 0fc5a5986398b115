// The Integration reader's limits and wording, and raw path validation.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "error/error.hpp"
#include "integration/raw_path.hpp"
#include "integration/reader.hpp"
#include "support/bytes.hpp"
#include "support/paths.hpp"

namespace quorl::integration {
namespace {
namespace reader_test {

using test::be32;
using test::components;

// Runs the reader's operations over small payloads, and the path validator over a table of paths,
// comparing the exact wording. Lambdas turn the differently typed results into one string, "ok
// ..." or the error message, so that one table and one loop serve them all. The path tests do not
// use the reader: validate_raw_path checks a whole path, and append_component joins names into the
// form it accepts.
TEST(IntegrationReader, LimitsAndMessages) {
  using Op = std::function<std::string(IntegrationReader&)>;
  const std::string prefix = "object format is unsupported: invalid Conflict Set object: ";
  // One byte over the limit. The table sends all 262401 bytes, so that row fails on the limit and
  // not on truncation; substr(1) gives the longest accepted value.
  const std::string big(262401, 'x');
  auto bytes = [](IntegrationReader& r) {
    auto v = r.read_bytes("Conflict path");
    return v ? "ok " + std::to_string(v->size()) : v.error().message();
  };
  auto count = [](IntegrationReader& r) {
    // 4 is an inclusive maximum: the table accepts a count of 4 and refuses 5.
    auto v = r.read_count("related Conflict path", 4);
    return v ? "ok " + std::to_string(*v) : v.error().message();
  };
  auto nonempty = [](IntegrationReader& r) {
    auto v = r.read_nonempty_count("Conflict source", 4);
    return v ? "ok " + std::to_string(*v) : v.error().message();
  };
  auto optional = [](IntegrationReader& r) {
    auto v = r.read_optional_digest("selected source Run");
    if (!v) return v.error().message();
    // Appending the unread byte count shows how far the read went: for "\0z" the absent tag takes
    // one byte and leaves z.
    return std::string(v->has_value() ? "ok present " : "ok absent ") + std::to_string(r.remaining());
  };
  auto version = [](IntegrationReader& r) {
    auto v = r.read_algorithm_version();
    return v ? "ok " + std::to_string(*v) : v.error().message();
  };
  auto finish = [](IntegrationReader& r) {
    auto v = r.finish();
    return v ? std::string("ok") : v.error().message();
  };
  struct Row {
    std::string payload;
    Op op;
    std::string expected;  // "ok ..." or the reason after the prefix
  } rows[] = {
      {be32(262400) + big.substr(1), bytes, "ok 262400"},
      {be32(262401) + big, bytes, "Conflict path is 262401 bytes; maximum is 262400"},
      {be32(3) + "ab", bytes, "truncated Conflict path"},
      {std::string("\0\0", 2), bytes, "truncated Conflict path length"},
      {be32(4), count, "ok 4"},
      {be32(5), count, "related Conflict path count is 5; maximum is 4"},
      {std::string("\0", 1), count, "truncated related Conflict path count"},
      {be32(0), nonempty, "Conflict source list must not be empty"},
      {be32(5), nonempty, "Conflict source count is 5; maximum is 4"},
      {std::string("\0z", 2), optional, "ok absent 1"},
      {"\x02", optional, "selected source Run presence has invalid tag 2"},
      {"\x01" + std::string(31, 'd'), optional, "truncated selected source Run"},
      {"", optional, "truncated selected source Run presence"},
      {std::string("\0\x02", 2), version, "ok 2"},
      {std::string("\0\0", 2), version, "unsupported Conflict Set version 0"},
      {std::string("\0\x03", 2), version, "unsupported Conflict Set version 3"},
      {"", version, "truncated Conflict Set version"},
      {"x", finish, "trailing bytes after canonical Conflict Set payload"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    // The name given here fills the prefix and the version and trailing-byte messages; field names
    // come from the single calls.
    IntegrationReader reader(row.payload, "Conflict Set");
    const std::string got = row.op(reader);
    // Only failures carry the prefix; the table leaves it out.
    EXPECT_EQ(got, row.expected.starts_with("ok") ? row.expected : prefix + row.expected);
  }
}

// Paths are raw bytes and need not be UTF-8. A component may hold 255 bytes but not 256, and
// `.quorl` is refused only as the first component: x/.quorl passes.
TEST(RawPath, ValidationRulesInOrder) {
  struct Row {
    // The path with a NUL is built with its length, since a plain literal would stop at `a` and
    // pass.
    std::string path;
    std::string reason;  // empty when valid
  } rows[] = {
      {"src/main.c", ""},
      {components(1025), ""},
      {std::string(255, 'n'), ""},
      {"x/.quorl", ""},
      {"\xff\xfe/ok", ""},
      {"", "P must not be empty"},
      {"/a", "P must be a NUL-free repository-relative raw path"},
      {std::string("a\0b", 3), "P must be a NUL-free repository-relative raw path"},
      {components(1026), "P has too many components"},
      // The count fires on reaching the 1,026th component, whatever it holds.
      {components(1025) + "/", "P has too many components"},
      {"a/./b", "P contains an invalid raw component"},
      {"a/../b", "P contains an invalid raw component"},
      {"a//b", "P contains an invalid raw component"},
      {"a/", "P contains an invalid raw component"},
      {"a/" + std::string(256, 'n'), "P contains an invalid raw component"},
      {".quorl/x", "P addresses reserved top-level `.quorl`"},
      {".quorl", "P addresses reserved top-level `.quorl`"},
  };
  for (const Row& row : rows) {
    // The longest paths here have over a thousand components, so the trace shows 40 bytes at most.
    SCOPED_TRACE(row.path.substr(0, 40));
    auto r = validate_raw_path(row.path, "P");
    if (row.reason.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code(), "INVALID_ARGUMENT");
      EXPECT_EQ(r.error().message(), "invalid argument: " + row.reason);
    }
  }
}

// An empty parent adds no slash; with one, the top-level name would become /a, which
// validate_raw_path refuses.
TEST(RawPath, AppendComponent) {
  EXPECT_EQ(append_component("", "a"), "a");
  EXPECT_EQ(append_component("a", "b"), "a/b");
  EXPECT_EQ(append_component("a/b", "c"), "a/b/c");
}

}  // namespace reader_test
}  // namespace
}  // namespace quorl::integration
