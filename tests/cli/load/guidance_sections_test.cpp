// The guidance sections of the handoff: each printed exactly as the golden
// file written from the agreed texts (which also fixes key and array order);
// the state words of the lifecycles are the words the records' own
// documents print; every error code a recovery hint names is one the
// program reports, and no code is named twice; every command line a section
// quotes is one the program's grammar accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/load/command_lines.hpp"
#include "command/frame.hpp"
#include "error/codes.hpp"
#include "ledger/mutations/preflight.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/integration.hpp"
#include "load/guidance_sections.hpp"
#include "output/envelope.hpp"
#include "support/process.hpp"
#include "test_paths.hpp"
#include "working_copy/status.hpp"
#include "workspace/operations/recovery_view.hpp"

namespace quorl::load {
namespace {
namespace guidance_sections_test {

using nlohmann::json;

json golden(const std::string& name) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/tests/cli/load/golden/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

struct Section {
  const char* file;
  std::function<json()> build;
};

const Section kSections[] = {
    {"why_and_evidence_model.json", why_and_evidence_model},
    {"history_interpretation_model.json", history_interpretation_model},
    {"efficiency_model.json", efficiency_model_json},
    {"lifecycles.json", lifecycles_json},
    {"workflows.json", workflows_json},
    {"best_practices.json", best_practices_json},
    {"error_recovery_hints.json", error_recovery_hints_json},
    {"limitations.json", limitations_json},
    {"help.json", help_json},
};

TEST(GuidanceSections, PrintExactlyAsWritten) {
  for (const Section& section : kSections) {
    SCOPED_TRACE(section.file);
    const json built = section.build();
    // The printed bytes, so a member in the wrong place or an array out of
    // order shows as the exact difference.
    EXPECT_EQ(built.dump(2), golden(section.file).dump(2));
    EXPECT_EQ(section.build(), built) << "the same value on every call";
  }
}

// ---- lifecycles against the records' own state words ----

const json& lifecycle(const json& all, std::string_view name) {
  for (const json& entry : all)
    if (entry.at("name") == name) return entry;
  static const json none;
  ADD_FAILURE() << "no lifecycle " << name;
  return none;
}

// The texts of the values 0 .. count-1 of a state enum.
template <class Enum, class Text>
json state_words(std::size_t count, Text text) {
  json out = json::array();
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(text(static_cast<Enum>(i))));
  return out;
}

TEST(GuidanceSections, LifecycleStatesAreTheWordsTheRecordsPrint) {
  const json all = lifecycles_json();
  struct Row {
    std::string_view name;
    json states;
  } rows[] = {
      {"change", state_words<ledger::ChangeStatus>(5, [](auto s) { return ledger::as_str(s); })},
      {"run", state_words<ledger::RunStatus>(3, [](auto s) { return ledger::as_str(s); })},
      {"integration", state_words<ledger::IntegrationState>(6, [](auto s) { return ledger::as_str(s); })},
      {"candidate", state_words<ledger::CandidateStatus>(5, [](auto s) { return ledger::as_str(s); })},
      {"lease", state_words<ledger::LeaseStatus>(3, [](auto s) { return ledger::as_str(s); })},
      {"intent_reservation",
       state_words<ledger::IntentReservationStatus>(3, [](auto s) { return ledger::as_str(s); })},
      {"operation_retry", state_words<ledger::OperationKeyState>(3, [](auto s) { return ledger::as_str(s); })},
      {"workspace_recovery",
       state_words<workspace::WorkspaceRecoveryState>(4, [](auto s) { return workspace::to_string(s); })},
  };
  for (const Row& row : rows) EXPECT_EQ(lifecycle(all, row.name).at("states"), row.states) << row.name;

  const json& root = lifecycle(all, "working_copy_projection").at("states");
  EXPECT_EQ(root.at("source"), state_words<working_copy::WorkingCopySourceState>(
                                   3, [](auto s) { return working_copy::source_state_text(s); }));
  EXPECT_EQ(root.at("canonical"), state_words<working_copy::WorkingCopyCanonicalState>(
                                      5, [](auto s) { return working_copy::canonical_state_text(s); }));
  EXPECT_EQ(root.at("recovery"), state_words<working_copy::WorkingCopyRecoveryState>(
                                     3, [](auto s) { return working_copy::recovery_state_text(s); }));
}

// ---- recovery hints against the program's codes ----

// The codes the command line raises itself, beside the codes of the core's
// error table: a usage error, a success too large for a machine line, a
// failed integrity check.
std::string usage_error_code() {
  const auto result = quorl::test::run_program(QUORL_QZ_PATH, {"no-such-command"});
  return json::parse(result.out).at("error").at("code");
}

// The error envelope of a success too large for a machine line.
json output_limit_error() {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const cli::CommandOutput big{"load", json(std::string(cli::kMachineLineMaxBytes, 'x')),
                               cli::HumanOutput::text("")};
  cli::print_success(big, true, false, [](std::string_view) { return cli::OutputLimitDisposition{}; },
                     {fileno(out), fileno(err)});
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(out);
  std::fclose(err);
  return json::parse(text).at("error");
}

TEST(GuidanceSections, EveryRecoveryCodeIsOneTheProgramReports) {
  std::set<std::string> reported;
  for (std::size_t i = 0; i < error::kVariantCount; ++i)
    reported.insert(std::string(error::variant_code(static_cast<error::Variant>(i))));
  reported.insert(usage_error_code());
  const json output_limit = output_limit_error();
  reported.insert(output_limit.at("code"));
  // What its hint tells a reader to inspect is there.
  EXPECT_TRUE(output_limit.at("details").contains("maximum_bytes"));
  reported.insert(std::string(cli::Failure::integrity(json::object(), {}).code()));
  // A schema name that is not installed: raised by `schema show`, run only
  // where that command is built.
  bool schema_built = false;
  for (const auto& slot : cli::program_grammar().slots)
    if (slot.name == "schema") schema_built = slot.built;
  if (schema_built) {
    const auto result = quorl::test::run_program(QUORL_QZ_PATH, {"schema", "show", "no-such-schema", "--json"});
    reported.insert(json::parse(result.out).at("error").at("code").get<std::string>());
  }

  std::set<std::string> named;
  for (const json& hint : error_recovery_hints_json()) {
    ASSERT_FALSE(hint.at("codes").empty());
    for (const json& code : hint.at("codes")) {
      const std::string text = code;
      EXPECT_TRUE(named.insert(text).second) << text << " is named by two hints";
      if (text == "SCHEMA_NOT_FOUND" && !schema_built) continue;
      EXPECT_TRUE(reported.contains(text)) << text << " is not a code the program reports";
    }
  }
}

// ---- command lines against the grammar ----

TEST(GuidanceSections, QuotedCommandLinesParse) {
  // Texts that hold whole command lines, each runnable once its
  // placeholders are filled in.
  std::vector<std::string> lines;
  const json help = help_json();
  lines.push_back(help.at("command"));
  lines.push_back(help.at("family"));
  for (const json& line : help.at("live_repository_context")) lines.push_back(line);
  const json model = history_interpretation_model();
  for (const json& rung : model.at("query_ladder")) {
    const std::string use = rung.at("use");
    if (use.starts_with("quorl ")) lines.push_back(use);
  }
  for (const json& hint : error_recovery_hints_json())
    for (const std::string& mention : test::command_mentions(hint.at("inspect").get<std::string>()))
      if (mention.find('/') == std::string::npos) lines.push_back(mention);
  EXPECT_GE(lines.size(), 20u);
  for (const std::string& line : lines) test::expect_command_line_parses(line);
}

TEST(GuidanceSections, JsonMayStandBeforeOrAfterTheSubcommands) {
  // What help's "machine_output" promises.
  ASSERT_EQ(help_json().at("machine_output"), "place --json before or after subcommands");
  for (std::vector<std::string> words : {std::vector<std::string>{"--json", "working-copy", "status"},
                                         std::vector<std::string>{"working-copy", "--json", "status"},
                                         std::vector<std::string>{"working-copy", "status", "--json"}}) {
    const auto outcome = cli::parse_command_line(words);
    EXPECT_TRUE(std::holds_alternative<cli::grammar::ParsedCommandLine>(outcome)) << words[0] << " " << words[1];
  }
}

TEST(GuidanceSections, EveryCommandNamedInProseExists) {
  // Every text of every section, so a mention anywhere ("run keyed quorl
  // migrate", "quorl operation log/show") is checked to name a real command.
  std::vector<std::string> texts;
  std::function<void(const json&)> collect = [&](const json& value) {
    if (value.is_string()) texts.push_back(value);
    if (value.is_structured())
      for (const json& member : value) collect(member);
  };
  for (const Section& section : kSections) collect(section.build());
  std::size_t mentions = 0;
  for (const std::string& text : texts)
    for (const std::string& mention : test::command_mentions(text)) {
      test::expect_command_path_exists(mention);
      ++mentions;
    }
  EXPECT_GE(mentions, 25u);
}

}  // namespace guidance_sections_test
}  // namespace
}  // namespace quorl::load
