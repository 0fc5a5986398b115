// The capabilities document and its published schema.
//
// The document tells a caller, before it touches any repository, what this
// build supports: the program version, the repository formats it reads,
// writes and migrates, the query index schema, the versions of the envelope
// and of each versioned interface, the whole schema catalogue with a digest
// per schema, 105 named limits, the claim label vocabularies and the
// relation names. It needs no input, reads nothing and never fails; two
// calls serialize to the same bytes. capabilities_json builds and hashes
// the catalogue entries afresh on every call; the command serves the text
// of the document made while the program was built (published.hpp), which
// lists the same entries `schema list` reports.
//
// The schema is published in versions 1 to 7; version N requires
// capability_document_version N, so only version 7 accepts the document this
// build prints. Every object of every version is closed. From version 2 a
// version pins the catalogue entries a document of that version lists: the
// catalogue rows first pinned by it or an earlier version, exactly and in
// catalogue order; only the digests are free. Each version's text is fixed
// (its digest is published), so the builder is a pure function of its
// arguments.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "schemas/blocks.hpp"
#include "schemas/catalog.hpp"

namespace quorl::schemas {

// The document, version 7.
Json capabilities_json();

// What a person reads of the document: the program version, the repository
// formats, the index schema, the query language and the number of schemas,
// one a line, read back out of `document` ("null" for a member it lacks).
std::string capabilities_summary(const Json& document);

// The schema body of `version` (1 to 7), without "$schema", "$id" and
// "title". `pinned` is false for version 1 and true from version 2;
// `pinned_rows` (ignored unless pinned) are the rows that version pins.
Json capabilities_schema(std::uint32_t version, bool pinned, std::span<const CatalogRow> pinned_rows);
// The same body with its "$defs" and "properties" held as their compact
// texts (all but a few bytes of it), for a caller that wants only its text.
SchemaWithText capabilities_schema_with_text(std::uint32_t version, bool pinned,
                                             std::span<const CatalogRow> pinned_rows);

// The catalogue rows the schema of `version` pins, in catalogue order: none
// for version 1, 15 for version 2 growing to all 28 for version 7.
std::vector<CatalogRow> capabilities_pinned_rows(std::uint32_t version);

}  // namespace quorl::schemas
