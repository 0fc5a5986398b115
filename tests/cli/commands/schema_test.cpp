// `schema list` and `schema show` through the real program: the catalogue's
// entries and their paging, the digests against an independent BLAKE3
// (b3sum), the resolution of identifiers, the refusal of an identifier that
// names no schema, and that neither command needs or touches a repository.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "dispatch/arms/schema.hpp"
#include "support/files.hpp"

namespace quorl::cli::command_test {
namespace {
namespace schema_test {

// Checks the schema catalogue by running the program and comparing its answers with each other,
// with fixed rows and with an outside digest tool. The unpaged list serves as the reference: paged
// answers must be slices of it, and the human list must be built from its ids and digests. Tables
// drive the paging, identifier and quoting checks, with one row for each rule. The last test
// repeats both commands from several directories and repository options and expects identical
// bytes.
constexpr std::size_t kRows = 28;

// The digest b3sum prints for `bytes`.
std::string b3sum(const std::string& bytes) {
  test::RunOptions options;
  options.stdin_bytes = bytes;
  const auto r = test::run_program("/usr/bin/b3sum", {"--no-names"}, options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // A BLAKE3 digest of 32 bytes prints as 64 hex digits, so this drops the line end. On empty
  // output substr gives an empty string, and the comparison in the caller fails too.
  return r.out.substr(0, 64);
}

// Built on CommandTest and not on RepositoryCommandTest; the one test that wants a repository
// makes it with init_repository.
class SchemaCommand : public CommandTest {};

TEST_F(SchemaCommand, ListWithoutPagingPrintsEveryEntryWhoseDigestIsTheB3sumOfItsShownDocument) {
  const json data = success_data(qz({"schema", "list"}), "schema.list");
  ASSERT_EQ(data.size(), 2u) << data.dump();  // no "page"
  EXPECT_EQ(data["schema_draft"], "https://json-schema.org/draft/2020-12/schema");
  const json& entries = data["schemas"];
  ASSERT_EQ(entries.size(), kRows);
  EXPECT_EQ(entries.front()["id"], "urn:quorl:schema:capabilities:v1");
  EXPECT_EQ(entries.back()["id"], "urn:quorl:schema:workspace-status:v2");
  for (const json& entry : entries) {
    const std::string id = entry["id"];
    EXPECT_EQ(entry["digest"]["algorithm"], "blake3");
    const auto shown = qz({"schema", "show", id});
    const json document = success_data(shown, "schema.show");
    EXPECT_EQ(document["$id"], id);
    // The data member's compact text is exactly what the digest covers.
    const std::string compact = document.dump();
    // Looks for the re-serialised text in the raw output, byte for byte. Without this the digest
    // could match a normalised form that the program never printed.
    EXPECT_NE(shown.out.find("\"data\":" + compact + ","), std::string::npos) << id;
    EXPECT_EQ(entry["digest"]["hex"], b3sum(compact)) << id;
    EXPECT_EQ(entry["name"].get<std::string>() + ":v" + std::to_string(entry["version"].get<int>()),
              id.substr(std::string("urn:quorl:schema:").size()));
  }
}

TEST_F(SchemaCommand, PagingTable) {
  const json all = success_data(qz({"schema", "list"}), "schema.list")["schemas"];
  struct Case {
    std::vector<std::string> options;
    std::size_t first;
    std::size_t returned;
    bool truncated;
    json next_offset;
    json count;
  };
  // `--count` alone still adds a page, holding all 28 rows. Offset 27 with limit 1 ends on the
  // last row, so nothing is truncated and next_offset is null; offset 20 with limit 5 stops at 25
  // of 28, so 25 is next. An offset past the end gives an empty page, not an error. A new schema
  // changes these numbers as well as kRows.
  const Case cases[] = {
      {{"--count"}, 0, 28, false, nullptr, 28},
      {{"--offset", "27", "--limit", "1"}, 27, 1, false, nullptr, nullptr},
      {{"--offset", "30"}, 30, 0, false, nullptr, nullptr},
      {{"--limit", "10"}, 0, 10, true, 10, nullptr},
      {{"--offset", "20", "--limit", "5", "--count"}, 20, 5, true, 25, 28},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"schema", "list"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const json data = success_data(qz(args), "schema.list");
    SCOPED_TRACE(joined(args));
    // An ASSERT, since the loop below indexes that many rows. For offset 30 it runs zero times, so
    // all[30] is not touched.
    ASSERT_EQ(data["schemas"].size(), c.returned);
    for (std::size_t i = 0; i < c.returned; ++i) EXPECT_EQ(data["schemas"][i], all[c.first + i]);
    EXPECT_EQ(data["page"]["returned"], c.returned);
    EXPECT_EQ(data["page"]["truncated"], c.truncated);
    EXPECT_EQ(data["page"]["next_offset"], c.next_offset);
    EXPECT_EQ(data["page"]["count"], c.count);
  }
  const auto zero = qz({"schema", "list", "--limit", "0"});
  EXPECT_EQ(zero.exit_status, 2);
  EXPECT_EQ(envelope(zero)["error"]["code"], "CLI_USAGE");
}

TEST_F(SchemaCommand, HumanListIsOneLinePerEntryThenTheCountWhenAsked) {
  const json all = success_data(qz({"schema", "list"}), "schema.list")["schemas"];
  std::string expected;
  for (const json& entry : all) {
    if (!expected.empty()) expected += "\n";
    expected += entry["id"].get<std::string>() + " " + entry["digest"]["hex"].get<std::string>();
  }
  EXPECT_EQ(human_text(qz({"--human", "schema", "list"})), expected);
  EXPECT_EQ(human_text(qz({"--human", "schema", "list", "--count"})), expected + "\nmatched: 28");
}

TEST_F(SchemaCommand, IdentifiersResolveToOneRowOrAreRefused) {
  struct Case {
    std::string identifier;
    std::optional<std::string> id;
  };
  const std::string u = "urn:quorl:schema:";
  // A bare name picks one version: run-context gives v3, though v2 exists as well. A full
  // identifier needs its version, which is read as a number, so v02 and v+2 both mean v2, while a
  // minus sign or a space is refused. 4294967296 is 2 to the 32nd, one more than an unsigned
  // 32-bit integer holds. Matching is case-sensitive.
  const Case cases[] = {
      {"path", u + "path:v1"},
      {"capabilities", u + "capabilities:v7"},
      {"query-result", u + "query-result:v2"},
      {"run-context", u + "run-context:v3"},
      {"workspace-status", u + "workspace-status:v2"},
      {"semantic-source-comparison", u + "semantic-source-comparison:v1"},
      {u + "run-context:v02", u + "run-context:v2"},
      {u + "run-context:v+2", u + "run-context:v2"},
      {u + "run-context:v0", std::nullopt},
      {u + "run-context:v4", std::nullopt},
      {u + "run-context:v-2", std::nullopt},
      {u + "run-context:v", std::nullopt},
      {u + "run-context:v 2", std::nullopt},
      {u + "run-context:v2 ", std::nullopt},
      {u + "run-context:v4294967296", std::nullopt},
      {u, std::nullopt},
      {u + "run-context", std::nullopt},
      {"URN:quorl:schema:path:v1", std::nullopt},
      {"path:v1", std::nullopt},
      {u + "path:v1:v1", std::nullopt},
      {"Path", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    const auto r = qz({"schema", "show", c.identifier});
    if (c.id) {
      EXPECT_EQ(success_data(r, "schema.show")["$id"], *c.id);
      continue;
    }
    const json error = failure_error(r, "schema.show");
    EXPECT_EQ(error["code"], "SCHEMA_NOT_FOUND");
    EXPECT_EQ(error["message"], "JSON Schema " + quote_schema_id(c.identifier) + " is not installed");
    EXPECT_EQ(error["details"], json({{"schema_id", c.identifier}}));
  }
  // Written out in full, because the loop above builds its expected message with quote_schema_id
  // itself.
  EXPECT_EQ(failure_error(qz({"schema", "show", "x"}), "schema.show")["message"],
            "JSON Schema \"x\" is not installed");
  const auto missing = qz({"schema", "show"});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(envelope(missing)["error"]["code"], "CLI_USAGE");
}

TEST(SchemaIdQuoting, EscapesControlCharactersAndKeepsEverythingElse) {
  struct Case {
    std::string identifier;
    std::string quoted;
  };
  const Case cases[] = {
      {"x", "\"x\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("\0\x01\x1f", 3), "\"\\u{0}\\u{1}\\u{1f}\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\xc2\x80\xc2\x9f", "\"\\u{80}\\u{9f}\""},
      // Not control characters: printed as themselves.
      {"\xc2\xa0\xc3\xa9\xe2\x80\xae\xf0\x9f\x98\x80", "\"\xc2\xa0\xc3\xa9\xe2\x80\xae\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_schema_id(c.identifier), c.quoted) << c.identifier;
}

TEST_F(SchemaCommand, HumanShowIsTheDocumentIndentedByTwoSpaces) {
  for (const std::string id : {"path", "capabilities", "semantic-source-comparison", "tag-result"}) {
    const json document = success_data(qz({"schema", "show", id}), "schema.show");
    EXPECT_EQ(human_text(qz({"--human", "schema", "show", id})), document.dump(2)) << id;
  }
  // An unknown schema exits with 1, where a missing argument exits with 2, and standard output
  // stays empty.
  const auto refused = qz({"--human", "schema", "show", "nope"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("SCHEMA_NOT_FOUND"), std::string::npos) << refused.err;
}

TEST_F(SchemaCommand, NeedsNoRepositoryAndWritesNothing) {
  const std::string repo = dir() + "/repo";
  init_repository(repo, "repo");
  // Taken after init_repository, so that only the schema commands lie between the two states
  // compared.
  const std::string before_dir = test::tree_state(dir());
  const std::string list = qz({"schema", "list"}).out;
  const std::string show = qz({"schema", "show", "capabilities"}).out;
  // Makes sure the reference answers are successes; otherwise the same error printed everywhere
  // would pass the comparisons below.
  ASSERT_NE(success_data(qz({"schema", "list"}), "schema.list"), json());
  ASSERT_NE(success_data(qz({"schema", "show", "capabilities"}), "schema.show"), json());
  for (const std::vector<std::string>& prefix :
       {std::vector<std::string>{}, {"--repository", repo}, {"--repository", dir() + "/absent"}}) {
    for (const std::string& cwd : {dir(), repo, std::string("/")}) {
      std::vector<std::string> args = prefix;
      args.insert(args.end(), {"schema", "list"});
      EXPECT_EQ(qz(args, std::nullopt, cwd).out, list) << cwd;
      args = prefix;
      args.insert(args.end(), {"schema", "show", "capabilities"});
      EXPECT_EQ(qz(args, std::nullopt, cwd).out, show) << cwd;
    }
  }
  EXPECT_EQ(test::tree_state(dir()), before_dir);
}

}  // namespace schema_test
}  // namespace
}  // namespace quorl::cli::command_test
