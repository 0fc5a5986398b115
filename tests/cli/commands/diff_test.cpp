// `qz diff` end to end between two Checkpoints captured by the program: the
// whole document against identities computed here, the change lines in
// tree order and, with path filters, in path byte order; a text patch; the
// refusals of bad filters (before anything is read) and of identities that
// name no Checkpoint; usage errors.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/commands/command_fixture.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "object/object.hpp"

namespace quorl::cli::command_test {
namespace {
namespace diff_test {

// Computed here from the bytes alone, without asking the repository, so an expected value cannot
// repeat a mistake of the program under test.
id::ObjectId blob(std::string_view bytes) { return id::ObjectId::for_payload(id::ObjectKind::Blob, bytes); }

// Entries name their children by ID, so nested trees are built from the inside out: the tree of
// `new/deep` has to exist before that of `new`, which holds its ID.
id::ObjectId tree(std::vector<std::tuple<std::string, object::EntryKind, id::ObjectId>> entries) {
  std::vector<object::TreeEntry> made;
  for (auto& [name, kind, child] : entries) made.push_back(object::TreeEntry::make(name, kind, false, child).value());
  return object::Tree::make(std::move(made)).value().id();
}

// One side of a change. Directories carry `executable` too, as false, which the default gives
// them.
json state(std::string_view kind, const id::ObjectId& object, bool executable = false) {
  return json{{"executable", executable}, {"kind", kind}, {"object_id", object.to_string()}};
}

// Pass nullptr for the side a path is missing from: it becomes JSON null. The patch is fixed at
// null, so this fits only documents asked for without `--patch`.
json change(std::string_view path, std::string_view kind, json before, json after) {
  return json{{"after", std::move(after)},
              {"before", std::move(before)},
              {"change", kind},
              {"patch", nullptr},
              {"path", ascii_path_json(std::string(path))}};
}

constexpr object::EntryKind kFile = object::EntryKind::File;
constexpr object::EntryKind kDirectory = object::EntryKind::Directory;

// Two states of one repository, each captured into a Checkpoint.
class DiffCommand : public CommandTest {
 protected:
  void SetUp() override {
    root_ = dir() + "/repo";
    init_repository(root_, "repo");
    // Gone before the first capture, so neither state holds it and it cannot turn up among the
    // changes.
    fs::remove(root_ + "/QUORL.md");
    // The directory `a` beside the file `a.txt` makes the two orders differ: tree order goes by
    // entry name and gives `a/c` first, path byte order gives `a.txt` first. `a/b` is never edited
    // and must stay unreported.
    fs::create_directories(root_ + "/a");
    write_file(root_ + "/a/b", "b\n");
    write_file(root_ + "/a.txt", "one\ntwo\nthree\n");
    write_file(root_ + "/gone.txt", "bye\n");
    write_file(root_ + "/swap", "s\n");
    write_file(root_ + "/tool.sh", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((root_ + "/tool.sh").c_str(), 0755), 0);
    // Captured before the edits below; what is written after this line belongs only to the second
    // state.
    before_ = create_checkpoint(root_, "before");

    write_file(root_ + "/a/c", "c\n");
    write_file(root_ + "/a.txt", "one\n2\nthree\n");
    // The literal is split because `d` is a hex digit: unsplit, the escape would swallow it. The
    // byte 0xff is never valid in UTF-8, so this path tests names that JSON text cannot carry
    // directly.
    write_file(root_ + "/b\xff" "d", "raw name\n");
    fs::remove(root_ + "/gone.txt");
    fs::create_directories(root_ + "/new/deep");
    write_file(root_ + "/new/deep/x", "x\n");
    // The file has to go first: a directory cannot be created where a regular file still stands.
    fs::remove(root_ + "/swap");
    fs::create_directories(root_ + "/swap");
    write_file(root_ + "/swap/inner", "i\n");
    // Only the mode changes and the bytes stay, so this must be reported as an executable change
    // and not as a modification.
    ASSERT_EQ(::chmod((root_ + "/tool.sh").c_str(), 0644), 0);
    after_ = create_checkpoint(root_, "after");
  }

  // Runs inside the repository, which is how the program finds it; the last check of Refusals
  // leaves the directory out.
  test::ProcessResult run(const std::vector<std::string>& args) const { return qz(args, std::nullopt, root_); }

