// The catalogue: the resolution of identifiers, the decorated documents and
// the digests of their compact text, judged against the b3sum program.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "base/digest.hpp"
#include "base/encoding.hpp"
#include "base/thread_pool.hpp"
#include "schemas/catalog.hpp"
#include "schemas/records.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorl::schemas {
namespace {
namespace catalog_test {

// Identifier → the URN of the row it names, or nothing.
struct Resolution {
  std::string identifier;
  // The view points at a string literal in the table, so it needs no owner. Empty means the
  // identifier must resolve to no row at all.
  std::optional<std::string_view> urn;
};

// A bare name stands for the highest version of its schema: run-context gives v3, and v4 is
// refused. A URN's version is read as a number, so v02 and v+2 both reach v2, while a minus, a
// second plus, a space or no digit at all is refused. The two long numbers guard against wrapping:
// 18446744073709551618 is 2^64 + 2, which cut to 64 bits would pass for version 2. The last entry
// gives its length explicitly, since a plain literal would stop at the NUL and become "path".
const std::vector<Resolution>& resolution_table() {
  static const std::vector<Resolution> table{
      {"path", "urn:quorl:schema:path:v1"},
      {"capabilities", "urn:quorl:schema:capabilities:v7"},
      {"query-result", "urn:quorl:schema:query-result:v2"},
      {"query-selector", "urn:quorl:schema:query-selector:v2"},
      {"run-context", "urn:quorl:schema:run-context:v3"},
      {"workspace-status", "urn:quorl:schema:workspace-status:v2"},
      {"tag-result", "urn:quorl:schema:tag-result:v1"},
      {"urn:quorl:schema:run-context:v2", "urn:quorl:schema:run-context:v2"},
      {"urn:quorl:schema:run-context:v02", "urn:quorl:schema:run-context:v2"},
      {"urn:quorl:schema:run-context:v+2", "urn:quorl:schema:run-context:v2"},
      {"urn:quorl:schema:path:v01", "urn:quorl:schema:path:v1"},
      {"urn:quorl:schema:workspace-status:v1", "urn:quorl:schema:workspace-status:v1"},
      {"urn:quorl:schema:run-context:v0", std::nullopt},
      {"urn:quorl:schema:run-context:v4", std::nullopt},
      {"urn:quorl:schema:run-context:v-2", std::nullopt},
      {"urn:quorl:schema:run-context:v", std::nullopt},
      {"urn:quorl:schema:run-context:v+", std::nullopt},
      {"urn:quorl:schema:run-context:v++2", std::nullopt},
      {"urn:quorl:schema:run-context:v 2", std::nullopt},
      {"urn:quorl:schema:run-context:v2 ", std::nullopt},
      {"urn:quorl:schema:run-context:v4294967296", std::nullopt},
      {"urn:quorl:schema:run-context:v18446744073709551618", std::nullopt},
      {"urn:quorl:schema:run-context", std::nullopt},
      {"urn:quorl:schema:", std::nullopt},
      {"URN:quorl:schema:path:v1", std::nullopt},
      {"path:v1", std::nullopt},
      {"urn:quorl:schema:path:v1:v1", std::nullopt},
      {"urn:quorl:schema::v1", std::nullopt},
      {"Path", std::nullopt},
      {"", std::nullopt},
      {std::string("path\0", 5), std::nullopt},
  };
  return table;
}

TEST(SchemaCatalogTest, IdentifiersResolveToTheirRows) {
  for (const Resolution& r : resolution_table()) {
    const auto row = resolve_schema_id(r.identifier);
    // Asserting here stops the test on a mismatch, so the dereference of r.urn below is reached
    // only when both sides hold a value.
    ASSERT_EQ(row.has_value(), r.urn.has_value()) << r.identifier;
    if (row) {
      // The URN is rebuilt from the row found, so a loosely spelled version must come back in its
      // canonical form.
      EXPECT_EQ(schema_urn(catalog_rows()[*row]), *r.urn) << r.identifier;
    }
  }
}

TEST(SchemaCatalogTest, RowsAreInNameThenVersionOrderAndEveryUrnNamesItsOwnRow) {
  const auto& rows = catalog_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The first row has no predecessor. The comparison is strict in both parts, so it also rules
    // out two rows with the same name and version.
    if (i > 0) {
      EXPECT_TRUE(rows[i - 1].name < rows[i].name ||
                  (rows[i - 1].name == rows[i].name && rows[i - 1].version < rows[i].version));
    }
    // Resolving a row's own URN must give back its index, which ties the lookup to the table's
    // order.
    EXPECT_EQ(resolve_schema_id(schema_urn(rows[i])), i);
  }
  // The ends and row 12 are pinned by name, because the checks in the loop would still hold if a
  // row were dropped or added.
  EXPECT_EQ(schema_urn(rows.front()), "urn:quorl:schema:capabilities:v1");
  EXPECT_EQ(schema_urn(rows[12]), "urn:quorl:schema:path:v1");
  EXPECT_EQ(schema_urn(rows.back()), "urn:quorl:schema:workspace-status:v2");
}

TEST(SchemaCatalogTest, DocumentsAreDecoratedFromTheResolvedRow) {
  // The document is asked for with v+1, yet its $id below must read v1: the identifier comes from
  // the row and not from the caller's spelling.
  const auto path = schema_document("urn:quorl:schema:path:v+1");
  ASSERT_TRUE(path);
  // The whole text is compared because the digests are taken over exactly these bytes. Keys stand
  // in sorted order with no white space, so a change of either would change every digest.
  EXPECT_EQ(compact_text(*path),
            R"({"$id":"urn:quorl:schema:path:v1","$schema":"https://json-schema.org/draft/2020-12/schema",)"
            R"("additionalProperties":false,"properties":{"bytes_base64":{"contentEncoding":"base64","type":"string"},)"
            R"("display":{"type":"string"}},"required":["display","bytes_base64"],"title":"QUORL path v1",)"
            R"("type":"object"})");
  EXPECT_EQ(kSchemaDraft.size(), 44u);
  const auto status = schema_document("workspace-status");
  ASSERT_TRUE(status);
  // The bare name leads to version 2, which must show both in the title and in the constant that
  // instances have to carry.
  EXPECT_EQ((*status)["title"], "QUORL workspace-status v2");
  EXPECT_EQ((*status)["properties"]["document_version"]["const"], 2);
}

// Each row's document is written to a file and hashed by the external program, so the expected
// digest does not come from the project's own hashing code.
TEST(SchemaCatalogTest, EntryDigestsEqualB3sumOfTheCompactDocument) {
  test::TempDir dir("quorl-schema-digest");
  for (const CatalogRow& row : catalog_rows()) {
    const Json entry = schema_catalog_entry(row.name, row.version);
    EXPECT_EQ(entry["id"], schema_urn(row));
    EXPECT_EQ(entry["name"], std::string(row.name));
    EXPECT_EQ(entry["version"], row.version);
    EXPECT_EQ(entry["digest"]["algorithm"], "blake3");
    const std::string file = dir.path() + "/document.json";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before b3sum opens it. Binary mode keeps the bytes as they are, and truncation
    // matters because every row reuses the same file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << compact_text(*schema_document(schema_urn(row)));
    const auto b3sum = test::run_program("/usr/bin/b3sum", {"--no-names", file}, {});
    ASSERT_EQ(b3sum.exit_status, 0) << b3sum.err;
    // With --no-names the program prints only the hex digest and a line end, hence the newline
    // added to our side.
    EXPECT_EQ(entry["digest"]["hex"].get<std::string>() + "\n", b3sum.out) << schema_urn(row);
    // Built afresh every time, to the same bytes.
    EXPECT_EQ(schema_catalog_entry(row.name, row.version), entry);
  }
  // Ranges are half open: 5 to 5 holds nothing, and 27 to 28 holds just row 27, the last one.
  EXPECT_TRUE(schema_catalog_range(5, 5).empty());
  const auto last = schema_catalog_range(27, 28);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["id"], "urn:quorl:schema:workspace-status:v2");
}

