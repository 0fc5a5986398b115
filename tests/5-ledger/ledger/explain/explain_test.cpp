// explain_path and explain_path_history over a `main` of three acceptances
// that leave one path in every state, plus the refusals and gates.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "checkpoint/tree/inspect.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"
#include "ledger/explain/accepted.hpp"
#include "ledger/explain/explain_lab.hpp"
#include "ledger/explain/random_road.hpp"
#include "ledger/index/protocol.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::ledger::test {
namespace {
namespace explain_test {

const std::string kLong(255, 'n');
const std::string kRaw = "\xff\xfe raw";

// The base and three acceptances (see the table of StateCase below):
//   base  keep mod typ exe del was_dir/z dir/inner
//   a1    + first life                                   (first acceptance)
//   a2    mod', typ -> symlink, exe +x, del removed, was_dir a file,
//         + add, raw bytes, a 255-byte name, life'      (run by bob)
//   a3    life removed, + noise
struct StateHistory {
  ExplainLab lab;
  Files base_files{{"keep", file("k")},   {"mod", file("m1")},      {"typ", file("t")}, {"exe", file("e")},
                   {"del", file("d")},    {"was_dir/z", file("z")}, {"dir/inner", file("i")}};
  id::ObjectId base = lab.checkpoint(base_files);
  Accepted a1 = lab.accept(with(base_files, {{"first", file("f")}, {"life", file("l1")}}), base);
  Files a2_files{{"keep", file("k")},   {"mod", file("m2")},  {"typ", link("t")},      {"exe", exe("e")},
                 {"was_dir", file("w")}, {"dir/inner", file("i")}, {"first", file("f")}, {"life", file("l2")},
                 {"add", file("a")},    {kRaw, file("r")},    {kLong, file("long")}};
  Accepted a2 = lab.accept(a2_files, std::nullopt, lab.bob, lab.alice);
  Accepted a3 = lab.accept(without(with(a2_files, {{"noise", file("n")}}), "life"));

  static Files with(Files files, const Files& more) {
    for (const auto& [path, spec] : more) files[path] = spec;
    return files;
  }
  static Files without(Files files, const std::string& path) {
    files.erase(path);
    return files;
  }
};

const StateHistory& history() {
  static const StateHistory h;
  return h;
}

struct StateCase {
  std::string path;
  ExplainPathState state;
  bool current;                        // an entry at `main`
  std::optional<int> acceptance;       // 1, 2, 3: the attributed one
  ExplainComparisonBasis basis = ExplainComparisonBasis::PreviousMain;
};

const Accepted& acceptance(int n) {
  const StateHistory& h = history();
  return n == 1 ? h.a1 : n == 2 ? h.a2 : h.a3;
}

TEST(ExplainPath, EveryStateWithItsAttributionAndBasis) {
  using S = ExplainPathState;
  const std::vector<StateCase> cases = {
      {"add", S::Added, true, 2},
      {"mod", S::Modified, true, 2},
      {"typ", S::TypeChanged, true, 2},
      {"exe", S::ExecutableChanged, true, 2},
      {"del", S::Deleted, false, 2},
      {"life", S::Deleted, false, 3},
      {"noise", S::Added, true, 3},
      {"first", S::Added, true, 1, ExplainComparisonBasis::InitialRunBase},
      {"keep", S::Unchanged, true, std::nullopt},
      {"never", S::Absent, false, std::nullopt},
      // Exact bytes: no case folding, no decoding, the longest component.
      {"MOD", S::Absent, false, std::nullopt},
      {"Add", S::Absent, false, std::nullopt},
      {kRaw, S::Added, true, 2},
      {kLong, S::Added, true, 2},
      {"dir/inner", S::Unchanged, true, std::nullopt},
  };
  const StateHistory& h = history();
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.path);
    const ExplainView view = must(explain_path(h.lab.repo(), c.path));
    EXPECT_EQ(view.path, c.path);
    EXPECT_EQ(view.current_checkpoint_id, h.a3.result);
    EXPECT_EQ(view.canonical_ref.update_event_id, h.a3.event);
    EXPECT_EQ(view.state, c.state) << as_str(view.state);
    EXPECT_EQ(view.current_entry.has_value(), c.current);
    if (!c.acceptance) {
      EXPECT_FALSE(view.attribution);
      ExplainEpistemicView only_missing;
      only_missing.missing.push_back({"path_attribution", "no accepted transition changed this exact raw path",
                                      std::nullopt, std::nullopt, std::nullopt});
      EXPECT_EQ(view.epistemic, only_missing);
      continue;
    }
    ASSERT_TRUE(view.attribution);
    const ExplainAttributionView& a = *view.attribution;
    const Accepted& by = acceptance(*c.acceptance);
    EXPECT_EQ(a.acceptance_event_id, by.event);
    EXPECT_EQ(a.comparison_basis, c.basis);
    EXPECT_EQ(a.base_checkpoint_id, c.basis == ExplainComparisonBasis::InitialRunBase
                                        ? h.base
                                        : acceptance(*c.acceptance - 1).result);
    EXPECT_EQ(a.checkpoint_id, by.result);
    EXPECT_EQ(a.path_change.path, c.path);
    EXPECT_EQ(explain_state_of(a.path_change.change), c.state);
    EXPECT_EQ(a.path_change.after, view.current_entry);
    EXPECT_EQ(a.change.change_id, by.change);
    EXPECT_EQ(a.run.run_id, by.run);
    EXPECT_EQ(view.epistemic, a.epistemic);
  }
}

