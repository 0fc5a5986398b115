// Integration computations end to end, from the hand-derived cases of
// tests/4-comparison/integration/golden/computation.txt. Each case is computed through
// every entry point (the ledger's publishing one, Explain's and replay's
// computing ones, replay with and without its scoped memo): all must agree,
// the computing ones must write nothing, and publishing must leave the
// result readable.
//
// The format, one directive per line ("#" starts a comment line):
//   case <name>                      starts a case
//   versions <v>...                  the algorithm versions it runs under
//   operation integrate|transplant|revert
//   tree <label> <item>...           items <path>=file|exec|link:<content> or
//                                    <path>=dir; no item is the empty Tree
//   checkpoint <label> <tree> <parent>...
//   source <run> <base> <result>     run is the byte filling the Run ID
//   destination <checkpoint>
//   clean <tree> | conflicted <tree> the result or provisional root
//   parents <checkpoint>...          the result's parents
//   conflict <kind> <path> <run>,... [<related>,...]
//   derivation <path> applied|merged <run>,...
//   error <CODE: message>            "{label}" stands for a Checkpoint's ID
// Contents take \n, \t, \s (space), \\ and \xHH. A path may hold one macro:
// {name*N} is N components "name", {p#N} the N names p0000000, p0000001, ...
// (a conflict or derivation row with it stands for N rows).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "integration/merge/computation.hpp"
#include "integration/merge/merge_fixture.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"
#include "test_paths.hpp"

namespace quorl::integration {
namespace {
namespace computation_golden_test {

using checkpoint::test_support::ObjectGraph;
using id::ObjectKind;
using object::EntryKind;
using test::coded;
using test::oid;
using test::typed;
using test_support::stored_objects;

// Any run of blanks separates two words, so a tree item can't hold a literal space; that is why
// contents write it as \s.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// An empty text gives no pieces, and a trailing separator adds none: "1,2," gives "1" and "2".
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, separator)) out.push_back(piece);
  return out;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it stands.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    // The increment steps onto the letter after the backslash, and the loop's own increment then
    // steps past it.
    const char code = text[++i];
    if (code == 'n') out += '\n';
    else if (code == 't') out += '\t';
    else if (code == 's') out += ' ';
    else if (code == 'x') {
      // Exactly two hex digits are read. For \x41b, i stands on 'x', "41" becomes the byte 0x41,
      // and moving i by two leaves it on '1', so the loop goes on with 'b'.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += code;
  }
  return out;
}

// The paths a path with at most one macro stands for.
std::vector<std::string> expand(const std::string& path) {
  // A path without a macro stands for itself, so callers can loop over the answer without asking
  // whether there was one.
  const std::size_t open = path.find('{');
  if (open == std::string::npos) return {path};
  const std::size_t close = path.find('}', open);
  // What stands around the braces is kept: "a/{d*2}/f" has before "a/", inside "d*2" and after
  // "/f".
  const std::string inside = path.substr(open + 1, close - open - 1);
  const std::string before = path.substr(0, open);
  const std::string after = path.substr(close + 1);
  std::vector<std::string> out;
  // The star form gives one long path, not several: {d*3} becomes "d/d/d". It serves to write deep
  // trees in one item.
  if (const std::size_t star = inside.find('*'); star != std::string::npos) {
    const std::string name = inside.substr(0, star);
    std::string joined;
    for (int i = 0; i < std::stoi(inside.substr(star + 1)); ++i) joined += (i == 0 ? "" : "/") + name;
    out.push_back(before + joined + after);
  } else {
    const std::size_t hash = inside.find('#');
    // The hash form gives N sibling paths, numbered from zero, so {p#2} stands for p0000000 and
    // p0000001. Just the first character inside the braces is used as the prefix.
    for (int i = 0; i < std::stoi(inside.substr(hash + 1)); ++i)
      out.push_back(before + checkpoint::test_support::numbered(inside[0], static_cast<std::size_t>(i)) + after);
  }
  return out;
}

// The numbers are decimal and go through the same typed() call as the runs of the source lines, so
// a run named in a row compares equal to the one in the plan.
std::vector<history::RunId> runs_of(const std::string& list) {
  std::vector<history::RunId> out;
  for (const std::string& run : split(list, ','))
    out.push_back(typed<history::RunId>(static_cast<std::uint8_t>(std::stoi(run))));
  return out;
}

// What an item says of a file or link, before any object is made. The content of a link is its
// target, and the executable flag is set for "exec" items alone.
struct Leaf {
  EntryKind kind;
  bool executable;
  std::string content;
};
// Path to leaf; a directory item has no leaf.
using TreeShape = std::map<std::string, std::optional<Leaf>>;

