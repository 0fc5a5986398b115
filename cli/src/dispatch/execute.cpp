/*
 * Turns an arm's result into what the entry receives: a failure is moved on unchanged, a rendering
 * is moved into a CommandOutput.
 */
#include "dispatch/execute.hpp"

#include <utility>

namespace quorl::cli {

Dispatched execute(const CommandEntry& entry, const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals) {
  ArmResult rendered = entry.arm(parsed, globals);
  if (!rendered) return std::unexpected(std::move(rendered).error());
  return CommandOutput{entry.identity, std::move(rendered->json), std::move(rendered->human), rendered->json_text};
}

}  // namespace quorl::cli
