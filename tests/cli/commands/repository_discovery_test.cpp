// Every command that works on an existing repository finds it the same way:
// from --repository or the current directory, walking up to the nearest
// `.quorl`. Outside a repository each fails under its own identity with the
// discovery error, before any check of its own arguments.
#include <gtest/gtest.h>

#include "cli/commands/command_fixture.hpp"

namespace quorl::cli::command_test {
namespace {
namespace repository_discovery_test {

const std::string kBlob = "blob:v1:b3:" + std::string(64, 'a');
const std::string kReceipt = "local-operation:v1:b3:" + std::string(64, 'b');

struct Command {
  std::vector<std::string> args;
  std::string identity;
};

// Each command as it would succeed or fail on its own arguments inside a
// repository; `object get --output -` in JSON mode would be refused, but
// only after discovery.
const Command kCommands[] = {
    {{"local-operation", "list"}, "local-operation.list"},
    {{"local-operation", "list", "--limit", "0"}, "local-operation.list"},
    {{"local-operation", "show", kReceipt}, "local-operation.show"},
    {{"object", "put", "--idempotency-key", "k"}, "object.put"},
    {{"object", "put", "no-such-input", "--idempotency-key", "k"}, "object.put"},
    {{"object", "get", kBlob}, "object.get"},
    {{"object", "get", kBlob, "--output", "-"}, "object.get"},
    {{"object", "get", kBlob, "--output", "file"}, "object.get"},
};

std::vector<std::string> with_globals(std::vector<std::string> globals, const std::vector<std::string>& args) {
  globals.insert(globals.end(), args.begin(), args.end());
  return globals;
}

using RepositoryDiscovery = CommandTest;

TEST_F(RepositoryDiscovery, OutsideARepositoryEveryCommandFailsUnderItsIdentity) {
  fs::create_directories(dir() + "/plain/sub/deeper");
  fs::create_directories(dir() + "/broken");
  write_file(dir() + "/broken/.quorl", "not a directory");
  fs::create_directories(dir() + "/broken/inside");
  struct Situation {
    std::vector<std::string> globals;
    std::string cwd;
    std::string code;
    std::string message;
  } situations[] = {
      {{}, dir() + "/plain", "REPOSITORY_NOT_FOUND", "no QUORL repository was found from " + dir() + "/plain"},
      // A relative --repository is named as given.
      {{"--repository", "sub/deeper"}, dir() + "/plain", "REPOSITORY_NOT_FOUND",
       "no QUORL repository was found from sub/deeper"},
      // The first `.quorl` found ends the search, whatever it is.
      {{}, dir() + "/broken/inside", "INVALID_REPOSITORY",
       "invalid QUORL repository at " + dir() + "/broken/.quorl: control path must be a real directory"},
      {{"--repository", dir() + "/broken"}, dir() + "/plain", "INVALID_REPOSITORY",
       "invalid QUORL repository at " + dir() + "/broken/.quorl: control path must be a real directory"},
  };
  for (const Situation& s : situations) {
    for (const Command& c : kCommands) {
      const auto args = with_globals(s.globals, c.args);
      SCOPED_TRACE(s.message + " / " + c.identity + " " + c.args.back());
      const json error = failure_error(qz(args, std::string(), s.cwd), c.identity);
      EXPECT_EQ(error["code"], s.code);
      EXPECT_EQ(error["message"], s.message);
    }
  }
  EXPECT_FALSE(fs::exists(dir() + "/plain/file"));

  const auto human = qz({"--human", "local-operation", "list"}, std::nullopt, dir() + "/plain");
  EXPECT_EQ(human.exit_status, 1);
  EXPECT_EQ(human.out, "");
  EXPECT_EQ(human.err, "error [REPOSITORY_NOT_FOUND]: no QUORL repository was found from " + dir() + "/plain\n");
}

TEST_F(RepositoryDiscovery, FindsTheEnclosingRepositoryFromBelow) {
  const std::string root = dir() + "/repo";
  init_repository(root, "repo");
  fs::create_directories(root + "/a/b");
  write_file(root + "/a/file.txt", "x");
  struct Case {
    std::vector<std::string> globals;
    std::string cwd;
  } cases[] = {
      {{}, root + "/a/b"},
      {{"--repository", "a/b"}, root},
      {{"--repository", root + "/a/file.txt"}, dir()},
      {{"--repository", "repo/a"}, dir()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd);
    const json data =
        success_data(qz(with_globals(c.globals, {"local-operation", "list"}), std::nullopt, c.cwd), "local-operation.list");
    ASSERT_EQ(data["operations"].size(), 1u);
    EXPECT_EQ(data["operations"][0]["command_family"], "repository.init");
  }
}

}  // namespace repository_discovery_test
}  // namespace
}  // namespace quorl::cli::command_test
