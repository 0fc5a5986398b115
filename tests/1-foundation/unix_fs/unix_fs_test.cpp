/*
 * Exercises the directory and file handles on real scratch directories and compares what they
 * answer, and what they leave on disk, as plain text. outcome() turns a result into words such as
 * "ok" or "os 17", while snapshot() and describe() call each other to spell out a whole tree. A
 * typical table test builds a new TempDir for a row, acts through its DirFd, then checks the row's
 * outcome and the tree afterwards. The later tests steer shared fault state: they arm a plan or
 * set an observer, run the operation, then clear it, since reading the tree back passes through
 * the same steps. The closing suite stops a publication step by step and retries it.
 */
#include "unix_fs/unix_fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/entry_inodes.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/identity.hpp"
#include "unix_fs/whole_path.hpp"
#include "unix_fs/write_at.hpp"
#include "unix_fs/xattr.hpp"

namespace quorl::unix_fs {
namespace {
namespace unix_fs_test {

using error::OsError;
namespace fs = std::filesystem;
using fault::DisarmOnExit;
using quorl::test::ScopedUmask;

// The largest size_t, passed where a test wants a listing or a read with no effective bound.
// ReadsTheSameWhateverSizeItExpects also recognises it to print "all" in its trace.
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// A fresh directory under /tmp with a handle open on it.
class TempDir : public test::TempDir {
 public:
  // The base is constructed first, so path() already names the directory when the handle is opened
  // on it. A failed open makes value() throw, which fails the test at once instead of leaving it
  // with an unusable handle.
  TempDir() : test::TempDir("quorl-unix-fs"), dir_(DirFd::open_ambient(path()).value()) {}

  // The reference lasts only as long as this object. A test that needs a handle beyond that, or
  // one with its own lock and read position, copies it or opens the path anew.
  const DirFd& dir() const { return dir_; }

