// The documents `query semantic-diff` prints today, driven through the real
// program over one pair of Checkpoints that reaches every kind of outcome the
// comparison has, validate against the machine envelope and the published
// semantic source comparison schema; and the parser they name is the one the
// schema pins.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli/commands/command_fixture.hpp"
#include "cli/schemas/validator.hpp"
#include "schemas/catalog.hpp"
#include "semantic/rust/parser_identity.hpp"

namespace quorl::cli::command_test {
namespace {
namespace semantic_comparison_printed_test {

// One comparison: the path and options, and the outcome the fixture is made
// to reach (so that a row never silently checks some other case).
struct Comparison {
  std::string path;
  // Appended after the fixed arguments, so a row can repeat a path with other page bounds or with
  // a forced language.
  std::vector<std::string> options;
  std::string status;
  // A json value rather than a string, so that nullptr can state that the printed reason must be
  // null, as in the complete rows.
  json reason;
  std::string transition;
};

// Valid source whose only difficulty is its depth: nested_modules(2) is "mod m {mod m {fn f()
// {}}}" and a newline. Each opening brace has its closing one, so a limit on nesting is reached
// instead of a parse failure.
std::string nested_modules(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "mod m {";
  text += "fn f() {}";
  for (int i = 0; i < depth; ++i) text += "}";
  return text + "\n";
}

// The index makes each name different, so no key repeats and the outcome cannot turn into an
// ambiguity. many_functions(10001) runs from f0 to f10000, one definition above the bound of 10000
// per side.
std::string many_functions(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "fn f" + std::to_string(i) + "() {}\n";
  return text;
}

// Builds one repository, takes a checkpoint, changes the working files and takes a second one.
// Each path is set up to reach one outcome, so editing a file here changes what the rows naming
// that path may expect.
class SemanticPrintedDocuments : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    // From old to new, edit is modified, gone is removed and add1 to add3 are added, which makes
    // five changes; keep is unchanged. The page rows rely on that five: offset 4 reaches the last
    // change and offset 5 is just past the end.
    const std::string old_lib = "fn keep() {}\nfn edit() { 1 }\nfn gone() {}\n";
    const std::string new_lib = "fn keep() {}\nfn edit() { 2 }\nfn add1() {}\nfn add2() {}\nfn add3() {}\n";
    const std::vector<std::pair<std::string, std::string>> before{
        {"lib.rs", old_lib},
        {"notes.txt", old_lib},
        {"dup.rs", "fn a() {}\nfn b() {}\n"},
        {"broken.rs", "fn ok() {}\n"},
        {"bytes.rs", "fn a() {}\n"},
        {"verbatim.rs", "macro m() {}\n"},
        {"member.rs", "impl S { fn f() {} }\n"},
        {"nested.rs", "fn f() {}\n"},
        {"key.rs", "fn f() {}\n"},
        {"many.rs", "fn f() {}\n"},
        {"big.rs", "fn f() {}\n"},
        {"exec.rs", "fn f() {}\n"},
        {"old.rs", "fn f() {}\n"},
        {"same.rs", "fn f() {}\n"},
        {"morph.rs", "fn f() {}\n"},
        {"dir.rs/inner.rs", "fn f() {}\n"},
    };
    for (const auto& [path, bytes] : before) {
      // Needed for dir.rs/inner.rs, whose parent dir.rs has to exist as a directory in spite of
      // its extension.
      fs::create_directories(fs::path(root_ + "/" + path).parent_path());
      write_file(root_ + "/" + path, bytes);
    }
    // The target is relative and the link is not touched again, so link.rs counts as unchanged
    // although the lib.rs it points to is modified.
    fs::create_symlink("lib.rs", root_ + "/link.rs");
    before_ = create_checkpoint(root_, "before");

    // Paths left out keep their first contents, which is what makes verbatim.rs, same.rs and
    // dir.rs unchanged. Three entries pass a bound by size: 300 nested modules against 256, a name
    // of 1100 bytes against a key of 1024, and 4194304 filler bytes plus the text before them
    // against a source of 4194304.
    const std::vector<std::pair<std::string, std::string>> after{
        {"lib.rs", new_lib},
        {"notes.txt", new_lib},
        {"dup.rs", "fn a() {}\nfn a() { 2 }\nfn b() {}\n"},
        {"broken.rs", "fn ok( {}\n"},
        {"bytes.rs", "fn a() {}\n// \xff\n"},
        {"member.rs", "impl S { default fn f() {} }\n"},
        {"nested.rs", nested_modules(300)},
        {"key.rs", "fn " + std::string(1100, 'k') + "() {}\n"},
        {"many.rs", many_functions(10001)},
        {"big.rs", "fn f() {}\n//" + std::string(4 * 1024 * 1024, 'x') + "\n"},
        {"new.rs", "fn f() {}\n"},
    };
    for (const auto& [path, bytes] : after) write_file(root_ + "/" + path, bytes);
    // Only the mode changes and the bytes stay equal, which separates executable_changed from
    // modified.
    ASSERT_EQ(::chmod((root_ + "/exec.rs").c_str(), 0755), 0);
    fs::remove(root_ + "/old.rs");
    // The file has to go before a directory can take its name; the path then exists in both
    // checkpoints with different kinds, which is the type_changed case.
    fs::remove(root_ + "/morph.rs");
    fs::create_directories(root_ + "/morph.rs");
    write_file(root_ + "/morph.rs/inner.rs", "fn g() {}\n");
    after_ = create_checkpoint(root_, "after");
    // A fatal failure in SetUp keeps the test body from running, so no query is made with an empty
    // checkpoint identifier.
    ASSERT_FALSE(before_.empty());
    ASSERT_FALSE(after_.empty());
  }

