// Workspace status, both versions, over a real container and history: the
// tracked, untracked and excluded paths and the capture diff of one mixed
// root, each selection of a page, the request checks, the page cut by count
// and by path bytes, and the observation fingerprint that a pager passes
// back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/result.hpp"
#include "workspace/status/status_lab.hpp"

namespace quorl::workspace {
namespace {
namespace status_test {

using capture_policy::ExcludedScope;
using quorl::test::coded;
using quorl::test::make_dir;
using quorl::test::write_file;
using test::shown;
using test::StatusLab;

// Every page entry on its own line.
std::string listed(const WorkspaceStatusDocument& d) {
  std::string out;
  // Entries are present only when the request named a selection, so callers must pass a document
  // that was asked for one; a counts-only document has nothing to list here.
  for (const WorkspaceStatusEntry& e : d.entries.value()) out += shown(e) + "\n";
  return out;
}

// A root beside a policy that tracks "f" (edited), "keep" (new on disk) and
// "missing" (nowhere), excludes everything under "build" and exactly
// "secret", and leaves "new" untracked; a root `.git` beside them.
void mixed(StatusLab& l) {
  // Placing comes first because it creates the root and fills it from the base Checkpoint, where
  // "f" holds "base". The writes below need that directory, and the write to "f" must come after
  // it to count as an edit.
  l.place();
  l.set_policy_with({"f", "keep", "missing"},
                    {ExcludedScope::prefix("build").value(), ExcludedScope::exact("secret").value()});
  write_file(l.at("f"), "edited");
  write_file(l.at("keep"), "keep");
  write_file(l.at("new"), "new");
  make_dir(l.at("build"));
  write_file(l.at("build/out"), "out");
  write_file(l.at("secret"), "secret");
  // The `.git` directory and its file appear in no expected list or count of the tests that use
  // this root, so a walk that let them through would fail those tests.
  make_dir(l.at(".git"));
  write_file(l.at(".git/HEAD"), "ref");
}

TEST(WorkspaceStatus, VersionOneListsEveryPath) {
  struct Row {
    const char* name;
    std::function<void(StatusLab&)> build;
    std::string expected;
  };
  // In the mixed row "missing" is tracked but exists neither in the baseline nor on disk, so it
  // reads absent and adds nothing to the diff. "build" is listed itself as well as what lies under
  // it, because a prefix scope covers its own path too.
  const Row rows[] = {
      {"the root equals its baseline", [](StatusLab& l) { l.place(); },
       "tracked f:clean | untracked | excluded | diff"},
      {"a tracked file deleted reads deleted, its capture change removed",
       [](StatusLab& l) {
         l.place();
         std::filesystem::remove(l.at("f"));
       },
       "tracked f:deleted | untracked | excluded | diff f:removed"},
      {"a mixed root", mixed,
       "tracked f:modified keep:added missing:absent | untracked new:file | excluded build:directory>build "
       "build/out:file>build secret:file=secret | diff f:modified keep:added"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StatusLab l;
    row.build(l);
    const auto view = workspace_status(l.repo(), l.ours);
    // A failed result is rendered as its error code and message, so an unexpected failure shows up
    // in this comparison; the check after it then keeps the loop from dereferencing a view that
    // isn't there.
    EXPECT_EQ(shown(view), row.expected);
    if (!view) continue;
    EXPECT_EQ(view->workspace_id, l.ours);
    EXPECT_EQ(view->run_id, l.road.run);
    EXPECT_EQ(view->baseline_checkpoint_id, l.road.base);
  }
}

TEST(WorkspaceStatus, EntriesNoCaptureTakesAreListedWithTheirKind) {
  StatusLab l;
  l.place();
  l.set_policy_with({"f"}, {ExcludedScope::exact("pipe").value()});
  // A FIFO is neither file, directory nor link, so its kind reads unsupported. Both FIFOs lie
  // outside the tracked paths, which is why status succeeds; a FIFO at a tracked path makes the
  // whole call fail, as a later test shows.
  ASSERT_EQ(::mkfifo(l.at("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(l.at("stray").c_str(), 0600), 0);
  EXPECT_EQ(shown(workspace_status(l.repo(), l.ours)),
            "tracked f:clean | untracked stray:unsupported | excluded pipe:unsupported=pipe | diff");
  const auto doc = l.page({.selection = WorkspaceStatusEntries::All});
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(listed(*doc), "f tracked clean - file\npipe excluded - - unsupported =pipe\nstray untracked - - unsupported\n");
  // An untracked and an excluded entry are both on disk, yet the state is Clean, because neither
  // of them adds a change to the capture diff.
  EXPECT_EQ(doc->capture_state, WorkspaceCaptureState::Clean);
}

TEST(WorkspaceStatus, VersionTwoCountsAndPagesEachSelection) {
  StatusLab l;
  mixed(l);
  const auto counts_only = l.page();
  ASSERT_TRUE(counts_only) << counts_only.error().message();
  EXPECT_EQ(counts_only->document_kind, "quorl.workspace_status");
  EXPECT_EQ(counts_only->document_version, 2);
  EXPECT_EQ(counts_only->capture_state, WorkspaceCaptureState::Dirty);
  // Tracked are "f", "keep" and "missing": none clean, one absent, two changed. With one untracked
  // path and three excluded ones ("build", "build/out", "secret") that makes 3 + 1 + 3 = 7. The
  // changed paths are already among the tracked ones and aren't added again.
  EXPECT_EQ(shown(counts_only->counts), "3/0/1/2 changed 2 untracked 1 excluded 3 all 7");
  EXPECT_FALSE(counts_only->entries);
  EXPECT_FALSE(counts_only->page);

  struct Row {
    WorkspaceStatusEntries selection;
    std::string expected;
  };
  const std::string build = "build excluded - - directory >build\n";
  const std::string out = "build/out excluded - - file >build\n";
  const std::string f = "f tracked modified modified file\n";
  const std::string keep = "keep tracked added added file\n";
  const std::string missing = "missing tracked absent - -\n";
  const std::string fresh = "new untracked - - file\n";
  const std::string secret = "secret excluded - - file =secret\n";
  // Each selection filters the same byte-ordered list, so All interleaves the classes by path
  // instead of grouping them: "build" comes before "f", and "new" between "missing" and "secret".
  const Row rows[] = {
      {WorkspaceStatusEntries::Changed, f + keep},
      {WorkspaceStatusEntries::Tracked, f + keep + missing},
      {WorkspaceStatusEntries::Untracked, fresh},
      {WorkspaceStatusEntries::Excluded, build + out + secret},
      {WorkspaceStatusEntries::All, build + out + f + keep + missing + fresh + secret},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(as_str(row.selection));
    const auto doc = l.page({.selection = row.selection});
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(listed(*doc), row.expected);
    // Counts and fingerprint describe the whole observation and not the page, so they must equal
    // those of the request without a selection, whichever entries are listed.
    EXPECT_EQ(doc->counts, counts_only->counts);
    EXPECT_EQ(doc->observation_fingerprint, counts_only->observation_fingerprint);
    const WorkspaceStatusPage& page = doc->page.value();
    EXPECT_EQ(page.selection, row.selection);
    EXPECT_EQ(page.returned, doc->entries->size());
    EXPECT_EQ(page.total, page.returned);
    EXPECT_FALSE(page.truncated);
    EXPECT_FALSE(page.next_offset);
    // The byte total is recomputed from the entries, with the matching scope added to the path.
    // For Excluded that is 5 + 5 for "build", 9 + 5 for "build/out" and 6 + 6 for "secret", 36 in
    // all.
    std::uint64_t bytes = 0;
    for (const auto& e : *doc->entries) bytes += e.path.size() + e.matching_scope.value_or("").size();
    EXPECT_EQ(page.raw_path_bytes, bytes);
    EXPECT_EQ(page.maximum_raw_path_bytes, 262144u);
  }

  // The entry states come from the baseline and the projection.
  const auto changed = l.page({.selection = WorkspaceStatusEntries::Changed});
  ASSERT_TRUE(changed);
  // The front entry is "f", since it sorts before "keep". It is the useful one here because it
  // exists on both sides, whereas "keep" is new on disk.
  const WorkspaceStatusEntry& edited = changed->entries->front();
  ASSERT_TRUE(edited.before && edited.after);
  EXPECT_EQ(edited.before->kind, "file");
  EXPECT_EQ(edited.before->object_id, l.history().blob("base"));
  EXPECT_EQ(edited.after->object_id, l.history().blob("edited"));
}

TEST(WorkspaceStatus, CleanRootIsCleanInVersionTwo) {
  StatusLab l;
  l.place();
  // No policy is recorded in this test, yet "f" is still tracked, so a Workspace without one takes
  // its tracked paths from elsewhere than a recorded policy.
  const auto doc = l.page({.selection = WorkspaceStatusEntries::All});
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->capture_state, WorkspaceCaptureState::Clean);
  EXPECT_EQ(shown(doc->counts), "1/1/0/0 changed 0 untracked 0 excluded 0 all 1");
  EXPECT_EQ(listed(*doc), "f tracked clean - file\n");
}

TEST(WorkspaceStatus, RequestChecksComeFirst) {
  struct Row {
    const char* name;
    WorkspaceStatusPageRequest request;
    std::string expected;
  };
  const std::string limit = "INVALID_ARGUMENT: invalid argument: Workspace status page limit must be 1..=1000";
  const std::string needs = "INVALID_ARGUMENT: invalid argument: Workspace status limit and offset require an entry selection";
  // The order of the two checks shows in the rows without a selection: limit 0 answers with the
  // range message, while 50, which is within the range, gets as far as the selection check and is
  // refused there. Both ends of the range are tried, 1000 accepted and 1001 refused.
  const Row rows[] = {
      {"limit 0", {.limit = 0, .selection = WorkspaceStatusEntries::All}, limit},
      {"limit 1001", {.limit = 1001, .selection = WorkspaceStatusEntries::All}, limit},
      {"limit 0 without a selection", {.limit = 0}, limit},
      {"limit 1000", {.limit = 1000, .selection = WorkspaceStatusEntries::All}, "ok"},
      {"limit 50 without a selection", {.limit = 50}, needs},
      {"offset 10 without a selection", {.offset = 10}, needs},
      {"the defaults without a selection", {}, "ok"},
  };
  StatusLab l;
  l.place();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(coded(l.page(row.request)), row.expected);
  }
  // Before the lock and the Workspace: an unknown Workspace still reads as a
  // bad request.
  EXPECT_EQ(coded(workspace_status_page(l.repo(), test::workspace_of(0x44), {.limit = 0})), limit);
}

// The projection of the tracked paths and the metadata scan of the whole
// root are two walks; when both fail, the projection's failure is the
// answer, and the scan's is met only when the projection succeeds. A FIFO
// where "f" is tracked fails only the projection; an untracked nest deeper
// than the scan's bound fails only the scan (the projection never enters
// it).
TEST(WorkspaceStatus, TheProjectionsFailureComesBeforeTheScans) {
  struct Row {
    const char* name;
    bool fifo;
    bool deep;
    std::string expected;  // the code of the answer, "ok" for none
  };
  const Row rows[] = {
      {"neither", false, false, "ok"},
      {"only the projection fails", true, false, "UNSUPPORTED_FILE_TYPE"},
      {"only the scan fails", false, true, "INVALID_PATH"},
      {"both fail", true, true, "UNSUPPORTED_FILE_TYPE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StatusLab l;
    l.place();
    if (row.fifo) {
      // The regular file has to go first, as mkfifo fails on a path that already exists.
      std::filesystem::remove(l.at("f"));
      ASSERT_EQ(::mkfifo(l.at("f").c_str(), 0600), 0);
    }
    if (row.deep) {
      std::string nest = l.at("nest");
      // The path is extended after each directory is made, so every parent exists before its
      // child. The loop makes "nest" and 1024 levels of "n" below it, 1025 in all and one more
      // than the bound. One-letter names keep the deepest path at 4 + 2 * 1024 = 2052 bytes below
      // the root, short enough to be created by its full path.
      for (int level = 0; level < 1025; ++level, nest += "/n") make_dir(nest);
    }
    const std::string v1 = coded(workspace_status(l.repo(), l.ours));
    const std::string v2 = coded(l.page({.selection = WorkspaceStatusEntries::All}));
    // For "ok" there is no colon, find returns npos and substr keeps the whole text, so success
    // and failure rows share one comparison.
    EXPECT_EQ(v1.substr(0, v1.find(':')), row.expected) << v1;
    // Both versions must give the same answer down to the message text, which also holds them to
    // the same order of failures.
    EXPECT_EQ(v2, v1);
    if (row.expected == "UNSUPPORTED_FILE_TYPE") {
      EXPECT_NE(v1.find(l.at("f")), std::string::npos) << v1;
    }
    if (row.expected == "INVALID_PATH") {
      EXPECT_NE(v1.find("Workspace status depth exceeds 1024"), std::string::npos) << v1;
    }
  }
}

// An observation of untracked entries only, named by their paths.
WorkspaceStatusObservation observation_of(const std::vector<std::string>& paths,
                                          const capture_policy::CapturePolicy& policy) {
  // The values are positional and must follow the order in which the observation declares its
  // members. The ids are computed from fixed seeds, so the projection can be tested without a
  // repository or a root on disk.
  WorkspaceStatusObservation o{policy,
                               {},
                               {},
                               {},
                               test::workspace_of(0x11),
                               history::RunId::from_digest(digest::Digest{1}),
                               id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "base"),
                               id::ObjectId::for_payload(id::ObjectKind::Tree, "root")};
  // The callers pass their paths in byte order already, and entries are appended in the order
  // given.
  for (const std::string& path : paths) o.metadata_entries.push_back({path, WorkspaceEntryKind::File});
  return o;
}

std::string page_facts(const Result<WorkspaceStatusDocument>& r) {
  if (!r) return coded(r);
  const WorkspaceStatusPage& p = r->page.value();
  std::string paths;
  // A path is shortened to its first character and its length, so a path of 100,000 bytes prints
  // as "a100000" and a failed comparison stays readable.
  for (const auto& e : *r->entries) paths += e.path.substr(0, 1) + std::to_string(e.path.size()) + " ";
  return paths + "returned " + std::to_string(p.returned) + " total " + std::to_string(p.total) +
         (p.truncated ? " truncated" : "") + " next " + (p.next_offset ? std::to_string(*p.next_offset) : "null") +
         " bytes " + std::to_string(p.raw_path_bytes);
}

TEST(WorkspaceStatusProjection, PagesByCountAndByPathBytes) {
  const auto nothing = capture_policy::CapturePolicy::make({}, {}).value();
  const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
  const std::string big(100'000, 'x');
  // Three long paths of 100,000 bytes: two fill 200,000 of the 262,144-byte
  // budget, the third does not fit.
  const std::vector<std::string> long_paths = {"a" + big.substr(1), "b" + big.substr(1), "c" + big.substr(1)};
  struct Row {
    const char* name;
    std::vector<std::string> paths;
    WorkspaceStatusPageRequest request;
    std::string expected;
  };
  const auto all = WorkspaceStatusEntries::All;
  // Where entries remain, the next offset is the offset plus the number returned, 2 + 2 = 4 for
  // the middle page; otherwise it is null. An offset at or past the total gives an empty page and
  // no error. An entry too large for any page is an error once it would come first, since an empty
  // page with an unchanged offset would never let a pager advance.
  const Row rows[] = {
      {"first page", five, {.limit = 2, .selection = all}, "a1 b1 returned 2 total 5 truncated next 2 bytes 2"},
      {"middle page", five, {.offset = 2, .limit = 2, .selection = all},
       "c1 d1 returned 2 total 5 truncated next 4 bytes 2"},
      {"last page", five, {.offset = 4, .limit = 2, .selection = all}, "e1 returned 1 total 5 next null bytes 1"},
      {"exactly full", five, {.limit = 5, .selection = all}, "a1 b1 c1 d1 e1 returned 5 total 5 next null bytes 5"},
      {"offset at total", five, {.offset = 5, .selection = all}, "returned 0 total 5 next null bytes 0"},
      {"offset past total", five, {.offset = 900, .selection = all}, "returned 0 total 5 next null bytes 0"},
      {"the byte budget ends the page before the limit", long_paths, {.limit = 10, .selection = all},
       "a100000 b100000 returned 2 total 3 truncated next 2 bytes 200000"},
      {"the next page starts where it ended", long_paths, {.offset = 2, .limit = 10, .selection = all},
       "c100000 returned 1 total 3 next null bytes 100000"},
      {"one entry larger than a whole page", {std::string(262'145, 'y')}, {.selection = all},
       "QUERY_LIMIT_EXCEEDED: query bound `workspace_status_entry_path_bytes` is 262145, maximum 262144"},
      {"one entry of exactly a whole page", {std::string(262'144, 'y')}, {.selection = all},
       "y262144 returned 1 total 1 next null bytes 262144"},
      {"a too large entry behind the page is only counted", {"a", std::string(262'145, 'y')},
       {.limit = 1, .selection = all}, "a1 returned 1 total 2 truncated next 1 bytes 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(page_facts(project_workspace_status(observation_of(row.paths, nothing), row.request)), row.expected);
  }
}

TEST(WorkspaceStatusProjection, MatchingScopesCountTowardsThePathBytes) {
  const auto policy =
      capture_policy::CapturePolicy::make({}, {ExcludedScope::prefix("build").value()}).value();
  const auto doc = project_workspace_status(observation_of({"build", "build/a", "z"}, policy),
                                            {.selection = WorkspaceStatusEntries::All});
  // The scope is counted once for each entry it matches: "build" costs 5 + 5, "build/a" 7 + 5 and
  // "z" only 1, which gives 23.
  EXPECT_EQ(page_facts(doc), "b5 b7 z1 returned 3 total 3 next null bytes 23");
}

TEST(WorkspaceStatusProjection, GitPathsAreNowhere) {
  const auto policy = capture_policy::CapturePolicy::from_persisted_parts({".git", ".git/x", "f"}, {}).value();
  // Only a root `.git` and what lies below it is dropped, from the policy as well as from the
  // scan. ".gitignore" merely shares the prefix and "sub/.git" isn't at the root, so both stay;
  // with "sub" they are the three untracked paths, and "f" is the only tracked one left.
  auto o = observation_of({".git", ".git/y", ".gitignore", "sub", "sub/.git"}, policy);
  const auto doc = project_workspace_status(o, {.selection = WorkspaceStatusEntries::All});
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(shown(doc->counts), "1/0/1/0 changed 0 untracked 3 excluded 0 all 4");
  EXPECT_EQ(listed(*doc),
            ".gitignore untracked - - file\nf tracked absent - -\nsub untracked - - file\nsub/.git untracked - - file\n");
}

TEST(WorkspaceStatusProjection, FingerprintIgnoresTheRequestAndGuardsTheAnswer) {
  const auto nothing = capture_policy::CapturePolicy::make({}, {}).value();
  const WorkspaceStatusObservation o = observation_of({"a", "b"}, nothing);
  const auto first = project_workspace_status(o, {});
  ASSERT_TRUE(first);
  // Offset, limit and selection only choose what is shown. If they entered the fingerprint, a
  // pager could not pass the value from one page on to the next.
  for (const auto& request : {WorkspaceStatusPageRequest{.offset = 1, .limit = 1, .selection = WorkspaceStatusEntries::All},
                              WorkspaceStatusPageRequest{.selection = WorkspaceStatusEntries::Changed}}) {
    const auto again = project_workspace_status(o, request);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->observation_fingerprint, first->observation_fingerprint);
  }
  // Each input of the fingerprint changes it.
  const std::vector<std::pair<const char*, std::function<void(WorkspaceStatusObservation&)>>> changes = {
      {"a path renamed", [](WorkspaceStatusObservation& x) { x.metadata_entries[1].path = "c"; }},
      {"a kind changed", [](WorkspaceStatusObservation& x) { x.metadata_entries[1].kind = WorkspaceEntryKind::Symlink; }},
      {"an entry more", [](WorkspaceStatusObservation& x) { x.metadata_entries.push_back({"z", WorkspaceEntryKind::File}); }},
      {"another projected root", [](WorkspaceStatusObservation& x) {
         x.projected_root_tree_id = id::ObjectId::for_payload(id::ObjectKind::Tree, "other");
       }},
      {"another baseline", [](WorkspaceStatusObservation& x) {
         x.baseline = id::ObjectId::for_payload(id::ObjectKind::Checkpoint, "other");
       }},
      {"another policy", [](WorkspaceStatusObservation& x) {
         x.capture_policy = capture_policy::CapturePolicy::make({"a"}, {}).value();
       }},
      {"another Workspace", [](WorkspaceStatusObservation& x) { x.workspace_id = test::workspace_of(0x12); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Every change starts from a fresh copy of the same observation, so a differing fingerprint is
    // due to that one change and not to those before it.
    WorkspaceStatusObservation changed = o;
    change(changed);
    const WorkspaceObservationFingerprint now = observation_fingerprint(changed);
    EXPECT_NE(now, first->observation_fingerprint);
    // The guard works without a selection too: this request sets only the expected fingerprint and
    // is still refused, with both values in the message.
    EXPECT_EQ(coded(project_workspace_status(changed, {.expected_observation = first->observation_fingerprint})),
              "WORKSPACE_OBSERVATION_CHANGED: Workspace " + changed.workspace_id.to_string() +
                  " observation changed (expected " + first->observation_fingerprint.to_string() + ", actual " +
                  now.to_string() + ")");
  }
  // The same expectation against the untouched observation succeeds, so the refusals above come
  // from the mismatch and not from passing an expectation at all.
  EXPECT_TRUE(project_workspace_status(o, {.expected_observation = first->observation_fingerprint}));
}

// The fingerprint is BLAKE3 over these exact bytes; a pager of another build
// passes it back, so its layout may not drift.
TEST(WorkspaceStatusProjection, FingerprintLayout) {
  const auto nothing = capture_policy::CapturePolicy::make({}, {}).value();
  WorkspaceStatusObservation o = observation_of({"ab"}, nothing);
  o.metadata_entries[0].kind = WorkspaceEntryKind::Directory;
  digest::Hasher h;
  const auto text = [&](const std::string& t) {
    // Each text is preceded by its length as eight bytes, highest first, so "ab" is hashed as
    // seven zero bytes, a 2 and then the two letters. The prefix marks where a text ends, so bytes
    // can't move from one field to its neighbour and leave the digest the same.
    for (int shift = 56; shift >= 0; shift -= 8) h.u8(static_cast<std::uint8_t>(t.size() >> shift));
    h.update(t);
  };
  text("quorl:workspace-status-observation:v1");
  text(o.workspace_id.to_string());
  text(o.run_id.to_string());
  text(o.baseline.to_string());
  text(nothing.id().to_string());
  text(o.projected_root_tree_id.to_string());
  // This is the number of metadata entries, one, in the same eight-byte form. The explicit length
  // is needed because a string built from the bare literal would end at its first zero byte and be
  // empty.
  h.update(std::string("\0\0\0\0\0\0\0\x01", 8));
  text("ab");
  // An entry is its path followed by one byte for its kind, and Directory is 2. Renumbering the
  // kinds would change fingerprints that pagers already hold.
  h.u8(2);
  EXPECT_EQ(observation_fingerprint(o).bytes, h.finish());
}

TEST(WorkspaceStatus, FingerprintFollowsWhatIsObservable) {
  struct Row {
    const char* name;
    std::function<void(StatusLab&)> edit;
    bool changes;
  };
  // The tracked file goes from "edited" to "again", so its path, kind and status stay the same and
  // only the projected root Tree can reveal the edit. The excluded file's content is in no input
  // of the fingerprint, so rewriting it changes nothing, while creating, removing or retyping an
  // entry does.
  const Row rows[] = {
      {"nothing", [](StatusLab&) {}, false},
      {"content of a tracked file", [](StatusLab& l) { write_file(l.at("f"), "again"); }, true},
      {"content of an excluded file", [](StatusLab& l) { write_file(l.at("secret"), "other secret"); }, false},
      {"an entry created", [](StatusLab& l) { write_file(l.at("another"), ""); }, true},
      {"an entry removed", [](StatusLab& l) { std::filesystem::remove(l.at("new")); }, true},
      {"an entry retyped", [](StatusLab& l) {
         std::filesystem::remove(l.at("new"));
         make_dir(l.at("new"));
       }, true},
      {"the policy", [](StatusLab& l) {
         // The update must name the policy it replaces, and mixed() has already recorded one, so
         // its id is read from the history first. The new policy differs only in also tracking
         // "new"; the disk stays untouched.
         const auto before = l.snapshot().latest_workspace_capture_state(l.repo(), l.road.run, l.ours).value();
         l.set_policy_with({"f", "keep", "missing", "new"}, {ExcludedScope::prefix("build").value(),
                                                             ExcludedScope::exact("secret").value()},
                           before.capture_policy_id);
       }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StatusLab l;
    mixed(l);
    const auto first = l.page({.selection = WorkspaceStatusEntries::Changed});
    ASSERT_TRUE(first) << first.error().message();
    row.edit(l);
    // The second request uses another limit than the first, as a pager may, so only the edit can
    // decide whether the fingerprint is still accepted.
    const auto again = l.page({.limit = 1, .expected_observation = first->observation_fingerprint,
                               .selection = WorkspaceStatusEntries::Changed});
    if (!row.changes) {
      EXPECT_EQ(coded(again), "ok");
      continue;
    }
    // The refused call returns no document, so the current fingerprint is fetched by a request
    // without an expectation, to fill in the "actual" part of the message.
    const auto actual = l.page();
    ASSERT_TRUE(actual) << actual.error().message();
    EXPECT_EQ(coded(again), "WORKSPACE_OBSERVATION_CHANGED: Workspace " + l.ours.to_string() +
                                " observation changed (expected " + first->observation_fingerprint.to_string() +
                                ", actual " + actual->observation_fingerprint.to_string() + ")");
  }
}

}  // namespace status_test
}  // namespace
}  // namespace quorl::workspace
