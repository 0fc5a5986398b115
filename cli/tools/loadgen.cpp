// Writes the source that publishes the handoff document
// (cli/src/load/published.hpp): run while the program is built, with the
// path of the source to write as its one argument.
//
// It links the program's whole command line, since the document's
// catalogue and global arguments are read from the root grammar, which is
// built over every command's entry. It builds the document over that very
// grammar and writes the compact text the envelope's writer gives it, as a
// string literal that compiles to itself (generated_source.hpp).
#include <string>
#include <string_view>
#include <variant>

#include "command/frame.hpp"
#include "dispatch/command_line.hpp"
#include "generated_source.hpp"
#include "load/document.hpp"
#include "load/published.hpp"
#include "output/bounded_writer.hpp"
#include "unix_fs/unix_fs.hpp"

// Among the entries linked here is the `load` arm, which serves the text
// this tool is making: there is none yet, and nothing here runs the arm.
std::string_view quorl::load::published_document() {
  quorl::cli::fatal_internal_error("loadgen: the handoff document is not published inside its own generator");
}

namespace {

// The source, or nothing when the writer refused the document or it does
// not fit on one machine line.
std::string generated_source() {
  auto text = quorl::output::serialize_json_bounded(
      quorl::load::document_json(quorl::cli::program_grammar().command));
  if (!text || !std::holds_alternative<std::string>(*text)) return {};
  std::string out = "// Generated while building by cli/tools/loadgen.cpp from the handoff builders; do not edit.\n";
  out += "#include <string_view>\n\n#include \"load/published.hpp\"\n\nnamespace quorl::load {\n\nnamespace {\n\n";
  out += quorl::tools::text_array("kDocument", std::get<std::string>(*text));
  out += "}  // namespace\n\n";
  out += "std::string_view published_document() { return std::string_view(kDocument, sizeof kDocument - 1); }\n\n";
  out += "}  // namespace quorl::load\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)quorl::unix_fs::write_stream_all(2, "usage: loadgen <source to write>\n");
    return 2;
  }
  const std::string source = generated_source();
  if (source.empty()) {
    (void)quorl::unix_fs::write_stream_all(2, "loadgen: the handoff document has no compact text of one line\n");
    return 1;
  }
  return quorl::tools::publish_source("loadgen", argv[1], source);
}
