// Every command line of the task command guide is one the program accepts:
// each line, its placeholders replaced by values of the right shape, parses
// with the program's own grammar and selects the leaf its words name. An
// optional part is tried with and without, a repeatable option given twice.
// A line whose top-level command is not built yet must fail only for that
// reason, and parses here as soon as the command is built.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "dispatch/registry.hpp"
#include "load/task_command_guide.hpp"

namespace quorl::load {
namespace {
namespace task_command_guide_test {

using Words = std::vector<std::string>;

std::string id(std::string_view kind, char digit) { return std::string(kind) + ":v1:b3:" + std::string(64, digit); }

const std::string kActor = id("actor", '1');
const std::string kChange = id("change", '2');
const std::string kRun = id("run", '3');
const std::string kCheckpoint = id("checkpoint", '4');
const std::string kEvent = id("event", '5');
const std::string kWorkspace = "workspace:v1:0123456789abcdef0123456789abcdef";

// The words that stand for each placeholder. Options that take a group of
// options ("<ANCHORS>") expand to several words.
const std::map<std::string, Words, std::less<>>& placeholder_words() {
  static const std::map<std::string, Words, std::less<>> words = {
      {"<NAME_OR_URN>", {"urn:quorl:schema:run-context:v3"}},
      {"<INITIAL_CAPTURE_KEY>", {"capture-1"}},
      {"<ACTOR_KEY>", {"actor-1"}},
      {"<ATTACH_KEY>", {"attach-1"}},
      {"<FORMAT_SPECIFIC_KEY>", {"migrate-14"}},
      {"<KEY>", {"key-1"}},
      {"<ACTOR_TYPE>", {"agent"}},
      {"<ACTOR_NAME>", {"builder"}},
      {"<ACTOR>", {kActor}},
      {"<REVIEWER_ACTOR>", {id("actor", '6')}},
      {"<CHANGE>", {kChange}},
      {"<RUN>", {kRun}},
      {"<EACH_RUN>", {kRun}},
      {"<INTEGRATION_RUN>", {kRun}},
      {"<READY_OR_RESOLVED_RUN>", {kRun}},
      {"<CHECKPOINT>", {kCheckpoint}},
      {"<INITIAL_CHECKPOINT>", {kCheckpoint}},
      {"<CURRENT_MAIN_CHECKPOINT>", {kCheckpoint}},
      {"<SAME_EXPLICIT_BASE>", {kCheckpoint}},
      {"<EXACT_RESULT>", {kCheckpoint}},
      {"<PREVIOUS_MILESTONE>", {kCheckpoint}},
      {"<BEFORE>", {kCheckpoint}},
      {"<AFTER>", {id("checkpoint", '7')}},
      {"<EVENT>", {kEvent}},
      {"<ACCEPTANCE_EVENT>", {kEvent}},
      {"<RETURNED_MAIN_EVENT>", {kEvent}},
      {"<CURRENT_MAIN_EVENT>", {kEvent}},
      {"<N>", {"10"}},
      {"<SECONDS>", {"600"}},
      {"<PATH>", {"src/lib.rs"}},
      {"<ONE_RANGE>", {"--lines", "1:3"}},
      {"<BOUNDS>", {"--maximum-candidate-pairs", "64", "--maximum-candidates-per-target", "8"}},
      {"<SELECTOR_JSON>", {R"({"version":2,"select":{"kind":"run"}})"}},
      {"<JSON>", {R"({"event_id":"x","result":"pass"})"}},
      {"<OBJECTIVE>", {"Make the parser total"}},
      {"<SUMMARY>", {"rewrite the tokenizer"}},
      {"<TEXT>", {"kept the old grammar"}},
      {"<RESULT>", {"pass"}},
      {"<KIND>", {"decision"}},
      {"<OPERATION>", {"edit"}},
      {"<ANCHORS>", {"--target", "parser", "--path-scope", "src/**"}},
      {"<NARROW_SCOPE>", {"src/lib.rs"}},
      {"<WORKSPACE>", {kWorkspace}},
      {"<ACCEPTED_WORKSPACE>", {kWorkspace}},
      {"<INTENT>", {id("intent", '8')}},
      {"<LEASE>", {id("lease", '9')}},
      {"<SELECTION_DECLARATIONS>",
       {"--evaluated-candidate", kRun, "--criterion", "tests pass", "--used-evidence", id("evidence", 'a'),
        "--used-rationale", id("rationale", 'b')}},
      {"<NAME>", {"release-1"}},
      {"<DIGEST>", {std::string(64, 'c')}},
      {"<LOCAL_OPERATION>", {id("local-operation", 'd')}},
      {"<WORKSPACE_OPERATION>", {id("workspace-operation", 'e')}},
      {"<WORKING_COPY_OPERATION>", {id("working-copy-operation", 'f')}},
  };
  return words;
}

// "<TYPE>" names an Evidence type after --type and an Event type after
// --event-type.
Words type_words(std::string_view option) {
  return option == "--event-type" ? Words{"tag_created"} : Words{"test"};
}

bool is_placeholder(std::string_view word) {
  if (word.size() < 3 || word.front() != '<' || word.back() != '>') return false;
  for (const char c : word.substr(1, word.size() - 2))
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  return true;
}

Words split(std::string_view line) {
  Words words;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t space = line.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    words.emplace_back(line.substr(start, end - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return words;
}

// The concrete words of `line` (after "quorl"), with its optional parts
// all left in or all left out; failures are reported against the line.
Words concrete(std::string_view line, bool with_optional) {
  Words raw = split(line);
  EXPECT_EQ(raw.front(), "quorl") << line;
  Words out;
  bool in_optional = false;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    std::string word = raw[i];
    if (word.starts_with("[")) {
      in_optional = true;
      word.erase(0, 1);
    }
    bool closes = false;
    if (word.ends_with("]")) {
      closes = true;
      word.pop_back();
    }
    const bool skip = in_optional && !with_optional;
    if (closes) in_optional = false;
    if (skip) continue;

    bool repeated = false;
    if (word.ends_with("...")) {
      repeated = true;
      word.resize(word.size() - 3);
    }
    if (!is_placeholder(word)) {
      EXPECT_EQ(word.find_first_of("<>[]"), std::string::npos) << "malformed word `" << word << "` in " << line;
      out.push_back(word);
      continue;
    }
    const std::string option = out.empty() ? std::string() : out.back();
    Words value;
    if (word == "<TYPE>") {
      value = type_words(option);
    } else if (const auto it = placeholder_words().find(word); it != placeholder_words().end()) {
      value = it->second;
    } else {
      ADD_FAILURE() << "no value for placeholder " << word << " in " << line;
      value = {"x"};
    }
    out.insert(out.end(), value.begin(), value.end());
    if (repeated) {
      // The option once more with a value of its own.
      EXPECT_TRUE(option.starts_with("--")) << "a repeatable placeholder follows its option: " << line;
      out.push_back(option);
      out.insert(out.end(), value.begin(), value.end());
    }
  }
  EXPECT_FALSE(in_optional) << "unclosed optional part in " << line;
  return out;
}

// The command path a line names: its words before the first option or
// placeholder.
std::vector<std::string_view> named_path(std::string_view line) {
  std::vector<std::string_view> path;
  std::size_t start = std::string_view("quorl ").size();
  while (start < line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    const std::string_view word = line.substr(start, end - start);
    if (word.starts_with("-") || word.starts_with("<") || word.starts_with("[")) break;
    path.push_back(word);
    start = end + 1;
  }
  return path;
}

// Whether the program's grammar has the top-level command yet.
bool top_level_built(std::string_view name) {
  for (const cli::grammar::CommandSpec* command : cli::program_grammar().command.subcommands)
    if (command->name == name) return true;
  return false;
}

TEST(TaskCommandGuide, EveryLineParsesWithTheProgramsGrammar) {
  std::size_t lines = 0;
  for (const TaskCommands& task : kTaskCommandGuide) {
    for (const std::string_view line : task.commands) {
      ++lines;
      SCOPED_TRACE(std::string(task.id) + ": " + std::string(line));
      ASSERT_TRUE(line.starts_with("quorl ")) << "lines use the main command name";
      const auto path = named_path(line);
      ASSERT_FALSE(path.empty());
      const bool has_optional = line.find('[') != std::string_view::npos;
      for (const bool with_optional : {true, false}) {
        if (!with_optional && !has_optional) continue;
        const Words words = concrete(line, with_optional);
        const auto outcome = cli::parse_command_line(words);
        if (!top_level_built(path.front())) {
          // Not in this build's tree yet: the parser does not know the word.
          EXPECT_TRUE(std::holds_alternative<cli::grammar::UsageError>(outcome));
          continue;
        }
        const auto* parsed = std::get_if<cli::grammar::ParsedCommandLine>(&outcome);
        if (parsed == nullptr) {
          const auto* usage = std::get_if<cli::grammar::UsageError>(&outcome);
          ADD_FAILURE() << "does not parse: " << (usage ? usage->text : "<help or version>");
          continue;
        }
        EXPECT_EQ(parsed->path(), path);
        EXPECT_NE(cli::find_entry(parsed->leaf().command()), nullptr) << "no entry runs this leaf";
      }
    }
  }
  EXPECT_EQ(lines, 71u);
}

}  // namespace task_command_guide_test
}  // namespace
}  // namespace quorl::load