TEST(ExplainPath, AttributionNamesRunActorAndDecisionActorApart) {
  const StateHistory& h = history();
  const ExplainView view = must(explain_path(h.lab.repo(), "mod"));
  ASSERT_TRUE(view.attribution);
  EXPECT_EQ(view.attribution->actor.actor_id, h.lab.bob);
  EXPECT_EQ(view.attribution->decision_actor.actor_id, h.lab.alice);
  EXPECT_EQ(view.attribution->change.intent, "intent 2");
  ASSERT_TRUE(view.attribution->run.finished_at);
  EXPECT_EQ(view.attribution->leases_evaluated_at, *view.attribution->run.finished_at);
  // Every path a2's Run changed against its base, in the diff's order (a
  // directory that became a file is one change).
  std::vector<std::string> changed;
  for (const auto& entry : view.attribution->observed_changed_paths) changed.push_back(entry.path);
  EXPECT_EQ(changed, (std::vector<std::string>{"add", "del", "exe", "life", "mod", kLong, "typ", "was_dir", kRaw}));
}

TEST(ExplainPath, DirectoriesAreRefusedWhereTheyAreExamined) {
  const StateHistory& h = history();
  struct Case {
    std::string path;
    id::ObjectId checkpoint;
  };
  // At the current `main`; and on the before side of the attributed
  // transition (a directory until a2, whose before is a1's result).
  const std::vector<Case> cases = {{"dir", h.a3.result}, {"was_dir", h.a1.result}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto expected = error::Error::explain_unsupported_path_kind(c.path, c.checkpoint, "directory");
    for (const auto& failure : {failure_of(explain_path(h.lab.repo(), c.path)),
                                failure_of(explain_path_history(h.lab.repo(), c.path))}) {
      EXPECT_EQ(failure, std::string(expected.code()) + ": " + expected.message());
    }
  }
}

