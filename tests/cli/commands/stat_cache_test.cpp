// The program with and without its stat caches and its proof of stored
// objects by status: captures of the repository root and of a Workspace,
// and their status and diff, answer the same with both ignored
// (QUORL_TEST_IGNORE_STAT_CACHE=1, QUORL_TEST_IGNORE_STATUS_PROOF=1); a
// cache that lies is believed only while the switch is off, which shows the
// program reads it; and a stored object damaged without a change of size,
// which a capture may take unread, is still found by `fsck` and by every
// command that reads its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "checkpoint/stat_cache/stat_cache.hpp"
#include "cli/commands/command_fixture.hpp"
#include "id/id.hpp"
#include "support/bytes.hpp"
#include "support/stat_cache_truth.hpp"
#include "support/timestamp_tick.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::cli::command_test {
namespace {
namespace stat_cache_test {

namespace sc = checkpoint::stat_cache;

// Both switches set for one scope.
struct Ignored {
  Ignored() {
    ::setenv("QUORL_TEST_IGNORE_STAT_CACHE", "1", 1);
    ::setenv("QUORL_TEST_IGNORE_STATUS_PROOF", "1", 1);
  }
  ~Ignored() {
    ::unsetenv("QUORL_TEST_IGNORE_STAT_CACHE");
    ::unsetenv("QUORL_TEST_IGNORE_STATUS_PROOF");
  }
  Ignored(const Ignored&) = delete;
  Ignored& operator=(const Ignored&) = delete;
};

using quorl::test::wait_out_granularity;

// The regular files below `root`, the control directory left out, as a
// stat cache names them.
std::vector<std::string> regular_files(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& found : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(found.path(), root).string();
    if (path == ".quorl" || path.starts_with(".quorl/")) continue;
    if (found.is_regular_file() && !found.is_symlink()) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The entry of `path` in `cache`; none when it has none.
std::optional<sc::Entry> entry_of(const sc::Cache& cache, const std::string& path) {
  for (const sc::Entry& entry : cache.entries)
    if (entry.path == path) return entry;
  return std::nullopt;
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// What a capture answers that does not depend on its key.
json captured(json data) {
  for (const char* keyed : {"replayed", "operation_id", "idempotency_key", "request_digest_hex", "capture_event_id"})
    data.erase(keyed);
  return data;
}

class StatCacheCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    write_file(root_ + "/lib.c", "int lib;\n");
    mkdir((root_ + "/src").c_str(), 0755);
    write_file(root_ + "/src/a.c", "int a = 1;\n");
  }

  test::ProcessResult run(const std::vector<std::string>& args) const { return qz(args, std::nullopt, root_); }

  json capture_root(const std::string& key, const std::optional<std::string>& parent = std::nullopt) const {
    std::vector<std::string> args = {"checkpoint", "create", "--idempotency-key", key};
    if (parent) args.insert(args.end(), {"--parent", *parent});
    return success_data(run(args), "checkpoint.create");
  }

  // `args` run as the program runs, then with both switches: the same
  // output and status.
  test::ProcessResult expect_same_both_ways(const std::vector<std::string>& args) const {
    SCOPED_TRACE(joined(args));
    const test::ProcessResult used = run(args);
    test::ProcessResult ignored;
    {
      Ignored ignore;
      ignored = run(args);
    }
    EXPECT_EQ(used.exit_status, ignored.exit_status);
    EXPECT_EQ(used.out, ignored.out);
    EXPECT_EQ(used.err, ignored.err);
    return used;
  }

  std::string cache_path(const std::string& name = "root") const { return root_ + "/.quorl/stat-cache/" + name; }

  // Rewrites the cache `name` so that its entry for `path` names the Blob of
  // `lie` (stored, and as long as the file), gathered now.
  void poison(const std::string& name, const std::string& path, const std::string& lie) const {
    std::optional<sc::Cache> cache = sc::parse(read_file(cache_path(name)));
    ASSERT_TRUE(cache);
    bool found = false;
    for (sc::Entry& entry : cache->entries) {
      if (entry.path != path) continue;
      ASSERT_EQ(entry.size, lie.size());
      entry.blob = test::blob_id(lie).digest;
      entry.frame_length = 0;
      found = true;
    }
    ASSERT_TRUE(found) << path;
    cache->gathered_at = sc::now();
    write_file(cache_path(name), sc::encode(*cache), 0600);
  }

  // Stores `bytes` as a Blob through the program.
  void store_blob(const std::string& bytes, const std::string& key = "put") const {
    const test::ProcessResult r = qz({"object", "put", "--idempotency-key", key}, bytes, root_);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  }
};

// Two repositories made alike, one captured as the program runs and its
// twin with both switches set, answer alike at every step.
TEST_F(StatCacheCommand, RootCapturesAndStatusAnswerTheSameWithoutTheCache) {
  const std::string twin = dir() + "/twin";
  init_repository(twin, "repo");
  for (const std::string& root : {root_, twin}) {
    write_file(root + "/main.c", "int main() {}\n");
    write_file(root + "/lib.c", "int lib;\n");
    mkdir((root + "/src").c_str(), 0755);
    write_file(root + "/src/a.c", "int a = 1;\n");
  }
  const auto both = [&](const std::vector<std::string>& args) {
    SCOPED_TRACE(joined(args));
    const test::ProcessResult used = run(args);
    test::ProcessResult ignored;
    {
      Ignored ignore;
      ignored = qz(args, std::nullopt, twin);
    }
    EXPECT_EQ(used.exit_status, 0) << used.out << used.err;
    EXPECT_EQ(used.exit_status, ignored.exit_status);
    EXPECT_EQ(used.err, ignored.err);
    const json a = envelope(used), b = envelope(ignored);
    EXPECT_EQ(captured(a.value("data", json())), captured(b.value("data", json())));
    return a.value("data", json());
  };
  const json base = both({"checkpoint", "create", "--idempotency-key", "base"});
  ASSERT_TRUE(fs::exists(cache_path()));
  EXPECT_EQ(mode_of(cache_path()), 0600u);
  EXPECT_FALSE(fs::exists(twin + "/.quorl/stat-cache"));
  // Same size, within any granularity of the capture before; and a new file.
  for (const std::string& root : {root_, twin}) {
    write_file(root + "/src/a.c", "int a = 2;\n");
    write_file(root + "/new.c", "new\n");
  }
  const json changed = both({"checkpoint", "create", "--idempotency-key", "changed", "--parent", base["checkpoint_id"]});
  EXPECT_NE(changed["root_tree_id"], base["root_tree_id"]);
  wait_out_granularity(root_);
  both({"checkpoint", "create", "--idempotency-key", "unchanged", "--parent", changed["checkpoint_id"]});
  for (const std::string& root : {root_, twin}) write_file(root + "/lib.c", "int LIB;\n");
  both({"checkpoint", "create", "--idempotency-key", "later", "--parent", changed["checkpoint_id"]});
  expect_same_both_ways({"working-copy", "status"});
  expect_same_both_ways({"diff", base["checkpoint_id"], changed["checkpoint_id"]});
}

// Rewrites the read-only object file at `path` with `bytes`.
void rewrite_object_file(const std::string& path, const std::string& bytes) {
  ::chmod(path.c_str(), 0644);
  write_file(path, bytes, 0444);
}

// Each damage to the Blob file at `path` that its status shows (cut short,
// grown, cut to its frame header, moved away) makes `every_way` answer a
// failure, each undone before the next.
template <typename EveryWay>
void expect_each_status_damage_fails(const std::string& path, const EveryWay& every_way) {
  const std::string blob = read_file(path);
  const std::vector<std::pair<std::string, std::string>> damages = {
      {"truncated", blob.substr(0, blob.size() - 2)}, {"grown", blob + "x"}, {"header only", blob.substr(0, 32)}};
  for (const auto& [name, bytes] : damages) {
    SCOPED_TRACE(name);
    rewrite_object_file(path, bytes);
    EXPECT_NE(every_way(), 0);
    rewrite_object_file(path, blob);
  }
  SCOPED_TRACE("missing");
  fs::rename(path, path + ".away");
  EXPECT_NE(every_way(), 0);
  fs::rename(path + ".away", path);
}

// The object files below `control`, by their paths there.
std::vector<std::string> object_files(const std::string& control) {
  std::vector<std::string> files;
  for (const auto& found : fs::recursive_directory_iterator(control + "/objects"))
    if (found.is_regular_file()) files.push_back(fs::relative(found.path(), control).string());
  std::sort(files.begin(), files.end());
  return files;
}

// A walk that trusts a settled directory's status for its second listing
// answers as one that lists every directory twice
// (QUORL_TEST_IGNORE_SETTLED_LISTINGS=1, on a twin), and stores the same
// objects, across names added, removed and renamed in settled directories,
// a same-size edit and a directory replaced by a file.
TEST_F(StatCacheCommand, SettledDirectoriesAnswerAsDirectoriesListedTwice) {
  // The twin is a copy of the whole repository, its control directory too.
  const std::string twin = dir() + "/twin";
  fs::copy(root_, twin, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::vector<std::function<void(const std::string&)>> steps = {
      [](const std::string& root) {
        write_file(root + "/lib.c", "int lib;\n");
        for (const char* d : {"/src", "/src/deep", "/doc"}) mkdir((root + d).c_str(), 0755);
        write_file(root + "/src/a.c", "int a = 1;\n");
        write_file(root + "/src/deep/b.c", "int b;\n");
        write_file(root + "/doc/x.md", "x\n");
      },
      [](const std::string& root) { write_file(root + "/src/deep/c.c", "int c;\n"); },
      [](const std::string& root) { ::rename((root + "/src/a.c").c_str(), (root + "/src/a2.c").c_str()); },
      [](const std::string& root) {
        ::unlink((root + "/doc/x.md").c_str());
        ::rmdir((root + "/doc").c_str());
        write_file(root + "/doc", "now a file\n");
      },
      [](const std::string& root) { write_file(root + "/src/deep/b.c", "int B;\n"); },
  };
  const auto both = [&](const std::vector<std::string>& args) {
    SCOPED_TRACE(joined(args));
    const test::ProcessResult used = run(args);
    ::setenv("QUORL_TEST_IGNORE_SETTLED_LISTINGS", "1", 1);
    const test::ProcessResult listed = qz(args, std::nullopt, twin);
    ::unsetenv("QUORL_TEST_IGNORE_SETTLED_LISTINGS");
    EXPECT_EQ(used.exit_status, listed.exit_status);
    EXPECT_EQ(used.err, listed.err);
    const json a = envelope(used), b = envelope(listed);
    EXPECT_EQ(captured(a.value("data", json())), captured(b.value("data", json())));
    return a.value("data", json());
  };
  std::optional<std::string> parent;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    for (const std::string& root : {root_, twin}) steps[i](root);
    // Settled before the commands, and again between them.
    wait_out_granularity(root_);
    std::vector<std::string> create = {"checkpoint", "create", "--idempotency-key", "c" + std::to_string(i)};
    if (parent) create.insert(create.end(), {"--parent", *parent});
    const json made = both(create);
    parent = made.value("checkpoint_id", std::string());
    both({"working-copy", "status"});
    wait_out_granularity(root_);
    both({"checkpoint", "create", "--idempotency-key", "again" + std::to_string(i), "--parent", *parent});
  }
  EXPECT_EQ(object_files(root_ + "/.quorl"), object_files(twin + "/.quorl"));
}

// A capture over its parent that takes the parent's graph as durable, and
// so flushes no shard of an object it finds there, answers as one that
// flushes every shard (QUORL_TEST_IGNORE_DURABLE_GRAPH=1, on a twin), and
// stores the same objects, across a chain of captures: unchanged, a
// same-size edit within the timestamp granularity, a file replaced by one
// of the same size and times, a new directory, a damaged stat cache, and a
// capture over an older parent.
TEST_F(StatCacheCommand, CapturesOverAParentAnswerTheSameWithoutTheDurableGraph) {
  const std::string twin = dir() + "/twin";
  fs::copy(root_, twin, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto replace_keeping_times = [](const std::string& root) {
    const std::string path = root + "/lib.c";
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    fs::remove(path);
    write_file(path, "int LIB;\n");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  struct Step {
    const char* what;
    std::function<void(const std::string& root)> change;
    bool over_first = false;  // over the first capture instead of the last
  };
  const std::vector<Step> steps = {
      {"unchanged", [](const std::string&) {}},
      {"a same-size edit at once", [](const std::string& root) { write_file(root + "/src/a.c", "int a = 2;\n"); }},
      {"a file replaced, its size and times kept", replace_keeping_times},
      {"a new directory",
       [](const std::string& root) {
         mkdir((root + "/new").c_str(), 0755);
         write_file(root + "/new/n.c", "int n;\n");
       }},
      {"a damaged stat cache",
       [](const std::string& root) {
         const std::string cache = root + "/.quorl/stat-cache/root";
         if (fs::exists(cache)) fs::resize_file(cache, fs::file_size(cache) / 2);
       }},
      {"over an older parent", [](const std::string&) {}, true},
  };
  const auto both = [&](const std::vector<std::string>& args) {
    SCOPED_TRACE(joined(args));
    const test::ProcessResult used = run(args);
    ::setenv("QUORL_TEST_IGNORE_DURABLE_GRAPH", "1", 1);
    const test::ProcessResult flushed = qz(args, std::nullopt, twin);
    ::unsetenv("QUORL_TEST_IGNORE_DURABLE_GRAPH");
    EXPECT_EQ(used.exit_status, 0) << used.out << used.err;
    EXPECT_EQ(used.exit_status, flushed.exit_status);
    EXPECT_EQ(used.err, flushed.err);
    const json a = envelope(used), b = envelope(flushed);
    EXPECT_EQ(captured(a.value("data", json())), captured(b.value("data", json())));
    return a.value("data", json());
  };
  const std::string first =
      both({"checkpoint", "create", "--idempotency-key", "base"}).value("checkpoint_id", std::string());
  std::string parent = first;
  int key = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const std::string& root : {root_, twin}) step.change(root);
    const json made = both({"checkpoint", "create", "--idempotency-key", "c" + std::to_string(key++), "--parent",
                            step.over_first ? first : parent});
    parent = made.value("checkpoint_id", std::string());
  }
  EXPECT_EQ(object_files(root_ + "/.quorl"), object_files(twin + "/.quorl"));
  const test::ProcessResult fsck = run({"fsck"});
  EXPECT_EQ(fsck.exit_status, 0) << fsck.out << fsck.err;
}

// A capture over a parent whose graph holds the root's Tree, whose
// identifying walk took every file from the cache, stores the Checkpoint
// without walking the root again, and answers as one that walks again to
// store (QUORL_TEST_IGNORE_STORED_ROOT=1, on a twin), and as one whose
// identifying walk inspects every file on the way instead of taking its
// status from the cache (QUORL_TEST_IGNORE_CACHED_STATUSES=1, on a second
// twin), and stores the same objects, across a chain of captures: unchanged, again, a same-size edit
// within the timestamp granularity, a new link, over an older parent whose
// graph does not hold a Blob of the root's, missing from the store (stored
// again), and the parent's root Tree or one of its Blobs damaged or missing
// (refused alike, then mended).
TEST_F(StatCacheCommand, CapturesOverAParentAnswerTheSameWalkingAgainToStore) {
  const std::string twin = dir() + "/twin";
  fs::copy(root_, twin, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string inspecting = dir() + "/inspecting";
  fs::copy(root_, inspecting, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The object file of `id` ("kind:v1:b3:hex") below `root`.
  const auto object_file = [](const std::string& root, const std::string& id) {
    const std::string hex = id.substr(id.rfind(':') + 1);
    return root + "/.quorl/objects/" + id.substr(0, id.find(':')) + "/v1/b3/" + hex.substr(0, 2) + "/" +
           hex.substr(2);
  };
  std::string parent_root;
  const auto damage = [&](const std::string& id, bool missing) {
    return [&, id, missing](const std::string& root) {
      const std::string path = object_file(root, id == "root" ? parent_root : id);
      if (missing)
        fs::rename(path, path + ".away");
      else
        rewrite_object_file(path, read_file(path).substr(0, 40));
    };
  };
  std::map<std::string, std::string> kept;  // object files set aside, by path
  const auto keep = [&](const std::string& id) {
    return [&, id](const std::string& root) {
      const std::string path = object_file(root, id == "root" ? parent_root : id);
      kept[path] = read_file(path);
    };
  };
  const auto mend = [&](const std::string& root) {
    for (const auto& [path, bytes] : kept)
      if (path.starts_with(root + "/")) {
        fs::remove(path + ".away");
        rewrite_object_file(path, bytes);
      }
  };
  const std::string blob = test::blob_id("int lib;\n").to_string();
  const std::string edited = test::blob_id("int a = 2;\n").to_string();
  struct Step {
    const char* what;
    std::function<void(const std::string& root)> change;
    bool settle = true;        // the change waited out before the capture
    bool over_first = false;   // over the first capture instead of the last
    bool refused = false;
  };
  const std::vector<Step> steps = {
      {"unchanged", [](const std::string&) {}},
      {"unchanged again", [](const std::string&) {}},
      {"a same-size edit at once", [](const std::string& root) { write_file(root + "/src/a.c", "int a = 2;\n"); },
       false},
      {"unchanged after it", [](const std::string&) {}},
      {"a new link", [](const std::string& root) { ::symlink("lib.c", (root + "/src/l").c_str()); }},
      {"unchanged with the link", [](const std::string&) {}},
      {"over an older parent, a Blob of the root's missing",
       [&](const std::string& root) { fs::remove(object_file(root, edited)); }, true, true},
      {"the parent's root Tree cut short",
       [&](const std::string& root) {
         mend(root);
         keep("root")(root);
         damage("root", false)(root);
       },
       true, false, true},
      {"the parent's root Tree missing",
       [&](const std::string& root) {
         mend(root);
         damage("root", true)(root);
       },
       true, false, true},
      {"a Blob of the parent's cut short",
       [&](const std::string& root) {
         mend(root);
         keep(blob)(root);
         damage(blob, false)(root);
       },
       true, false, true},
      {"a Blob of the parent's missing",
       [&](const std::string& root) {
         mend(root);
         damage(blob, true)(root);
       },
       true, false, true},
      {"mended", mend},
  };
  const auto both = [&](const std::vector<std::string>& args, bool refused) {
    SCOPED_TRACE(joined(args));
    const test::ProcessResult used = run(args);
    EXPECT_EQ(used.exit_status != 0, refused) << used.out << used.err;
    for (const auto& [other, switched] : {std::pair<std::string, const char*>{twin, "QUORL_TEST_IGNORE_STORED_ROOT"},
                                          {inspecting, "QUORL_TEST_IGNORE_CACHED_STATUSES"}}) {
      SCOPED_TRACE(switched);
      ::setenv(switched, "1", 1);
      const test::ProcessResult walked = qz(args, std::nullopt, other);
      ::unsetenv(switched);
      EXPECT_EQ(used.exit_status, walked.exit_status);
      // The twin's answers name its own root.
      const auto as_root = [&](std::string text) {
        for (std::size_t at; (at = text.find(other)) != std::string::npos;) text.replace(at, other.size(), root_);
        return text;
      };
      EXPECT_EQ(used.err, as_root(walked.err));
      if (used.exit_status != 0) {
        EXPECT_EQ(used.out, as_root(walked.out));
        continue;
      }
      EXPECT_EQ(captured(envelope(used).value("data", json())), captured(envelope(walked).value("data", json())));
    }
    if (used.exit_status != 0) return json();
    return envelope(used).value("data", json());
  };
  wait_out_granularity(root_);
  const json base = both({"checkpoint", "create", "--idempotency-key", "base"}, false);
  const std::string first = base.value("checkpoint_id", std::string());
  std::string parent = first;
  parent_root = base.value("root_tree_id", std::string());
  int key = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const std::string& root : {root_, twin, inspecting}) step.change(root);
    if (step.settle) wait_out_granularity(root_);
    const json made = both({"checkpoint", "create", "--idempotency-key", "c" + std::to_string(key++), "--parent",
                            step.over_first ? first : parent},
                           step.refused);
    if (step.refused) continue;
    parent = made.value("checkpoint_id", std::string());
    parent_root = made.value("root_tree_id", std::string());
  }
  EXPECT_EQ(object_files(root_ + "/.quorl"), object_files(twin + "/.quorl"));
  EXPECT_EQ(object_files(root_ + "/.quorl"), object_files(inspecting + "/.quorl"));
  const test::ProcessResult fsck = run({"fsck"});
  EXPECT_EQ(fsck.exit_status, 0) << fsck.out << fsck.err;
}

TEST_F(StatCacheCommand, ARootCaptureReadsTheCacheOnlyWhileItIsNotIgnored) {
  wait_out_granularity(root_);
  const json base = capture_root("base");
  store_blob("int a = 9;\n");
  poison("root", "src/a.c", "int a = 9;\n");
  json truth;
  {
    Ignored ignore;
    truth = capture_root("truth", base["checkpoint_id"]);
  }
  const json lied = capture_root("lied", base["checkpoint_id"]);
  EXPECT_EQ(truth["root_tree_id"], base["root_tree_id"]);
  EXPECT_NE(lied["root_tree_id"], base["root_tree_id"]) << "the cache was not read";
}

TEST_F(StatCacheCommand, AStoredObjectDamagedInPlaceIsFoundByEveryReader) {
  const std::string base = create_checkpoint(root_, "base");
  const id::ObjectId id = test::blob_id("int a = 1;\n");
  const std::string blob = id.to_string();
  const std::string hex = id::encode_hex(id.digest);
  const std::string object = root_ + "/.quorl/objects/blob/v1/b3/" + hex.substr(0, 2) + "/" + hex.substr(2);
  std::string bytes = read_file(object);
  bytes.back() ^= 0x01;
  ::chmod(object.c_str(), 0644);
  write_file(object, bytes, 0444);
  // A capture that proves the copy by its status may take it unread.
  (void)capture_root("after");
  const test::ProcessResult fsck = run({"fsck"});
  EXPECT_NE(fsck.exit_status, 0) << fsck.out;
  EXPECT_NE(fsck.out.find(blob), std::string::npos) << fsck.out;
  const test::ProcessResult materialized =
      run({"checkpoint", "materialize", base, dir() + "/out", "--idempotency-key", "m"});
  EXPECT_NE(materialized.exit_status, 0) << materialized.out;
}

// A capture over a parent proves the parent's Blobs by status, on the
// frames the root's cache kept: a Blob file missing, truncated or grown fails
// the capture with the error a whole read reports, however the shortcuts are
// switched, both for a Blob only the parent holds and for one the root still
// has; a Blob damaged in place without a change of size may pass the
// capture, and `fsck` finds it.
TEST_F(StatCacheCommand, AParentsDamagedBlobFailsItsChildsCaptureAlikeEveryWay) {
  const json base = capture_root("base");
  write_file(root_ + "/lib.c", "int LIB;\n");
  wait_out_granularity(root_);
  const std::vector<std::vector<std::string>> switch_sets = {{"QUORL_TEST_IGNORE_STATUS_PROOF"},
                                                             {"QUORL_TEST_IGNORE_STAT_CACHE"},
                                                             {"QUORL_TEST_IGNORE_STATUS_PROOF",
                                                              "QUORL_TEST_IGNORE_STAT_CACHE"}};
  int keys = 0;
  // A capture over `base` as the program runs and with each set of switches,
  // each under a key of its own: the same answer, but for the key's fields.
  const auto capture_every_way = [&] {
    const auto capture = [&] {
      return run({"checkpoint", "create", "--idempotency-key", "child-" + std::to_string(keys++), "--parent",
                  base["checkpoint_id"]});
    };
    const test::ProcessResult used = capture();
    for (const std::vector<std::string>& off : switch_sets) {
      SCOPED_TRACE(joined(off));
      for (const std::string& name : off) ::setenv(name.c_str(), "1", 1);
      const test::ProcessResult switched = capture();
      for (const std::string& name : off) ::unsetenv(name.c_str());
      EXPECT_EQ(used.exit_status, switched.exit_status);
      EXPECT_EQ(used.err, switched.err);
      if (used.exit_status == 0 && switched.exit_status == 0)
        EXPECT_EQ(captured(envelope(used)["data"]), captured(envelope(switched)["data"]));
      else
        EXPECT_EQ(used.out, switched.out);
    }
    return used.exit_status;
  };
  (void)run({"checkpoint", "create", "--idempotency-key", "child", "--parent", base["checkpoint_id"]});
  EXPECT_EQ(capture_every_way(), 0);
  for (const std::string& held : {std::string("int lib;\n"), std::string("int a = 1;\n")}) {
    SCOPED_TRACE(held);
    expect_each_status_damage_fails(quorl::test::blob_file_beside_cache(cache_path(), test::blob_id(held)),
                                    capture_every_way);
  }
  EXPECT_EQ(capture_every_way(), 0);

  const std::string path = quorl::test::blob_file_beside_cache(cache_path(), test::blob_id("int lib;\n"));
  std::string same_size = read_file(path);
  same_size.back() ^= 0x01;
  rewrite_object_file(path, same_size);
  EXPECT_EQ(run({"checkpoint", "create", "--idempotency-key", "unread", "--parent", base["checkpoint_id"]}).exit_status,
            0)
      << "the parent's Blobs were read whole";
  {
    ::setenv("QUORL_TEST_IGNORE_STATUS_PROOF", "1", 1);
    const test::ProcessResult read = run({"checkpoint", "create", "--idempotency-key", "read", "--parent",
                                          base["checkpoint_id"]});
    ::unsetenv("QUORL_TEST_IGNORE_STATUS_PROOF");
    EXPECT_NE(read.exit_status, 0) << read.out;
  }
  const test::ProcessResult fsck = run({"fsck"});
  EXPECT_NE(fsck.exit_status, 0) << fsck.out;
  EXPECT_NE(fsck.out.find(test::blob_id("int lib;\n").to_string()), std::string::npos) << fsck.out;
}

// A capture of a root whose every file the cache stood for leaves the cache
// as it was; one that found anything else writes it again: a file changed,
// added or removed, or an entry still racy under the cache it went by, which
// a later capture takes unread only from a cache gathered later.
TEST_F(StatCacheCommand, ARootCaptureRewritesTheCacheOnlyWhenItLearnedSomething) {
  struct Step {
    std::string name;
    std::function<void()> before;
    std::optional<bool> rewritten;  // none: racy or not by the clock
  };
  const auto identity = [&] {
    struct stat status {};
    EXPECT_EQ(::lstat(cache_path().c_str(), &status), 0);
    return std::make_pair(status.st_ino, read_file(cache_path()));
  };
  const auto stamp_ahead = [&] {
    struct timespec times[2] = {sc::now(), sc::now()};
    times[1].tv_sec += 2;
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "/src/a.c").c_str(), times, 0), 0);
  };
  (void)capture_root("base");
  const std::vector<Step> steps = {
      {"past the racy window", [&] { wait_out_granularity(root_); }, std::nullopt},
      {"every file settled", [] {}, false},
      {"again", [] {}, false},
      {"a file changed", [&] { write_file(root_ + "/lib.c", "int LIB;\n"); }, true},
      {"past its racy window", [&] { wait_out_granularity(root_); }, std::nullopt},
      {"settled once more", [] {}, false},
      {"a file stamped ahead of the clock", stamp_ahead, true},
      {"its entry still racy", [] {}, true},
      {"a file added", [&] { write_file(root_ + "/src/b.c", "int b;\n"); }, true},
      {"a file removed", [&] { fs::remove(root_ + "/src/b.c"); }, true},
  };
  int key = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    const auto before = identity();
    (void)capture_root("step-" + std::to_string(key++));
    if (step.rewritten) {
      EXPECT_EQ(identity() != before, *step.rewritten);
    }
    EXPECT_EQ(quorl::test::expect_cache_tells_truth(cache_path(), root_), regular_files(root_));
  }
}

