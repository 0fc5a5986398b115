// The root grammar: the fixed order of the top-level commands, the global
// options as the catalogue describes them, the root help, version and the
// errors that need no command.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/check.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/root.hpp"

namespace quorl::cli {
namespace {
namespace grammar_root_test {

using grammar::ArgSpec;

// Feeds the words to the real root grammar and returns the error text when the outcome holds a
// UsageError. A help, version or successful outcome comes back as a fixed marker instead, so a
// wrong outcome shows up as a readable mismatch and not as a bad_variant_access from std::get.
std::string usage_text(std::vector<std::string> words) {
  auto out = parse_command_line(words);
  const auto* e = std::get_if<grammar::UsageError>(&out);
  return e != nullptr ? e->text : "<not a usage error>";
}

TEST(GrammarRoot, TopLevelOrder) {
  // Vector equality compares position by position, so moving a name fails this test just as
  // dropping one does. A new top-level command has to be entered here at the position of its slot.
  const std::vector<std::string_view> expected = {"load",
                                                  "capabilities",
                                                  "lens",
                                                  "schema",
                                                  "init",
                                                  "migrate",
                                                  "working-copy",
                                                  "operation",
                                                  "local-operation",
                                                  "actor",
                                                  "change",
                                                  "run",
                                                  "workspace",
                                                  "capture-policy",
                                                  "lease",
                                                  "intent",
                                                  "evidence",
                                                  "rationale",
                                                  "context-manifest",
                                                  "selection",
                                                  "candidate",
                                                  "relation",
                                                  "tag",
                                                  "integration",
                                                  "transplant",
                                                  "revert",
                                                  "conflict-set",
                                                  "conflict-resolution",
                                                  "explain",
                                                  "query",
                                                  "log",
                                                  "index",
                                                  "object",
                                                  "checkpoint",
                                                  "diff",
                                                  "fsck"};
  std::vector<std::string_view> names;
  // Gathers the commands of the built slots as pointers, in slot order, for the comparison with
  // the registered subcommands at the end.
  std::vector<const grammar::CommandSpec*> built;
  for (const grammar::TopLevelSlot& slot : program_grammar().slots) {
    names.push_back(slot.name);
    // A slot can hold a place in the order without having a command. Its name still counts in
    // names, but it adds nothing to built, and its flag has to agree with the null pointer.
    EXPECT_EQ(slot.built, slot.command != nullptr) << slot.name;
    if (slot.command != nullptr) {
      EXPECT_EQ(slot.command->name, slot.name);
      built.push_back(slot.command);
    }
  }
  EXPECT_EQ(names, expected);
  // The root registers exactly the built commands, in slot order.
  const auto registered = program_grammar().command.subcommands;
  // The range is copied into a vector so that both sides have one type. The elements are pointers,
  // so a second CommandSpec with equal fields would not pass for the registered one.
  EXPECT_EQ(std::vector<const grammar::CommandSpec*>(registered.begin(), registered.end()), built);
}

TEST(GrammarRoot, TablesAreConsistent) {
  // Comparing with an empty list, and not just testing for emptiness, makes a failure print the
  // messages that check returned.
  EXPECT_EQ(grammar::check(program_grammar().command), std::vector<std::string>{});
}

TEST(GrammarRoot, GlobalArgumentsAsTheCatalogueDescribesThem) {
  const auto& sets = program_grammar().command.arg_sets;
  // ASSERT stops the test here, because sets[0] and later args[i] would read out of bounds if the
  // sizes were wrong.
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].group, "Cli");
  const auto args = sets[0].args;
  ASSERT_EQ(args.size(), 3u);
  struct Expected {
    std::string_view id, action, value_name, default_value;
    std::uint8_t min, max;
  };
  // The two flags take no value, hence 0 and 0, and still have an effective default: json reads as
  // true when it is absent, human as false. The repository option takes exactly one value and has
  // an empty default text.
  const Expected expected[] = {
      {"repository", "set", "PATH", "", 1, 1},
      {"json", "set_true", "JSON", "true", 0, 0},
      {"human", "set_true", "HUMAN", "false", 0, 0},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const ArgSpec& a = args[i];
    EXPECT_EQ(a.id, expected[i].id);
    EXPECT_TRUE(a.global);
    EXPECT_FALSE(a.required);
    // The expected list is built from the id, so these options must have a long name equal to
    // their id and no short form or alias. For json the whole list is "--json".
    EXPECT_EQ(grammar::spellings(a), std::vector<std::string>{"--" + std::string(a.id)});
    EXPECT_EQ(grammar::action_name(a.action), expected[i].action);
    EXPECT_EQ(grammar::value_name_of(a), expected[i].value_name);
    EXPECT_EQ(grammar::effective_default(a), expected[i].default_value);
    EXPECT_EQ(a.min_values, expected[i].min);
    EXPECT_EQ(a.max_values, expected[i].max);
    EXPECT_TRUE(grammar::possible_values(a).empty());
  }
  // The help option is not one of the three arguments above, so its spellings are checked
  // separately, long form first.
  EXPECT_EQ(grammar::spellings(grammar::kHelpArg), (std::vector<std::string>{"--help", "-h"}));
}

TEST(GrammarRoot, BareInvocationAnswersWithRootHelpAsUsageError) {
  // Only the head and the tail of the help screen are compared. The command lines between them can
  // change without touching this test.
  const std::string help =
      "Native version control for autonomous software development\n"
      "\n"
      "Usage: quorl [OPTIONS] <COMMAND>\n"
      "\n"
      "Commands:\n";
  const std::string options =
      "Options:\n"
      "      --repository <PATH>  Repository root or a path inside the repository\n"
      "      --json               Emit the stable machine-readable JSON envelope (the default) "
      "[default: true]\n"
      "      --human              Emit the human-readable rendering (or raw bytes for stdout object reads)\n"
      "  -h, --help               Print help\n"
      "  -V, --version            Print version\n";
  const std::string text = usage_text({});
  EXPECT_EQ(text.substr(0, help.size()), help);
  // Sizes are unsigned: with a text shorter than options the subtraction below would wrap to a
  // huge offset and substr would throw, so the length is asserted first.
  ASSERT_GE(text.size(), options.size());
  EXPECT_EQ(text.substr(text.size() - options.size()), options);

  auto requested = parse_command_line(std::vector<std::string>{"--help"});
  ASSERT_TRUE(std::holds_alternative<grammar::HelpRequest>(requested));
  // Both ways must give the same screen: no words at all yields it inside a UsageError, --help
  // yields it inside a HelpRequest.
  EXPECT_EQ(std::get<grammar::HelpRequest>(requested).text, text);
}

TEST(GrammarRoot, VersionAndRootErrors) {
  auto version = parse_command_line(std::vector<std::string>{"--version"});
  ASSERT_TRUE(std::holds_alternative<grammar::VersionRequest>(version));
  // The text carries the version number and a closing newline, so a change of version has to be
  // repeated here.
  EXPECT_EQ(std::get<grammar::VersionRequest>(version).text, "quorl 0.3.0\n");

  // An empty word after the option counts as a missing value. This error goes straight to the
  // closing hint, without the usage line that the next three have.
  EXPECT_EQ(usage_text({"--repository", ""}),
            "error: a value is required for '--repository <PATH>' but none was supplied\n\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(usage_text({"--human", "--human"}),
            "error: the argument '--human' cannot be used multiple times\n\n"
            "Usage: quorl [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n");
  // The usage line names the option at fault in place of [OPTIONS], unlike the repeated flag above
  // and the unknown option below.
  EXPECT_EQ(usage_text({"--json=true"}),
            "error: unexpected value 'true' for '--json' found; no more were expected\n\n"
            "Usage: quorl --json <COMMAND>\n\nFor more information, try '--help'.\n");
  EXPECT_EQ(usage_text({"--bogus"}),
            "error: unexpected argument '--bogus' found\n\n"
            "Usage: quorl [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n");
  // With an option given, the invocation is no longer bare, so the answer is an error and not the
  // help screen. Cutting at the first newline keeps whatever follows the message out of the
  // comparison.
  const std::string missing = usage_text({"--human"});
  EXPECT_EQ(missing.substr(0, missing.find('\n')),
            "error: 'quorl' requires a subcommand but one was not provided");
}

}  // namespace grammar_root_test
}  // namespace
}  // namespace quorl::cli
