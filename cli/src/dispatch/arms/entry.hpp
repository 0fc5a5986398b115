// One command as the program knows it, declared once: the grammar table of
// its leaf, the identity its envelopes carry and the arm that runs it. What a
// caller may assume when its success is too large to print is the command
// guide's to say (load/command_guide.hpp), looked up by that identity.
//
// Entries are constants written beside the arms of their top-level command
// (dispatch/arms/<group>.hpp), collected in a CommandGroup that takes its
// slot in the registry (dispatch/registry.hpp). Nothing is joined by name at
// run time:
// - an arm takes the typed record of its command, and the record names the
//   grammar table it is read from (`kGrammar`), so an entry cannot pair an
//   arm with another command's table;
// - the identity is checked against the identity table while compiling;
// - the parsed leaf's table finds its entry by address.
// That every leaf of the grammar has exactly one entry, and that each
// identity is the one of its leaf's path, is the registry test's to check.
//
//   ArmResult run_tag_show(const TagShowArguments& args, const GlobalOptions& globals);
//   inline constexpr CommandEntry kTagEntries[] = {
//       command_entry<&run_tag_create>("tag.create"),
//       command_entry<&run_tag_show>("tag.show"),
//   };
//   inline constexpr CommandGroup kTagGroup{&grammar::kTagCommand, kTagEntries};
#pragma once

#include <span>
#include <string_view>

#include "command/frame.hpp"
#include "command/identities.hpp"
#include "grammar/matches.hpp"
#include "grammar/root.hpp"
#include "grammar/tables.hpp"
#include "output/envelope.hpp"

namespace quorl::cli {

// ---- entries ----

// Runs one leaf on a parse that selected it.
using Handler = ArmResult (*)(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals);

struct CommandEntry {
  const grammar::CommandSpec* grammar;  // the leaf's table
  std::string_view identity;            // static storage: "checkpoint.create"
  Handler arm;
};

// One top-level command: its table in the root grammar (a group, or a leaf
// such as `diff`) and the entries of its leaves in subcommand order.
struct CommandGroup {
  const grammar::CommandSpec* grammar;
  std::span<const CommandEntry> entries;
};

namespace entry_detail {

template <class Arm>
struct ArmArguments;
template <class Arguments>
struct ArmArguments<ArmResult (*)(const Arguments&, const GlobalOptions&)> {
  using type = Arguments;
};

// Reads the arm's record from the leaf's matches and runs the arm. The parse
// came from the very table the record's reader is written against, so a
// reader failure is a defect of the program: it stops the process instead of
// being reported as a usage error.
template <auto Arm>
ArmResult run(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals) {
  using Arguments = typename ArmArguments<decltype(Arm)>::type;
  auto read = Arguments::read(parsed.leaf());
  if (!read) fatal_internal_error(read.error().text);
  return Arm(*read, globals);
}

}  // namespace entry_detail

// The entry of the arm `Arm` (ArmResult (*)(const Arguments&, const
// GlobalOptions&)) for the table Arguments::kGrammar.
template <auto Arm>
consteval CommandEntry command_entry(std::string_view identity) {
  using Arguments = typename entry_detail::ArmArguments<decltype(Arm)>::type;
  return CommandEntry{Arguments::kGrammar, known_identity(identity), &entry_detail::run<Arm>};
}

}  // namespace quorl::cli