class StatCacheWorkspaceCommand : public StatCacheCommand {
 protected:
  void SetUp() override {
    StatCacheCommand::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    base_ = create_checkpoint(root_, "base");
    const std::string change = ok({"change", "create", "--actor", actor_, "--intent", "i", "--idempotency-key", "c"},
                                  "change.create")["change_id"];
    const std::string run_id = ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_,
                                   "--idempotency-key", "r"},
                                  "run.start")["run_id"];
    workspace_ = ok({"workspace", "create", "--run", run_id, "--idempotency-key", "w"},
                    "workspace.create")["workspace_id"];
  }

  std::string ws_root() const { return root_ + "/.quorl/workspaces/" + workspace_ + "/root"; }

  json capture(const std::string& key) const {
    return ok({"checkpoint", "create", "--workspace", workspace_, "--idempotency-key", key}, "checkpoint.create");
  }

  // `read` run as it is and again with the switch `name` set: the same
  // stdout, stderr and exit status. The first answer, for more checks.
  test::ProcessResult run_alike_with(const char* name, const std::vector<std::string>& read) const {
    SCOPED_TRACE(joined(read));
    const test::ProcessResult plain = run(read);
    ::setenv(name, "1", 1);
    const test::ProcessResult switched = run(read);
    ::unsetenv(name);
    EXPECT_EQ(plain.exit_status, switched.exit_status);
    EXPECT_EQ(plain.out, switched.out);
    EXPECT_EQ(plain.err, switched.err);
    return plain;
  }

  std::string actor_;
  std::string base_;
  std::string workspace_;
};