 private:
  // Destroyed before the base class part, so the descriptor is closed by the time the base
  // destructor runs.
  DirFd dir_;
};

// Outcomes as text, so table rows read plainly and failures print plainly.
std::string os(int number) { return "os " + std::to_string(number); }
// The prefix keeps the error kinds apart in the text: a name refused by the library reads "invalid
// input: ...", while the kernel's refusals read "os N", so a row that expects one cannot pass on
// the other.
std::string bad_input(std::string_view message) { return "invalid input: " + std::string(message); }
std::string bad_data(std::string_view message) { return "invalid data: " + std::string(message); }
const std::string kOk = "ok";
// What a FIFO, a pipe or a directory opened for reading must answer. It is built from the
// library's own constant, so rewording that message breaks nothing here, while a change of error
// kind does.
const std::string kNotRegular = bad_data(kNotRegularFile);

// An OS error is reduced to its number and drops its message, so rows compare errno values alone.
// The switch has no default, which lets a compiler that warns about unhandled enumerators point
// here when a Kind is added; "?" is the answer for a value outside the listed kinds.
std::string outcome(const std::optional<OsError>& e) {
  if (!e) return kOk;
  switch (e->kind) {
    case OsError::Kind::Os: return os(e->number);
    case OsError::Kind::InvalidInput: return bad_input(e->message);
    case OsError::Kind::InvalidData: return bad_data(e->message);
    case OsError::Kind::Other: return "other: " + e->message;
  }
  return "?";
}

// Drops the value and keeps just the error, so that calls with different result types fit one
// table of functions. In a row such as error_of(d.open_dir("d")) the result is a temporary, so a
// handle inside it is gone as soon as the row returns and the table gathers no open descriptors.
template <class T>
std::optional<OsError> error_of(const IoResult<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

template <class T>
std::string outcome(const IoResult<T>& r) {
  return outcome(error_of(r));
}

// Takes three bits at a time from shift 9 down to 0, which gives four digits every time: 0755
// yields 0, 7, 5, 5 and so "0755". Bits above the low twelve, the file type among them, fall
// outside the shifts.
std::string octal(mode_t mode) {
  std::string out;
  for (int shift = 9; shift >= 0; shift -= 3) out += static_cast<char>('0' + ((mode >> shift) & 7));
  return out;
}

// Creation is exclusive, so a name already taken fails the test. An ASSERT in a helper returns
// from the helper alone: the calling test is marked failed but runs on. The mode 0600 is the one
// the expected snapshots spell out.
void write_file(const DirFd& dir, std::string_view name, std::string_view content) {
  auto file = dir.create_file(name, 0600);
  ASSERT_TRUE(file) << outcome(file);
  ASSERT_TRUE(file->write_all(content));
}

// A failed open becomes text in angle brackets, so the comparison in the calling test fails and
// shows the reason. Contents are read up to 1 << 20 = 1048576 bytes; a longer file would come back
// cut, so the larger read tests use File directly.
std::string read_file(const DirFd& dir, std::string_view name) {
  auto file = dir.open_regular(name);
  if (!file) return "<" + outcome(file) + ">";
  return file->read_up_to(1 << 20).value();
}

// Declared ahead because describe() and snapshot() call each other, going one directory level
// deeper each round.
std::string snapshot(const DirFd& dir);

// One entry as text: its type, exact mode and contents, never following a link.
std::string describe(const DirFd& dir, const std::string& name) {
  // Asking for the entry's own status first decides how it is read: a link is printed by its
  // target and a FIFO is never opened. An entry that cannot be examined shows as its error in
  // angle brackets instead of ending the test.
  auto st = dir.lstat(name);
  if (!st) return "<" + outcome(st) + ">";
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops the type. Links,
  // FIFOs and other entries are printed without a mode, so a snapshot compares modes of files and
  // directories only. A private file holding x reads "file 0600 x".
  std::string mode = octal(st->st_mode & 07777);
  if (S_ISREG(st->st_mode)) return "file " + mode + " " + read_file(dir, name);
  if (S_ISDIR(st->st_mode)) return "dir " + mode + " " + snapshot(dir.open_dir(name).value());
  if (S_ISLNK(st->st_mode)) return "link " + dir.read_link(name).value();
  if (S_ISFIFO(st->st_mode)) return "fifo";
  return "other";
}

// The whole tree below `dir` as text.
std::string snapshot(const DirFd& dir) {
  // The listing is sorted, so equal trees give equal text whatever order the entries were made in.
  // Every entry ends in "; ", hence "{f: file 0600 x; }" for one file and "{}" for an empty
  // directory. Inode numbers, owners, times and extended attributes are not in the text; tests
  // that care about those check them separately.
  std::string out = "{";
  const auto names = dir.list_names_bounded(kAll).value();
  for (const auto& name : names) out += name + ": " + describe(dir, name) + "; ";
  return out + "}";
}

// The iteration holds a descriptor of its own while it counts, so the answer is one above the
// number open outside it. That extra is the same in every call, which makes the count good for
// comparing before with after, not as an absolute number.
std::size_t open_descriptor_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

bool has_cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// ---- component ----

TEST(UnixFsComponent, AppliesTheRulesInOrder) {
  using namespace std::string_literals;
  // The messages stand in the order the rules are applied: empty, dots, slash, NUL. A name that
  // breaks two rules must report the earlier one, which pins the order and not just the refusal.
  const std::string empty = bad_input("path component is empty");
  const std::string dots = bad_input("`.` and `..` are not path components");
  const std::string slash = bad_input("path component contains `/`");
  const std::string nul = bad_input("path component contains NUL");
  struct Case {
    // Held as std::string because some rows contain a NUL byte. Such literals need the s suffix:
    // built from a plain literal, "a\0b" would end at the NUL and be tested as the valid name "a".
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"", empty},
      {".", dots},
      {"..", dots},
      {"/", slash},
      {"a/b", slash},
      {"a/\0"s, slash},  // "/" is tested before NUL
      {"\0/"s, slash},
      {"\0"s, nul},
      {"a\0b"s, nul},
      {"...", kOk},
      {".a", kOk},
      {"a.", kOk},
      {"\x80\xff\x01 \\", kOk},
      {std::string(300, 'x'), kOk},  // no length limit of our own
  };
  for (const auto& c : cases) {
    auto r = component(c.name);
    EXPECT_EQ(outcome(r), c.expected) << "component " << testing::PrintToString(c.name);
    if (r) {
      EXPECT_EQ(*r, c.name);
      // An accepted component must also serve as a C string, since system calls read a name up to
      // its NUL: the byte just past its size has to be that terminator.
      EXPECT_EQ(r->c_str()[r->size()], '\0');
    }
  }
}

// Every operation that takes a name rejects a bad one before touching the
// file system, the first name before the second, the link target before the
// name.
TEST(UnixFsComponent, EveryNamedOperationValidatesBeforeAnySystemCall) {
  using namespace std::string_literals;
  TempDir t;
  const DirFd& d = t.dir();
  write_file(d, "f", "x");
  // Opened before the table so that the rows for publishing and for matching a file have a valid
  // File. Their names are then the only thing wrong with those calls.
  File f = d.open_regular("f").value();
  // One snapshot serves the whole table: as no row may change anything, a single comparison after
  // the loop covers them all.
  const std::string before = snapshot(d);
  const std::string empty = bad_input("path component is empty");
  const std::string dots = bad_input("`.` and `..` are not path components");
  const std::string slash = bad_input("path component contains `/`");
  const std::string nul = bad_input("path component contains NUL");
  struct Case {
    const char* what;
    std::function<std::optional<OsError>()> call;
    std::string expected;
  };
  // Rows with two bad arguments fix which one is reported. Creating a link with a NUL in its
  // target and an empty name must complain of the target; renaming "" to "a/b" must complain of
  // the empty first name, not of the slash.
  const Case cases[] = {
      {"open_dir", [&] { return error_of(d.open_dir("a/b")); }, slash},
      {"open_dir_no_xdev", [&] { return error_of(d.open_dir_no_xdev("")); }, empty},
      {"create_dir", [&] { return error_of(d.create_dir(".", 0700)); }, dots},
      {"create_file", [&] { return error_of(d.create_file("..", 0600)); }, dots},
      {"open_regular", [&] { return error_of(d.open_regular("f\0"s)); }, nul},
      {"open_regular_read_write", [&] { return error_of(d.open_regular_read_write("/")); }, slash},
      {"create_symlink name", [&] { return error_of(d.create_symlink("f", "")); }, empty},
      {"create_symlink target first",
       [&] { return error_of(d.create_symlink("f\0"s, "")); }, bad_input("symlink target contains NUL")},
      {"read_link", [&] { return error_of(d.read_link(".")); }, dots},
      {"rename first name first", [&] { return error_of(d.rename_noreplace("", d, "a/b")); }, empty},
      {"rename_noreplace to", [&] { return error_of(d.rename_noreplace("f", d, "a/b")); }, slash},
      {"rename_replace to", [&] { return error_of(d.rename_replace("f", d, "")); }, empty},
      {"rename_exchange to", [&] { return error_of(d.rename_exchange("f", d, "..")); }, dots},
      {"publish", [&] { return error_of(DirFd::publish_open_file_noreplace(f, d, "g/")); }, slash},
      {"link_noreplace name", [&] { return error_of(d.link_noreplace("", d, "g")); }, empty},
      {"link_noreplace to", [&] { return error_of(d.link_noreplace("f", d, "a/b")); }, slash},
      {"unlink_file", [&] { return error_of(d.unlink_file("f/")); }, slash},
      {"unlink_dir", [&] { return error_of(d.unlink_dir("..")); }, dots},
      {"lstat", [&] { return error_of(d.lstat("")); }, empty},
      {"entry_matches_dir", [&] { return error_of(d.entry_matches_dir(".", d)); }, dots},
      {"entry_matches_file", [&] { return error_of(d.entry_matches_file("f\0"s, f)); }, nul},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.call()), c.expected) << c.what;
  EXPECT_EQ(snapshot(d), before);
}

// ---- creation ----

TEST(UnixFsCreate, ModesAreExactWhateverTheUmask) {
  struct Case {
    bool directory;
    mode_t umask;
    std::uint32_t mode;
  };
  // The rows pair modes with umasks that would spoil them. A plain mkdir with 0755 under umask
  // 0077 gives 0700, and a plain create with 0666 under 0022 gives 0644, so those rows pass only
  // if the mode is set again after creation.
  const Case cases[] = {
      {true, 0000, 0700}, {true, 0077, 0700}, {true, 0077, 0755}, {true, 0000, 0755},
      {false, 0000, 0600}, {false, 0077, 0600}, {false, 0077, 0644}, {false, 0022, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.directory ? "dir " : "file ") << octal(c.mode) << " umask "
                                    << octal(c.umask));
    TempDir t;
    // Set after the scratch directory exists, so that only the creation under test runs with it,
    // and destroyed before the scratch directory is.
    ScopedUmask mask(c.umask);
    IoResult<struct stat> handle_status;
    if (c.directory) {
      auto d = t.dir().create_dir("x", c.mode);
      ASSERT_TRUE(d) << outcome(d);
      handle_status = d->stat();
    } else {
      auto f = t.dir().create_file("x", c.mode);
      ASSERT_TRUE(f) << outcome(f);
      handle_status = f->stat();
      // A created file comes back open for both reading and writing, unlike open_regular(), whose
      // descriptor is read-only.
      EXPECT_EQ(::fcntl(f->fd(), F_GETFL) & O_ACCMODE, O_RDWR);
    }
    auto entry = t.dir().lstat("x").value();
    EXPECT_EQ(c.directory, S_ISDIR(entry.st_mode));
    EXPECT_EQ(octal(entry.st_mode & 07777), octal(c.mode));
    // Equal inode numbers show that the returned handle is open on the very entry that now bears
    // the name.
    EXPECT_EQ(handle_status->st_ino, entry.st_ino);
  }
}

// Exclusive creation refuses any existing entry, a dangling symbolic link
// included (whose target must not appear), and changes nothing.
TEST(UnixFsCreate, RefusesAnExistingEntryAndChangesNothing) {
  struct Existing {
    const char* what;
    std::function<void(const DirFd&)> make;
  };
  const Existing existing[] = {
      {"file", [](const DirFd& d) { write_file(d, "x", "old"); }},
      {"directory", [](const DirFd& d) { ASSERT_TRUE(d.create_dir("x", 0700)); }},
      {"link to file",
       [](const DirFd& d) {
         write_file(d, "target", "t");
         ASSERT_TRUE(d.create_symlink("target", "x"));
       }},
      {"dangling link", [](const DirFd& d) { ASSERT_TRUE(d.create_symlink("missing", "x")); }},
  };
  for (bool directory : {false, true}) {
    for (const auto& e : existing) {
      SCOPED_TRACE(testing::Message() << (directory ? "create_dir over " : "create_file over ") << e.what);
      TempDir t;
      e.make(t.dir());
      const std::string before = snapshot(t.dir());
      // The snapshot carries no inode numbers, so an entry replaced by an identical one would look
      // unchanged in it. Comparing the inode before and after closes that gap.
      auto st_before = t.dir().lstat("x").value();
      auto err = directory ? error_of(t.dir().create_dir("x", 0755)) : error_of(t.dir().create_file("x", 0644));
      ASSERT_TRUE(err);
      EXPECT_TRUE(err->already_exists()) << outcome(err);
      EXPECT_EQ(snapshot(t.dir()), before);
      EXPECT_EQ(t.dir().lstat("x")->st_ino, st_before.st_ino);
    }
  }
}

// Every part of a creation after its first is a step of its own: the
// directory's reopen a read step, the exact mode of either a SetMode step.
// Failed there, a creation answers that step's error and leaves nothing:
// no entry with the umask's mode for a retry to trip over (EEXIST) or to
// take as made, and the retry then makes it whole.
TEST(UnixFsCreate, AFailureAfterTheCreationItselfLeavesNothingBehind) {
  // Disarms at the end of the scope, also when an ASSERT returns early, so that a plan left armed
  // cannot fail steps of a later test.
  DisarmOnExit guard;
  using fault::Op;
  using fault::ReadStep;
  // Each row sets one of plan and reads and leaves the other empty: steps that change the disk and
  // steps that only read are armed through separate calls. The error differs from row to row, so
  // the outcome shows that the armed step is the one that failed.
  struct Case {
    const char* what;
    bool directory;
    std::optional<fault::Plan> plan;       // a mutating step failed
    std::optional<fault::ReadPlan> reads;  // or a read step
    int error;
  };
  const Case cases[] = {
      {"directory, its exact mode", true, fault::Plan{.op = Op::SetMode, .error = EIO}, std::nullopt, EIO},
      {"directory, its reopen", true, std::nullopt,
       fault::ReadPlan{.steps = fault::read_steps({ReadStep::OpenDir}), .nth = 1, .error = EMFILE}, EMFILE},
      {"file, its exact mode", false, fault::Plan{.op = Op::SetMode, .error = EDQUOT}, std::nullopt, EDQUOT},
      {"file, its status", false, std::nullopt,
       fault::ReadPlan{.steps = fault::read_steps({ReadStep::FileStat}), .nth = 1, .error = ENOMEM}, ENOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    // A umask that narrows the mode, so that the exact mode needs its step.
    ScopedUmask mask(0077);
    const std::string before = snapshot(t.dir());
    // Run twice per row with the same arguments: first with the plan armed, then again as the
    // retry. As creation is exclusive, the second run can succeed only if the first left no entry.
    const auto create = [&]() -> std::optional<OsError> {
      return c.directory ? error_of(t.dir().create_dir("x", 0755)) : error_of(t.dir().create_file("x", 0644));
    };
    if (c.plan) fault::arm(*c.plan);
    if (c.reads) fault::arm_reads(*c.reads);
    EXPECT_EQ(outcome(create()), os(c.error));
    // Both kinds of plan are cleared before the tree is inspected, because snapshot() lists, opens
    // and reads through the same steps and would otherwise be counted, or failed, by them.
    fault::disarm();
    fault::disarm_reads();
    EXPECT_EQ(snapshot(t.dir()), before);
    EXPECT_EQ(outcome(create()), kOk);
    // Under umask 0077 the creating call alone would leave 0700 for the directory and 0600 for the
    // file. Finding 0755 and 0644 proves that the retry went through the step that sets the mode.
    EXPECT_EQ(octal(t.dir().lstat("x").value().st_mode & 07777), octal(c.directory ? 0755 : 0644));
  }
}

// ---- opening ----

TEST(UnixFsOpen, OpensOnlyRegularFilesAndNeverWaits) {
  TempDir t;
  const DirFd& d = t.dir();
  write_file(d, "file", "content");
  // Made with the raw call, with nobody at the other end: a plain blocking open for reading would
  // wait until a writer appears.
  ASSERT_EQ(::mkfifoat(d.fd(), "fifo", 0600), 0);
  ASSERT_TRUE(d.create_dir("dir", 0700));
  ASSERT_TRUE(d.create_symlink("file", "link"));
  struct Case {
    const char* name;
    bool read_write;
    std::string expected;
  };
  // The two directory rows differ because Linux lets a directory be opened read-only, which leaves
  // the refusal to the check of the file's type, but itself refuses a read-write open with EISDIR.
  // A link answers ELOOP in either mode, even though its target is a regular file.
  const Case cases[] = {
      {"file", false, kOk},
      {"file", true, kOk},
      {"fifo", false, kNotRegular},
      {"fifo", true, kNotRegular},
      {"dir", false, kNotRegular},
      {"dir", true, os(EISDIR)},
      {"link", false, os(ELOOP)},
      {"link", true, os(ELOOP)},
      {"missing", false, os(ENOENT)},
  };
  // A blocking open of the FIFO would hang here; the alarm turns that into a
  // failure of the whole test program instead.
  ::alarm(20);
  for (const auto& c : cases) {
    auto f = c.read_write ? d.open_regular_read_write(c.name) : d.open_regular(c.name);
    EXPECT_EQ(outcome(f), c.expected) << c.name << (c.read_write ? " read-write" : " read-only");
    if (f) {
      EXPECT_EQ(::fcntl(f->fd(), F_GETFL) & O_ACCMODE, c.read_write ? O_RDWR : O_RDONLY);
    }
  }
  ::alarm(0);
}

TEST(UnixFsOpen, WithStatusRefusesTheSameAndAnswersTheOpenedFilesStatus) {
  TempDir t;
  const DirFd& d = t.dir();
  write_file(d, "file", "content");
  ASSERT_EQ(::mkfifoat(d.fd(), "fifo", 0600), 0);
  ASSERT_TRUE(d.create_symlink("file", "link"));
  ::alarm(20);
  EXPECT_EQ(outcome(d.open_regular_with_status("fifo")), kNotRegular);
  ::alarm(0);
  EXPECT_EQ(outcome(d.open_regular_with_status("link")), os(ELOOP));
  EXPECT_EQ(outcome(d.open_regular_with_status("missing")), os(ENOENT));
  auto opened = d.open_regular_with_status("file");
  ASSERT_TRUE(opened) << outcome(opened);
  const struct stat entry = d.lstat("file").value();
  // The status must describe the file behind the handle. It is therefore checked against the
  // entry's inode found by name, against the handle's own stat(), and against the seven bytes of
  // "content".
  EXPECT_TRUE(S_ISREG(opened->status.st_mode));
  EXPECT_EQ(opened->status.st_ino, entry.st_ino);
  EXPECT_EQ(opened->status.st_size, 7);
  EXPECT_EQ(opened->file.stat()->st_ino, entry.st_ino);
  EXPECT_EQ(::fcntl(opened->file.fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST(UnixFsOpen, DirectoriesAreNeverReachedThroughALink) {
  TempDir t;
  const DirFd& d = t.dir();
  ASSERT_TRUE(d.create_dir("sub", 0700));
  ASSERT_TRUE(d.create_symlink("sub", "link"));
  EXPECT_TRUE(d.open_dir("sub"));
  EXPECT_TRUE(d.open_dir_no_xdev("sub"));
  for (auto r : {d.open_dir("link"), d.open_dir_no_xdev("link")}) {
    // Linux answers ENOTDIR or ELOOP for a link opened as a directory.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OsError::Kind::Os);
    EXPECT_TRUE(r.error().number == ENOTDIR || r.error().number == ELOOP) << outcome(r);
  }
  auto ambient = DirFd::open_ambient(t.path() + "/link");
  EXPECT_TRUE(outcome(ambient) == os(ENOTDIR) || outcome(ambient) == os(ELOOP)) << outcome(ambient);
  // The explicit length of 5 keeps the NUL in the string. Cut at that byte the path would be
  // "/tmp", which opens, so the error proves that the whole string was examined.
  EXPECT_EQ(outcome(DirFd::open_ambient(std::string("/tmp\0", 5))), os(EINVAL));
}

TEST(UnixFsOpen, NoXdevRefusesAMountPoint) {
  auto root = DirFd::open_ambient("/").value();
  auto proc = root.lstat("proc");
  // A different device number on /proc than on the root shows that another file system is mounted
  // there. Where /proc is absent or shares the root's device there is no boundary to test, so the
  // test is skipped.
  if (!proc || proc->st_dev == root.stat()->st_dev) GTEST_SKIP() << "/proc is not a mount point here";
  // The plain open crosses the mount point, so the refusal that follows comes from the no-crossing
  // variant and not from /proc being closed to this process.
  EXPECT_TRUE(root.open_dir("proc"));
  EXPECT_EQ(outcome(root.open_dir_no_xdev("proc")), os(EXDEV));
}

TEST(UnixFsOpen, EveryDescriptorIsCloseOnExec) {
  TempDir t;
  const DirFd& d = t.dir();
  write_file(d, "f", "x");
  ASSERT_TRUE(d.create_dir("sub", 0700));
  EXPECT_TRUE(has_cloexec(d.fd())) << "open_ambient";
  // The handle is a temporary that lives to the end of the full expression, so its descriptor is
  // still open while the flag is read. Saving the number and asking in a later statement would
  // query a closed descriptor.
  EXPECT_TRUE(has_cloexec(d.open_dir("sub")->fd())) << "open_dir";
  EXPECT_TRUE(has_cloexec(d.open_dir_no_xdev("sub")->fd())) << "open_dir_no_xdev";
  EXPECT_TRUE(has_cloexec(d.create_dir("new", 0700)->fd())) << "create_dir";
  EXPECT_TRUE(has_cloexec(d.create_file("g", 0600)->fd())) << "create_file";
  EXPECT_TRUE(has_cloexec(d.open_regular("f")->fd())) << "open_regular";
  EXPECT_TRUE(has_cloexec(d.open_regular_read_write("f")->fd())) << "open_regular_read_write";
}

// ---- ownership ----

TEST(UnixFsDirFd, CopiesShareOneDescriptorClosedWithTheLast) {
  TempDir t;
  // Kept outside the scope so that the bare number can be probed after every handle on it has
  // gone. fcntl with F_GETFD changes nothing and fails with EBADF once the descriptor is closed.
  int fd = -1;
  {
    ASSERT_TRUE(t.dir().create_dir("sub", 0700));
    std::optional<DirFd> first = t.dir().open_dir("sub").value();
    fd = first->fd();
    DirFd copy = *first;
    EXPECT_EQ(copy.fd(), fd);
    first.reset();
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "closed while a copy remains";
    EXPECT_TRUE(copy.stat());
  }
  // The probe is sound because nothing is opened between the end of the scope and here. An open in
  // between could be given the same number, and the descriptor would then look alive.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "still open after the last copy";
  EXPECT_EQ(errno, EBADF);
}

TEST(UnixFsDirFd, ABorrowedDescriptorIsNeverClosedByItsCopies) {
  TempDir t;
  ASSERT_TRUE(t.dir().create_dir("sub", 0700));
  const DirFd owner = t.dir().open_dir("sub").value();
  {
    // A borrowed handle and its copies use the descriptor without owning it. The owner has to
    // outlive them, and after their scope the number must still be open for it.
    const DirFd borrowed = DirFd::borrowed(owner.fd());
    const DirFd copy = borrowed;
    EXPECT_EQ(copy.fd(), owner.fd());
    EXPECT_TRUE(copy.stat());
  }
  EXPECT_NE(::fcntl(owner.fd(), F_GETFD), -1) << "a borrowed handle closed its owner's descriptor";
  EXPECT_TRUE(owner.stat());
}

TEST(UnixFsFile, ClosesItsDescriptorWhenReleased) {
  TempDir t;
  int fd = -1;
  {
    File f = t.dir().create_file("f", 0600).value();
    File moved = std::move(f);
    fd = moved.fd();
    // A moved-from File answers -1, so it no longer refers to the descriptor; the file is closed
    // once, by the object it was moved into.
    EXPECT_EQ(f.fd(), -1);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// ---- file I/O ----

TEST(UnixFsFile, WritesAndReadsBackWithBounds) {
  TempDir t;
  std::string content;
  // The step of 7 runs through all 256 byte values before repeating, NUL included. Neither the cut
  // at 1001 nor the 300000 total falls on a multiple of 256, so data read from a wrong offset does
  // not match by accident.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7);
  {
    File f = t.dir().create_file("f", 0600).value();
    ASSERT_TRUE(f.write_all(content));
    ASSERT_TRUE(f.sync());
    EXPECT_EQ(f.stat()->st_size, static_cast<off_t>(content.size()));
  }
  File f = t.dir().open_regular("f").value();
  // A bounded read takes limit + 1 bytes and no more.
  EXPECT_EQ(f.read_up_to(1001).value(), content.substr(0, 1001));
  // Reads go on from the file's own position: the first took bytes 0 to 1000, so this one starts
  // at 1001. The read after it finds the end of the file, which is an empty string and not an
  // error.
  EXPECT_EQ(f.read_up_to(kAll).value(), content.substr(1001));
  EXPECT_EQ(f.read_up_to(10).value(), "");
  char tail[20];
  // Starting ten bytes before the end, a buffer of 20 is filled only halfway, and the count says
  // so. A short read at the end of the file is a normal answer for pread.
  EXPECT_EQ(f.pread(tail, content.size() - 10).value(), 10u);
  EXPECT_EQ(std::string(tail, 10), content.substr(content.size() - 10));
  EXPECT_EQ(f.pread(tail, 5).value(), 20u);
  EXPECT_EQ(std::string(tail, 20), content.substr(5, 20));
  // pread leaves the file's position alone, so it is still at the end here and there is nothing to
  // fill the buffer. Had the earlier pread at offset 5 moved it to 25, this call would have
  // succeeded.
  EXPECT_EQ(outcome(f.read_exact(tail)), "other: failed to fill whole buffer");
}

// An expected size only shapes the buffer: a wrong one, however wrong, reads
// the same bytes under the same bound (also into a buffer large enough to be
// advised for huge pages).
TEST(UnixFsFile, ReadsTheSameWhateverSizeItExpects) {
  TempDir t;
  // The sizes tried lie one byte below, at and one byte above this value, then past three times
  // it, with one file just over 5 MiB. Empty and one-byte files cover the low end.
  constexpr std::size_t kChunk = 64 * 1024;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 5,
                           (std::size_t{5} << 20) + 3}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 13 + size);
    const std::string name = "f" + std::to_string(size);
    write_file(t.dir(), name, content);
    // The expected sizes run from nothing through half, exact and one too many to more than
    // double. For the smallest files some of them coincide, which merely repeats a case.
    for (std::size_t expected : {std::size_t{0}, std::size_t{1}, size / 2, size, size + 1, 2 * size + kChunk}) {
      for (std::size_t max : {kAll, size + 1, size, size / 2}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, expecting " + std::to_string(expected) + ", at most " +
                     (max == kAll ? "all" : std::to_string(max)));
        // Opened anew for every combination so that each read starts at offset 0.
        File f = t.dir().open_regular(name).value();
        const std::string got = f.read_up_to(max, expected).value();
        ASSERT_EQ(got.size(), std::min(size, max));
        // Compared inside EXPECT_TRUE so that a failure prints only the trace. EXPECT_EQ would
        // print both strings, and the largest runs to more than 5 MiB.
        EXPECT_TRUE(got == content.substr(0, got.size()));
      }
    }
  }
}

TEST(UnixFsFile, ReadExactAndSetLen) {
  TempDir t;
  File f = t.dir().create_file("f", 0600).value();
  ASSERT_TRUE(f.write_all("0123456789"));
  // Shortens the ten bytes written to four, which the new size and the exact read of "0123"
  // through a second handle both confirm.
  ASSERT_TRUE(f.set_len(4));
  EXPECT_EQ(f.stat()->st_size, 4);
  File r = t.dir().open_regular("f").value();
  char head[4];
  ASSERT_TRUE(r.read_exact(head));
  EXPECT_EQ(std::string(head, 4), "0123");
  // open_regular() gives a read-only descriptor, so a write through it is refused by the kernel
  // with EBADF.
  EXPECT_EQ(outcome(t.dir().open_regular("f")->write_all("x")), os(EBADF));
}

// ---- links ----

TEST(UnixFsLink, ReadsTargetsOfAnyLengthExactly) {
  TempDir t;
  // The lengths surround 256 and end at 4095, the longest target Linux accepts, as PATH_MAX is
  // 4096 with the closing NUL. A target cut to a smaller buffer would show as an unequal string.
  for (std::size_t length : {1, 255, 256, 257, 1000, 4095}) {
    std::string target;
    // The remainder lies in 0 to 254, so every byte lies in 1 to 255: i = 0 gives 1 and i = 1
    // gives 38. No NUL can appear, which create_symlink would refuse.
    for (std::size_t i = 0; i < length; ++i) target += static_cast<char>(1 + (i * 37) % 255);
    std::string name = "l" + std::to_string(length);
    ASSERT_TRUE(t.dir().create_symlink(target, name)) << length;
    EXPECT_EQ(t.dir().read_link(name).value(), target) << length;
  }
  EXPECT_EQ(outcome(t.dir().read_link("missing")), os(ENOENT));
}

// ---- renames and publication ----

TEST(UnixFsRename, ReplacesOnlyWhenAskedAndExchangesBothOrNothing) {
  enum class Kind { Replace, NoReplace, Exchange };
  struct Case {
    // b_is_dir matters only when b_exists is set, and into_sub selects the directory the new name
    // is placed in. In the failing rows, after spells out the tree as it was built.
    const char* what;
    Kind kind;
    bool b_exists;
    bool b_is_dir;
    bool into_sub;
    std::string expected;
    std::string after;
  };
  // The directory sub is made for every row and stays empty except in the one that moves into it,
  // so its text is shared.
  const std::string sub = "sub: dir 0700 {}; ";
  // The file that starts as a holds A and the file that starts as b holds B, so the text
  // afterwards shows which file ended under which name. Exchanging two files must read a with B
  // and b with A; exchanging with a missing name must leave a where it was.
  const Case cases[] = {
      {"no-replace onto a file", Kind::NoReplace, true, false, false, os(EEXIST),
       "{a: file 0600 A; b: file 0600 B; " + sub + "}"},
      {"no-replace onto a directory", Kind::NoReplace, true, true, false, os(EEXIST),
       "{a: file 0600 A; b: dir 0700 {}; " + sub + "}"},
      {"no-replace to a free name", Kind::NoReplace, false, false, false, kOk, "{b: file 0600 A; " + sub + "}"},
      {"no-replace into another directory", Kind::NoReplace, false, false, true, kOk,
       "{sub: dir 0700 {b: file 0600 A; }; }"},
      {"replace onto a file", Kind::Replace, true, false, false, kOk, "{b: file 0600 A; " + sub + "}"},
      {"exchange with a directory", Kind::Exchange, true, true, false, kOk,
       "{a: dir 0700 {}; b: file 0600 A; " + sub + "}"},
      {"exchange with a file", Kind::Exchange, true, false, false, kOk,
       "{a: file 0600 B; b: file 0600 A; " + sub + "}"},
      {"exchange with a missing name", Kind::Exchange, false, false, false, os(ENOENT),
       "{a: file 0600 A; " + sub + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const DirFd& d = t.dir();
    write_file(d, "a", "A");
    DirFd s = d.create_dir("sub", 0700).value();
    if (c.b_exists && c.b_is_dir) {
      ASSERT_TRUE(d.create_dir("b", 0700));
    }
    if (c.b_exists && !c.b_is_dir) write_file(d, "b", "B");
    const DirFd& to = c.into_sub ? s : d;
    IoResult<void> r = c.kind == Kind::Replace     ? d.rename_replace("a", to, "b")
                       : c.kind == Kind::NoReplace ? d.rename_noreplace("a", to, "b")
                                                   : d.rename_exchange("a", to, "b");
    EXPECT_EQ(outcome(r), c.expected);
    EXPECT_EQ(snapshot(d), c.after);
  }
}

TEST(UnixFsPublish, LinksTheOpenFileWithoutEverReplacing) {
  TempDir t;
  const DirFd& d = t.dir();
  DirFd dest = d.create_dir("dest", 0700).value();
  write_file(dest, "taken", "old");
  File f = d.create_file("staging", 0600).value();
  ASSERT_TRUE(f.write_all("new"));

  // A refused publication must leave the taken name with its old contents and the open file still
  // usable: the same handle is published under a free name right after.
  EXPECT_EQ(outcome(DirFd::publish_open_file_noreplace(f, dest, "taken")), os(EEXIST));
  EXPECT_EQ(read_file(dest, "taken"), "old");

  ASSERT_TRUE(DirFd::publish_open_file_noreplace(f, dest, "object"));
  auto published = dest.lstat("object").value();
  // An inode number is unique only within one file system, so the device is compared along with
  // it.
  EXPECT_EQ(published.st_dev, f.stat()->st_dev);
  EXPECT_EQ(published.st_ino, f.stat()->st_ino);
  // Two links: the staging name and the published one. Publishing adds a name and does not remove
  // the first, which is why publish_object() unlinks the staging name itself.
  EXPECT_EQ(published.st_nlink, 2u);
  EXPECT_EQ(read_file(dest, "object"), "new");
  EXPECT_TRUE(dest.entry_matches_file("object", f).value());
}

// A second name for an entry: a file is the same inode, a symbolic link is
// linked itself (never its target), a taken name is never replaced and a
// directory never linked.
TEST(UnixFsLink, GivesAnEntryASecondNameWithoutFollowingOrReplacing) {
  TempDir t;
  const DirFd& d = t.dir();
  DirFd dest = d.create_dir("dest", 0700).value();
  write_file(d, "f", "bytes");
  write_file(dest, "taken", "old");
  ASSERT_TRUE(d.create_symlink("f", "l"));
  ASSERT_TRUE(d.create_dir("sub", 0700));

  ASSERT_TRUE(d.link_noreplace("f", dest, "g"));
  EXPECT_EQ(dest.lstat("g")->st_ino, d.lstat("f")->st_ino);
  EXPECT_EQ(d.lstat("f")->st_nlink, 2u);
  ASSERT_TRUE(d.link_noreplace("l", dest, "m"));
  // Had the link been followed, m would be a regular file with the inode of f. Being a link with
  // the inode of l shows that the link itself was given the second name.
  EXPECT_TRUE(S_ISLNK(dest.lstat("m")->st_mode));
  EXPECT_EQ(dest.lstat("m")->st_ino, d.lstat("l")->st_ino);
  EXPECT_EQ(outcome(d.link_noreplace("f", dest, "taken")), os(EEXIST));
  EXPECT_EQ(read_file(dest, "taken"), "old");
  // Linux does not allow hard links to directories and answers EPERM.
  EXPECT_EQ(outcome(d.link_noreplace("sub", dest, "s")), os(EPERM));
  EXPECT_EQ(outcome(d.link_noreplace("missing", dest, "x")), os(ENOENT));
}

// An entry's mode is set whatever the mode it had (a file that allows no
// access, a directory), never through a symbolic link, and only on a name
// that is one component.
TEST(UnixFsMode, SetsAnEntrysModeWithoutOpeningOrFollowingIt) {
  TempDir t;
  const DirFd& d = t.dir();
  write_file(d, "f", "bytes");
  // Mode 0 comes first so that the next change meets a file an ordinary user cannot open even for
  // reading. A way of setting the mode that needed to open the file for access would fail there.
  ASSERT_TRUE(d.set_entry_mode("f", 0));
  ASSERT_TRUE(d.create_dir("sub", 0700));
  ASSERT_TRUE(d.create_symlink("f", "l"));
  ASSERT_TRUE(d.set_entry_mode("f", 0644));
  EXPECT_EQ(d.lstat("f")->st_mode & 07777, 0644u);
  ASSERT_TRUE(d.set_entry_mode("sub", 0755));
  EXPECT_EQ(d.lstat("sub")->st_mode & 07777, 0755u);
  EXPECT_EQ(outcome(d.set_entry_mode("l", 0600)), os(ELOOP));
  // Following the link would have given f the mode 0600. Finding 0644 shows that the refusal came
  // before anything was changed.
  EXPECT_EQ(d.lstat("f")->st_mode & 07777, 0644u);
  EXPECT_EQ(outcome(d.set_entry_mode("missing", 0600)), os(ENOENT));
  EXPECT_FALSE(d.set_entry_mode("sub/f", 0600));
  EXPECT_EQ(read_file(d, "f"), "bytes");
}

TEST(UnixFsPublish, RefusesAnOpenFileThatIsNotRegular) {
  TempDir t;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Both ends are handed to File objects at once, so they are closed however the test ends.
  File read_end(fds[0]), write_end(fds[1]);
  EXPECT_EQ(outcome(DirFd::publish_open_file_noreplace(read_end, t.dir(), "x")), kNotRegular);
  EXPECT_EQ(snapshot(t.dir()), "{}");
}

// ---- removal ----

TEST(UnixFsUnlink, RemovesOnlyWhatItIsAskedTo) {
  struct Case {
    const char* name;
    bool dir;
    std::string expected;
    std::string after;
  };
  // The tree as built, expected in every row that must fail. A successful row writes its tree out
  // with just the removed entry missing, so removing link is seen to keep f.
  const std::string rest_full = "{empty: dir 0700 {}; f: file 0600 x; full: dir 0700 {g: file 0600 y; }; link: link f; }";
  // The last four rows pin the error for each wrong request: a directory with contents, a
  // directory removed as a file, a file removed as a directory, and a missing name. EISDIR for the
  // second is the answer Linux gives.
  const Case cases[] = {
      {"f", false, kOk, "{empty: dir 0700 {}; full: dir 0700 {g: file 0600 y; }; link: link f; }"},
      {"link", false, kOk, "{empty: dir 0700 {}; f: file 0600 x; full: dir 0700 {g: file 0600 y; }; }"},
      {"empty", true, kOk, "{f: file 0600 x; full: dir 0700 {g: file 0600 y; }; link: link f; }"},
      {"full", true, os(ENOTEMPTY), rest_full},
      {"empty", false, os(EISDIR), rest_full},
      {"f", true, os(ENOTDIR), rest_full},
      {"missing", false, os(ENOENT), rest_full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.dir ? "unlink_dir " : "unlink_file ") << c.name);
    TempDir t;
    const DirFd& d = t.dir();
    write_file(d, "f", "x");
    ASSERT_TRUE(d.create_dir("empty", 0700));
    write_file(d.create_dir("full", 0700).value(), "g", "y");
    ASSERT_TRUE(d.create_symlink("f", "link"));
    // The row picks the call as well as the name, so f and empty are each tried with the right
    // call and with the wrong one.
    EXPECT_EQ(outcome(c.dir ? d.unlink_dir(c.name) : d.unlink_file(c.name)), c.expected);
    EXPECT_EQ(snapshot(d), c.after);
  }
}

// ---- identity checks ----

TEST(UnixFsIdentity, EntryMatchesFile) {
  struct Case {
    const char* what;
    std::function<void(const DirFd&)> change;
    std::string expected;
    bool matches;
  };
  // A missing name is an error, while a name that now leads to something else is a successful
  // answer of false. The replacing file has the same contents, and the link points at the
  // original, so neither equal bytes nor a followed link may count as a match.
  const Case cases[] = {
      {"unchanged", [](const DirFd&) {}, kOk, true},
      {"removed", [](const DirFd& d) { ASSERT_TRUE(d.unlink_file("x")); }, os(ENOENT), false},
      {"replaced by another file",
       [](const DirFd& d) {
         write_file(d, "other", "same");
         ASSERT_TRUE(d.rename_replace("other", d, "x"));
       },
       kOk, false},
      {"replaced by a link to it",
       [](const DirFd& d) {
         ASSERT_TRUE(d.rename_noreplace("x", d, "moved"));
         ASSERT_TRUE(d.create_symlink("moved", "x"));
       },
       kOk, false},
      {"replaced by a directory",
       [](const DirFd& d) {
         ASSERT_TRUE(d.unlink_file("x"));
         ASSERT_TRUE(d.create_dir("x", 0700));
       },
       kOk, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    write_file(t.dir(), "x", "same");
    // The handle stays open while the entry is changed, which keeps the original inode in
    // existence. Its number therefore cannot be given to the file or directory that replaces it,
    // and a mismatch is certain.
    File f = t.dir().open_regular("x").value();
    c.change(t.dir());
    auto r = t.dir().entry_matches_file("x", f);
    EXPECT_EQ(outcome(r), c.expected);
    if (r) {
      EXPECT_EQ(*r, c.matches);
    }
  }
}

TEST(UnixFsIdentity, EntryMatchesDir) {
  struct Case {
    const char* what;
    std::function<void(const DirFd&)> change;
    std::string expected;
    bool matches;
  };
  const Case cases[] = {
      {"unchanged", [](const DirFd&) {}, kOk, true},
      {"removed", [](const DirFd& d) { ASSERT_TRUE(d.unlink_dir("x")); }, os(ENOENT), false},
      {"exchanged with another directory",
       [](const DirFd& d) {
         // After the exchange both directories still exist, and the one held as x bears the name
         // other. Only the name's link to the held directory has changed, which is what the check
         // has to notice.
         ASSERT_TRUE(d.create_dir("other", 0700));
         ASSERT_TRUE(d.rename_exchange("other", d, "x"));
       },
       kOk, false},
      {"replaced by a link to it",
       [](const DirFd& d) {
         ASSERT_TRUE(d.rename_noreplace("x", d, "moved"));
         ASSERT_TRUE(d.create_symlink("moved", "x"));
       },
       kOk, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    // The handle from the creation is held across the change, so the directory it refers to keeps
    // its inode even in the row that removes it.
    DirFd x = t.dir().create_dir("x", 0700).value();
    c.change(t.dir());
    auto r = t.dir().entry_matches_dir("x", x);
    EXPECT_EQ(outcome(r), c.expected);
    if (r) {
      EXPECT_EQ(*r, c.matches);
    }
  }
}

// ---- bounded listing ----

class UnixFsListing : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& name : kNames) write_file(t.dir(), name, "");
  }
  // In unsigned byte order: a proper prefix first, bytes >= 0x80 last;
  // names that share their first eight bytes and differ after them, one
  // of eight bytes that is a prefix of the longer ones.
  const std::vector<std::string> kNames = {"A",         "a",          "a\x01",     "ab",          "abcdefgh",
                                           "abcdefgh\x01", "abcdefghA", "abcdefgh\xff", "abcdefgi", "abcdefg\x80",
                                           "b",         "\x80",       "\xff",       "\xff\xff"};
  // A new tree for each test of the fixture, filled by SetUp(), so a test may add names without
  // disturbing the others.
  TempDir t;
};

TEST_F(UnixFsListing, CompleteListingIsSortedByUnsignedBytes) {
  // A bound equal to the number of names is no overflow: 14 names under a bound of 14 come back
  // whole and sorted, the same as without a bound.
  EXPECT_EQ(t.dir().list_names_bounded(kNames.size()).value(), kNames);
  EXPECT_EQ(t.dir().list_names_bounded(kAll).value(), kNames);
}

// Many names of few letters, most of them sharing their first eight bytes
// with another: the listing is their unsigned byte order.
TEST(UnixFsListingOrder, NamesSharingLongPrefixesAreListedInUnsignedByteOrder) {
  TempDir t;
  // The seed is fixed and the output of std::mt19937 is laid down by the standard, so every run
  // draws the same names and a failure can be repeated.
  std::mt19937 random(11);
  const std::string letters = "ab\x80\xff";
  std::set<std::string> names;
  while (names.size() < 400) {
    // Names are 8 to 12 bytes long and begin with four fixed letters. Bytes 4 to 7 then allow only
    // 4 * 4 * 4 * 4 = 256 different first eight bytes for 400 names, so many must share them and
    // be ordered by what follows, or by length where one is a prefix of another.
    std::string name(8 + random() % 5, 'a');
    for (std::size_t k = 4; k < name.size(); ++k) name[k] = letters[random() % letters.size()];
    names.insert(name);
  }
  for (const std::string& name : names) write_file(t.dir(), name, "");
  // std::string compares its characters as unsigned bytes, so the order of the set is the expected
  // listing as it stands.
  EXPECT_EQ(t.dir().list_names_bounded(kAll).value(), std::vector<std::string>(names.begin(), names.end()));
}

// Read through the handle's own position, a listing is rewound first: it
// answers as the listing does each time, after a partial or a whole read
// alike, sees a name added since, and opens no descriptor of its own.
TEST_F(UnixFsListing, OwnPositionListingAnswersAsTheListingEveryTime) {
  // Opened separately from the fixture's handle, so it has a read position of its own. The
  // descriptor count is taken after this open, which makes any later difference a descriptor the
  // listings left behind.
  const DirFd own = DirFd::open_absolute(t.path()).value();
  const std::size_t before = open_descriptor_count();
  EXPECT_EQ(own.list_own_names_bounded(kAll).value(), kNames);
  EXPECT_EQ(own.list_own_names_bounded(kAll).value(), kNames) << "a second listing starts over";
  // With a bound of 2 the listing stops at its third name and may leave the position partway
  // through the directory. The next call has to return all names regardless.
  EXPECT_EQ(own.list_own_names_bounded(2).value().size(), 3u);
  EXPECT_EQ(own.list_own_names_bounded(kNames.size()).value(), kNames) << "after a listing that stopped early";
  write_file(t.dir(), "added", "");
  std::vector<std::string> names = kNames;
  // Inserts the new name where the sorted order puts it, after the names that begin with ab and
  // before b, so the expected list stays in listing order.
  names.insert(std::upper_bound(names.begin(), names.end(), std::string("added")), "added");
  EXPECT_EQ(own.list_own_names_bounded(kAll).value(), names);
  EXPECT_EQ(own.list_own_names_bounded(kAll).value(), own.list_names_bounded(kAll).value());
  EXPECT_EQ(open_descriptor_count(), before);
}

// A handle nothing has read since it was opened is listed whole without a
// rewind; once read, an ordinary own listing still starts over.
TEST_F(UnixFsListing, FreshHandleListsWholeWithoutRewind) {
  const DirFd own = DirFd::open_absolute(t.path()).value();
  // The second argument tells the listing that nothing has read this handle yet. That is true only
  // for the first listing after the open, so the following call on the same handle leaves it out.
  EXPECT_EQ(own.list_own_names_bounded(kAll, true).value(), kNames);
  EXPECT_EQ(own.list_own_names_bounded(kAll).value(), kNames) << "rewound after the fresh listing";
  const DirFd partly = DirFd::open_absolute(t.path()).value();
  EXPECT_EQ(partly.list_own_names_bounded(2, true).value().size(), 3u);
  EXPECT_EQ(partly.list_own_names_bounded(kAll).value(), kNames) << "rewound after a fresh listing that stopped";
}

TEST_F(UnixFsListing, OverflowStopsAtLimitPlusOne) {
  // Bounds of 0, 3 and 13 must give 1, 4 and 14 names. The one name beyond the bound is how a
  // caller learns that the directory holds more than it allowed.
  for (std::size_t limit : {std::size_t{0}, std::size_t{3}, kNames.size() - 1}) {
    auto names = t.dir().list_names_bounded(limit).value();
    ASSERT_EQ(names.size(), limit + 1) << limit;
    // Which names a cut listing contains is left open here. They only have to be different from
    // one another and really in the directory.
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (const auto& n : names) EXPECT_NE(std::find(kNames.begin(), kNames.end(), n), kNames.end());
  }
}

// Each entry comes with the type the directory read reports for the entry
// itself (a link is a link, dangling or not); a file system that reports
// none may answer Unknown, never a wrong type.
TEST(UnixFsEntries, ListingsReportEachEntrysOwnType) {
  TempDir t;
  write_file(t.dir(), "file", "x");
  ASSERT_TRUE(t.dir().create_dir("dir", 0700));
  ASSERT_TRUE(t.dir().create_symlink("file", "link"));
  ASSERT_TRUE(t.dir().create_symlink("missing", "dangling"));
  ASSERT_TRUE(t.dir().create_symlink("dir", "dir-link"));
  ASSERT_EQ(::mkfifo((t.path() + "/fifo").c_str(), 0600), 0);
  // Written in listing order, so the loop can compare by position. The FIFO has no type of its own
  // and is reported as Other.
  const std::vector<std::pair<std::string, EntryType>> expected = {
      {"dangling", EntryType::Symlink}, {"dir", EntryType::Directory}, {"dir-link", EntryType::Symlink},
      {"fifo", EntryType::Other},       {"file", EntryType::Regular},  {"link", EntryType::Symlink}};
  const std::vector<DirEntry> listed = t.dir().list_entries_bounded(kAll).value();
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(listed[i].name, expected[i].first);
    EXPECT_TRUE(listed[i].type == expected[i].second || listed[i].type == EntryType::Unknown);
  }
  std::vector<std::string> names;
  for (const auto& [name, type] : expected) names.push_back(name);
  EXPECT_EQ(t.dir().list_names_bounded(kAll).value(), names);
  EXPECT_EQ(t.dir().list_entries_bounded(2).value().size(), 3u);
}

// A numbered listing is the listing, each entry with the inode number its
// status gives: the number moves when a name is replaced by a rename (the
// replacing file's own inode), and stays when the file is rewritten in
// place. The bound of a listing holds for it as well.
TEST(UnixFsEntries, NumberedListingsReportEachEntrysInode) {
  TempDir t;
  write_file(t.dir(), "a", "x");
  write_file(t.dir(), "b", "y");
  ASSERT_TRUE(t.dir().create_dir("dir", 0700));
  ASSERT_TRUE(t.dir().create_symlink("a", "link"));
  // Uses lstat, so the number for link is that of the link and not of the file it points to.
  const auto inode_of = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat((t.path() + "/" + name).c_str(), &st), 0) << name;
    return static_cast<std::uint64_t>(st.st_ino);
  };
  const auto numbered = [&] { return list_numbered_entries_bounded(t.dir(), kAll).value(); };
  const std::vector<NumberedEntry> listed = numbered();
  const std::vector<DirEntry> plain = t.dir().list_entries_bounded(kAll).value();
  ASSERT_EQ(listed.size(), plain.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i].name);
    EXPECT_EQ(listed[i].name, plain[i].name);
    EXPECT_EQ(listed[i].type, plain[i].type);
    EXPECT_EQ(listed[i].inode, inode_of(listed[i].name));
  }
  // The first entry is a in every listing of this test, because the names are sorted and those
  // added or present beside it all come after a.
  const std::uint64_t before = listed.front().inode;
  // Rewritten through its own inode: the same number.
  { std::ofstream(t.path() + "/a", std::ios::binary | std::ios::trunc) << "rewritten"; }
  EXPECT_EQ(numbered().front().inode, before);
  // Replaced by a rename: the number of the file put there.
  write_file(t.dir(), "replacement", "x");
  // Read while both files exist, so it must differ from the number of a. After the rename that
  // same number has to appear under the name a.
  const std::uint64_t replacement = inode_of("replacement");
  fs::rename(t.path() + "/replacement", t.path() + "/a");
  EXPECT_NE(replacement, before);
  EXPECT_EQ(numbered().front().inode, replacement);
  EXPECT_EQ(list_numbered_entries_bounded(t.dir(), 1).value().size(), 2u);
}

