// Writes the command-line reference page (docs/QUORL_CLI.md): run while the
// program is built, with the path of the page to write as its one argument.
//
// It walks the program's own root grammar, so the page says what the
// parser accepts and what `--help` prints: for every command its about
// text, its usage line and, in one table, each of its own arguments with
// the help text (default, aliases and possible values included), as the
// grammar's help entries give them; for every group, a table of its
// subcommands. The options of the root other than --version are accepted at
// every depth and are listed once, in the root's section.
//
// The page is Markdown: the help texts are escaped where Markdown would
// read them as markup (a backslash before the character), except inside
// their balanced `code` spans, which render as code. Argument spellings
// stand in code spans and usage lines in indented code blocks, unescaped.
#include <string>
#include <string_view>

#include "dispatch/command_line.hpp"
#include "generated_source.hpp"
#include "grammar/text.hpp"
#include "unix_fs/unix_fs.hpp"

namespace {

using quorl::cli::grammar::ArgSet;
using quorl::cli::grammar::ArgSpec;
using quorl::cli::grammar::CommandSpec;
using quorl::cli::grammar::CommandView;
using quorl::cli::grammar::HelpEntry;

constexpr std::string_view kPreamble =
    "# Command-line reference\n"
    "\n"
    "Generated from the program's command grammar while it is built (`cli/tools/cligen.cpp`); do not edit\n"
    "it by hand: `cmake --build build --target docs-cli-reference` writes it here again. A test checks it\n"
    "against the build's own `--help` texts, which say the same.\n"
    "\n"
    "The program answers to `quorl` and to its short name `qz`. Each section below gives a command's\n"
    "description, its usage line and its own arguments; `quorl <command> --help` prints the same.\n";

bool alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether Markdown could read `c` at `at` of `text` as markup. An
// underscore inside a word is literal; one at a word's edge may open or
// close emphasis.
bool needs_escape(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '_') {
    const bool inside = at > 0 && at + 1 < text.size() && alphanumeric(text[at - 1]) && alphanumeric(text[at + 1]);
    return !inside;
  }
  return c == '\\' || c == '*' || c == '<' || c == '>' || c == '|' || c == '&';
}

// A help text as table cells and paragraphs hold it. Clears `ok` when the
// text cannot be written so: a line break, an unbalanced code span, or a
// backslash inside one (which no escape can show there).
std::string markdown_text(std::string_view text, bool& ok) {
  std::string out;
  bool in_code = false;
  std::size_t ticks = 0;
  for (const char c : text) ticks += c == '`' ? 1 : 0;
  if (ticks % 2 != 0 || text.find('\n') != std::string_view::npos) ok = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '`') {
      in_code = !in_code;
    } else if (in_code ? c == '|' : needs_escape(text, i)) {
      out += '\\';
    }
    if (in_code && c == '\\') ok = false;
    out += c;
  }
  return out;
}

// An argument's spellings or a command's name as a code span; clears `ok`
// when the text holds a backtick or a bar, which would end the span or the
// table cell.
std::string code(std::string_view text, bool& ok) {
  if (text.find('`') != std::string_view::npos || text.find('|') != std::string_view::npos) ok = false;
  return "`" + std::string(text) + "`";
}

class Page {
 public:
  explicit Page(const CommandSpec& root) : root_(root) {}

  // The whole page, or nothing when a text cannot be written as Markdown.
  std::string write() {
    out_ = std::string(kPreamble);
    const CommandView root = quorl::cli::grammar::root_view(root_);
    heading(2, root);
    options_table(root.args);
    out_ +=
        "\nEvery command below accepts these options too, all but `-V, --version`; its own table lists only\n"
        "what it adds.\n";
    commands_table(root_);
    for (const CommandSpec* command : root_.subcommands) command_sections(root, *command, 2);
    return ok_ ? out_ : std::string();
  }

 private:
  // "## `quorl tag list`", the about text and the usage line.
  void heading(int level, const CommandView& view) {
    out_ += "\n" + std::string(static_cast<std::size_t>(level), '#') + " " + code(view.path, ok_) + "\n\n";
    if (!view.command->about.empty()) out_ += markdown_text(view.command->about, ok_) + "\n\n";
    out_ += "    " + quorl::cli::grammar::full_usage(view) + "\n";
  }

  void row(const HelpEntry& entry) {
    const std::string text = markdown_text(entry.text, ok_);
    out_ += "| " + code(entry.names, ok_) + " |" + (text.empty() ? "" : " " + text) + " |\n";
  }

  // The arguments of `args`: the positionals first, as help lists them.
  void options_table(const std::vector<const ArgSpec*>& args) {
    if (args.empty()) {
      out_ += "\nNo arguments of its own.\n";
      return;
    }
    out_ += "\n| Argument | Description |\n|---|---|\n";
    for (const ArgSpec* arg : args)
      if (arg->positional()) row(quorl::cli::grammar::help_entry(*arg));
    for (const ArgSpec* arg : args)
      if (!arg->positional()) row(quorl::cli::grammar::help_entry(*arg));
  }

  void commands_table(const CommandSpec& group) {
    out_ += "\n| Command | Description |\n|---|---|\n";
    for (const CommandSpec* sub : group.subcommands) row(quorl::cli::grammar::help_entry(*sub));
  }

  // A command's section, then those of everything under it, one level
  // deeper than a top-level command at most.
  void command_sections(const CommandView& parent, const CommandSpec& command, int level) {
    const CommandView view = quorl::cli::grammar::child_view(parent, command);
    heading(level, view);
    std::vector<const ArgSpec*> own;
    for (const ArgSet& set : command.arg_sets)
      for (const ArgSpec& arg : set.args) own.push_back(&arg);
    if (command.group) {
      if (!own.empty()) options_table(own);
      commands_table(command);
    } else {
      options_table(own);
    }
    for (const CommandSpec* sub : command.subcommands) command_sections(view, *sub, 3);
  }

  const CommandSpec& root_;
  std::string out_;
  bool ok_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)quorl::unix_fs::write_stream_all(2, "usage: cligen <page to write>\n");
    return 2;
  }
  const std::string page = Page(quorl::cli::program_grammar().command).write();
  if (page.empty()) {
    (void)quorl::unix_fs::write_stream_all(2, "cligen: a help text that Markdown cannot hold as written\n");
    return 1;
  }
  return quorl::tools::publish_source("cligen", argv[1], page);
}
