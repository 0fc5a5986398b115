// Foreign mounts of the repository root: the digest of a mount list, the
// scan over listed names and over the whole root, the entry budget of a
// bounded query, the re-check against an earlier digest, and the refusal of
// a target Checkpoint that would write where a mount or the control
// directory sits. Real mounts are made in a private mount namespace where
// the system grants one; the same rules are shown through listed names
// everywhere.
#include "working_copy/foreign_mounts.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "checkpoint/object_graph.hpp"
#include "error/error.hpp"
#include "repository/repository.hpp"
#include "support/bytes.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/mount_namespace.hpp"
#include "support/result.hpp"

namespace quorl::working_copy {
namespace {
namespace foreign_mounts_test {

using checkpoint::test_support::dir;
using checkpoint::test_support::file;
using checkpoint::test_support::link;
using quorl::test::be32;
using quorl::test::be64;
using quorl::test::make_dir;
using quorl::test::outcome;
using quorl::test::tree_state;
using quorl::test::write_file;

using Mounts = std::vector<WorkingCopyForeignMount>;

// A scan as one line per mount, for comparing what a child process found.
std::string describe(const ForeignMountScan& scan) {
  std::ostringstream text;
  for (const WorkingCopyForeignMount& mount : scan.mounts)
    text << mount.path << " " << mount.kind << " " << mount.device << " " << mount.inode << "\n";
  text << "paths:";
  for (const std::string& path : scan.paths) text << " " << path;
  return text.str();
}

std::string describe(const Result<ForeignMountScan>& scan) { return scan ? describe(*scan) : scan.error().message(); }

// The line describe() gives for a mount at `path`, from its own status.
std::string mount_line(const std::string& root, const std::string& name, std::string_view kind) {
  struct stat st;
  if (::lstat((root + "/" + name).c_str(), &st) != 0) return "missing " + name;
  return name + " " + std::string(kind) + " " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
}

class ForeignMounts : public ::testing::Test {
 protected:
  const repository::Repository& repo() const { return graph.repo(); }
  std::string root() const { return repo().root; }
  std::string outside() const { return graph.repository_temp() + "/outside"; }

