// The published texts are frozen: every catalogue row's digest and the whole
// capabilities document against files written when they were published. A
// builder that changes a schema's bytes, or a document that drifts, fails
// here by name, whatever else still validates.
//
// Publishing a new version of a schema adds a row; it never edits a line of
// these files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "schemas/capabilities.hpp"
#include "schemas/catalog.hpp"
#include "support/files.hpp"
#include "test_paths.hpp"

namespace quorl::schemas {
namespace {
namespace golden_test {

std::string golden(const std::string& name) {
  return test::read_file(std::string(QUORL_SOURCE_DIR) + "/tests/cli/schemas/golden/" + name);
}

TEST(PublishedSchemas, EveryRowsDigestIsTheOnePublished) {
  std::istringstream lines(golden("digests.txt"));
  std::size_t row = 0;
  std::string id, hex;
  while (lines >> id >> hex) {
    ASSERT_LT(row, kCatalogSize) << id;
    const Json entry = schema_catalog_entry(catalog_rows()[row].name, catalog_rows()[row].version);
    EXPECT_EQ(entry["id"], id);
    EXPECT_EQ(entry["digest"]["hex"], hex) << id;
    ++row;
  }
  EXPECT_EQ(row, kCatalogSize);
}

TEST(PublishedSchemas, TheCapabilitiesDocumentIsTheOnePublished) {
  std::string text = golden("capabilities.json");
  while (text.ends_with('\n')) text.pop_back();
  EXPECT_EQ(compact_text(capabilities_json()), text);
}

}  // namespace golden_test
}  // namespace
}  // namespace quorl::schemas
