#include "dispatch/command_line.hpp"

#include <array>
#include <cstddef>
#include <iterator>

#include "dispatch/registry.hpp"

namespace quorl::cli {
namespace {

// The thirty-six top-level commands as the grammar sees them: the slots of
// the registry, each built one with its group's table.
constexpr auto kTopLevelSlots = [] {
  std::array<grammar::TopLevelSlot, std::size(kCommandSlots)> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const CommandSlot& slot = kCommandSlots[i];
    out[i] = slot.built ? grammar::TopLevelSlot(slot.name, slot.group->grammar)
                        : grammar::TopLevelSlot(slot.name, nullptr);
  }
  return out;
}();

constexpr grammar::RootGrammar kProgramGrammar = grammar::root_grammar_over<kTopLevelSlots>();

}  // namespace

const grammar::RootGrammar& program_grammar() { return kProgramGrammar; }

grammar::ParseOutcome parse_command_line(std::span<const std::string> words, grammar::ShowCallerText show) {
  return grammar::parse(kProgramGrammar.command, words, show);
}

}  // namespace quorl::cli
