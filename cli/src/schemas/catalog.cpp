#include "schemas/catalog.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "command/frame.hpp"
#include "base/digest.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "output/bounded_writer.hpp"
#include "schemas/capabilities.hpp"
#include "schemas/drift_report.hpp"
#include "schemas/provenance.hpp"
#include "schemas/query.hpp"
#include "schemas/records.hpp"
#include "schemas/run_context.hpp"
#include "schemas/semantic_comparison.hpp"

namespace quorl::schemas {

namespace {

constexpr std::string_view kUrnPrefix = "urn:quorl:schema:";

constexpr std::array<CatalogRow, kCatalogSize> kRows{{
    {"capabilities", 1},
    {"capabilities", 2},
    {"capabilities", 3},
    {"capabilities", 4},
    {"capabilities", 5},
    {"capabilities", 6},
    {"capabilities", 7},
    {"claim-classification", 1},
    {"correlation-result", 1},
    {"current-range-provenance", 1},
    {"drift-report", 1},
    {"machine-envelope", 1},
    {"path", 1},
    {"query-result", 1},
    {"query-result", 2},
    {"query-selector", 1},
    {"query-selector", 2},
    {"regression-result", 1},
    {"relation-result", 1},
    {"run-context", 1},
    {"run-context", 2},
    {"run-context", 3},
    {"semantic-source-comparison", 1},
    {"source-origin-result", 1},
    {"tag-result", 1},
    {"workspace-retention", 1},
    {"workspace-status", 1},
    {"workspace-status", 2},
}};

// The body of a row.
Json build_row(const CatalogRow& row) {
  const std::string_view name = row.name;
  if (name == "capabilities") {
    const std::vector<CatalogRow> pinned = capabilities_pinned_rows(row.version);
    return capabilities_schema(row.version, row.version >= 2, pinned);
  }
  if (name == "claim-classification") return claim_schema();
  if (name == "drift-report") return drift_report_schema();
  if (name == "correlation-result") return correlation_result_schema();
  if (name == "current-range-provenance") return current_range_provenance_schema();
  if (name == "machine-envelope") return machine_envelope_schema();
  if (name == "path") return path_schema();
  if (name == "regression-result") return regression_result_schema();
  if (name == "query-result") return query_result_schema(row.version);
  if (name == "query-selector") return query_selector_schema(row.version);
  if (name == "relation-result") return relation_result_schema();
  if (name == "run-context") {
    return row.version == 1 ? run_context_schema_v1() : row.version == 2 ? run_context_schema_v2()
                                                                         : run_context_schema_v3();
  }
  if (name == "source-origin-result") return source_origin_schema();
  if (name == "semantic-source-comparison") return semantic_source_comparison_schema();
  if (name == "tag-result") return tag_result_schema();
  if (name == "workspace-retention") return workspace_retention_schema();
  if (name == "workspace-status") return workspace_status_schema(row.version);
  cli::fatal_internal_error("schemas::build_row: a catalogue row without a builder");
}

// An unsigned 32-bit decimal: one optional leading "+", then at least one
// ASCII digit and nothing else; leading zeros allowed.
std::optional<std::uint32_t> read_version(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::size_t> find_row(std::string_view name, std::uint32_t version) {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].name == name && kRows[i].version == version) return i;
  }
  return std::nullopt;
}

// The highest version of a name, or nothing for a name outside the table.
std::optional<std::size_t> latest_row(std::string_view name) {
  std::optional<std::size_t> latest;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].name == name) latest = i;
  }
  return latest;
}

}  // namespace

const std::array<CatalogRow, kCatalogSize>& catalog_rows() { return kRows; }

std::optional<std::size_t> resolve_schema_id(std::string_view identifier) {
  if (!identifier.starts_with(kUrnPrefix)) return latest_row(identifier);
  const std::string_view rest = identifier.substr(kUrnPrefix.size());
  const std::size_t split = rest.rfind(":v");
  if (split == std::string_view::npos) return std::nullopt;
  const auto version = read_version(rest.substr(split + 2));
  if (!version) return std::nullopt;
  return find_row(rest.substr(0, split), *version);
}

std::string schema_urn(const CatalogRow& row) { return quorl::format("urn:quorl:schema:{}:v{}", row.name, row.version); }

std::string schema_title(const CatalogRow& row) { return quorl::format("QUORL {} v{}", row.name, row.version); }

namespace {

// A row's body made into its document.
void name_document(Json& document, const CatalogRow& row) {
  document["$schema"] = std::string(kSchemaDraft);
  document["$id"] = schema_urn(row);
  document["title"] = schema_title(row);
}

// The body of a row with the parts its builder can hold as text: the
// semantic comparison's page lists, and nearly all of each capabilities
// schema.
SchemaWithText build_row_with_text(const CatalogRow& row) {
  if (row.name == "semantic-source-comparison") return semantic_source_comparison_schema_with_text();
  if (row.name == "capabilities") {
    const std::vector<CatalogRow> pinned = capabilities_pinned_rows(row.version);
    return capabilities_schema_with_text(row.version, row.version >= 2, pinned);
  }
  return SchemaWithText{build_row(row), {}};
}

}  // namespace

std::optional<Json> schema_document(std::string_view identifier) {
  const auto row = resolve_schema_id(identifier);
  if (!row) return std::nullopt;
  Json document = build_row(kRows[*row]);
  name_document(document, kRows[*row]);
  return document;
}