// A conflict as the golden file writes it. The entries of the destination and of each side are not
// written there; expected_summary looks them up in the trees of the case.
struct ConflictRow {
  ConflictKind kind;
  std::string path;
  std::vector<history::RunId> runs;
  std::vector<std::string> related;
};

// One case, still in labels and not in IDs, because IDs exist once run_case has built the trees
// and checkpoints. The same Case is run once for each of its versions and is not changed by a run.
struct Case {
  std::string name;
  std::vector<std::uint16_t> versions;
  IntegrationOperation operation = IntegrationOperation::Integrate;
  std::map<std::string, TreeShape> trees;
  // In the order written: label, tree, parents.
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> checkpoints;
  // Run byte, base label, result label.
  std::vector<std::tuple<std::uint8_t, std::string, std::string>> sources;
  std::string destination;
  // The outcome is one of clean, conflicted and error. expected_summary looks at error first, then
  // at clean, and otherwise reads conflicted, which must then be set.
  std::optional<std::string> clean;
  std::optional<std::string> conflicted;
  std::vector<std::string> parents;
  std::vector<ConflictRow> conflicts;
  // Kept in the order of the golden file. The summaries compare derivations line by line, so the
  // file must list them in the order the computation returns them.
  std::vector<IntegrationDerivation> derivations;
  std::optional<std::string> error;
};

ConflictKind kind_named(const std::string& name) {
  // The names come from as_str itself, so the golden file uses the very spelling of the library
  // and no second table has to be kept in step.
  for (std::uint8_t code = 1; code <= 12; ++code)
    if (as_str(static_cast<ConflictKind>(code)) == name) return static_cast<ConflictKind>(code);
  // The test is marked as failed, and a valid kind is still returned so that reading can go on to
  // the end of the file.
  ADD_FAILURE() << "unknown conflict kind " << name;
  return ConflictKind::AddAdd;
}

// Turns the golden file into cases with one pass over its lines. A "case" line opens a case, and
// the directives after it fill that case until the next one.
std::vector<Case> read_cases() {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/tests/4-comparison/integration/golden/computation.txt");
  // If the file can't be opened the loop reads nothing, and the test stops at its check for an
  // empty list.
  EXPECT_TRUE(in.good());
  std::vector<Case> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> w = words(line);
    const std::string& directive = w[0];
    if (directive == "case") {
      cases.push_back({});
      // The whole rest of the line after "case " (five characters) is the name, so a name may hold
      // spaces.
      cases.back().name = line.substr(5);
      continue;
    }
    // Every other directive belongs to the case opened last, so a "case" line has to come before
    // them all.
    Case& c = cases.back();
    if (directive == "versions") {
      for (std::size_t i = 1; i < w.size(); ++i) c.versions.push_back(static_cast<std::uint16_t>(std::stoi(w[i])));
    } else if (directive == "operation") {
      c.operation = w[1] == "integrate"    ? IntegrationOperation::Integrate
                    : w[1] == "transplant" ? IntegrationOperation::Transplant
                                           : IntegrationOperation::Revert;
    } else if (directive == "tree") {
      // Indexing creates the shape even when no item follows, which is how a line with a label
      // alone gives the empty Tree.
      TreeShape& shape = c.trees[w[1]];
      for (std::size_t i = 2; i < w.size(); ++i) {
        // The first '=' ends the path, so a content may hold further ones, while a path may not.
        const std::size_t equals = w[i].find('=');
        const std::string value = w[i].substr(equals + 1);
        // Stays empty for "dir", and an empty leaf is how build() knows a directory item.
        std::optional<Leaf> leaf;
        if (value != "dir") {
          // Again the first colon counts, so in "link:a:b" the target is "a:b".
          const std::size_t colon = value.find(':');
          const std::string kind = value.substr(0, colon);
          leaf = Leaf{kind == "link" ? EntryKind::Symlink : EntryKind::File, kind == "exec",
                      unescape(value.substr(colon + 1))};
        }
        // The macro is expanded in the path alone. All the paths it stands for share one leaf, and
        // so one Blob.
        for (const std::string& path : expand(w[i].substr(0, equals))) shape[path] = leaf;
      }
    } else if (directive == "checkpoint") {
      // The words after the tree are the parents; with none of them this is a root checkpoint.
      c.checkpoints.emplace_back(w[1], w[2], std::vector<std::string>(w.begin() + 3, w.end()));
    } else if (directive == "source") {
      c.sources.emplace_back(static_cast<std::uint8_t>(std::stoi(w[1])), w[2], w[3]);
    } else if (directive == "destination") {
      c.destination = w[1];
    } else if (directive == "clean") {
      c.clean = w[1];
    } else if (directive == "conflicted") {
      c.conflicted = w[1];
    } else if (directive == "parents") {
      c.parents.assign(w.begin() + 1, w.end());
    } else if (directive == "conflict") {
      // Each path of a macro gets a record of its own, with the same kind, runs and related paths.
      // The related list is the one optional word.
      for (const std::string& path : expand(w[2]))
        c.conflicts.push_back({kind_named(w[1]), path, runs_of(w[3]), w.size() > 4 ? split(w[4], ',') : std::vector<std::string>{}});
    } else if (directive == "derivation") {
      // The flag comes last in IntegrationDerivation but before the runs in the file, hence w[3]
      // ahead of w[2].
      for (const std::string& path : expand(w[1])) c.derivations.push_back({path, runs_of(w[3]), w[2] == "merged"});
    } else if (directive == "error") {
      // The rest of the line after "error " (six characters) is taken unsplit, since messages hold
      // spaces.
      c.error = line.substr(6);
    } else {
      ADD_FAILURE() << "unknown directive " << line;
    }
  }
  return cases;
}

