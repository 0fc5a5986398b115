// The texts the program serves are the ones its builders make now: every
// catalogue row's compact text and digest, the entries `schema list` prints,
// a person's copy of each schema, and the capabilities document with its
// summary, all built afresh here and compared byte for byte, so a published
// source left over from older builders fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/bounded_writer.hpp"
#include "schemas/capabilities.hpp"
#include "schemas/catalog.hpp"
#include "schemas/published.hpp"

namespace quorl::schemas {
namespace {
namespace published_test {

TEST(PublishedSchemas, EveryRowIsWhatItsBuilderMakes) {
  const std::vector<Json> built = schema_catalog_range(0, kCatalogSize);
  EXPECT_EQ(published_catalog_range(0, kCatalogSize), built);
  EXPECT_EQ(published_catalog_range(20, 25), std::vector<Json>(built.begin() + 20, built.begin() + 25));
  for (std::size_t i = 0; i < kCatalogSize; ++i) {
    const std::string urn = schema_urn(catalog_rows()[i]);
    const auto document = schema_document(urn);
    ASSERT_TRUE(document) << urn;
    const PublishedSchema& published = published_schemas()[i];
    EXPECT_EQ(published.compact_text, compact_text(*document)) << urn;
    EXPECT_EQ(published.digest_hex, built[i]["digest"]["hex"].get<std::string>()) << urn;
    EXPECT_EQ(output::indent_compact_json(published.compact_text), output::serialize_json_indented(*document).value())
        << urn;
  }
}

TEST(PublishedSchemas, TheCapabilitiesDocumentAndItsSummaryAreWhatTheBuildersMake) {
  const Json document = capabilities_json();
  EXPECT_EQ(published_capabilities(), compact_text(document));
  EXPECT_EQ(published_capabilities_summary(), capabilities_summary(document));
}

}  // namespace published_test
}  // namespace
}  // namespace quorl::schemas
