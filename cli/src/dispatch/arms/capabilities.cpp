#include "dispatch/arms/capabilities.hpp"

#include "base/text_format.hpp"
#include "schemas/capabilities.hpp"

namespace quorl::cli {

namespace {

// The query language version the summary names: the newest one offered.
constexpr int kQueryLanguageVersion = 2;

// The JSON text of the member at `path`, or null where one is missing.
std::string member_text(const nlohmann::json& document, std::initializer_list<const char*> path) {
  const nlohmann::json* at = &document;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) return "null";
    at = &(*at)[key];
  }
  return at->dump();
}

}  // namespace

ArmResult run_capabilities(const CapabilitiesArguments&, const GlobalOptions&) {
  nlohmann::json document = schemas::capabilities_json();
  const nlohmann::json& version = document.contains("cli_version") ? document["cli_version"] : nlohmann::json();
  const std::size_t schema_count =
      document.contains("schemas") && document["schemas"].is_array() ? document["schemas"].size() : 0;
  std::string text = quorl::format(
      "QUORL {}\nrepository format: read 1..={}, write {}\nindex schema: {}\nquery language: v{}\nschemas: {}",
      version.is_string() ? version.get<std::string>() : std::string("unknown"),
      member_text(document, {"repository_format", "read", "maximum"}),
      member_text(document, {"repository_format", "write"}), member_text(document, {"index_schema"}),
      kQueryLanguageVersion, schema_count);
  return Rendered{std::move(document), HumanOutput::text(std::move(text))};
}

}  // namespace quorl::cli
