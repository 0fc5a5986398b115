// The agent workflow page is run as written: every command of its numbered
// steps, in order, in a fresh directory, with each placeholder replaced by
// the value the field that names it gave. Each field the page names must be
// in the output of the command before it, with the value it states, and
// every option the page mentions must be one the commands it runs accept.
//
// A step's lines the test reads:
//   four-space indented lines    commands; those starting "quorl " run the
//                                built program, others run under /bin/sh
//   - `.data.x` → `<NAME>` ...   the field binds <NAME> for later lines
//   - `.data.x` is `VALUE` ...   the field equals VALUE (JSON, or <NAME>)
//   - `.data.x` ...              the field exists
// Commands run in the repository root once a field has bound <ROOT>.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/command_line.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace {
namespace agent_workflow_test {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kPage = std::string(QUORL_SOURCE_DIR) + "/docs/QUORL_AI_WORKFLOW.md";
// The long name, as the page writes it.
const std::string kQuorl = (fs::path(QUORL_QZ_PATH).parent_path() / "quorl").string();

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The words of a command line: split at spaces, a double-quoted run kept
// whole without its quotes.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false;
  bool any = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

// The value at a path such as ".data.status.source_state", if present.
std::optional<json> field(const json& doc, std::string_view path) {
  const json* at = &doc;
  while (!path.empty()) {
    if (path.front() != '.') return std::nullopt;
    path.remove_prefix(1);
    const std::size_t next = path.find('.');
    const std::string key(path.substr(0, next));
    if (!at->is_object() || !at->contains(key)) return std::nullopt;
    at = &(*at)[key];
    path.remove_prefix(next == std::string_view::npos ? path.size() : next);
  }
  return *at;
}

// The words that name the command (its path through the grammar), and the
// help the built program prints for it.
std::string help_of(const std::vector<std::string>& args) {
  const quorl::cli::grammar::CommandSpec* command = &quorl::cli::program_grammar().command;
  std::vector<std::string> path;
  for (const std::string& word : args) {
    const quorl::cli::grammar::CommandSpec* next = nullptr;
    for (const auto* sub : command->subcommands)
      if (sub->name == word) next = sub;
    if (next == nullptr) break;
    command = next;
    path.push_back(word);
  }
  path.emplace_back("--help");
  const quorl::test::ProcessResult r = quorl::test::run_program(kQuorl, path);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

class Walk {
 public:
  explicit Walk(std::string directory) : directory_(std::move(directory)) {}

  void line(const std::string& text, std::size_t number) {
    static const std::regex step(R"(^## (\d+)\. )");
    static const std::regex claim("^- `(\\.[^`]+)`( → `<([A-Z_]+)>`| is `([^`]+)`)?");
    std::smatch m;
    if (std::regex_search(text, m, step)) {
      EXPECT_EQ(std::stoul(m[1]), ++steps_) << "line " << number << ": steps are numbered in order";
      return;
    }
    if (steps_ == 0) return;
    if (text.starts_with("    ") && !text.starts_with("     ")) {
      run(text.substr(4), number);
    } else if (std::regex_search(text, m, claim)) {
      check(m[1], m[3].matched ? std::optional<std::string>(m[3]) : std::nullopt,
            m[4].matched ? std::optional<std::string>(m[4]) : std::nullopt, number);
    }
  }

  std::size_t steps() const { return steps_; }
  std::size_t commands() const { return commands_; }
  const std::string& helps() const { return helps_; }
  // The placeholders bound but used by no later command or value.
  std::vector<std::string> unused() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : bound_)
      if (!used_.contains(name) && name != "ROOT") out.push_back(name);
    return out;
  }

 private:
  std::string substituted(std::string_view text, std::size_t number) {
    static const std::regex placeholder("<([A-Z_]+)>");
    std::string out;
    std::string rest(text);
    std::smatch m;
    while (std::regex_search(rest, m, placeholder)) {
      out += m.prefix();
      const auto found = bound_.find(m[1]);
      EXPECT_NE(found, bound_.end()) << "line " << number << ": <" << m[1] << "> is bound by no earlier field";
      out += found == bound_.end() ? std::string() : found->second;
      used_.insert(m[1]);
      rest = m.suffix();
    }
    return out + rest;
  }

