#include "dispatch/arms/load.hpp"

#include <string>

#include "dispatch/command_line.hpp"
#include "load/document.hpp"
#include "load/text_guide.hpp"

namespace quorl::cli {

ArmResult run_load(const LoadArguments&, const GlobalOptions&) {
  return Rendered{load::document_json(program_grammar().command), HumanOutput::text(std::string(load::text_guide()))};
}

}  // namespace quorl::cli