TEST_F(StatCacheWorkspaceCommand, CapturesStatusAndDiffAnswerTheSameWithoutTheCache) {
  wait_out_granularity(ws_root());
  const json first = capture("first");
  ASSERT_TRUE(fs::exists(cache_path(workspace_)));
  expect_same_both_ways({"workspace", "status", workspace_});
  write_file(ws_root() + "/src/a.c", "int a = 3;\n");
  write_file(ws_root() + "/main.c", "int main() { return 0; }\n");
  for (const std::vector<std::string>& read :
       {std::vector<std::string>{"workspace", "status", workspace_},
        std::vector<std::string>{"workspace", "status", workspace_, "--entries", "all"},
        std::vector<std::string>{"workspace", "status", workspace_, "--document-version", "1"},
        std::vector<std::string>{"workspace", "diff", workspace_},
        std::vector<std::string>{"workspace", "diff", workspace_, "--checkpoint", base_}})
    expect_same_both_ways(read);
  const json second = capture("second");
  json third;
  {
    Ignored ignore;
    third = capture("third");
  }
  EXPECT_EQ(second["root_tree_id"], third["root_tree_id"]);
  EXPECT_NE(second["root_tree_id"], first["root_tree_id"]);
  expect_same_both_ways({"workspace", "status", workspace_});
}

