// The diff documents and texts: entry states, changed paths of every kind
// with absent sides as null, the six patch forms, whole reports with and
// without patches, and the one-letter change lines.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "render/diff_json.hpp"
#include "render/diff_text.hpp"
#include "support/bytes.hpp"

namespace quorl::cli {
namespace {
namespace diff_render_test {

using diff::DiffKind;
using diff::EntryState;

const EntryState kFile{"file", false, test::oid(id::ObjectKind::Blob, 0x01)};
// Shares its blob with kFile and differs in the executable flag alone, which is what an
// ExecutableChanged entry describes.
const EntryState kTool{"file", true, test::oid(id::ObjectKind::Blob, 0x01)};
const EntryState kDir{"directory", false, test::oid(id::ObjectKind::Tree, 0x02)};

TEST(DiffJson, ChangedPathsOfEveryKind) {
  const std::string file = R"({"executable":false,"kind":"file","object_id":")" + kFile.object_id.to_string() + R"("})";
  // Using kFile's ID is correct here, because both states point to the same blob.
  const std::string tool = R"({"executable":true,"kind":"file","object_id":")" + kFile.object_id.to_string() + R"("})";
  const std::string dir =
      R"({"executable":false,"kind":"directory","object_id":")" + kDir.object_id.to_string() + R"("})";
  const struct {
    // Entries give the before state first and the after state second, while the JSON prints
    // "after" first because its keys are sorted. The Modified case has the same state on both
    // sides: the change kind is printed as given and not worked out from the states.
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
    // Names the failing case by its change line, as several checks share this loop.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(diff_change_json(c.entry).dump(), c.change_json);
    // The full entry must equal the change document plus a "path" key. Adding the key to the
    // parsed document and dumping it again puts it in sorted place, so the table need not spell
    // out a third JSON text. No "patch" key is expected here; that one belongs to the report.
    nlohmann::json with_path = nlohmann::json::parse(c.change_json);
    with_path["path"] = nlohmann::json::parse(c.path_json);
    EXPECT_EQ(diff_entry_json(c.entry).dump(), with_path.dump());
    EXPECT_EQ(display_diff_line(c.entry.change, c.entry.path), c.line);
  }
}

TEST(DiffJson, PatchOfEveryForm) {
  using diff::DiffPatch;
  using line_diff::Operation;
  const std::string blob1 = kFile.object_id.to_string();
  const struct {
    std::string name;
    // In the text form the numbers are context lines, bytes before and after, then lines before
    // and after. A hunk gives its before start and count, then its after start and count: {2, 1,
    // 3, 2} prints before_start 2, before_lines 1, after_start 3, after_lines 2. These counts are
    // printed as given: that hunk holds a removed and a context line, yet its before_lines stays
    // 1.
    std::optional<DiffPatch> patch;
    // A carriage return before a line feed belongs to the content, so "x\r" shows as x\x0d with
    // has_newline true. In the "too many cells" case, 9006001 is 3001 * 3001, one more than the
    // 3000 lines on each side, and lies above the maximum of 4000000.
    std::string json;
  } cases[] = {
      {"none", std::nullopt, "null"},
      {"text",
       DiffPatch{DiffPatch::Text{
           diff::PatchAlgorithm::MyersV1, 3, 12, 9, 2, 3,
           {{0, 0, 1, 1, {{"new", true, Operation::Add}}},
            {2, 1, 3, 2, {{"", false, Operation::Remove}, {"x\r", true, Operation::Add}, {"\xff", false, Operation::Context}}}}}},
       R"({"after_bytes":9,"after_lines":3,"algorithm":"myers_v1","before_bytes":12,"before_lines":2,)"
       R"("context_lines":3,"hunks":[)"
       R"({"after_lines":1,"after_start":1,"before_lines":0,"before_start":0,"lines":[)"
       R"({"content":{"bytes_base64":"bmV3","display":"new"},"has_newline":true,"operation":"add"}]},)"
       R"({"after_lines":2,"after_start":3,"before_lines":1,"before_start":2,"lines":[)"
       R"({"content":{"bytes_base64":"","display":""},"has_newline":false,"operation":"remove"},)"
       R"({"content":{"bytes_base64":"eA0=","display":"x\\x0d"},"has_newline":true,"operation":"add"},)"
       R"({"content":{"bytes_base64":"/w==","display":"\\xff"},"has_newline":false,"operation":"context"}]}],)"
       R"("kind":"text"})"},
      {"text without hunks", DiffPatch{DiffPatch::Text{diff::PatchAlgorithm::LcsV1, 3, 0, 0, 0, 0, {}}},
       R"({"after_bytes":0,"after_lines":0,"algorithm":"lcs_v1","before_bytes":0,"before_lines":0,)"
       R"("context_lines":3,"hunks":[],"kind":"text"})"},
      {"binary", DiffPatch{DiffPatch::Binary{std::nullopt, diff::BinaryPatchSide{10, kFile.object_id, true, true}}},
       R"({"after":{"bytes":10,"contains_nul":true,"object_id":")" + blob1 +
           R"(","valid_utf8":true},"before":null,"kind":"binary"})"},
      {"symlink", DiffPatch{DiffPatch::Symlink{"a.txt", std::nullopt}},
       R"({"after_target":null,"before_target":{"bytes_base64":"YS50eHQ=","display":"a.txt"},"kind":"symlink"})"},
      {"metadata", DiffPatch{DiffPatch::Metadata{false, true}},
       R"({"after_executable":true,"before_executable":false,"kind":"metadata"})"},
      {"type change", DiffPatch{DiffPatch::NotApplicable{diff::NotApplicableReason::TypeChanged}},
       R"({"kind":"not_applicable","reason":"type_changed"})"},
      {"directory", DiffPatch{DiffPatch::NotApplicable{diff::NotApplicableReason::Directory}},
       R"({"kind":"not_applicable","reason":"directory"})"},
      // The reasons keep the order they are given in; the cells are null
      // when their product does not fit.
      {"too large",
       DiffPatch{DiffPatch::TooLarge{{diff::PatchLimitReason::AfterBytes, diff::PatchLimitReason::ComparisonCells},
                                     1, 5000000, 2, 3, 4194304, 100000, 4000000, std::nullopt}},
       R"({"after_bytes":5000000,"after_lines":3,"before_bytes":1,"before_lines":2,"comparison_cells":null,)"
       R"("kind":"too_large","maximum_bytes_per_side":4194304,"maximum_comparison_cells":4000000,)"
       R"("maximum_lines_per_side":100000,"reasons":["after_bytes","comparison_cells"]})"},
      {"too many cells",
       DiffPatch{DiffPatch::TooLarge{{diff::PatchLimitReason::ComparisonCells}, 6000, 6000, 3000, 3000, 4194304, 100000,
                                     4000000, 9006001}},
       R"({"after_bytes":6000,"after_lines":3000,"before_bytes":6000,"before_lines":3000,"comparison_cells":9006001,)"
       R"("kind":"too_large","maximum_bytes_per_side":4194304,"maximum_comparison_cells":4000000,)"
       R"("maximum_lines_per_side":100000,"reasons":["comparison_cells"]})"},
  };
  // An absent patch must print as the word null and not as an empty object, which the first case
  // checks.
  for (const auto& c : cases) EXPECT_EQ(diff_patch_json(c.patch).dump(), c.json) << c.name;
}

