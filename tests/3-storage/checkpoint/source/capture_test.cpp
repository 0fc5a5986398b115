#include "checkpoint/source/capture.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "checkpoint/source_fixture.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "store/store.hpp"
#include "support/bytes.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/result.hpp"
#include "support/status_proof.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::checkpoint {
namespace {
namespace capture_test {

namespace fs = std::filesystem;
using test::SourceFixture;
using quorl::test::outcome;
using quorl::test::unhex;

Result<CaptureOutcome> capture(const SourceFixture& fx, const std::string& path,
                               const std::optional<id::ObjectId>& parent, CaptureOptions options = {}) {
  return capture_checkpoint_from_directory(fx.repo(), SourceFixture::open(path), path, parent, options);
}

using test::build_sample;
constexpr std::string_view kRootTree = test::kSampleTree;
// b3sum over "quorl:checkpoint:v1", 0x00 and the payloads below.
constexpr std::string_view kRootCheckpoint = "95a70eb277c20fbb4dfa351fc82eee959ed2b314fbc93dbb20db045ba689b78a";
constexpr std::string_view kChildCheckpoint = "f5677244e127afa4c9a23aa162aaed96beda75d527df4c676b6f9b68a46c8069";
// The sample stored into an empty repository: four Blobs, three Trees and
// the Checkpoint written.
constexpr CaptureStats kSampleStored{
    .regular_files = 3, .directories = 3, .symlinks = 1, .file_bytes = 17, .objects_written = 8, .objects_reused = 0};

using unix_fs::fault::FilesystemSync;
namespace fault = unix_fs::fault;

// Runs `body` where one flush of the file system is trusted, so that objects
// go through a write batch, and where it is not.
void in_both_ways(const std::function<void(FilesystemSync)>& body) {
  for (FilesystemSync filesystem : {FilesystemSync::Reliable, FilesystemSync::Unreliable}) {
    SCOPED_TRACE(unix_fs::fault::to_string(filesystem));
    unix_fs::fault::ScopedFilesystemSync trusted(filesystem);
    body(filesystem);
  }
}

TEST(CaptureCheckpoint, IdentitiesMatchAnIndependentComputation) {
  // A Checkpoint: the root Tree's digest, u32 parent count, parent digests.
  const std::string root_payload = unhex(kRootTree) + unhex("00000000");
  const std::string child_payload = unhex(kRootTree) + unhex("00000001") + unhex(kRootCheckpoint);
  EXPECT_EQ(id::encode_hex(digest::domain_hash("quorl:checkpoint:v1", root_payload)), kRootCheckpoint);
  EXPECT_EQ(id::encode_hex(digest::domain_hash("quorl:checkpoint:v1", child_payload)), kChildCheckpoint);

  SourceFixture fx;
  build_sample(fx);
  auto first = capture(fx, fx.src(), std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->checkpoint_id.to_string(), "checkpoint:v1:b3:" + std::string(kRootCheckpoint));
  EXPECT_EQ(first->root_tree_id.to_string(), "tree:v1:b3:" + std::string(kRootTree));
  EXPECT_EQ(first->parent, std::nullopt);
  EXPECT_EQ(first->stats, kSampleStored);
  EXPECT_EQ(fx.repo().objects.canonical_payload(first->checkpoint_id).value(), root_payload);

  auto child = capture(fx, fx.src(), first->checkpoint_id);
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(child->checkpoint_id.to_string(), "checkpoint:v1:b3:" + std::string(kChildCheckpoint));
  EXPECT_EQ(child->parent, first->checkpoint_id);
  EXPECT_EQ(child->stats.objects_written, 1u);
  EXPECT_EQ(child->stats.objects_reused, 7u);

  // Unchanged, with the same parent: the same Checkpoint, every one of the
  // eight identifications found already stored.
  auto again = capture(fx, fx.src(), first->checkpoint_id);
  EXPECT_EQ(again->checkpoint_id, child->checkpoint_id);
  EXPECT_EQ(again->stats.objects_written, 0u);
  EXPECT_EQ(again->stats.objects_reused, 8u);
}

TEST(CaptureCheckpoint, IdentifyingGivesTheStoredIdentitiesAndStoresNothing) {
  SourceFixture fx;
  build_sample(fx);
  const std::size_t before = fx.stored_objects();
  auto identified = capture(fx, fx.src(), std::nullopt, {.identify_only = true});
  ASSERT_TRUE(identified) << identified.error().message();
  EXPECT_EQ(fx.stored_objects(), before);
  EXPECT_EQ(identified->stats, (CaptureStats{.regular_files = 3, .directories = 3, .symlinks = 1, .file_bytes = 17}));
  auto stored = capture(fx, fx.src(), std::nullopt);
  EXPECT_EQ(stored->checkpoint_id, identified->checkpoint_id);
  EXPECT_EQ(stored->root_tree_id, identified->root_tree_id);
}

TEST(CaptureCheckpoint, AnEmptyDirectoryIsTheEmptyTree) {
  SourceFixture fx;
  auto r = capture(fx, fx.src(), std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->root_tree_id.to_string(),
            "tree:v1:b3:476eba7e03ab1a24d5f4b242b6e29d391a13fd62b8f262eae50fe31c3308e4de");
  EXPECT_EQ(r->checkpoint_id.to_string(),
            "checkpoint:v1:b3:a8ecc87ce366dfae2814b1fffc4687de6d6b81177f6f6f933a0447fb22d0cca6");
  EXPECT_EQ(r->stats, (CaptureStats{.directories = 1, .objects_written = 2}));
}

// The parent is inspected before the directory is read: the FIFO that would
// fail the walk is never reached.
TEST(CaptureCheckpoint, AnUnusableParentFailsBeforeTheDirectoryIsRead) {
  SourceFixture fx;
  test::make_fifo(fx.src("fifo"));
  const id::ObjectId missing{id::ObjectKind::Checkpoint, id::decode_hex_32(kRootCheckpoint).value()};
  const id::ObjectId tree{id::ObjectKind::Tree, missing.digest};
  struct Case {
    id::ObjectId parent;
    std::string code;
    std::string expected;
  };
  const Case cases[] = {
      {missing, "OBJECT_NOT_FOUND", "object " + missing.to_string() + " does not exist"},
      {tree, "OBJECT_TYPE_MISMATCH", "object " + tree.to_string() + " has type tree, expected checkpoint"},
  };
  for (const auto& c : cases) {
    int listings = 0;
    unix_fs::fault::observe_reads(
        [&](unix_fs::fault::ReadStep step, std::string_view) { listings += step == unix_fs::fault::ReadStep::List; });
    auto r = capture(fx, fx.src(), c.parent);
    unix_fs::fault::observe_reads({});
    EXPECT_EQ(outcome(r, c.code), c.expected);
    EXPECT_EQ(listings, 0);
  }
}

// The repository root as the keyed root capture walks it: the control
// directory and a top-level .git are left out, a nested .git is kept; a
// Workspace's settings refuse the control directory instead.
TEST(CaptureCheckpoint, TheRepositoryRootLeavesOutItsControlDirectoryAndTopLevelGit) {
  SourceFixture fx;
  for (const std::string& top : {fx.root(), fx.src()}) {
    test::make_dir(top + "/.git");
    test::write_file(top + "/.git/HEAD", "ref");
    test::make_dir(top + "/lib");
    test::make_dir(top + "/lib/.git");
    test::write_file(top + "/lib/.git/HEAD", "nested");
    test::write_file(top + "/main.c", "int main;");
  }
  ::unlink((fx.src(".git/HEAD")).c_str());
  ::rmdir(fx.src(".git").c_str());
  auto root = capture(fx, fx.root(), std::nullopt, {.identify_only = true});
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->root_tree_id, capture(fx, fx.src(), std::nullopt, {.identify_only = true})->root_tree_id);
  EXPECT_EQ(root->stats, (CaptureStats{.regular_files = 2, .directories = 3, .file_bytes = 15}));
  EXPECT_EQ(outcome(capture(fx, fx.root(), std::nullopt, {.reject_reserved_root_entry = true})),
            "invalid repository path at " + fx.root() + "/.quorl: Workspace root contains reserved `.quorl` entry");
}

// On the local file systems the walk's Blobs and Trees are staged
// unflushed and flushed together before they are published, and only the
// Checkpoint is stored object by object; elsewhere every object is. Either
// way each object's own file is flushed once and the file system never is;
// the Checkpoint and the counts are the same.
TEST(CaptureCheckpoint, StoresTheTreeGraphInOneBatchWhereOneFlushIsTrusted) {
  using unix_fs::fault::Op;
  struct Case {
    FilesystemSync filesystem;
    std::uint64_t file_flushes;
    std::uint64_t filesystem_flushes;
  };
  // Eight objects: four Blobs, three Trees and the Checkpoint.
  const Case cases[] = {{FilesystemSync::Reliable, 8, 0}, {FilesystemSync::Unreliable, 8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(unix_fs::fault::to_string(c.filesystem));
    unix_fs::fault::ScopedFilesystemSync filesystem(c.filesystem);
    SourceFixture fx;
    build_sample(fx);
    unix_fs::fault::reset_counts();
    auto captured = capture(fx, fx.src(), std::nullopt);
    ASSERT_TRUE(captured) << captured.error().message();
    EXPECT_EQ(captured->checkpoint_id.to_string(), "checkpoint:v1:b3:" + std::string(kRootCheckpoint));
    EXPECT_EQ(captured->stats, kSampleStored);
    EXPECT_EQ(unix_fs::fault::calls(Op::SyncFile), c.file_flushes);
    EXPECT_EQ(unix_fs::fault::calls(Op::SyncFs), c.filesystem_flushes);
    EXPECT_EQ(fx.stored_objects(), 8u);
    EXPECT_TRUE(fs::is_empty(fx.root() + "/.quorl/tmp"));
    EXPECT_EQ(outcome(inspect_checkpoint(fx.repo(), captured->checkpoint_id)), "ok");
  }
}

// Every time the walk meets bytes it has already stored counts as reused,
// whether the first copy is stored or only staged.
TEST(CaptureCheckpoint, RepeatedContentCountsAsReusedEitherWay) {
  in_both_ways([](FilesystemSync) {
    SourceFixture fx;
    test::write_file(fx.src("x"), "same");
    test::write_file(fx.src("y"), "same");
    test::make_dir(fx.src("d"));
    test::write_file(fx.src("d/x"), "same");
    auto captured = capture(fx, fx.src(), std::nullopt);
    ASSERT_TRUE(captured) << captured.error().message();
    // One Blob, two Trees and the Checkpoint written; the Blob met twice more.
    EXPECT_EQ(captured->stats.objects_written, 4u);
    EXPECT_EQ(captured->stats.objects_reused, 2u);
    EXPECT_EQ(fx.stored_objects(), 4u);
  });
}

// The Checkpoint is stored only once the batch's last flush has made its
// whole Tree graph durable: a crash right before that flush finds every
// Tree published and no Checkpoint.
TEST(CaptureCheckpoint, TheCheckpointIsStoredAfterTheBatchsLastFlush) {
  unix_fs::fault::ScopedFilesystemSync trusted(unix_fs::fault::FilesystemSync::Reliable);
  // The batch ends by flushing `objects` and each directory it made below
  // it: all but the Checkpoint's, which come after.
  std::uint64_t batch_directory_flushes = 1;
  {
    SourceFixture counted;
    build_sample(counted);
    ASSERT_TRUE(capture(counted, counted.src(), std::nullopt));
    const fs::path objects = counted.root() + "/.quorl/objects";
    for (const auto& entry : fs::recursive_directory_iterator(objects))
      if (entry.is_directory() && *fs::relative(entry.path(), objects).begin() != "checkpoint")
        ++batch_directory_flushes;
  }
  SourceFixture fx;
  build_sample(fx);
  EXPECT_EQ(unix_fs::fault::run_stopped_at(unix_fs::fault::Op::SyncDir, batch_directory_flushes,
                                           [&] { (void)capture(fx, fx.src(), std::nullopt); }),
            unix_fs::fault::ChildEnd::Stopped);
  const id::ObjectId checkpoint{id::ObjectKind::Checkpoint, id::decode_hex_32(kRootCheckpoint).value()};
  const id::ObjectId root{id::ObjectKind::Tree, id::decode_hex_32(kRootTree).value()};
  EXPECT_EQ(outcome(fx.repo().objects.read(checkpoint), "OBJECT_NOT_FOUND"),
            "object " + checkpoint.to_string() + " does not exist");
  EXPECT_EQ(fx.stored_objects(), 7u);
  EXPECT_EQ(outcome(fx.repo().objects.read(root)), "ok");
}

// Found stored, an object of the parent's own graph needs no flush of its
// shard directory: its Checkpoint was stored only once that graph was
// durable. One that the command's memo holds only because another step of
// the command found it stored may still wait for its writer's flush, and
// keeps it: the graph is read from the parent's Trees, not taken from the
// memo the parent was inspected through.
TEST(CaptureCheckpoint, OnlyTheParentsOwnGraphIsSparedItsFlushes) {
  unix_fs::fault::ScopedFilesystemSync trusted(FilesystemSync::Reliable);
  const std::string stray = "stored, and found by another step\n";
  enum class Told { ParentsGraph, CommandMemo, Nothing };
  // The directory flushes of a capture over a parent of three files that
  // adds a fourth, whose Blob is stored already; its facts in the command's
  // memo when `in_memo`.
  const auto flushes = [&](Told told, bool in_memo) {
    SourceFixture fx;
    for (const char* name : {"a", "b", "c"}) test::write_file(fx.src() + "/" + name, std::string("parent's ") + name);
    const id::ObjectId parent = capture(fx, fx.src(), std::nullopt).value().checkpoint_id;
    test::write_file(fx.src() + "/x", stray);
    const id::ObjectId x = fx.repo().objects.put_canonical(id::ObjectKind::Blob, stray).value().id;
    const CommandInspectionScope scope;
    TreeVerificationCache& memo = *CommandInspectionScope::current();
    EXPECT_TRUE(inspect_checkpoint(fx.repo(), parent));
    if (in_memo) memo.blob_facts.emplace(x, blob_facts_of(stray));
    std::function<bool(const id::ObjectId&)> graph;
    if (told == Told::ParentsGraph) graph = stored_graph_of(fx.repo(), parent).value();
    if (told == Told::CommandMemo) graph = objects_verified_in(memo);
    CaptureOptions options{};
    if (graph) options.durable_graph = &graph;
    fault::reset_counts();
    auto captured = capture_checkpoint_from_directory(fx.repo(), SourceFixture::open(fx.src()), fx.src(), parent,
                                                      options, &memo);
    const std::uint64_t count = fault::calls(fault::Op::SyncDir);
    EXPECT_TRUE(captured) << captured.error().message();
    EXPECT_EQ(captured->stats.objects_written, 2u);  // the root Tree and the Checkpoint
    EXPECT_EQ(outcome(inspect_checkpoint(fx.repo(), captured->checkpoint_id)), "ok");
    return count;
  };
  const std::uint64_t graph = flushes(Told::ParentsGraph, false);
  EXPECT_EQ(flushes(Told::ParentsGraph, true), graph);
  EXPECT_LT(graph, flushes(Told::Nothing, true));
  // The memo would have spared the fourth Blob's shard too.
  EXPECT_EQ(flushes(Told::CommandMemo, true), graph - 1);
}

// A walk that fails stores nothing through a batch, whose staging files are
// removed, those of files after the failure that jobs wrote ahead included;
// stored object by object, what it stored before the failure stays. On one
// thread as on several.
TEST(CaptureCheckpoint, AFailedWalkLeavesNoStagingFiles) {
  struct Case {
    const char* what;
    std::function<void(const SourceFixture&)> make_c;
    const char* code;
    std::function<std::string(const std::string&)> message;
  };
  const Case cases[] = {
      {"an entry the walk cannot take", [](auto& fx) { test::make_fifo(fx.src("c")); }, "UNSUPPORTED_FILE_TYPE",
       [](const std::string& at) { return "unsupported filesystem entry at " + at; }},
      {"a file changed while it is read", [](auto& fx) { test::write_file(fx.src("c"), "c"); }, "SOURCE_CHANGED",
       [](const std::string& at) { return quorl::test::source_changed(at); }},
  };
  for (const Case& c : cases)
    for (std::size_t threads : {1, 4})
      in_both_ways([&](FilesystemSync filesystem) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
        SourceFixture fx;
        test::write_file(fx.src("a"), "a");
        test::write_file(fx.src("b"), "b");
        c.make_c(fx);
        // New Blobs after the failure, for jobs to prepare meanwhile.
        for (int i = 0; i < 40; ++i) test::write_file(fx.src("p" + std::to_string(i)), "p" + std::to_string(i));
        test::RaceAt race(unix_fs::fault::ReadStep::Lstat, "c", 2,
                          [&] { test::write_file(fx.src("c"), "rewritten, longer"); });
        EXPECT_EQ(outcome(capture(fx, fx.src(), std::nullopt, {.threads = threads}), c.code),
                  c.message(fx.src("c")));
        EXPECT_EQ(fx.stored_objects(), filesystem == FilesystemSync::Reliable ? 0u : 2u);
        EXPECT_TRUE(fs::is_empty(fx.root() + "/.quorl/tmp"));
      });
}

// An editor saving "a" after the capture read it and "z" before: the old
// "a" and the new "z" never existed together, so no Checkpoint is made of
// them. The failure comes before the batch commits: nothing of the capture
// is published then; objects stored one by one (two Blobs and the root
// Tree) stay, unreferenced. On one thread, so that "a" is surely read
// before the edit (the walk's own tests cover several).
TEST(CaptureCheckpoint, AnEditBetweenTwoReadsMakesNoCheckpointOfTheMix) {
  in_both_ways([&](FilesystemSync filesystem) {
    SourceFixture fx;
    test::write_file(fx.src("a"), "old a");
    test::write_file(fx.src("z"), "old z, longer");
    test::RaceAt race(unix_fs::fault::ReadStep::Lstat, "z", 1, [&] {
      test::write_file(fx.src("a"), "new a, longer");
      test::write_file(fx.src("z"), "new z");
    });
    EXPECT_EQ(outcome(capture(fx, fx.src(), std::nullopt, {.threads = 1}), "SOURCE_CHANGED"),
              quorl::test::source_changed(fx.src("a")));
    EXPECT_EQ(fx.stored_objects(), filesystem == FilesystemSync::Reliable ? 0u : 3u);
    EXPECT_TRUE(fs::is_empty(fx.root() + "/.quorl/tmp"));
  });
}

// A staging file or object that cannot be created or written ends the
// capture with the same error on several threads as on one, though files
// written ahead by several threads meet the failure in another order; a
// batch then stores nothing and leaves nothing in tmp, and objects stored
// one by one stay as on one thread. (No Blob of this tree is repeated: the
// second copy's file, written ahead and then removed, could be the one a
// failure meets, and one write too many is no failure of the capture.)
TEST(CaptureCheckpoint, AFailedWriteEndsTheCaptureAsOnOneThread) {
  unix_fs::fault::DisarmOnExit disarm;
  const auto build = [](const SourceFixture& fx) {
    build_sample(fx);
    for (int i = 0; i < 12; ++i) test::write_file(fx.src("p" + std::to_string(i)), "p" + std::to_string(i));
  };
  for (unix_fs::fault::Op op : {unix_fs::fault::Op::CreateFile, unix_fs::fault::Op::Write})
    in_both_ways([&](FilesystemSync) {
      SCOPED_TRACE(op == unix_fs::fault::Op::CreateFile ? "create" : "write");
      std::uint64_t calls = 0;
      {
        SourceFixture fx;
        build(fx);
        unix_fs::fault::reset_counts();
        ASSERT_TRUE(capture(fx, fx.src(), std::nullopt, {.threads = 1}));
        calls = unix_fs::fault::calls(op);
      }
      ASSERT_GT(calls, 12u);
      for (std::uint64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(testing::Message() << "failed at call " << n);
        std::vector<std::string> seen;
        for (std::size_t threads : {1, 4}) {
          SourceFixture fx;
          build(fx);
          unix_fs::fault::arm({.op = op, .nth = n, .action = unix_fs::fault::Action::Fail, .error = ENOSPC});
          std::string got = outcome(capture(fx, fx.src(), std::nullopt, {.threads = threads}));
          unix_fs::fault::disarm();
          // Each attempt has a directory of its own.
          if (const std::size_t at = got.find(fx.root()); at != std::string::npos)
            got.replace(at, fx.root().size(), "<repository>");
          seen.push_back(got + ", " + std::to_string(fx.stored_objects()) + " stored, tmp " +
                         (fs::is_empty(fx.root() + "/.quorl/tmp") ? "empty" : "not empty"));
        }
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_NE(seen[0].substr(0, 2), "ok");
      }
    });
}

// A storing capture lends an inspection memo the facts of its Blobs: exactly
// what reading each stored Blob gives (its length, and whether it is a valid
// link target), and nothing unless the walk succeeded and its objects are
// durable. An identifying walk lends nothing: it verified nothing.
TEST(CaptureCheckpoint, AStoringCaptureLendsTheFactsOfTheBlobsItMadeDurable) {
  struct Case {
    const char* name;
    bool identify_only = false;
    bool fifo = false;             // the walk fails on it
    bool fail_first_flush = false;  // the batch's commit fails (batches only)
  };
  const Case cases[] = {{"stored"}, {"identified", true}, {"walk fails", false, true}, {"commit fails", false, false, true}};
  in_both_ways([&](FilesystemSync filesystem) {
    for (const Case& c : cases) {
      if (c.fail_first_flush && filesystem != FilesystemSync::Reliable) continue;
      SCOPED_TRACE(c.name);
      SourceFixture fx;
      build_sample(fx);
      test::write_file(fx.src("nul"), std::string("a\0b", 3));   // no link target
      test::write_file(fx.src("long"), std::string(2000, 'x'));  // too long for one
      if (c.fifo) test::make_fifo(fx.src("zfifo"));
      TreeVerificationCache memo = command_verification_cache();
      if (c.fail_first_flush)
        unix_fs::fault::arm({.op = unix_fs::fault::Op::SyncFile, .nth = 1, .action = unix_fs::fault::Action::Fail});
      auto captured =
          capture(fx, fx.src(), std::nullopt, {.identify_only = c.identify_only, .verified_blobs = &memo});
      unix_fs::fault::disarm();
      EXPECT_TRUE(memo.verified_trees.empty());
      const bool succeeds = !c.fifo && !c.fail_first_flush;
      EXPECT_EQ(captured.has_value(), succeeds);
      if (!succeeds || c.identify_only) {
        EXPECT_TRUE(memo.blob_facts.empty());
        continue;
      }
      std::unordered_map<id::ObjectId, BlobFacts> read;
      for (const std::string_view bytes : {"hello\n", "a.txt", "#!/bin/sh\n", "b"})
        read.emplace(quorl::test::blob_id(bytes), BlobFacts{});
      read.emplace(quorl::test::blob_id(std::string("a\0b", 3)), BlobFacts{});
      read.emplace(quorl::test::blob_id(std::string(2000, 'x')), BlobFacts{});
      for (auto& [blob, facts] : read) facts = blob_facts_of(fx.repo().objects.canonical_payload(blob).value());
      EXPECT_EQ(memo.blob_facts, read);
      EXPECT_TRUE(read.at(quorl::test::blob_id("a.txt")).valid_symlink_target);
      EXPECT_FALSE(read.at(quorl::test::blob_id(std::string("a\0b", 3))).valid_symlink_target);
    }
  });
}

// An identifying capture proves each Blob already stored against the bytes
// it read, and lends the facts of those alone: not of a Blob still to be
// stored, nor of a stored copy that is damaged, which the walk does not
// fail on (it stores nothing) and leaves to whoever reads it next.
TEST(CaptureCheckpoint, AnIdentifyingCaptureLendsTheFactsOfTheBlobsItFoundStoredWhole) {
  SourceFixture fx;
  build_sample(fx);
  ASSERT_TRUE(capture(fx, fx.src(), std::nullopt));
  test::write_file(fx.src("new"), "not stored yet");
  const auto damage = [&](std::string_view bytes, const std::function<void(const std::string&)>& how) {
    how(fx.repo().objects.object_path(quorl::test::blob_id(bytes)));
  };
  damage("#!/bin/sh\n", [](const std::string& path) { fs::resize_file(path, 10); });
  damage("b", [](const std::string& path) {
    std::string frame = quorl::test::read_file(path);
    frame.back() ^= 1;  // the digest trailer
    quorl::test::write_file(path, frame, 0600);
  });
  // A fresh open, as the next process sees the store: this one's writes
  // were proven in this process.
  const repository::Repository fresh = repository::Repository::open(fx.root()).value();
  const auto identify = [&](TreeVerificationCache* memo) {
    return capture_checkpoint_from_directory(fresh, SourceFixture::open(fx.src()), fx.src(), std::nullopt,
                                             {.identify_only = true, .verified_blobs = memo});
  };
  const CaptureOutcome plain = identify(nullptr).value();
  std::unordered_map<id::ObjectId, BlobFacts> whole;
  for (const std::string_view bytes : {"hello\n", "a.txt"}) whole.emplace(quorl::test::blob_id(bytes), blob_facts_of(bytes));
  {
    quorl::test::WithoutStatusProof written_path;
    const repository::Repository again = repository::Repository::open(fx.root()).value();
    TreeVerificationCache memo = command_verification_cache();
    auto identified = capture_checkpoint_from_directory(again, SourceFixture::open(fx.src()), fx.src(), std::nullopt,
                                                        {.identify_only = true, .verified_blobs = &memo});
    ASSERT_TRUE(identified) << identified.error().message();
    EXPECT_EQ(*identified, plain);
    EXPECT_TRUE(memo.verified_trees.empty());
    EXPECT_EQ(memo.blob_facts, whole);
  }
  // Proved by status, a copy damaged in place may be lent (the damage
  // contract); one of another size never is.
  TreeVerificationCache memo = command_verification_cache();
  auto identified = identify(&memo);
  ASSERT_TRUE(identified) << identified.error().message();
  EXPECT_EQ(*identified, plain);
  EXPECT_TRUE(memo.verified_trees.empty());
  whole.emplace(quorl::test::blob_id("b"), blob_facts_of("b"));
  EXPECT_EQ(memo.blob_facts, whole);
  // The damaged copies are refused by a read all the same.
  for (const std::string_view bytes : {"b", "#!/bin/sh\n"}) {
    auto read = fresh.objects.canonical_payload(quorl::test::blob_id(bytes));
    ASSERT_FALSE(read) << bytes;
    EXPECT_EQ(read.error().variant(), error::Variant::ObjectCorrupt) << bytes;
  }
}

// A Blob that another writer publishes while the batch holds it is counted
// as reused, as it would be had that writer stored it before the capture.
TEST(CaptureCheckpoint, AnObjectPublishedMeanwhileCountsAsReused) {
  unix_fs::fault::ScopedFilesystemSync trusted(unix_fs::fault::FilesystemSync::Reliable);
  SourceFixture fx;
  build_sample(fx);
  Result<store::StoredObject> theirs = fail(error::Error::invalid_argument("not run"));
  auto captured = [&] {
    test::RaceAt race(unix_fs::fault::ReadStep::Lstat, "run", 1,
                      [&] { theirs = fx.repo().objects.put_canonical(id::ObjectKind::Blob, "hello\n"); });
    return capture(fx, fx.src(), std::nullopt);
  }();
  ASSERT_TRUE(captured) << captured.error().message();
  ASSERT_TRUE(theirs) << theirs.error().message();
  EXPECT_FALSE(theirs->already_present);
  EXPECT_EQ(captured->checkpoint_id.to_string(), "checkpoint:v1:b3:" + std::string(kRootCheckpoint));
  EXPECT_EQ(captured->stats.objects_written, 7u);
  EXPECT_EQ(captured->stats.objects_reused, 1u);
  EXPECT_TRUE(fs::is_empty(fx.root() + "/.quorl/tmp"));
}

// A storing capture stopped at each write step and retried gives the same
// Checkpoint, and its whole Tree graph is stored and verifies, whether the
// objects go through one batch or one by one, and whether files are read on
// one thread or several: the writes, and so the steps, are the same. A batch
// whose staging files are written on several threads also survives a power
// cut at each step, and after the capture returned.
class CaptureCrash
    : public testing::TestWithParam<std::tuple<unix_fs::fault::FilesystemSync, std::size_t, fault::Crash>> {};

TEST_P(CaptureCrash, ACaptureStoppedAtAnyWriteStepIsCompletedByARetry) {
  const auto [sync, threads, crash] = GetParam();
  unix_fs::fault::ScopedFilesystemSync filesystem(sync);
  auto build = [](const SourceFixture& fx) {
    test::write_file(fx.src("a"), "a");
    test::make_dir(fx.src("d"));
    test::write_file(fx.src("d/b"), "b", 0755);
    for (const char* name : {"d/c1", "d/c2", "d/c3", "d/c4", "d/c5"}) test::write_file(fx.src(name), name);
    test::write_file(fx.src("d/c6"), "a");  // the same Blob as "a"
    // Directories left while their files are still being read: one after
    // a file, one empty, and a file after them.
    test::make_dir(fx.src("d/e"));
    test::write_file(fx.src("d/e/f"), "f");
    test::make_dir(fx.src("d/g"));
    test::write_file(fx.src("z"), "z");
  };
  const CaptureOptions options{.threads = threads};
  std::uint64_t steps = 0;
  id::ObjectId expected;
  for (std::size_t n : {std::size_t{1}, threads}) {
    SourceFixture fx;
    build(fx);
    unix_fs::fault::reset_counts();
    const id::ObjectId id = capture(fx, fx.src(), std::nullopt, {.threads = n}).value().checkpoint_id;
    const std::uint64_t counted = unix_fs::fault::calls(unix_fs::fault::Op::Any);
    if (n == 1) {
      expected = id;
      steps = counted;
    } else {
      EXPECT_EQ(id, expected);
      EXPECT_EQ(counted, steps);
    }
  }
  ASSERT_GT(steps, 5u);
  for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
    SCOPED_TRACE(testing::Message() << "crashed at write step " << n);
    SourceFixture fx;
    build(fx);
    EXPECT_EQ(fault::run_crashed_at(crash, {fx.temp()}, unix_fs::fault::Op::Any, n,
                                    [&] { (void)capture(fx, fx.src(), std::nullopt, options); }),
              fault::end_at(n, steps));
    auto retried = capture(fx, fx.src(), std::nullopt, options);
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_EQ(retried->checkpoint_id, expected);
    EXPECT_EQ(retried->stats.objects_written + retried->stats.objects_reused, 15u);
    EXPECT_EQ(outcome(inspect_checkpoint(fx.repo(), expected)), "ok");
  }
}

INSTANTIATE_TEST_SUITE_P(BothWaysOfMakingObjectsDurable, CaptureCrash,
                         testing::Values(std::tuple(FilesystemSync::Reliable, std::size_t{1}, fault::Crash::ProcessStop),
                                         std::tuple(FilesystemSync::Reliable, std::size_t{4}, fault::Crash::ProcessStop),
                                         std::tuple(FilesystemSync::Unreliable, std::size_t{1}, fault::Crash::ProcessStop),
                                         std::tuple(FilesystemSync::Unreliable, std::size_t{4}, fault::Crash::ProcessStop),
                                         std::tuple(FilesystemSync::Reliable, std::size_t{4}, fault::Crash::PowerCut)),
                         [](const auto& info) {
                           return std::string(unix_fs::fault::to_string(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "_threads_" +
                                  fault::to_string(std::get<2>(info.param));
                         });

}  // namespace capture_test
}  // namespace
}  // namespace quorl::checkpoint