// The metadata scan takes the kinds of most entries from the listings:
// status and diff answer the same when every entry is inspected
// (QUORL_TEST_IGNORE_LISTED_TYPES=1), over untracked files, links, a fifo
// and directories nested below each other.
TEST_F(StatCacheWorkspaceCommand, StatusAnswersTheSameWhenEveryEntryIsInspected) {
  fs::create_directories(ws_root() + "/new/deep");
  write_file(ws_root() + "/new/deep/x.txt", "x\n");
  write_file(ws_root() + "/new/y", "y\n");
  fs::create_symlink("y", ws_root() + "/new/ln");
  ASSERT_EQ(::mkfifo((ws_root() + "/new/p").c_str(), 0644), 0);
  write_file(ws_root() + "/src/a.c", "int a = 4;\n");
  for (const std::vector<std::string>& read :
       {std::vector<std::string>{"workspace", "status", workspace_},
        std::vector<std::string>{"workspace", "status", workspace_, "--entries", "all"},
        std::vector<std::string>{"workspace", "status", workspace_, "--document-version", "1"},
        std::vector<std::string>{"workspace", "diff", workspace_}}) {
    const test::ProcessResult taken = run_alike_with("QUORL_TEST_IGNORE_LISTED_TYPES", read);
    if (read.size() == 5 && read[3] == "--entries") {
      EXPECT_NE(taken.out.find("\"unsupported\""), std::string::npos) << taken.out;
      EXPECT_NE(taken.out.find("\"symlink\""), std::string::npos) << taken.out;
    }
  }
}

// A status whose projection walk leaves no name out takes its metadata scan
// from that walk; one that leaves a name out (an untracked or excluded
// path) scans. Each step changes the Workspace a little further and every
// read answers the same, byte for byte, with the scan always made
// (QUORL_TEST_IGNORE_WALKED_METADATA=1): on a tree every entry of which is
// tracked, with files changed, replaced by a link or a directory, removed,
// and with untracked entries, a fifo, an excluded directory, an entry the
// projection refuses, a stat cache cut short, foreign or put back, a Blob
// file of the baseline cut short or removed, and a same-size edit within
// the timestamp granularity.
TEST_F(StatCacheWorkspaceCommand, StatusAnswersTheSameWhetherItsScanIsWalkedOrMade) {
  wait_out_granularity(ws_root());
  (void)capture("first");
  const auto expect_same = [&](const std::string& step) {
    SCOPED_TRACE(step);
    for (const std::vector<std::string>& read :
         {std::vector<std::string>{"workspace", "status", workspace_},
          std::vector<std::string>{"workspace", "status", workspace_, "--entries", "all"},
          std::vector<std::string>{"workspace", "status", workspace_, "--entries", "untracked"},
          std::vector<std::string>{"workspace", "status", workspace_, "--document-version", "1"},
          std::vector<std::string>{"workspace", "diff", workspace_}}) {
      (void)run_alike_with("QUORL_TEST_IGNORE_WALKED_METADATA", read);
    }
  };
  const std::string cache = cache_path(workspace_);
  const std::string kept_cache = read_file(cache);
  struct Step {
    const char* name;
    std::function<void()> make;
  };
  const std::string lib = read_file(ws_root() + "/lib.c");
  const std::string lib_blob = test::blob_file_beside_cache(cache, test::blob_id(lib));
  const std::string lib_frame = read_file(lib_blob);
  const std::vector<Step> steps = {
      {"every entry tracked and unchanged", [] {}},
      {"the Blob file of a tracked file cut short",
       [&] { rewrite_object_file(lib_blob, lib_frame.substr(0, lib_frame.size() - 2)); }},
      {"that Blob file put back", [&] { rewrite_object_file(lib_blob, lib_frame); }},
      {"that Blob file removed", [&] { fs::remove(lib_blob); }},
      {"that Blob file put back again", [&] { rewrite_object_file(lib_blob, lib_frame); }},
      {"a file changed to bytes of the same size within the timestamp granularity",
       [&] {
         std::string edited = lib;
         edited[0] = edited[0] == 'x' ? 'y' : 'x';
         write_file(ws_root() + "/lib.c", edited);
       }},
      {"a file changed", [&] { write_file(ws_root() + "/src/a.c", "int a = 2;\n"); }},
      {"a file made executable", [&] { ::chmod((ws_root() + "/lib.c").c_str(), 0755); }},
      {"a file replaced by a link",
       [&] {
         fs::remove(ws_root() + "/lib.c");
         fs::create_symlink("src/a.c", ws_root() + "/lib.c");
       }},
      {"a file replaced by a directory",
       [&] {
         fs::remove(ws_root() + "/src/a.c");
         fs::create_directories(ws_root() + "/src/a.c/inner");
       }},
      {"that directory removed again", [&] { fs::remove_all(ws_root() + "/src/a.c"); }},
      {"a stat cache cut short", [&] { write_file(cache, kept_cache.substr(0, kept_cache.size() / 2)); }},
      {"a foreign stat cache", [&] { write_file(cache, "not a stat cache\n"); }},
      {"that stat cache put back", [&] { write_file(cache, kept_cache, 0600); }},
      {"an untracked file", [&] { write_file(ws_root() + "/notes.txt", "notes\n"); }},
      {"an untracked directory with a link and a fifo",
       [&] {
         fs::create_directories(ws_root() + "/build/deep");
         write_file(ws_root() + "/build/deep/out.o", "o\n");
         fs::create_symlink("deep/out.o", ws_root() + "/build/out");
         ASSERT_EQ(::mkfifo((ws_root() + "/build/pipe").c_str(), 0644), 0);
       }},
      {"the untracked entries excluded",
       [&] {
         ok({"workspace", "policy", "update", workspace_, "--exclude", "build/**", "--exclude", "notes.txt",
             "--idempotency-key", "exclude"},
            "workspace.policy.update");
       }},
      {"the untracked entries gone", [&] {
         fs::remove_all(ws_root() + "/build");
         fs::remove(ws_root() + "/notes.txt");
       }},
      {"a fifo at a tracked path", [&] {
         fs::remove(ws_root() + "/lib.c");
         ASSERT_EQ(::mkfifo((ws_root() + "/lib.c").c_str(), 0644), 0);
       }},
      {"a control directory in the root", [&] {
         fs::remove(ws_root() + "/lib.c");
         fs::create_directories(ws_root() + "/.quorl");
       }},
  };
  for (const Step& step : steps) {
    step.make();
    expect_same(step.name);
  }
}

// The object file named by the ID text `id` ("kind:v1:b3:<hex>") below the
// control directory `control`; empty when there is none.
std::string object_file_of(const std::string& control, const std::string& id) {
  const std::string hex = id.substr(id.rfind(':') + 1);
  const std::string tail = "/" + hex.substr(0, 2) + "/" + hex.substr(2);
  for (const auto& found : fs::recursive_directory_iterator(control + "/objects"))
    if (found.path().string().ends_with(tail)) return found.path().string();
  return {};
}

