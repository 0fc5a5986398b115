// The exact-rename pass over the hand-derived cases of
// tests/4-comparison/integration/golden/rename.txt (the file's head describes its lines),
// each case's merge state checked first against the directory merge of its
// trees, and the pass's use of the path budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "integration/merge/directory_merge.hpp"
#include "integration/rename/exact_rename.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"
#include "test_paths.hpp"

namespace quorl::integration {
namespace {
namespace exact_rename_test {

using checkpoint::test_support::Entry;
using checkpoint::test_support::ObjectGraph;
using object::EntryKind;

// "p{01..03}" -> p01, p02, p03 (the width of the first bound); anything
// without a range stands for itself.
std::vector<std::string> expand(const std::string& token) {
  const auto open = token.find('{');
  if (open == std::string::npos) return {token};
  const auto dots = token.find("..", open);
  const auto close = token.find('}', dots);
  // The first bound is kept as text because its length sets the padding: "p{08..10}" has width 2
  // and gives p08, p09, p10.
  const std::string first = token.substr(open + 1, dots - open - 1);
  const int from = std::stoi(first), to = std::stoi(token.substr(dots + 2, close - dots - 2));
  std::vector<std::string> out;
  // Both bounds are included. A first bound above the second gives an empty list, not an error.
  for (int n = from; n <= to; ++n) {
    std::string digits = std::to_string(n);
    // Pads short numbers and never cuts long ones: "{9..11}" gives 9, 10, 11.
    if (digits.size() < first.size()) digits.insert(0, first.size() - digits.size(), '0');
    // What follows the brace is kept, so "d{1..2}/x" gives d1/x and d2/x. It is copied as it
    // stands, so a second range in the same token is not expanded.
    out.push_back(token.substr(0, open) + digits + token.substr(close + 1));
  }
  return out;
}

// Empty items are dropped, so repeated spaces between words do no harm and "a//b" has two parts.
// It also means that no word of a golden line can contain a space.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, by);)
    if (!item.empty()) out.push_back(item);
  return out;
}

// A comma list with ranges, "-" for none.
std::vector<std::string> path_list(const std::string& text) {
  std::vector<std::string> out;
  if (text == "-") return out;
  // A range inside one item becomes several paths, in order, at that item's place in the list.
  for (const std::string& item : split(text, ','))
    for (std::string& path : expand(item)) out.push_back(std::move(path));
  return out;
}

// Tree entries by path: "f:TEXT", "x:TEXT", "l:TEXT" or "d".
using TreeSpec = std::map<std::string, std::string>;

TreeSpec tree_spec(const std::vector<std::string>& tokens) {
  TreeSpec spec;
  for (const std::string& token : tokens) {
    if (token == "-") continue;
    // Splits at the first '=', so the content may contain further ones. Ranges are expanded on the
    // path side alone: "p{1..2}=f:A" gives p1 and p2 the same content, and braces in the content
    // stay literal.
    const auto eq = token.find('=');
    // A path given twice keeps its last value.
    for (std::string& path : expand(token.substr(0, eq))) spec[path] = token.substr(eq + 1);
  }
  return spec;
}

// One case of the golden file: first the trees and the merge state the pass starts from, then what
// it must produce. An expectation left unset is not checked, so a case states just what it is
// about.
struct Case {
  std::string name;
  std::uint16_t version = 1;
  TreeSpec base;
  // A base for one source by name; a source not listed here uses the common base.
  std::map<std::string, TreeSpec> source_bases;
  TreeSpec dest;
  // A list and not a map, because the order in the file is the order in which sources are handed
  // to the merge.
  std::vector<std::pair<std::string, TreeSpec>> sources;
  TreeSpec merged;
  std::vector<std::pair<std::string, std::string>> conflicts;  // kind, path
  std::vector<std::pair<std::string, std::vector<std::string>>> derivations;
  // Expectations.
  std::optional<bool> changed;
  struct ExpectedConflict {
    std::string kind, path;
    std::vector<std::string> related, sources;
  };
  std::vector<ExpectedConflict> expected_conflicts;
  // Lets a case with many Conflicts state their number and spell out just the first few. A count
  // of 0 is the way to demand that there are none.
  std::optional<std::size_t> conflict_count;
  std::optional<TreeSpec> expected_merged;
  // An empty list demands that no derivations remain; an unset one asks nothing.
  std::optional<std::vector<std::string>> expected_derivations;
  std::optional<std::uint64_t> charged;
  std::optional<std::string> error;
  // Lines of the case the reader did not understand.
  std::vector<std::string> unreadable;
};

std::string golden_file() { return std::string(QUORL_SOURCE_DIR) + "/tests/4-comparison/integration/golden/rename.txt"; }

// Collects lines into one current case and stores it when "end" is reached, so a case without its
// "end" is not returned. A file that cannot be opened gives an empty list. IsRead notices both.
std::vector<Case> load_cases() {
  std::ifstream file(golden_file());
  std::vector<Case> cases;
  Case current;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> words = split(line, ' ');
    const std::string word = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (word == "case") {
      // Starts from defaults, so nothing from the previous case carries over.
      current = Case{};
      current.name = rest.at(0);
    } else if (word == "end") {
      cases.push_back(current);
    } else if (word == "version") {
      current.version = static_cast<std::uint16_t>(std::stoi(rest.at(0)));
    } else if (word == "base") {
      current.base = tree_spec(rest);
    } else if (word == "source-base") {
      current.source_bases[rest.at(0)] = tree_spec({rest.begin() + 1, rest.end()});
    } else if (word == "dest") {
      current.dest = tree_spec(rest);
    } else if (word == "source") {
      current.sources.emplace_back(rest.at(0), tree_spec({rest.begin() + 1, rest.end()}));
    } else if (word == "merged") {
      current.merged = tree_spec(rest);
    } else if (word == "conflict") {
      // One line with a range stands for one Conflict per path, all of the same kind.
      for (std::string& path : expand(rest.at(1))) current.conflicts.emplace_back(rest.at(0), std::move(path));
    } else if (word == "derivation") {
      for (std::string& path : expand(rest.at(0))) current.derivations.emplace_back(std::move(path), split(rest.at(1), ','));
    } else if (word == "expect") {
      const std::string what = rest.at(0);
      if (what == "changed") {
        current.changed = rest.at(1) == "true";
      } else if (what == "conflict") {
        // The related and sources words each begin with an eight-character label, which is cut off
        // before the list is read. Related paths may use ranges or "-"; sources are plain names
        // separated by commas.
        current.expected_conflicts.push_back(
            {rest.at(1), rest.at(2), path_list(rest.at(3).substr(8)), split(rest.at(4).substr(8), ',')});
      } else if (what == "conflict-count") {
        current.conflict_count = std::stoul(rest.at(1));
      } else if (what == "merged") {
        current.expected_merged = tree_spec({rest.begin() + 1, rest.end()});
      } else if (what == "derivations") {
        // "-" sets an empty list, which is checked, unlike a case that has no such line at all.
        current.expected_derivations = rest.at(1) == "-" ? std::vector<std::string>{}
                                                         : std::vector<std::string>(rest.begin() + 1, rest.end());
      } else if (what == "charged") {
        current.charged = std::stoull(rest.at(1));
      } else if (what == "error") {
        // Taken from the whole line, not from the split words, because the message contains spaces
        // and is compared exactly.
        current.error = line.substr(line.find("error ") + 6);
      } else {
        // Kept for the test to report. A misspelt expectation would otherwise be skipped and the
        // case would pass without checking it.
        current.unreadable.push_back(line);
      }
    } else {
      current.unreadable.push_back(line);
    }
  }
  return cases;
}

// Every test process registers every test, and most run none of these: the
// tests are registered by name alone, and the cases, some with trees of
// thousands of paths, are read once per process by the first test to need
// them.
const std::vector<Case>& golden_cases() {
  // A local static is initialized on the first call and lives until the process ends, so
  // references and iterators into it stay valid throughout a test.
  static const std::vector<Case> cases = load_cases();
  return cases;
}

// A case's name, the tests' parameter, printed as it is.
struct CaseName {
  std::string name;
  bool operator==(const CaseName&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CaseName; without it the parameter would be printed by a generic fallback.
void PrintTo(const CaseName& c, std::ostream* out) { *out << c.name; }

// The names of the file's cases, in order.
std::vector<CaseName> case_names() {
  // A second, much lighter reader: it looks at "case" lines alone and expands no trees. It must
  // skip the same lines as load_cases, and IsRead compares the two results.
  std::ifstream file(golden_file());
  std::vector<CaseName> names;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> words = split(line, ' ');
    if (words.size() > 1 && words[0] == "case") names.push_back({words[1]});
  }
  return names;
}

history::RunId run_named(const std::string& name) {
  // Drops the first letter and adds the number to 0x10: "s1" is Run 0x11 and "s2" is Run 0x12.
  // Runs therefore sort in the order of the sources' numbers.
  return test::typed<history::RunId>(static_cast<std::uint8_t>(0x10 + std::stoi(name.substr(1))));
}

ConflictKind kind_named(const std::string& name) {
  // Searches the kinds numbered 1 to 12 by their printed name, which avoids a second table of
  // names here. A kind added with a higher number would need a larger bound.
  for (std::uint8_t c = 1; c <= 12; ++c)
    if (as_str(static_cast<ConflictKind>(c)) == name) return static_cast<ConflictKind>(c);
  // Marks the test as failed but lets it go on; the kind returned below merely gives the caller a
  // valid value.
  ADD_FAILURE() << "unknown kind " << name;
  return ConflictKind::AddAdd;
}

// Stores the tree a spec describes and returns its root Tree.
id::ObjectId store_tree(const ObjectGraph& graph, const TreeSpec& spec) {
  // A directory still being built: subdirectories by name, and files or links already stored as
  // blobs. Nodes of a std::map do not move when others are inserted, so pointers to a Dir stay
  // good.
  struct Dir {
    std::map<std::string, Dir> dirs;
    std::vector<Entry> leaves;
  };
  Dir root;
  for (const auto& [path, what] : spec) {
    std::vector<std::string> names = split(path, '/');
    Dir* at = &root;
    // Creates missing parents on the way down: "b/c/d/x" makes b, c and d, and leaves x as the
    // last name.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) at = &at->dirs[names[i]];
    if (what == "d") {
      // The lookup itself creates the directory. This is how a directory without children gets
      // into the tree, and it changes nothing if the directory already exists.
      at->dirs[names.back()];
      continue;
    }
    // Cuts the two-character prefix. 'l' makes a symlink; 'f' and 'x' both make files, and 'x'
    // also sets the executable flag.
    const id::ObjectId blob = graph.blob(what.substr(2));
    const EntryKind kind = what[0] == 'l' ? EntryKind::Symlink : EntryKind::File;
    at->leaves.push_back({names.back(), kind, blob, what[0] == 'x'});
  }
  // Post-order over an explicit list: children are stored before parents.
  std::vector<std::pair<Dir*, bool>> stack{{&root, false}};
  std::map<Dir*, id::ObjectId> stored;
  while (!stack.empty()) {
    auto [dir, expanded] = stack.back();
    if (!expanded) {
      // Must be set before the children are pushed, since after that back() is a different
      // element. The binding above is a copy, so growing the stack does not affect it.
      stack.back().second = true;
      for (auto& [name, child] : dir->dirs) stack.emplace_back(&child, false);
      continue;
    }
    stack.pop_back();
    std::vector<Entry> entries = dir->leaves;
    // at() relies on the order of the walk: each child has its id by the time its parent is
    // visited again.
    for (auto& [name, child] : dir->dirs) entries.push_back(checkpoint::test_support::dir(name, stored.at(&child)));
    stored[dir] = graph.tree(entries);
  }
  return stored.at(&root);
}

// Every call stores the tree anew and returns a separate Node, so the merged tree can be changed
// without touching the destination or a source.
Node load(const ObjectGraph& graph, const TreeSpec& spec) {
  auto node = load_tree_node(graph.repo(), store_tree(graph, spec), 0);
  EXPECT_TRUE(node) << node.error().message();
  return std::move(*node);
}

// Every node below the root as "path kind[+x] object", directories without
// their (possibly stale) Tree.
std::vector<std::string> describe(const Node& root) {
  std::vector<std::string> out;
  std::vector<std::pair<std::string, const Node*>> stack{{"", &root}};
  while (!stack.empty()) {
    auto [path, node] = stack.back();
    stack.pop_back();
    for (const auto& [name, child] : node->children) {
      const std::string child_path = path.empty() ? name : path + "/" + name;
      std::string line = child_path + " " + std::string(object::as_str(child.entry.kind()));
      // The executable flag and the object are compared for files and links. A directory shows up
      // by path and kind, so an empty one is still noticed.
      if (!child.is_directory()) line += (child.entry.executable() ? "+x " : " ") + child.entry.object_id().to_string();
      out.push_back(line);
      stack.emplace_back(child_path, &child);
    }
  }
  // The stack visits directories in no useful order; sorting makes two descriptions comparable
  // line by line.
  std::ranges::sort(out);
  return out;
}

// Absence is a value here: comparing the optionals of two sides shows additions and deletions as
// well as changed entries.
std::optional<ExactEntry> entry_at(const Node& root, const std::string& path) {
  const Node* node = node_at_path(root, path);
  return node == nullptr ? std::nullopt : std::optional<ExactEntry>(node->entry);
}

class ExactRenameGolden : public ::testing::TestWithParam<CaseName> {};

TEST_P(ExactRenameGolden, Case) {
  // The parameter carries a name alone; the contents come from the shared list, which the first
  // test to get here reads.
  const auto named = std::ranges::find(golden_cases(), GetParam().name, &Case::name);
  ASSERT_NE(named, golden_cases().end()) << GetParam().name;
  const Case& c = *named;
  // Checked before anything else, so a line that was not understood fails the case and is shown in
  // the message.
  ASSERT_EQ(c.unreadable, std::vector<std::string>{});
  ObjectGraph graph;
  const Node destination = load(graph, c.dest);
  std::vector<SourceNode> sources;
  for (const auto& [name, source_spec] : c.sources) {
    auto base_spec = c.source_bases.contains(name) ? c.source_bases.at(name) : c.base;
    const id::ObjectId base_checkpoint = graph.checkpoint(store_tree(graph, base_spec));
    const id::ObjectId source_checkpoint = graph.checkpoint(store_tree(graph, source_spec));
    // All sources share one Event id; they are told apart by their Run and Checkpoints.
    auto plan_source = IntegrationSource::make(run_named(name), test::oid(id::ObjectKind::Event, 0x70),
                                               base_checkpoint, source_checkpoint);
    ASSERT_TRUE(plan_source) << plan_source.error().message();
    sources.push_back(SourceNode{.base_node = load(graph, base_spec),
                                 .source_node = load(graph, source_spec),
                                 .source = *plan_source,
                                 .base_checkpoint_id = base_checkpoint,
                                 .source_checkpoint_id = source_checkpoint});
  }
  // What a source holds at a path, on both of its sides.
  auto conflict_source = [&](const SourceNode& s, const std::string& path) {
    return ConflictSource::make(s.source.candidate_run_id(), s.base_checkpoint_id, entry_at(s.base_node, path),
                                s.source_checkpoint_id, entry_at(s.source_node, path))
        .value();
  };
  // Finds a source by the number in its name: "s2" is at index 2. The pointers are taken after the
  // last push_back, because growing the vector would have moved the nodes.
  const SourceNode* by_name[256] = {};
  for (std::size_t i = 0; i < sources.size(); ++i)
    by_name[std::stoi(c.sources[i].first.substr(1))] = &sources[i];

  Node merged = load(graph, c.merged);
  MergeState state(c.version);
  for (const auto& [kind, path] : c.conflicts) {
    std::vector<ConflictSource> changed;
    for (const SourceNode& s : sources)
      if (entry_at(s.base_node, path) != entry_at(s.source_node, path)) changed.push_back(conflict_source(s, path));
    auto record = ConflictRecord::make(kind_named(kind), path, {}, entry_at(destination, path), changed, {});
    ASSERT_TRUE(record) << record.error().message();
    // Conflicts and derivations are put into the state directly, not through push_conflict and
    // retain_derivation, so no path is charged here. The total a case expects is therefore what
    // the pass alone charges.
    state.conflicts.push_back(std::move(*record));
  }
  for (const auto& [path, runs] : c.derivations) {
    std::vector<history::RunId> ids;
    for (const std::string& run : runs) ids.push_back(run_named(run));
    state.derivations.push_back({path, sorted_unique_run_ids(ids), false});
  }

  // The row's merged tree, Conflicts and derivations are what the directory
  // merge makes of its trees.
  {
    // Uses a state of its own, so that its charges and records do not mix with the state the pass
    // is about to receive. If this part fails, the case's starting point is wrong, not the pass.
    MergeState walked_state(c.version);
    std::vector<SourceAtPath> at_root;
    for (const SourceNode& s : sources) at_root.push_back({&s, &s.base_node, &s.source_node});
    auto walked = merge_directory(graph.repo(), destination, at_root, walked_state, PublicationMode::Computing);
    ASSERT_TRUE(walked) << walked.error().message();
    EXPECT_EQ(describe(*walked), describe(merged));
    EXPECT_EQ(walked_state.conflicts, state.conflicts);
    EXPECT_EQ(walked_state.derivations, state.derivations);
  }

  // Changes merged and state in place; the value returned says whether it changed anything.
  // Everything checked from here on is the state after the pass.
  auto applied = apply_exact_rename_ambiguities(destination, sources, merged, state);
  if (c.error) {
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), *c.error);
    // For a case that expects an error, the message is the whole check; the result is not examined
    // further.
    return;
  }
  ASSERT_TRUE(applied) << applied.error().message();
  if (c.changed) {
    EXPECT_EQ(*applied, *c.changed);
  }