TEST(ExplainPathHistory, EveryRevisionOldestFirst) {
  const StateHistory& h = history();
  struct Revision {
    ExplainPathState state;
    int acceptance;
    bool entry;
  };
  struct Case {
    std::string path;
    std::vector<Revision> revisions;
  };
  using S = ExplainPathState;
  const std::vector<Case> cases = {
      {"life", {{S::Added, 1, true}, {S::Modified, 2, true}, {S::Deleted, 3, false}}},
      {"first", {{S::Added, 1, true}}},
      {"typ", {{S::TypeChanged, 2, true}}},
      {"keep", {}},
      {"never", {}},
      {kRaw, {{S::Added, 2, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const AcceptedPathHistoryView view = must(explain_path_history(h.lab.repo(), c.path));
    EXPECT_EQ(view.path, c.path);
    EXPECT_EQ(view.current_checkpoint_id, h.a3.result);
    ASSERT_EQ(view.history.size(), c.revisions.size());
    for (std::size_t i = 0; i < c.revisions.size(); ++i) {
      const AcceptedPathHistoryEntryView& entry = view.history[i];
      EXPECT_EQ(entry.state, c.revisions[i].state);
      EXPECT_EQ(entry.entry.has_value(), c.revisions[i].entry);
      EXPECT_EQ(entry.entry, entry.attribution.path_change.after);
      EXPECT_EQ(entry.attribution.acceptance_event_id, acceptance(c.revisions[i].acceptance).event);
      EXPECT_EQ(entry.attribution.comparison_basis, c.revisions[i].acceptance == 1
                                                        ? ExplainComparisonBasis::InitialRunBase
                                                        : ExplainComparisonBasis::PreviousMain);
    }
    // Later acceptances did not change the path: the newest revision's
    // entry is the current one, and it is what explain attributes.
    if (!view.history.empty()) {
      EXPECT_EQ(view.history.back().entry, view.current_entry);
      const ExplainView newest = must(explain_path(h.lab.repo(), c.path));
      ASSERT_TRUE(newest.attribution);
      EXPECT_EQ(*newest.attribution, view.history.back().attribution);
    }
  }
}

TEST(ExplainPath, GatesComeBeforeThePathAndHistory) {
  ExplainLab lab;
  struct Case {
    std::string path;
    std::string failure;
  };
  // No acceptance yet: `main` is unborn.
  for (const Case& c : std::vector<Case>{
           {"f", "CANONICAL_REF_NOT_FOUND: canonical Ref `main` does not exist"},
           {"", "INVALID_ARGUMENT: invalid argument: Explain path must not be empty"},
           {".quorl/x", "INVALID_ARGUMENT: invalid argument: Explain path top-level `.quorl` is reserved"},
           {"a//b", failure_of(diff::validate_repository_path("a//b", "Explain path"))},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(failure_of(explain_path(lab.repo(), c.path)), c.failure);
    EXPECT_EQ(failure_of(explain_path_history(lab.repo(), c.path)), c.failure);
  }
  // Below format 6 nothing else is looked at, not even the path.
  lab.lab.lab.set_format(5);
  for (const std::string path : {"f", ""}) {
    EXPECT_EQ(failure_of(explain_path(lab.lab.lab.repo(), path)),
              "REPOSITORY_UPGRADE_REQUIRED: repository format 5 must be upgraded to format 6 before history "
              "operations can be used");
  }
}

TEST(ExplainPath, AnswersAreUnchangedAfterTheIndexIsRebuiltOrLost) {
  const StateHistory& h = history();
  const std::vector<std::string> paths = {"add", "del", "first", "keep", "never", "life"};
  std::vector<ExplainView> before;
  std::vector<AcceptedPathHistoryView> before_history;
  for (const std::string& path : paths) {
    before.push_back(must(explain_path(h.lab.repo(), path)));
    before_history.push_back(must(explain_path_history(h.lab.repo(), path)));
  }
  must(rebuild_index(h.lab.repo()));
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(must(explain_path(h.lab.repo(), paths[i])), before[i]);
  std::filesystem::remove(h.lab.repo().control_path + "/index.db");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(must(explain_path_history(h.lab.repo(), paths[i])), before_history[i]);
  }
}

// Directories that hold the same Tree in several places and at several
// acceptances, a rename, a deletion of a whole directory and a directory
// that becomes a file:
//   base  lib/{a,b,c} and vendor/lib the same Tree, docs/x
//   s1    lib/a changed (vendor/lib keeps the old Tree), + new/n
//   s2    lib/b renamed to src/b, docs removed
//   s3    vendor/lib the same Tree as lib again, src/b changed
//   s4    docs a file
struct SharedHistory {
  ExplainLab lab;
  Files lib{{"a", file("a")}, {"b", file("b")}, {"c", file("c")}};
  id::ObjectId base = lab.checkpoint(files({{"lib", lib}, {"vendor/lib", lib}}, {{"docs/x", file("x")}}));
  Files lib1{{"a", file("a1")}, {"b", file("b")}, {"c", file("c")}};
  Accepted s1 =
      lab.accept(files({{"lib", lib1}, {"vendor/lib", lib}}, {{"docs/x", file("x")}, {"new/n", file("n")}}), base);
  Files lib2{{"a", file("a1")}, {"c", file("c")}};
  Accepted s2 = lab.accept(files({{"lib", lib2}, {"vendor/lib", lib}}, {{"src/b", file("b")}, {"new/n", file("n")}}));
  Accepted s3 = lab.accept(files({{"lib", lib2}, {"vendor/lib", lib2}}, {{"src/b", file("b3")}, {"new/n", file("n")}}));
  Accepted s4 = lab.accept(
      files({{"lib", lib2}, {"vendor/lib", lib2}}, {{"src/b", file("b3")}, {"new/n", file("n")}, {"docs", file("d")}}));

  // The files of each directory under its prefix, then `more`.
  static Files files(const std::vector<std::pair<std::string, Files>>& directories, const Files& more) {
    Files out = more;
    for (const auto& [prefix, inside] : directories)
      for (const auto& [path, spec] : inside) out[prefix + "/" + path] = spec;
    return out;
  }
};

// The same view, or the same failure.
template <class T>
void expect_same(const Result<T>& got, const Result<T>& want) {
  ASSERT_EQ(got.has_value(), want.has_value()) << (got ? failure_of(want) : failure_of(got));
  if (want)
    EXPECT_TRUE(*got == *want);
  else
    EXPECT_EQ(failure_of(got), failure_of(want));
}

TEST(ExplainPath, TheCommandMemoChangesNoAnswer) {
  const SharedHistory h;
  const std::vector<std::string> paths = {"lib/a", "vendor/lib/a", "lib/b", "src/b", "vendor/lib/c", "lib/c",
                                          "docs/x", "docs", "new/n", "never", "lib", "vendor/lib/zz"};
  // The written algorithm: every comparison and lookup inside a scope whose
  // memo may hold nothing, so each reads all it needs.
  std::vector<Result<ExplainView>> written;
  std::vector<Result<AcceptedPathHistoryView>> written_history;
  {
    const checkpoint::CommandInspectionScope scope;
    checkpoint::TreeVerificationCache* memo = checkpoint::CommandInspectionScope::current();
    memo->max_entries = 0;
    memo->path_entries.max_entries = 0;
    memo->trees.max_entries = 0;
    for (const std::string& path : paths) {
      written.push_back(explain_path(h.lab.repo(), path));
      written_history.push_back(explain_path_history(h.lab.repo(), path));
    }
    EXPECT_TRUE(memo->verified_trees.empty());
    EXPECT_TRUE(memo->path_entries.answers.empty());
    EXPECT_TRUE(memo->trees.trees.empty());
  }
  // The fixture reaches every kind of answer.
  EXPECT_EQ(written[0].value().state, ExplainPathState::Modified);
  EXPECT_EQ(written_history[3].value().history.size(), 2u);  // src/b: added, modified
  EXPECT_EQ(written_history[2].value().history.back().state, ExplainPathState::Deleted);
  EXPECT_EQ(written[7].value().state, ExplainPathState::Added);  // docs: a file since s4
  EXPECT_EQ(written_history[7].error().code(), "EXPLAIN_UNSUPPORTED_PATH_KIND");  // a directory before
  EXPECT_EQ(written[10].error().code(), "EXPLAIN_UNSUPPORTED_PATH_KIND");  // lib: a directory at `main`
  EXPECT_EQ(written[9].value().state, ExplainPathState::Absent);

  const auto expect_written = [&](std::size_t i, const Result<ExplainView>& view,
                                  const Result<AcceptedPathHistoryView>& history) {
    SCOPED_TRACE(paths[i]);
    expect_same(view, written[i]);
    expect_same(history, written_history[i]);
  };
  // Each query on its own, with the memo of its own command.
  for (std::size_t i = 0; i < paths.size(); ++i)
    expect_written(i, explain_path(h.lab.repo(), paths[i]), explain_path_history(h.lab.repo(), paths[i]));
  // All of them under one memo that keeps its Trees, in both orders:
  // answers taken from what other paths and other Checkpoints left there are
  // the written ones.
  const checkpoint::CommandInspectionScope shared;
  for (std::size_t i = 0; i < paths.size(); ++i)
    expect_written(i, explain_path(h.lab.repo(), paths[i]), explain_path_history(h.lab.repo(), paths[i]));
  for (std::size_t i = paths.size(); i-- > 0;)
    expect_written(i, explain_path(h.lab.repo(), paths[i]), explain_path_history(h.lab.repo(), paths[i]));
  EXPECT_FALSE(checkpoint::CommandInspectionScope::current()->path_entries.answers.empty());
  EXPECT_FALSE(checkpoint::CommandInspectionScope::current()->trees.trees.empty());
}

// A memo that keeps Trees up to its bound keeps those that fit and reads the
// rest as if there were none: the answers stay the written ones.
TEST(ExplainPath, TreesPastTheKeptBoundAreReadAgain) {
  const SharedHistory h;
  const std::vector<std::string> paths = {"lib/a", "src/b", "vendor/lib/c", "docs/x", "new/n"};
  std::vector<Result<AcceptedPathHistoryView>> written;
  {
    const checkpoint::CommandInspectionScope scope;
    checkpoint::TreeVerificationCache* memo = checkpoint::CommandInspectionScope::current();
    memo->max_entries = 0;
    memo->path_entries.max_entries = 0;
    memo->trees.max_entries = 0;
    for (const std::string& path : paths) written.push_back(explain_path_history(h.lab.repo(), path));
  }
  const checkpoint::CommandInspectionScope scope;
  checkpoint::TreeMemo& kept = checkpoint::CommandInspectionScope::current()->trees;
  // Room for one small Tree (of one or two entries), never for a root (of
  // three or more).
  kept.max_entries = 3;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    expect_same(explain_path_history(h.lab.repo(), paths[i]), written[i]);
  }
  EXPECT_FALSE(kept.trees.empty());
  EXPECT_LE(kept.held_entries, kept.max_entries);
  std::size_t weight = 0;
  for (const auto& [tree, stored] : kept.trees) weight += stored.entries().size() + 1;
  EXPECT_EQ(weight, kept.held_entries);
}

// The names of the object files of `kind` ("tree", "blob") the repository holds.
std::set<std::string> object_file_names(ExplainLab& lab, const std::string& kind) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(lab.repo().control_path + "/objects/" + kind))
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  return names;
}