// The walk of a Workspace's root runs beside the checks of its record's
// Checkpoints: from the start of them when history records its policy, from
// the moment their inspection has read the Trees of the Checkpoint its
// policy is derived from otherwise. With the walk made only after them
// (QUORL_TEST_SERIAL_WORKSPACE_WALK=1) every read answers the same, byte for
// byte, under either policy, whatever fails: the walk, the Checkpoints'
// Blobs or Trees, the read of the policy, the opening of the root, or two of
// them at once, where the one met first in sequence wins.
TEST_F(StatCacheWorkspaceCommand, StatusAnswersTheSameWhetherItsWalkRunsBesideTheLoadOrAfterIt) {
  wait_out_granularity(ws_root());
  const std::string control = root_ + "/.quorl";
  const std::string moved_root = ws_root() + ".moved";
  struct Fault {
    std::function<void()> make;
    std::function<void()> undo;
  };
  std::map<std::string, Fault> faults = {
      {"changed", {[&] {
                     write_file(ws_root() + "/src/a.c", "int a = 5;\n");
                     write_file(ws_root() + "/notes.txt", "untracked\n");
                   },
                   [&] {
                     write_file(ws_root() + "/src/a.c", "int a = 1;\n");
                     fs::remove(ws_root() + "/notes.txt");
                   }}},
      {"fifo", {[&] {
                  fs::rename(ws_root() + "/lib.c", ws_root() + "/lib.c.kept");
                  ASSERT_EQ(::mkfifo((ws_root() + "/lib.c").c_str(), 0644), 0);
                },
                [&] {
                  fs::remove(ws_root() + "/lib.c");
                  fs::rename(ws_root() + "/lib.c.kept", ws_root() + "/lib.c");
                }}},
      {"control", {[&] { fs::create_directories(ws_root() + "/.quorl"); },
                   [&] { fs::remove(ws_root() + "/.quorl"); }}},
      {"root", {[&] {
                  fs::rename(ws_root(), moved_root);
                  fs::create_symlink(moved_root, ws_root());
                },
                [&] {
                  fs::remove(ws_root());
                  fs::rename(moved_root, ws_root());
                }}},
  };
  // The Blob file of lib.c, which every Checkpoint of the Workspace holds.
  const std::string lib_blob = test::blob_file_beside_cache(cache_path(workspace_), test::blob_id("int lib;\n"));
  const std::string lib_frame = read_file(lib_blob);
  faults["blob"] = {[&] { fs::remove(lib_blob); }, [&] { rewrite_object_file(lib_blob, lib_frame); }};
  // Every Tree file of the repository.
  std::map<std::string, std::string> trees;
  const auto keep_trees = [&] {
    trees.clear();
    for (const auto& found : fs::recursive_directory_iterator(control + "/objects/tree"))
      if (found.is_regular_file()) trees[found.path().string()] = read_file(found.path().string());
  };
  faults["trees"] = {[&] {
                       for (const auto& [path, bytes] : trees) fs::remove(path);
                     },
                     [&] {
                       for (const auto& [path, bytes] : trees) rewrite_object_file(path, bytes);
                     }};
  std::string policy_file;
  std::string policy_bytes;
  faults["policy"] = {[&] { fs::remove(policy_file); }, [&] { rewrite_object_file(policy_file, policy_bytes); }};

  struct Case {
    std::vector<std::string> faults;
    // The case whose failure this one must answer with; none for the
    // case's own.
    std::string answered_as;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"changed"}, ""},
      {{"fifo"}, ""},
      {{"control"}, ""},
      {{"blob"}, ""},
      {{"trees"}, ""},
      {{"policy"}, ""},
      {{"root"}, ""},
      {{"blob", "control"}, "blob"},
      {{"blob", "fifo"}, "blob"},
      {{"trees", "control"}, "trees"},
      {{"policy", "fifo"}, "policy"},
      {{"policy", "control"}, "policy"},
      {{"blob", "policy"}, "blob"},
      {{"changed", "fifo"}, "fifo"},
  };
  const auto expect_alike = [&](bool recorded) {
    SCOPED_TRACE(recorded ? "policy recorded" : "policy derived");
    const json status = ok({"workspace", "status", workspace_}, "workspace.status");
    keep_trees();
    std::map<std::string, std::string> failures;
    for (const Case& c : cases) {
      if (!recorded && std::ranges::find(c.faults, "policy") != c.faults.end()) continue;
      const std::string name = joined(c.faults);
      SCOPED_TRACE(name);
      for (const std::string& fault : c.faults) faults.at(fault).make();
      for (const std::vector<std::string>& read :
           {std::vector<std::string>{"workspace", "status", workspace_},
            std::vector<std::string>{"workspace", "status", workspace_, "--entries", "all"},
            std::vector<std::string>{"workspace", "status", workspace_, "--document-version", "1"},
            std::vector<std::string>{"workspace", "diff", workspace_}}) {
        SCOPED_TRACE(joined(read));
        const test::ProcessResult beside = run_alike_with("QUORL_TEST_SERIAL_WORKSPACE_WALK", read);
        const bool fails = !c.faults.empty() && c.faults != std::vector<std::string>{"changed"};
        EXPECT_EQ(beside.exit_status != 0, fails) << beside.out << beside.err;
        if (read.size() != 3 || read[1] != "status") continue;
        if (c.answered_as.empty()) {
          failures[name] = beside.out + beside.err;
        } else {
          EXPECT_EQ(beside.out + beside.err, failures.at(c.answered_as));
        }
      }
      for (auto fault = c.faults.rbegin(); fault != c.faults.rend(); ++fault) faults.at(*fault).undo();
    }
    // The single faults fail apart from each other, so each double fault
    // shows which of its two was met.
    for (const auto& [first, second] : {std::pair{"blob", "control"}, std::pair{"blob", "fifo"},
                                        std::pair{"trees", "control"}, std::pair{"policy", "fifo"},
                                        std::pair{"policy", "control"}, std::pair{"blob", "policy"}})
      if (failures.contains(first) && failures.contains(second)) {
        EXPECT_NE(failures.at(first), failures.at(second)) << first << " " << second;
      }
    EXPECT_EQ(ok({"workspace", "status", workspace_}, "workspace.status"), status);
  };
  expect_alike(false);
  (void)capture("first");
  const json status = ok({"workspace", "status", workspace_}, "workspace.status");
  policy_file = object_file_of(control, status["capture_policy_id"].get<std::string>());
  ASSERT_FALSE(policy_file.empty());
  policy_bytes = read_file(policy_file);
  expect_alike(true);
}

// A Workspace capture knows the Blobs of the Checkpoints its load inspects
// by their status, on the frames its root's cache keeps: a Blob of the
// Workspace's Checkpoint missing, truncated or grown fails the capture
// alike with the proof or the cache switched off, or both; a Blob damaged in
// place without a change of size may pass it, and is found when the proof is
// off, which reads it whole.
TEST_F(StatCacheWorkspaceCommand, ADamagedBlobOfItsCheckpointFailsACaptureAlikeEveryWay) {
  wait_out_granularity(ws_root());
  (void)capture("first");
  const std::vector<std::vector<std::string>> switch_sets = {{"QUORL_TEST_IGNORE_STATUS_PROOF"},
                                                             {"QUORL_TEST_IGNORE_STAT_CACHE"},
                                                             {"QUORL_TEST_IGNORE_STATUS_PROOF",
                                                              "QUORL_TEST_IGNORE_STAT_CACHE"}};
  int keys = 0;
  const auto capture_once = [&] {
    return run({"checkpoint", "create", "--workspace", workspace_, "--idempotency-key", "again-" + std::to_string(keys++)});
  };
  const auto capture_every_way = [&] {
    const test::ProcessResult used = capture_once();
    for (const std::vector<std::string>& off : switch_sets) {
      SCOPED_TRACE(joined(off));
      for (const std::string& name : off) ::setenv(name.c_str(), "1", 1);
      const test::ProcessResult switched = capture_once();
      for (const std::string& name : off) ::unsetenv(name.c_str());
      EXPECT_EQ(used.exit_status, switched.exit_status);
      EXPECT_EQ(used.err, switched.err);
      if (used.exit_status != 0 || switched.exit_status != 0) {
        EXPECT_EQ(used.out, switched.out);
      }
    }
    return used.exit_status;
  };
  EXPECT_EQ(capture_every_way(), 0);
  const std::string path = quorl::test::blob_file_beside_cache(cache_path(workspace_), test::blob_id("int lib;\n"));
  expect_each_status_damage_fails(path, capture_every_way);
  EXPECT_EQ(capture_every_way(), 0);

  std::string same_size = read_file(path);
  same_size.back() ^= 0x01;
  rewrite_object_file(path, same_size);
  EXPECT_EQ(capture_once().exit_status, 0) << "the Checkpoint's Blobs were read whole";
  ::setenv("QUORL_TEST_IGNORE_STATUS_PROOF", "1", 1);
  const test::ProcessResult read = capture_once();
  ::unsetenv("QUORL_TEST_IGNORE_STATUS_PROOF");
  EXPECT_NE(read.exit_status, 0);
}

TEST_F(StatCacheWorkspaceCommand, StatusReadsTheCacheOnlyWhileItIsNotIgnored) {
  wait_out_granularity(ws_root());
  capture("first");
  store_blob("int a = 9;\n");
  poison(workspace_, "src/a.c", "int a = 9;\n");
  const json lied = ok({"workspace", "status", workspace_}, "workspace.status");
  json truth;
  {
    Ignored ignore;
    truth = ok({"workspace", "status", workspace_}, "workspace.status");
  }
  EXPECT_EQ(truth["capture_state"], "clean");
  EXPECT_EQ(lied["capture_state"], "dirty") << "the cache was not read";
}