  if (!c.expected_conflicts.empty() || c.conflict_count) {
    // An explicit count wins over the number of Conflicts written out.
    const std::size_t expected = c.conflict_count.value_or(c.expected_conflicts.size());
    EXPECT_EQ(state.conflicts.size(), expected);
  }
  // Bounded by both lists, because the size check above does not stop the test and one list may be
  // shorter. The written Conflicts are matched from the front, so their order counts.
  for (std::size_t i = 0; i < c.expected_conflicts.size() && i < state.conflicts.size(); ++i) {
    const auto& want = c.expected_conflicts[i];
    const ConflictRecord& got = state.conflicts[i];
    SCOPED_TRACE("conflict " + std::to_string(i) + " at " + want.path);
    EXPECT_EQ(as_str(got.kind()), want.kind);
    EXPECT_EQ(got.path(), want.path);
    EXPECT_EQ(got.related_paths(), want.related);
    EXPECT_EQ(got.destination_entry(), entry_at(destination, want.path));
    std::vector<ConflictSource> sides;
    for (const std::string& name : want.sources)
      sides.push_back(conflict_source(*by_name[std::stoi(name.substr(1))], want.path));
    EXPECT_EQ(got.sources(), sides);
    EXPECT_TRUE(got.text_regions().empty());
  }
  if (c.expected_merged) {
    EXPECT_EQ(describe(merged), describe(load(graph, *c.expected_merged)));
  }
  if (c.expected_derivations) {
    std::vector<std::string> paths;
    // Paths and their order are compared; the Runs of a derivation are not.
    for (const IntegrationDerivation& d : state.derivations) paths.push_back(d.path);
    EXPECT_EQ(paths, *c.expected_derivations);
  }
  if (c.charged) {
    EXPECT_EQ(state.path_budget.charged(), *c.charged);
  }
}