TEST_F(UnixFsListing, EmptyDirectoryListsNothingAndNoDescriptorLeaks) {
  // Made before the descriptors are counted, since its own handle stays open through the whole
  // test.
  DirFd empty = t.dir().create_dir("empty", 0700).value();
  std::size_t before = open_descriptor_count();
  EXPECT_TRUE(empty.list_names_bounded(0).value().empty());
  EXPECT_TRUE(empty.list_names_bounded(kAll).value().empty());
  // The empty directory covers a listing that finds nothing, this call one that is cut short and
  // the next a complete one. All of them must close whatever they open.
  ASSERT_TRUE(t.dir().list_names_bounded(0));
  ASSERT_TRUE(t.dir().list_names_bounded(kAll));
  EXPECT_EQ(open_descriptor_count(), before);
}

// ---- locks ----

TEST(UnixFsLock, ExclusiveExcludesOthersUntilTheLastCopyIsReleased) {
  TempDir t;
  // flock ties a lock to the open file description, so asking through a copy of the holder would
  // find no conflict. The probe opens the path anew, does not wait, and drops any lock it gained
  // when its handle closes on return.
  auto probe = [&](int operation) {
    DirFd other = DirFd::open_ambient(t.path()).value();  // a separate open description
    return ::flock(other.fd(), operation | LOCK_NB) == 0;
  };
  {
    DirFd held = DirFd::open_ambient(t.path()).value();
    ASSERT_TRUE(held.lock_exclusive());
    DirFd copy = held;
    EXPECT_FALSE(probe(LOCK_EX));
    EXPECT_FALSE(probe(LOCK_SH));
    { DirFd gone = std::move(held); }
    // One handle was moved into a temporary and destroyed, but copy still shares the same
    // description. The lock goes only when the last handle on it is closed, which the probe after
    // the scope confirms.
    EXPECT_FALSE(probe(LOCK_SH)) << "released while a copy remains";
  }
  EXPECT_TRUE(probe(LOCK_EX));
  {
    DirFd reader = DirFd::open_ambient(t.path()).value();
    ASSERT_TRUE(reader.lock_shared());
    // Shared locks exist side by side, so another reader gets in, while an exclusive request is
    // still refused.
    EXPECT_TRUE(probe(LOCK_SH));
    EXPECT_FALSE(probe(LOCK_EX));
  }
}