// A removal checks the Workspace clean by its stat cache, and once its
// preparation has passed the container it asks the staged tree instead of
// the container again: every kind of dirty root is refused alike, and
// leaves the same repository, with both ignored (QUORL_TEST_IGNORE_STAT_CACHE,
// QUORL_TEST_IGNORE_STATUS_PROOF, QUORL_TEST_IGNORE_PREPARED_GUARD), a file
// rewritten with its size and modification time kept included; and the
// clean root is removed alike.
TEST_F(StatCacheWorkspaceCommand, RemovalAnswersTheSameWithoutTheCacheOrThePreparedGuard) {
  struct IgnoredForRemoval {
    Ignored both;
    IgnoredForRemoval() { ::setenv("QUORL_TEST_IGNORE_PREPARED_GUARD", "1", 1); }
    ~IgnoredForRemoval() { ::unsetenv("QUORL_TEST_IGNORE_PREPARED_GUARD"); }
  };
  wait_out_granularity(ws_root());
  capture("first");
  wait_out_granularity(ws_root());
  const std::string a = ws_root() + "/src/a.c";
  struct Dirt {
    const char* what;
    std::function<void()> make;
    std::function<void()> undo;
  };
  struct stat kept {};
  const std::vector<Dirt> dirt = {
      {"a file rewritten with its size and modification time kept",
       [&] {
         ASSERT_EQ(::lstat(a.c_str(), &kept), 0);
         write_file(a, "int a = 7;\n");
         const struct timespec times[2] = {kept.st_atim, kept.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
       },
       [&] { write_file(a, "int a = 1;\n"); }},
      {"a file added", [&] { write_file(ws_root() + "/new.c", "new\n"); },
       [&] { fs::remove(ws_root() + "/new.c"); }},
      {"a file made executable", [&] { ASSERT_EQ(::chmod((ws_root() + "/lib.c").c_str(), 0755), 0); },
       [&] { ASSERT_EQ(::chmod((ws_root() + "/lib.c").c_str(), 0644), 0); }},
  };
  const std::string container = root_ + "/.quorl/workspaces/" + workspace_;
  for (const Dirt& d : dirt) {
    SCOPED_TRACE(d.what);
    d.make();
    const std::string before = test::tree_state(container);
    const std::vector<std::string> args = {"workspace", "remove", workspace_, "--idempotency-key",
                                           std::string("dirty ") + d.what};
    const test::ProcessResult used = run(args);
    EXPECT_NE(used.exit_status, 0) << used.out;
    EXPECT_NE(used.out.find("WORKSPACE_DIRTY"), std::string::npos) << used.out;
    EXPECT_EQ(test::tree_state(container), before);
    test::ProcessResult ignored;
    {
      IgnoredForRemoval ignore;
      ignored = run(args);
    }
    EXPECT_EQ(used.exit_status, ignored.exit_status);
    EXPECT_EQ(used.out, ignored.out);
    EXPECT_EQ(used.err, ignored.err);
    EXPECT_EQ(test::tree_state(container), before);
    EXPECT_TRUE(test::names_in(root_ + "/.quorl/tmp").empty());
    d.undo();
  }
  EXPECT_TRUE(std::ranges::none_of(receipt_keys(root_), [](const std::string& k) { return k.starts_with("dirty"); }))
      << "a refused removal leaves no receipt";

  // The clean root, and a second Workspace made as the first, removed one
  // each way: the same answer but for what names the Workspace and its
  // container.
  const std::string change =
      ok({"change", "create", "--actor", actor_, "--intent", "twin", "--idempotency-key", "twin-c"},
         "change.create")["change_id"];
  const std::string run_id = ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_,
                                 "--idempotency-key", "twin-r"},
                                "run.start")["run_id"];
  const std::string twin =
      ok({"workspace", "create", "--run", run_id, "--idempotency-key", "twin"}, "workspace.create")["workspace_id"];
  wait_out_granularity(ws_root());
  const auto removed = [&](const std::string& workspace, bool ignore) {
    std::optional<IgnoredForRemoval> ignoring;
    if (ignore) ignoring.emplace();
    json data = ok({"workspace", "remove", workspace, "--idempotency-key", "clean " + workspace}, "workspace.remove");
    EXPECT_EQ(data["workspace_id"], workspace);
    for (const char* named : {"workspace_id", "operation_id", "request_digest_hex"}) data.erase(named);
    EXPECT_FALSE(fs::exists(root_ + "/.quorl/workspaces/" + workspace));
    return data;
  };
  EXPECT_EQ(removed(workspace_, false), removed(twin, true));
  EXPECT_TRUE(test::names_in(root_ + "/.quorl/tmp").empty());
}

// A removal takes what the Workspace's cache stands for: a cache that lies
// about a file of a clean root is believed (the root counts as dirty) only
// while the switch is off.
TEST_F(StatCacheWorkspaceCommand, RemovalReadsTheCacheOnlyWhileItIsNotIgnored) {
  wait_out_granularity(ws_root());
  capture("first");
  store_blob("int a = 9;\n");
  poison(workspace_, "src/a.c", "int a = 9;\n");
  const test::ProcessResult lied = run({"workspace", "remove", workspace_, "--idempotency-key", "lied"});
  EXPECT_NE(lied.out.find("WORKSPACE_DIRTY"), std::string::npos) << "the cache was not read: " << lied.out;
  {
    Ignored ignore;
    ok({"workspace", "remove", workspace_, "--idempotency-key", "truth"}, "workspace.remove");
  }
  EXPECT_FALSE(fs::exists(root_ + "/.quorl/workspaces/" + workspace_));
}

// Creation writes the cache of what it materialised: the first status,
// diff and capture of the new Workspace answer as without it, and, once the
// cache's entries are past the racy window, take every file from it (a
// cache lying about each is believed) instead of reading it.
TEST_F(StatCacheWorkspaceCommand, ACreatedWorkspaceIsKnownToItsFirstStatusAndCapture) {
  ASSERT_TRUE(fs::exists(cache_path(workspace_))) << "creation wrote no cache";
  for (const std::vector<std::string>& read :
       {std::vector<std::string>{"workspace", "status", workspace_},
        std::vector<std::string>{"workspace", "status", workspace_, "--entries", "all"},
        std::vector<std::string>{"workspace", "diff", workspace_}})
    expect_same_both_ways(read);
  const std::optional<sc::Cache> written = sc::parse(read_file(cache_path(workspace_)));
  ASSERT_TRUE(written);
  // One entry for each regular file of the root, exactly as lstat reads it.
  std::vector<std::string> files;
  for (const auto& found : fs::recursive_directory_iterator(ws_root()))
    if (found.is_regular_file()) files.push_back(fs::relative(found.path(), ws_root()).string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> paths;
  for (const sc::Entry& entry : written->entries) {
    paths.push_back(entry.path);
    struct stat status {};
    ASSERT_EQ(::lstat((ws_root() + "/" + entry.path).c_str(), &status), 0) << entry.path;
    EXPECT_TRUE(entry.matches(status)) << entry.path;
    EXPECT_EQ(entry.blob_id(), test::blob_id(read_file(ws_root() + "/" + entry.path))) << entry.path;
  }
  EXPECT_EQ(paths, files);
  // Each with the frame length of the Blob it read, for the status to
  // prove the Blob by one status of its file.
  EXPECT_EQ(quorl::test::expect_cache_tells_truth(cache_path(workspace_), ws_root()), files);
  EXPECT_EQ(quorl::test::entries_with_frames(cache_path(workspace_)), files);

  wait_out_granularity(ws_root());
  const std::string lib_lie = "int bil;\n";
  const std::string a_lie = "int a = 9;\n";
  store_blob(lib_lie, "put lib");
  store_blob(a_lie, "put a");
  poison(workspace_, "lib.c", lib_lie);
  poison(workspace_, "src/a.c", a_lie);
  EXPECT_EQ(ok({"workspace", "status", workspace_}, "workspace.status")["capture_state"], "dirty")
      << "the created Workspace's cache was not read";
  {
    Ignored ignore;
    EXPECT_EQ(ok({"workspace", "status", workspace_}, "workspace.status")["capture_state"], "clean");
  }
  // The capture takes both lies unread; the truth then differs in both.
  capture("lied");
  Ignored ignore;
  const std::string truth =
      ok({"workspace", "status", workspace_, "--entries", "changed"}, "workspace.status").dump();
  EXPECT_NE(truth.find("\"lib.c\""), std::string::npos) << truth;
  EXPECT_NE(truth.find("\"src/a.c\""), std::string::npos) << truth;
}

// A restore keeps the Workspace's cache: each file it staged at the path
// is known from its writing, every entry elsewhere stays as the cache had
// it, and nothing that stood at the path is kept (a lone file restored is
// not known: moving it into place changed its status). Status, diff and
// capture answer as without the cache, and the status takes the restored
// file from it unread.
TEST_F(StatCacheWorkspaceCommand, ARestoreKeepsWhatItWroteAndWhatTheCacheKnewOfTheRest) {
  wait_out_granularity(ws_root());
  const json first = capture("first");
  const std::optional<sc::Cache> before = sc::parse(read_file(cache_path(workspace_)));
  ASSERT_TRUE(before);
  ASSERT_TRUE(entry_of(*before, "src/a.c"));
  write_file(ws_root() + "/src/a.c", "int a = 3;\n");
  const auto restore = [&](const std::string& path) {
    ok({"workspace", "restore", workspace_, "--path", path, "--checkpoint", base_, "--idempotency-key", path},
       "workspace.restore");
  };
  restore("src");
  ASSERT_EQ(read_file(ws_root() + "/src/a.c"), "int a = 1;\n");

  const std::optional<sc::Cache> after = sc::parse(read_file(cache_path(workspace_)));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->root, before->root);
  EXPECT_EQ(after->anchor, before->anchor) << "a restore leaves the Workspace at its last Checkpoint";
  std::vector<sc::Entry> kept;
  for (const sc::Entry& entry : before->entries)
    if (!entry.path.starts_with("src/")) kept.push_back(entry);
  std::vector<sc::Entry> outside;
  for (const sc::Entry& entry : after->entries)
    if (!entry.path.starts_with("src/")) outside.push_back(entry);
  EXPECT_EQ(outside, kept);
  const std::optional<sc::Entry> staged = entry_of(*after, "src/a.c");
  ASSERT_TRUE(staged);
  EXPECT_NE(staged->inode, entry_of(*before, "src/a.c")->inode);
  // Gathered once the file was written, not before.
  EXPECT_FALSE(earlier(after->gathered_at, staged->changed));
  EXPECT_NE(staged->frame_length, 0u) << "the restore knew the frame of the Blob it read";
  EXPECT_EQ(quorl::test::expect_cache_tells_truth(cache_path(workspace_), ws_root()), regular_files(ws_root()));

  for (const std::vector<std::string>& read :
       {std::vector<std::string>{"workspace", "status", workspace_},
        std::vector<std::string>{"workspace", "status", workspace_, "--entries", "all"},
        std::vector<std::string>{"workspace", "diff", workspace_},
        std::vector<std::string>{"workspace", "diff", workspace_, "--checkpoint", base_}})
    expect_same_both_ways(read);

  // The restored file is taken from the cache: a lie about it is believed.
  const std::string honest = read_file(cache_path(workspace_));
  wait_out_granularity(ws_root());
  const std::string lie = "int a = 9;\n";
  store_blob(lie);
  poison(workspace_, "src/a.c", lie);
  EXPECT_EQ(ok({"workspace", "status", workspace_}, "workspace.status")["capture_state"], "dirty")
      << "the restored file was read again";
  {
    Ignored ignore;
    EXPECT_EQ(ok({"workspace", "status", workspace_}, "workspace.status")["capture_state"], "clean");
  }
  write_file(cache_path(workspace_), honest, 0600);

  const json with = capture("with");
  json without;
  {
    Ignored ignore;
    without = capture("without");
  }
  EXPECT_EQ(with["root_tree_id"], first["root_tree_id"]);
  EXPECT_EQ(without["root_tree_id"], first["root_tree_id"]);

  // A lone file: its old entry goes, and no new one stands for it.
  wait_out_granularity(ws_root());
  capture("settled");
  write_file(ws_root() + "/lib.c", "int LIB;\n");
  restore("lib.c");
  const std::optional<sc::Cache> lone = sc::parse(read_file(cache_path(workspace_)));
  ASSERT_TRUE(lone);
  EXPECT_FALSE(entry_of(*lone, "lib.c"));
  EXPECT_TRUE(entry_of(*lone, "src/a.c"));
  quorl::test::expect_cache_tells_truth(cache_path(workspace_), ws_root());
  expect_same_both_ways({"workspace", "status", workspace_, "--entries", "all"});
}