TEST(ExactRenameGoldenFile, IsRead) {
  // An unreadable file would give no cases and so no golden tests, which could look like success.
  // This turns it into a failure.
  EXPECT_FALSE(load_cases().empty());
  // The tests registered are the cases read, in order.
  std::vector<CaseName> read;
  for (const Case& c : load_cases()) read.push_back({c.name});
  EXPECT_EQ(case_names(), read);
}

// The case name becomes part of the test's name, so names in the golden file must be unique and
// use characters GoogleTest accepts: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rename, ExactRenameGolden, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<CaseName>& info) { return info.param.name; });

// The pass charges a working copy of the state's budget: a failure reports
// the total it reached and leaves the state's total where it was.
TEST(ExactRenameBudget, AFailedPassLeavesTheStateBudgetAlone) {
  ObjectGraph graph;
  const Node destination = load(graph, {{"a", "f:A"}});
  Node merged = load(graph, {{"a", "f:A"}});
  const std::vector<SourceNode> no_sources;

  MergeState state(2);
  // One byte is left. The first charge for "a" reaches the maximum exactly, and the second asks
  // for 268435457.
  ASSERT_TRUE(state.path_budget.charge(kMaxIntegrationPathBytes - 1));
  // Flattening the destination charges "a" twice: the second passes the bound.
  EXPECT_EQ(test::coded(apply_exact_rename_ambiguities(destination, no_sources, merged, state)),
            "QUERY_LIMIT_EXCEEDED: query bound `integration_path_bytes` is 268435457, maximum 268435456");
  EXPECT_EQ(state.path_budget.charged(), kMaxIntegrationPathBytes - 1);

  // With two bytes left both charges fit, and the total ends on the maximum itself, which is
  // allowed. Without sources nothing else is charged.
  MergeState fits(2);
  ASSERT_TRUE(fits.path_budget.charge(kMaxIntegrationPathBytes - 2));
  EXPECT_EQ(test::coded(apply_exact_rename_ambiguities(destination, no_sources, merged, fits)), "ok");
  EXPECT_EQ(fits.path_budget.charged(), kMaxIntegrationPathBytes);
}

