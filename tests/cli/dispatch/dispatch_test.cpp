// The command registry, the one place a command enters: every leaf the root
// grammar can select has exactly one entry, in its group and in subcommand
// order, found again from its table; each entry carries the identity of its
// leaf's path; a parse finds the entry of the leaf it selected. A leaf
// without an entry would stop the process on a valid command line.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "dispatch/registry.hpp"

namespace quorl::cli {
namespace {
namespace dispatch_test {

using grammar::CommandSpec;

struct Leaf {
  const CommandSpec* spec;
  std::string path;  // command words joined by single spaces
};

// The leaves below `command` in subcommand order; a command without
// subcommands is its own leaf.
void collect_leaves(const CommandSpec& command, const std::string& path, std::vector<Leaf>& out) {
  if (command.subcommands.empty()) {
    out.push_back({&command, path});
    return;
  }
  for (const CommandSpec* sub : command.subcommands) collect_leaves(*sub, path + " " + std::string(sub->name), out);
}

TEST(CommandRegistry, EveryGrammarLeafHasOneEntryWithTheIdentityOfItsPath) {
  std::vector<const CommandSpec*> built;
  for (const CommandSlot& slot : command_slots()) {
    if (slot.group == nullptr) continue;
    const CommandSpec& top = *slot.group->grammar;
    built.push_back(&top);
    EXPECT_EQ(top.name, slot.name);
    std::vector<Leaf> leaves;
    collect_leaves(top, std::string(top.name), leaves);
    ASSERT_EQ(slot.group->entries.size(), leaves.size()) << "entries of " << slot.name;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const CommandEntry& entry = slot.group->entries[i];
      SCOPED_TRACE(leaves[i].path);
      EXPECT_EQ(entry.grammar, leaves[i].spec);
      EXPECT_EQ(find_entry(*leaves[i].spec), &entry);
      EXPECT_EQ(find_identity(leaves[i].path), entry.identity);
      EXPECT_NE(entry.arm, nullptr);
    }
    // A group's own table is no leaf.
    if (!top.subcommands.empty()) {
      EXPECT_EQ(find_entry(top), nullptr);
    }
  }
  ASSERT_FALSE(built.empty());
  // The root selects exactly the built commands, in slot order.
  const auto registered = program_grammar().command.subcommands;
  EXPECT_EQ(std::vector<const CommandSpec*>(registered.begin(), registered.end()), built);
  EXPECT_EQ(find_entry(program_grammar().command), nullptr);
}

TEST(CommandRegistry, AParseFindsTheEntryOfItsLeaf) {
  const std::string checkpoint =
      "checkpoint:v1:b3:00000000000000000000000000000000000000000000000000000000000000c3";
  const std::string receipt =
      "local-operation:v1:b3:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const struct {
    std::vector<std::string> words;
    std::string_view identity;
  } cases[] = {
      {{"init"}, "init"},
      {{"--human", "local-operation", "show", receipt}, "local-operation.show"},
      {{"local-operation", "list"}, "local-operation.list"},
      {{"object", "put", "--idempotency-key", "k"}, "object.put"},
      {{"object", "get", checkpoint, "--json"}, "object.get"},
      {{"checkpoint", "create", "--idempotency-key", "k"}, "checkpoint.create"},
      {{"checkpoint", "show", checkpoint}, "checkpoint.show"},
      {{"checkpoint", "materialize", checkpoint, "out", "--idempotency-key", "k"}, "checkpoint.materialize"},
      {{"diff", checkpoint, checkpoint}, "diff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.identity));
    const auto outcome = parse_command_line(c.words);
    ASSERT_TRUE(std::holds_alternative<grammar::ParsedCommandLine>(outcome));
    EXPECT_EQ(entry_of(std::get<grammar::ParsedCommandLine>(outcome)).identity, c.identity);
  }
}

}  // namespace dispatch_test
}  // namespace
}  // namespace quorl::cli