TEST(UnixFsLock, TryExclusiveFailsWithoutWaitingWhileAnotherHoldsAnyLock) {
  TempDir t;
  DirFd trier = DirFd::open_ambient(t.path()).value();
  {
    DirFd holder = DirFd::open_ambient(t.path()).value();
    ASSERT_TRUE(holder.lock_shared());
    // A result equals a bool only when it holds that value, so an error would fail this check just
    // as a wrong answer would. A lock held elsewhere is therefore an ordinary false and not an
    // error.
    EXPECT_EQ(trier.try_lock_exclusive(), false);
  }
  EXPECT_EQ(trier.try_lock_exclusive(), true);
  DirFd other = DirFd::open_ambient(t.path()).value();
  EXPECT_EQ(other.try_lock_exclusive(), false);
  EXPECT_EQ(trier.try_lock_exclusive(), true) << "a holder may take its own lock again";
}

// ---- modes ----

// A lock is a read step too, seen right before its call: a test can take
// the lock from elsewhere at exactly that point, and the call then finds it
// taken, as it would from a process that won the race.
TEST(UnixFsLock, ALockTakenAtTheLocksOwnStepIsFoundTaken) {
  const fault::StopObservingReads guard;
  TempDir t;
  std::optional<DirFd> rival;
  fault::observe_reads([&](fault::ReadStep step, std::string_view) {
    // Acts once, at the first lock step. Since the observer runs just before the call it
    // announces, the rival's lock is in place by the time the lock under test is attempted.
    if (step != fault::ReadStep::Lock || rival) return;
    rival = DirFd::open_ambient(t.path()).value();
    ASSERT_TRUE(rival->try_lock_exclusive().value());
  });
  EXPECT_EQ(t.dir().try_lock_exclusive().value(), false);
  // Removed before the rival lets go. Left in place, the observer would find rival empty at the
  // next lock step and take the lock again, and the final attempt would fail.
  fault::observe_reads({});
  ASSERT_TRUE(rival);
  rival.reset();
  EXPECT_EQ(t.dir().try_lock_exclusive().value(), true);
}