// How many times `work` opened each file of `names`, on any thread.
template <class Work>
std::map<std::string, int> opens_of(const std::set<std::string>& names, const Work& work) {
  std::mutex guard;
  std::map<std::string, int> opens;
  unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
    const std::lock_guard lock(guard);
    if (step == unix_fs::fault::ReadStep::OpenRegular && names.contains(std::string(name))) ++opens[std::string(name)];
  });
  work();
  unix_fs::fault::observe_reads({});
  return opens;
}

// One explanation reads each Tree at most once beyond what loading history
// reads: the lookups of the path in every transition's Checkpoints and the
// whole diff of each attributed transition read the Trees they share once.
TEST(ExplainPathHistory, ReadsEachTreeOnceWhateverTheLookupsAndComparisonsThatNeedIt) {
  ExplainLab lab;
  RandomRoad road(lab, 31);
  road.accept(12);
  const std::set<std::string> trees = object_file_names(lab, "tree");
  const auto reads_of = [&](const auto& work) { return opens_of(trees, work); };
  ASSERT_TRUE(query_index(lab.repo()));  // the index as a read leaves it
  std::map<std::string, int> load = reads_of([&] { ASSERT_TRUE(query_index(lab.repo())); });
  bool attributed = false;
  for (const std::string& path : road.paths()) {
    SCOPED_TRACE(path);
    const auto within_one_more = [&](const std::map<std::string, int>& explained) {
      for (const auto& [tree, count] : explained) EXPECT_LE(count, load[tree] + 1) << tree;
    };
    within_one_more(reads_of([&] {
      const auto history = explain_path_history(lab.repo(), path);
      attributed |= history && !history->history.empty();
    }));
    within_one_more(reads_of([&] { (void)explain_path(lab.repo(), path); }));
  }
  EXPECT_TRUE(attributed);
}

