// The object store on real directories: where and how objects are written,
// what a repeated write costs, damaged namespaces and files, the format gates,
// admission by header, crashes and failures at every durable step of a write,
// two processes writing the same objects, the strict enumeration walk, and
// the Capture Policy lookup over the store.
#include "store/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capture_policy/stored/lookup.hpp"
#include "error/error.hpp"
#include "history/event.hpp"
#include "store/enumeration.hpp"
#include "store/object_frame.hpp"
#include "base/thread_pool.hpp"
#include "support/bytes.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "support/status_proof.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::store {
namespace {
namespace store_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;
using id::ObjectId;
using id::ObjectKind;

using Store = test::StoreFixture;
using test::blob_id;
using test::corrupt;
using test::io;
using test::mode_of;
using test::names_in;
using test::read_file;
using test::same_shard_payloads;
using test::sample_payload;
using test::write_file;

// Trusts no durable mark of a namespace directory for one scope.
struct ScopedDurableMarksIgnored {
  ScopedDurableMarksIgnored() { set_durable_marks_ignored(true); }
  ~ScopedDurableMarksIgnored() { set_durable_marks_ignored(false); }
  ScopedDurableMarksIgnored(const ScopedDurableMarksIgnored&) = delete;
  ScopedDurableMarksIgnored& operator=(const ScopedDurableMarksIgnored&) = delete;
};

TEST_F(Store, PutFilesTheFrameUnderItsIdentity) {
  const mode_t saved = ::umask(077);  // modes are exact whatever the umask
  ObjectStore store = open();
  auto stored = store.put_canonical(ObjectKind::Blob, "hello");
  ::umask(saved);
  ASSERT_TRUE(stored) << stored.error().message();
  const ObjectId id = blob_id("hello");
  EXPECT_EQ(stored->id, id);
  EXPECT_EQ(stored->canonical_length, 5u);
  EXPECT_EQ(stored->frame_length, 14u + 64);
  EXPECT_FALSE(stored->already_present);

  const std::string path = path_of(id);
  EXPECT_EQ(store.object_path(id), path);
  EXPECT_EQ(read_file(path), *encode_frame(id, "hello"));
  EXPECT_EQ(mode_of(path), 0600);
  for (const std::string& dir : {objects_path() + "/blob", objects_path() + "/blob/v1",
                                 objects_path() + "/blob/v1/b3", fs::path(path).parent_path().string()})
    EXPECT_EQ(mode_of(dir), 0755) << dir;
  EXPECT_TRUE(names_in(tmp_path()).empty());

  auto read = store.read(id);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->get<object::Blob>()->bytes, "hello");
  EXPECT_EQ(*store.canonical_payload(id), "hello");
  EXPECT_EQ(*store.canonical_payload_length(id), 5u);
}

TEST_F(Store, SecondPutOfTheSameBytesWritesNothingButFlushesTheShard) {
  ObjectStore store = open();
  ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, "hello"));
  fault::reset_counts();
  auto again = store.put_canonical(ObjectKind::Blob, "hello");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->already_present);
  EXPECT_EQ(again->id, blob_id("hello"));
  EXPECT_EQ(again->frame_length, 78u);
  // Another writer may have published it unflushed; only the shard is flushed.
  EXPECT_EQ(fault::calls(fault::Op::Any), 1u);
  EXPECT_EQ(fault::calls(fault::Op::SyncDir), 1u);
  // The same through a store that has never written anything.
  fault::reset_counts();
  ASSERT_TRUE(open().put_canonical(ObjectKind::Blob, "hello"));
  EXPECT_EQ(fault::calls(fault::Op::Any), 1u);
}

TEST_F(Store, NamespaceDirectoriesAreFlushedOncePerStore) {
  const std::vector<std::string> payloads = same_shard_payloads();
  ObjectStore store = open();
  fault::reset_counts();
  ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, payloads[0]));
  // Four directories with their parents, and the shard after publication;
  // the file once, before it is published.
  EXPECT_EQ(fault::calls(fault::Op::SyncDir), 9u);
  EXPECT_EQ(fault::calls(fault::Op::SyncFile), 1u);

  fault::reset_counts();
  ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, payloads[1]));
  EXPECT_EQ(fault::calls(fault::Op::CreateDir), 0u);
  EXPECT_EQ(fault::calls(fault::Op::SyncDir), 1u);
  EXPECT_EQ(fault::calls(fault::Op::SyncFile), 1u);

  // A store of its own flushes the existing directories again, once, unless
  // their marks prove them flushed (the next test).
  {
    ScopedDurableMarksIgnored ignored;
    ObjectStore fresh = open();
    fault::reset_counts();
    ASSERT_TRUE(fresh.put_canonical(ObjectKind::Blob, payloads[2]));
    EXPECT_EQ(fault::calls(fault::Op::CreateDir), 0u);
    EXPECT_EQ(fault::calls(fault::Op::SyncDir), 9u);
  }
}

// A store keeps the shards it made durable open for its next writes. One
// removed under it, alone or with the directories above it, is walked and
// created again: the write lands where a fresh store reads it, and every
// directory of its path is flushed again (a directory made again may get
// the inode number of the one removed, which the store remembered as
// flushed).
TEST_F(Store, AShardRemovedUnderTheStoreIsCreatedAgain) {
  const std::vector<std::string> payloads = same_shard_payloads();
  const std::string shard = fs::path(path_of(blob_id(payloads[0]))).parent_path().string();
  const struct {
    std::string removed;
    std::size_t before, after;  // the payloads written before and after
  } cases[] = {{shard, 0, 1}, {objects_path() + "/blob", 2, 0}};
  for (const auto& [removed, before, after] : cases) {
    SCOPED_TRACE(removed);
    ScopedDurableMarksIgnored ignored;
    ObjectStore store = open();
    ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, payloads[before]));
    fs::remove_all(removed);
    const std::string& payload = payloads[after];
    fault::reset_counts();
    auto stored = store.put_canonical(ObjectKind::Blob, payload);
    ASSERT_TRUE(stored) << stored.error().message();
    // Four directories with their parents, and the shard after publication.
    EXPECT_EQ(fault::calls(fault::Op::SyncDir), 9u);
    EXPECT_FALSE(stored->already_present);
    EXPECT_EQ(read_file(path_of(blob_id(payload))), *encode_frame(blob_id(payload), payload));
    auto read = open().read(blob_id(payload));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->get<object::Blob>()->bytes, payload);
  }
}

// The four namespace directories of one Blob, from `objects` down.
std::vector<std::string> namespace_directories(const std::string& objects, const std::string& object_path) {
  const std::string shard = fs::path(object_path).parent_path().string();
  return {objects + "/blob", objects + "/blob/v1", objects + "/blob/v1/b3", shard};
}

