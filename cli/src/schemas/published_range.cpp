/*
 * Builds the catalogue entries of a half-open run of rows, pairing each row with the published
 * digest at the same index; equal bounds give an empty vector.
 */
#include "command/frame.hpp"
#include "schemas/published.hpp"

namespace quorl::schemas {

std::vector<Json> published_catalog_range(std::size_t start, std::size_t end) {
  if (start > end || end > kCatalogSize)
    cli::fatal_internal_error("schemas::published_catalog_range: a range outside the catalogue");
  std::vector<Json> entries;
  entries.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    entries.push_back(catalog_entry_json(catalog_rows()[i], published_schemas()[i].digest_hex));
  }
  return entries;
}

}  // namespace quorl::schemas