std::string compact_text(const Json& document) {
  auto written = output::serialize_json_bounded(document);
  if (!written) cli::fatal_internal_error("schemas::compact_text: the writer refused a schema");
  auto* text = std::get_if<std::string>(&*written);
  if (text == nullptr) cli::fatal_internal_error("schemas::compact_text: a schema exceeds one machine line");
  return std::move(*text);
}

namespace {

// The rows of [start, end), as offsets from start, with the few whose
// documents take most of the time first, so that the pool does not reach
// the largest one last and wait on it alone. Only the order of the work
// changes; every entry keeps its slot.
std::vector<std::size_t> largest_first(std::size_t start, std::size_t end) {
  constexpr std::string_view kLargest[] = {"semantic-source-comparison", "query-result", "run-context"};
  std::vector<std::size_t> order;
  order.reserve(end - start);
  for (std::string_view name : kLargest) {
    for (std::size_t i = start; i < end; ++i) {
      if (kRows[i].name == name) order.push_back(i - start);
    }
  }
  for (std::size_t i = start; i < end; ++i) {
    if (std::find(std::begin(kLargest), std::end(kLargest), kRows[i].name) == std::end(kLargest)) order.push_back(i - start);
  }
  return order;
}

}  // namespace

namespace {

// Frees a document from its leaves up. The value's own destructor guards
// against deep nesting by moving every descendant onto a stack of its own
// before freeing any; a schema is a few dozen levels deep at most, and a
// plain walk frees its thousands of small values with much less work.
void free_from_leaves(Json& value) {
  if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto& member : members) free_from_leaves(member.second);
    members.clear();
  } else if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    for (Json& item : items) free_from_leaves(item);
    items.clear();
  }
}

// The entry of a row. With `common`, the texts of the shared definitions
// written once for many rows (common_def_texts), the row is built with
// placeholders for them, and their texts are spliced in where it has them.
Json catalog_entry_of(std::size_t row, const std::vector<TextPart>* common) {
  // The digest is all this needs of the document, so its text goes straight
  // from the writer into the hasher, and the lists its builder can write as
  // text (most of the largest document) are never made into values.
  SchemaWithText document;
  if (common != nullptr) {
    const CommonDefsAsPlaceholders placeholders;
    document = build_row_with_text(kRows[row]);
  } else {
    document = build_row_with_text(kRows[row]);
  }
  name_document(document.tree, kRows[row]);
  std::vector<output::Splice> splices;
  splices.reserve(document.parts.size() + (common != nullptr ? common->size() : 0));
  const auto placeholder = [&document](const TextPart& part) -> const Json* {
    const Json::json_pointer at(part.pointer);
    const Json* place = document.tree.contains(at) ? &document.tree.at(at) : nullptr;
    return place != nullptr && place->is_array() && place->empty() ? place : nullptr;
  };
  for (const TextPart& part : document.parts) {
    const Json* place = placeholder(part);
    if (place == nullptr) cli::fatal_internal_error("schemas::schema_catalog_entry: a text part without its placeholder");
    splices.push_back(output::Splice{place, part.text});
  }
  // A row that takes no shared definitions has none of their placeholders.
  if (common != nullptr) {
    for (const TextPart& part : *common) {
      if (const Json* place = placeholder(part)) splices.push_back(output::Splice{place, part.text});
    }
  }
  digest::Hasher hasher;
  const auto length = output::stream_json_compact(document.tree, splices,
                                                  [&hasher](std::string_view chunk) { hasher.update(chunk); });
  if (!length) cli::fatal_internal_error("schemas::schema_catalog_entry: the writer refused a schema");
  if (*length > output::kMachineDocumentMaxBytes)
    cli::fatal_internal_error("schemas::schema_catalog_entry: a schema exceeds one machine line");
  const digest::Digest hash = hasher.finish();
  free_from_leaves(document.tree);
  return catalog_entry_json(kRows[row],
                            encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size())));
}

// The compact text of each shared definition, as a text part at its place
// among a document's definitions.
std::vector<TextPart> common_def_texts() {
  std::vector<TextPart> parts;
  for (const auto& [name, schema] : common_defs()) parts.push_back(TextPart{"/$defs/" + name, compact_text(schema)});
  return parts;
}

}  // namespace

Json schema_catalog_entry(std::string_view name, std::uint32_t version) {
  const auto row = find_row(name, version);
  if (!row) cli::fatal_internal_error("schemas::schema_catalog_entry: not a catalogue row");
  return catalog_entry_of(*row, nullptr);
}

Json catalog_entry_json(const CatalogRow& row, std::string_view digest_hex) {
  return Json{{"id", schema_urn(row)},
              {"name", std::string(row.name)},
              {"version", row.version},
              {"digest", {{"algorithm", "blake3"}, {"hex", std::string(digest_hex)}}}};
}

std::vector<Json> schema_catalog_range(std::size_t start, std::size_t end) {
  if (start > end || end > kRows.size()) cli::fatal_internal_error("schemas::schema_catalog_range: a range outside the catalogue");
  // The rows are independent and the largest ones take most of the time, so
  // they are built on the pool, largest first, each into its own slot, in
  // catalogue order.
  // Most of them carry the shared definitions, whose texts are written once
  // for all of them.
  std::vector<Json> entries(end - start);
  if (start == end) return entries;
  const std::vector<TextPart> common = common_def_texts();
  const std::vector<std::size_t> order = largest_first(start, end);
  thread_pool::run(order.size(), [&](std::size_t k) {
    const std::size_t i = order[k];
    entries[i] = catalog_entry_of(start + i, &common);
  });
  return entries;
}

}  // namespace quorl::schemas