// What the cache before a restore could not trust, it does not trust after
// it either, though the restore gathers later: a file read within its tick
// may have changed again unseen.
TEST_F(StatCacheWorkspaceCommand, ARestoreCarriesNoEntryItsCacheCouldNotTrust) {
  wait_out_granularity(ws_root());
  capture("first");
  const std::string lie = "int bil;\n";
  store_blob(lie);
  poison(workspace_, "lib.c", lie);
  // As if gathered in the very tick lib.c last changed in.
  std::optional<sc::Cache> racy = sc::parse(read_file(cache_path(workspace_)));
  ASSERT_TRUE(racy);
  racy->gathered_at = entry_of(*racy, "lib.c")->changed;
  write_file(cache_path(workspace_), sc::encode(*racy), 0600);
  EXPECT_EQ(ok({"workspace", "status", workspace_}, "workspace.status")["capture_state"], "clean");

  ok({"workspace", "restore", workspace_, "--path", "src", "--checkpoint", base_, "--idempotency-key", "src"},
     "workspace.restore");
  wait_out_granularity(ws_root());
  EXPECT_EQ(ok({"workspace", "status", workspace_}, "workspace.status")["capture_state"], "clean")
      << "a racy entry came out of the restore trusted";
}

// A root whose cache was made by its attach alone: the Checkpoint of its
// files, captured with no cache left behind, and the attach's answer.
class StatCacheAttachCommand : public StatCacheCommand {
 protected:
  void SetUp() override {
    StatCacheCommand::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    base_ = create_checkpoint(root_, "base");
    fs::remove_all(root_ + "/.quorl/stat-cache");
  }

  json attach(const std::string& key) const {
    return ok({"working-copy", "attach", "--actor", actor_, "--idempotency-key", key, "--checkpoint", base_},
              "working-copy.attach");
  }

  std::string actor_;
  std::string base_;
};

// An attach writes the root's cache from the walk that proved the root to
// be the Checkpoint it attaches: every file, with its Blob's frame,
// described for the record it made. The status answers as without the
// cache and, past the racy window, takes each file from it unread (a cache
// lying about one is believed).
TEST_F(StatCacheAttachCommand, AnAttachedRootIsKnownToItsNextStatus) {
  ASSERT_EQ(attach("attach")["attached_checkpoint_id"], base_);
  const std::optional<sc::Cache> written = sc::parse(read_file(cache_path()));
  ASSERT_TRUE(written);
  ASSERT_TRUE(written->anchor.checkpoint);
  EXPECT_EQ((id::ObjectId{id::ObjectKind::Checkpoint, *written->anchor.checkpoint}.to_string()), base_);
  EXPECT_EQ(quorl::test::expect_cache_tells_truth(cache_path(), root_), regular_files(root_));
  EXPECT_EQ(quorl::test::entries_with_frames(cache_path()), regular_files(root_));
  expect_same_both_ways({"working-copy", "status"});

  wait_out_granularity(root_);
  const std::string lie = "int lip;\n";
  store_blob(lie);
  poison("root", "lib.c", lie);
  EXPECT_EQ(ok({"working-copy", "status"}, "working-copy.status")["source_state"], "dirty")
      << "the attached files were read again";
  Ignored ignore;
  EXPECT_EQ(ok({"working-copy", "status"}, "working-copy.status")["source_state"], "clean");
}

// A file changed right after the attach to other bytes of the same size,
// its modification time put back, within the tick the cache was gathered
// in: the next status sees it, with or without the cache. A retried attach
// refuses the changed root, whatever the cache says, and leaves it.
TEST_F(StatCacheAttachCommand, AFileChangedRightAfterTheAttachIsSeen) {
  attach("attach");
  const std::string file = root_ + "/src/a.c";
  struct stat written {};
  ASSERT_EQ(::lstat(file.c_str(), &written), 0);
  write_file(file, "int b = 1;\n");
  const struct timespec times[2] = {written.st_atim, written.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  const json seen = success_data(expect_same_both_ways({"working-copy", "status"}), "working-copy.status");
  EXPECT_EQ(seen["source_state"], "dirty");
  ASSERT_EQ(seen["changes"].size(), 1u) << seen;
  EXPECT_EQ(seen["changes"][0]["path"], ascii_path_json("src/a.c"));
  EXPECT_NE(expect_same_both_ways({"working-copy", "attach", "--actor", actor_, "--idempotency-key", "again",
                                   "--checkpoint", base_})
                .exit_status,
            0);
  std::vector<std::string> unchanged = regular_files(root_);
  std::erase(unchanged, "src/a.c");
  EXPECT_EQ(quorl::test::expect_cache_tells_truth(cache_path(), root_), unchanged);
}

// A root attached to a base Checkpoint, and canonical main moved to a next
// one that changes a file at the top, one in a directory and adds a
// directory, for a sync to write.
class StatCacheSyncCommand : public StatCacheCommand {
 protected:
  void SetUp() override {
    StatCacheCommand::SetUp();
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    base_ = create_checkpoint(root_, "base");
    ok({"working-copy", "attach", "--actor", actor_, "--idempotency-key", "attach", "--checkpoint", base_},
       "working-copy.attach");
    write_file(root_ + "/lib.c", "int lib = 2;\n");
    write_file(root_ + "/src/a.c", "int a = 2;\n");
    fs::create_directories(root_ + "/pkg/sub");
    write_file(root_ + "/pkg/x.c", "int x;\n");
    write_file(root_ + "/pkg/sub/y.c", "int y;\n");
    next_ = capture_root("next", base_);
    fs::remove_all(root_ + "/pkg");
    write_file(root_ + "/lib.c", "int lib;\n");
    write_file(root_ + "/src/a.c", "int a = 1;\n");
    main_event_ = accept(next_["checkpoint_id"]);
  }

  // Makes `checkpoint` canonical main from the base; the main Event.
  std::string accept(const std::string& checkpoint) const {
    const std::string change = ok({"change", "create", "--actor", actor_, "--intent", "next", "--idempotency-key", "c"},
                                  "change.create")["change_id"];
    const std::string run_id = ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_,
                                   "--idempotency-key", "r"},
                                  "run.start")["run_id"];
    ok({"run", "complete", run_id, "--checkpoint", checkpoint, "--candidate", "--idempotency-key", "d"},
       "run.complete");
    return ok({"change", "accept", change, "--candidate", run_id, "--actor", actor_, "--evaluated-not-recorded",
               "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded",
               "--idempotency-key", "accept"},
              "change.accept")["operation_id"];
  }

  json sync() const {
    return ok({"working-copy", "sync", "--actor", actor_, "--idempotency-key", "sync", "--expected-main-event",
               main_event_},
              "working-copy.sync");
  }

  // Once synced to the next Checkpoint, canonical main moved on to a third
  // one from it, which changes `lib.c` and drops `pkg/sub`; the root is put
  // back as the sync left it, but for `lib.c`, rewritten with its bytes.
  // The arguments of the sync to it.
  std::vector<std::string> second_sync_args() {
    sync();
    write_file(root_ + "/lib.c", "int lib = 3;\n");
    fs::remove_all(root_ + "/pkg/sub");
    const std::string third = capture_root("third", next_["checkpoint_id"].get<std::string>())["checkpoint_id"];
    write_file(root_ + "/lib.c", "int lib = 2;\n");
    fs::create_directories(root_ + "/pkg/sub");
    write_file(root_ + "/pkg/sub/y.c", "int y;\n");
    const std::string change =
        ok({"change", "create", "--actor", actor_, "--intent", "third", "--idempotency-key", "c3"},
           "change.create")["change_id"];
    const std::string run_id = ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint",
                                   next_["checkpoint_id"], "--idempotency-key", "r3"},
                                  "run.start")["run_id"];
    ok({"run", "complete", run_id, "--checkpoint", third, "--candidate", "--idempotency-key", "d3"}, "run.complete");
    const std::string event =
        ok({"change", "accept", change, "--candidate", run_id, "--actor", actor_, "--evaluated-not-recorded",
            "--criteria-not-recorded", "--evidence-not-recorded", "--rationales-not-recorded", "--idempotency-key",
            "accept3"},
           "change.accept")["operation_id"];
    return {"working-copy", "sync", "--actor", actor_, "--idempotency-key", "sync3", "--expected-main-event", event};
  }

  std::string actor_;
  std::string base_;
  json next_;
  std::string main_event_;
};