  checkpoint::test_support::ObjectGraph graph;
};

// The digest's bytes, written out: the domain, a zero byte, the count, then
// for each mount path, device, inode and kind.
TEST(ForeignMountDigest, CoversEveryFieldInListOrder) {
  const std::string domain = "quorl:working-copy-foreign-mounts:v1";
  EXPECT_EQ(foreign_mount_digest({}), digest::domain_hash(domain, be32(0)));

  const WorkingCopyForeignMount mnt{"mnt", "directory", 66, 7};
  const WorkingCopyForeignMount data{"data\xff", "file", 0x0102030405060708ULL, 1};
  const std::string payload = be32(2) + be32(3) + "mnt" + be64(66) + be64(7) + be32(9) + "directory" + be32(5) +
                              "data\xff" + be64(0x0102030405060708ULL) + be64(1) + be32(4) + "file";
  EXPECT_EQ(foreign_mount_digest(Mounts{mnt, data}), digest::domain_hash(domain, payload));

  // Order, and each field alone, change the digest.
  const digest::Digest base = foreign_mount_digest(Mounts{mnt, data});
  EXPECT_NE(foreign_mount_digest(Mounts{data, mnt}), base);
  const Mounts variants[] = {
      {{"mnt2", "directory", 66, 7}, data}, {{"mnt", "file", 66, 7}, data}, {{"mnt", "directory", 67, 7}, data},
      {{"mnt", "directory", 66, 8}, data},  {mnt},                          {mnt, data, mnt}};
  for (const Mounts& variant : variants) EXPECT_NE(foreign_mount_digest(variant), base);
}

TEST(ForeignMountDigest, KindAndJsonForm) {
  struct Case {
    mode_t type;
    std::string_view kind;
  };
  const Case cases[] = {{S_IFDIR, "directory"}, {S_IFREG, "file"},  {S_IFLNK, "symlink"}, {S_IFBLK, "other"},
                        {S_IFCHR, "other"},     {S_IFIFO, "other"}, {S_IFSOCK, "other"}};
  for (const Case& c : cases) EXPECT_EQ(foreign_mount_kind(c.type | 0755), c.kind) << std::oct << c.type;

  EXPECT_EQ(foreign_mount_json({"mnt", "directory", 66, 7}).dump(), R"({"device":66,"inode":7,"kind":"directory"})");
}

// Nothing in a plain root is foreign: not a link to another file system
// (the link itself is described), not a pipe, not `.quorl`.
TEST_F(ForeignMounts, PlainRootHasNoMounts) {
  make_dir(root() + "/src", 0755);
  write_file(root() + "/src/a", "a");
  write_file(root() + "/b", "b");
  ASSERT_EQ(::symlink("/proc", (root() + "/proc-link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (root() + "/null-link").c_str()), 0);
  ASSERT_EQ(::mkfifo((root() + "/pipe").c_str(), 0600), 0);
  auto scan = scan_foreign_mounts(repo());
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_TRUE(scan->mounts.empty());
  EXPECT_TRUE(scan->paths.empty());
  EXPECT_EQ(outcome(require_foreign_mounts(repo(), foreign_mount_digest({}))), "ok");
  EXPECT_EQ(outcome(require_foreign_mounts(repo(), foreign_mount_digest(Mounts{{"b", "file", 1, 2}})),
                    "SOURCE_CHANGED"),
            quorl::test::source_changed(root()));
}

// The scan over names it is handed: each is looked at once, as one
// component of the root, without following anything; `.quorl` is skipped
// unseen. A name that leads elsewhere or no longer exists is an error, and
// nothing outside the root is touched.
TEST_F(ForeignMounts, ListedNamesAreSingleComponentsOfTheRoot) {
  make_dir(outside(), 0700);
  write_file(outside() + "/sentinel", "keep", 0600);
  const std::string state = tree_state(outside());
  write_file(root() + "/a", "a");

  EXPECT_EQ(describe(scan_foreign_mounts_with_names(repo(), {".quorl", "a"})), "paths:");
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"gone", "No such file or directory (os error 2)"},
      {"..", "`.` and `..` are not path components"},
      {"../outside", "path component contains `/`"},
      {"a/b", "path component contains `/`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(scan_foreign_mounts_with_names(repo(), {"a", c.name}), "IO_ERROR"),
              "I/O failure while attempting to inspect repository root entry " + root() + "/" + c.name + ": " +
                  c.error)
        << c.name;
  }
  EXPECT_EQ(tree_state(outside()), state);
}

TEST_F(ForeignMounts, BudgetCountsEveryListedName) {
  // Each root holds `.quorl` and the files made here.
  struct Case {
    int files;
    std::uint64_t maximum;
    std::uint64_t used;
    std::string outcome;
    std::uint64_t used_after;
  };
  const Case cases[] = {
      // 4 names against 3: the listing stops at 4.
      {3, 3, 0, "query bound `run_context_filesystem_entries` is 4, maximum 3", 0},
      // 1 left of 3: the listing stops at 2 names, reported on top of the 2 used.
      {1, 3, 2, "query bound `run_context_filesystem_entries` is 4, maximum 3", 2},
      // Exactly the maximum passes and spends it all.
      {4, 5, 0, "ok", 5},
      {2, 200000, 7, "ok", 10},
      // Already past its maximum: nothing remains, and the report saturates.
      {0, 3, 5, "query bound `run_context_filesystem_entries` is 6, maximum 3", 5},
      {0, 3, UINT64_MAX, "query bound `run_context_filesystem_entries` is 18446744073709551615, maximum 3",
       UINT64_MAX},
  };
  for (const Case& c : cases) {
    checkpoint::test_support::ObjectGraph fresh;
    for (int i = 0; i < c.files; ++i) write_file(fresh.repo().root + "/f" + std::to_string(i), "");
    WorkingCopyFilesystemEntryBudget budget{"run_context_filesystem_entries", c.maximum, c.used};
    EXPECT_EQ(outcome(budget.scan_foreign_mounts(fresh.repo()), c.outcome == "ok" ? "" : "QUERY_LIMIT_EXCEEDED"),
              c.outcome)
        << c.files << " " << c.maximum << " " << c.used;
    EXPECT_EQ(budget.used, c.used_after) << c.files << " " << c.maximum << " " << c.used;
  }

  WorkingCopyFilesystemEntryBudget budget{"b", 5, 0};
  EXPECT_EQ(budget.remaining(), 5u);
  budget.charge(5);
  EXPECT_EQ(budget.remaining(), 0u);
  budget.charge(2);
  EXPECT_EQ(budget.used, 7u);
  EXPECT_EQ(budget.remaining(), 0u);
  budget.charge(UINT64_MAX);
  EXPECT_EQ(budget.used, UINT64_MAX);
}

TEST_F(ForeignMounts, TargetMayNotWriteOverAMountOrTheControlDirectory) {
  const id::ObjectId blob = graph.blob("x");
  const id::ObjectId empty = graph.tree({});
  const Mounts mounts = {{"data", "file", 41, 3}, {"mnt", "directory", 42, 5}};
  const id::ObjectId missing = quorl::test::oid(id::ObjectKind::Checkpoint, 0x5c);
  struct Case {
    std::vector<checkpoint::test_support::Entry> root;
    std::string outcome;
    std::string code;
  };
  // The error shows a mount's name as its bytes.
  const auto conflict = [](std::string_view bytes, std::string_view device) {
    return "foreign mount " + std::string(bytes) + " on device " + std::string(device) +
           " conflicts with target Checkpoint ";
  };
  const std::string mnt = "[109, 110, 116]", data = "[100, 97, 116, 97]";
  // A Checkpoint whose root holds `.quorl` is refused by its own reading
  // already, before the control directory rule or any mount is looked at.
  const std::string reserved = "invalid Checkpoint object: root Tree contains reserved `.quorl` entry";
  const Case cases[] = {
      {{file("a", blob), dir("src", graph.tree({file("mnt", blob)}))}, "ok", ""},
      // A name of the mount list, whatever the kinds.
      {{file("mnt", blob)}, conflict(mnt, "42"), "WORKING_COPY_FOREIGN_MOUNT_CONFLICT"},
      {{dir("mnt", empty)}, conflict(mnt, "42"), "WORKING_COPY_FOREIGN_MOUNT_CONFLICT"},
      {{link("data", blob)}, conflict(data, "41"), "WORKING_COPY_FOREIGN_MOUNT_CONFLICT"},
      // The first mount of the list is the one reported.
      {{dir("mnt", empty), file("data", blob)}, conflict(data, "41"), "WORKING_COPY_FOREIGN_MOUNT_CONFLICT"},
      {{dir(".quorl", empty), dir("mnt", empty)}, reserved, "INVALID_CHECKPOINT"},
      {{file(".quorl", blob)}, reserved, "INVALID_CHECKPOINT"},
      // `.git` before any mount.
      {{dir(".git", empty), dir("mnt", empty)},
       "contains reserved top-level source path [46, 103, 105, 116] and cannot back a live QUORL projection",
       "UNSUPPORTED_SOURCE_CHECKPOINT"},
  };
  for (const Case& c : cases) {
    const id::ObjectId target = graph.checkpoint_of(c.root);
    std::string expected = c.outcome;
    if (c.code == "WORKING_COPY_FOREIGN_MOUNT_CONFLICT") expected += target.to_string();
    if (c.code == "UNSUPPORTED_SOURCE_CHECKPOINT") expected = "Checkpoint " + target.to_string() + " " + expected;
    EXPECT_EQ(outcome(reject_target_mount_conflicts(repo(), target, mounts), c.code), expected) << c.outcome;
  }
  EXPECT_EQ(outcome(reject_target_mount_conflicts(repo(), graph.checkpoint_of({dir("mnt", empty)}), {})), "ok");
  EXPECT_EQ(outcome(reject_target_mount_conflicts(repo(), missing, mounts), "OBJECT_NOT_FOUND"),
            quorl::test::not_found(missing));
}

// Real mounts: a file system on a top-level directory, a file bind-mounted
// from another file system, one mounted deeper, and one over `.quorl`.
TEST_F(ForeignMounts, MountedTopLevelEntriesAreFoundInNameOrder) {
  const std::string repo_root = root();
  const std::string scratch = graph.repository_temp() + "/scratch";
  make_dir(scratch, 0700);
  for (const char* name : {"mnt", "deep", "deep/inner", "plain"}) make_dir(repo_root + "/" + name, 0755);
  write_file(repo_root + "/data", "root's own");
  write_file(repo_root + "/QUORL.md", "");
  // The child answers with sections: what the mounts' own status says, then
  // each scan.
  const std::optional<std::string> text = quorl::test::in_mount_namespace([&] {
    quorl::test::mount_tmpfs(scratch);
    write_file(scratch + "/bound", "from elsewhere");
    quorl::test::bind_mount(scratch + "/bound", repo_root + "/data");
    quorl::test::mount_tmpfs(repo_root + "/mnt");
    quorl::test::mount_tmpfs(repo_root + "/deep/inner");
    auto opened = repository::Repository::open_root(repo_root);
    if (!opened) return "open: " + opened.error().message();
    std::string out = mount_line(repo_root, "data", "file") + mount_line(repo_root, "mnt", "directory") +
                      "paths: data mnt";
    out += "|" + describe(scan_foreign_mounts(*opened));
    // Over `.quorl` too, which the scan never reports.
    quorl::test::mount_tmpfs(repo_root + "/.quorl");
    out += "|" + describe(scan_foreign_mounts(*opened));
    WorkingCopyFilesystemEntryBudget budget{"run_context_filesystem_entries", 200000, 0};
    out += "|" + describe(budget.scan_foreign_mounts(*opened));
    out += " used " + std::to_string(budget.used);
    return out;
  });
  if (!text) GTEST_SKIP() << "no mount namespace on this system";
  const std::string expected = text->substr(0, text->find('|'));
  EXPECT_NE(expected.find("data file "), std::string::npos) << *text;
  // The root holds 6 names, `.quorl` included, all charged.
  EXPECT_EQ(*text, expected + "|" + expected + "|" + expected + "|" + expected + " used 6");
}

// A mount that appears, vanishes or is replaced by another between two scans
// is seen by the re-check.
TEST_F(ForeignMounts, RecheckSeesMountsChange) {
  const std::string repo_root = root();
  make_dir(repo_root + "/mnt", 0755);
  make_dir(repo_root + "/other", 0755);
  const std::optional<std::string> text = quorl::test::in_mount_namespace([&] {
    auto opened = repository::Repository::open_root(repo_root);
    if (!opened) return "open: " + opened.error().message();
    std::string out;
    const auto check = [&](const digest::Digest& expected) {
      out += outcome(require_foreign_mounts(*opened, expected)) + "\n";
    };
    quorl::test::mount_tmpfs(repo_root + "/mnt");
    check(foreign_mount_digest({}));  // appeared
    const digest::Digest one = foreign_mount_digest(scan_foreign_mounts(*opened)->mounts);
    check(one);
    quorl::test::mount_tmpfs(repo_root + "/mnt");  // replaced: another file system on the same name
    check(one);
    if (::umount((repo_root + "/mnt").c_str()) != 0) return std::string("umount");
    check(one);
    quorl::test::mount_tmpfs(repo_root + "/other");  // a second one appeared
    check(one);
    if (::umount((repo_root + "/mnt").c_str()) != 0) return std::string("umount");
    if (::umount((repo_root + "/other").c_str()) != 0) return std::string("umount");
    check(one);  // vanished
    check(foreign_mount_digest({}));
    return out;
  });
  if (!text) GTEST_SKIP() << "no mount namespace on this system";
  const std::string changed = quorl::test::source_changed(repo_root) + "\n";
  EXPECT_EQ(*text, changed + "ok\n" + changed + "ok\n" + changed + changed + "ok\n");
}

}  // namespace foreign_mounts_test
}  // namespace
}  // namespace quorl::working_copy
