// `load` through the real program: the same bytes wherever and however it
// runs, the current version's edits of the document, the repository guide
// digest shared with `init` and the file it writes, and the text guide.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace load_test {

// Adds only a suite name to the shared fixture, so each test makes what it needs: the first
// creates a repository, while the other two run `load` without creating one.
class LoadCommand : public CommandTest {};

// Runs qz under an environment of the test's choosing.
test::ProcessResult qz_with_env(const std::vector<std::string>& args, const std::string& cwd,
                                const std::vector<std::string>& env) {
  // `env -i` drops the inherited environment, so the child sees only the NAME=VALUE pairs in
  // `env`. The pairs must stand before kQz, because env treats the first word that is not an
  // assignment as the program to run.
  std::vector<std::string> argv{"/usr/bin/env", "-i"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(kQz);
  argv.insert(argv.end(), args.begin(), args.end());
  test::RunOptions options;
  options.working_directory = cwd;
  // The program path is passed on its own, so the first element of argv is skipped here and the
  // arguments begin at `-i`.
  return test::run_program("/usr/bin/env", std::vector<std::string>(argv.begin() + 1, argv.end()), options);
}

// One plain run and one --human run set the expected bytes. Then 2 environments, 3 prefixes and 3
// working directories give 18 combinations, each run in both output modes and compared with those
// bytes.
TEST_F(LoadCommand, SameBytesInsideOutsideAnyRepositoryAndEnvironment) {
  const std::string repo = dir() + "/repo";
  const json init = init_repository(repo, "repo");
  const auto first = qz({"load"});
  const json data = success_data(first, "load");
  const std::string human = qz({"--human", "load"}).out;
  // Taken after init and the two reference runs, so the comparison after the loops covers just the
  // 36 runs inside them.
  const std::string before = test::tree_state(dir());
  const std::vector<std::vector<std::string>> environments{
      {"PATH=/usr/bin:/bin"},
      {"PATH=/usr/bin:/bin", "LANG=de_DE.UTF-8", "LC_ALL=tr_TR.UTF-8", "TZ=Pacific/Kiritimati", "HOME=/nonexistent"},
  };
  for (const auto& env : environments) {
    // The first element names its type so that the braced list can be deduced; the other two
    // convert to it. The last prefix points at a directory this test never creates, so a zero exit
    // there shows that `load` does not need the repository it is given.
    for (const std::vector<std::string>& prefix :
         {std::vector<std::string>{}, {"--repository", repo}, {"--repository", dir() + "/absent"}}) {
      for (const std::string& cwd : {dir(), repo, std::string("/")}) {
        std::vector<std::string> args = prefix;
        args.push_back("load");
        const auto r = qz_with_env(args, cwd, env);
        EXPECT_EQ(r.exit_status, 0) << joined(args);
        EXPECT_EQ(r.out, first.out) << joined(args) << " in " << cwd;
        // The flag is added to the same argument list after the JSON run, so it precedes any
        // --repository option and also shows up in the failure text of the human comparison.
        args.insert(args.begin(), "--human");
        EXPECT_EQ(qz_with_env(args, cwd, env).out, human) << joined(args) << " in " << cwd;
      }
    }
  }
  EXPECT_EQ(test::tree_state(dir()), before);

  // Pins the number of top-level members: adding or dropping one fails here even if no check below
  // names it.
  EXPECT_EQ(data.size(), 32u);
  EXPECT_EQ(data["document_kind"], "quorl.agent_handoff");
  EXPECT_EQ(data["document_version"], 14);
  EXPECT_EQ(data["document_schema_version"], 14);
  EXPECT_EQ(data["compatibility"],
            json({{"emits", "current_document_only"},
                  {"previous_document_version", 13},
                  {"machine_envelope_schema_version", 1},
                  {"reason_for_v14",
                   "Query2 adds Tag coverage and bounded exact routes; Context3 reports replay coverage; capability7 "
                   "advertises them while prior contracts remain frozen"}}));
  EXPECT_EQ(data["global_arguments"].size(), 3u);
  EXPECT_EQ(data["capabilities"]["cli_version"], "0.3.0");
  // Reading covers formats 1 to 14 inclusive, while migration stops at 13 because 14 is already
  // the written format. A new format has to move all three members together.
  EXPECT_EQ(data["capabilities"]["repository_format"],
            json({{"write", 14},
                  {"read", {{"minimum", 1}, {"maximum", 14}}},
                  {"migrate_from", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}}}));
  // The current version's edits.
  std::map<std::string, std::string> purposes;
  // Indexing by name keeps the next two checks independent of catalog order. A command missing
  // from the catalog yields an empty purpose, which fails the comparison.
  for (const json& entry : data["command_catalog"]) purposes[entry["name"]] = entry["purpose"];
  EXPECT_EQ(purposes["migrate"],
            "Migrate formats 1 through 13 to format 14 after authoritative and operational integrity validation.");
  EXPECT_EQ(purposes["init"],
            "Initialize a format-14 native repository and safely publish QUORL.md only for an observed blank root; an "
            "omitted key uses the target directory basename.");
  // `back()` pins position as well as content: an entry appended after this one fails the check.
  // The recovery hints below are held to the same rule.
  EXPECT_EQ(data["best_practices"].back()["id"], "exact_git_source_boundary");
  EXPECT_EQ(data["error_recovery_hints"].back()["codes"],
            json({"RESERVED_SOURCE_PATH", "UNSUPPORTED_SOURCE_CHECKPOINT"}));
  const json& references = data["help"]["source_references"];
  // Must stop the test when it fails, since `end() - 3` would step before the start of a shorter
  // array.
  ASSERT_GE(references.size(), 3u);
  EXPECT_EQ(json(std::vector<json>(references.end() - 3, references.end())),
            json({"docs/QUORL_FORMAT_V13.md", "docs/QUORL_FORMAT_V14.md", "docs/QUORL_QUERY_V2.md"}));
  for (const json& task : data["task_command_guide"]) {
    if (task["id"] == "establish_exact_live_base") {
      EXPECT_EQ(task["guidance"],
                "After clean authority and operational receipt verification, freeze the exact current-main update "
                "Event and Checkpoint returned by status. Migration is a keyed no-op at format 14 and upgrades only "
                "clean formats 1 through 13.");
    }
  }
  // Checks only that each of these contracts is present as an object; their contents are not
  // compared here.
  for (const char* key : {"query_contract", "source_projection_contract", "local_retry_receipt_contract",
                          "workspace_status_contract", "integration_algorithm_contract"})
    EXPECT_TRUE(data[key].is_object()) << key;

  // One digest for the guide: the handoff's, init's, and that of the bytes
  // init wrote.
  test::RunOptions options;
  // With no file argument b3sum hashes standard input, so the digest is taken over exactly the
  // bytes on disk.
  options.stdin_bytes = test::read_file(repo + "/QUORL.md");
  const auto b3 = test::run_program("/usr/bin/b3sum", {"--no-names"}, options);
  ASSERT_EQ(b3.exit_status, 0);
  // A BLAKE3 digest prints as 64 hex digits, and substr cuts off the newline that follows them.
  EXPECT_EQ(data["repository_guide"]["expected_blake3_hex"], b3.out.substr(0, 64));
  EXPECT_EQ(init["repository_guide"]["expected_blake3_hex"], b3.out.substr(0, 64));
  // The guide has a version of its own, 4, separate from the handoff document's 14.
  EXPECT_EQ(data["repository_guide"]["document_version"], 4);
}

