/*
 * Lists the JSON Schemas built into the program and prints a single one by its identifier. Listing
 * walks the catalogue, or a window of it, and makes a JSON entry and a text line for each schema.
 * Showing resolves the identifier to a row and hands out that row's stored text without parsing
 * it; an unknown identifier is quoted by quote_schema_id for the error message.
 */
#include "dispatch/arms/schema.hpp"

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "command/frame.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "dispatch/arms/history.hpp"
#include "output/bounded_writer.hpp"
#include "output/envelope.hpp"
#include "schemas/catalog.hpp"
#include "schemas/published.hpp"

namespace quorl::cli {

namespace {

std::string entry_line(const nlohmann::json& entry) {
  // get_ptr gives null when the value is not a string. The catalogue is the program's own data, so
  // that is treated as an internal error and not as a user's mistake.
  const auto* id = entry.at("id").get_ptr<const std::string*>();
  if (id == nullptr) cli::fatal_internal_error("schema ID is text");
  const auto* hex = entry.at("digest").at("hex").get_ptr<const std::string*>();
  if (hex == nullptr) cli::fatal_internal_error("schema digest is text");
  return quorl::format("{} {}", *id, *hex);
}

}  // namespace

std::string quote_schema_id(std::string_view identifier) {
  std::string out = "\"";
  // The loop has no step of its own: the position moves by the byte length of each decoded
  // character, so multi-byte characters are taken whole.
  for (std::size_t at = 0; at < identifier.size();) {
    // The grammar admits only UTF-8; an ill-formed span (never met) would
    // be kept as its bytes.
    const encoding::Utf8Char c = encoding::utf8_char_at(identifier, at);
    // The bytes are taken before the position moves on, since they are needed below if the
    // character is kept as it is.
    const std::string_view bytes = identifier.substr(at, c.length);
    at += c.length;
    const char32_t cp = c.code_point;
    // Both characters are ASCII, so the cast to char loses nothing. For example, a"b becomes
    // "a\"b" with the outer quotes added.
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (encoding::is_control(cp)) {
      // Tab, carriage return and line feed are control characters as well, so their short forms
      // must be tested before this branch.
      encoding::append_code_point_escape(out, cp);
    } else {
      out += bytes;
    }
  }
  out += '"';
  return out;
}

ArmResult run_schema_list(const SchemaListArguments& args, const GlobalOptions&) {
  // With no paging options there is no window, and the bounds fall back to the whole catalogue,
  // from 0 to kCatalogSize.
  const auto window = args.pagination.local_bounds(schemas::kCatalogSize);
  const std::size_t start = window ? static_cast<std::size_t>(window->start) : 0;
  const std::size_t end = window ? static_cast<std::size_t>(window->end) : schemas::kCatalogSize;
  nlohmann::json entries = nlohmann::json::array();
  std::vector<std::string> lines;
  for (nlohmann::json& entry : schemas::published_catalog_range(start, end)) {
    // The line must be made before the entry is moved into the array, as entry_line reads its ID
    // and digest.
    lines.push_back(entry_line(entry));
    entries.push_back(std::move(entry));
  }
  nlohmann::json document{{"schema_draft", std::string(schemas::kSchemaDraft)}, {"schemas", std::move(entries)}};
  std::optional<pagination::PageFacts> page;
  if (window) page = window->page;
  return list_rendered(std::move(document), page, lines);
}

ArmResult run_schema_show(const SchemaShowArguments& args, const GlobalOptions& globals) {
  const auto row = schemas::resolve_schema_id(args.schema_id);
  if (!row) {
    // The message carries the quoted form, while the details keep the identifier exactly as it was
    // typed.
    return std::unexpected(Failure::command_line(
        "SCHEMA_NOT_FOUND", quorl::format("JSON Schema {} is not installed", quote_schema_id(args.schema_id)),
        nlohmann::json{{"schema_id", args.schema_id}}));
  }
  // The document is the text made when the program was built. Its laid-out
  // form runs to a megabyte for the largest schema; the envelope never
  // prints it, so it is made only for a person, from that text.
  const std::string_view text = schemas::published_schemas()[*row].compact_text;
  // The JSON value stays null in both returns, because the stored text is passed as the third
  // field and serves as the document. In JSON mode the human text is left empty, which spares the
  // indenting.
  if (json_mode(globals.json, globals.human)) return Rendered{nlohmann::json(), HumanOutput::text({}), text};
  return Rendered{nlohmann::json(), HumanOutput::text(output::indent_compact_json(text)), text};
}

}  // namespace quorl::cli
