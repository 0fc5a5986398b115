// The power-cut model of the fault seam: which effects of each mutating step
// survive which sync, what the undo brings back (contents, modes, the same
// inode), effects inside directories that moved since, and the cuts that
// must fail rather than pass over an effect they cannot undo.
#include "unix_fs/power_cut.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/xattr.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs::fault {
namespace {
namespace power_cut_test {

// Every entry below `root` as one line, in sorted path order:
//   "d 755 sub"   "f 644 sub/a = bytes"   "l sub/l -> target"
void describe_into(const DirFd& dir, const std::string& prefix, std::vector<std::string>& out) {
  const std::vector<std::string> names = dir.list_names_bounded(std::numeric_limits<std::size_t>::max()).value();
  for (const std::string& name : names) {
    const std::string rel = prefix + name;
    const struct stat st = dir.lstat(name).value();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISDIR(st.st_mode)) {
      out.push_back("d " + std::string(mode) + " " + rel);
      describe_into(dir.open_dir(name).value(), rel + "/", out);
    } else if (S_ISLNK(st.st_mode)) {
      out.push_back("l " + rel + " -> " + dir.read_link(name).value());
    } else {
      out.push_back("f " + std::string(mode) + " " + rel + " = " + dir.open_regular(name)->read_up_to(1 << 20).value());
    }
  }
}

// A scratch directory, the root of every cut, with a handle on it.
class Scene {
 public:
  Scene() : dir_(DirFd::open_ambient(temp_.path()).value()) {}

  const std::string& path() const { return temp_.path(); }
  const DirFd& dir() const { return dir_; }
  DirFd sub(std::string_view name) const { return dir_.open_dir(name).value(); }

  std::vector<std::string> describe() const {
    std::vector<std::string> out;
    describe_into(dir_, "", out);
    return out;
  }

  void file(std::string_view name, std::string_view bytes, std::uint32_t mode = 0600) const { file_in(dir_, name, bytes, mode); }
  static void file_in(const DirFd& dir, std::string_view name, std::string_view bytes, std::uint32_t mode = 0600) {
    File f = dir.create_file(name, mode).value();
    ASSERT_TRUE(f.write_all(bytes));
    ASSERT_TRUE(f.sync());
  }
  ino_t inode(std::string_view name) const { return dir_.lstat(name).value().st_ino; }