// One explanation reads each Blob at most once beyond what loading history
// reads, however many transitions hold it: the Checkpoints of every
// transition share their Trees and Blobs, and a whole diff of each
// attributed transition verifies nothing a path comparison verified.
TEST(ExplainPathHistory, ReadsEachBlobOnceWhateverTheTransitionsThatHoldIt) {
  SharedHistory h;
  std::set<std::string> blobs;  // their object files' names
  for (const char* content : {"a", "b", "c", "a1", "x", "n", "b3", "d"})
    blobs.insert(id::encode_hex(h.lab.lab.lab.blob(content).digest).substr(2));
  std::mutex guard;
  std::map<std::string, int> reads;
  const auto reads_of = [&](const auto& work) {
    reads.clear();
    unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
      const std::lock_guard lock(guard);
      if (step == unix_fs::fault::ReadStep::OpenRegular) ++reads[std::string(name)];
    });
    work();
    unix_fs::fault::observe_reads({});
    return reads;
  };
  std::map<std::string, int> load = reads_of([&] { ASSERT_TRUE(query_index(h.lab.repo())); });
  for (const std::string path : {"lib/a", "src/b", "vendor/lib/c"}) {
    SCOPED_TRACE(path);
    std::map<std::string, int> explained = reads_of([&] { ASSERT_TRUE(explain_path_history(h.lab.repo(), path)); });
    for (const std::string& blob : blobs) EXPECT_LE(explained[blob], load[blob] + 1) << blob;
  }
}

