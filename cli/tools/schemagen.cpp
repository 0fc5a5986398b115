// Writes the source that publishes the schema catalogue
// (cli/src/schemas/published.hpp): run while the program is built, with the
// path of the source to write as its one argument.
//
// It runs the same builders the program carries, so what it writes is what
// they make: each row's compact text and the digest `schema list` reports
// for it, and the capabilities document with its summary. Texts become
// string literals of at most a line each, joined by the compiler; any byte
// other than printable ASCII, the quote and the backslash is written as a
// three-digit octal escape, so every text compiles to itself. The source is
// written under a temporary name and renamed over the old one, so a failed
// run leaves no half-written file for the next build to take.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/text_format.hpp"
#include "schemas/capabilities.hpp"
#include "schemas/catalog.hpp"
#include "unix_fs/unix_fs.hpp"

namespace {

using quorl::schemas::Json;

// A C++ string literal expression for `text`: quoted runs of about a
// hundred source bytes, one per line, each line indented by four spaces.
std::string literal(std::string_view text) {
  constexpr std::size_t kLineBytes = 100;
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  std::size_t line = 0;
  out += "    \"";
  for (const char c : text) {
    if (line >= kLineBytes) {
      out += "\"\n    \"";
      line = 0;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      out += c;
      ++line;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      line += 2;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
      line += 4;
    }
  }
  out += '"';
  return out;
}

// `constexpr char <name>[] = <literal>;`
std::string text_array(std::string_view name, std::string_view text) {
  return "constexpr char " + std::string(name) + "[] =\n" + literal(text) + ";\n\n";
}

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

int fail(std::string_view what, const quorl::error::OsError& error) {
  const std::string message = quorl::format("schemagen: {}: {}\n", what, error.to_string());
  (void)quorl::unix_fs::write_stream_all(2, message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)quorl::unix_fs::write_stream_all(2, "usage: schemagen <source to write>\n");
    return 2;
  }
  const std::string_view path = argv[1];
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string_view::npos ? "." : std::string(path.substr(0, slash + 1));
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));

  const std::string source = generated_source();
  if (source.empty()) {
    (void)quorl::unix_fs::write_stream_all(2, "schemagen: a catalogue row without a document\n");
    return 1;
  }
  auto dir = quorl::unix_fs::DirFd::open_ambient(directory);
  if (!dir) return fail(directory, dir.error());
  const std::string staging = quorl::unix_fs::temporary_name(".schemagen-");
  auto file = dir->create_file(staging, 0644);
  if (!file) return fail(staging, file.error());
  if (auto written = file->write_all(source); !written) {
    (void)dir->unlink_file(staging);
    return fail(staging, written.error());
  }
  if (auto renamed = dir->rename_replace(staging, *dir, name); !renamed) {
    (void)dir->unlink_file(staging);
    return fail(path, renamed.error());
  }
  return 0;
}
