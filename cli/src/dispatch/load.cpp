#include "dispatch/arms/load.hpp"

#include <cstddef>
#include <string>

#include "base/process_memory.hpp"
#include "dispatch/command_line.hpp"
#include "load/document.hpp"
#include "load/text_guide.hpp"
#include "output/envelope.hpp"

namespace quorl::cli {

namespace {

// What building the handoff and its compact text take of the main heap, at
// least (the document about 1.5 MiB, its text a quarter of one): made
// present ahead by another thread, so that the first touch of those pages is
// not paid for in the build.
constexpr std::size_t kHandoffHeapBytes = std::size_t{4} << 20;

}  // namespace

// Only the rendering the output mode prints is built, the other left empty:
// the document is most of what the command costs, and a person reading the
// text guide never sees it.
ArmResult run_load(const LoadArguments&, const GlobalOptions& globals) {
  if (!json_mode(globals.json, globals.human))
    return Rendered{nlohmann::json::object(), HumanOutput::text(std::string(load::text_guide()))};
  process_memory::populate_heap_ahead(kHandoffHeapBytes);
  return Rendered{load::document_json(program_grammar().command), HumanOutput::text(std::string())};
}

}  // namespace quorl::cli