// Whether the file system under `path` keeps user extended attributes.
bool keeps_user_attributes(const std::string& path) {
  if (::setxattr(path.c_str(), "user.quorl.probe", "1", 1, 0) != 0) return false;
  ::removexattr(path.c_str(), "user.quorl.probe");
  return true;
}

// A directory counts as flushed by its mark only when the mark names the
// directory itself: one left without a mark by a writer that stopped before
// its flushes, or carried over by a copy of the tree, is flushed again with
// its parent by the next store's first write through it, and marked then.
TEST_F(Store, OnlyADirectorysOwnMarkSparesItsFlushes) {
  if (!keeps_user_attributes(objects_path())) GTEST_SKIP() << "no user extended attributes here";
  const std::vector<std::string> payloads = same_shard_payloads();
  const std::string name(kDurableMarkName);
  const auto mark_of = [&](const std::string& dir) {
    char value[64];
    const ssize_t n = ::getxattr(dir.c_str(), name.c_str(), value, sizeof value);
    return n < 0 ? std::string("none") : std::string(value, static_cast<std::size_t>(n));
  };
  const auto own_mark = [](const std::string& dir) {
    struct stat st{};
    EXPECT_EQ(::stat(dir.c_str(), &st), 0);
    return durable_mark_value(st);
  };
  const auto set_mark = [&](const std::string& dir, const std::string& value) {
    ASSERT_EQ(::setxattr(dir.c_str(), name.c_str(), value.data(), value.size(), 0), 0);
  };
  const auto shifted = [](const std::string& dir, bool device) {
    struct stat st{};
    EXPECT_EQ(::stat(dir.c_str(), &st), 0);
    (device ? st.st_dev : st.st_ino) += 1;
    return durable_mark_value(st);
  };

  struct Case {
    std::string name;
    std::size_t damaged;  // which directory, from `blob` down
    std::function<void(const std::string& dir)> damage;
  };
  const std::vector<Case> cases = {
      {"all_marked", 0, [](const std::string&) {}},
      {"shard_never_marked", 3, [&](const std::string& dir) { ::removexattr(dir.c_str(), name.c_str()); }},
      {"b3_never_marked", 2, [&](const std::string& dir) { ::removexattr(dir.c_str(), name.c_str()); }},
      {"mark_of_another_inode", 3, [&](const std::string& dir) { set_mark(dir, shifted(dir, false)); }},
      {"mark_of_another_device", 1, [&](const std::string& dir) { set_mark(dir, shifted(dir, true)); }},
      {"mark_with_more_bytes", 0, [&](const std::string& dir) { set_mark(dir, own_mark(dir) + " "); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    ASSERT_TRUE(open().put_canonical(ObjectKind::Blob, payloads[0]));
    const std::vector<std::string> dirs = namespace_directories(objects_path(), path_of(blob_id(payloads[0])));
    for (const std::string& dir : dirs) EXPECT_EQ(mark_of(dir), own_mark(dir)) << dir;
    c.damage(dirs[c.damaged]);
    const bool damaged = c.name != "all_marked";

    // A directory whose mark does not prove it is flushed with its parent
    // and marked; the shard is flushed after publication either way.
    fault::reset_counts();
    ASSERT_TRUE(open().put_canonical(ObjectKind::Blob, payloads[1]));
    EXPECT_EQ(fault::calls(fault::Op::SyncDir), damaged ? 3u : 1u);
    EXPECT_EQ(fault::calls(fault::Op::SetXattr), damaged ? 1u : 0u);
    for (const std::string& dir : dirs) EXPECT_EQ(mark_of(dir), own_mark(dir)) << dir;

    fault::reset_counts();
    ASSERT_TRUE(open().put_canonical(ObjectKind::Blob, payloads[2]));
    EXPECT_EQ(fault::calls(fault::Op::SyncDir), 1u);
    EXPECT_EQ(fault::calls(fault::Op::SetXattr), 0u);
  }
}

// A store held to Blobs of 16 bytes shows the gate every repository's store
// applies at 64 MiB (the frame's maxima, pinned with the frame).
TEST_F(Store, CanonicalMaximumIsEnforcedBeforeTouchingAnything) {
  ObjectStore store = open(14, CanonicalLimits{.blob = 16});
  std::string payload(16, 'x');
  auto stored = store.put_canonical(ObjectKind::Blob, payload);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->canonical_length, 16u);
  auto back = store.canonical_payload(stored->id);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, payload);

  fs::remove_all(objects_path() + "/blob");
  payload.push_back('x');
  fault::reset_counts();
  EXPECT_EQ(test::outcome(store.put_canonical(ObjectKind::Blob, payload), "PAYLOAD_TOO_LARGE"),
            "payload is too large: 17 bytes (maximum 16)");
  EXPECT_TRUE(names_in(objects_path()).empty());
  EXPECT_EQ(fault::calls(fault::Op::Any), 0u);
}

TEST_F(Store, RawPutTakesBlobsOnly) {
  ObjectStore store = open();
  EXPECT_EQ(test::outcome(store.put_canonical(ObjectKind::Tree, std::string("\0\0\0\0", 4)), "INVALID_ARGUMENT"),
            "invalid argument: raw canonical bytes are stored only as a Blob; a tree must be stored as its typed "
            "record");
  EXPECT_TRUE(names_in(objects_path()).empty());
  // The typed write stores the same Tree.
  auto tree = object::Tree::make({});
  auto stored = store.put(object::Object(*tree));
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->id, tree->id());
  EXPECT_EQ(read_file(path_of(tree->id())).substr(12, 1), std::string(1, '\0'));  // raw codec
}

