#include "checkpoint/source/capture_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "base/process_memory.hpp"
#include "capture_policy/capture_policy.hpp"
#include "checkpoint/source_fixture.hpp"
#include "error/error.hpp"
#include "object/typed/typed_object.hpp"
#include "store/batch.hpp"
#include "support/bytes.hpp"
#include "support/messages.hpp"
#include "support/race.hpp"
#include "support/result.hpp"
#include "support/timestamp_tick.hpp"

namespace quorl::checkpoint {
namespace {
namespace capture_walk_test {

using test::SourceFixture;
using unix_fs::fault::ReadStep;
using quorl::test::outcome;
using quorl::test::unhex;

// Walks `path` as the starting directory.
Result<id::ObjectId> walk(const SourceFixture& fx, const std::string& path, CaptureTraversal& traversal,
                          bool root = true, std::string_view repository_path = "") {
  return capture_directory(fx.repo(), SourceFixture::open(path), path, root, repository_path, traversal);
}

Result<id::ObjectId> identify(const SourceFixture& fx, const std::string& path, CaptureOptions options = {}) {
  CaptureTraversal traversal{.options = options};
  traversal.options.identify_only = true;
  return walk(fx, path, traversal);
}

// The collected repository paths, in the order the walk collected them.
std::vector<std::string> collected_paths(const CaptureTraversal& traversal) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : traversal.entries) paths.push_back(path);
  return paths;
}

using test::build_sample;
using quorl::test::source_changed;

// The sample's identities, computed with b3sum over the domain text, one
// zero byte and the canonical payloads written out below.
constexpr std::string_view kBlobHello = "dc29f8f4f8a21012776b275f002b4d1b761e404761a8053ae58cdf751a28d34d";
constexpr std::string_view kBlobScript = "2ed683fddb9d266ef2ccd09074245fe4803c06b9578b89a1b4520510c1470644";
constexpr std::string_view kBlobLinkTarget = "f462e33c29198e06b5002b2d12f22779c66cbaec7825e1226b7450fda5dd2c82";
constexpr std::string_view kBlobB = "40da65bb2f481b3bc7925b80ca10a7925f1c7d4c34e688b7d5cc35d264f8cde8";
constexpr std::string_view kTreeEmpty = "476eba7e03ab1a24d5f4b242b6e29d391a13fd62b8f262eae50fe31c3308e4de";
constexpr std::string_view kTreeSub = "59552cea5a2a5bf6d8438861dd5d75dfa8d562c9653f36f908e8d69a2b147af2";
constexpr std::string_view kTreeRoot = test::kSampleTree;

TEST(CaptureWalk, TreeIdentitiesMatchAnIndependentComputation) {
  // Each Tree: u32 count; per entry u32 name length, name, kind (1 file,
  // 2 directory, 3 link), flags (1 executable), the child's 32 digest bytes.
  const std::string empty = unhex("00000000");
  const std::string sub = unhex("00000001" "00000001 62 01 00") + unhex(kBlobB);
  const std::string root = unhex("00000005") +                                              //
                           unhex("00000005 612e747874 01 00") + unhex(kBlobHello) +         // a.txt
                           unhex("00000005 656d707479 02 00") + unhex(kTreeEmpty) +         // empty
                           unhex("00000004 6c696e6b 03 00") + unhex(kBlobLinkTarget) +      // link
                           unhex("00000003 72756e 01 01") + unhex(kBlobScript) +            // run
                           unhex("00000003 737562 02 00") + unhex(kTreeSub);                // sub
  // The payloads above are the ones the literal digests were computed over.
  EXPECT_EQ(id::encode_hex(digest::domain_hash("quorl:tree:v1", empty)), kTreeEmpty);
  EXPECT_EQ(id::encode_hex(digest::domain_hash("quorl:tree:v1", sub)), kTreeSub);
  EXPECT_EQ(id::encode_hex(digest::domain_hash("quorl:tree:v1", root)), kTreeRoot);

  SourceFixture fx;
  build_sample(fx);
  const std::size_t objects_before = fx.stored_objects();
  CaptureTraversal identifying{.options = {.identify_only = true}};
  auto identified = walk(fx, fx.src(), identifying);
  ASSERT_TRUE(identified) << identified.error().message();
  EXPECT_EQ(identified->to_string(), "tree:v1:b3:" + std::string(kTreeRoot));
  EXPECT_EQ(identifying.stats, (CaptureStats{.regular_files = 3, .directories = 3, .symlinks = 1, .file_bytes = 17}));
  EXPECT_EQ(fx.stored_objects(), objects_before);

  // Storing gives the same identity and stores four Blobs and three Trees,
  // each Tree readable with exactly the entries above.
  CaptureTraversal storing;
  EXPECT_EQ(walk(fx, fx.src(), storing).value(), *identified);
  EXPECT_EQ(storing.stats, (CaptureStats{.regular_files = 3,
                                         .directories = 3,
                                         .symlinks = 1,
                                         .file_bytes = 17,
                                         .objects_written = 7,
                                         .objects_reused = 0}));
  EXPECT_EQ(fx.stored_objects(), objects_before + 7);
  EXPECT_EQ(fx.repo().objects.canonical_payload(*identified).value(), root);

  CaptureTraversal again;
  EXPECT_EQ(walk(fx, fx.src(), again).value(), *identified);
  EXPECT_EQ(again.stats.objects_written, 0u);
  EXPECT_EQ(again.stats.objects_reused, 7u);
}

TEST(CaptureWalk, IdenticalFilesAndDirectoriesAreStoredOnce) {
  SourceFixture fx;
  test::write_file(fx.src("x"), "same");
  test::write_file(fx.src("y"), "same");
  for (const char* d : {"d1", "d2"}) {
    test::make_dir(fx.src(d));
    test::write_file(fx.src(std::string(d) + "/f"), "z");
  }
  CaptureTraversal traversal;
  ASSERT_TRUE(walk(fx, fx.src(), traversal));
  // "z" and d1's Tree are written, then met again in d2; "same" likewise.
  EXPECT_EQ(traversal.stats.objects_written, 4u);
  EXPECT_EQ(traversal.stats.objects_reused, 3u);
}

// A top-level ".git" is left out unless modes are verified, a top-level
// ".quorl" is left out or refused, and neither name is special below the
// top, nor in another case or with a suffix.
TEST(CaptureWalk, ReservedNamesAtTheTopOnly) {
  SourceFixture fx;
  test::make_dir(fx.src(".git"));
  test::write_file(fx.src(".git/config"), "c");
  test::make_dir(fx.src(".quorl"));
  test::write_file(fx.src(".quorl/format"), "f");
  test::write_file(fx.src(".GIT"), "u");
  test::write_file(fx.src(".gitignore"), "g");
  test::make_dir(fx.src("sub"));
  test::make_dir(fx.src("sub/.git"));
  test::write_file(fx.src("sub/.git/HEAD"), "h");
  test::make_dir(fx.src("sub/.quorl"));
  const NameSet skipped = {"sub", ".gitignore", ".git"};
  struct Case {
    const char* what;
    bool root;
    CaptureOptions options;
    std::string expected;
  };
  const std::string nested = "sub/.git/HEAD sub/.git sub/.quorl sub";
  const Case cases[] = {
      {"root", true, {}, ".GIT .gitignore " + nested},
      {"not a root", false, {}, ".GIT .git/config .git .gitignore .quorl/format .quorl " + nested},
      {"root refusing .quorl", true, {.reject_reserved_root_entry = true},
       "invalid repository path at " + fx.src(".quorl") + ": Workspace root contains reserved `.quorl` entry"},
      {"root with modes verified", true, {.materialized_root_mode = 0755}, ".GIT .git/config .git .gitignore " + nested},
      {"root with skipped names", true, {.skipped_root_names = &skipped}, ".GIT"},
      {"skipped names below no root", false, {.skipped_root_names = &skipped},
       ".GIT .git/config .git .gitignore .quorl/format .quorl " + nested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureTraversal traversal{.options = c.options, .collect = true};
    traversal.options.identify_only = true;
    auto r = walk(fx, fx.src(), traversal, c.root);
    std::string paths;
    for (const auto& p : collected_paths(traversal)) paths += (paths.empty() ? "" : " ") + p;
    EXPECT_EQ(r ? paths : outcome(r), c.expected);
  }
}

TEST(CaptureWalk, EntriesThatCannotBeCapturedFailTheWholeWalk) {
  struct Case {
    const char* what;
    std::function<void(const SourceFixture&)> build;
    std::string code;
    std::function<std::string(const SourceFixture&)> message;
  };
  const Case cases[] = {
      {"a FIFO sorting last", [](auto& fx) { test::make_fifo(fx.src("sub/zz")); }, "UNSUPPORTED_FILE_TYPE",
       [](auto& fx) { return "unsupported filesystem entry at " + fx.src("sub/zz"); }},
      {"a file over 64 MiB", [](auto& fx) { test::sparse_file(fx.src("sub/big"), 67'108'865); }, "PAYLOAD_TOO_LARGE",
       [](auto&) { return std::string("payload is too large: 67108865 bytes (maximum 67108864)"); }},
      {"a link target of 1,024 bytes", [](auto& fx) { test::make_link(fx.src("sub/l"), std::string(1024, 'x')); },
       "INVALID_TREE",
       [](auto&) { return std::string("invalid Tree object: symbolic link target is 1024 bytes; supported maximum is 1023"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourceFixture fx;
    test::write_file(fx.src("a"), "a");
    test::make_dir(fx.src("sub"));
    test::write_file(fx.src("sub/f"), "f");
    c.build(fx);
    CaptureTraversal traversal;
    EXPECT_EQ(outcome(walk(fx, fx.src(), traversal), c.code), c.message(fx));
  }
}

// How a run of the failure tables treats objects.
enum class Objects { Identified, Stored, Staged };

// The traversal of one run: staged objects go to `batch`, started here
// (none where the file system cannot have one).
CaptureTraversal traversal_for(const SourceFixture& fx, Objects objects, std::size_t threads,
                               std::unique_ptr<store::WriteBatch>& batch) {
  if (objects == Objects::Staged) batch = store::WriteBatch::start(fx.repo().objects);
  return CaptureTraversal{.options = {.identify_only = objects == Objects::Identified, .threads = threads},
                          .batch = batch.get()};
}

// Runs `body` for every case, identifying, storing object by object and
// staging in a write batch, on one thread and on four, each run traced.
template <class Case, std::size_t N, class Body>
void for_each_run(const Case (&cases)[N], Body body) {
  for (Objects objects : {Objects::Identified, Objects::Stored, Objects::Staged})
    for (const Case& c : cases)
      for (std::size_t threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads, objects "
                                        << static_cast<int>(objects));
        body(c, objects, threads);
      }
}

// Files are read on several threads, yet of two failing entries the one the
// walk meets first is reported, whichever is read first and whether the
// failure is found by the walk itself (a FIFO) or while reading (a link
// target too long, a file too large). One thread and four agree.
TEST(CaptureWalk, OfTwoFailuresTheFirstInWalkOrderIsReported) {
  const auto link = [](std::size_t bytes) {
    return [bytes](const SourceFixture& fx, const std::string& name) {
      test::make_link(fx.src(name), std::string(bytes, 'x'));
    };
  };
  const auto fifo = [](const SourceFixture& fx, const std::string& name) { test::make_fifo(fx.src(name)); };
  const auto big = [](const SourceFixture& fx, const std::string& name) {
    test::sparse_file(fx.src(name), 67'108'865);
  };
  const std::string long_link = "invalid Tree object: symbolic link target is 1024 bytes; supported maximum is 1023";
  const std::string longer_link = "invalid Tree object: symbolic link target is 1025 bytes; supported maximum is 1023";
  struct Case {
    const char* what;
    std::function<void(const SourceFixture&, const std::string&)> first;
    std::function<void(const SourceFixture&, const std::string&)> second;
    std::string code;
    std::function<std::string(const SourceFixture&)> message;
  };
  const Case cases[] = {
      {"two reads fail", link(1024), link(1025), "INVALID_TREE", [&](auto&) { return long_link; }},
      {"two reads fail, the other way round", link(1025), link(1024), "INVALID_TREE",
       [&](auto&) { return longer_link; }},
      {"the walk fails before a read", fifo, link(1024), "UNSUPPORTED_FILE_TYPE",
       [](auto& fx) { return "unsupported filesystem entry at " + fx.src("d/f10"); }},
      {"a read fails before the walk", link(1024), fifo, "INVALID_TREE", [&](auto&) { return long_link; }},
      {"a file too large before a link", big, link(1024), "PAYLOAD_TOO_LARGE",
       [](auto&) { return std::string("payload is too large: 67108865 bytes (maximum 67108864)"); }},
  };
  for_each_run(cases, [&](const auto& c, Objects objects, std::size_t threads) {
    SourceFixture fx;
    test::make_dir(fx.src("d"));
    for (int i = 0; i < 40; ++i) {
      const std::string name = "d/f" + std::to_string(10 + i);
      if (i == 0)
        c.first(fx, name);
      else if (i == 20)
        c.second(fx, name);
      else
        test::write_file(fx.src(name), std::string(static_cast<std::size_t>(1000 * i), 'a' + i % 26));
    }
    std::unique_ptr<store::WriteBatch> batch;
    CaptureTraversal traversal = traversal_for(fx, objects, threads, batch);
    EXPECT_EQ(outcome(walk(fx, fx.src(), traversal), c.code), c.message(fx));
  });
}

// A failure among the files named before a subdirectory, found while they
// are read on other threads, comes before any failure inside it, whether
// the walk meets that one itself or a read does.
TEST(CaptureWalk, AFailureBeforeASubdirectoryComesBeforeOneInsideIt) {
  const std::string long_link = "invalid Tree object: symbolic link target is 1024 bytes; supported maximum is 1023";
  struct Case {
    const char* what;
    bool root_link_too_long;
    std::string code;
    std::function<std::string(const SourceFixture&)> message;
  };
  const Case cases[] = {
      {"a read before the subdirectory fails", true, "INVALID_TREE", [&](auto&) { return long_link; }},
      {"only the walk fails, inside", false, "UNSUPPORTED_FILE_TYPE",
       [](auto& fx) { return "unsupported filesystem entry at " + fx.src("d/f5"); }},
  };
  for_each_run(cases, [&](const auto& c, Objects objects, std::size_t threads) {
    SourceFixture fx;
    for (int i = 0; i < 20; ++i)
      test::write_file(fx.src("c" + std::to_string(10 + i)), std::string(static_cast<std::size_t>(500 * i), 'c'));
    if (c.root_link_too_long) test::make_link(fx.src("c30"), std::string(1024, 'x'));
    test::make_dir(fx.src("d"));
    for (int i = 0; i < 10; ++i) test::write_file(fx.src("d/f" + std::to_string(i)), std::to_string(i));
    for (const char* replaced : {"d/f5", "d/f7"}) ASSERT_EQ(::unlink(fx.src(replaced).c_str()), 0);
    test::make_fifo(fx.src("d/f5"));
    test::make_link(fx.src("d/f7"), std::string(1025, 'y'));
    std::unique_ptr<store::WriteBatch> batch;
    CaptureTraversal traversal = traversal_for(fx, objects, threads, batch);
    EXPECT_EQ(outcome(walk(fx, fx.src(), traversal), c.code), c.message(fx));
  });
}

// A tree of many small directories: files before, between and after
// subdirectories, a level of single-file directories under "m" (more than a
// walk keeps open at once while their files are read), empty ones, and
// empty ones named after a file.
void build_many_small_directories(const SourceFixture& fx) {
  for (const char* name : {"a0", "a1", "a2", "d1x", "e0", "e1", "z"}) test::write_file(fx.src(name), std::string(name) + "\n");
  for (int d = 0; d < 3; ++d) {
    const std::string dir = "d" + std::to_string(d);
    test::make_dir(fx.src(dir));
    for (int i = 0; i < 30; ++i)
      test::write_file(fx.src(dir + "/f" + std::to_string(i)),
                       std::string(static_cast<std::size_t>(97 * i), static_cast<char>('a' + (i + d) % 5)));
    test::make_link(fx.src(dir + "/l"), "f1");
  }
  test::make_dir(fx.src("m"));
  for (int d = 0; d < 150; ++d) {
    const std::string dir = "m/" + std::to_string(d);
    test::make_dir(fx.src(dir));
    if (d % 10 == 9) continue;  // empty
    test::write_file(fx.src(dir + "/x"), std::to_string(d % 7));
    if (d % 3 == 0) {
      test::make_dir(fx.src(dir + "/n"));
      test::write_file(fx.src(dir + "/n/y"), std::string(static_cast<std::size_t>(d * 50), 'y'));
    }
    if (d % 5 == 0) test::make_dir(fx.src(dir + "/z"));  // empty, after a file still being read
  }
}

// Any number of threads gives the same identities, counts and collected
// entries as one: identifying (collecting entries or not), storing object by
// object, or staging in a write batch, each into a fresh repository.
TEST(CaptureWalk, ThreadsChangeNoResult) {
  struct Mode {
    const char* what;
    bool identify_only;
    bool collect;
    bool batch;
  };
  const Mode modes[] = {{"identifying", true, true, false},
                        {"identifying, collecting nothing", true, false, false},
                        {"storing", false, true, false},
                        {"staging in a batch", false, true, true}};
  for (const Mode& mode : modes) {
    std::optional<id::ObjectId> first;
    CaptureStats first_stats;
    std::vector<CollectedEntry> first_entries;
    for (std::size_t threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << mode.what);
      SourceFixture fx;
      build_many_small_directories(fx);
      std::unique_ptr<store::WriteBatch> batch;
      if (mode.batch) {
        batch = store::WriteBatch::start(fx.repo().objects);
        if (!batch) GTEST_SKIP() << "no write batch on this file system";
      }
      CaptureTraversal traversal{.options = {.identify_only = mode.identify_only, .threads = threads},
                                 .collect = mode.collect,
                                 .batch = batch.get()};
      auto tree = walk(fx, fx.src(), traversal);
      ASSERT_TRUE(tree) << tree.error().message();
      if (batch) {
        ASSERT_TRUE(batch->commit());
      }
      if (!first) {
        first = *tree;
        first_stats = traversal.stats;
        first_entries = traversal.entries;
        continue;
      }
      EXPECT_EQ(*tree, *first);
      EXPECT_EQ(traversal.stats, first_stats);
      EXPECT_EQ(traversal.entries, first_entries);
    }
  }
}

// However many threads identify or stage a tree of small directories, a
// failed walk reports the failure of one thread walking alone: a read
// failing early, the walk itself failing late, a read failing in the
// directory just before the one where the walk fails (found later on other
// threads), and the budget running out part way.
TEST(CaptureWalk, AFailedWalkEndsWhereOneThreadWouldEnd) {
  struct Case {
    const char* what;
    const char* link_too_long;  // a file replaced by a link whose read fails
    const char* fifo;           // an entry the walk itself refuses
    std::uint64_t budget;
  };
  const Case cases[] = {
      {"a read fails early", "d0/f9z", nullptr, 100'000},
      {"the walk fails late", nullptr, "m/97/w", 100'000},
      {"a read fails just before the walk does", "m/96/x", "m/97/w", 100'000},
      {"a read fails early and the walk late", "d0/f9z", "m/97/w", 100'000},
      {"the budget runs out", nullptr, nullptr, 300},
      // Past the listing of `m`, inside the small directories below it,
      // which other threads enter ahead of the walk with more budget left
      // than the walk has when it reaches them.
      {"the budget runs out in a directory entered ahead", nullptr, nullptr, 401},
      {"the budget runs out one name later", nullptr, nullptr, 402},
      {"the budget runs out deeper in", nullptr, nullptr, 555},
  };
  for (Objects objects : {Objects::Identified, Objects::Staged})
    for (const auto& c : cases) {
      std::optional<std::string> first;
      for (std::size_t threads : {1, 4, 8}) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads, objects "
                                        << static_cast<int>(objects));
        SourceFixture fx;
        build_many_small_directories(fx);
        if (c.link_too_long) {
          ::unlink(fx.src(c.link_too_long).c_str());
          test::make_link(fx.src(c.link_too_long), std::string(1024, 'x'));
        }
        if (c.fifo) test::make_fifo(fx.src(c.fifo));
        std::unique_ptr<store::WriteBatch> batch;
        CaptureTraversal traversal = traversal_for(fx, objects, threads, batch);
        traversal.name_budget = NameBudget{.maximum = c.budget, .bound = "names", .count = 0};
        auto r = walk(fx, fx.src(), traversal);
        ASSERT_FALSE(r);
        std::string failure = std::string(r.error().code()) + " " + r.error().message();
        if (const auto at = failure.find(fx.src()); at != std::string::npos)
          failure.replace(at, fx.src().size(), "SRC");
        if (!first) {
          first = failure;
          continue;
        }
        EXPECT_EQ(failure, *first);
      }
    }
}

// Every capture walks 1,024 levels deep; a bound of 4 shows the same rule.
static_assert(kMaxCaptureDepth == 1024);
static_assert(CaptureOptions{}.max_depth == kMaxCaptureDepth);

TEST(CaptureWalk, DirectoriesNest1024LevelsAndNoMore) {
  SourceFixture fx;
  test::make_dir(fx.src("ok"));
  test::nest_dirs(fx.src("ok"), 4);
  CaptureTraversal traversal{.options = {.identify_only = true, .max_depth = 4}};
  auto deep = walk(fx, fx.src("ok"), traversal);
  ASSERT_TRUE(deep) << deep.error().message();
  EXPECT_EQ(traversal.stats.directories, 5u);

  test::make_dir(fx.src("over"));
  test::nest_dirs(fx.src("over"), 5);
  std::string deepest = fx.src("over");
  for (int i = 0; i < 5; ++i) deepest += "/d";
  EXPECT_EQ(outcome(identify(fx, fx.src("over"), {.max_depth = 4}), "INVALID_PATH"),
            "invalid repository path at " + deepest + ": directory depth exceeds supported maximum 4");
}

// Each directory is listed twice, and every listed name counts, the ones
// left out included: the sample lists a, b, d and .git at the top and c in d.
TEST(CaptureWalk, TheNameBudgetCountsEveryListing) {
  SourceFixture fx;
  test::write_file(fx.src("a"), "a");
  test::write_file(fx.src("b"), "b");
  test::make_dir(fx.src("d"));
  test::write_file(fx.src("d/c"), "c");
  test::make_dir(fx.src(".git"));
  struct Case {
    std::uint64_t maximum;
    std::uint64_t count;
    std::string expected;
  };
  const Case cases[] = {
      {10, 0, "ok"},
      {9, 0, "query bound `names` is 10, maximum 9"},
      {5, 0, "query bound `names` is 6, maximum 5"},
      {2, 0, "query bound `names` is 3, maximum 2"},
      {12, 2, "ok"},
      {12, 3, "query bound `names` is 13, maximum 12"},
      {0, 0, "query bound `names` is 1, maximum 0"},
  };
  for (const auto& c : cases) {
    CaptureTraversal traversal{.options = {.identify_only = true},
                               .name_budget = NameBudget{.maximum = c.maximum, .bound = "names", .count = c.count}};
    auto r = walk(fx, fx.src(), traversal);
    EXPECT_EQ(outcome(r, "QUERY_LIMIT_EXCEEDED"), c.expected) << c.maximum << " " << c.count;
    if (r) {
      EXPECT_EQ(traversal.name_budget->count, c.count + 10);
    }
  }
}

TEST(CaptureWalk, APolicyWalksOnlyTrackedPaths) {
  SourceFixture fx;
  test::make_dir(fx.src("a"));
  test::write_file(fx.src("a/x"), "x");
  test::write_file(fx.src("a/y"), "y");
  test::make_fifo(fx.src("a/fifo"));  // untracked, so never inspected
  test::write_file(fx.src("b"), "b");
  test::write_file(fx.src("c"), "c");
  test::make_dir(fx.src("d"));
  test::write_file(fx.src("d/z"), "z");
  const auto policy =
      capture_policy::CapturePolicy::make({"a", "a/x", "b"}, {capture_policy::ExcludedScope::prefix("d").value()})
          .value();
  CaptureTraversal traversal{.options = {.capture_policy = &policy, .identify_only = true}, .collect = true};
  auto tree = walk(fx, fx.src(), traversal);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(collected_paths(traversal), (std::vector<std::string>{"a/x", "a", "b"}));
  EXPECT_EQ(traversal.stats, (CaptureStats{.regular_files = 2, .directories = 2, .file_bytes = 2}));

  test::make_dir(fx.src("../same"));
  test::make_dir(fx.src("../same/a"));
  test::write_file(fx.src("../same/a/x"), "x");
  test::write_file(fx.src("../same/b"), "b");
  EXPECT_EQ(*tree, identify(fx, fx.temp() + "/same").value());
}

// On several threads the statuses of a directory's names are looked up
// ahead of the walk, yet the file system is asked about exactly the names
// one thread asks about, once each: never about a name the walk leaves out
// (skipped at the top, untracked, excluded), even in a directory large
// enough to be looked up ahead.
TEST(CaptureWalk, TheLookAheadAsksAboutExactlyTheNamesTheWalkAsksAbout) {
  SourceFixture fx;
  std::vector<std::string> tracked;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(10 + i);
    test::write_file(fx.src(name), name);
    if (i % 3 != 0) tracked.push_back(name);  // the rest untracked
  }
  test::write_file(fx.src("skipped"), "s");
  test::make_dir(fx.src("a"));
  for (int i = 0; i < 40; ++i) test::write_file(fx.src("a/g" + std::to_string(10 + i)), "g");
  tracked.push_back("a");
  for (int i = 0; i < 40; i += 2) tracked.push_back("a/g" + std::to_string(10 + i));
  test::make_dir(fx.src("x"));  // excluded whole
  for (int i = 0; i < 40; ++i) test::write_file(fx.src("x/h" + std::to_string(i)), "h");
  const auto policy =
      capture_policy::CapturePolicy::make(tracked, {capture_policy::ExcludedScope::prefix("x").value()}).value();
  const NameSet skipped = {"skipped"};

  std::optional<std::multiset<std::string>> one_thread;
  for (std::size_t threads : {1, 4, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::multiset<std::string> asked;
    unix_fs::fault::observe_reads([&](ReadStep step, std::string_view name) {
      if (step == ReadStep::Lstat) asked.emplace(name);
    });
    CaptureTraversal traversal{
        .options = {.capture_policy = &policy, .skipped_root_names = &skipped, .identify_only = true,
                    .threads = threads}};
    auto tree = walk(fx, fx.src(), traversal);
    unix_fs::fault::observe_reads({});
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(traversal.stats.regular_files, 26u + 20u);
    EXPECT_FALSE(asked.contains("skipped"));
    EXPECT_FALSE(asked.contains("x"));
    EXPECT_FALSE(asked.contains("f10"));
    EXPECT_FALSE(asked.contains("g11"));
    if (!one_thread)
      one_thread = asked;
    else
      EXPECT_EQ(asked, *one_thread);
  }
}

TEST(CaptureWalk, ExactModesAreVerifiedWhenAsked) {
  struct Case {
    const char* what;
    std::function<void(const SourceFixture&)> change;
    std::function<std::string(const SourceFixture&)> expected;
  };
  auto bad = [](std::string path, std::string text) { return "invalid repository path at " + path + ": " + text; };
  const Case cases[] = {
      {"as materialised", [](auto&) {}, [](auto&) { return std::string("ok"); }},
      {"root mode", [](auto& fx) { ::chmod(fx.src().c_str(), 0755); },
       [&](auto& fx) { return bad(fx.src(), "materialized directory mode is 755, expected 700"); }},
      {"directory mode", [](auto& fx) { ::chmod(fx.src("sub").c_str(), 0700); },
       [&](auto& fx) { return bad(fx.src("sub"), "materialized directory mode is 700, expected 755"); }},
      {"file mode", [](auto& fx) { ::chmod(fx.src("sub/f").c_str(), 0600); },
       [&](auto& fx) { return bad(fx.src("sub/f"), "materialized file mode is 600, expected 644"); }},
      {"executable mode", [](auto& fx) { ::chmod(fx.src("x").c_str(), 0744); },
       [&](auto& fx) { return bad(fx.src("x"), "materialized file mode is 744, expected 755"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourceFixture fx;
    ASSERT_EQ(::chmod(fx.src().c_str(), 0700), 0);
    test::make_dir(fx.src("sub"));
    test::write_file(fx.src("sub/f"), "f", 0644);
    test::write_file(fx.src("x"), "x", 0755);
    test::make_link(fx.src("l"), "x");
    c.change(fx);
    EXPECT_EQ(outcome(identify(fx, fx.src(), {.materialized_root_mode = 0700})), c.expected(fx));
  }
}

TEST(CaptureWalk, ACeilingOnTheCountsFailsAtTheEntryThatPassesIt) {
  SourceFixture fx;
  test::write_file(fx.src("a"), "aaaa");
  test::make_link(fx.src("b"), "a");
  test::make_dir(fx.src("c"));
  test::write_file(fx.src("c/d"), "dd");
  struct Case {
    StatsCeiling ceiling;
    std::string failing;  // "" for success
  };
  const Case cases[] = {
      {{2, 2, 1, 6}, ""},
      {{1, 2, 1, 6}, "c/d"},
      {{2, 1, 1, 6}, "c"},
      {{2, 2, 0, 6}, "b"},
      {{2, 2, 1, 5}, "c/d"},
      {{2, 2, 1, 3}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    auto r = identify(fx, fx.src(), {.stats_ceiling = &c.ceiling});
    EXPECT_EQ(outcome(r), c.failing.empty() ? "ok" : source_changed(fx.src(c.failing)));
  }
}

TEST(CaptureWalk, CollectedEntriesFollowTheWalkBelowTheGivenPath) {
  SourceFixture fx;
  test::make_dir(fx.src("a"));
  test::write_file(fx.src("a/b"), "b");
  test::write_file(fx.src("a.txt"), "t", 0755);
  test::make_link(fx.src("l"), "a.txt");
  CaptureTraversal traversal{.options = {.identify_only = true}, .collect = true};
  ASSERT_TRUE(walk(fx, fx.src(), traversal, false, "top"));
  const auto blob = [](std::string_view bytes) { return id::ObjectId::for_payload(id::ObjectKind::Blob, bytes); };
  const object::Tree a = object::Tree::make({object::TreeEntry::make("b", object::EntryKind::File, false, blob("b")).value()}).value();
  using K = object::EntryKind;
  const std::vector<CollectedEntry> expected = {
      {"top/a/b", object::TreeEntry::make("b", K::File, false, blob("b")).value()},
      {"top/a", object::TreeEntry::make("a", K::Directory, false, a.id()).value()},
      {"top/a.txt", object::TreeEntry::make("a.txt", K::File, true, blob("t")).value()},
      {"top/l", object::TreeEntry::make("l", K::Symlink, false, blob("a.txt")).value()},
  };
  EXPECT_EQ(traversal.entries, expected);
}

// A writer acting at one point of the walk. Whatever it changes, the walk
// ends with SourceChanged at the entry or directory it changed, never with a
// Tree that mixes the states before and after.
// Every directory listed again at its completion, for one scope.
struct ListedTwice {
  ListedTwice() { set_settled_listings_ignored(true); }
  ~ListedTwice() { set_settled_listings_ignored(false); }
  ListedTwice(const ListedTwice&) = delete;
  ListedTwice& operator=(const ListedTwice&) = delete;
};

TEST(CaptureWalk, ConcurrentChangesEndInSourceChanged) {
  // Some races below are placed at a directory's second listing.
  const ListedTwice listed_twice;
  struct Case {
    const char* what;
    ReadStep step;
    const char* name;
    int nth;
    std::function<void(const SourceFixture&)> act;
    const char* at;  // relative to the source directory; "" for itself
  };
  const Case cases[] = {
      {"file appended before it is opened", ReadStep::OpenRegular, "f", 1,
       [](auto& fx) { test::append_file(fx.src("f"), "+"); }, "f"},
      {"file appended while it is read", ReadStep::Read, "", 1, [](auto& fx) { test::append_file(fx.src("f"), "+"); },
       "f"},
      {"file rewritten between its two status reads", ReadStep::Lstat, "f", 2,
       [](auto& fx) { test::write_file(fx.src("f"), "rewritten, longer"); }, "f"},
      {"file mode changed between its two status reads", ReadStep::Lstat, "f", 2,
       [](auto& fx) { ::chmod(fx.src("f").c_str(), 0755); }, "f"},
      {"file replaced after it was read", ReadStep::Lstat, "f", 2,
       [](auto& fx) {
         test::write_file(fx.src("f.new"), "0123456789");
         ::rename(fx.src("f.new").c_str(), fx.src("f").c_str());
       },
       "f"},
      {"file created in a directory being walked", ReadStep::OpenRegular, "g", 1,
       [](auto& fx) { test::write_file(fx.src("sub/new"), "n"); }, "sub"},
      {"file removed from a walked directory before it completes", ReadStep::List, "", 3,
       [](auto& fx) { ::unlink(fx.src("sub/g").c_str()); }, "sub"},
      {"file created beside a skipped name at the top", ReadStep::List, "", 4,
       [](auto& fx) { test::write_file(fx.src("skipped-too"), "s"); }, ""},
      {"directory moved away while walked", ReadStep::OpenRegular, "h", 1,
       [](auto& fx) { ::rename(fx.src("sub").c_str(), fx.src("moved").c_str()); }, "sub"},
      {"directory swapped before it is opened", ReadStep::OpenDir, "sub", 1,
       [](auto& fx) {
         ::rename(fx.src("sub").c_str(), fx.src("old").c_str());
         test::make_dir(fx.src("sub"));
       },
       "sub"},
      {"entry removed before its status is read", ReadStep::Lstat, "h", 1,
       [](auto& fx) { ::unlink(fx.src("sub/h").c_str()); }, "sub/h"},
  };
  const NameSet skipped = {"skipped"};
  // Padded, each directory holds enough names for their statuses to be
  // looked up ahead on several threads; alone, too few.
  for (bool padded : {false, true})
  for (std::size_t threads : {1, 4})
  for (bool identify_only : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (identify_only ? ", identifying" : ", storing") << ", "
                                      << threads << " threads" << (padded ? ", padded" : ""));
      SourceFixture fx;
      test::write_file(fx.src("f"), "0123456789");
      test::write_file(fx.src("skipped"), "s");
      test::make_dir(fx.src("sub"));
      test::write_file(fx.src("sub/g"), "g");
      test::write_file(fx.src("sub/h"), "h");
      if (padded)
        for (const char* dir : {"", "sub/"})
          for (int i = 0; i < 40; ++i) test::write_file(fx.src(std::string(dir) + "p" + std::to_string(i)), "p");
      CaptureTraversal traversal{
          .options = {.skipped_root_names = &skipped, .identify_only = identify_only, .threads = threads}};
      test::RaceAt race(c.step, c.name, c.nth, [&] { c.act(fx); });
      const std::string at = *c.at ? fx.src(c.at) : fx.src();
      EXPECT_EQ(outcome(walk(fx, fx.src(), traversal), "SOURCE_CHANGED"), source_changed(at));
    }
  }
}

// A subdirectory changed once it has completed, while the walk reads a
// later entry of its parent, fails the walk: a change within it by the
// final check, which asks whether the name still leads to the very
// directory that was walked, unchanged, though nothing asks about it
// between its completion and that check; a rename of it sooner, by the
// second look at the parent's names.
TEST(CaptureWalk, ADirectoryChangedAfterItCompletedFailsTheWalk) {
  struct Case {
    const char* what;
    std::function<void(const SourceFixture&)> act;
    const char* at;  // relative to the source directory; "" for itself
  };
  const Case cases[] = {
      {"a name added to it", [](auto& fx) { test::write_file(fx.src("a/new"), "n"); }, "a"},
      {"a name removed from it", [](auto& fx) { ::unlink(fx.src("a/g").c_str()); }, "a"},
      {"its mode changed", [](auto& fx) { ::chmod(fx.src("a").c_str(), 0700); }, "a"},
      {"swapped for a copy of itself",
       [](auto& fx) {
         ::rename(fx.src("a").c_str(), fx.src("a.old").c_str());
         test::make_dir(fx.src("a"));
         test::write_file(fx.src("a/g"), "g");
         test::write_file(fx.src("a/h"), "h");
       },
       ""},
      {"moved away", [](auto& fx) { ::rename(fx.src("a").c_str(), fx.src("moved").c_str()); }, ""},
  };
  for (std::size_t threads : {1, 4})
  for (bool identify_only : {true, false})
  for (const auto& c : cases) {
    // On several threads `z` may be read before `a` completes, which then
    // meets the rename itself.
    if (threads > 1 && !*c.at) continue;
    SCOPED_TRACE(testing::Message() << c.what << (identify_only ? ", identifying" : ", storing") << ", " << threads
                                    << " threads");
    SourceFixture fx;
    test::make_dir(fx.src("a"));
    test::write_file(fx.src("a/g"), "g");
    test::write_file(fx.src("a/h"), "h");
    test::write_file(fx.src("z"), "z");
    CaptureTraversal traversal{.options = {.identify_only = identify_only, .threads = threads}};
    // On one thread `a` has completed when `z` is opened. On several, `a`
    // may still be walked then, and a change within it is met there: at `a`
    // or at the name it changed beneath `a`.
    test::RaceAt race(ReadStep::OpenRegular, "z", 1, [&] { c.act(fx); });
    const std::string at = *c.at ? fx.src(c.at) : fx.src();
    const std::string failure = outcome(walk(fx, fx.src(), traversal), "SOURCE_CHANGED");
    if (threads == 1) {
      EXPECT_EQ(failure, source_changed(at));
    } else {
      EXPECT_TRUE(failure == source_changed(at) || failure.starts_with(source_changed(at) + "/")) << failure;
    }
  }
}

// A directory whose times were older than the walk's start by a tick is
// listed once: its unchanged status stands for the second listing, and the
// budget is charged alike. A name added, removed or renamed in it while the
// walk goes on still ends in SourceChanged at that directory, as when it is
// listed again; a directory changed within the tick is listed again.
TEST(CaptureWalk, ASettledDirectoryIsListedOnceAndStillSeesEveryChange) {
  const auto make_tree = [](const SourceFixture& fx) {
    test::write_file(fx.src("f"), "f");
    test::make_dir(fx.src("sub"));
    test::make_dir(fx.src("sub/deeper"));
    test::write_file(fx.src("sub/deeper/i"), "i");
    test::write_file(fx.src("sub/g"), "g");
    test::write_file(fx.src("sub/h"), "h");
    quorl::test::wait_out_granularity(fx.src());
  };
  // The walk's Tree, its budget's count and its listings.
  struct Walked {
    std::string tree;
    std::uint64_t charged = 0;
    int listings = 0;
  };
  const auto walked = [](const SourceFixture& fx, bool twice) {
    std::optional<ListedTwice> listed_twice;
    if (twice) listed_twice.emplace();
    int listings = 0;
    unix_fs::fault::observe_reads([&](ReadStep step, std::string_view) { listings += step == ReadStep::List; });
    CaptureTraversal traversal{.options = {.identify_only = true},
                               .name_budget = NameBudget{.maximum = 1000, .bound = "names"}};
    auto tree = walk(fx, fx.src(), traversal);
    unix_fs::fault::observe_reads({});
    EXPECT_TRUE(tree) << tree.error().message();
    return Walked{tree ? tree->to_string() : "", traversal.name_budget->count, listings};
  };
  {
    SourceFixture fx;
    make_tree(fx);
    const Walked once = walked(fx, false);
    const Walked twice = walked(fx, true);
    EXPECT_EQ(once.tree, twice.tree);
    EXPECT_EQ(once.charged, twice.charged);
    EXPECT_EQ(twice.listings, 6);
    EXPECT_EQ(once.listings, 3);
    // Changed within the tick: that directory alone is listed again.
    test::write_file(fx.src("sub/new"), "n");
    ::unlink(fx.src("sub/new").c_str());
    EXPECT_EQ(walked(fx, false).listings, 4);
  }
  struct Case {
    const char* what;
    std::function<void(const SourceFixture&)> act;
  };
  const Case cases[] = {
      {"name added", [](auto& fx) { test::write_file(fx.src("sub/new"), "n"); }},
      {"name removed", [](auto& fx) { ::unlink(fx.src("sub/g").c_str()); }},
      {"name renamed in place", [](auto& fx) { ::rename(fx.src("sub/g").c_str(), fx.src("sub/g2").c_str()); }},
      {"directory removed", [](auto& fx) {
         ::unlink(fx.src("sub/deeper/i").c_str());
         ::rmdir(fx.src("sub/deeper").c_str());
       }},
  };
  // One thread: every entry before `h` is read when it is opened.
  for (bool twice : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << (twice ? ", listed twice" : ""));
    SourceFixture fx;
    make_tree(fx);
    std::optional<ListedTwice> listed_twice;
    if (twice) listed_twice.emplace();
    CaptureTraversal traversal{.options = {.identify_only = true, .threads = 1}};
    // `sub` has been listed and its first entries walked.
    test::RaceAt race(ReadStep::OpenRegular, "h", 1, [&] { c.act(fx); });
    EXPECT_EQ(outcome(walk(fx, fx.src(), traversal), "SOURCE_CHANGED"), source_changed(fx.src("sub")));
  }
}

// Waits until a change made now gets file times later than those of
// `path`: the kernel stamps times from a clock that moves in ticks, and an
// edit within the tick of the file's last write would leave every time as
// it was.
void wait_for_later_times(const SourceFixture& fx, const std::string& path) {
  const struct stat before = test::lstat_of(path);
  for (;;) {
    test::write_file(fx.src(".tick"), "t");
    const struct stat probe = test::lstat_of(fx.src(".tick"));
    ::unlink(fx.src(".tick").c_str());
    if (probe.st_ctim.tv_sec != before.st_ctim.tv_sec || probe.st_ctim.tv_nsec != before.st_ctim.tv_nsec) return;
    ::usleep(1000);
  }
}

// An editor saving several entries while the walk goes on: each entry it
// touches is unchanged across its own read, yet old entries read before the
// edit and new ones read after it never existed together. Every such walk
// ends with SourceChanged at the first changed entry in walk order.
TEST(CaptureWalk, EditsAcrossTheWalkNeverYieldAMixOfTwoStates) {
  struct Case {
    const char* what;
    std::function<void(const SourceFixture&)> edit;
    const char* at;
    // On several threads the edit may also meet a read or a directory's
    // completion still under way, which names what it meets first: such a
    // case is made on one thread only.
    bool one_thread_only = false;
  };
  const Case cases[] = {
      {"a rewritten in place after its read, z before its read",
       [](auto& fx) {
         test::write_file(fx.src("a"), "new a");
         test::write_file(fx.src("z"), "new z");
       },
       "a"},
      {"a rewritten keeping its size and times",
       [](auto& fx) {
         const struct stat old = test::lstat_of(fx.src("a"));
         test::write_file(fx.src("a"), "A-new");
         const struct timespec times[2] = {old.st_atim, old.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, fx.src("a").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
         ASSERT_EQ(test::lstat_of(fx.src("a")).st_size, old.st_size);
       },
       "a"},
      // Names come and go in a directory whose own status then moves, and
      // a directory is met before everything in it.
      {"link retargeted to a target of the same length",
       [](auto& fx) {
         ::unlink(fx.src("d/l").c_str());
         test::make_link(fx.src("d/l"), "x");
       },
       "d", true},
      {"name added to a walked directory", [](auto& fx) { test::write_file(fx.src("d/new"), "n"); }, "d"},
      {"walked directory replaced",
       [](auto& fx) {
         ::rename(fx.src("d").c_str(), fx.src("old").c_str());
         test::make_dir(fx.src("d"));
       },
       "", true},
      {"file in a walked directory rewritten", [](auto& fx) { test::append_file(fx.src("d/c"), "+"); }, "d/c"},
  };
  for (std::size_t threads : {1, 4})
  for (bool identify_only : {true, false}) {
    for (const auto& c : cases) {
      if (c.one_thread_only && threads != 1) continue;
      SCOPED_TRACE(testing::Message() << c.what << (identify_only ? ", identifying" : ", storing") << ", "
                                      << threads << " threads");
      // Too few names at the top for statuses to be looked up ahead: "z"
      // is inspected after everything else is.
      SourceFixture fx;
      test::write_file(fx.src("a"), "old a");
      test::make_dir(fx.src("d"));
      test::write_file(fx.src("d/c"), "c");
      test::make_link(fx.src("d/l"), "c");
      test::write_file(fx.src("z"), "old z");
      wait_for_later_times(fx, fx.src("z"));
      CaptureTraversal traversal{.options = {.identify_only = identify_only, .threads = threads}};
      test::RaceAt race(ReadStep::Lstat, "z", 1, [&] { c.edit(fx); });
      const std::string at = *c.at ? fx.src(c.at) : fx.src();
      EXPECT_EQ(outcome(walk(fx, fx.src(), traversal), "SOURCE_CHANGED"), source_changed(at));
    }
  }
}

// Past the directory handles the walk keeps for its last check, the check
// opens directories again through their parents, a chain of them at
// depth: an unchanged tree captures as on one thread, and an edit made as
// the check opens a directory again is found below it.
TEST(CaptureWalk, TheLastCheckReachesDirectoriesWhoseHandlesWereNotKept) {
  SourceFixture fx;
  // Past the 2,048 handles kept: two directories each.
  for (int i = 0; i < 1100; ++i) {
    const std::string dir = fx.src("d" + std::to_string(1000 + i));
    test::make_dir(dir);
    test::make_dir(dir + "/e");
    test::write_file(dir + "/e/f", std::to_string(i));
  }
  test::write_file(fx.src("z"), "z");
  const auto one_thread = identify(fx, fx.src(), {.threads = 1});
  ASSERT_TRUE(one_thread) << one_thread.error().message();
  const auto four_threads = identify(fx, fx.src(), {.threads = 4});
  ASSERT_TRUE(four_threads) << four_threads.error().message();
  EXPECT_EQ(*four_threads, *one_thread);
  for (std::size_t threads : {1, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    test::RaceAt race(ReadStep::OpenDir, "d2099", 2, [&] { test::append_file(fx.src("d2099/e/f"), "+"); });
    EXPECT_EQ(outcome(identify(fx, fx.src(), {.threads = threads}), "SOURCE_CHANGED"),
              source_changed(fx.src("d2099/e/f")));
  }
}

// The handles kept for the last check take a small share of the process's
// descriptors: under a low limit a tree of many directories still captures,
// its directories past that share opened again one chain at a time.
TEST(CaptureWalk, KeptHandlesLeaveTheWalkItsDescriptors) {
  SourceFixture fx;
  for (int i = 0; i < 300; ++i) {
    test::make_dir(fx.src("d" + std::to_string(1000 + i)));
    test::write_file(fx.src("d" + std::to_string(1000 + i) + "/f"), std::to_string(i));
  }
  const std::vector<std::string> answers = quorl::test::race(1, [&](int) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 128;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("[limit not lowered]");
    return outcome(identify(fx, fx.src(), {.threads = 4}));
  });
  EXPECT_EQ(answers, std::vector<std::string>{"ok"});
}

// The descriptors this process holds open.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A walk in a process prepared for short commands leaves what its last
// check compared, the kept directory handles among it, to a thread of its
// own: it answers as a walk that closes them in place, and every handle it
// kept is closed soon after, none left open for the rest of the process.
TEST(CaptureWalk, AShortCommandClosesTheKeptHandlesOnAThreadOfItsOwn) {
  SourceFixture fx;
  for (int i = 0; i < 200; ++i) {
    test::make_dir(fx.src("d" + std::to_string(1000 + i)));
    test::write_file(fx.src("d" + std::to_string(1000 + i) + "/f"), std::to_string(i));
  }
  const std::size_t before = open_descriptors();
  const auto in_place = identify(fx, fx.src(), {.threads = 4});
  ASSERT_TRUE(in_place) << in_place.error().message();
  EXPECT_EQ(open_descriptors(), before);
  process_memory::prepare_for_short_command();
  ASSERT_TRUE(process_memory::releases_in_background());
  const auto handed_off = identify(fx, fx.src(), {.threads = 4});
  ASSERT_TRUE(handed_off) << handed_off.error().message();
  EXPECT_EQ(*handed_off, *in_place);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (open_descriptors() != before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace capture_walk_test
}  // namespace
}  // namespace quorl::checkpoint
