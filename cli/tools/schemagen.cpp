// Writes the source that publishes the schema catalogue
// (cli/src/schemas/published.hpp): run while the program is built, with the
// path of the source to write as its one argument.
//
// It runs the same builders the program carries, so what it writes is what
// they make: each row's compact text and the digest `schema list` reports
// for it, and the capabilities document with its summary, as string
// literals that compile to themselves (generated_source.hpp).
#include <string>
#include <string_view>

#include "base/text_format.hpp"
#include "generated_source.hpp"
#include "schemas/capabilities.hpp"
#include "schemas/catalog.hpp"
#include "unix_fs/unix_fs.hpp"

namespace {

using quorl::schemas::Json;
using quorl::tools::text_array;

std::string generated_source() {
  using namespace quorl::schemas;
  std::string arrays;
  std::string rows;
  const std::vector<Json> entries = schema_catalog_range(0, kCatalogSize);
  for (std::size_t i = 0; i < kCatalogSize; ++i) {
    const CatalogRow& row = catalog_rows()[i];
    const auto document = schema_document(schema_urn(row));
    if (!document) return {};
    const std::string name = quorl::format("kText{}", i);
    arrays += quorl::format("// {}\n", schema_urn(row));
    arrays += text_array(name, compact_text(*document));
    rows += "    PublishedSchema{text_of(" + name + "), \"" + entries[i]["digest"]["hex"].get<std::string>() + "\"},\n";
  }
  const Json capabilities = capabilities_json();
  arrays += text_array("kCapabilities", compact_text(capabilities));
  arrays += text_array("kCapabilitiesSummary", capabilities_summary(capabilities));

  std::string out = "// Generated while building by cli/tools/schemagen.cpp from the schema builders; do not edit.\n";
  out += "#include <array>\n#include <cstddef>\n#include <span>\n#include <string_view>\n\n";
  out += "#include \"schemas/published.hpp\"\n\nnamespace quorl::schemas {\n\nnamespace {\n\n";
  out += "template <std::size_t N>\nconstexpr std::string_view text_of(const char (&text)[N]) {\n";
  out += "  return std::string_view(text, N - 1);\n}\n\n";
  out += arrays;
  out += "constexpr std::array<PublishedSchema, kCatalogSize> kSchemas{{\n" + rows + "}};\n\n";
  out += "}  // namespace\n\n";
  out += "std::span<const PublishedSchema, kCatalogSize> published_schemas() { return kSchemas; }\n\n";
  out += "std::string_view published_capabilities() { return text_of(kCapabilities); }\n\n";
  out += "std::string_view published_capabilities_summary() { return text_of(kCapabilitiesSummary); }\n\n";
  out += "}  // namespace quorl::schemas\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)quorl::unix_fs::write_stream_all(2, "usage: schemagen <source to write>\n");
    return 2;
  }
  const std::string source = generated_source();
  if (source.empty()) {
    (void)quorl::unix_fs::write_stream_all(2, "schemagen: a catalogue row without a document\n");
    return 1;
  }
  return quorl::tools::publish_source("schemagen", argv[1], source);
}
