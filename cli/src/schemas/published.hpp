// The catalogue and the capabilities document as this build publishes them.
//
// Every schema text is fixed by the program, so it is made once, while the
// program is built: a generator (cli/tools/schemagen.cpp) runs the builders
// of this folder and writes a source holding, for each catalogue row, the
// compact text of its document and the BLAKE3 digest of that text, and the
// compact text and human summary of the capabilities document. The commands
// serve these bytes instead of building and hashing the documents on every
// call. The builders stay the one source of them: the generated source is
// made again whenever they change, and a test builds every row afresh and
// compares it with what is published here.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "schemas/blocks.hpp"
#include "schemas/catalog.hpp"

namespace quorl::schemas {

struct PublishedSchema {
  std::string_view compact_text;  // compact_text(schema_document(<the row's URN>))
  std::string_view digest_hex;    // its BLAKE3 digest, 64 lower-case hex digits
};

// The rows in catalogue order.
std::span<const PublishedSchema, kCatalogSize> published_schemas();

// compact_text(capabilities_json()) and capabilities_summary(capabilities_json()).
std::string_view published_capabilities();
std::string_view published_capabilities_summary();

// The entries of rows start to end - 1 (start <= end <= kCatalogSize), as
// schema_catalog_range builds them.
std::vector<Json> published_catalog_range(std::size_t start, std::size_t end);

}  // namespace quorl::schemas
