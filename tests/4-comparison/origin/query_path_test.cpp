// How documents name a path: the display text, the Base64 of the bytes, and
// the one order of paths (raw unsigned bytes, a proper prefix first).
#include "origin/query_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/encoding.hpp"

namespace quorl::origin {
namespace {
namespace query_path_test {

TEST(QueryPath, DisplayEscapesOnlyWhatIsNotPrintableText) {
  struct Row {
    std::string bytes;
    std::string display;
    std::string base64;
  };
  const Row rows[] = {
      {"src/main.rs", "src/main.rs", "c3JjL21haW4ucnM="},
      {"", "", ""},
      {"f\xff", "f\\xff", "Zv8="},
      {"a\tb", "a\\x09b", "YQli"},
      {"\xc3\xa9", "\xc3\xa9", "w6k="},
      {"\xc3\xa9\x01", "\\xc3\\xa9\\x01", "w6kB"},
      // Valid text keeps its backslash single; escaped text doubles it.
      {"a\\b", "a\\b", "YVxi"},
      {"a\\b\x7f", "a\\\\b\\x7f", "YVxifw=="},
      // C1 controls are control characters too.
      {"x\xc2\x85", "x\\xc2\\x85", "eMKF"},
      {"d/\x80/e", "d/\\x80/e", "ZC+AL2U="},
      // A right-to-left override would reorder what a reader sees.
      {"a\xe2\x80\xae" "b", "a\\xe2\\x80\\xaeb", "YeKArmI="},
  };
  for (const Row& row : rows) {
    const QueryPath path = QueryPath::from_bytes(row.bytes);
    EXPECT_EQ(path.display(), row.display) << row.display;
    EXPECT_EQ(path.bytes_base64(), row.base64) << row.display;
    EXPECT_EQ(path.bytes(), row.bytes);
    EXPECT_EQ(encoding::base64_decode(path.bytes_base64()).value(), row.bytes);
  }
}

// Two paths with one display are still two paths, and the order is the raw
// bytes' order, not the display's: 0x01 sorts before "0" although its
// escape ("\x01") would sort after it.
TEST(QueryPath, EqualityAndOrderFollowTheRawBytes) {
  const QueryPath control = QueryPath::from_bytes("a\x01");
  const QueryPath spelled = QueryPath::from_bytes("a\\x01");
  ASSERT_EQ(control.display(), spelled.display());
  EXPECT_NE(control, spelled);
  EXPECT_EQ(control, QueryPath::from_bytes(std::string("a\x01")));

  std::vector<QueryPath> paths;
  for (const char* bytes : {"a0", "a/b", "a\xff", "a.b", "a\x01", "a", "", "a\\x01"})
    paths.push_back(QueryPath::from_bytes(bytes));
  std::ranges::sort(paths);
  std::vector<std::string> sorted;
  for (const QueryPath& p : paths) sorted.push_back(p.bytes());
  EXPECT_EQ(sorted, (std::vector<std::string>{"", "a", "a\x01", "a.b", "a/b", "a0", "a\\x01", "a\xff"}));
}

}  // namespace query_path_test
}  // namespace
}  // namespace quorl::origin