 private:
  test::TempDir temp_{"quorl-power-cut"};
  DirFd dir_;
};

struct DisarmOnExit {
  ~DisarmOnExit() {
    PowerCutJournal::stop_recording();
    disarm();
  }
};

// Runs `act` recorded, then cuts the power in this same process.
PowerCutReport cut_after(const Scene& scene, const std::function<void()>& act) {
  DisarmOnExit guard;
  auto journal = PowerCutJournal::create({scene.path()});
  EXPECT_TRUE(journal) << journal.error().to_string();
  journal->record();
  act();
  PowerCutJournal::stop_recording();
  auto cut = journal->cut_power();
  EXPECT_TRUE(cut) << cut.error().to_string();
  return cut ? *cut : PowerCutReport{};
}

void ok(const IoResult<void>& r) { ASSERT_TRUE(r) << r.error().to_string(); }

// The error number of opening `path` as a directory, or 0.
int outcome_of_open(const std::string& path) {
  auto dir = DirFd::open_ambient(path);
  return dir ? 0 : dir.error().number;
}

struct Case {
  const char* name;
  std::function<void(const Scene&)> setup;  // durable: made before recording
  std::function<void(const Scene&)> act;    // recorded, then cut off
  std::vector<std::string> after;
};

// Each step kept or lost by exactly the sync that covers it.
TEST(PowerCut, EachEffectSurvivesExactlyTheSyncsThatCoverIt) {
  const auto none = [](const Scene&) {};
  const auto old_file = [](const Scene& s) { s.file("a", "old bytes", 0644); };
  const auto append = [](const Scene& s, bool sync) {
    File f = s.dir().open_regular_read_write("a").value();
    ASSERT_EQ(::lseek(f.fd(), 0, SEEK_END), 9);
    ok(f.write_all(" and more"));
    if (sync) ok(f.sync());
  };
  const auto two_dirs = [](const Scene& s) {
    ASSERT_TRUE(s.dir().create_dir("d1", 0755));
    ASSERT_TRUE(s.dir().create_dir("d2", 0755));
    Scene::file_in(s.sub("d1"), "a", "moved");
  };
  const Case cases[] = {
      {"new file synced, its directory not", none,
       [](const Scene& s) {
         File f = s.dir().create_file("n", 0600).value();
         ok(f.write_all("new"));
         ok(f.sync());
       },
       {}},
      {"new file in a synced directory, its data not", none,
       [](const Scene& s) {
         File f = s.dir().create_file("n", 0640).value();
         ok(f.write_all("new"));
         ok(s.dir().sync());
       },
       {"f 640 n = "}},
      {"new file, data and directory synced", none,
       [](const Scene& s) {
         File f = s.dir().create_file("n", 0600).value();
         ok(f.write_all("new"));
         ok(f.sync());
         ok(s.dir().sync());
       },
       {"f 600 n = new"}},
      {"data written after the last file sync", none,
       [](const Scene& s) {
         File f = s.dir().create_file("n", 0600).value();
         ok(f.write_all("kept"));
         ok(f.sync());
         ok(f.write_all(" lost"));
         ok(s.dir().sync());
       },
       {"f 600 n = kept"}},
      {"appended to an old file", old_file, [&](const Scene& s) { append(s, false); }, {"f 644 a = old bytes"}},
      {"appended to an old file and synced", old_file, [&](const Scene& s) { append(s, true); },
       {"f 644 a = old bytes and more"}},
      {"overwritten in place", old_file,
       [](const Scene& s) {
         File f = s.dir().open_regular_read_write("a").value();
         ok(f.write_all("new bytes, longer"));
       },
       {"f 644 a = old bytes"}},
      {"truncated", old_file, [](const Scene& s) { ok(s.dir().open_regular_read_write("a")->set_len(3)); },
       {"f 644 a = old bytes"}},
      {"truncated and synced", old_file,
       [](const Scene& s) {
         File f = s.dir().open_regular_read_write("a").value();
         ok(f.set_len(3));
         ok(f.sync());
       },
       {"f 644 a = old"}},
      {"mode set", old_file, [](const Scene& s) { ok(DirFd::set_file_mode(s.dir().open_regular("a").value(), 0600)); },
       {"f 644 a = old bytes"}},
      {"mode set and synced", old_file,
       [](const Scene& s) {
         File f = s.dir().open_regular("a").value();
         ok(DirFd::set_file_mode(f, 0600));
         ok(f.sync());
       },
       {"f 600 a = old bytes"}},
      {"directory mode set, the parent synced", [](const Scene& s) { ASSERT_TRUE(s.dir().create_dir("d", 0700)); },
       [](const Scene& s) {
         ok(s.sub("d").set_mode(0755));
         ok(s.dir().sync());
       },
       {"d 700 d"}},
      {"directory made bare", none, [](const Scene& s) { ok(s.dir().make_dir("m", 0700)); }, {}},
      {"directory made bare, the parent synced", none,
       [](const Scene& s) {
         ok(s.dir().make_dir("m", 0700));
         ok(s.dir().sync());
       },
       {"d 700 m"}},
      // The exact mode a creation sets over the umask's is kept by a sync of
      // the new entry itself, as any mode is.
      {"directory made under a narrowing umask, the parent synced", none,
       [](const Scene& s) {
         test::ScopedUmask narrow(0077);
         ASSERT_TRUE(s.dir().create_dir("d", 0755));
         ok(s.dir().sync());
       },
       {"d 700 d"}},
      {"directory made under a narrowing umask, itself and the parent synced", none,
       [](const Scene& s) {
         test::ScopedUmask narrow(0077);
         ok(s.dir().create_dir("d", 0755).value().sync());
         ok(s.dir().sync());
       },
       {"d 755 d"}},
      {"file made under a narrowing umask, its directory synced", none,
       [](const Scene& s) {
         test::ScopedUmask narrow(0077);
         ASSERT_TRUE(s.dir().create_file("n", 0644));
         ok(s.dir().sync());
       },
       {"f 600 n = "}},
      {"file removed", old_file, [](const Scene& s) { ok(s.dir().unlink_file("a")); }, {"f 644 a = old bytes"}},
      {"file removed, directory synced", old_file,
       [](const Scene& s) {
         ok(s.dir().unlink_file("a"));
         ok(s.dir().sync());
       },
       {}},
      {"symbolic link made", none, [](const Scene& s) { ok(s.dir().create_symlink("t", "l")); }, {}},
      {"symbolic link made, directory synced", none,
       [](const Scene& s) {
         ok(s.dir().create_symlink("t", "l"));
         ok(s.dir().sync());
       },
       {"l l -> t"}},
      {"link published, directory synced", old_file,
       [](const Scene& s) {
         ok(DirFd::publish_open_file_noreplace(s.dir().open_regular("a").value(), s.dir(), "b"));
         ok(s.dir().sync());
       },
       {"f 644 a = old bytes", "f 644 b = old bytes"}},
      {"link published", old_file,
       [](const Scene& s) { ok(DirFd::publish_open_file_noreplace(s.dir().open_regular("a").value(), s.dir(), "b")); },
       {"f 644 a = old bytes"}},
      {"renamed", old_file, [](const Scene& s) { ok(s.dir().rename_noreplace("a", s.dir(), "b")); },
       {"f 644 a = old bytes"}},
      {"renamed, directory synced", old_file,
       [](const Scene& s) {
         ok(s.dir().rename_noreplace("a", s.dir(), "b"));
         ok(s.dir().sync());
       },
       {"f 644 b = old bytes"}},
      {"renamed over another file", [](const Scene& s) { s.file("a", "mover"); s.file("b", "replaced"); },
       [](const Scene& s) { ok(s.dir().rename_replace("a", s.dir(), "b")); },
       {"f 600 a = mover", "f 600 b = replaced"}},
      {"exchanged", [](const Scene& s) { s.file("a", "first"); s.file("b", "second"); },
       [](const Scene& s) { ok(s.dir().rename_exchange("a", s.dir(), "b")); },
       {"f 600 a = first", "f 600 b = second"}},
      {"moved across directories, only the destination synced", two_dirs,
       [](const Scene& s) {
         ok(s.sub("d1").rename_noreplace("a", s.sub("d2"), "b"));
         ok(s.sub("d2").sync());
       },
       {"d 755 d1", "d 755 d2", "f 600 d2/b = moved"}},
      {"moved across directories, only the source synced", two_dirs,
       [](const Scene& s) {
         ok(s.sub("d1").rename_noreplace("a", s.sub("d2"), "b"));
         ok(s.sub("d1").sync());
       },
       {"d 755 d1", "d 755 d2"}},
      {"a whole tree synced inside, its top entry not", none,
       [](const Scene& s) {
         const DirFd d = s.dir().create_dir("d", 0755).value();
         Scene::file_in(d, "f", "inner");
         ok(d.sync());
       },
       {}},
      {"made in a directory that has moved since, durably", [](const Scene& s) { ASSERT_TRUE(s.dir().create_dir("p", 0755)); },
       [](const Scene& s) {
         const DirFd p = s.sub("p");
         Scene::file_in(p, "lost", "x");
         ok(s.dir().rename_noreplace("p", s.dir(), "q"));
         ok(s.dir().sync());
       },
       {"d 755 q"}},
      {"everything, behind a trusted flush of the file system", old_file,
       [](const Scene& s) {
         ScopedFilesystemSync trusted(FilesystemSync::Reliable);
         ok(s.dir().create_dir("d", 0700).value().sync_filesystem());
         Scene::file_in(s.sub("d"), "f", "x");
         ok(s.dir().rename_noreplace("a", s.dir(), "b"));
         ok(s.dir().sync_filesystem());
       },
       {"f 644 b = old bytes", "d 700 d", "f 600 d/f = x"}},
      {"nothing, behind an untrusted flush of the file system", old_file,
       [](const Scene& s) {
         ScopedFilesystemSync untrusted(FilesystemSync::Unreliable);
         ok(s.dir().create_dir("d", 0700).value().sync_filesystem());
         ok(s.dir().rename_noreplace("a", s.dir(), "b"));
         ok(s.dir().sync_filesystem());
       },
       {"f 644 a = old bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.setup(scene);
    cut_after(scene, [&] { c.act(scene); });
    std::vector<std::string> after = c.after;
    std::vector<std::string> got = scene.describe();
    std::sort(after.begin(), after.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, after);
  }
}

// A file whose removal is lost comes back as the same inode, and the writes
// it lost before it was removed are undone in it.
// An extended attribute set is lost unless its file is synced after it: a
// new one goes away, a replaced one comes back.
TEST(PowerCut, AnExtendedAttributeSurvivesOnlyASyncOfItsFile) {
  struct XattrCase {
    const char* name;
    std::optional<std::string> before;  // set durably before recording
    bool synced;
    std::optional<std::string> after;
  };
  const XattrCase cases[] = {
      {"new, not synced", std::nullopt, false, std::nullopt},
      {"new, synced", std::nullopt, true, "new"},
      {"replaced, not synced", "old", false, "old"},
      {"replaced, synced", "old", true, "new"},
  };
  for (const XattrCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.file("a", "bytes");
    if (c.before) {
      File f = scene.dir().open_regular("a").value();
      ASSERT_TRUE(set_xattr(f, "user.quorl.test", *c.before));
    }
    (void)cut_after(scene, [&] {
      File f = scene.dir().open_regular("a").value();
      ok(set_xattr(f, "user.quorl.test", "new"));
      if (c.synced) ok(f.sync());
    });
    EXPECT_EQ(get_xattr(*scene.dir().open_regular("a"), "user.quorl.test", 16).value(), c.after);
    EXPECT_EQ(scene.describe(), std::vector<std::string>{"f 600 a = bytes"});
  }
}

TEST(PowerCut, ARemovedFileComesBackAsItselfWithItsSyncedBytes) {
  Scene scene;
  scene.file("a", "synced");
  const ino_t before = scene.inode("a");
  const PowerCutReport report = cut_after(scene, [&] {
    File f = scene.dir().open_regular_read_write("a").value();
    ASSERT_EQ(::lseek(f.fd(), 0, SEEK_END), 6);
    ok(f.write_all(" then lost"));
    ok(scene.dir().unlink_file("a"));
  });
  EXPECT_EQ(scene.describe(), std::vector<std::string>{"f 600 a = synced"});
  EXPECT_EQ(scene.inode("a"), before);
  EXPECT_EQ(report.effects, 2u);
  EXPECT_EQ(report.lost, 2u);
}

// Whatever a lost removal or replacement took away comes back as the same
// inode, as it never left the disk: callers that recorded an identity find
// it again. A directory that is not empty is never taken: its removal fails
// and changes nothing.
TEST(PowerCut, RemovedEntriesComeBackAsThemselves) {
  struct Row {
    const char* name;
    std::function<void(const Scene&)> act;
  } rows[] = {
      {"link removed", [](const Scene& s) { ok(s.dir().unlink_file("l")); }},
      {"empty directory removed", [](const Scene& s) { ok(s.dir().unlink_dir("e")); }},
      {"directory replaced by a rename",
       [](const Scene& s) {
         ASSERT_TRUE(s.dir().create_dir("n", 0700));
         ok(s.dir().rename_replace("n", s.dir(), "e"));
       }},
      {"full directory not removed", [](const Scene& s) { EXPECT_FALSE(s.dir().unlink_dir("d")); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene;
    ok(scene.dir().create_symlink("t", "l"));
    ASSERT_TRUE(scene.dir().create_dir("e", 0710));
    Scene::file_in(scene.dir().create_dir("d", 0755).value(), "f", "x");
    const std::vector<std::string> before = scene.describe();
    ASSERT_EQ(before, (std::vector<std::string>{"d 755 d", "f 600 d/f = x", "d 710 e", "l l -> t"}));
    const ino_t link = scene.inode("l");
    const ino_t empty = scene.inode("e");
    cut_after(scene, [&] { row.act(scene); });
    EXPECT_EQ(scene.describe(), before);
    EXPECT_EQ(scene.inode("l"), link);
    EXPECT_EQ(scene.inode("e"), empty);
  }
}

// An exchange across two directories: each name's new entry is kept by a
// sync of its own directory. Unsynced, the names swap back; with one side
// synced the entry moved into the other side is lost, never found under
// two names; the entries that survive are the same inodes. The same holds
// when both names were exchanged back and removed since, one removal
// synced: the shape of an exchange probe cut before its last sync.
TEST(PowerCut, EachSideOfAnExchangeIsKeptBySyncingItsDirectory) {
  struct Row {
    const char* name;
    bool twice_and_removed;
    bool sync_d1;
    bool sync_d2;
    std::vector<std::string> after;
  } rows[] = {
      {"neither synced", false, false, false, {"d 755 d1", "f 600 d1/a = first", "d 755 d2", "f 600 d2/b = second"}},
      {"both synced", false, true, true, {"d 755 d1", "f 600 d1/a = second", "d 755 d2", "f 600 d2/b = first"}},
      {"the source synced", false, true, false, {"d 755 d1", "f 600 d1/a = second", "d 755 d2"}},
      {"the destination synced", false, false, true, {"d 755 d1", "d 755 d2", "f 600 d2/b = first"}},
      {"back, removed, neither synced", true, false, false,
       {"d 755 d1", "f 600 d1/a = first", "d 755 d2", "f 600 d2/b = second"}},
      {"back, removed, the source synced", true, true, false, {"d 755 d1", "d 755 d2"}},
      {"back, removed, the destination synced", true, false, true, {"d 755 d1", "d 755 d2"}},
      {"back, removed, both synced", true, true, true, {"d 755 d1", "d 755 d2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene;
    ASSERT_TRUE(scene.dir().create_dir("d1", 0755));
    ASSERT_TRUE(scene.dir().create_dir("d2", 0755));
    const DirFd d1 = scene.sub("d1");
    const DirFd d2 = scene.sub("d2");
    Scene::file_in(d1, "a", "first");
    Scene::file_in(d2, "b", "second");
    const ino_t first = d1.lstat("a").value().st_ino;
    const ino_t second = d2.lstat("b").value().st_ino;
    const PowerCutReport report = cut_after(scene, [&] {
      ok(d1.rename_exchange("a", d2, "b"));
      if (row.twice_and_removed) {
        ok(d1.rename_exchange("a", d2, "b"));
        ok(d1.unlink_file("a"));
        ok(d2.unlink_file("b"));
      }
      if (row.sync_d1) ok(d1.sync());
      if (row.sync_d2) ok(d2.sync());
    });
    EXPECT_EQ(scene.describe(), row.after);
    for (const auto& [dir, name] : {std::pair{&d1, "a"}, std::pair{&d2, "b"}}) {
      auto st = dir->lstat(name);
      if (!st) continue;
      const std::string bytes = dir->open_regular(name)->read_up_to(16).value();
      EXPECT_EQ(st->st_ino, bytes == "first" ? first : second) << name;
    }
    EXPECT_EQ(report.effects, row.twice_and_removed ? 4u : 1u);
  }
}

// A failed step changes nothing and files nothing; a sync that failed
// covers nothing.
TEST(PowerCut, FailedStepsAreNotEffectsAndFailedSyncsCoverNothing) {
  Scene scene;
  scene.file("a", "old");
  const PowerCutReport report = cut_after(scene, [&] {
    EXPECT_FALSE(scene.dir().create_file("a", 0600));  // taken
    EXPECT_FALSE(scene.dir().unlink_file("missing"));
    ok(scene.dir().create_symlink("a", "l"));
    arm({.op = Op::SyncDir, .nth = 1, .error = EIO});
    EXPECT_FALSE(scene.dir().sync());
    disarm();
  });
  EXPECT_EQ(scene.describe(), std::vector<std::string>{"f 600 a = old"});
  EXPECT_EQ(report.effects, 1u);
  EXPECT_EQ(report.lost, 1u);
}

// The journal takes every sync it sees as made: while recording, syncs
// cannot be deferred, recording ends a deferral asked for before it, and
// what a deferral would have skipped is synced and survives the cut.
TEST(PowerCut, SyncsAreNeverDeferredWhileRecording) {
  struct Undefer {
    ~Undefer() { (void)defer_syncs(false); }
  } undefer;
  Scene scene;
  ASSERT_TRUE(defer_syncs(true));
  const PowerCutReport report = cut_after(scene, [&] {
    EXPECT_FALSE(syncs_deferred()) << "recording ended the deferral";
    EXPECT_FALSE(defer_syncs(true)) << "refused while recording";
    EXPECT_FALSE(syncs_deferred());
    scene.file("a", "kept");
    ok(scene.dir().sync());
  });
  EXPECT_EQ(scene.describe(), std::vector<std::string>{"f 600 a = kept"});
  EXPECT_EQ(report.lost, 0u);
  EXPECT_FALSE(syncs_deferred()) << "nor back after recording";
}

// A cut that could not undo everything fails instead of passing.
TEST(PowerCut, ACutThatCannotBeExactFails) {
  Scene inside;
  Scene outside;
  struct Row {
    const char* name;
    std::function<void()> act;
    std::string message;
  } rows[] = {
      {"an effect outside the roots", [&] { ok(outside.dir().create_symlink("t", "l")); },
       "power cut: an effect outside the journal's roots, in " + outside.path()},
      {"a step that records nothing",
       [] {
         { const Step step(Op::Write); }
         { const Step step(Op::Write); }
       },
       "power cut: a Write step of the file layer proceeded without recording its effect"},
      {"a last step that records nothing", [] { const Step step(Op::Rename); },
       "power cut: the last Rename step of the file layer recorded nothing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DisarmOnExit guard;
    auto journal = PowerCutJournal::create({inside.path()});
    ASSERT_TRUE(journal);
    journal->record();
    row.act();
    PowerCutJournal::stop_recording();
    auto cut = journal->cut_power();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().to_string(), row.message);
  }
}

// The graveyard lies beside the root, keeps what a durable removal took,
// and goes with the journal.
TEST(PowerCut, TheGraveyardGoesWithTheJournal) {
  Scene scene;
  scene.file("a", "x");
  std::string graveyard;
  {
    auto journal = PowerCutJournal::create({scene.path()});
    ASSERT_TRUE(journal);
    graveyard = journal->graveyard();
    EXPECT_EQ(graveyard.substr(0, graveyard.rfind('/')), scene.path().substr(0, scene.path().rfind('/')));
    DisarmOnExit guard;
    journal->record();
    ok(scene.dir().unlink_file("a"));
    ok(scene.dir().sync());
    PowerCutJournal::stop_recording();
    ASSERT_TRUE(journal->cut_power());
    EXPECT_EQ(DirFd::open_ambient(graveyard)->list_names_bounded(2).value().size(), 1u);
  }
  EXPECT_TRUE(scene.describe().empty());
  EXPECT_EQ(outcome_of_open(graveyard), ENOENT);
}

// The graveyard is held open from the journal's making: a link put at its
// path meanwhile never decides where a spare goes, and the removal still
// comes back from the directory the journal made.
TEST(PowerCut, ASpareGoesToTheGraveyardItselfWhateverNowStandsAtItsPath) {
  Scene scene;
  scene.file("a", "kept");
  const ino_t before = scene.inode("a");
  test::TempDir decoy("quorl-power-cut-decoy");
  DisarmOnExit guard;
  auto journal = PowerCutJournal::create({scene.path()});
  ASSERT_TRUE(journal) << journal.error().to_string();
  const std::string graveyard = journal->graveyard();
  const std::string aside = graveyard + "-aside";
  ASSERT_EQ(::rename(graveyard.c_str(), aside.c_str()), 0);
  ASSERT_EQ(::symlink(decoy.path().c_str(), graveyard.c_str()), 0);
  journal->record();
  ok(scene.dir().unlink_file("a"));
  PowerCutJournal::stop_recording();
  EXPECT_TRUE(DirFd::open_ambient(decoy.path())->list_names_bounded(2).value().empty()) << "a spare followed the link";
  EXPECT_EQ(DirFd::open_ambient(aside)->list_names_bounded(2).value().size(), 1u);
  ASSERT_EQ(::unlink(graveyard.c_str()), 0);
  ASSERT_EQ(::rename(aside.c_str(), graveyard.c_str()), 0);
  auto cut = journal->cut_power();
  ASSERT_TRUE(cut) << cut.error().to_string();
  EXPECT_EQ(scene.describe(), std::vector<std::string>{"f 600 a = kept"});
  EXPECT_EQ(scene.inode("a"), before);
}

// The journal makes its own calls through the file layer (a status, the
// listing of a directory about to go, the spare it keeps in its graveyard),
// and none of them is a step of the process under test: recording adds
// nothing to the seam's counts or to a read plan's, and a plan that fails
// the first opening fails the process's own, never the journal's (whose
// directory would then go with no spare kept, and the cut could not bring
// it back).
TEST(PowerCut, TheJournalsOwnCallsAreNoStepsOfTheProcess) {
  struct Row {
    const char* name;
    std::function<void(const Scene&)> act;
  } rows[] = {
      {"a file removed", [](const Scene& s) { ok(s.dir().unlink_file("a")); }},
      {"an empty directory removed", [](const Scene& s) { ok(s.dir().unlink_dir("e")); }},
      {"a link removed", [](const Scene& s) { ok(s.dir().unlink_file("l")); }},
      {"a file replaced by a rename",
       [](const Scene& s) {
         Scene::file_in(s.dir(), "n", "new");
         ok(s.dir().rename_replace("n", s.dir(), "a"));
       }},
  };
  const auto setup = [](const Scene& s) {
    s.file("a", "old");
    ASSERT_TRUE(s.dir().create_dir("e", 0710));
    ok(s.dir().create_symlink("a", "l"));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint64_t steps = 0;
    std::uint64_t reads = 0;
    {
      Scene plain;
      setup(plain);
      reset_counts();
      arm_reads({.steps = kOpeningSteps, .nth = 0});
      row.act(plain);
      disarm_reads();
      steps = calls(Op::Any);
      reads = planned_read_calls();
    }
    Scene scene;
    setup(scene);
    const std::vector<std::string> before = scene.describe();
    const ino_t empty = scene.inode("e");
    cut_after(scene, [&] {
      reset_counts();
      arm_reads({.steps = kOpeningSteps, .nth = 0});
      row.act(scene);
      disarm_reads();
      EXPECT_EQ(calls(Op::Any), steps);
      EXPECT_EQ(planned_read_calls(), reads);
    });
    EXPECT_EQ(scene.describe(), before);
    EXPECT_EQ(scene.inode("e"), empty);
  }
  // The removal of an empty directory opens nothing itself: a plan failing
  // its first opening finds none, and the journal still keeps its spare.
  Scene scene;
  setup(scene);
  const ino_t empty = scene.inode("e");
  cut_after(scene, [&] {
    arm_reads({.steps = kOpeningSteps, .nth = 1, .error = EMFILE});
    ok(scene.dir().unlink_dir("e"));
    disarm_reads();
    EXPECT_EQ(planned_read_calls(), 0u);
  });
  EXPECT_EQ(scene.inode("e"), empty);
}

}  // namespace power_cut_test
}  // namespace
}  // namespace quorl::unix_fs::fault
