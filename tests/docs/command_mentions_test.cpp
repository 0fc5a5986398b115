// Every command line the README and the pages in docs/ show names a command
// the program has, with options that command accepts: a page cannot tell a
// reader to run something this build would refuse as a usage error.
//
// A command line is a code span or a line of a code block that starts with
// "quorl " or "qz ". Its words name subcommands as long as they can; after
// that, each "--name" must be an option of the command reached (its own,
// the global ones or --help), and a group may be followed only by options
// or a placeholder such as <COMMAND>.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/text.hpp"
#include "support/files.hpp"
#include "test_paths.hpp"

namespace {
namespace command_mentions_test {

namespace fs = std::filesystem;
using quorl::cli::grammar::CommandSpec;
using quorl::cli::grammar::CommandView;

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : line) {
    if (c == ' ') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// What is wrong with one command line; empty when nothing is.
std::string fault_of(const std::string& line) {
  const std::vector<std::string> words = words_of(line);
  CommandView view = quorl::cli::grammar::root_view(quorl::cli::program_grammar().command);
  std::size_t i = 1;
  for (; i < words.size(); ++i) {
    const CommandSpec* sub = view.find_subcommand(words[i]);
    if (sub == nullptr) break;
    view = quorl::cli::grammar::child_view(view, *sub);
  }
  if (i < words.size() && view.command->group && !words[i].starts_with("-") && !words[i].starts_with("<") &&
      !words[i].starts_with("["))
    return "`" + view.path + "` has no subcommand `" + words[i] + "`";
  for (; i < words.size(); ++i) {
    if (!words[i].starts_with("--")) continue;
    const std::string name = words[i].substr(2, words[i].find('=') - 2);
    if (view.find_long(name) == nullptr) return "`" + view.path + "` has no option `--" + name + "`";
  }
  return {};
}

// The command lines of a Markdown text: code spans and code block lines.
std::vector<std::string> command_lines(const std::string& text) {
  static const std::regex span("`([^`\n]+)`");
  static const std::regex command("^(quorl|qz) ");
  std::vector<std::string> out;
  const auto add = [&](std::string candidate) {
    while (!candidate.empty() && candidate.front() == ' ') candidate.erase(0, 1);
    if (std::regex_search(candidate, command)) out.push_back(candidate);
  };
  for (auto it = std::sregex_iterator(text.begin(), text.end(), span); it != std::sregex_iterator(); ++it)
    add((*it)[1]);
  bool fenced = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    if (line.starts_with("```")) fenced = !fenced;
    else if (fenced || line.starts_with("    ")) add(line);
    start = end + 1;
  }
  return out;
}

TEST(CommandMentionsTest, EveryCommandLineOfTheDocumentationIsOneTheProgramAccepts) {
  std::vector<fs::path> pages{fs::path(QUORL_SOURCE_DIR) / "README.md"};
  for (const auto& entry : fs::directory_iterator(fs::path(QUORL_SOURCE_DIR) / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  std::size_t checked = 0;
  for (const fs::path& page : pages) {
    for (const std::string& line : command_lines(quorl::test::read_file(page.string()))) {
      ++checked;
      const std::string fault = fault_of(line);
      EXPECT_EQ(fault, "") << page.filename().string() << ": " << line;
    }
  }
  EXPECT_GT(checked, 100u);
}

TEST(CommandMentionsTest, UnknownCommandsAndOptionsAreFaults) {
  const struct {
    std::string line;
    std::string fault;
  } cases[] = {
      {"quorl change accept <CHANGE> --candidate <RUN> --rationales-not-recorded", ""},
      {"qz workspace policy update <ID> --track a.rs --json", ""},
      {"quorl <command> --help", ""},
      {"quorl workspace recovery", ""},
      {"quorl explain greet.rs --at=<CHECKPOINT>", ""},
      {"quorl change merge <CHANGE>", "`quorl change` has no subcommand `merge`"},
      {"quorl run complete <RUN> --checkpoint <C> --candidates", "`quorl run complete` has no option `--candidates`"},
      {"quorl workspace policy show <ID> --track x", "`quorl workspace policy show` has no option `--track`"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.line), c.fault) << c.line;
  EXPECT_EQ(command_lines("a `quorl log` b `ls`\n\n    qz fsck\n```\nquorl load\n```\n    echo x\n"),
            (std::vector<std::string>{"quorl log", "qz fsck", "quorl load"}));
}

}  // namespace command_mentions_test
}  // namespace