TEST(UnixFsMode, SetModeAndSetFileModeAreExact) {
  TempDir t;
  ScopedUmask mask(0077);
  DirFd d = t.dir().create_dir("d", 0700).value();
  File f = t.dir().create_file("f", 0600).value();
  // The umask applies to creation and not to a change of mode, so the full 0755 and 0640 must
  // appear even under 0077.
  ASSERT_TRUE(d.set_mode(0755));
  ASSERT_TRUE(DirFd::set_file_mode(f, 0640));
  EXPECT_EQ(octal(t.dir().lstat("d")->st_mode & 07777), "0755");
  EXPECT_EQ(octal(t.dir().lstat("f")->st_mode & 07777), "0640");
}

// ---- extended attributes ----

// Values round-trip exactly (empty and binary ones too); a missing attribute
// is none, and a value longer than the reader allows is a failure, never a
// shortened value.
TEST(UnixFsXattr, ValuesRoundTripAndLongOnesAreRefusedNotCut) {
  TempDir t;
  File f = t.dir().create_file("f", 0600).value();
  // An attribute that was never set is a successful answer without a value. The empty string in
  // the loop below must come back as a value, so the two stay distinct.
  EXPECT_EQ(get_xattr(f, "user.quorl.test", 16).value(), std::nullopt);
  // The binary value is given its length of 10 because it starts with a NUL. The last value fills
  // the limit of 16 exactly and is still accepted; one byte more, tried after the loop, is ERANGE.
  for (const std::string& value : {std::string(), std::string("\0\xff binary\n", 10), std::string(16, 'x')}) {
    ASSERT_TRUE(set_xattr(f, "user.quorl.test", value));
    EXPECT_EQ(get_xattr(f, "user.quorl.test", 16).value(), std::optional<std::string>(value));
  }
  ASSERT_TRUE(set_xattr(f, "user.quorl.test", std::string(17, 'y')));
  auto read = get_xattr(f, "user.quorl.test", 16);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(ERANGE));
}