// On a history long enough for the load to verify its Checkpoints ahead of
// the replay, on threads of its own, an explanation reads no Blob beyond
// what the load reads: what those threads verified serves the walk over
// every transition, whatever path is explained. The written load's, which
// reads every Blob: a load started from the replay checkpoint that the
// writes keep proves them by their status instead.
TEST(ExplainPathHistory, ReadsNoBlobTheLoadVerified) {
  struct WrittenLoads {
    WrittenLoads() { set_replay_checkpoint_ignored(true); }
    ~WrittenLoads() { set_replay_checkpoint_ignored(false); }
  } written;
  ExplainLab lab;
  RandomRoad road(lab, 89);
  road.accept(20);
  const std::set<std::string> blobs = object_file_names(lab, "blob");
  ASSERT_GT(blobs.size(), 8u);
  const auto reads_of = [&](const auto& work) { return opens_of(blobs, work); };
  ASSERT_TRUE(query_index(lab.repo()));  // the index as a read leaves it
  std::map<std::string, int> load = reads_of([&] { ASSERT_TRUE(query_index(lab.repo())); });
  ASSERT_FALSE(load.empty());
  const auto expect_within_load = [&](const std::map<std::string, int>& explained) {
    for (const auto& [blob, count] : explained) EXPECT_LE(count, load[blob]) << blob;
  };
  for (const std::string& path : {std::string("a/one"), std::string("top"), road.files().begin()->first}) {
    SCOPED_TRACE(path);
    expect_within_load(reads_of([&] { (void)explain_path_history(lab.repo(), path); }));
    expect_within_load(reads_of([&] { (void)explain_path(lab.repo(), path); }));
  }
}

}  // namespace explain_test
}  // namespace
}  // namespace quorl::ledger::test
