// The command-line reference in docs/ is the page this build writes from the
// grammar, and what it says of every command agrees with what the built
// program's `--help` prints: the description, the usage line, each
// argument with its text, and a group's subcommands.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dispatch/command_line.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "test_paths.hpp"

namespace {
namespace cli_reference_test {

using Row = std::pair<std::string, std::string>;  // what the left column names, the text beside it

// One command as the page or its help describes it.
struct Description {
  std::string about;
  std::string usage;
  std::vector<Row> arguments;  // positionals, then options
  std::vector<Row> commands;   // a group's subcommands, the built-in `help` left out
};

const std::string kPage = std::string(QUORL_SOURCE_DIR) + "/docs/QUORL_CLI.md";
constexpr std::string_view kVersionRow = "-V, --version";

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// A Markdown text without its backslash escapes.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && std::ispunct(static_cast<unsigned char>(text[i + 1]))) ++i;
    out += text[i];
  }
  return out;
}

// "| `names` | text |"
std::optional<Row> table_row(std::string_view line) {
  if (!line.starts_with("| `")) return std::nullopt;
  const std::size_t close = line.find("` |", 3);
  if (close == std::string_view::npos || !line.ends_with(" |")) return std::nullopt;
  std::string_view text = line.substr(close + 3);
  text.remove_suffix(2);
  return Row{std::string(line.substr(3, close - 3)), unescaped(trimmed(text))};
}

// The page's sections by command path ("quorl", "quorl tag list", ...).
std::map<std::string, Description> page_sections(const std::string& page) {
  std::map<std::string, Description> out;
  Description* current = nullptr;
  std::vector<Row>* table = nullptr;
  bool before_usage = false;
  for (const std::string& line : lines_of(page)) {
    if ((line.starts_with("## `") || line.starts_with("### `")) && line.ends_with("`")) {
      const std::size_t open = line.find('`');
      const std::string path = line.substr(open + 1, line.size() - open - 2);
      EXPECT_FALSE(out.contains(path)) << "two sections for " << path;
      current = &out[path];
      table = nullptr;
      before_usage = true;
      continue;
    }
    if (current == nullptr) continue;
    if (before_usage && line.starts_with("    ")) {
      current->usage = line.substr(4);
      before_usage = false;
    } else if (before_usage && !line.empty()) {
      current->about += (current->about.empty() ? "" : " ") + unescaped(line);
    } else if (line == "| Argument | Description |") {
      table = &current->arguments;
    } else if (line == "| Command | Description |") {
      table = &current->commands;
    } else if (line.empty()) {
      table = nullptr;
    } else if (table != nullptr && line != "|---|---|") {
      const auto row = table_row(line);
      EXPECT_TRUE(row.has_value()) << "not a table row: " << line;
      if (row) table->push_back(*row);
    }
  }
  return out;
}

// The rows of one help section, laid out on one line each or with each
// text on the next line, indented by ten spaces.
std::vector<Row> help_rows(const std::vector<std::string>& lines) {
  std::vector<Row> out;
  for (const std::string& line : lines) {
    if (line.starts_with("          ") && !out.empty()) {
      out.back().second = trimmed(line);
      continue;
    }
    const std::string entry = trimmed(line);
    const std::size_t gap = entry.find("  ");
    if (gap == std::string::npos)
      out.emplace_back(entry, "");
    else
      out.emplace_back(entry.substr(0, gap), trimmed(entry.substr(gap)));
  }
  return out;
}

// What `--help` printed, read back into its parts.
Description help_description(const std::string& help) {
  Description out;
  std::vector<std::string> block;
  const auto finish = [&] {
    if (block.empty()) return;
    const std::string& first = block.front();
    const std::vector<std::string> rows(block.begin() + 1, block.end());
    if (first.starts_with("Usage: ")) {
      out.usage = first.substr(7);
    } else if (first == "Commands:") {
      out.commands = help_rows(rows);
      EXPECT_FALSE(out.commands.empty());
      if (!out.commands.empty()) {
        EXPECT_EQ(out.commands.back().first, "help");
        out.commands.pop_back();
      }
    } else if (first == "Arguments:" || first == "Options:") {
      for (Row& row : help_rows(rows)) out.arguments.push_back(std::move(row));
    } else {
      EXPECT_TRUE(out.about.empty() && out.usage.empty()) << "an unexpected paragraph: " << first;
      for (const std::string& line : block) out.about += (out.about.empty() ? "" : " ") + line;
    }
    block.clear();
  };
  for (const std::string& line : lines_of(help)) {
    if (line.empty())
      finish();
    else
      block.push_back(line);
  }
  finish();
  return out;
}

// Every command path of the grammar, as words after the program name.
void command_paths(const quorl::cli::grammar::CommandSpec& command, std::vector<std::string> words,
                   std::vector<std::vector<std::string>>& out) {
  out.push_back(words);
  for (const auto* sub : command.subcommands) {
    std::vector<std::string> deeper = words;
    deeper.emplace_back(sub->name);
    command_paths(*sub, std::move(deeper), out);
  }
}