// ---- file system flush ----

TEST(UnixFsSyncFilesystem, FlushesAndCountsAsOneWriteStep) {
  TempDir t;
  fault::reset_counts();
  EXPECT_EQ(outcome(t.dir().sync_filesystem()), kOk);
  EXPECT_EQ(fault::calls(fault::Op::SyncFs), 1u);
  EXPECT_EQ(fault::calls(fault::Op::SyncDir), 0u);
  // The total over all steps is one as well, so the flush is counted under a single kind and makes
  // no other counted step.
  EXPECT_EQ(fault::calls(fault::Op::Any), 1u);
}

TEST(UnixFsSyncFilesystem, TrustsOneFlushOnlyOnKnownLocalFileSystemsOfRecentKernels) {
  struct Case {
    std::uint64_t type;
    const char* release;
    bool reliable;
  };
  // Releases are compared as numbers: "10.0" passes although as text it sorts before "5.8", 5.7.19
  // fails and 5.8.0 passes. A release without a readable major and minor number, such as "6" or
  // "x.y", is treated as unreliable, and so is an unknown file system type.
  const Case cases[] = {
      {0xEF53, "6.1.0-18-amd64", true},         // ext2/3/4
      {0x58465342, "5.8.0", true},              // XFS, first kernel that reports write-back errors
      {0x9123683E, "5.15.0-91-generic", true},  // Btrfs
      {0xF2F52010, "10.0", true},               // F2FS
      {0x01021994, "6.18.44-fc-v1607", true},   // tmpfs
      {0xEF53, "5.7.19", false},                // syncfs dropped write-back errors
      {0xEF53, "4.19.0", false},
      {0xEF53, "", false},
      {0xEF53, "6", false},
      {0xEF53, "x.y", false},
      {0x6969, "6.1.0", false},      // NFS
      {0x65735546, "6.1.0", false},  // FUSE
      {0x794c7630, "6.1.0", false},  // overlay
      {0x9fa0, "6.1.0", false},      // proc
      {0, "6.1.0", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(syncfs_is_reliable_for(c.type, c.release), c.reliable) << std::hex << c.type << " " << c.release;
}

TEST(UnixFsSyncFilesystem, AsksTheDirectorysFileSystemUnlessATestDecides) {
  fault::ScopedFilesystemSync reset(fault::FilesystemSync::Detect);
  const DirFd proc = DirFd::open_ambient("/proc").value();
  EXPECT_FALSE(proc.sync_filesystem_is_reliable());
  // The override works in both directions: /proc, which detection turns down, is reported reliable
  // here, and /dev/shm is reported unreliable further on before detection is turned back on.
  fault::assume_filesystem_sync(fault::FilesystemSync::Reliable);
  EXPECT_TRUE(proc.sync_filesystem_is_reliable());

  const auto shm = DirFd::open_ambient("/dev/shm");
  if (!shm) GTEST_SKIP() << "no /dev/shm here";
  fault::assume_filesystem_sync(fault::FilesystemSync::Unreliable);
  EXPECT_FALSE(shm->sync_filesystem_is_reliable());
  fault::assume_filesystem_sync(fault::FilesystemSync::Detect);
  struct statfs fs {};
  ASSERT_EQ(::fstatfs(shm->fd(), &fs), 0);
  struct utsname name {};
  ASSERT_EQ(::uname(&name), 0);
  // Whether detection may say yes depends on the machine, so the test asks fstatfs and uname for
  // the same facts and skips where a yes cannot be expected.
  if (fs.f_type != TMPFS_MAGIC || !syncfs_is_reliable_for(TMPFS_MAGIC, name.release))
    GTEST_SKIP() << "/dev/shm is no tmpfs under a recent kernel here";
  EXPECT_TRUE(shm->sync_filesystem_is_reliable());
}

// ---- fault seam ----

// The table of descriptors is grown at start so that threads opening many
// files never wait on its growth; growing it must leave no descriptor
// behind and keep the limit raised.
TEST(UnixFsDescriptors, RaisingTheLimitGrowsTheTableAndKeepsNoDescriptor) {
  // Compares the set of numbers and not just how many there are. The iteration's own descriptor is
  // in both sets, and as it takes the lowest free number it is equal in both unless something was
  // left open in between.
  const auto open_descriptors = [] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) names.insert(entry.path().filename());
    return names;
  };
  // Reads the FDSize line of /proc/self/status, which gives the size of the table the kernel has
  // allocated. The 7 skips the label, and strtoull skips the blank after it. If the line is
  // missing the answer is 0, which fails the comparison below.
  const auto table_size = []() -> std::size_t {
    const std::string status = quorl::test::read_file("/proc/self/status");
    const std::size_t at = status.find("FDSize:");
    if (at == std::string::npos) return 0;
    return std::strtoull(status.c_str() + at + 7, nullptr, 10);
  };
  const std::set<std::string> before = open_descriptors();
  raise_descriptor_limit();
  EXPECT_EQ(open_descriptors(), before);
  // The table need not reach more than 4096 slots, nor more than the limit where that is lower.
  EXPECT_GE(table_size(), std::min<std::size_t>(descriptor_limit(), 4096));
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

TEST(UnixFsFault, FailsOnlyTheNthCallAndCountsWhenUnarmed) {
  DisarmOnExit guard;
  TempDir t;
  File f = t.dir().create_file("f", 0600).value();
  // Two later writes are made on purpose: the first and third must pass, so a plan that failed
  // from the second call onwards would be noticed.
  fault::arm({.op = fault::Op::Write, .nth = 2, .error = ENOSPC});
  EXPECT_EQ(outcome(f.write_all("one ")), kOk);
  EXPECT_EQ(outcome(f.write_all("two ")), os(ENOSPC));
  EXPECT_EQ(outcome(f.write_all("three")), kOk);
  EXPECT_EQ(fault::calls(fault::Op::Write), 3u);
  // The failed write left no bytes and did not move the position, so the third write follows
  // directly on the first.
  EXPECT_EQ(read_file(t.dir(), "f"), "one three");

  fault::arm({.op = fault::Op::SyncDir});
  EXPECT_EQ(outcome(t.dir().sync()), os(EIO)) << "EIO unless the plan names another";

  // Counting goes on without a plan: after the reset one file sync and one directory sync give one
  // of each kind and two in total.
  fault::disarm();
  fault::reset_counts();
  EXPECT_EQ(outcome(f.sync()), kOk);
  EXPECT_EQ(outcome(t.dir().sync()), kOk);
  EXPECT_EQ(fault::calls(fault::Op::SyncFile), 1u);
  EXPECT_EQ(fault::calls(fault::Op::SyncDir), 1u);
  EXPECT_EQ(fault::calls(fault::Op::Any), 2u);
}

// Deferred, a sync is a step like any other (counted, failed by a plan)
// but makes no fsync: syncs of descriptors that fsync refuses (a pipe, a
// closed descriptor) answer success only then. The flush of the whole file
// system is still made, and a protocol counts the same steps either way.
TEST(UnixFsFault, DeferredSyncsAreCountedButMakeNoCall) {
  DisarmOnExit guard;
  // Turns deferral off again when the test ends, also after a failed ASSERT. Left on, the syncs of
  // later tests would quietly make no call.
  struct Undefer {
    ~Undefer() { (void)fault::defer_syncs(false); }
  } undefer;
  TempDir t;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  File pipe_end(pipe_fds[1]);
  // A number far above any this test opens, closed: every call on it fails.
  const int closed_fd = ::fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, 900);
  ASSERT_GE(closed_fd, 900);
  ::close(closed_fd);
  // Borrowed, because the number is already closed: an owning handle would try to close it again,
  // and might by then close somebody else's descriptor.
  const DirFd closed_dir = DirFd::borrowed(closed_fd);
  // One protocol on real files: a file made, written, synced, published by
  // a link and its directory synced.
  const auto protocol = [&](const std::string& name) {
    File f = t.dir().create_file(name + ".tmp", 0600).value();
    ASSERT_TRUE(f.write_all("bytes"));
    ASSERT_TRUE(f.sync());
    ASSERT_TRUE(t.dir().rename_noreplace(name + ".tmp", t.dir(), name));
    ASSERT_TRUE(t.dir().sync());
  };
  const auto counts = [] {
    return std::vector<std::uint64_t>{fault::calls(fault::Op::SyncFile), fault::calls(fault::Op::SyncDir),
                                      fault::calls(fault::Op::Any)};
  };

  ASSERT_FALSE(fault::syncs_deferred());
  fault::reset_counts();
  protocol("made");
  // The counts of a run with real syncs: one file sync, one directory sync and the total of all
  // steps. The deferred run has to give the same three numbers.
  const std::vector<std::uint64_t> made = counts();
  EXPECT_EQ(made[0], 1u);
  EXPECT_EQ(made[1], 1u);
  // A pipe cannot be synced, so EINVAL shows that the call reached the kernel. The same call
  // answering ok further down therefore shows that no fsync was made.
  EXPECT_EQ(outcome(pipe_end.sync()), os(EINVAL)) << "a sync made reaches fsync";
  EXPECT_EQ(outcome(closed_dir.sync()), os(EBADF));

  // The answer is the state now in force, true here and false when deferral is switched off at the
  // end.
  ASSERT_TRUE(fault::defer_syncs(true));
  EXPECT_TRUE(fault::syncs_deferred());
  fault::reset_counts();
  protocol("deferred");
  EXPECT_EQ(counts(), made) << "every deferred sync is still a step";
  EXPECT_EQ(read_file(t.dir(), "deferred"), "bytes");
  fault::reset_counts();
  EXPECT_EQ(outcome(pipe_end.sync()), kOk);
  EXPECT_EQ(outcome(closed_dir.sync()), kOk);
  EXPECT_EQ(fault::calls(fault::Op::SyncFile), 1u);
  EXPECT_EQ(fault::calls(fault::Op::SyncDir), 1u);
  fault::arm({.op = fault::Op::SyncFile, .nth = 1, .error = EIO});
  EXPECT_EQ(outcome(pipe_end.sync()), os(EIO)) << "a plan still fails a deferred sync";
  fault::disarm();
  EXPECT_EQ(outcome(closed_dir.sync_filesystem()), os(EBADF)) << "the flush of the file system is always made";
  EXPECT_EQ(outcome(t.dir().sync_filesystem()), kOk);

  EXPECT_FALSE(fault::defer_syncs(false));
  EXPECT_FALSE(fault::syncs_deferred());
  EXPECT_EQ(outcome(pipe_end.sync()), os(EINVAL));
}

