// The identifiers `schema show` takes from any caller: a short name meaning
// the latest version of a schema, or a URN naming one version.
//
// Input: the identifier text itself.
//
// Properties: the resolver answers exactly what a reading written apart from
// it answers (each row matched by its whole name and its version written
// with an optional "+" and leading zeros, a short name only for its latest
// version); a found row's URN resolves again to the same row; every row's
// document carries that URN and its title, whatever the identifier's form.
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/target.hpp"
#include "schemas/catalog.hpp"

namespace {
namespace schema_identifier_target {

namespace schemas = quorl::schemas;

constexpr std::string_view kTarget = "schema_identifier";

bool is_latest(std::size_t row) {
  const auto& rows = schemas::catalog_rows();
  return row + 1 == rows.size() || rows[row + 1].name != rows[row].name;
}

// "+"? digits, with the leading zeros dropped equal to `version` in decimal.
bool names_version(std::string_view text, std::uint32_t version) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const std::size_t first = text.find_first_not_of('0');
  const std::string_view significant = first == std::string_view::npos ? "0" : text.substr(first);
  return significant == std::to_string(version);
}

std::optional<std::size_t> reference(std::string_view text) {
  const auto& rows = schemas::catalog_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (text == rows[i].name && is_latest(i)) return i;
    const std::string head = "urn:quorl:schema:" + std::string(rows[i].name) + ":v";
    if (text.starts_with(head) && names_version(text.substr(head.size()), rows[i].version)) return i;
  }
  return std::nullopt;
}

}  // namespace schema_identifier_target
}  // namespace

QUORL_FUZZ_TARGET(schema_identifier) {
  using namespace schema_identifier_target;
  const std::string_view text = quorl::fuzz::as_text(data, size);
  const auto row = schemas::resolve_schema_id(text);
  QUORL_FUZZ_REQUIRE(kTarget, row == reference(text), "the resolver and the reference reading disagree");
  if (!row) {
    QUORL_FUZZ_REQUIRE(kTarget, !schemas::schema_document(text), "a document for an identifier naming no row");
    return 0;
  }
  quorl::fuzz::accepted();
  const auto& entry = schemas::catalog_rows()[*row];
  const std::string urn = schemas::schema_urn(entry);
  QUORL_FUZZ_REQUIRE(kTarget, schemas::resolve_schema_id(urn) == row, "a found row's URN names another row");
  const auto document = schemas::schema_document(text);
  QUORL_FUZZ_REQUIRE(kTarget, document && (*document)["$id"] == urn &&
                                  (*document)["title"] == schemas::schema_title(entry),
                     "a row's document is not decorated from its row");
  return 0;
}