  // The human text of a diff of the two states with `extra` arguments.
  std::string lines(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"--human", "diff", before_, after_};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto result = run(args);
    // ASSERT macros return without a value and cannot stand in a function that returns text, so
    // after a failed run the caller still compares whatever was printed.
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  std::string root_;
  // The Checkpoint IDs as text, as the command line takes them and the document reports them.
  std::string before_;
  std::string after_;
};

TEST_F(DiffCommand, ReportsEveryChangeInTreeOrder) {
  const id::ObjectId deep = tree({{"x", kFile, blob("x\n")}});
  // Array order counts in the comparison, so this also fixes tree order. An added directory is
  // listed along with everything below it, while `swap`, a file turned directory, is one change
  // without `swap/inner`, and `a`, whose content merely changed, is not listed itself. The raw
  // name's bytes 62 ff 64 give the base64 `Yv9k`.
  const json expected = {
      {"after_checkpoint_id", after_},
      {"before_checkpoint_id", before_},
      {"changes",
       {change("a/c", "added", nullptr, state("file", blob("c\n"))),
        change("a.txt", "modified", state("file", blob("one\ntwo\nthree\n")), state("file", blob("one\n2\nthree\n"))),
        {{"after", state("file", blob("raw name\n"))},
         {"before", nullptr},
         {"change", "added"},
         {"patch", nullptr},
         {"path", {{"bytes_base64", "Yv9k"}, {"display", "b\\xffd"}}}},
        change("gone.txt", "removed", state("file", blob("bye\n")), nullptr),
        change("new", "added", nullptr, state("directory", tree({{"deep", kDirectory, deep}}))),
        change("new/deep", "added", nullptr, state("directory", deep)),
        change("new/deep/x", "added", nullptr, state("file", blob("x\n"))),
        change("swap", "type_changed", state("file", blob("s\n")),
               state("directory", tree({{"inner", kFile, blob("i\n")}}))),
        change("tool.sh", "executable_changed", state("file", blob("#!/bin/sh\n"), true),
               state("file", blob("#!/bin/sh\n")))}},
      {"patches_included", false},
      {"path_filters", json::array()}};
  EXPECT_EQ(success_data(run({"diff", before_, after_}), "diff"), expected);

  // One letter per kind of change: A added, M modified, D removed, T type changed, X executable
  // changed. The raw byte is printed as a visible escape.
  const std::string text = "A a/c\nM a.txt\nA b\\xffd\nD gone.txt\nA new\nA new/deep\nA new/deep/x\nT swap\nX tool.sh\n";
  EXPECT_EQ(lines({}), text);
  EXPECT_EQ(lines({"--patch"}), text) << "patches never show in the text";
}

TEST_F(DiffCommand, PathFiltersNarrowTheChangesAndOrderThemByPathBytes) {
  // A filter does not bring in its parents: `new/deep` leaves out `new`. Repeating it lists
  // nothing twice, and a filter that matches nothing is no error but prints an empty line.
  const struct {
    std::vector<std::string> filters;
    std::string text;
  } cases[] = {
      // "a.txt" sorts before "a/c": the dot byte precedes the separator.
      {{"a", "a.txt"}, "M a.txt\nA a/c\n"},
      // A filter matches itself and what lies below it, never a sibling
      // that merely shares its first bytes.
      {{"a.txt"}, "M a.txt\n"},
      {{"new/deep", "new/deep", "swap"}, "A new/deep\nA new/deep/x\nT swap\n"},
      {{"b\xff" "d"}, "A b\\xffd\n"},
      // Below a type change, the after side's entry is reported for itself.
      {{"swap/inner"}, "A swap/inner\n"},
      {{"nothing/here"}, "\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> extra;
    for (const std::string& f : c.filters) {
      extra.push_back("--path");
      extra.push_back(f);
    }
    // The failure message takes the first filter, so every case needs at least one.
    EXPECT_EQ(lines(extra), c.text) << c.filters.front();
  }

  // The document reports the filters checked, sorted and without duplicates.
  const json data = success_data(run({"diff", before_, after_, "--path", "swap", "--path", "new", "--path", "swap"}),
                                 "diff");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(data["path_filters"], (json{ascii_path_json("new"), ascii_path_json("swap")}));
  // `new`, `new/deep`, `new/deep/x` and `swap`.
  EXPECT_EQ(data["changes"].size(), 4u);
}

TEST_F(DiffCommand, PatchesShowTheChangedLines) {
  const json data = success_data(run({"diff", before_, after_, "--patch", "--path", "a.txt", "--path", "tool.sh"}),
                                 "diff");
  EXPECT_EQ(data["patches_included"], true);
  // Fatal on purpose: the checks below index both changes, and indexing a const array past its end
  // is undefined.
  ASSERT_EQ(data["changes"].size(), 2u);
  const auto line = [](std::string_view operation, const std::string& content) {
    return json{{"content", ascii_path_json(content)}, {"has_newline", true}, {"operation", operation}};
  };
  // Before is 4 + 4 + 6 = 14 bytes, after is 4 + 2 + 6 = 12. Three lines of context reach past
  // both ends of the file, so a single hunk covers all three lines, with the removal ahead of the
  // addition.
  EXPECT_EQ(data["changes"][0]["patch"],
            (json{{"after_bytes", 12},
                  {"after_lines", 3},
                  {"algorithm", "lcs_v1"},
                  {"before_bytes", 14},
                  {"before_lines", 3},
                  {"context_lines", 3},
                  {"hunks",
                   {{{"after_lines", 3},
                     {"after_start", 1},
                     {"before_lines", 3},
                     {"before_start", 1},
                     {"lines", {line("context", "one"), line("remove", "two"), line("add", "2"), line("context", "three")}}}}},
                  {"kind", "text"}}));
  // The bytes are equal on both sides, so the patch has no hunks and tells only the two modes.
  EXPECT_EQ(data["changes"][1]["patch"],
            (json{{"after_executable", false}, {"before_executable", true}, {"kind", "metadata"}}));
}

TEST_F(DiffCommand, ACheckpointAgainstItselfHasNoChanges) {
  const json data = success_data(run({"diff", before_, before_}), "diff");
  EXPECT_EQ(data["changes"], json::array());
  const auto human = run({"--human", "diff", before_, before_});
  EXPECT_EQ(human.exit_status, 0);
  EXPECT_EQ(human.out, "\n");
}

TEST_F(DiffCommand, Refusals) {
  // Well formed but naming nothing stored, so it is refused on lookup; `HEAD` below is no identity
  // at all and counts as a usage error.
  const std::string missing = "checkpoint:v1:b3:" + std::string(64, '0');
  // The content of `gone.txt`, stored by the first capture: the object exists, so only its type
  // can be refused.
  const std::string a_blob = blob("bye\n").to_string();
  // The filter cases name a missing Checkpoint on both sides: were a Checkpoint read first, they
  // would answer OBJECT_NOT_FOUND instead.
  const struct {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  } cases[] = {
      // Filters are judged first, in the given order, before any Checkpoint
      // is read.
      {{"diff", missing, missing, "--path", "a", "--path", "a//b"}, "INVALID_ARGUMENT",
       "invalid argument: Diff filter must not contain repeated or trailing separators"},
      {{"diff", missing, missing, "--path", ""}, "INVALID_ARGUMENT", "invalid argument: Diff filter must not be empty"},
      {{"diff", missing, missing, "--path", ".quorl/objects"}, "INVALID_ARGUMENT",
       "invalid argument: Diff filter top-level `.quorl` is reserved"},
      {{"diff", before_, missing}, "OBJECT_NOT_FOUND", "object " + missing + " does not exist"},
      {{"diff", a_blob, after_}, "OBJECT_TYPE_MISMATCH", "object " + a_blob + " has type blob, expected checkpoint"},
  };
  for (const auto& c : cases) {
    const json error = failure_error(run(c.args), "diff");
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], c.message);
  }

  const auto human = run({"--human", "diff", before_, missing});
  EXPECT_EQ(human.exit_status, 1);
  EXPECT_EQ(human.out, "");
  EXPECT_EQ(human.err, "error [OBJECT_NOT_FOUND]: object " + missing + " does not exist\n");

  // The first list spells out its type because none can be deduced from bare nested braces. The
  // cases are a missing second Checkpoint, a `--path` without its value, and a word that is no
  // identity.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"diff", before_}, {"diff", before_, after_, "--path"}, {"diff", before_, "HEAD"}}) {
    const auto result = run(args);
    // Usage errors exit with 2, refusals of a well-formed command with 1.
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(envelope(result)["error"]["code"], "CLI_USAGE");
  }
  // Both identities are real, so the missing repository is all that is left to refuse.
  EXPECT_EQ(failure_error(qz({"diff", before_, after_}), "diff")["code"], "REPOSITORY_NOT_FOUND");
}

}  // namespace diff_test
}  // namespace
}  // namespace quorl::cli::command_test
