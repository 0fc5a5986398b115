#include "dispatch/arms/load.hpp"

#include <string>

#include "load/published.hpp"
#include "load/text_guide.hpp"
#include "output/envelope.hpp"

namespace quorl::cli {

// Both renderings are constants of the program: the document is the compact
// text made when it was built, the text guide a literal. Only the one the
// output mode prints is handed on.
ArmResult run_load(const LoadArguments&, const GlobalOptions& globals) {
  if (!json_mode(globals.json, globals.human))
    return Rendered{nlohmann::json::object(), HumanOutput::text(std::string(load::text_guide()))};
  return Rendered{nlohmann::json(), HumanOutput::text(std::string()), load::published_document()};
}

}  // namespace quorl::cli
