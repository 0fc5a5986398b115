// The catalogue of published JSON Schemas: a constant table of rows (name,
// version), ordered by name as bytes and then by version, each with one
// builder; the resolution of an identifier to a row; and the entry that pins
// a row's document by the BLAKE3 digest of its compact text.
//
// A schema document is its builder's object with "$schema" (the Draft
// 2020-12 meta-schema), "$id" ("urn:quorl:schema:<name>:v<version>") and
// "title" ("QUORL <name> v<version>") set from the resolved row, never copied
// from the identifier. The compact text is the bounded writer's: no
// whitespace, members in byte order, the program's string escapes. Nothing
// is cached: every call builds and hashes afresh.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schemas/blocks.hpp"

namespace quorl::schemas {

struct CatalogRow {
  std::string_view name;
  std::uint32_t version = 0;
  bool operator==(const CatalogRow&) const = default;
};

inline constexpr std::size_t kCatalogSize = 28;

// The meta-schema every document names, also published as "schema_draft".
inline constexpr std::string_view kSchemaDraft = "https://json-schema.org/draft/2020-12/schema";

// The rows in catalogue order.
const std::array<CatalogRow, kCatalogSize>& catalog_rows();

// The row an identifier names, by its number: a URN names one version
// ("urn:quorl:schema:<name>:v<decimal>", the last ":v" splitting name from
// version, one leading "+" and leading zeros allowed, at most 2^32 - 1);
// any other text is a short name meaning that name's latest version.
std::optional<std::size_t> resolve_schema_id(std::string_view identifier);

// The URN and the title of a row.
std::string schema_urn(const CatalogRow& row);
std::string schema_title(const CatalogRow& row);

// The document of the row the identifier names, or nothing when it names no
// row.
std::optional<Json> schema_document(std::string_view identifier);

// The exact bytes a digest covers.
std::string compact_text(const Json& document);

// {"id", "name", "version", "digest": {"algorithm": "blake3", "hex"}} of a
// catalogue row (a caller's fact, not input: anything else stops the
// program).
Json schema_catalog_entry(std::string_view name, std::uint32_t version);
// The same entry of a row whose digest is known.
Json catalog_entry_json(const CatalogRow& row, std::string_view digest_hex);
// The entries of rows start to end - 1 (start <= end <= kCatalogSize). The
// texts of the shared definitions (common_defs) are written once for the
// whole range and spliced into each row that carries them; the digests are
// those schema_catalog_entry gives.
std::vector<Json> schema_catalog_range(std::size_t start, std::size_t end);

}  // namespace quorl::schemas