TEST_F(Store, DamagedNamespacesAndFilesAreCorruptNotMissing) {
  const ObjectId id = blob_id("hello");
  const std::string frame = *encode_frame(id, "hello");
  const std::string shard = fs::path(path_of(id)).parent_path();
  struct Row {
    std::string name;
    std::function<void()> damage;
    std::string expected;
  } rows[] = {
      {"nothing stored", [] {}, "object " + id.to_string() + " does not exist"},
      {"kind is a file", [&] { write_file(objects_path() + "/blob", "x"); },
       corrupt(id, "cannot open object namespace " + objects_path() + "/blob: Not a directory (os error 20)")},
      {"shard is a symbolic link",
       [&] {
         fs::create_directories(shard + "-real");
         fs::create_directories(fs::path(shard).parent_path());
         fs::create_directory_symlink(shard + "-real", shard);
       },
       corrupt(id, "cannot open object namespace " + shard + ": Not a directory (os error 20)")},
      {"object is a symbolic link to a good frame",
       [&] {
         fs::create_directories(shard);
         write_file(dir_.path() + "/elsewhere", frame);
         fs::create_symlink(dir_.path() + "/elsewhere", path_of(id));
       },
       corrupt(id,
               "cannot open object as a regular no-follow file: Too many levels of symbolic links (os error 40)")},
      {"object is a directory", [&] { fs::create_directories(path_of(id)); },
       corrupt(id, "cannot open object as a regular no-follow file: opened entry is not a regular file")},
      {"object is a FIFO",
       [&] {
         fs::create_directories(shard);
         ASSERT_EQ(::mkfifo(path_of(id).c_str(), 0600), 0);
       },
       corrupt(id, "cannot open object as a regular no-follow file: opened entry is not a regular file")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(objects_path());
    fs::create_directory(objects_path());
    row.damage();
    ObjectStore store = open();
    EXPECT_EQ(test::outcome(store.read(id)), row.expected);
    EXPECT_EQ(test::outcome(store.canonical_payload_length(id)), row.expected);
    if (row.name != "nothing stored") {
      EXPECT_EQ(test::outcome(store.put_canonical(ObjectKind::Blob, "hello")), row.expected);
    }
    EXPECT_TRUE(names_in(tmp_path()).empty());
  }
}

TEST_F(Store, DamagedObjectIsNeverOverwritten) {
  ObjectStore store = open();
  const ObjectId id = blob_id("hello");
  ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, "hello"));
  std::string damaged = read_file(path_of(id));
  damaged[16 + 7] = 6;  // canonical length 6
  write_file(path_of(id), damaged);
  const std::string expected = corrupt(id, "decompressed payload is 5 bytes; header requires 6");
  EXPECT_EQ(test::outcome(store.put_canonical(ObjectKind::Blob, "hello")), expected);
  EXPECT_EQ(read_file(path_of(id)), damaged);
  EXPECT_EQ(test::outcome(store.read(id)), expected);
}

// Many headers measured at once, shard by shard through shared handles,
// answer for each identity exactly what measuring it alone answers, on one
// thread or several: damaged files and namespaces beside sound ones in the
// same shard, a shard that was remembered and then replaced, and identities
// asked for twice.
TEST_F(Store, MeasuringManyHeadersAnswersAsMeasuringEachAlone) {
  std::vector<ObjectId> ids;
  {
    ObjectStore store = open();
    for (const std::string& payload : same_shard_payloads()) {
      ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, payload));
      ids.push_back(blob_id(payload));
    }
    for (int n = 100; n < 160; ++n) {
      ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, std::string(static_cast<std::size_t>(n), 'x')));
      ids.push_back(blob_id(std::string(static_cast<std::size_t>(n), 'x')));
    }
  }
  // Beside the two sound Blobs of one shard: a missing one of that shard.
  const std::vector<std::string> shared = same_shard_payloads();
  fs::remove(path_of(blob_id(shared[2])));
  // A Blob whose shard does not exist, one whose header is damaged, one cut
  // short, one that is a directory, and one whose shard is a file.
  const ObjectId unstored = blob_id("never stored");
  fs::remove_all(fs::path(path_of(unstored)).parent_path());
  ids.push_back(unstored);
  std::string damaged = read_file(path_of(ids[3]));
  damaged[0] = 'X';
  write_file(path_of(ids[3]), damaged);
  write_file(path_of(ids[4]), read_file(path_of(ids[4])).substr(0, 40));
  fs::remove(path_of(ids[5]));
  fs::create_directories(path_of(ids[5]));
  const auto shard_of = [&](const ObjectId& id) { return fs::path(path_of(id)).parent_path().string(); };
  std::size_t lonely = 6;
  while (std::count_if(ids.begin(), ids.end(), [&](const ObjectId& id) { return shard_of(id) == shard_of(ids[lonely]); }) != 1)
    ++lonely;
  const std::string filed_shard = shard_of(ids[lonely]);
  fs::remove_all(filed_shard);
  write_file(filed_shard, "x");
  ids.push_back(ids[0]);

  const auto answer = [](const Result<std::uint64_t>& length) {
    return length ? std::to_string(*length) : test::coded(length);
  };
  std::vector<std::string> alone;
  {
    ObjectStore store = open();
    for (const ObjectId& id : ids) alone.push_back(answer(store.canonical_payload_length(id)));
  }
  EXPECT_EQ(alone[0], std::to_string(shared[0].size()));
  EXPECT_EQ(alone[2], test::coded(Result<std::uint64_t>(fail(error::Error::object_not_found(ids[2])))));
  for (const std::size_t threads : {1, 8}) {
    thread_pool::ScopedThreadCount count(threads);
    ObjectStore store = open();
    std::vector<std::string> together;
    for (const Result<std::uint64_t>& length : store.canonical_payload_lengths(ids)) together.push_back(answer(length));
    EXPECT_EQ(together, alone) << threads << " thread(s)";
    // The shard of the first Blobs, remembered now, replaced by a copy: the
    // handle kept of the old one no longer holds them.
    const std::string first_shard = fs::path(path_of(ids[0])).parent_path();
    fs::rename(first_shard, first_shard + "-old");
    fs::copy(first_shard + "-old", first_shard);
    together.clear();
    for (const Result<std::uint64_t>& length : store.canonical_payload_lengths(ids)) together.push_back(answer(length));
    EXPECT_EQ(together, alone) << threads << " thread(s), shard replaced";
    fs::remove_all(first_shard + "-old");
  }
}