TEST(DiffJson, ReportKeepsTheCoreOrderOfChangesAndFilters) {
  // The before ID is the larger of the two, so ordering the pair by value would swap the sides and
  // fail.
  const id::ObjectId before = test::oid(id::ObjectKind::Checkpoint, 0xB0);
  const id::ObjectId after = test::oid(id::ObjectKind::Checkpoint, 0xA0);
  const std::string file = R"({"executable":false,"kind":"file","object_id":")" + kFile.object_id.to_string() + R"("})";
  // Ends inside the open "changes" array, so each expectation below supplies the elements and the
  // closing bracket.
  const std::string head = R"({"after_checkpoint_id":")" + after.to_string() + R"(","before_checkpoint_id":")" +
                           before.to_string() + R"(","changes":[)";

  // Without patches every "patch" is null; the report's order is kept as is.
  diff::DiffReport plain{before, after, {"z", "a"}, false,
                         {{"z/new", DiffKind::Added, std::nullopt, kFile, std::nullopt},
                          {"a", DiffKind::Removed, kFile, std::nullopt, std::nullopt}}};
  // Both the changes and the filters are given as z before a, so sorting either list would break
  // the match.
  EXPECT_EQ(diff_report_json(plain).dump(),
            head + R"({"after":)" + file + R"(,"before":null,"change":"added","patch":null,)"
                   R"("path":{"bytes_base64":"ei9uZXc=","display":"z/new"}},)"
                   R"({"after":null,"before":)" + file + R"(,"change":"removed","patch":null,)"
                   R"("path":{"bytes_base64":"YQ==","display":"a"}}],"patches_included":false,)"
                   R"("path_filters":[{"bytes_base64":"eg==","display":"z"},{"bytes_base64":"YQ==","display":"a"}]})");
  // Lines are joined by a newline with none at the end; the success printer adds one to human
  // text.
  EXPECT_EQ(display_diff_report(plain), "A z/new\nD a");

  // Here the filter list is empty and must still appear as [] in the JSON.
  diff::DiffReport patched{before, after, {}, true,
                           {{"t", DiffKind::ExecutableChanged, kFile, kTool,
                             diff::DiffPatch{diff::DiffPatch::Metadata{false, true}}}}};
  EXPECT_EQ(diff_report_json(patched).dump(),
            head + R"({"after":)" + R"({"executable":true,"kind":"file","object_id":")" + kTool.object_id.to_string() +
                R"("},"before":)" + file +
                R"(,"change":"executable_changed","patch":{"after_executable":true,"before_executable":false,)"
                R"("kind":"metadata"},"path":{"bytes_base64":"dA==","display":"t"}}],"patches_included":true,)"
                R"("path_filters":[]})");
  // The patch has no effect on the text, which stays a single change line.
  EXPECT_EQ(display_diff_report(patched), "X t");

  // A report without changes still carries both checkpoint IDs and an empty list.
  EXPECT_EQ(diff_report_json({before, after, {}, false, {}}).dump(),
            head + R"(],"patches_included":false,"path_filters":[]})");
  // With nothing changed the text is empty, without even a newline.
  EXPECT_EQ(display_diff_report({before, after, {}, false, {}}), "");
}

}  // namespace diff_render_test
}  // namespace
}  // namespace quorl::cli