  std::string before_;
  std::string after_;
};

TEST_F(SemanticPrintedDocuments, EveryOutcomeValidatesAndNamesThePinnedParser) {
  const std::vector<Comparison> comparisons{
      {"lib.rs", {}, "complete", nullptr, "modified"},
      {"lib.rs", {"--limit", "2"}, "complete", nullptr, "modified"},
      {"lib.rs", {"--offset", "4", "--limit", "2"}, "complete", nullptr, "modified"},
      {"lib.rs", {"--offset", "5", "--limit", "1000"}, "complete", nullptr, "modified"},
      {"lib.rs", {"--offset", "4294967295", "--limit", "1"}, "complete", nullptr, "modified"},
      {"notes.txt", {}, "unsupported_language", "unsupported_extension", "modified"},
      {"notes.txt", {"--language", "rust"}, "complete", nullptr, "modified"},
      {"dup.rs", {}, "ambiguous", "semantic_key_ambiguity", "modified"},
      {"dup.rs", {"--limit", "1"}, "ambiguous", "semantic_key_ambiguity", "modified"},
      {"broken.rs", {}, "parse_failed", "after_parse_failed", "modified"},
      {"bytes.rs", {}, "invalid_utf8", "after_invalid_utf8", "modified"},
      {"verbatim.rs", {}, "unsupported_construct", "before_unsupported_construct", "unchanged"},
      {"member.rs", {}, "unsupported_construct", "after_unsupported_construct", "modified"},
      {"nested.rs", {}, "analysis_limit", "after_nesting_limit", "modified"},
      {"key.rs", {}, "analysis_limit", "after_key_limit", "modified"},
      {"many.rs", {}, "analysis_limit", "after_definition_limit", "modified"},
      {"big.rs", {}, "analysis_limit", "after_source_too_large", "modified"},
      {"exec.rs", {}, "complete", nullptr, "executable_changed"},
      {"same.rs", {}, "complete", nullptr, "unchanged"},
      {"new.rs", {}, "complete", nullptr, "added"},
      {"old.rs", {}, "complete", nullptr, "removed"},
      {"dir.rs", {}, "not_applicable", "directory", "unchanged"},
      {"link.rs", {}, "not_applicable", "symlink", "unchanged"},
      {"morph.rs", {}, "not_applicable", "type_changed", "type_changed"},
      {"nowhere.rs", {}, "not_applicable", "both_paths_absent", "absent"},
  };
  const json envelope_schema = *schemas::schema_document("machine-envelope");
  const json comparison_schema = *schemas::schema_document("urn:quorl:schema:semantic-source-comparison:v1");
  // Collects the "const" of each parser property in the schema, giving an object of the same form
  // as the parser the program prints.
  const json pinned = [&] {
    json parser = json::object();
    for (const auto& [name, schema] : comparison_schema["properties"]["parser"]["properties"].items()) {
      parser[name] = schema["const"];
    }
    return parser;
  }();
  // Ties the schema to the constants of the reader: changing either one alone fails here, before
  // any output is looked at.
  EXPECT_EQ(pinned, (json{{"name", std::string(semantic::rust::kParserLanguage)},
                          {"version", semantic::rust::kParserVersion},
                          {"implementation", std::string(semantic::rust::kParserImplementation)},
                          {"implementation_version", std::string(semantic::rust::kParserImplementationVersion)}}));

  std::vector<test::ValidatorCase> cases;
  std::vector<std::string> names;
  for (const Comparison& c : comparisons) {
    std::vector<std::string> args{"query", "semantic-diff", c.path, "--before", before_, "--at", after_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = run(args);
    const std::string line = joined(args);
    // Outcomes such as parse_failed and not_applicable are answers, not errors, so each row has to
    // exit with 0.
    ASSERT_EQ(r.exit_status, 0) << line << "\n" << r.out << r.err;
    const json printed = envelope(r);
    const json data = printed.value("data", json());
    EXPECT_EQ(data["status"], c.status) << line;
    EXPECT_EQ(data["reason"], c.reason) << line;
    EXPECT_EQ(data["transition"], c.transition) << line;
    EXPECT_EQ(data["parser"], pinned) << line;
    // Each run gives two cases, the whole output against the envelope schema and its data alone
    // against the comparison schema.
    cases.push_back({envelope_schema, printed});
    // Names and cases are matched by position, so each push to one needs a push to the other.
    names.push_back(line + " (envelope)");
    cases.push_back({comparison_schema, data});
    names.push_back(line + " (semantic-source-comparison)");
  }
  // A usage error and a refusal of the comparison print envelopes too.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"query", "semantic-diff", "lib.rs", "--before", before_, "--at", after_, "--limit", "0"},
           {"query", "semantic-diff", ".quorl/format", "--before", before_, "--at", after_}}) {
    const auto r = run(args);
    // Only the envelope is judged for these two, since a refused command has no comparison to
    // check.
    EXPECT_NE(r.exit_status, 0) << joined(args);
    cases.push_back({envelope_schema, envelope(r)});
    names.push_back(joined(args) + " (envelope)");
  }

  // All documents are judged together after the loops: 25 comparisons give 50 cases and the two
  // refused commands 2 more, 52 in all.
  test::expect_every_case_valid(cases, names, 4000);
}

}  // namespace semantic_comparison_printed_test
}  // namespace
}  // namespace quorl::cli::command_test