// A measure recorded before stands for a header only while one statx finds
// the very file it was taken from: the recorded length is then answered
// (here a forged one, to see it taken), and any change of the file's
// identity (its mode, a replacement, its removal) has the header read and
// answered as a measure without a record answers it, failures included.
TEST_F(Store, ARecordedMeasureStandsOnlyForTheVeryFileRecorded) {
  std::vector<ObjectId> ids;
  {
    ObjectStore store = open();
    for (int n = 100; n < 140; ++n) {
      ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, std::string(static_cast<std::size_t>(n), 'y')));
      ids.push_back(blob_id(std::string(static_cast<std::size_t>(n), 'y')));
    }
  }
  const auto answer = [](const Result<ObjectStore::MeasuredLength>& measured) {
    return measured ? std::to_string(measured->canonical_length) : test::coded(measured);
  };
  for (const std::size_t threads : {1, 8}) {
    thread_pool::ScopedThreadCount count(threads);
    ObjectStore store = open();
    std::vector<Result<ObjectStore::MeasuredLength>> first = store.measure_canonical_lengths(ids);
    std::vector<std::optional<ObjectStore::MeasuredLength>> recorded;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ASSERT_TRUE(first[i]) << i;
      struct stat st {};
      ASSERT_EQ(::stat(path_of(ids[i]).c_str(), &st), 0);
      EXPECT_EQ(first[i]->identity, unix_fs::FileIdentity::of(st)) << i;
      recorded.push_back(ObjectStore::MeasuredLength{first[i]->canonical_length + 1000, first[i]->identity});
    }
    // Unchanged files: the records answer.
    std::vector<Result<ObjectStore::MeasuredLength>> again = store.measure_canonical_lengths(ids, recorded);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(answer(again[i]), std::to_string(100 + i + 1000)) << i;
    // Changed files: their headers answer.
    ASSERT_EQ(::chmod(path_of(ids[1]).c_str(), 0400), 0);
    const std::string copy = read_file(path_of(ids[2]));
    fs::remove(path_of(ids[2]));
    write_file(path_of(ids[2]), copy);
    fs::remove(path_of(ids[3]));
    std::vector<Result<ObjectStore::MeasuredLength>> changed = store.measure_canonical_lengths(ids, recorded);
    EXPECT_EQ(answer(changed[0]), std::to_string(100 + 1000));
    EXPECT_EQ(answer(changed[1]), "101");
    EXPECT_EQ(answer(changed[2]), "102");
    EXPECT_EQ(answer(changed[3]), answer(store.measure_canonical_length(ids[3])));
    EXPECT_EQ(answer(changed[3]), test::coded(Result<std::uint64_t>(fail(error::Error::object_not_found(ids[3])))));
    ASSERT_TRUE(changed[2]);
    recorded[2] = *changed[2];
    EXPECT_EQ(answer(store.measure_canonical_lengths(ids, recorded)[2]), "102");
    // Put back for the next thread count.
    ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, std::string(103, 'y')));
  }
}

// A Blob's frame as a record kept it stands for the Blob on one statx when
// its file still has the kept size: the kept length is taken without the
// header (a kept length that is not the header's shows it was not read).
// Any other file is proved by its header, and nothing proves a missing
// file, a Blob's name of another kind, or anything while the proof is off.
TEST_F(Store, AKeptFrameStandsForItsBlobOnlyAtTheKeptSize) {
  std::vector<ObjectId> ids;
  std::vector<std::uint64_t> sizes;
  {
    ObjectStore store = open();
    for (int n = 200; n < 240; ++n) {
      const std::string bytes(static_cast<std::size_t>(n), 'z');
      ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, bytes));
      ids.push_back(blob_id(bytes));
      sizes.push_back(fs::file_size(path_of(ids.back())));
    }
  }
  const auto answer = [](const std::optional<KnownBlobFrame>& frame) {
    return frame ? std::to_string(frame->canonical_length) + "/" + std::to_string(frame->frame_length) : "none";
  };
  const auto frame = [&](std::size_t i, std::uint64_t canonical) {
    return answer(KnownBlobFrame{canonical, sizes[i]});
  };
  for (const std::size_t threads : {1, 8}) {
    thread_pool::ScopedThreadCount count(threads);
    ObjectStore store = open();
    std::vector<std::optional<KnownBlobFrame>> first = store.blob_frames_by_status(ids);
    std::vector<std::optional<KnownBlobFrame>> kept(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(answer(first[i]), frame(i, 200 + i)) << i;
      kept[i] = KnownBlobFrame{200 + i + 1000, sizes[i]};
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(answer(store.blob_frames_by_status(ids, kept)[i]), frame(i, 200 + i + 1000)) << i;
    // A kept frame of another size, none kept, a frame length not known:
    // the header answers.
    kept[1] = KnownBlobFrame{5, sizes[1] + 1};
    kept[2].reset();
    kept[3] = KnownBlobFrame{5, 0};
    // A grown file, a missing one: the header refuses both.
    const std::string copy = read_file(path_of(ids[4]));
    ASSERT_EQ(::chmod(path_of(ids[4]).c_str(), 0600), 0);
    write_file(path_of(ids[4]), copy + "x");
    fs::rename(path_of(ids[5]), path_of(ids[5]) + ".away");
    const std::vector<std::optional<KnownBlobFrame>> changed = store.blob_frames_by_status(ids, kept);
    EXPECT_EQ(answer(changed[0]), frame(0, 1200));
    EXPECT_EQ(answer(changed[1]), frame(1, 201));
    EXPECT_EQ(answer(changed[2]), frame(2, 202));
    EXPECT_EQ(answer(changed[3]), frame(3, 203));
    EXPECT_EQ(answer(changed[4]), "none");
    EXPECT_EQ(answer(changed[5]), "none");
    {
      test::WithoutStatusProof off;
      for (const std::optional<KnownBlobFrame>& unproved : store.blob_frames_by_status(ids, kept))
        EXPECT_EQ(answer(unproved), "none");
    }
    // A Tree's name with a Blob's digest proves nothing.
    std::vector<ObjectId> tree = {ObjectId{ObjectKind::Tree, ids[0].digest}};
    const std::optional<KnownBlobFrame> as_tree[] = {kept[0]};
    EXPECT_EQ(answer(store.blob_frames_by_status(tree, as_tree).front()), "none");
    // Put back for the next thread count.
    write_file(path_of(ids[4]), copy);
    fs::rename(path_of(ids[5]) + ".away", path_of(ids[5]));
  }
}

// An object read with its file's identity gives the identity a stat of the
// file gives; and a file is unchanged for exactly as long as one statx
// finds that identity, on one thread or many: a change of mode, a
// replacement, a removal, another identity or a count of identities other
// than the IDs' makes it not.
TEST_F(Store, AFileIsUnchangedOnlyWhileItHasTheIdentityItWasReadWith) {
  std::vector<ObjectId> ids;
  {
    ObjectStore store = open();
    for (int n = 1; n <= 40; ++n) {
      ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, std::string(static_cast<std::size_t>(n), 'z')));
      ids.push_back(blob_id(std::string(static_cast<std::size_t>(n), 'z')));
    }
  }
  for (const std::size_t threads : {1, 8}) {
    thread_pool::ScopedThreadCount count(threads);
    ObjectStore store = open();
    std::vector<unix_fs::FileIdentity> identities;
    for (const ObjectId& id : ids) {
      auto read = store.read_identified(id);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->object.canonical_payload(), store.read(id).value().canonical_payload());
      struct stat st {};
      ASSERT_EQ(::stat(path_of(id).c_str(), &st), 0);
      EXPECT_EQ(read->identity, unix_fs::FileIdentity::of(st));
      identities.push_back(read->identity);
    }
    EXPECT_EQ(store.files_unchanged(ids, identities), std::vector<bool>(ids.size(), true));
    EXPECT_EQ(store.files_unchanged(ids, std::span(identities).first(ids.size() - 1)),
              std::vector<bool>(ids.size(), false));

    ASSERT_EQ(::chmod(path_of(ids[1]).c_str(), 0400), 0);
    const std::string copy = read_file(path_of(ids[2]));
    fs::remove(path_of(ids[2]));
    write_file(path_of(ids[2]), copy);
    fs::remove(path_of(ids[3]));
    identities[4].size += 1;
    std::vector<bool> expected(ids.size(), true);
    for (const std::size_t changed : {1, 2, 3, 4}) expected[changed] = false;
    EXPECT_EQ(store.files_unchanged(ids, identities), expected) << threads << " thread(s)";
    // Put back for the next thread count.
    ASSERT_EQ(::chmod(path_of(ids[1]).c_str(), 0600), 0);
    ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, std::string(4, 'z')));
  }
}

