// The working copy's file steps: identities compared on open handles,
// random staging names created exclusively, the verified `tmp`, optional
// directories of known identity, and the mode and size checks with their
// exact messages.
#include "working_copy/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/mount_namespace.hpp"
#include "support/result.hpp"
#include "support/fault.hpp"

namespace quorl::working_copy {
namespace {
namespace files_test {

using quorl::test::make_dir;
using quorl::test::mode_of;
using quorl::test::outcome;
using quorl::test::ScopedUmask;
using quorl::test::tree_state;
using quorl::test::write_file;

// Expected texts are compared whole, so this prefix keeps its final colon and space; each test
// appends the rest of the message to it.
constexpr std::string_view kInvalid = "invalid repository-root working-copy state: ";

// GoogleTest builds a new fixture object for each test, and with it a new object graph. The tests
// rely on this when they rename, replace or unlink the repository's `tmp` and leave it that way.
class WorkingCopyFiles : public ::testing::Test {
 protected:
  const repository::Repository& repo() const { return graph.repo(); }
  std::string root() const { return repo().root; }
  std::string tmp_path() const { return repo().control_path + "/tmp"; }
  // A directory beside the repository, which nothing may reach.
  std::string outside() const { return graph.repository_temp() + "/outside"; }

  unix_fs::DirFd open_dir(const std::string& path) const { return unix_fs::DirFd::open_ambient(path).value(); }
  // Splits at the last slash: `/r/f0` opens the directory `/r` and then the regular file `f0`
  // relative to that handle. The path must therefore contain a directory part.
  unix_fs::File open_file(const std::string& path) const {
    return open_dir(unix_fs::parent_path(path)).open_regular(path.substr(path.rfind('/') + 1)).value();
  }
  // Uses lstat, so a symbolic link would yield its own device and inode, not its target's. The
  // value describes whatever the name holds at the moment of the call, which matters in tests that
  // rename.
  static FileIdentity identity_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return FileIdentity::of(st);
  }

