#include "dispatch/arms/capabilities.hpp"

#include <string>

#include "schemas/published.hpp"

namespace quorl::cli {

// The document and its summary are fixed by the program, so they are the
// texts made when it was built.
ArmResult run_capabilities(const CapabilitiesArguments&, const GlobalOptions&) {
  return Rendered{nlohmann::json(), HumanOutput::text(std::string(schemas::published_capabilities_summary())),
                  schemas::published_capabilities()};
}

}  // namespace quorl::cli