// ---- Format gates ----

const history::Nonce kNonce = test::nonce(7);

history::Event actor_registered(bool wrapped) {
  history::EventPayload effect = history::ActorRegistered{test::typed<history::ActorId>(1)};
  if (wrapped) {
    effect = history::OperationCommitted{*history::OperationEnvelopeV1::make(test::typed<history::ActorId>(1),
                                                                             "op-1", test::filled(2), std::nullopt),
                                         std::move(effect)};
  }
  return *history::Event::make(kNonce, history::Timestamp{1'700'000'000, 0}, {}, std::move(effect));
}

TEST_F(Store, FormatGatesComeBeforeTheFileSystem) {
  const auto actor = *history::Actor::make(kNonce, "agent", "Ada", std::nullopt, std::nullopt, std::nullopt);
  // A file where the actor namespace would be: a gate that looked would say corrupt.
  write_file(objects_path() + "/actor", "x");
  ObjectStore old = open(1);
  const std::string upgrade =
      "repository format 1 must be upgraded to format 2 before history operations can be used";
  EXPECT_EQ(test::outcome(old.read(actor.id().id()), "REPOSITORY_UPGRADE_REQUIRED"), upgrade);
  EXPECT_EQ(test::outcome(old.canonical_payload_length(actor.id().id())), upgrade);
  EXPECT_EQ(test::outcome(old.list_ids(ObjectKind::Actor)), upgrade);
  EXPECT_EQ(test::outcome(old.put(object::Object(actor))), upgrade);
  fs::remove(objects_path() + "/actor");

  // From format 11 on, every Event is published inside one wrapper.
  ObjectStore store = open(11);
  const history::Event bare = actor_registered(false);
  EXPECT_EQ(test::outcome(store.put(object::Object(bare)), "INVALID_HISTORY"),
            "invalid authoritative history: format-11 writers must publish one OperationCommitted wrapper Event");
  EXPECT_TRUE(names_in(objects_path()).empty());
  auto stored = store.put(object::Object(actor_registered(true)));
  ASSERT_TRUE(stored) << stored.error().message();
  auto read = store.read(stored->id);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->get<history::Event>()->payload().is_operation_committed());
  // Format 10 still takes the bare Event, and refuses the wrapper.
  ObjectStore ten = open(10);
  EXPECT_TRUE(ten.put(object::Object(bare)));
  EXPECT_EQ(test::outcome(ten.read(stored->id)),
            "repository format 10 must be upgraded to format 11 before history operations can be used");
}

// ---- Admission by header ----

TEST_F(Store, PinnedReadAdmitsByCanonicalLengthAndRechecksTheFile) {
  ObjectStore store = open();
  const ObjectId id = blob_id("hello");
  ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, "hello"));
  const std::string path = path_of(id);
  const std::string name = id::encode_hex(id.digest).substr(2);
  const std::string frame = read_file(path);
  auto shard = unix_fs::DirFd::open_ambient(fs::path(path).parent_path().string());
  ASSERT_TRUE(shard);

  struct Row {
    std::string name;
    std::function<Result<void>(std::uint64_t)> admit;
    std::string expected;
  } rows[] = {
      {"admitted",
       [](std::uint64_t n) -> Result<void> {
         if (n != 5) return fail(error::Error::invalid_argument("wrong length"));
         return ok();
       },
       "ok"},
      {"refused", [](std::uint64_t n) -> Result<void> { return fail(error::Error::query_budget_exceeded(n, 4)); },
       "query traversal visited 5 nodes, maximum 4"},
      {"header rewritten in place",
       [&](std::uint64_t) -> Result<void> {
         std::string changed = frame;
         changed[15] = 1;
         write_file(path, changed);
         return ok();
       },
       corrupt(id, "object header changed after canonical-byte admission")},
      {"file grew",
       [&](std::uint64_t) -> Result<void> {
         write_file(path, frame + "!");
         return ok();
       },
       corrupt(id, "object size changed after canonical-byte admission")},
      {"name replaced",
       [&](std::uint64_t) -> Result<void> {
         write_file(dir_.path() + "/copy", frame);
         fs::rename(dir_.path() + "/copy", path);
         return ok();
       },
       corrupt(id, "admitted object pathname changed while it was being read")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_file(path, frame);
    auto object = store.read_pinned(id, *shard, name, path, row.admit);
    EXPECT_EQ(test::outcome(object), row.expected);
  }
  write_file(path, frame);
  auto plain = store.read_pinned(id, *shard, name, path);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->get<object::Blob>()->bytes, "hello");
}