std::string path_of(const std::vector<std::string>& words) {
  std::string out = "quorl";
  for (const std::string& w : words) out += " " + w;
  return out;
}

TEST(CliReferenceTest, TheCommittedPageIsTheOneThisBuildWrites) {
  const std::string generated = quorl::test::read_file(QUORL_CLI_REFERENCE_PATH);
  ASSERT_FALSE(generated.empty()) << QUORL_CLI_REFERENCE_PATH;
  EXPECT_TRUE(quorl::test::read_file(kPage) == generated)
      << "docs/QUORL_CLI.md differs from the page written from the grammar (" << QUORL_CLI_REFERENCE_PATH
      << "); run `cmake --build build --target docs-cli-reference` and commit the result";
}

TEST(CliReferenceTest, EveryCommandOfTheGrammarHasOneSection) {
  std::vector<std::vector<std::string>> paths;
  command_paths(quorl::cli::program_grammar().command, {}, paths);
  std::map<std::string, Description> sections = page_sections(quorl::test::read_file(kPage));
  for (const auto& words : paths) EXPECT_EQ(sections.erase(path_of(words)), 1u) << path_of(words);
  for (const auto& [path, _] : sections) ADD_FAILURE() << "a section for no command: " << path;
  EXPECT_GT(paths.size(), 100u);
}

TEST(CliReferenceTest, EverySectionSaysWhatTheProgramsHelpPrints) {
  const std::map<std::string, Description> sections = page_sections(quorl::test::read_file(kPage));
  ASSERT_TRUE(sections.contains("quorl"));
  // The root's options but --version are every command's; the page lists
  // them once, in the root's section.
  std::vector<Row> every_command;
  for (const Row& row : sections.at("quorl").arguments)
    if (row.first != kVersionRow) every_command.push_back(row);
  ASSERT_EQ(every_command.size(), sections.at("quorl").arguments.size() - 1);

  std::vector<std::vector<std::string>> paths;
  command_paths(quorl::cli::program_grammar().command, {}, paths);
  for (const auto& words : paths) {
    const std::string path = path_of(words);
    if (!sections.contains(path)) continue;  // reported by the test above
    std::vector<std::string> args = words;
    args.emplace_back("--help");
    const quorl::test::ProcessResult r = quorl::test::run_program(QUORL_QZ_PATH, args);
    ASSERT_EQ(r.exit_status, 0) << path << "\n" << r.err;
    const Description help = help_description(r.out);
    Description page = sections.at(path);
    if (!words.empty()) page.arguments.insert(page.arguments.end(), every_command.begin(), every_command.end());
    EXPECT_EQ(page.about, help.about) << path;
    EXPECT_EQ(page.usage, help.usage) << path;
    EXPECT_EQ(page.arguments, help.arguments) << path;
    EXPECT_EQ(page.commands, help.commands) << path;
  }
}

// The reading of the page and of help texts, on a small page whose rows
// differ only where the test must see them.
TEST(CliReferenceTest, TheReadersSeeEscapesLayoutsAndMissingTexts) {
  const auto sections = page_sections(
      "# Title\n\n## `quorl x`\n\nA \\*starred\\* \\<ID\\> and `code \\| pipe`\n\n    quorl x [OPTIONS] <ID>\n\n"
      "| Argument | Description |\n|---|---|\n| `<ID>` | |\n| `--a <A>` | Text \\[default: 1\\] |\n");
  ASSERT_TRUE(sections.contains("quorl x"));
  const Description& page = sections.at("quorl x");
  EXPECT_EQ(page.about, "A *starred* <ID> and `code | pipe`");
  EXPECT_EQ(page.usage, "quorl x [OPTIONS] <ID>");
  EXPECT_EQ(page.arguments, (std::vector<Row>{{"<ID>", ""}, {"--a <A>", "Text [default: 1]"}}));

  const Description same_line = help_description(
      "About\n\nUsage: quorl x <ID>\n\nArguments:\n  <ID>\n\nOptions:\n      --a <A>  Text [default: 1]\n"
      "  -h, --help   Print help\n");
  const Description next_line = help_description(
      "Usage: quorl x <ID>\n\nArguments:\n  <ID>\n\nOptions:\n      --a <A>\n          Text [default: 1]\n"
      "  -h, --help\n          Print help\n");
  const std::vector<Row> rows{{"<ID>", ""}, {"--a <A>", "Text [default: 1]"}, {"-h, --help", "Print help"}};
  EXPECT_EQ(same_line.about, "About");
  EXPECT_EQ(next_line.about, "");
  EXPECT_EQ(same_line.usage, "quorl x <ID>");
  EXPECT_EQ(same_line.arguments, rows);
  EXPECT_EQ(next_line.arguments, rows);
}

}  // namespace cli_reference_test
}  // namespace