// A range writes the shared definitions once and splices their texts into
// every row that carries them; each digest must still be that of the whole
// document as schema_document builds it, on one thread and on several, and
// a row built with placeholders must leave the next row on that thread
// building the real definitions.
TEST(SchemaCatalogTest, RangeDigestsAreTheDigestsOfTheBuiltDocuments) {
  std::vector<std::string> expected;
  for (const CatalogRow& row : catalog_rows()) {
    // The expected digests come from documents built one at a time through schema_document, before
    // any range is asked for.
    const std::string text = compact_text(*schema_document(schema_urn(row)));
    digest::Hasher hasher;
    hasher.update(text);
    const digest::Digest hash = hasher.finish();
    expected.push_back(encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())));
  }
  for (const std::size_t threads : {1u, 4u}) {
    // The thread count applies for one pass of the loop and is scoped to it, so the second pass
    // sets its own.
    const thread_pool::ScopedThreadCount count(threads);
    const std::vector<Json> entries = schema_catalog_range(0, kCatalogSize);
    ASSERT_EQ(entries.size(), kCatalogSize);
    for (std::size_t i = 0; i < kCatalogSize; ++i) {
      EXPECT_EQ(entries[i]["digest"]["hex"], expected[i]) << schema_urn(catalog_rows()[i]) << " on " << threads;
    }
    // Asked for right after the range has run on this thread, so a placeholder left behind by it
    // would show here in place of the object definition.
    const auto run_context = schema_document("urn:quorl:schema:run-context:v1");
    EXPECT_EQ((*run_context)["$defs"]["classification"]["type"], "object");
    // A range starting in the middle must give the same entries as the slice of the full one, so
    // no row may depend on those before it having been built in the same call.
    EXPECT_EQ(schema_catalog_range(12, 14), std::vector<Json>(entries.begin() + 12, entries.begin() + 14));
  }
}