  std::string cwd() const {
    const auto root = bound_.find("ROOT");
    return root == bound_.end() ? directory_ : root->second;
  }

  void run(const std::string& command, std::size_t number) {
    const std::string text = substituted(command, number);
    quorl::test::RunOptions options;
    options.working_directory = cwd();
    ++commands_;
    if (!text.starts_with("quorl ")) {
      const auto r = quorl::test::run_program("/bin/sh", {"-c", text}, options);
      EXPECT_EQ(r.exit_status, 0) << "line " << number << ": " << text << "\n" << r.err;
      return;
    }
    std::vector<std::string> args = words_of(text);
    args.erase(args.begin());
    helps_ += help_of(args);
    const auto r = quorl::test::run_program(kQuorl, args, options);
    EXPECT_EQ(r.exit_status, 0) << "line " << number << ": " << text << "\n" << r.out << r.err;
    output_ = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(output_.is_discarded()) << "line " << number << ": " << r.out;
    EXPECT_EQ(output_.value("ok", false), true) << "line " << number << ": " << r.out;
  }

  void check(const std::string& path, const std::optional<std::string>& binds,
             const std::optional<std::string>& value, std::size_t number) {
    ASSERT_FALSE(output_.is_null()) << "line " << number << ": a field before any command";
    const std::optional<json> found = field(output_, path);
    ASSERT_TRUE(found.has_value()) << "line " << number << ": no " << path << " in " << output_.dump();
    if (binds) {
      ASSERT_TRUE(found->is_string()) << "line " << number << ": " << path << " is " << found->dump();
      EXPECT_FALSE(bound_.contains(*binds)) << "line " << number << ": <" << *binds << "> bound twice";
      bound_[*binds] = found->get<std::string>();
    }
    if (value) {
      const json expected = value->starts_with("<") ? json(substituted(*value, number)) : json::parse(*value);
      EXPECT_EQ(*found, expected) << "line " << number << ": " << path;
    }
  }

  std::string directory_;
  std::size_t steps_ = 0;
  std::size_t commands_ = 0;
  json output_;
  std::map<std::string, std::string> bound_;
  std::set<std::string> used_;
  std::string helps_;
};

TEST(AgentWorkflowTest, ThePageRunsAsWrittenAndEachFieldFeedsTheNextStep) {
  const std::string page = quorl::test::read_file(kPage);
  ASSERT_FALSE(page.empty()) << kPage;
  quorl::test::TempDir temp("quorl-workflow");
  Walk walk(fs::canonical(temp.path()).string());
  const std::vector<std::string> lines = lines_of(page);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    walk.line(lines[i], i + 1);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GE(walk.steps(), 16u);
  EXPECT_GE(walk.commands(), 20u);
  EXPECT_EQ(walk.unused(), std::vector<std::string>{});

  // Every option the page names, in its prose and tables too, is one that
  // the commands it runs accept.
  static const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), option); it != std::sregex_iterator(); ++it) {
    const std::string name = it->str();
    EXPECT_TRUE(walk.helps().find(" " + name + " ") != std::string::npos ||
                walk.helps().find(" " + name + "\n") != std::string::npos)
        << name << " is an option of none of the commands the page runs";
  }
}

// The small readers the walk relies on.
TEST(AgentWorkflowTest, WordsAndFieldsAreReadAsThePageMeansThem) {
  EXPECT_EQ(words_of(R"(quorl change create --intent "Add a greeting" --k  x)"),
            (std::vector<std::string>{"quorl", "change", "create", "--intent", "Add a greeting", "--k", "x"}));
  EXPECT_EQ(words_of(R"(a "" b)"), (std::vector<std::string>{"a", "", "b"}));
  const json doc = json::parse(R"({"data": {"a": {"b": null}, "c": 1}})");
  EXPECT_EQ(field(doc, ".data.a.b"), json(nullptr));
  EXPECT_EQ(field(doc, ".data.c"), json(1));
  EXPECT_EQ(field(doc, ".data.a.x"), std::nullopt);
  EXPECT_EQ(field(doc, ".data.c.d"), std::nullopt);
}

}  // namespace agent_workflow_test
}  // namespace