// When no side deletes a path the pass finds nothing and charges, at once,
// what its flattening, its additions index and its ordering of the
// Conflicts' paths would have charged one path at a time: the same total,
// measured here through those steps themselves. Shared and unchanged
// subtrees, a file turned into a directory, additions on both sides, two
// sources and an add/add Conflict.
TEST(ExactRenameBudget, APassThatFindsNothingChargesWhatTheFullPassCharges) {
  // Every source of a row starts from the same base.
  struct Row {
    std::string name;
    TreeSpec base;
    TreeSpec destination;
    std::vector<TreeSpec> sources;
  };
  // a, b/c/d and g/h have the same two files and so are the same Tree at different paths. Their
  // paths must be charged for each place, although the object is shared.
  const TreeSpec base = {{"a/x", "f:X"}, {"a/y", "f:Y"}, {"b/c/d/x", "f:X"}, {"b/c/d/y", "f:Y"}, {"e", "f:E"},
                         {"g/h/x", "f:X"}, {"g/h/y", "f:Y"}, {"g/i", "d"}};
  TreeSpec added_deep = base;
  added_deep["b/c/d/z/new"] = "x:N";
  added_deep["b/c/d/z/w/v"] = "l:V";
  TreeSpec file_to_directory = base;
  // The file entry has to go first: with both "e" and "e/y" in the spec, one name would be a file
  // and a directory at once.
  file_to_directory.erase("e");
  file_to_directory["e/inner/x"] = "f:X";
  file_to_directory["e/y"] = "f:Y";
  TreeSpec both_add = base;
  both_add["q"] = "f:one";
  TreeSpec both_add_other = base;
  both_add_other["q"] = "f:two";
  both_add_other["a/x"] = "f:changed";
  TreeSpec empty_directory_filled = base;
  // "g/i" stays in the spec as "d" beside its new child; store_tree arrives at the same directory
  // both ways.
  empty_directory_filled["g/i/j"] = "f:J";
  const std::vector<Row> rows = {
      {"nothing changed", base, base, {base}},
      {"additions below shared subtrees", base, added_deep, {file_to_directory}},
      {"an empty directory filled, two sources", base, empty_directory_filled, {added_deep, both_add}},
      {"both add one path differently", base, both_add, {both_add_other}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ObjectGraph graph;
    const Node destination = load(graph, row.destination);
    std::vector<SourceNode> sources;
    for (std::size_t i = 0; i < row.sources.size(); ++i) {
      const id::ObjectId base_checkpoint = graph.checkpoint(store_tree(graph, row.base));
      const id::ObjectId source_checkpoint = graph.checkpoint(store_tree(graph, row.sources[i]));
      auto plan_source = IntegrationSource::make(run_named("s" + std::to_string(i + 1)),
                                                 test::oid(id::ObjectKind::Event, 0x70), base_checkpoint,
                                                 source_checkpoint);
      ASSERT_TRUE(plan_source) << plan_source.error().message();
      sources.push_back(SourceNode{.base_node = load(graph, row.base),
                                   .source_node = load(graph, row.sources[i]),
                                   .source = *plan_source,
                                   .base_checkpoint_id = base_checkpoint,
                                   .source_checkpoint_id = source_checkpoint});
    }
    MergeState state(2);
    std::vector<SourceAtPath> at_root;
    for (const SourceNode& s : sources) at_root.push_back({&s, &s.base_node, &s.source_node});
    // The state comes from a real directory merge here, so it already holds charges and, in the
    // last row, an add/add Conflict at "q".
    auto walked = merge_directory(graph.repo(), destination, at_root, state, PublicationMode::Computing);
    ASSERT_TRUE(walked) << walked.error().message();
    Node merged = std::move(*walked);
    const std::vector<std::string> merged_before = describe(merged);
    const std::vector<ConflictRecord> conflicts_before = state.conflicts;

    // A copy taken after the merge and before the pass, so both totals start from the same number
    // and differ only by what the pass adds.
    IntegrationPathBudget expected = state.path_budget;
    FlatEntries flat_destination;
    ASSERT_TRUE(flatten_node(destination, "", flat_destination, expected));
    for (const SourceNode& s : sources) {
      FlatEntries flat_base, flat_source;
      ASSERT_TRUE(flatten_node(s.base_node, "", flat_base, expected));
      ASSERT_TRUE(flatten_node(s.source_node, "", flat_source, expected));
      // Additions are indexed twice per source, once for the destination and once for the source,
      // both against that source's base. Both calls charge the expected total.
      ASSERT_TRUE(index_exact_additions(flat_base, flat_destination, expected));
      ASSERT_TRUE(index_exact_additions(flat_base, flat_source, expected));
    }
    // One charge for each Conflict's path, standing for the ordering of the paths.
    for (const ConflictRecord& conflict : state.conflicts) ASSERT_TRUE(expected.charge(conflict.path().size()));

    auto changed = apply_exact_rename_ambiguities(destination, sources, merged, state);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_FALSE(*changed);
    // Equal totals matter because the budget decides whether an integration fails: a cheaper way
    // through the pass must not accept what the full one would refuse.
    EXPECT_EQ(state.path_budget.charged(), expected.charged());
    // Finding nothing also means leaving the merged tree and the Conflicts exactly as they were.
    EXPECT_EQ(describe(merged), merged_before);
    EXPECT_EQ(state.conflicts, conflicts_before);
  }
}

}  // namespace exact_rename_test
}  // namespace
}  // namespace quorl::integration