TEST(SchemaCatalogTest, BuildersTakeTheirRowsArguments) {
  // Any version other than 1 is the bounded summary.
  EXPECT_EQ(workspace_status_schema(0), workspace_status_schema(2));
  EXPECT_EQ(workspace_status_schema(3), workspace_status_schema(2));
  EXPECT_NE(workspace_status_schema(1), workspace_status_schema(2));
  // The relation schema carries the shared definitions whole and nothing else.
  Json shared = Json::object();
  // The expected object is filled from common_defs itself, so a new shared definition needs no
  // change here.
  for (const auto& [name, schema] : common_defs()) shared[name] = schema;
  EXPECT_EQ((*schema_document("relation-result"))["$defs"], shared);
  // The tag schema carries its own four; the others none.
  std::string tag_defs;
  // The document is kept in a named variable because items() only refers to it. A temporary would
  // be gone while the loop still walked it.
  const Json tag = *schema_document("tag-result");
  for (const auto& [name, schema] : tag["$defs"].items()) tag_defs += name + " ";
  // Keys are visited in sorted order and each is followed by a space, the last one too.
  EXPECT_EQ(tag_defs, "id page tagView timestamp ");
  for (std::string_view name : {"claim-classification", "machine-envelope", "path", "workspace-retention",
                                "urn:quorl:schema:workspace-status:v1", "workspace-status"}) {
    // The key itself must be absent; an empty $defs object would fail this check.
    EXPECT_FALSE(schema_document(name)->contains("$defs")) << name;
  }
}

}  // namespace catalog_test
}  // namespace
}  // namespace quorl::schemas
