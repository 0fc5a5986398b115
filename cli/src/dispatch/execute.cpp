#include "dispatch/execute.hpp"

#include <array>
#include <string>

namespace quorl::cli {
namespace {

// Commands add their arms here as they are built.
constexpr std::array<Arm, 0> kArms{};

}  // namespace

std::span<const Arm> dispatch_arms() { return kArms; }

std::string command_path(const grammar::ParsedCommandLine& parsed) {
  std::string path;
  for (std::string_view word : parsed.path()) {
    if (!path.empty()) path += ' ';
    path += word;
  }
  return path;
}

Dispatched execute(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals) {
  const std::string path = command_path(parsed);
  for (const Arm& arm : dispatch_arms())
    if (arm.path == path) return arm.handler(parsed, globals);
  fatal_internal_error("no dispatcher arm for command `" + path + "`");
}

}  // namespace quorl::cli