// The length and, when wanted, the object from one open answer exactly as
// canonical_payload_length and read do, for small frames (read whole at
// once) and large ones, sound or damaged.
TEST_F(Store, LengthThenObjectAnswersAsTheTwoReads) {
  std::string large;  // incompressible, so that its frame is over the whole-read size
  std::uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 100'000; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    large.push_back(static_cast<char>(state));
  }
  const std::string tree_frame = [&] {
    ObjectStore store = open();
    const auto tree = object::Tree::make({});
    const auto stored = store.put(object::Object(*tree));
    return read_file(path_of(stored->id));
  }();
  struct Row {
    std::string name;
    std::string payload;
    std::function<std::string(std::string)> damage;  // of the stored frame; none keeps it
  } rows[] = {
      {"small", "hello", {}},
      {"empty", "", {}},
      {"large", large, {}},
      {"small cut one byte short", "hello", [](std::string f) { return f.substr(0, f.size() - 1); }},
      {"large cut one byte short", large, [](std::string f) { return f.substr(0, f.size() - 1); }},
      {"cut inside the header", "hello", [](std::string f) { return f.substr(0, 20); }},
      {"an empty file", "hello", [](std::string) { return std::string(); }},
      {"canonical length changed", "hello",
       [](std::string f) {
         f[16 + 7] = 6;
         return f;
       }},
      {"large payload byte flipped", large,
       [](std::string f) {
         f[f.size() / 2] ^= 1;
         return f;
       }},
      {"small digest trailer flipped", "hello",
       [](std::string f) {
         f.back() ^= 1;
         return f;
       }},
      {"a Tree where the Blob should be", "hello", [&](std::string) { return tree_frame; }},
  };
  for (const Row& row : rows) {
    for (const bool wanted : {true, false}) {
      SCOPED_TRACE(row.name + (wanted ? ", wanted" : ", length only"));
      fs::remove_all(objects_path());
      fs::create_directory(objects_path());
      ObjectStore store = open();
      const auto stored = store.put_canonical(ObjectKind::Blob, row.payload);
      ASSERT_TRUE(stored) << stored.error().message();
      if (row.damage) {
        fs::permissions(path_of(stored->id), fs::perms::owner_write, fs::perm_options::add);
        write_file(path_of(stored->id), row.damage(read_file(path_of(stored->id))));
      }
      // Fresh stores, so that nothing either read remembers serves the other.
      const auto length = open().canonical_payload_length(stored->id);
      const auto object = open().read(stored->id);
      std::optional<std::uint64_t> asked;
      const auto both = open().read_length_then_object(stored->id, [&](std::uint64_t n) {
        asked = n;
        return wanted;
      });
      ASSERT_EQ(test::outcome(both), test::outcome(length));
      if (!both) {
        EXPECT_EQ(both.error().code(), length.error().code());
        EXPECT_FALSE(asked);
        continue;
      }
      EXPECT_EQ(both->canonical_length, *length);
      EXPECT_EQ(asked, both->canonical_length);
      ASSERT_EQ(both->object != nullptr, wanted);
      if (wanted) {
        EXPECT_EQ(test::outcome(*both->object), test::outcome(object));
        if (!object) {
          EXPECT_EQ(both->object->error().code(), object.error().code());
        } else {
          EXPECT_EQ(both->object->value().kind(), object->kind());
          EXPECT_EQ(both->object->value().canonical_payload(), object->canonical_payload());
        }
      }
    }
  }
  // Missing, and before the file system: the two reads' own refusals.
  ObjectStore store = open();
  const auto none = [](std::uint64_t) { return true; };
  EXPECT_EQ(test::outcome(store.read_length_then_object(blob_id("absent"), none)),
            test::outcome(store.read(blob_id("absent"))));
  const auto actor = *history::Actor::make(kNonce, "agent", "Ada", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(test::outcome(open(1).read_length_then_object(actor.id().id(), none)),
            test::outcome(open(1).canonical_payload_length(actor.id().id())));
}

// ---- Crashes and failures during a write ----

// After a crash or a failure, the object is either absent or whole and valid;
// anything left in tmp is one temporary file of ours.
void expect_consistent(ObjectStore& store, const ObjectId& id, const std::string& tmp) {
  auto read = store.read(id);
  if (!read) {
    EXPECT_EQ(read.error().code(), "OBJECT_NOT_FOUND") << read.error().message();
  } else {
    EXPECT_EQ(read->get<object::Blob>()->bytes.size(), 100'000u);
  }
  test::expect_only_staging_files(tmp);
}

// Stopped, the object shows once it is linked; after a power cut, only once
// its shard is synced. Either way a retry completes it.
class StoreCrash : public test::StoreFixture, public testing::WithParamInterface<fault::Crash> {};

TEST_P(StoreCrash, CrashAtEveryStepLeavesNothingHalfWritten) {
  const fault::Crash crash = GetParam();
  const std::string payload = sample_payload();
  const ObjectId id = blob_id(payload);
  fault::reset_counts();
  ASSERT_TRUE(open().put_canonical(ObjectKind::Blob, payload));
  const std::uint64_t steps = fault::calls(fault::Op::Any);
  // Four directories, each made, given its exact mode, synced with its
  // parent and marked durable, before the object's six steps.
  ASSERT_EQ(steps, 4 * 5 + 6u);
  // Step 24 links the object, step 25 syncs its shard.
  const std::uint64_t published_after = crash == fault::Crash::ProcessStop ? 24 : 25;

  for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    reset();
    ObjectStore store = open();
    const auto end = fault::run_crashed_at(crash, {dir_.path()}, fault::Op::Any, n,
                                           [&] { (void)store.put_canonical(ObjectKind::Blob, payload); });
    EXPECT_EQ(end, fault::end_at(n, steps)) << fault::to_string(end);
    expect_consistent(store, id, tmp_path());
    EXPECT_EQ(fs::exists(path_of(id)), n > published_after);

    auto again = open().put_canonical(ObjectKind::Blob, payload);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->already_present, n > published_after);
    auto read = open().read(id);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->get<object::Blob>()->bytes, payload);
  }
}

// A writer stopped anywhere leaves what it made in the page cache, flushed
// or not: the directories it made there are found by the next writer, which
// must not take them as durable unless it can prove they were flushed. Both
// writers record into one journal, so the power cut after the second one
// acknowledged the object takes back whatever of the first nobody flushed;
// the object must survive it.
TEST_F(Store, APowerCutAfterTheWriteKeepsItWhateverAStoppedWriterLeft) {
  const std::string payload = sample_payload();
  const ObjectId id = blob_id(payload);
  fault::reset_counts();
  ASSERT_TRUE(open().put_canonical(ObjectKind::Blob, payload));
  const std::uint64_t steps = fault::calls(fault::Op::Any);
  for (std::uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("first writer stopped before step " + std::to_string(n));
    reset();
    auto journal = fault::PowerCutJournal::create({dir_.path()});
    ASSERT_TRUE(journal) << journal.error().to_string();
    const auto record = [&] { journal->record(); };
    EXPECT_EQ(fault::detail::fork_stopped_at(fault::Op::Any, n, record,
                                             [&] { (void)open().put_canonical(ObjectKind::Blob, payload); }),
              fault::ChildEnd::Stopped);
    // The second writer ends normally only once the object is acknowledged.
    EXPECT_EQ(fault::detail::fork_stopped_at(fault::Op::Any, std::uint64_t{1} << 40, record,
                                             [&] {
                                               if (!open().put_canonical(ObjectKind::Blob, payload)) ::_exit(3);
                                             }),
              fault::ChildEnd::Completed);
    auto cut = journal->cut_power();
    ASSERT_TRUE(cut) << cut.error().to_string();
    auto read = open().read(id);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->get<object::Blob>()->bytes, payload);
  }
}