// A Tree made from its shape: its root and the exact entry of every path below
// it. Stored through `g` when given, else only identified.
struct BuiltTree {
  id::ObjectId root;
  // Holds directories as well as files and links, keyed by full path. The root itself has no key
  // here.
  std::map<std::string, ExactEntry> entries;
};

// First gathers the entries of every directory, then makes the Trees from the bottom up, since a
// parent needs the IDs of its children. With a null graph the same IDs come out and nothing is
// written, which lets the expected roots be worked out without touching the store under test.
BuiltTree build(const TreeShape& shape, const ObjectGraph* g) {
  const auto keep = [&](object::Object object) {
    return g != nullptr ? g->repo().objects.put(object).value().id : object.id();
  };
  // The root is there from the start, so an empty shape still yields a Tree.
  std::map<std::string, std::vector<object::TreeEntry>> children{{"", {}}};
  std::map<std::string, ExactEntry> entries;
  const auto parent_of = [](const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  };
  for (const auto& [path, leaf] : shape) {
    // Registers each directory on the way up to the root: the leaf "a/b/f" registers "a/b" and
    // "a". A directory item starts with its own path, so it becomes an empty Tree when nothing
    // lies below it.
    for (std::string dir = leaf ? parent_of(path) : path; !dir.empty(); dir = parent_of(dir)) children[dir];
    if (!leaf) continue;
    const id::ObjectId blob = keep(object::Object(object::Blob{leaf->content}));
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // A link is stored like a file, with its target text as the Blob; the kind in the entry tells
    // them apart.
    children[parent_of(path)].push_back(object::TreeEntry::make(name, leaf->kind, leaf->executable, blob).value());
    entries.emplace(path, ExactEntry::make(leaf->kind, leaf->executable, blob).value());
  }
  // Deepest directories first, so every child Tree exists before its parent.
  std::vector<std::string> directories;
  for (const auto& entry : children) directories.push_back(entry.first);
  // The root has depth 0, "a" has 1 and "a/b" has 2. No other path has depth 0, so the root sorts
  // last.
  const auto depth = [](const std::string& path) {
    return path.empty() ? 0 : 1 + std::count(path.begin(), path.end(), '/');
  };
  std::stable_sort(directories.begin(), directories.end(),
                   [&](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
  id::ObjectId root{};
  for (const std::string& dir : directories) {
    // Directories below this one are deeper and were handled before, so their entries are already
    // in the list and it can be moved out.
    const id::ObjectId tree = keep(object::Object(object::Tree::make(std::move(children[dir])).value()));
    if (dir.empty()) {
      root = tree;
      continue;
    }
    const std::string name = dir.substr(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/') + 1);
    children[parent_of(dir)].push_back(object::TreeEntry::make(name, EntryKind::Directory, false, tree).value());
    // Directories are recorded too, so that a conflict at a directory's path finds its exact
    // entry.
    entries.emplace(dir, ExactEntry::make(EntryKind::Directory, false, tree).value());
  }
  return {root, std::move(entries)};
}

// One line per fact of a result, so that two results compare as text.
std::string summary(const Result<IntegrationComputation>& result) {
  // A failure becomes its code and message, the same form an error directive has.
  if (!result) return coded(result);
  std::string out;
  const auto derivations = [&](const std::vector<IntegrationDerivation>& list) {
    for (const IntegrationDerivation& d : list) {
      out += "derivation " + d.path + (d.automatically_merged ? " merged" : " applied");
      for (const history::RunId& run : d.source_run_ids) out += " " + run.id().to_string();
      out += "\n";
    }
  };
  if (const auto* clean = std::get_if<CleanIntegration>(&*result)) {
    out += "clean " + clean->checkpoint_id.to_string() + " root " + clean->root_tree_id.to_string() + "\n";
    for (const id::ObjectId& parent : clean->parent_checkpoint_ids) out += "parent " + parent.to_string() + "\n";
    derivations(clean->derivations);
  } else {
    const auto& conflicted = std::get<ConflictedIntegration>(*result);
    // A conflict line shows kind and path for the reader of a failure. The ID of the set stands
    // for the rest of it.
    out += "conflicted " + conflicted.conflict_set.id().id().to_string() + "\n";
    for (const ConflictRecord& record : conflicted.conflict_set.conflicts())
      out += std::string("conflict ") + std::string(as_str(record.kind())) + " " + record.path() + "\n";
    derivations(conflicted.derivations);
  }
  return out;
}

// run_case builds a case in a fresh store and runs the entry points, expected_summary works out
// the text they should give, and expect_published checks what the publishing one left behind. The
// fixture holds no state, so cases can't influence each other.
class ComputationGolden : public ::testing::Test {
 protected:
  void run_case(const Case& c, std::uint16_t version) {
    ObjectGraph g;
    std::map<std::string, BuiltTree> trees;
    // Trees go into the store first, because the checkpoints below name their roots.
    for (const auto& [label, shape] : c.trees) trees.emplace(label, build(shape, &g));
    std::map<std::string, id::ObjectId> checkpoints;
    std::map<std::string, std::string> tree_of;
    for (const auto& [label, tree, parent_labels] : c.checkpoints) {
      std::vector<id::ObjectId> parents;
      // A parent must stand above its child in the file: at() throws for a label not yet built.
      for (const std::string& parent : parent_labels) parents.push_back(checkpoints.at(parent));
      checkpoints.emplace(label, g.checkpoint(trees.at(tree).root, parents));
      // Remembered so that expected_summary can get from a checkpoint label back to the entries of
      // its tree.
      tree_of.emplace(label, tree);
    }
    std::vector<IntegrationSource> sources;
    for (const auto& [run, base, result] : c.sources)
      sources.push_back(IntegrationSource::make(typed<history::RunId>(run), oid(ObjectKind::Event, run),
                                                checkpoints.at(base), checkpoints.at(result))
                            .value());
    const auto make = version == 2 ? &IntegrationPlan::make_v2 : &IntegrationPlan::make;
    const IntegrationPlan plan = make(Nonce{}, typed<history::RunId>(0xa0), typed<history::ChangeId>(0xa1),
                                      typed<history::ActorId>(0xa2), oid(ObjectKind::Event, 0xa3),
                                      checkpoints.at(c.destination), c.operation, sources)
                                     .value();

    const std::string expected = expected_summary(c, version, plan, trees, checkpoints, tree_of);

    // The baseline for the computing entry points. They have to run before the publishing one,
    // whose objects would otherwise be counted here, or already be in the store and hide a write.
    const std::size_t before = stored_objects(g.repo());
    const Result<IntegrationComputation> explained = recompute_integration(g.repo(), plan);
    FullCheckpointInspector replay_inspector(g.repo(), false);
    const Result<IntegrationComputation> replayed =
        recompute_integration_with_scoped_inspections(g.repo(), plan, replay_inspector, nullptr);
    // Starts empty, so the scoped run has to fill the memo itself and can't lean on the runs
    // before it.
    checkpoint::ScopedCheckpointInspections scope;
    const Result<IntegrationComputation> scoped =
        recompute_integration_with_scoped_inspections(g.repo(), plan, replay_inspector, &scope);
    EXPECT_EQ(stored_objects(g.repo()), before) << "computing mode wrote objects";
    const Result<IntegrationComputation> applied = compute_integration(g.repo(), plan);

    EXPECT_EQ(summary(explained), expected);
    EXPECT_EQ(summary(replayed), expected);
    EXPECT_EQ(summary(scoped), expected);
    EXPECT_EQ(summary(applied), expected);
    // A case that expects an error has published nothing to look for.
    if (applied) expect_published(g, *applied);
  }

  std::string expected_summary(const Case& c, std::uint16_t version, const IntegrationPlan& plan,
                               const std::map<std::string, BuiltTree>& trees,
                               const std::map<std::string, id::ObjectId>& checkpoints,
                               const std::map<std::string, std::string>& tree_of) {
    if (c.error) {
      std::string text = *c.error;
      for (const auto& [label, id] : checkpoints) {
        const std::string token = "{" + label + "}";
        // Replaces each occurrence, as one message may name the same checkpoint more than once.
        for (std::size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), id.to_string());
      }
      return text;
    }
    std::vector<id::ObjectId> parents;
    for (const std::string& label : c.parents) parents.push_back(checkpoints.at(label));
    // The golden file may list parents in any order; a result holds them sorted by ID.
    std::sort(parents.begin(), parents.end());
    if (c.clean) {
      // Identified and not stored. If it were stored here, expect_published would find the Tree
      // even when publishing had not written it.
      const id::ObjectId root = build(c.trees.at(*c.clean), nullptr).root;
      const Result<IntegrationComputation> clean = IntegrationComputation(
          CleanIntegration{parents, c.derivations, object::Checkpoint::make(root, parents).value().id(), root});
      return summary(clean);
    }
    // A path that is absent from the checkpoint gives no entry, which is how an added or deleted
    // path shows on a side.
    const auto entry_at = [&](const std::string& checkpoint_label, const std::string& path) -> std::optional<ExactEntry> {
      const BuiltTree& tree = trees.at(tree_of.at(checkpoint_label));
      const auto found = tree.entries.find(path);
      return found == tree.entries.end() ? std::nullopt : std::optional<ExactEntry>(found->second);
    };
    std::vector<ConflictRecord> records;
    for (const ConflictRow& row : c.conflicts) {
      std::vector<ConflictSource> sides;
      // Sides follow the order of the runs in the row, not that of the source lines.
      for (const history::RunId& run : row.runs) {
        for (const auto& [source_run, base, result] : c.sources) {
          if (typed<history::RunId>(source_run) != run) continue;
          // The change a revert applies runs from the result back to the base.
          const std::string& from = c.operation == IntegrationOperation::Revert ? result : base;
          const std::string& to = c.operation == IntegrationOperation::Revert ? base : result;
          sides.push_back(ConflictSource::make(run, checkpoints.at(from), entry_at(from, row.path),
                                               checkpoints.at(to), entry_at(to, row.path))
                              .value());
        }
      }
      records.push_back(ConflictRecord::make(row.kind, row.path, row.related, entry_at(c.destination, row.path),
                                             std::move(sides), {})
                            .value());
    }
    const id::ObjectId provisional = build(c.trees.at(*c.conflicted), nullptr).root;
    // The records are made without a version; it is given to the finished set as a whole.
    ConflictSet set = ConflictSet::make(plan.id(), checkpoints.at(c.destination), plan.sources(), parents,
                                        provisional, std::move(records))
                          .value()
                          .with_algorithm_version(version);
    return summary(IntegrationComputation(ConflictedIntegration{std::move(set), c.derivations}));
  }

  // A clean result must leave its checkpoint and the whole tree below it loadable. A conflicted
  // one must leave the set, equal to the one returned, and its provisional tree.
  static void expect_published(const ObjectGraph& g, const IntegrationComputation& applied) {
    if (const auto* clean = std::get_if<CleanIntegration>(&applied)) {
      EXPECT_TRUE(g.repo().objects.read(clean->checkpoint_id));
      EXPECT_TRUE(load_tree_node(g.repo(), clean->root_tree_id, 0));
    } else {
      const ConflictSet& set = std::get<ConflictedIntegration>(applied).conflict_set;
      auto stored = g.repo().objects.read(set.id().id());
      ASSERT_TRUE(stored) << stored.error().message();
      EXPECT_EQ(*stored->get<ConflictSet>(), set);
      EXPECT_TRUE(load_tree_node(g.repo(), set.provisional_root_tree_id(), 0));
    }
  }
};

TEST_F(ComputationGolden, EveryCaseGivesItsHandDerivedOutcomeThroughEveryEntryPoint) {
  const std::vector<Case> cases = read_cases();
  // Without this, a missing or empty golden file would pass with no case run.
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    for (std::uint16_t version : c.versions) {
      // All cases share the same assertions, so a failure needs the name and version to be traced
      // back.
      SCOPED_TRACE(c.name + " (version " + std::to_string(version) + ")");
      run_case(c, version);
    }
  }
}

}  // namespace computation_golden_test
}  // namespace
}  // namespace quorl::integration