// A sync writes the root's cache from the walk that proved the root before
// it switched the record: every file of the root, as the next Checkpoint
// holds it, described for the record it now names. Status, diff and capture
// answer as without the cache, and the status takes each file from it
// unread.
TEST_F(StatCacheSyncCommand, ASyncedRootIsKnownToItsNextStatusAndCapture) {
  ASSERT_EQ(sync()["applied_checkpoint_id"], next_["checkpoint_id"]);
  const std::optional<sc::Cache> written = sc::parse(read_file(cache_path()));
  ASSERT_TRUE(written);
  ASSERT_TRUE(written->anchor.checkpoint);
  EXPECT_EQ((id::ObjectId{id::ObjectKind::Checkpoint, *written->anchor.checkpoint}.to_string()),
            next_["checkpoint_id"]);
  EXPECT_EQ(quorl::test::expect_cache_tells_truth(cache_path(), root_), regular_files(root_));
  // The sync's walk identified the files; their frames were proved before
  // the cache was written.
  EXPECT_EQ(quorl::test::entries_with_frames(cache_path()), regular_files(root_));
  for (const sc::Entry& entry : written->entries)
    EXPECT_FALSE(earlier(written->gathered_at, entry.changed)) << entry.path << ": gathered before it was written";
  expect_same_both_ways({"working-copy", "status"});
  expect_same_both_ways({"diff", base_, next_["checkpoint_id"]});

  const std::string honest = read_file(cache_path());
  wait_out_granularity(root_);
  const std::string lie = "int z;\n";
  store_blob(lie);
  poison("root", "pkg/sub/y.c", lie);
  poison("root", "lib.c", "int lib = 9;\n");
  EXPECT_EQ(ok({"working-copy", "status"}, "working-copy.status")["source_state"], "dirty")
      << "the synced files were read again";
  {
    Ignored ignore;
    EXPECT_EQ(ok({"working-copy", "status"}, "working-copy.status")["source_state"], "clean");
  }
  write_file(cache_path(), honest, 0600);

  const json with = capture_root("with", next_["checkpoint_id"].get<std::string>());
  json without;
  {
    Ignored ignore;
    without = capture_root("without", next_["checkpoint_id"].get<std::string>());
  }
  // The second finds the first's Checkpoint stored.
  EXPECT_EQ(with["root_tree_id"], next_["root_tree_id"]);
  EXPECT_EQ(with["checkpoint_id"], without["checkpoint_id"]);
}

// The synced root's status proves each Blob by one status of its file on
// the frame the cache kept: a Blob file missing, truncated or grown fails
// the status with the error a whole read reports, however the shortcuts are
// switched; a Blob damaged in place without a change of size may pass the
// status, and `fsck` finds it.
TEST_F(StatCacheSyncCommand, ADamagedBlobOfTheSyncedRootFailsAlikeEveryWay) {
  sync();
  ASSERT_EQ(quorl::test::entries_with_frames(cache_path()), regular_files(root_));
  const std::vector<std::vector<std::string>> switch_sets = {{"QUORL_TEST_IGNORE_STATUS_PROOF"},
                                                             {"QUORL_TEST_IGNORE_STAT_CACHE"},
                                                             {"QUORL_TEST_IGNORE_STATUS_PROOF",
                                                              "QUORL_TEST_IGNORE_STAT_CACHE"}};
  const auto status_every_way = [&] {
    const test::ProcessResult used = run({"working-copy", "status"});
    for (const std::vector<std::string>& off : switch_sets) {
      SCOPED_TRACE(joined(off));
      for (const std::string& name : off) ::setenv(name.c_str(), "1", 1);
      const test::ProcessResult switched = run({"working-copy", "status"});
      for (const std::string& name : off) ::unsetenv(name.c_str());
      EXPECT_EQ(used.exit_status, switched.exit_status);
      EXPECT_EQ(used.out, switched.out);
      EXPECT_EQ(used.err, switched.err);
    }
    return used.exit_status;
  };
  EXPECT_EQ(status_every_way(), 0);
  const std::string path =
      quorl::test::blob_file_beside_cache(cache_path(), test::blob_id(read_file(root_ + "/pkg/sub/y.c")));
  const std::string blob = read_file(path);
  expect_each_status_damage_fails(path, status_every_way);
  EXPECT_EQ(status_every_way(), 0);

  std::string same_size = blob;
  same_size.back() ^= 0x01;
  rewrite_object_file(path, same_size);
  EXPECT_EQ(run({"working-copy", "status"}).exit_status, 0) << "the frame did not spare the read";
  const test::ProcessResult fsck = run({"fsck"});
  EXPECT_NE(fsck.exit_status, 0) << fsck.out;
  EXPECT_NE(fsck.out.find(test::blob_id(read_file(root_ + "/pkg/sub/y.c")).to_string()), std::string::npos)
      << fsck.out;
}

// A file the sync wrote, changed right after it to other bytes of the same
// size with its modification time put back, within the tick the cache was
// gathered in or after it: the next status sees it, with or without the
// cache.
TEST_F(StatCacheSyncCommand, AFileChangedRightAfterTheSyncIsSeen) {
  sync();
  for (const char* path : {"pkg/x.c", "lib.c"}) {
    const std::string file = root_ + "/" + path;
    struct stat written {};
    ASSERT_EQ(::lstat(file.c_str(), &written), 0);
    std::string bytes = read_file(file);
    bytes.front() = bytes.front() == 'i' ? 'j' : 'i';
    write_file(file, bytes);
    const struct timespec times[2] = {written.st_atim, written.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  const json seen = success_data(expect_same_both_ways({"working-copy", "status"}), "working-copy.status");
  EXPECT_EQ(seen["source_state"], "dirty");
  ASSERT_EQ(seen["changes"].size(), 2u) << seen;
  EXPECT_EQ(seen["changes"][0]["path"], ascii_path_json("lib.c"));
  EXPECT_EQ(seen["changes"][1]["path"], ascii_path_json("pkg/x.c"));
}

// Every file below `dir` and the target of every link, by path, or the
// bytes of `dir` itself when it is a file; `skipped` names left out at the
// top.
std::map<std::string, std::string> contents_below(const std::string& dir, const std::vector<std::string>& skipped) {
  std::map<std::string, std::string> found;
  if (!fs::exists(dir)) return found;
  if (!fs::is_directory(dir)) return {{"", read_file(dir)}};
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = fs::relative(it->path(), dir).string();
    if (it.depth() == 0 && std::ranges::find(skipped, path) != skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) found.emplace(path, "-> " + fs::read_symlink(it->path()).string());
    else if (it->is_regular_file()) found.emplace(path, read_file(it->path().string()));
    else if (it->is_directory()) found.emplace(path + "/", "");
  }
  return found;
}

// A sync's dirty check takes the files the root's stat cache knows unread:
// on a root the last sync wrote the cache of, the second sync answers, and
// leaves the root and what the repository stores, as a twin copied right
// before it answers and leaves with the cache ignored. The refusals come
// first, each change put back after it: a file grown, and one changed to
// other bytes of its size with its modification time put back, which the
// cache must not hide; then the clean root, where `lib.c`, rewritten with
// the bytes it had, is no longer the file the cache describes.
TEST_F(StatCacheSyncCommand, ASecondSyncAnswersTheSameWithoutTheCache) {
  const std::vector<std::string> args = second_sync_args();
  struct Case {
    const char* name;
    const char* path;  // the file changed for the sync, none for the clean root
    const char* bytes;
    bool keep_time;
  };
  const std::vector<Case> cases = {
      {"a file grown", "src/a.c", "int a = 2; /* more */\n", false},
      {"a file changed in place, its time put back", "pkg/x.c", "int z;\n", true},
      {"the clean root", nullptr, nullptr, false},
  };
  int twins = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string kept;
    if (c.path != nullptr) {
      const std::string file = root_ + "/" + c.path;
      struct stat before {};
      ASSERT_EQ(::lstat(file.c_str(), &before), 0);
      kept = read_file(file);
      write_file(file, c.bytes);
      if (c.keep_time) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
      }
    }
    const std::string twin = dir() + "/twin" + std::to_string(twins++);
    fs::copy(root_, twin, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const test::ProcessResult used = run(args);
    test::ProcessResult ignored;
    {
      Ignored ignore;
      ignored = qz(args, std::nullopt, twin);
    }
    EXPECT_EQ(used.exit_status, c.path == nullptr ? 0 : 1) << used.out << used.err;
    EXPECT_EQ(used.exit_status, ignored.exit_status);
    EXPECT_EQ(used.out, ignored.out);
    EXPECT_EQ(used.err, ignored.err);
    // The root's files, the objects, the record, the receipts and what
    // `tmp` holds; the caches and the index are derived.
    EXPECT_EQ(contents_below(root_, {".quorl"}), contents_below(twin, {".quorl"}));
    for (const char* stored : {"objects", "working-copy", "working-copy-operations", "tmp", "local-operations"})
      EXPECT_EQ(contents_below(root_ + "/.quorl/" + stored, {}), contents_below(twin + "/.quorl/" + stored, {}))
          << stored;
    if (c.path != nullptr) write_file(root_ + "/" + c.path, kept);
  }
}

// A root file whose cache entry is made to name other bytes of its size:
// the sync's dirty check believes the cache while it is not ignored, which
// shows the check reads it, and reads the file while it is.
TEST_F(StatCacheSyncCommand, ASyncReadsTheRootCacheOnlyWhileItIsNotIgnored) {
  const std::vector<std::string> args = second_sync_args();
  ASSERT_EQ(read_file(root_ + "/src/a.c"), "int a = 2;\n");
  wait_out_granularity(root_);
  const std::string lie = "int a = 9;\n";
  store_blob(lie);
  poison("root", "src/a.c", lie);
  const test::ProcessResult believed = run(args);
  EXPECT_NE(believed.exit_status, 0) << believed.out;
  EXPECT_NE(believed.out.find("WORKING_COPY_DIRTY"), std::string::npos) << believed.out;
  Ignored ignore;
  const test::ProcessResult read = run(args);
  EXPECT_EQ(read.exit_status, 0) << read.out << read.err;
}

}  // namespace stat_cache_test
}  // namespace
}  // namespace quorl::cli::command_test