INSTANTIATE_TEST_SUITE_P(BothCrashes, StoreCrash, testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

TEST_F(Store, FailureAtEveryStepIsReportedWithItsAction) {
  const std::string payload = sample_payload();
  const ObjectId id = blob_id(payload);
  const std::string objects = objects_path();
  const std::string shard = fs::path(path_of(id)).parent_path();
  const std::string object = path_of(id);
  const std::string tmp = tmp_path();
  // Each directory's creation takes two steps: the directory, then its
  // exact mode.
  const std::string expected[] = {
      io("create object directory", objects + "/blob"),
      io("create object directory", objects + "/blob"),
      io("sync object directory", objects + "/blob"),
      io("sync parent object directory", objects + "/blob"),
      io("mark object directory durable", objects + "/blob"),
      io("create object directory", objects + "/blob/v1"),
      io("create object directory", objects + "/blob/v1"),
      io("sync object directory", objects + "/blob/v1"),
      io("sync parent object directory", objects + "/blob/v1"),
      io("mark object directory durable", objects + "/blob/v1"),
      io("create object directory", objects + "/blob/v1/b3"),
      io("create object directory", objects + "/blob/v1/b3"),
      io("sync object directory", objects + "/blob/v1/b3"),
      io("sync parent object directory", objects + "/blob/v1/b3"),
      io("mark object directory durable", objects + "/blob/v1/b3"),
      io("create object directory", shard),
      io("create object directory", shard),
      io("sync object directory", shard),
      io("sync parent object directory", shard),
      io("mark object directory durable", shard),
      io("create temporary object in", tmp),
      io("write temporary object in", tmp),
      io("sync temporary object in", tmp),
      io("publish object at", object),
      io("sync object shard", object),
      io("remove temporary object in", tmp),
  };
  for (std::uint64_t n = 1; n <= std::size(expected); ++n) {
    SCOPED_TRACE("failed at step " + std::to_string(n));
    fs::remove_all(objects);
    fs::remove_all(tmp);
    fs::create_directory(objects);
    fs::create_directory(tmp);
    ObjectStore store = open();
    fault::arm({.op = fault::Op::Any, .nth = n});
    auto failed = store.put_canonical(ObjectKind::Blob, payload);
    fault::disarm();
    EXPECT_EQ(test::outcome(failed), expected[n - 1]);
    expect_consistent(store, id, tmp);
    // Only a failed removal leaves the temporary file behind.
    EXPECT_EQ(names_in(tmp).size(), n == std::size(expected) ? 1u : 0u);
    auto again = store.put_canonical(ObjectKind::Blob, payload);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(store.read(id));
  }
}

TEST_F(Store, TwoProcessesWritingTheSameObjects) {
  constexpr int kObjects = 64;
  ObjectStore store = open();
  int go[2];
  int report[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(report), 0);
  // Each writer reports per object: 'n' published, 'p' already present, 'e' failed.
  auto write_all = [&](ObjectStore& s) {
    std::string outcome;
    for (int i = 0; i < kObjects; ++i) {
      auto stored = s.put_canonical(ObjectKind::Blob, "object " + std::to_string(i));
      outcome.push_back(!stored ? 'e' : stored->already_present ? 'p' : 'n');
    }
    return outcome;
  };
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    (void)!::read(go[0], &c, 1);
    ObjectStore own = open();
    const std::string outcome = write_all(own);
    (void)!::write(report[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  (void)!::write(go[1], "g", 1);
  const std::string mine = write_all(store);
  std::string theirs(kObjects, '?');
  ASSERT_EQ(::read(report[0], theirs.data(), theirs.size()), kObjects);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {go[0], go[1], report[0], report[1]}) ::close(fd);

  for (int i = 0; i < kObjects; ++i) {
    SCOPED_TRACE(i);
    // Exactly one of the two published each object.
    const std::string both = {mine[i], theirs[i]};
    EXPECT_TRUE(both == "np" || both == "pn") << both;
    auto read = store.read(blob_id("object " + std::to_string(i)));
    ASSERT_TRUE(read) << read.error().message();
  }
  EXPECT_TRUE(names_in(tmp_path()).empty());
  auto ids = store.list_ids(ObjectKind::Blob);
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->size(), static_cast<std::size_t>(kObjects));
}

// ---- Enumeration ----

TEST_F(Store, ListsEveryObjectOfAKindInIdentityOrder) {
  ObjectStore store = open();
  std::vector<ObjectId> expected;
  for (const char* payload : {"a", "b", "c", "d", "e"}) {
    auto stored = store.put_canonical(ObjectKind::Blob, payload);
    ASSERT_TRUE(stored);
    expected.push_back(stored->id);
  }
  ASSERT_TRUE(store.put(object::Object(*object::Tree::make({}))));
  std::sort(expected.begin(), expected.end());
  auto ids = store.list_ids(ObjectKind::Blob);
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_EQ(*ids, expected);
  EXPECT_EQ(store.list_ids(ObjectKind::Tree)->size(), 1u);
}

TEST_F(Store, EmptyNamespacesListNothing) {
  ObjectStore store = open();
  const std::string blob = objects_path() + "/blob";
  for (const std::string& make : {std::string(), blob, blob + "/v1", blob + "/v1/b3"}) {
    SCOPED_TRACE(make);
    fs::remove_all(blob);
    if (!make.empty()) fs::create_directories(make);
    auto ids = store.list_ids(ObjectKind::Blob);
    ASSERT_TRUE(ids) << ids.error().message();
    EXPECT_TRUE(ids->empty());
  }
}

// Names are bytes: only the sixteen lowercase digits pass, at exactly the
// length asked, whatever the neighbours of those digits in any encoding.
TEST(StoreNames, OnlyLowercaseHexOfTheExactLengthIsAName) {
  const std::string digits = "0123456789abcdef";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool hex = digits.find(c) != std::string::npos;
    EXPECT_EQ(is_lower_hex_name(std::string(2, c), 2), hex) << byte;
    EXPECT_EQ(is_lower_hex_name("a" + std::string(1, c) + std::string(60, 'f'), 62), hex) << byte;
  }
  EXPECT_TRUE(is_lower_hex_name("", 0));
  EXPECT_FALSE(is_lower_hex_name("", 2));
  EXPECT_FALSE(is_lower_hex_name("abc", 2));
  EXPECT_FALSE(is_lower_hex_name(std::string(61, '0'), 62));
  EXPECT_FALSE(is_lower_hex_name(std::string(63, '0'), 62));
}