TEST_F(LoadCommand, HumanModePrintsTheTextGuideAndOneNewline) {
  const auto r = qz({"--human", "load"});
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  // Together with the next check this demands exactly one trailing newline: the first rejects
  // none, the second rejects two.
  ASSERT_TRUE(r.out.ends_with("\n"));
  EXPECT_FALSE(r.out.ends_with("\n\n"));
  EXPECT_TRUE(r.out.starts_with("QUORL installed AI operating handoff (document schema 14)\n"));
  // The search position only moves forward, so the headings must appear in the listed order and
  // not merely somewhere in the text.
  std::size_t at = 0;
  for (const char* heading :
       {"PURPOSE", "CAPABILITY BOUNDARY", "AUTHORITY", "AI OPERATING MODEL", "PARALLEL WORK",
        "WHY, EVIDENCE, AND HISTORY", "REASONING BOUNDARIES", "COMMANDS", "LIFECYCLES", "TARGETED QUERIES",
        "SEMANTIC SOURCE COMPARISON", "WORKFLOW", "BEST PRACTICES", "BLANK-ROOT GUIDE", "ERROR RECOVERY",
        "LIMITATIONS", "HELP AND LIVE CONTEXT"}) {
    // The newlines on both sides make the heading fill a whole line, so the same words inside a
    // sentence do not count.
    const auto found = r.out.find("\n" + std::string(heading) + "\n", at);
    ASSERT_NE(found, std::string::npos) << heading;
    // Steps past the leading newline only. The newline that ends this heading stays available as
    // the start of the next match.
    at = found + 1;
  }
}

TEST_F(LoadCommand, TakesNoArgument) {
  // Covers a stray positional and an option that other commands accept. Both must end in exit
  // status 2 and still print an error envelope.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"load", "x"}, {"load", "--limit", "1"}}) {
    const auto r = qz(args);
    EXPECT_EQ(r.exit_status, 2) << joined(args);
    EXPECT_EQ(envelope(r)["error"]["code"], "CLI_USAGE") << joined(args);
  }
}

}  // namespace load_test
}  // namespace
}  // namespace quorl::cli::command_test