// Each counted step fails before its system call: it returns the planned
// error and the tree is exactly as before.
TEST(UnixFsFault, EveryCountedStepFailsBeforeItsSystemCall) {
  DisarmOnExit guard;
  using fault::Op;
  // The table is built once but each row runs in a tree of its own, so the actions receive the
  // tree and the open file as an argument instead of capturing them.
  struct Scene {
    const DirFd& d;
    File& f;
  };
  struct Case {
    const char* what;
    Op op;
    std::function<std::optional<OsError>(Scene&)> act;
  };
  const Case cases[] = {
      {"create_file", Op::CreateFile, [](Scene& s) { return error_of(s.d.create_file("n", 0600)); }},
      {"create_dir", Op::CreateDir, [](Scene& s) { return error_of(s.d.create_dir("n", 0700)); }},
      {"write_all", Op::Write, [](Scene& s) { return error_of(s.f.write_all("more")); }},
      {"set_len", Op::Truncate, [](Scene& s) { return error_of(s.f.set_len(1)); }},
      {"file sync", Op::SyncFile, [](Scene& s) { return error_of(s.f.sync()); }},
      {"dir sync", Op::SyncDir, [](Scene& s) { return error_of(s.d.sync()); }},
      {"filesystem sync", Op::SyncFs, [](Scene& s) { return error_of(s.d.sync_filesystem()); }},
      {"rename_replace", Op::Rename, [](Scene& s) { return error_of(s.d.rename_replace("f", s.d, "n")); }},
      {"rename_noreplace", Op::Rename, [](Scene& s) { return error_of(s.d.rename_noreplace("f", s.d, "n")); }},
      {"rename_exchange", Op::Rename, [](Scene& s) { return error_of(s.d.rename_exchange("f", s.d, "d")); }},
      {"publish", Op::Link,
       [](Scene& s) { return error_of(DirFd::publish_open_file_noreplace(s.f, s.d, "n")); }},
      {"unlink_file", Op::Unlink, [](Scene& s) { return error_of(s.d.unlink_file("f")); }},
      {"unlink_dir", Op::Unlink, [](Scene& s) { return error_of(s.d.unlink_dir("d")); }},
      {"create_symlink", Op::Symlink, [](Scene& s) { return error_of(s.d.create_symlink("f", "n")); }},
      {"set_mode", Op::SetMode, [](Scene& s) { return error_of(s.d.open_dir("d")->set_mode(0755)); }},
      {"set_file_mode", Op::SetMode, [](Scene& s) { return error_of(DirFd::set_file_mode(s.f, 0644)); }},
      {"set_xattr", Op::SetXattr,
       [](Scene& s) {
         auto set = set_xattr(s.f, "user.quorl.test", "v");
         // Snapshots do not show extended attributes, so this row checks for itself that none was
         // set. The armed plan does not get in the way, as it fails a step that writes and this
         // one only reads.
         EXPECT_EQ(get_xattr(s.f, "user.quorl.test", 8).value(), std::nullopt);
         return error_of(set);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    write_file(t.dir(), "f", "data");
    ASSERT_TRUE(t.dir().create_dir("d", 0700));
    File f = t.dir().open_regular_read_write("f").value();
    Scene scene{t.dir(), f};
    const std::string before = snapshot(t.dir());
    // EROFS is an error the writable scratch directory would not give by itself, so seeing it
    // means the plan stopped the step. With no nth given, the first call fails.
    fault::arm({.op = c.op, .error = EROFS});
    EXPECT_EQ(outcome(c.act(scene)), os(EROFS));
    fault::disarm();
    // Counts can still be read after disarming. One call means the failed step was counted and was
    // not tried a second time.
    EXPECT_EQ(fault::calls(c.op), 1u);
    EXPECT_EQ(snapshot(t.dir()), before);
  }
}

// Read-side steps are observed before their system call, with the entry name
// where there is one, so a test can change the tree at an exact point.
TEST(UnixFsFault, ObserverSeesReadStepsBeforeTheyHappen) {
  const fault::StopObservingReads guard;
  using fault::ReadStep;
  TempDir t;
  write_file(t.dir(), "f", "old");
  ASSERT_TRUE(t.dir().create_dir("d", 0700));
  ASSERT_TRUE(t.dir().create_symlink("f", "l"));
  std::vector<std::string> seen;
  // The observer adds g when a regular file is about to be opened. That happens once in this test;
  // a second time would fail, because write_file() does not replace an existing name.
  fault::observe_reads([&](ReadStep step, std::string_view name) {
    seen.push_back(std::to_string(static_cast<int>(step)) + ":" + std::string(name));
    // The observer's own calls are not observed.
    (void)t.dir().lstat("f");
    // Replacing the file before it is opened: the open sees the new one.
    if (step == ReadStep::OpenRegular) write_file(t.dir(), "g", "new");
  });
  auto step = [](ReadStep s, std::string_view name = {}) {
    return std::to_string(static_cast<int>(s)) + ":" + std::string(name);
  };
  ASSERT_TRUE(t.dir().lstat("f"));
  ASSERT_TRUE(t.dir().stat());
  ASSERT_TRUE(t.dir().open_dir("d"));
  ASSERT_TRUE(t.dir().open_dir_no_xdev("d"));
  ASSERT_TRUE(t.dir().read_link("l"));
  ASSERT_TRUE(t.dir().list_names_bounded(kAll));
  // The name g does not exist until the observer creates it during this very call, so the open
  // succeeds only if the observer ran first. If it fails, a File of -1 lets the test go on and
  // report the mismatch.
  File g = [&] {
    auto f = t.dir().open_regular("g");
    return f ? std::move(*f) : File(-1);
  }();
  EXPECT_EQ(g.read_up_to(10).value(), "new");
  // Opening g shows as two steps, the open with its name and then the status of the opened file,
  // by which its type is checked. Steps that act on a handle already open carry an empty name.
  EXPECT_EQ(seen, (std::vector<std::string>{step(ReadStep::Lstat, "f"), step(ReadStep::DirStat),
                                            step(ReadStep::OpenDir, "d"), step(ReadStep::OpenDir, "d"),
                                            step(ReadStep::ReadLink, "l"), step(ReadStep::List),
                                            step(ReadStep::OpenRegular, "g"), step(ReadStep::FileStat),
                                            step(ReadStep::Read)}));
  fault::observe_reads({});
  seen.clear();
  ASSERT_TRUE(t.dir().lstat("f"));
  EXPECT_TRUE(seen.empty());

  // An observer keeps its own state from call to call and may remove itself.
  int calls = 0;
  // The counter n lives inside the observer and survives from call to call, while calls belongs to
  // the test. On its second run the observer replaces itself with nothing, so the third lstat goes
  // unseen and the total stays 2.
  fault::observe_reads([&calls, n = 0](ReadStep, std::string_view) mutable {
    ++calls;
    if (++n == 2) fault::observe_reads({});
  });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.dir().lstat("f"));
  EXPECT_EQ(calls, 2);
}

// Armed with a read plan, every read-side step is counted, and the Nth step
// of the plan's set fails with the plan's error before its system call; the
// others proceed. Unarmed, nothing is counted.
TEST(UnixFsFault, EveryReadStepFailsWhenPlannedAndIsCountedWhileArmed) {
  DisarmOnExit guard;
  using fault::ReadStep;
  TempDir t;
  write_file(t.dir(), "f", "data");
  ASSERT_TRUE(t.dir().create_dir("d", 0700));
  ASSERT_TRUE(t.dir().create_symlink("f", "l"));
  File f = t.dir().open_regular("f").value();
  const std::string f_path = t.path() + "/f";
  struct Case {
    const char* what;
    ReadStep step;
    std::function<std::optional<OsError>()> act;
  };
  // Four bytes, the length of "data", so that read_exact() succeeds when the file is at its start.
  std::vector<char> buffer(4);
  // A few operations take more than one step, such as an open that also asks for the status. Only
  // the kind named in the row is planned, so the others pass and are not part of the planned
  // count. The lock rows all use one handle, so none of them waits for another.
  const Case cases[] = {
      {"lstat", ReadStep::Lstat, [&] { return error_of(t.dir().lstat("f")); }},
      {"dir stat", ReadStep::DirStat, [&] { return error_of(t.dir().stat()); }},
      {"file stat", ReadStep::FileStat, [&] { return error_of(f.stat()); }},
      {"open_regular", ReadStep::OpenRegular, [&] { return error_of(t.dir().open_regular("f")); }},
      {"open_regular_with_status", ReadStep::OpenRegular,
       [&] { return error_of(t.dir().open_regular_with_status("f")); }},
      {"open_regular_read_write", ReadStep::OpenRegular,
       [&] { return error_of(t.dir().open_regular_read_write("f")); }},
      {"open_dir", ReadStep::OpenDir, [&] { return error_of(t.dir().open_dir("d")); }},
      {"open_dir_no_xdev", ReadStep::OpenDir, [&] { return error_of(t.dir().open_dir_no_xdev("d")); }},
      {"open_parent", ReadStep::OpenDir, [&] { return error_of(t.dir().open_parent()); }},
      {"read_link", ReadStep::ReadLink, [&] { return error_of(t.dir().read_link("l")); }},
      {"entries", ReadStep::List, [&] { return error_of(t.dir().entries()); }},
      {"list_names_bounded", ReadStep::List, [&] { return error_of(t.dir().list_names_bounded(kAll)); }},
      {"list_own_names_bounded", ReadStep::List, [&] { return error_of(t.dir().list_own_names_bounded(kAll)); }},
      {"list_own_names_bounded fresh", ReadStep::List,
       [&] { return error_of(t.dir().list_own_names_bounded(kAll, true)); }},
      {"list_numbered_entries_bounded", ReadStep::List,
       [&] { return error_of(list_numbered_entries_bounded(t.dir(), kAll)); }},
      {"read_up_to", ReadStep::Read, [&] { return error_of(f.read_up_to(10)); }},
      {"read_exact", ReadStep::Read, [&] { return error_of(f.read_exact(buffer)); }},
      {"pread", ReadStep::Read, [&] { return error_of(f.pread(buffer, 0)); }},
      {"get_xattr", ReadStep::Xattr, [&] { return error_of(get_xattr(f, "user.quorl.test", 8)); }},
      {"open_ambient", ReadStep::OpenPath, [&] { return error_of(DirFd::open_ambient(t.path())); }},
      {"open_file_for_reading", ReadStep::OpenPath, [&] { return error_of(open_file_for_reading(f_path)); }},
      {"stat_path", ReadStep::PathStat, [&] { return error_of(stat_path(f_path)); }},
      {"lstat_path", ReadStep::PathStat, [&] { return error_of(lstat_path(f_path)); }},
      {"canonicalize_path", ReadStep::PathStat, [&] { return error_of(canonicalize_path(f_path)); }},
      {"identify", ReadStep::Lstat, [&] { return error_of(identify(t.dir(), "f")); }},
      {"set_entry_mode", ReadStep::OpenRegular, [&] { return error_of(t.dir().set_entry_mode("f", 0644)); }},
      {"lock_exclusive", ReadStep::Lock, [&] { return error_of(t.dir().lock_exclusive()); }},
      {"lock_shared", ReadStep::Lock, [&] { return error_of(t.dir().lock_shared()); }},
      {"try_lock_exclusive", ReadStep::Lock, [&] { return error_of(t.dir().try_lock_exclusive()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reading rows move the position of the shared file, and read_exact() would find nothing
    // left on its second run. Rewinding before arming keeps that seek out of the count; the later
    // one runs armed but is not of the planned kind.
    ASSERT_TRUE(f.rewind());
    fault::arm_reads({.steps = fault::read_steps({c.step}), .nth = 1, .error = ENFILE});
    EXPECT_EQ(outcome(c.act()), os(ENFILE));
    EXPECT_EQ(fault::read_calls(c.step), 1u);
    EXPECT_EQ(fault::planned_read_calls(), 1u);
    ASSERT_TRUE(f.rewind());
    EXPECT_EQ(outcome(c.act()), kOk) << "only the Nth step fails";
    fault::disarm_reads();
    ASSERT_TRUE(f.rewind());
    EXPECT_EQ(outcome(c.act()), kOk);
    // The action ran three times: failed, passed while armed, and passed after disarming. Only the
    // first two are counted.
    EXPECT_EQ(fault::read_calls(c.step), 2u) << "nothing is counted unarmed";
  }

  // The Nth of the plan's set, whatever other steps come between.
  fault::arm_reads({.nth = 3, .error = ENOMEM});
  // The plan names no kinds, and its default set leaves lstat out. So open_dir is the first
  // planned step, the listing the second and open_regular the third, which fails; the open_dir
  // after it brings the planned count to 4, while the lstat is counted only under its own kind.
  EXPECT_EQ(outcome(t.dir().open_dir("d")), kOk);
  EXPECT_EQ(outcome(t.dir().lstat("f")), kOk);
  EXPECT_EQ(outcome(t.dir().list_names_bounded(kAll)), kOk);
  EXPECT_EQ(outcome(t.dir().open_regular("f")), os(ENOMEM));
  EXPECT_EQ(outcome(t.dir().open_dir("d")), kOk);
  EXPECT_EQ(fault::planned_read_calls(), 4u);
  EXPECT_EQ(fault::read_calls(ReadStep::Lstat), 1u);
  // A plan with nth 0 counts and fails nothing.
  fault::arm_reads({});
  EXPECT_EQ(outcome(t.dir().open_dir("d")), kOk);
  EXPECT_EQ(outcome(t.dir().open_regular("f")), kOk);
  // Two and not three: the status taken while opening the regular file is not in the default set
  // either.
  EXPECT_EQ(fault::planned_read_calls(), 2u);
}

// A descriptor's offset is read and moved through the seam too: a read plan
// fails the rewind an admitted object is read again after, the position
// the power-cut journal records, or the seek before a write at an offset,
// as if lseek had returned the error. Inside
// the journal's own scope the step is neither counted nor failed.
TEST(UnixFsFault, RewindAndPositionAreReadStepsAPlanCanFail) {
  DisarmOnExit guard;
  using fault::ReadStep;
  TempDir t;
  write_file(t.dir(), "f", "data");
  File f = t.dir().open_regular("f").value();
  // A second, writable handle for write_all_at, since f is read-only. That row writes the byte the
  // file already starts with, so the contents stay the same.
  File w = t.dir().open_regular_read_write("f").value();
  const std::pair<const char*, std::function<std::optional<OsError>()>> cases[] = {
      {"rewind", [&] { return error_of(f.rewind()); }},
      {"descriptor_position", [&] { return error_of(descriptor_position(f.fd())); }},
      {"write_all_at", [&] { return error_of(write_all_at(w, "d", 0)); }},
  };
  for (const auto& [what, act] : cases) {
    SCOPED_TRACE(what);
    fault::arm_reads({.steps = fault::read_steps({ReadStep::Seek}), .nth = 1, .error = EIO});
    EXPECT_EQ(outcome(act()), os(EIO));
    EXPECT_EQ(outcome(act()), kOk) << "only the Nth step fails";
    // One from the failed run and one from the run that passed, so each of these operations makes
    // a single seek step.
    EXPECT_EQ(fault::read_calls(ReadStep::Seek), 2u);
    fault::disarm_reads();
  }
  fault::arm_reads({.steps = fault::read_steps({ReadStep::Seek}), .nth = 1, .error = EIO});
  {
    // The plan is still armed to fail the first seek, yet the call inside this scope succeeds. The
    // count of 0 afterwards shows that the plan was not used up either.
    const fault::JournalCalls own;
    EXPECT_EQ(outcome(error_of(descriptor_position(f.fd()))), kOk);
  }
  EXPECT_EQ(fault::read_calls(ReadStep::Seek), 0u);
}

// The durable publication every writer builds: stage, write, sync, link
// without replacing, sync the directory, drop the staging name. A retry after
// a crash at any step ends with exactly one complete object.
IoResult<void> publish_object(const DirFd& d, std::string_view staging, std::string_view content) {
  // The staging name is created exclusively, so a leftover from an interrupted run makes this
  // fail. A retry therefore has to bring a staging name of its own.
  auto f = d.create_file(staging, 0600);
  if (!f) return std::unexpected(f.error());
  if (auto r = f->write_all(content); !r) return r;
  // The contents are made durable before the object gets its name. Linked first, the name could
  // survive a power cut while the bytes behind it did not.
  if (auto r = f->sync(); !r) return r;
  auto linked = DirFd::publish_open_file_noreplace(*f, d, "object");
  // An object already in place counts as published by an earlier run, and the function carries on
  // instead of returning. That run may have stopped between its link and its directory sync, so
  // the sync below is still needed.
  if (!linked && !linked.error().already_exists()) return linked;
  // Makes the new name durable before the staging name is dropped. An error up to this point
  // returns early and leaves the staging file behind.
  if (auto r = d.sync(); !r) return r;
  return d.unlink_file(staging);
}

// Stopped, the object shows from its link on; after a power cut, only from
// the sync of its directory on.
class UnixFsCrash : public testing::TestWithParam<fault::Crash> {};

TEST_P(UnixFsCrash, ForkedRunStopsAtEachStepAndTheParentRecovers) {
  DisarmOnExit guard;
  const fault::Crash crash = GetParam();
  const std::string content(10000, 'q');
  // Counted on an undisturbed run first, so the loop covers exactly the steps the publication
  // makes. If a step is added, the assertion below fails and asks for visible_from to be looked at
  // again.
  std::uint64_t steps = 0;
  {
    TempDir t;
    fault::reset_counts();
    ASSERT_TRUE(publish_object(t.dir(), "staging", content));
    steps = fault::calls(fault::Op::Any);
  }
  ASSERT_EQ(steps, 6u);  // create, write, sync, link, sync dir, unlink
  // The run ends before step n takes effect. Stopped at step 5 the link of step 4 has been made,
  // so the object shows when n > 4; after a power cut the directory sync of step 5 must be
  // complete too, so it shows when n > 5.
  const std::uint64_t visible_from = crash == fault::Crash::ProcessStop ? 4 : 5;
  // Goes one past the last step, so n = 7 is a run that finishes undisturbed and whose object must
  // be there in both modes.
  for (std::uint64_t n = 1; n <= steps + 1; ++n) {
    SCOPED_TRACE(testing::Message() << "stopped at step " << n);
    TempDir t;
    auto end = fault::run_crashed_at(crash, {t.path()}, fault::Op::Any, n,
                                     [&] { (void)publish_object(t.dir(), "staging", content); });
    EXPECT_STREQ(fault::to_string(end), fault::to_string(fault::end_at(n, steps)));
    auto object = t.dir().lstat("object");
    EXPECT_EQ(object.has_value(), n > visible_from);
    if (object) {
      // Wherever the run was cut, an object that can be seen is complete, because its contents
      // were synced before it was linked.
      EXPECT_EQ(read_file(t.dir(), "object"), content);
    }
    // A different staging name, since the interrupted run may have left its own. The retry must
    // succeed whether the object is missing or already there, and the object must hold the whole
    // content afterwards.
    ASSERT_TRUE(publish_object(t.dir(), "staging.retry", content));
    EXPECT_EQ(read_file(t.dir(), "object"), content);
  }
}

// Runs the whole loop once for each kind of crash and names each instance after it, so a failure
// shows which kind broke.
INSTANTIATE_TEST_SUITE_P(BothCrashes, UnixFsCrash, testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace unix_fs_test
}  // namespace
}  // namespace quorl::unix_fs
