// Entry fingerprints: what lies on disk against the same entry in a stored
// Tree, equal exactly when kinds, names, contents, link targets and the
// restored modes agree; links never followed; entries changed while read
// refused; each bound crossed with a lowered limit; one thread and several
// giving one answer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/object_graph.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/mount_namespace.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/scan/fingerprint.hpp"
#include "workspace/tree_fingerprint/tree_fingerprint.hpp"

namespace quorl::workspace {
namespace {
namespace fingerprint_test {

namespace fault = unix_fs::fault;
namespace ts = checkpoint::test_support;
using quorl::test::make_dir;
using quorl::test::write_file;

// Pins the default bounds at compile time. The tests below try the bounds with lowered limits, so
// a changed default would go unnoticed there.
static_assert(FingerprintLimits{}.max_depth == 1024);
static_assert(FingerprintLimits{}.max_names == 999'999);

// Sets access and modification time to a fixed moment long past, so that a change made during a
// test gives the directory a clearly different time even on a filesystem with coarse timestamps. A
// link is aged itself, not its target. A failed `ASSERT_EQ` leaves this helper but not the calling
// test.
void age(const std::string& path) {
  const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The mode given when a file or directory is created is cut by the umask; `chmod` is not. Modes go
// into the digest, so the directories compared with a Tree get theirs through here.
void chmod_exact(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// Members are public because the case tables reach them through a `const EntryFingerprints&`.
// Inside a `TEST_F` body the code belongs to a derived class, which may not use protected members
// through a reference to the base.
class EntryFingerprints : public testing::Test {
 public:
  EntryFingerprints() { make_dir(dir_.path() + "/w"); }

  std::string at(const std::string& name) const { return dir_.path() + "/w/" + name; }
  std::string outside() const { return dir_.path() + "/outside"; }
  unix_fs::DirFd parent() const { return unix_fs::DirFd::open_ambient(dir_.path() + "/w").value(); }

  Result<EntryFingerprint> on_disk(const std::string& name, const FingerprintLimits& limits = {}) const {
    return fingerprint_named_entry(parent(), name, at(name), limits);
  }
  digest::Digest expected(const ts::Entry& entry) const {
    const auto made = object::TreeEntry::make(entry.name, entry.kind, entry.executable, entry.object).value();
    auto digest = expected_entry_fingerprint(graph_.repo(), made);
    EXPECT_TRUE(digest) << digest.error().message();
    return digest ? *digest : digest::Digest{};
  }

  // A directory "dir" of mode 0755 on disk: a plain file, an executable, a
  // link, an empty subdirectory and a `.git` file; and the Tree entry of the
  // same content.
  ts::Entry full_directory() const {
    make_dir(at("dir"));
    write_file(at("dir/plain"), "plain text\n", 0644);
    write_file(at("dir/run"), "#!/bin/sh\n", 0755);
    // `EXPECT_EQ` and not `ASSERT_EQ`, since the latter returns from the function without a value
    // and this one must return an entry. The lambdas in the case tables that return an entry are
    // bound by the same rule.
    EXPECT_EQ(::symlink("plain", at("dir/ln").c_str()), 0);
    make_dir(at("dir/empty"));
    write_file(at("dir/.git"), "gitdir: elsewhere\n", 0644);
    chmod_exact(at("dir"), 0755);
    chmod_exact(at("dir/empty"), 0755);
    return ts::dir("dir", graph_.tree({ts::file(".git", graph_.blob("gitdir: elsewhere\n")),
                                       ts::dir("empty", graph_.tree({})), ts::link("ln", graph_.blob("plain")),
                                       ts::file("plain", graph_.blob("plain text\n")),
                                       ts::file("run", graph_.blob("#!/bin/sh\n"), true)}));
  }

  quorl::test::TempDir dir_{"quorl-workspace-fingerprint"};
  ts::ObjectGraph graph_;
};

TEST_F(EntryFingerprints, AFileHashesItsModeSizeAndContents) {
  write_file(at("f"), "abc", 0644);
  // Built by hand to check both sides against the format itself: one byte 01, the mode in 4 bytes,
  // the size in 8, both big-endian, then the contents. 0x1a4 is 420, or 0644 in octal, and `abc`
  // has 3 bytes, so 1 + 4 + 8 + 3 = 16 bytes go in under the domain string.
  const std::string bytes = quorl::test::unhex("01 000001a4 0000000000000003") + "abc";
  const digest::Digest golden = digest::domain_hash("quorl:workspace-restore-entry-fingerprint:v1", bytes);
  auto fingerprint = on_disk("f");
  ASSERT_TRUE(fingerprint) << fingerprint.error().message();
  EXPECT_EQ(fingerprint->digest, golden);
  EXPECT_EQ(expected(ts::file("f", graph_.blob("abc"))), golden);
  struct stat st;
  ASSERT_EQ(::lstat(at("f").c_str(), &st), 0);
  // Device, inode and kind travel beside the digest. The inode cannot be part of the digest, as
  // the Tree side has none and yet must reach the same value.
  EXPECT_EQ(fingerprint->identity, (RestoreIdentity{st.st_dev, st.st_ino, 1}));
}

TEST_F(EntryFingerprints, OnDiskMatchesTheTreeExactlyWhenRestoredAlike) {
  struct Case {
    const char* what;
    std::function<ts::Entry(const EntryFingerprints&)> make;  // makes "e" on disk, returns the Tree side
    bool equal;
  };
  // A Tree entry records no full mode, just whether a file is executable, so the fingerprint
  // expects 0644 or 0755 for files and 0755 for directories. Where a case is unequal, one property
  // differs: 0600 against 0644, `abd` against `abc` at the same size, or a link against a file
  // with the same single byte.
  const Case cases[] = {
      {"empty file 0644, plain Blob",
       [](const EntryFingerprints& t) {
         write_file(t.at("e"), "", 0644);
         return ts::file("e", t.graph_.blob(""));
       },
       true},
      {"empty file 0600, plain Blob",
       [](const EntryFingerprints& t) {
         write_file(t.at("e"), "", 0600);
         return ts::file("e", t.graph_.blob(""));
       },
       false},
      {"file 0755, executable",
       [](const EntryFingerprints& t) {
         write_file(t.at("e"), "run", 0755);
         return ts::file("e", t.graph_.blob("run"), true);
       },
       true},
      {"file 0644, executable",
       [](const EntryFingerprints& t) {
         write_file(t.at("e"), "run", 0644);
         return ts::file("e", t.graph_.blob("run"), true);
       },
       false},
      {"file with other contents",
       [](const EntryFingerprints& t) {
         write_file(t.at("e"), "abd", 0644);
         return ts::file("e", t.graph_.blob("abc"));
       },
       false},
      {"symlink",
       [](const EntryFingerprints& t) {
         EXPECT_EQ(::symlink("../target", t.at("e").c_str()), 0);
         return ts::link("e", t.graph_.blob("../target"));
       },
       true},
      {"symlink to another target",
       [](const EntryFingerprints& t) {
         EXPECT_EQ(::symlink("../target", t.at("e").c_str()), 0);
         return ts::link("e", t.graph_.blob("../targets"));
       },
       false},
      {"file where the Tree has a link to its contents",
       [](const EntryFingerprints& t) {
         write_file(t.at("e"), "x", 0644);
         return ts::link("e", t.graph_.blob("x"));
       },
       false},
      {"empty directory 0755",
       [](const EntryFingerprints& t) {
         make_dir(t.at("e"));
         chmod_exact(t.at("e"), 0755);
         return ts::dir("e", t.graph_.tree({}));
       },
       true},
      {"empty directory 0700",
       [](const EntryFingerprints& t) {
         make_dir(t.at("e"));
         chmod_exact(t.at("e"), 0700);
         return ts::dir("e", t.graph_.tree({}));
       },
       false},
      {"directory holding one more name than its Tree",
       [](const EntryFingerprints& t) {
         make_dir(t.at("e"));
         chmod_exact(t.at("e"), 0755);
         write_file(t.at("e/a"), "", 0644);
         write_file(t.at("e/b"), "", 0644);
         return ts::dir("e", t.graph_.tree({ts::file("a", t.graph_.blob(""))}));
       },
       false},
      {"directory whose child is named otherwise",
       [](const EntryFingerprints& t) {
         make_dir(t.at("e"));
         chmod_exact(t.at("e"), 0755);
         write_file(t.at("e/a"), "", 0644);
         return ts::dir("e", t.graph_.tree({ts::file("b", t.graph_.blob(""))}));
       },
       false},
  };
  for (std::size_t threads : {1u, 4u}) {
    thread_pool::ScopedThreadCount pool(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      // On the first round nothing is there, which `remove_all` accepts. Later the entry may be a
      // file, a link or a directory, and `make` needs the name free.
      std::filesystem::remove_all(at("e"));
      const ts::Entry tree_side = c.make(*this);
      auto disk = on_disk("e");
      ASSERT_TRUE(disk) << disk.error().message();
      EXPECT_EQ(disk->digest == expected(tree_side), c.equal);
    }
  }
}

TEST_F(EntryFingerprints, AWholeSubtreeMatchesItsTreeOnOneThreadOrSeveral) {
  const ts::Entry tree_side = full_directory();
  // Enough files that the reads ahead span several windows and threads.
  make_dir(at("dir/many"));
  chmod_exact(at("dir/many"), 0755);
  std::vector<ts::Entry> many;
  // Each file holds its own name, so a result read ahead and attached to the wrong file would
  // change the directory's digest.
  for (std::size_t i = 0; i < 300; ++i) {
    const std::string name = ts::numbered('f', i);
    write_file(at("dir/many/" + name), name, 0644);
    many.push_back(ts::file(name, graph_.blob(name)));
  }
  // The Tree of the whole directory, "many" among its entries.
  const ts::Entry whole = ts::dir(
      "dir", graph_.tree({ts::file(".git", graph_.blob("gitdir: elsewhere\n")), ts::dir("empty", graph_.tree({})),
                          ts::link("ln", graph_.blob("plain")), ts::dir("many", graph_.tree(many)),
                          ts::file("plain", graph_.blob("plain text\n")),
                          ts::file("run", graph_.blob("#!/bin/sh\n"), true)}));
  std::optional<EntryFingerprint> first;
  for (std::size_t threads : {1u, 2u, 8u}) {
    thread_pool::ScopedThreadCount pool(threads);
    auto disk = on_disk("dir");
    ASSERT_TRUE(disk) << disk.error().message();
    EXPECT_EQ(disk->digest, expected(whole)) << threads;
    EXPECT_NE(disk->digest, expected(tree_side)) << threads;
    EXPECT_EQ(disk->identity.kind, 2);
    if (first) {
      EXPECT_EQ(first->identity, disk->identity);
    }
    first = *disk;
  }
}

TEST_F(EntryFingerprints, ALinkToOutsideIsHashedAsALinkAndNeverFollowed) {
  make_dir(outside());
  write_file(outside() + "/secret", "one", 0644);
  make_dir(at("dir"));
  chmod_exact(at("dir"), 0755);
  ASSERT_EQ(::symlink(outside().c_str(), at("dir/out").c_str()), 0);
  const ts::Entry tree_side = ts::dir("dir", graph_.tree({ts::link("out", graph_.blob(outside()))}));
  auto before = on_disk("dir");
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(before->digest, expected(tree_side));
  // `two` has the length of `one`, and a file is added as well. A walk that went through the link
  // would see contents and names change; the digest stays, as it covers the link's target text.
  write_file(outside() + "/secret", "two", 0644);
  write_file(outside() + "/more", "", 0644);
  auto after = on_disk("dir");
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->digest, before->digest);
  // The link named itself is a link too, whatever its own mode.
  auto link = fingerprint_named_entry(unix_fs::DirFd::open_ambient(at("dir")).value(), "out", at("dir/out"));
  ASSERT_TRUE(link) << link.error().message();
  EXPECT_EQ(link->identity.kind, 3);
  EXPECT_EQ(link->digest, expected(ts::link("out", graph_.blob(outside()))));
}

TEST_F(EntryFingerprints, UnsupportedEntriesAreRefusedByPath) {
  full_directory();
  // Lies two levels below the entry being fingerprinted, to show that the refusal carries the full
  // path. The FIFO has no writer, so a plain blocking open for reading would hang instead of
  // giving an answer.
  ASSERT_EQ(::mkfifo(at("dir/empty/fifo").c_str(), 0644), 0);
  EXPECT_EQ(quorl::test::outcome(on_disk("dir"), "UNSUPPORTED_FILE_TYPE"),
            "unsupported filesystem entry at " + at("dir/empty/fifo"));
  ASSERT_EQ(::unlink(at("dir/empty/fifo").c_str()), 0);

  const std::string socket_path = at("dir/sock");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `sun_path` is a short fixed array, and the temporary directory's path counts towards it. `<`
  // leaves room for the closing zero byte, which the copy below includes.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Binding creates the socket's name on disk, and closing the descriptor does not remove it, so
  // the entry is still there when `dir` is read.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  EXPECT_EQ(quorl::test::outcome(on_disk("dir"), "UNSUPPORTED_FILE_TYPE"), "unsupported filesystem entry at " + socket_path);
}

TEST_F(EntryFingerprints, TheFirstFailureInWalkOrderIsReportedOnAnyThreadCount) {
  // "a/fifo" comes first in walk order, although the files and the FIFO "z"
  // beside "a" are read ahead before "a" is entered.
  make_dir(at("dir"));
  make_dir(at("dir/a"));
  ASSERT_EQ(::mkfifo(at("dir/a/fifo").c_str(), 0644), 0);
  // Reads ahead can meet `z` before `a/fifo`, and with more threads the moment varies. Its failure
  // must therefore wait until the walk gets to `z`, by when `a/fifo` has already ended the walk.
  for (std::size_t i = 0; i < 40; ++i) write_file(at("dir/" + ts::numbered('f', i)), "x", 0644);
  ASSERT_EQ(::mkfifo(at("dir/z").c_str(), 0644), 0);
  for (std::size_t threads : {1u, 4u, 8u}) {
    thread_pool::ScopedThreadCount pool(threads);
    EXPECT_EQ(quorl::test::outcome(on_disk("dir"), "UNSUPPORTED_FILE_TYPE"),
              "unsupported filesystem entry at " + at("dir/a/fifo"))
        << threads;
  }
}

TEST_F(EntryFingerprints, AnEntryChangedWhileReadIsRefused) {
  struct Case {
    const char* what;
    fault::ReadStep step;
    std::string name;  // the last name a step named before it
    std::function<void(const EntryFingerprints&)> change;
    std::string changed;  // the path named in the refusal
  };
  const Case cases[] = {
      {"a file grows while it is read", fault::ReadStep::Read, "plain",
       [](const EntryFingerprints& t) { write_file(t.at("dir/plain"), "plain text\nand more\n", 0644); },
       "dir/plain"},
      {"a file's name is given to another file", fault::ReadStep::Read, "plain",
       [](const EntryFingerprints& t) {
         // Contents and mode are the same as before, so a digest of them would not show the swap;
         // the refusal must rest on something else about the file. `other` lies outside `dir`, so
         // the walk does not meet it under that name.
         write_file(t.at("other"), "plain text\n", 0644);
         std::filesystem::rename(t.at("other"), t.at("dir/plain"));
       },
       "dir/plain"},
      {"a link is pointed elsewhere after its target was read", fault::ReadStep::ReadLink, "ln",
       [](const EntryFingerprints& t) {
         std::filesystem::remove(t.at("dir/ln"));
         EXPECT_EQ(::symlink("run", t.at("dir/ln").c_str()), 0);
       },
       "dir/ln"},
      {"a name is added to a directory being walked", fault::ReadStep::Lstat, "plain",
       [](const EntryFingerprints& t) { write_file(t.at("dir/empty/new"), "", 0644); }, "dir/empty"},
      {"a directory is replaced between inspection and opening", fault::ReadStep::OpenDir, "empty",
       [](const EntryFingerprints& t) {
         // The old directory is moved, not deleted, so its inode stays in use and the new one
         // cannot be given the same number.
         std::filesystem::rename(t.at("dir/empty"), t.at("old-empty"));
         make_dir(t.at("dir/empty"));
       },
       "dir/empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    thread_pool::ScopedThreadCount pool(1);
    std::filesystem::remove_all(dir_.path() + "/w");
    make_dir(dir_.path() + "/w");
    full_directory();
    // Done after the last name is created, as adding an entry sets the directory's modification
    // time anew.
    age(at("dir/empty"));
    age(at("dir"));
    bool changed = false;
    std::string last_name;
    fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
      // A step may come without a name; the last one seen then tells which entry it belongs to.
      // This relies on the single thread set above, since steps of different entries would
      // otherwise mix.
      if (!name.empty()) last_name = name;
      // One change for each case: `changed` stops a second run when the same step comes again.
      if (changed || step != c.step || last_name != c.name) return;
      changed = true;
      c.change(*this);
    });
    auto disk = on_disk("dir");
    fault::observe_reads({});
    EXPECT_TRUE(changed);
    EXPECT_EQ(quorl::test::outcome(disk, "SOURCE_CHANGED"), "source changed while it was being captured: " + at(c.changed));
  }
}

TEST_F(EntryFingerprints, EachBoundHoldsAtItsLimitAndFailsPastIt) {
  // dir/d/d/d: the deepest entry three levels below the named one; seven
  // names listed in all.
  make_dir(at("dir"));
  make_dir(at("dir/d"));
  make_dir(at("dir/d/d"));
  make_dir(at("dir/d/d/d"));
  // Names listed: `a`, `b`, `d` in `dir`; `c`, `d` in `dir/d`; `d`, `e` in `dir/d/d`; none in the
  // last. That is 3 + 2 + 2 = 7, and `dir` itself is not counted. Depth starts at 0 for `dir` and
  // reaches 3 at `dir/d/d/d`, so a limit of 3 passes and 2 fails.
  for (const char* name : {"dir/a", "dir/b", "dir/d/c", "dir/d/d/e"}) write_file(at(name), "", 0644);
  const std::string limits_text = "invalid Workspace state: Workspace restore fingerprint exceeds traversal limits";
  EXPECT_EQ(quorl::test::outcome(on_disk("dir", {.max_depth = 3})), "ok");
  EXPECT_EQ(quorl::test::outcome(on_disk("dir", {.max_depth = 2}), "INVALID_WORKSPACE"), limits_text);
  EXPECT_EQ(quorl::test::outcome(on_disk("dir", {.max_names = 7})), "ok");
  EXPECT_EQ(quorl::test::outcome(on_disk("dir", {.max_names = 6}), "INVALID_WORKSPACE"), limits_text);

  // The Tree side has a bound of its own with its own error, `INVALID_TREE` in place of
  // `INVALID_WORKSPACE`. A chain made with 3 passes at a maximum of 3 and fails at 2.
  const ts::Entry chain = ts::dir("dir", graph_.chain(3));
  const auto made = object::TreeEntry::make(chain.name, chain.kind, false, chain.object).value();
  EXPECT_EQ(quorl::test::outcome(expected_entry_fingerprint(graph_.repo(), made, {.maximum = 3})), "ok");
  EXPECT_EQ(quorl::test::outcome(expected_entry_fingerprint(graph_.repo(), made, {.maximum = 2}), "INVALID_TREE"),
            "invalid Tree object: restore fingerprint exceeds supported Tree depth");
}

TEST_F(EntryFingerprints, AMissingObjectFailsAsTheStoreSays) {
  const id::ObjectId blob = graph_.blob("gone");
  const id::ObjectId tree = graph_.tree({ts::file("f", blob)});
  // Removed after the Tree was stored, so the Tree still names the Blob. The failure appears when
  // the digest needs its contents.
  graph_.remove(blob);
  const auto made = object::TreeEntry::make("dir", object::EntryKind::Directory, false, tree).value();
  EXPECT_EQ(quorl::test::outcome(expected_entry_fingerprint(graph_.repo(), made), "OBJECT_NOT_FOUND"),
            "object " + blob.to_string() + " does not exist");
}

TEST_F(EntryFingerprints, NeverCrossesAMount) {
  make_dir(at("dir"));
  make_dir(at("dir/mnt"));
  const std::string base = dir_.path() + "/w";
  auto answer = quorl::test::in_mount_namespace([&] {
    quorl::test::mount_tmpfs(base + "/dir/mnt");
    // Opened after the mount and in the new namespace. A descriptor from outside would belong to
    // the old one, where nothing is mounted on `mnt`, and the walk would find an ordinary empty
    // directory.
    auto parent_dir = unix_fs::DirFd::open_ambient(base).value();
    return quorl::test::outcome(fingerprint_named_entry(parent_dir, "dir", base + "/dir"), "IO_ERROR");
  });
  if (!answer) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(answer->starts_with("I/O failure while attempting to open Workspace restore fingerprint directory " +
                                  at("dir/mnt") + ": "))
      << *answer;
}

}  // namespace fingerprint_test
}  // namespace
}  // namespace quorl::workspace