TEST_F(Store, EnumerationRefusesWhatTheStoreNeverWrites) {
  const std::string blob = objects_path() + "/blob";
  const std::string b3 = blob + "/v1/b3";
  const std::string name62(62, 'a');
  struct Row {
    std::string name;
    std::function<void()> make;
    std::string path;
    std::string reason;
  } rows[] = {
      {"kind is a file", [&] { write_file(blob, ""); }, blob, "object namespace path is not a real directory"},
      {"v1 is a file",
       [&] {
         fs::create_directories(blob);
         write_file(blob + "/v1", "");
       },
       blob + "/v1", "object namespace path is not a real directory"},
      {"v1 is a symbolic link",
       [&] {
         fs::create_directories(blob);
         fs::create_directories(dir_.path() + "/v1");
         fs::create_directory_symlink(dir_.path() + "/v1", blob + "/v1");
       },
       blob + "/v1", "object namespace path is not a real directory"},
      {"stray entry beside v1",
       [&] {
         fs::create_directories(b3);
         write_file(blob + "/notes", "");
       },
       blob + "/notes", "unexpected object namespace component"},
      {"stray entry beside b3",
       [&] {
         fs::create_directories(b3);
         fs::create_directories(blob + "/v1/b4");
       },
       blob + "/v1/b4", "unexpected object namespace component"},
      {"upper-case fanout", [&] { fs::create_directories(b3 + "/AB"); }, b3 + "/AB",
       "invalid object fanout directory name"},
      {"three-digit fanout", [&] { fs::create_directories(b3 + "/abc"); }, b3 + "/abc",
       "invalid object fanout directory name"},
      {"fanout is a file",
       [&] {
         fs::create_directories(b3);
         write_file(b3 + "/ab", "");
       },
       b3 + "/ab", "object namespace path is not a real directory"},
      {"61-digit name",
       [&] {
         fs::create_directories(b3 + "/ab");
         write_file(b3 + "/ab/" + name62.substr(1), "");
       },
       b3 + "/ab/" + name62.substr(1), "invalid object filename"},
      {"63-digit name",
       [&] {
         fs::create_directories(b3 + "/ab");
         write_file(b3 + "/ab/" + name62 + "a", "");
       },
       b3 + "/ab/" + name62 + "a", "invalid object filename"},
      {"upper-case name",
       [&] {
         fs::create_directories(b3 + "/ab");
         write_file(b3 + "/ab/A" + name62.substr(1), "");
       },
       b3 + "/ab/A" + name62.substr(1), "invalid object filename"},
      {"object is a symbolic link",
       [&] {
         fs::create_directories(b3 + "/ab");
         write_file(dir_.path() + "/target", "");
         fs::create_symlink(dir_.path() + "/target", b3 + "/ab/" + name62);
       },
       b3 + "/ab/" + name62, "object path is not a regular file"},
      {"object is a directory", [&] { fs::create_directories(b3 + "/ab/" + name62); }, b3 + "/ab/" + name62,
       "object path is not a regular file"},
  };
  ObjectStore store = open();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(blob);
    row.make();
    EXPECT_EQ(test::outcome(store.list_ids(ObjectKind::Blob), "INVALID_REPOSITORY"),
              "invalid QUORL repository at " + row.path + ": " + row.reason);
  }
}

// Descriptors or memory running out at any open, listing or status of the
// walk is an I/O failure naming what it was doing, never a damaged
// namespace; with them back, the walk lists every object.
TEST_F(Store, EnumerationOutOfResourcesIsAnIoFailure) {
  fault::DisarmOnExit disarm;
  ObjectStore store = open();
  for (const char* payload : {"a", "b"}) ASSERT_TRUE(store.put_canonical(ObjectKind::Blob, payload));
  const fault::ReadPlan counting{.steps = fault::kOpeningSteps | fault::read_steps({fault::ReadStep::Lstat}), .nth = 0};
  fault::arm_reads(counting);
  ASSERT_TRUE(store.list_ids(ObjectKind::Blob));
  const std::uint64_t steps = fault::planned_read_calls();
  fault::disarm_reads();
  ASSERT_GT(steps, 0u);
  for (const int error : {EMFILE, ENFILE, ENOMEM}) {
    for (std::uint64_t n = 1; n <= steps; ++n) {
      SCOPED_TRACE(std::to_string(error) + " at step " + std::to_string(n));
      fault::ReadPlan plan = counting;
      plan.nth = n;
      plan.error = error;
      fault::arm_reads(plan);
      auto ids = store.list_ids(ObjectKind::Blob);
      fault::disarm_reads();
      ASSERT_FALSE(ids);
      EXPECT_EQ(ids.error().code(), "IO_ERROR") << ids.error().message();
      ASSERT_NE(ids.error().cause(), nullptr);
      EXPECT_TRUE(ids.error().cause()->is(error)) << ids.error().message();
      EXPECT_TRUE(ids.error().message().starts_with("I/O failure while attempting to ")) << ids.error().message();
    }
  }
  EXPECT_EQ(store.list_ids(ObjectKind::Blob)->size(), 2u);
}

// ---- Capture Policy lookup ----

TEST_F(Store, CapturePolicyLookupTranslatesTheStoresAnswers) {
  ObjectStore store = open();
  const auto policy = *capture_policy::CapturePolicy::make({"src"}, {});
  const ObjectId policy_id = policy.id().id();
  ASSERT_TRUE(store.put(object::Object(policy)));
  const auto checkpoint = *object::Checkpoint::make(object::Tree::make({})->id(), {});
  ASSERT_TRUE(store.put(object::Object(checkpoint)));

  auto found = capture_policy::inspect_capture_policy(store, policy_id);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, policy);

  const ObjectId missing = test::oid(ObjectKind::CapturePolicy, 1);
  EXPECT_EQ(test::outcome(capture_policy::inspect_capture_policy(store, missing), "CAPTURE_POLICY_NOT_FOUND"),
            "Capture Policy " + missing.to_string() + " does not exist");
  EXPECT_EQ(test::outcome(capture_policy::inspect_capture_policy(store, checkpoint.id()), "OBJECT_TYPE_MISMATCH"),
            "object " + checkpoint.id().to_string() + " has type checkpoint, expected capture-policy");
  EXPECT_EQ(
      test::outcome(capture_policy::inspect_capture_policy(open(6), policy_id), "REPOSITORY_UPGRADE_REQUIRED"),
      "repository format 6 must be upgraded to format 7 before history operations can be used");
  // Damage is the store's own error.
  write_file(path_of(policy_id), "QUORLOBJ");
  EXPECT_EQ(test::outcome(capture_policy::inspect_capture_policy(store, policy_id), "OBJECT_CORRUPT"),
            corrupt(policy_id, "object frame is truncated"));
}

}  // namespace store_test
}  // namespace
}  // namespace quorl::store