  checkpoint::test_support::ObjectGraph graph;
};

// Permission bits are compared exactly; the set-ID and sticky bits are not
// part of them.
TEST_F(WorkingCopyFiles, DirectoryModeIsExactly0700) {
  struct Case {
    mode_t mode;
    bool accepted;
  };
  // The first four share the permission bits 0700 and differ only in the special bits. The refused
  // ones cover added group or other bits, a single extra bit (0701) and a missing owner bit
  // (0500).
  const Case cases[] = {{0700, true}, {02700, true}, {04700, true}, {01700, true},
                        {0755, false}, {0750, false}, {0500, false}, {0701, false}};
  for (const Case& c : cases) {
    // The mode is written in decimal, so 0700 becomes `d448`. The modes in the table are distinct,
    // and so are the directory names.
    const std::string path = root() + "/d" + std::to_string(c.mode);
    make_dir(path, c.mode);
    const std::string expected =
        c.accepted ? "ok" : std::string(kInvalid) + "directory " + path + " must have mode 0700";
    EXPECT_EQ(outcome(require_directory_mode(open_dir(path), path), "INVALID_WORKING_COPY"), expected)
        << std::oct << c.mode;
  }
}

TEST_F(WorkingCopyFiles, FileModeAndSizeAreExact) {
  struct Case {
    mode_t mode;
    std::size_t length;
    bool accepted;
  };
  // Each refused case breaks one rule only: either the mode is wrong at 529 bytes, or the length
  // is wrong at mode 0600. Dropping either check would let a case through. The lengths 528 and 530
  // pin the limit from both sides.
  const Case cases[] = {{0600, 529, true},  {02600, 529, true}, {04600, 529, true},
                        {0644, 529, false}, {0600, 530, false}, {0600, 528, false},
                        {0400, 529, false}, {0600, 0, false}};
  // Mode 0600 occurs several times in the table, so names come from a counter and not from the
  // mode.
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = root() + "/f" + std::to_string(n++);
    write_file(path, std::string(c.length, 'r'), c.mode);
    const std::string expected =
        c.accepted ? "ok" : std::string(kInvalid) + "file " + path + " must have mode 0600 and exactly 529 bytes";
    // The required length is the caller's argument here, and the message quotes it. A wrong mode
    // and a wrong length give the same text.
    EXPECT_EQ(outcome(require_file_mode_and_size(open_file(path), path, 529), "INVALID_WORKING_COPY"), expected)
        << std::oct << c.mode << std::dec << " " << c.length;
  }
}

TEST_F(WorkingCopyFiles, JournalFileHasOneOfTheTwoJournalLengths) {
  struct Case {
    mode_t mode;
    std::size_t length;
    bool accepted;
  };
  // The lengths next to the accepted ones (315, 317, 669) show that this is a set of two values
  // and not a range. 529, which the single-length test accepts, is refused here. 0640 is paired
  // with a good length, so only its mode can be at fault.
  const Case cases[] = {{0600, 316, true},  {0600, 670, true},  {0600, 317, false}, {0600, 315, false},
                        {0600, 669, false}, {0600, 529, false}, {0640, 670, false}, {0600, 0, false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = root() + "/j" + std::to_string(n++);
    write_file(path, std::string(c.length, 'j'), c.mode);
    const std::string expected =
        c.accepted ? "ok"
                   : std::string(kInvalid) + "file " + path +
                         " must have mode 0600 and one of the supported lengths [316, 670]";
    // No length is passed: the two accepted values belong to the check itself, which lists them in
    // its message.
    EXPECT_EQ(outcome(require_file_mode_and_sizes(open_file(path), path), "INVALID_WORKING_COPY"), expected)
        << std::oct << c.mode << std::dec << " " << c.length;
  }
}

TEST_F(WorkingCopyFiles, IdentitiesAreTheOpenHandlesDeviceAndInode) {
  const std::string a = root() + "/a", b = root() + "/b", f = root() + "/f";
  make_dir(a, 0700);
  make_dir(b, 0700);
  write_file(f, "x", 0600);
  // This handle stays open across the renames below. An open descriptor follows the directory
  // itself, not the name it was opened by.
  const unix_fs::DirFd handle = open_dir(a);
  EXPECT_EQ(fd_identity(handle, a).value(), identity_of(a));
  EXPECT_EQ(file_identity(open_file(f), f).value(), identity_of(f));
  EXPECT_EQ(outcome(require_identity(handle, identity_of(a), a)), "ok");

  // The name now holds another directory: the handle is still the old one,
  // which is not what was recorded under the name.
  ASSERT_EQ(::rename(a.c_str(), (root() + "/a-old").c_str()), 0);
  // Both directories still exist after the two renames, so the file system cannot have given them
  // the same inode number, and identity_of(a) now yields what was b's.
  ASSERT_EQ(::rename(b.c_str(), a.c_str()), 0);
  EXPECT_EQ(outcome(require_identity(handle, identity_of(a), a), "SOURCE_CHANGED"), quorl::test::source_changed(a));
  // Here the handle is freshly opened and the device agrees; an inode off by one is enough to
  // refuse.
  EXPECT_EQ(outcome(require_identity(open_dir(a), FileIdentity{identity_of(a).device, identity_of(a).inode + 1}, a),
                    "SOURCE_CHANGED"),
            quorl::test::source_changed(a));
}

// The umask 0077 ^ 0777 is 0700, which strips every owner bit. A file created with 0600 would come
// out as 0000 from the creating call alone, and so would a directory created with 0700, so the
// modes checked below cannot come from that call's mode argument alone.
TEST_F(WorkingCopyFiles, RandomNamesAreExclusiveWithExactModes) {
  // Whatever the umask, the modes are exact.
  const ScopedUmask umask(0077 ^ 0777);
  const unix_fs::DirFd tmp = open_temporary(repo().control_path, repo().control_dir).value();
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto made = create_random_file(repo(), tmp, "working-copy-record-");
    ASSERT_TRUE(made) << made.error().message();
    // The suffix is 16 random bytes in hex, two digits each, hence 32 characters after the prefix.
    ASSERT_EQ(made->name.size(), std::string_view("working-copy-record-").size() + 32) << made->name;
    EXPECT_TRUE(made->name.starts_with("working-copy-record-"));
    // The search starts at 20, the length of `working-copy-record-`, so only the random part must
    // be lower-case hex.
    EXPECT_EQ(made->name.find_first_not_of("0123456789abcdef", 20), std::string::npos) << made->name;
    EXPECT_EQ(mode_of(tmp_path() + "/" + made->name), 0600);
    // Ties the returned handle to the returned name: both must lead to the same inode.
    EXPECT_EQ(file_identity(made->file, "").value(), identity_of(tmp_path() + "/" + made->name));
    names.insert(made->name);
  }
  // A set drops duplicates, so three entries mean three different names.
  EXPECT_EQ(names.size(), 3u);

  // Unlike the file variant this takes no prefix; the name's fixed part is chosen by the function.
  auto dir = create_random_directory(repo(), tmp);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_TRUE(dir->name.starts_with("working-copy-sync-prepare-"));
  EXPECT_EQ(dir->name.size(), std::string_view("working-copy-sync-prepare-").size() + 32);
  EXPECT_EQ(mode_of(tmp_path() + "/" + dir->name), 0700);
  EXPECT_EQ(fd_identity(dir->dir, "").value(), identity_of(tmp_path() + "/" + dir->name));

  // Two honest draws of 16 bytes agree with a chance of 1 in 2^128, so equality would mean a
  // constant source.
  EXPECT_NE(random_bytes(repo()).value(), random_bytes(repo()).value());
}

// A random source that answers the same bytes every time, counting its calls.
struct FixedRandom {
  RandomBytes bytes{};
  int calls = 0;
  // The returned function holds a pointer to this object, so the object must outlive it and stay
  // where it is. That pointer is also how the calls made through it reach `calls`.
  RandomSource source() {
    return [this]() -> Result<RandomBytes> {
      ++calls;
      return bytes;
    };
  }
  // Gives the suffix the creation functions will derive from these bytes, so a test can occupy the
  // name beforehand. Sixteen bytes of 0xab give `ab` sixteen times.
  std::string hex() const {
    return encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

TEST_F(WorkingCopyFiles, EveryNameTakenGivesUpAfterExactly128Attempts) {
  const unix_fs::DirFd tmp = open_temporary(repo().control_path, repo().control_dir).value();
  FixedRandom random;
  random.bytes.fill(0xab);
  // Occupies the one name that the fixed bytes can lead to, so every attempt meets it.
  write_file(tmp_path() + "/receipt-pending-" + random.hex(), "taken", 0600);
  EXPECT_EQ(outcome(create_random_file(repo(), tmp, "receipt-pending-", random.source()), "INVALID_WORKING_COPY"),
            std::string(kInvalid) + "could not allocate a unique working-copy temporary file");
  // One draw per attempt: the count shows that no bytes are reused between attempts and that no
  // extra draw follows the last one.
  EXPECT_EQ(random.calls, 128);
  // The file that held the name keeps its content, so a collision neither truncates nor replaces
  // it.
  EXPECT_EQ(quorl::test::read_file(tmp_path() + "/receipt-pending-" + random.hex()), "taken");

  // A taken name is taken whatever holds it: here a directory.
  random.calls = 0;
  make_dir(tmp_path() + "/working-copy-sync-prepare-" + random.hex(), 0700);
  EXPECT_EQ(outcome(create_random_directory(repo(), tmp, random.source()), "INVALID_WORKING_COPY"),
            std::string(kInvalid) + "could not allocate a unique working-copy operation directory");
  EXPECT_EQ(random.calls, 128);
}

TEST_F(WorkingCopyFiles, ATakenNameDrawsNewBytes) {
  const unix_fs::DirFd tmp = open_temporary(repo().control_path, repo().control_dir).value();
  RandomBytes taken{};
  taken.fill(0x11);
  RandomBytes free{};
  free.fill(0x22);
  const std::string taken_name =
      "working-copy-exchange-probe-" + encoding::hex_lower(std::string(16, '\x11'));
  write_file(tmp_path() + "/" + taken_name, "", 0600);
  int calls = 0;
  // Calls 1 and 2 return the taken bytes and call 3 the free ones, since ++calls < 3 holds for 1
  // and 2 only. Creation must thus collide twice and succeed on the third draw.
  auto made = create_random_file(repo(), tmp, "working-copy-exchange-probe-", [&]() -> Result<RandomBytes> {
    return ++calls < 3 ? taken : free;
  });
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(made->name, "working-copy-exchange-probe-" + encoding::hex_lower(std::string(16, '\x22')));
}

TEST_F(WorkingCopyFiles, FailuresOfCreationAndOfTheRandomSource) {
  // A failure other than a taken name is reported at the control
  // directory's `tmp`, whatever directory the caller passed.
  const std::string gone = root() + "/gone";
  make_dir(gone, 0700);
  // The handle remains valid after the rmdir, but nothing can be created in a removed directory:
  // the system answers ENOENT, error 2.
  const unix_fs::DirFd handle = open_dir(gone);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  EXPECT_EQ(outcome(create_random_file(repo(), handle, "working-copy-record-"), "IO_ERROR"),
            "I/O failure while attempting to create working-copy temporary file " + tmp_path() +
                ": No such file or directory (os error 2)");
  EXPECT_EQ(outcome(create_random_directory(repo(), handle), "IO_ERROR"),
            "I/O failure while attempting to create working-copy operation directory " + tmp_path() +
                ": No such file or directory (os error 2)");

  // The random source's own failure passes unchanged, and nothing is made.
  const unix_fs::DirFd tmp = open_temporary(repo().control_path, repo().control_dir).value();
  // Listed before the failing calls and compared after them, so a file or directory left behind by
  // either would show.
  const auto before = quorl::test::names_in(tmp_path());
  const RandomSource broken = []() -> Result<RandomBytes> {
    return fail(error::Error::io("generate working-copy randomness for", "/c", error::OsError::from_errno(EIO)));
  };
  const std::string broken_text = "I/O failure while attempting to generate working-copy randomness for /c: "
                                  "Input/output error (os error 5)";
  EXPECT_EQ(outcome(create_random_file(repo(), tmp, "x-", broken)), broken_text);
  EXPECT_EQ(outcome(create_random_directory(repo(), tmp, broken)), broken_text);
  EXPECT_EQ(quorl::test::names_in(tmp_path()), before);
}

TEST_F(WorkingCopyFiles, TemporaryDirectoryIsOpenedWithoutFollowingLinks) {
  auto tmp = open_temporary(repo().control_path, repo().control_dir);
  ASSERT_TRUE(tmp) << tmp.error().message();
  EXPECT_EQ(fd_identity(*tmp, tmp_path()).value(), identity_of(tmp_path()));

  // Its mode is the repository's business, not examined here.
  ASSERT_EQ(::chmod(tmp_path().c_str(), 0755), 0);
  EXPECT_EQ(outcome(open_temporary(repo().control_path, repo().control_dir)), "ok");

  // A link to a directory outside, then nothing at all: both refused at the
  // open, and the directory outside is never written.
  make_dir(outside(), 0700);
  write_file(outside() + "/sentinel", "keep", 0600);
  // Taken before the link exists, so the last comparison covers both refused opens.
  const std::string state = tree_state(outside());
  // The real directory is moved aside, which frees its name for the link.
  ASSERT_EQ(::rename(tmp_path().c_str(), (repo().control_path + "/tmp-real").c_str()), 0);
  ASSERT_EQ(::symlink(outside().c_str(), tmp_path().c_str()), 0);
  auto linked = open_temporary(repo().control_path, repo().control_dir);
  ASSERT_FALSE(linked);
  // Only the code and the text up to the colon are fixed for a link; the system's reason after it
  // is left open.
  EXPECT_EQ(linked.error().code(), "IO_ERROR");
  EXPECT_TRUE(linked.error().message().starts_with("I/O failure while attempting to open repository temporary "
                                                   "directory " +
                                                   tmp_path() + ": "))
      << linked.error().message();
  // Removes the link itself, not the directory it points to, which leaves the name absent for the
  // next case.
  ASSERT_EQ(::unlink(tmp_path().c_str()), 0);
  EXPECT_EQ(outcome(open_temporary(repo().control_path, repo().control_dir), "IO_ERROR"),
            "I/O failure while attempting to open repository temporary directory " + tmp_path() +
                ": No such file or directory (os error 2)");
  EXPECT_EQ(tree_state(outside()), state);
}

// The name is swapped for another directory between the open and the second
// look at the name: the handle is not the directory the name holds.
TEST_F(WorkingCopyFiles, TemporaryDirectorySwappedAfterItsOpeningIsSourceChanged) {
  // The observer below refers to locals of this test and must not be called once the test has
  // returned.
  const unix_fs::fault::StopObservingReads stop;
  bool swapped = false;
  unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
    // Acts on the first lstat of `tmp` only. By then the directory has been opened, so the swap
    // falls between the two looks.
    if (step != unix_fs::fault::ReadStep::Lstat || name != "tmp" || swapped) return;
    swapped = true;
    // Renaming keeps the old directory alive, so the new one cannot be given its inode number and
    // pass for it.
    ASSERT_EQ(::rename(tmp_path().c_str(), (repo().control_path + "/tmp-old").c_str()), 0);
    ASSERT_EQ(::mkdir(tmp_path().c_str(), 0700), 0);
  });
  EXPECT_EQ(outcome(open_temporary(repo().control_path, repo().control_dir), "SOURCE_CHANGED"),
            quorl::test::source_changed(tmp_path()));
  // An ASSERT inside the observer leaves only the observer, so the test itself must confirm that
  // the swap was reached.
  EXPECT_TRUE(swapped);
}

TEST_F(WorkingCopyFiles, TemporaryDirectoryOnAnotherMountIsRefused) {
  const std::string control = repo().control_path;
  const std::optional<std::string> text = quorl::test::in_mount_namespace([&] {
    quorl::test::mount_tmpfs(control + "/tmp");
    // The repository is opened again inside the namespace, after the mount. Handles opened earlier
    // belong to the mounts of the outer namespace and would not lead to the new file system.
    auto opened = repository::Repository::open_root(graph.repo().root);
    if (!opened) return "open: " + opened.error().message();
    return outcome(open_temporary(opened->control_path, opened->control_dir));
  });
  // No value means the namespace could not be had, which skips the test rather than failing it.
  if (!text) GTEST_SKIP() << "no mount namespace on this system";
  EXPECT_EQ(*text, "I/O failure while attempting to open repository temporary directory " + tmp_path() +
                       ": Invalid cross-device link (os error 18)");
}

TEST_F(WorkingCopyFiles, OptionalDirectoryIsNothingWhenAbsentAndProvedWhenPresent) {
  const unix_fs::DirFd parent = open_temporary(repo().control_path, repo().control_dir).value();
  const std::string name = "working-copy-sync-cleanup-x";
  const std::string path = tmp_path() + "/" + name;
  const FileIdentity any{1, 1};

  auto missing = open_optional_directory(parent, name, any, path);
  // Absence is a success holding an empty optional, so the result and the optional are checked
  // separately.
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(missing->has_value());

  make_dir(path, 0700);
  auto present = open_optional_directory(parent, name, identity_of(path), path);
  ASSERT_TRUE(present) << present.error().message();
  ASSERT_TRUE(present->has_value());
  // The first star unwraps the result, the second the optional.
  EXPECT_EQ(fd_identity(**present, path).value(), identity_of(path));

  // Another directory than the one recorded.
  EXPECT_EQ(outcome(open_optional_directory(parent, name, any, path), "SOURCE_CHANGED"), quorl::test::source_changed(path));

  // chmod leaves the inode as it was: the identity matches now and only the mode is wrong.
  ASSERT_EQ(::chmod(path.c_str(), 0750), 0);
  EXPECT_EQ(outcome(open_optional_directory(parent, name, identity_of(path), path), "INVALID_WORKING_COPY"),
            std::string(kInvalid) + "directory " + path + " must have mode 0700");
}

TEST_F(WorkingCopyFiles, OptionalDirectoryNeverFollowsALink) {
  const unix_fs::DirFd parent = open_temporary(repo().control_path, repo().control_dir).value();
  make_dir(outside(), 0700);
  write_file(outside() + "/sentinel", "keep", 0600);
  const std::string state = tree_state(outside());

  struct Case {
    std::string name;
    std::string os_error;
  };
  write_file(tmp_path() + "/file", "", 0600);
  ASSERT_EQ(::symlink(outside().c_str(), (tmp_path() + "/link").c_str()), 0);
  // A relative link resolves from the directory that holds it, so `up` would lead to the control
  // directory.
  ASSERT_EQ(::symlink("..", (tmp_path() + "/up").c_str()), 0);
  // A link is reported like a plain file, as not a directory, because the link itself is what gets
  // opened. The text for `..` carries no system error number.
  const Case cases[] = {{"file", "Not a directory (os error 20)"},
                        {"link", "Not a directory (os error 20)"},
                        {"up", "Not a directory (os error 20)"},
                        {"..", "`.` and `..` are not path components"}};
  for (const Case& c : cases) {
    const std::string path = tmp_path() + "/" + c.name;
    // The identity passed is that of the outside directory, whose mode is 0700. Had `link` been
    // followed, both later checks would have passed, so the refusal has to come from the open.
    EXPECT_EQ(outcome(open_optional_directory(parent, c.name, identity_of(outside()), path), "INVALID_WORKING_COPY"),
              std::string(kInvalid) + "cannot open optional cleanup directory " + path + ": " + c.os_error)
        << c.name;
  }
  EXPECT_EQ(tree_state(outside()), state);
}

TEST_F(WorkingCopyFiles, OptionalDirectorySwappedAfterItsOpeningIsSourceChanged) {
  const unix_fs::DirFd parent = open_temporary(repo().control_path, repo().control_dir).value();
  const std::string name = "cleanup";
  const std::string path = tmp_path() + "/" + name;
  make_dir(path, 0700);
  // Recorded before the swap, so the handle does match the record when it is opened. Only the
  // second look, at the name, can reveal the change.
  const FileIdentity recorded = identity_of(path);
  const unix_fs::fault::StopObservingReads stop;
  bool swapped = false;
  unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view seen) {
    // The parent was opened before this observer was set, and the name is compared too, so the
    // swap happens once and for this directory only.
    if (step != unix_fs::fault::ReadStep::Lstat || seen != name || swapped) return;
    swapped = true;
    ASSERT_EQ(::rename(path.c_str(), (path + "-old").c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  });
  EXPECT_EQ(outcome(open_optional_directory(parent, name, recorded, path), "SOURCE_CHANGED"),
            quorl::test::source_changed(path));
  EXPECT_TRUE(swapped);
}

}  // namespace files_test
}  // namespace
}  // namespace quorl::working_copy
