// The diff documents and texts: entry states, changed paths of every kind
// with absent sides as null, path lists, and the one-letter change lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/diff_json.hpp"
#include "render/diff_text.hpp"
#include "support/bytes.hpp"

namespace quorl::cli {
namespace {

using diff::DiffKind;
using diff::EntryState;

// Compares the rendered form of hand-built diff entries with exact JSON strings and text lines.
// The entries are made from three shared states with fixed object ids, so no repository is needed.
// Expected JSON lists its keys alphabetically, because nlohmann's dump() writes them in sorted
// order.
const EntryState kFile{"file", false, test::oid(id::ObjectKind::Blob, 0x01)};
// The same object as kFile with just the executable bit set, which is why both expected strings
// can use kFile's id.
const EntryState kTool{"file", true, test::oid(id::ObjectKind::Blob, 0x01)};
const EntryState kDir{"directory", false, test::oid(id::ObjectKind::Tree, 0x02)};

TEST(DiffJson, ChangedPathsOfEveryKind) {
  const std::string file = R"({"executable":false,"kind":"file","object_id":")" + kFile.object_id.to_string() + R"("})";
  const std::string tool = R"({"executable":true,"kind":"file","object_id":")" + kFile.object_id.to_string() + R"("})";
  const std::string dir =
      R"({"executable":false,"kind":"directory","object_id":")" + kDir.object_id.to_string() + R"("})";
  // change_json has no path, since one of the two JSON functions leaves it out; path_json is added
  // for the other. The Modified case has equal sides, so the kind must come from the entry and not
  // from comparing them.
  const struct {
    diff::DiffEntry entry;
    std::string change_json;
    std::string path_json;
    std::string line;
  } cases[] = {
      {{"a.txt", DiffKind::Added, std::nullopt, kFile},
       R"({"after":)" + file + R"(,"before":null,"change":"added"})", R"({"bytes_base64":"YS50eHQ=","display":"a.txt"})",
       "A a.txt"},
      {{"src/dir", DiffKind::Removed, kDir, std::nullopt},
       R"({"after":null,"before":)" + dir + R"(,"change":"removed"})",
       R"({"bytes_base64":"c3JjL2Rpcg==","display":"src/dir"})", "D src/dir"},
      {{"m", DiffKind::Modified, kFile, kFile}, R"({"after":)" + file + R"(,"before":)" + file + R"(,"change":"modified"})",
       R"({"bytes_base64":"bQ==","display":"m"})", "M m"},
      {{"t", DiffKind::TypeChanged, kDir, kFile},
       R"({"after":)" + file + R"(,"before":)" + dir + R"(,"change":"type_changed"})",
       R"({"bytes_base64":"dA==","display":"t"})", "T t"},
      // An unprintable path keeps its bytes and is escaped for display.
      {{"run\xff.sh", DiffKind::ExecutableChanged, kFile, kTool},
       R"({"after":)" + tool + R"(,"before":)" + file + R"(,"change":"executable_changed"})",
       R"({"bytes_base64":"cnVu/y5zaA==","display":"run\\xff.sh"})", "X run\\xff.sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(diff_change_json(c.entry).dump(), c.change_json);
    // The full entry must be the change object plus a "path" member. Building it by parsing and
    // dumping again puts the new key in its sorted place, after "change".
    nlohmann::json with_path = nlohmann::json::parse(c.change_json);
    with_path["path"] = nlohmann::json::parse(c.path_json);
    EXPECT_EQ(diff_entry_json(c.entry).dump(), with_path.dump());
    EXPECT_EQ(display_diff_line(c.entry.change, c.entry.path), c.line);
  }
}

TEST(DiffJson, PathListKeepsOrderAndDuplicates) {
  // An empty list must be an empty array; a json value left at its default would print as null.
  EXPECT_EQ(path_list_json({}).dump(), "[]");
  // Neither sorted nor merged, and the empty path is kept. The byte 0xfe is not valid UTF-8, which
  // dump() refuses by throwing, so display must hold an escape while the base64 "/g==" keeps the
  // byte.
  const std::vector<std::string> paths = {"b", "", "b", "\xfe"};
  EXPECT_EQ(path_list_json(paths).dump(),
            R"([{"bytes_base64":"Yg==","display":"b"},{"bytes_base64":"","display":""},)"
            R"({"bytes_base64":"Yg==","display":"b"},{"bytes_base64":"/g==","display":"\\xfe"}])");
}

}  // namespace
}  // namespace quorl::cli
