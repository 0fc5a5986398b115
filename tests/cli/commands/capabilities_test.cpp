// `capabilities` through the real program: one document, the same bytes
// wherever it runs and whatever --repository names, listing exactly the
// catalogue `schema list` prints, and nothing written anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace capabilities_test {

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class CapabilitiesCommand : public CommandTest {};

TEST_F(CapabilitiesCommand, OneDocumentAnywhereThatListsTheCatalogue) {
  const std::string repo = dir() + "/repo";
  init_repository(repo, "repo");
  // The reference run: the raw output of each later run is compared with these bytes.
  const auto first = qz({"capabilities"});
  const json data = success_data(first, "capabilities");
  // Taken once the repository exists, so the comparison after the loop covers its nine runs, three
  // prefixes by three working directories.
  const std::string before = test::tree_state(dir());
  // The last prefix names a path that is not created, so the command must answer without opening
  // the repository it is given.
  for (const std::vector<std::string>& prefix :
       {std::vector<std::string>{}, {"--repository", repo}, {"--repository", dir() + "/absent"}}) {
    for (const std::string& cwd : {dir(), repo, std::string("/")}) {
      std::vector<std::string> args = prefix;
      args.push_back("capabilities");
      EXPECT_EQ(qz(args, std::nullopt, cwd).out, first.out) << joined(args) << " in " << cwd;
    }
  }
  EXPECT_EQ(test::tree_state(dir()), before);

  EXPECT_EQ(data["document_kind"], "quorl.capabilities");
  EXPECT_EQ(data["capability_document_version"], 7);
  // These sizes are exact: adding or dropping one bound, interface or relation name fails here
  // until the number is changed with it.
  EXPECT_EQ(data["bounds"].size(), 105u);
  EXPECT_EQ(data["interfaces"].size(), 12u);
  EXPECT_EQ(data["relation_names"].size(), 13u);
  EXPECT_EQ(data["repository_discovery"], false);
  EXPECT_EQ(data["writes_repository_state"], false);
  // The catalogue comes from a second command, so the two listings cannot drift apart unnoticed.
  const json listed = success_data(qz({"schema", "list"}), "schema.list");
  EXPECT_EQ(data["schemas"], listed["schemas"]);
  EXPECT_EQ(data["schema_draft"], listed["schema_draft"]);
  // Members print in byte order: the first and the last.
  EXPECT_NE(first.out.find("\"data\":{\"authority_labels\":"), std::string::npos);
  // The closing brace in the pattern is what makes this the last member of its object.
  EXPECT_NE(first.out.find("\"writes_repository_state\":false}"), std::string::npos);
}

TEST_F(CapabilitiesCommand, HumanSummaryIsFiveLines) {
  // Compared whole, so a new version number or one more schema changes this text too.
  EXPECT_EQ(human_text(qz({"--human", "capabilities"})),
            "QUORL 0.3.0\nrepository format: read 1..=14, write 14\nindex schema: 11\nquery language: v2\n"
            "schemas: 28");
}

TEST_F(CapabilitiesCommand, TakesNoArgument) {
  // One stray positional and one option that list commands take; both must be refused as usage
  // errors.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"capabilities", "x"}, {"capabilities", "--limit", "1"}}) {
    const auto r = qz(args);
    // A usage error exits with 2 and still prints an envelope that carries the code.
    EXPECT_EQ(r.exit_status, 2) << joined(args);
    EXPECT_EQ(envelope(r)["error"]["code"], "CLI_USAGE") << joined(args);
  }
}

}  // namespace capabilities_test
}  // namespace
}  // namespace quorl::cli::command_test
