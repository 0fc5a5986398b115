/*
 * Damages repositories in controlled ways and holds the check's report against the findings, order
 * and counts it must give. One template repository is built per process, and each FsckCopy test
 * works on a hard-linked copy of it; tests with a table of damages make a fresh copy per row and
 * point root_ at it. The expected message for a corrupt object comes from the store's own read of
 * the damaged file, so these tests ask for agreement with the store rather than a fixed wording.
 * Other suites build their own repositories for history replay, older formats and path display.
 * The later FsckCopy tests run the check beside writers and under injected failures to open.
 */
#include "fsck/fsck.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "base/thread_pool.hpp"
#include "capture_policy/capture_policy.hpp"
#include "ledger/integration_fixture.hpp"
#include "ledger/load/load.hpp"
#include "provenance/context_manifest.hpp"
#include "repository/repository.hpp"
#include "store/store.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"
#include "support/repository_copy.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::fsck {
namespace {
namespace fsck_test {

namespace fs = std::filesystem;
using ledger::test::IntegrationRoad;
using ledger::IntegrationRunView;

// A repository holding objects of every kind: Integrations clean, conflicted
// and resolved citing a Rationale, and the records no mutation here writes
// stored beside them, each naming objects that exist.
struct Template {
  // Declared first because the initialisers below call it, and members are initialised in
  // declaration order.
  IntegrationRoad road;
  IntegrationRunView clean = road.apply(road.integrate({road.one}).run.run_id);
  // The lambda runs while Template is still being constructed, which works because it touches only
  // road. Its application must have met a conflict: referenced() later dereferences
  // application->conflict_set_id of this view to find a ConflictSet.
  IntegrationRunView resolved = [this] {
    const IntegrationRunView applied = road.apply(road.integrate({road.one, road.two}).run.run_id);
    return road.resolve(applied, road.bob, {road.rationale(applied, "keep one")});
  }();
  // Left unresolved. The damage tests also need a second stored object of each kind they damage,
  // and this run adds a plan and a conflict set beside those of the other runs.
  IntegrationRunView open = road.apply(road.integrate({road.two, road.three}).run.run_id);

  // Runs after the member initialisers, so these records join a repository that already holds the
  // Integrations. AHealthyRepositoryCountsEveryObjectFile wants at least one object for each kind
  // code; taking a record away here can fail that test, and a new kind needs a record of its own.
  Template() {
    ledger::test::HistoryLab& lab = road.lab.lab;
    lab.lease(road.alice, road.one, lease::LeaseMode::Exclusive, "src/**", history::Timestamp{2'000'000'000, 0});
    lab.intent(road.one);
    lab.evidence(road.alice, road.one, road.base, lab.blob("log"));
    lab.put(capture_policy::CapturePolicy::make({"f"}, {}).value());
    lab.put(provenance::ContextManifest::make(
                lab.nonce(), road.alice, provenance::ProvenanceSubject::checkpoint(road.base),
                {provenance::ContextEntry::make("doc", std::nullopt, std::nullopt, lab.blob("context")).value()})
                .value());
  }
  const repository::Repository& repo() const { return road.lab.repo(); }
};

// Never destroyed, so that no test's last read races the end of the
// process; its scratch directory is still removed at exit (forked writers
// leave through _exit and remove nothing).
Template& shared_template() {
  static Template* t = new Template();
  // Initialised after t because it needs the repository root. It keeps its own string, so the
  // destructor reads nothing of *t. The path is the parent of the root, where SetUp also puts its
  // copies, so whatever a test left there goes too.
  static const struct RemovedAtExit {
    std::string path;
    ~RemovedAtExit() {
      // The overload taking an error code reports failure without throwing a filesystem error; an
      // exception leaving a destructor at exit would end the process through std::terminate.
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } scratch{fs::path(t->repo().root).parent_path().string()};
  return *t;
}

// The check as the command runs it, retry receipts included. Tests that want the authority part
// alone call fsck_authority_impl or fsck_authority_locked instead.
Result<FsckReport> check(const repository::Repository& repo) { return fsck(repo); }

// Writes a dash for an absent object or path, so the fields keep their places in the line. The
// path appears in its display form only; its base64 form is left out.
std::string describe(const FsckIssue& i) {
  return std::string(json_name(i.kind)) + " " + (i.object_id ? i.object_id->to_string() : "-") + " " +
         (i.path ? i.path->display : "-") + " " + i.message;
}

// Keeps the order of the findings, so two equal texts mean the same findings in the same places.
// The ok flag and the counts are not part of the text, and a test that cares about them compares
// them apart.
std::string describe(const FsckReport& r) {
  std::string out;
  for (const FsckIssue& i : r.issues) out += describe(i) + "\n";
  return out;
}

// A copy of the template (object files hard-linked: damage replaces a file,
// never writes into it).
class FsckCopy : public ::testing::Test {
 protected:
  // Copies sit beside the template: object files are hard-linked, so on
  // its file system.
  void SetUp() override {
    // Counts for the whole process, so two tests of one run never share a directory: the first
    // gets fsck-1, the second fsck-2. The repository goes one level deeper, into repo, which
    // leaves room beside it for the copies some tests make per row.
    static int copies = 0;
    base_ = (fs::path(shared_template().repo().root).parent_path() / ("fsck-" + std::to_string(++copies))).string();
    fs::create_directory(base_);
    root_ = base_ + "/repo";
    test::copy_repository_tree(shared_template().repo().root, root_);
  }
  // Removes names, not shared contents: an object file still hard-linked to the template lives on
  // under its other name. The copies made per row lie under base_ as well and go with it.
  void TearDown() override { fs::remove_all(base_); }
  // Uses root_ as it stands at the call, so a test that has pointed root_ at another copy opens
  // that copy.
  repository::Repository open() const { return repository::Repository::open_root(root_).value(); }
  std::string objects() const { return root_ + "/.quorl/objects"; }
  std::string path_of(const id::ObjectId& id) const { return open().objects.object_path(id); }
  // The first stored object of `kind` that another object names.
  id::ObjectId referenced(id::ObjectKind kind) const {
    // Ids are taken from the template, not from the copy under test, so the answer is the same
    // before and after the copy is damaged.
    const Template& t = shared_template();
    switch (kind) {
      // The id follows from the kind and the payload alone and nothing is looked up. It names a
      // stored object only while the fixture keeps a file with exactly these five bytes.
      case id::ObjectKind::Blob: return id::ObjectId::for_payload(id::ObjectKind::Blob, "base\n");
      case id::ObjectKind::Tree: return t.repo().objects.read(t.road.base).value().get<object::Checkpoint>()->root();
      case id::ObjectKind::Checkpoint: return t.road.base;
      case id::ObjectKind::Event: return t.road.main;
      case id::ObjectKind::IntegrationPlan: return t.clean.integration_plan_id.id();
      case id::ObjectKind::ConflictSet: return t.resolved.application->conflict_set_id->id();
      default: break;
    }
    // A fatal assertion returns without a value and so cannot be used in a function that returns
    // an id. The test is marked as failed here and goes on with a default id.
    ADD_FAILURE() << "no object of kind " << id::as_str(kind);
    return {};
  }

  // This test's own directory, a sibling of the template repository.
  std::string base_;
  // The copy under test, base_/repo at first. Tests with a table of damages reassign it for each
  // row, and open() and objects() follow.
  std::string root_;
};

// Replaces the file at `path` by a new one holding `bytes` (mode 0600).
void replace_file(const std::string& path, const std::string& bytes) {
  // The order matters because of the hard links: writing through the old name would change the
  // file that the template and the other copies share. Once the name is removed, the write creates
  // a new file that belongs to this copy alone. Callers pass the new bytes by content, so anything
  // they read from the old file has been read by now.
  fs::remove(path);
  test::write_file(path, bytes, 0600);
}

// Toggling the lowest bit changes the byte whatever its value and keeps the length: 0x61 becomes
// 0x60, and 0x60 becomes 0x61. The argument is a copy, so the caller's bytes stay as they were; at
// must be below the size.
std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// What the store says of the object file now at `path`, read as fsck reads
// a candidate; none when it verifies.
std::optional<std::string> store_verdict(const repository::Repository& repo, const id::ObjectId& id,
                                         const std::string& path) {
  // The 64 hex digits of the digest are split between directory and file: a digest starting ab12
  // lies in shard ab under a name of 62 digits starting 12. The shard is opened from the parent of
  // path, and only the last 62 digits are passed as the file name.
  const std::string hex = id::encode_hex(id.digest);
  const auto shard = unix_fs::DirFd::open_ambient(fs::path(path).parent_path().string()).value();
  auto read = store::ObjectStore::read_from_shard(repo.format, id, shard, hex.substr(2), path);
  if (read) return std::nullopt;
  return read.error().message();
}

// Chooses the finding expected about the file itself. In all three cases an object that names the
// damaged one must also report a missing reference; for Missing that is the sole finding looked
// for, since no file is left to report on.
enum class Expect : std::uint8_t {
  Corrupt,      // CorruptObject at the file, with the store's verdict
  NotRegular,   // InvalidLayout "object path is not a regular file" at the file
  Missing,      // MissingReference naming the object from a referrer
};

// One way to harm an object file. An apply function must not write into the existing file at path,
// because the pristine copy and the template share it; it replaces the name instead.
struct FileDamage {
  std::string name;
  Expect expect;
  std::function<void(const std::string& path, const std::string& other)> apply;  // other: an object file of the kind
};

// The helpers take a function of the file size, so one row can count from either end: n - 33 on a
// file of 100 bytes flips byte 67. The vector is static, and its elements keep their addresses,
// which lets a caller work out a row's index by subtracting pointers.
const std::vector<FileDamage>& file_damages() {
  const auto flip_at = [](std::function<std::size_t(std::size_t)> at) {
    return [at](const std::string& path, const std::string&) {
      const std::string bytes = test::read_file(path);
      replace_file(path, flipped(bytes, at(bytes.size())));
    };
  };
  // The function gives the number of bytes kept. A number at or above the file's size would keep
  // the whole file and damage nothing; the test would then stop, because the store still accepts
  // the object.
  const auto truncate_to = [](std::function<std::size_t(std::size_t)> size) {
    return [size](const std::string& path, const std::string&) {
      const std::string bytes = test::read_file(path);
      replace_file(path, bytes.substr(0, size(bytes.size())));
    };
  };
  // The tail may depend on the present contents: the row named duplicated returns them unchanged,
  // which doubles the file.
  const auto extend = [](std::function<std::string(const std::string&)> tail) {
    return [tail](const std::string& path, const std::string&) {
      const std::string bytes = test::read_file(path);
      replace_file(path, bytes + tail(bytes));
    };
  };
  // A link cannot be created over an existing name, so the object file is removed first. The
  // target need not exist, which the dangling and looping rows depend on.
  const auto symlink_to = [](std::function<std::string(const std::string& path, const std::string& other)> target) {
    return [target](const std::string& path, const std::string& other) {
      const std::string to = target(path, other);
      fs::remove(path);
      fs::create_symlink(to, path);
    };
  };
  // The flips at 20 and 39 index the bytes directly, so each file damaged here must hold at least
  // 40 bytes. A row's name is more than a label: the test finds "mode 000" by its name in order to
  // skip it for root.
  static const std::vector<FileDamage> damages = {
      {"flip first byte", Expect::Corrupt, flip_at([](std::size_t) { return 0; })},
      {"flip byte 20", Expect::Corrupt, flip_at([](std::size_t) { return 20; })},
      {"flip byte 39", Expect::Corrupt, flip_at([](std::size_t) { return 39; })},
      {"flip middle", Expect::Corrupt, flip_at([](std::size_t n) { return n / 2; })},
      {"flip last 33rd", Expect::Corrupt, flip_at([](std::size_t n) { return n - 33; })},
      {"flip last", Expect::Corrupt, flip_at([](std::size_t n) { return n - 1; })},
      {"truncate to 0", Expect::Corrupt, truncate_to([](std::size_t) { return 0; })},
      {"truncate to 1", Expect::Corrupt, truncate_to([](std::size_t) { return 1; })},
      {"truncate to 32", Expect::Corrupt, truncate_to([](std::size_t) { return 32; })},
      {"truncate by 1", Expect::Corrupt, truncate_to([](std::size_t n) { return n - 1; })},
      {"extend by 1 byte", Expect::Corrupt, extend([](const std::string&) { return std::string(1, '\0'); })},
      {"extend by 1 MiB", Expect::Corrupt, extend([](const std::string&) { return std::string(1 << 20, 'x'); })},
      {"duplicated", Expect::Corrupt, extend([](const std::string& bytes) { return bytes; })},
      {"another object's bytes copied", Expect::Corrupt,
       [](const std::string& path, const std::string& other) { replace_file(path, test::read_file(other)); }},
      {"another object's file hard-linked", Expect::Corrupt,
       [](const std::string& path, const std::string& other) {
         // The linked file is a sound object, but of another identity. Well-formed bytes are
         // therefore not enough, and the check must hold the contents against the id that the path
         // stands for. The old name goes first because a link cannot replace it.
         fs::remove(path);
         fs::create_hard_link(other, path);
       }},
      {"symlink to another object", Expect::NotRegular,
       symlink_to([](const std::string&, const std::string& other) { return other; })},
      {"dangling symlink", Expect::NotRegular,
       symlink_to([](const std::string& path, const std::string&) { return path + ".gone"; })},
      {"symlink loop", Expect::NotRegular,
       symlink_to([](const std::string& path, const std::string&) { return path; })},
      {"symlink to /etc/passwd", Expect::NotRegular,
       symlink_to([](const std::string&, const std::string&) { return "/etc/passwd"; })},
      {"directory", Expect::NotRegular,
       [](const std::string& path, const std::string&) {
         fs::remove(path);
         fs::create_directory(path);
       }},
      {"FIFO", Expect::NotRegular,
       [](const std::string& path, const std::string&) {
         fs::remove(path);
         // The assertion leaves the lambda only, which is allowed because the lambda returns
         // nothing. Opening a FIFO for reading normally blocks until a writer comes, so a check
         // that opened this path plainly would hang instead of giving a finding.
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       }},
      {"mode 000", Expect::Corrupt,
       [](const std::string& path, const std::string&) {
         // Permissions belong to the file and not to its name. Without this rewrite the
         // hard-linked template would lose its mode too, and later tests could no longer read the
         // object.
         replace_file(path, test::read_file(path));
         fs::permissions(path, fs::perms::none);
       }},
      {"removed", Expect::Missing, [](const std::string& path, const std::string&) { fs::remove(path); }},
  };
  return damages;
}

// Each kind listed here needs a case in referenced() and at least two stored objects in the
// template, since some damages put another object of the same kind in the target's place.
constexpr id::ObjectKind kDamagedKinds[] = {id::ObjectKind::Blob,         id::ObjectKind::Tree,
                                            id::ObjectKind::Checkpoint,   id::ObjectKind::Event,
                                            id::ObjectKind::IntegrationPlan, id::ObjectKind::ConflictSet};

// Every damage of one object file, for each kind: the exact finding about
// the file, every other finding a consequence of the same object, the
// report not ok, and nothing written.
TEST_F(FsckCopy, EveryDamageOfAnObjectFileIsReportedExactly) {
  // Kept apart because root_ changes with each row; every copy is made from this undamaged
  // repository, so damages do not add up.
  const std::string pristine_root = root_;
  for (const id::ObjectKind kind : kDamagedKinds) {
    for (const FileDamage& damage : file_damages()) {
      SCOPED_TRACE(std::string(id::as_str(kind)) + ": " + damage.name);
      if (damage.name == "mode 000" && ::geteuid() == 0) continue;  // root reads any mode
      // The directory takes the kind and the row's index, so the fourth damage of a kind ends in
      // -3. The damage names would not do as path components, since one of them contains slashes.
      root_ = base_ + "/" + std::string(id::as_str(kind)) + "-" + std::to_string(&damage - file_damages().data());
      test::copy_repository_tree(pristine_root, root_);
      const repository::Repository repo = open();
      const id::ObjectId target = referenced(kind);
      const std::string path = repo.objects.object_path(target);
      std::string other;
      // Any stored object of the kind other than the target will do; the loop keeps the last one
      // listed. The listing comes before the damage, so it shows the sound repository.
      const std::vector<id::ObjectId> stored = repo.objects.list_ids(kind).value();
      for (const id::ObjectId& id : stored)
        if (id != target) other = repo.objects.object_path(id);
      ASSERT_FALSE(other.empty());
      damage.apply(path, other);
      // Read after the damage and before the check. The assertion that follows shows that the
      // damage is real: if the store still accepted the file, there would be no message to expect
      // and the row would prove nothing.
      const std::optional<std::string> verdict =
          damage.expect == Expect::Corrupt ? store_verdict(repo, target, path) : std::nullopt;
      if (damage.expect == Expect::Corrupt) {
        ASSERT_TRUE(verdict.has_value());
      }

      // Taken after the damage and after the store's read, so that the check alone lies between
      // the two states compared.
      const std::string before = test::tree_state(root_);
      const FsckReport report = check(repo).value();
      EXPECT_EQ(test::tree_state(root_), before) << "fsck wrote something";
      EXPECT_FALSE(report.ok);

      std::optional<FsckIssue> expected;
      switch (damage.expect) {
        case Expect::Corrupt:
          expected = FsckIssue{FsckIssueKind::CorruptObject, target, fsck_path(path), *verdict};
          break;
        case Expect::NotRegular:
          // A layout finding concerns a place and not an object, so it carries the path and no
          // object id, even though the file name spells out an id.
          expected = FsckIssue{FsckIssueKind::InvalidLayout, std::nullopt, fsck_path(path),
                               "object path is not a regular file"};
          break;
        case Expect::Missing: break;
      }
      if (expected) {
        // The whole finding is compared, with kind, object, path and message, so a right kind with
        // a wrong message does not pass.
        EXPECT_NE(std::find(report.issues.begin(), report.issues.end(), *expected), report.issues.end())
            << describe(*expected) << "\nnot in:\n"
            << describe(report);
      }
      bool names_missing = false;
      for (const FsckIssue& issue : report.issues) {
        // A finding can point at the target in three ways: as its object, by its file's path, or
        // inside the message, as when a referrer reports what it misses. History findings are let
        // through without this test because they may name the Event at which the replay stopped
        // instead of the damaged object.
        const bool about_target = issue.object_id == target || issue.path == fsck_path(path) ||
                                  issue.message.find(target.to_string()) != std::string::npos;
        EXPECT_TRUE(about_target || issue.kind == FsckIssueKind::InvalidHistory) << describe(issue);
        if (issue.kind == FsckIssueKind::MissingReference && issue.message.find(target.to_string()) != std::string::npos)
          names_missing = true;
        // A damaged Event stops the replay: there is no history finding.
        if (kind == id::ObjectKind::Event && damage.expect == Expect::Corrupt) {
          EXPECT_NE(issue.kind, FsckIssueKind::InvalidHistory) << describe(issue);
        }
      }
      // Asked of each damage, not just of removal: an object whose file is corrupt or not regular
      // counts as missing for the objects that name it.
      EXPECT_TRUE(names_missing) << "the referrer's missing reference\n" << describe(report);
    }
  }
}

// Compares three counts made in different ways: the report's, the store's listing of each kind,
// and a plain walk over the directory.
TEST_F(FsckCopy, AHealthyRepositoryCountsEveryObjectFile) {
  const repository::Repository repo = open();
  const FsckReport report = check(repo).value();
  EXPECT_TRUE(report.ok) << describe(report);
  std::uint64_t files = 0;
  // Codes run from 1 up to the count, so a new kind is covered without a change here, and the test
  // fails until the template stores an object of it.
  for (std::uint8_t code = 1; code <= id::kObjectKindCount; ++code) {
    const auto kind = static_cast<id::ObjectKind>(code);
    const std::uint64_t stored = repo.objects.list_ids(kind).value().size();
    EXPECT_EQ(report.count(kind), stored) << id::as_str(kind);
    EXPECT_GT(stored, 0u) << "the template holds no " << id::as_str(kind);
    files += stored;
  }
  std::uint64_t counted = 0;
  // This walk ignores names and kinds. A regular file that no kind's listing shows, such as a
  // leftover beside the objects, would make counted larger than files.
  for (const auto& entry : fs::recursive_directory_iterator(objects()))
    if (entry.is_regular_file()) ++counted;
  EXPECT_EQ(counted, files);
  EXPECT_EQ(report.objects_checked, files);
  EXPECT_EQ(report.valid_objects, files);
}

// Object files are read shard by shard on several threads: damage in many
// shards and kinds at once gives the report a single thread gives, every
// finding in the same place, and each damaged file is found.
TEST_F(FsckCopy, DamageInManyShardsIsReportedAsOneThreadReportsIt) {
  const repository::Repository repo = open();
  std::vector<id::ObjectId> damaged;
  std::set<std::string> shards;
  for (const id::ObjectKind kind : kDamagedKinds) {
    damaged.push_back(referenced(kind));
    // A key joins the kind's name and the first two hex digits, such as blob3f. The shards of the
    // six referenced objects are entered first, so the Blobs added below lie in shards not yet
    // damaged.
    shards.insert(std::string(id::as_str(kind)) + id::encode_hex(damaged.back().digest).substr(0, 2));
  }
  const std::vector<id::ObjectId> blobs = repo.objects.list_ids(id::ObjectKind::Blob).value();
  for (const id::ObjectId& id : blobs) {
    // The insertion reports false when the shard is already in the set, and the Blob is passed
    // over. At most four are added, which makes 6 + 4 = 10 damaged files; with fewer distinct
    // shards the test still holds with fewer files.
    if (!shards.insert("blob" + id::encode_hex(id.digest).substr(0, 2)).second) continue;
    damaged.push_back(id);
    if (damaged.size() == std::size(kDamagedKinds) + 4) break;
  }
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const std::string path = repo.objects.object_path(damaged[i]);
    const std::string bytes = test::read_file(path);
    // Objects at even places get a flipped byte at unchanged length, and those at odd places lose
    // their last byte, so both sorts of damage are spread over the shards.
    replace_file(path, i % 2 == 0 ? flipped(bytes, bytes.size() / 2) : bytes.substr(0, bytes.size() - 1));
  }

  // The thread count lasts as long as the pool object, which therefore needs a name: an unnamed
  // temporary would be gone before the check began. The repository is opened anew for each report.
  const auto report_on = [&](std::size_t threads) {
    const thread_pool::ScopedThreadCount pool(threads);
    return check(open()).value();
  };
  // The single-threaded report is first held against the expected findings. Without that, the
  // comparison below could pass on two reports that both miss the damage.
  const FsckReport alone = report_on(1);
  for (const id::ObjectId& id : damaged) {
    const FsckIssue expected{FsckIssueKind::CorruptObject, id, fsck_path(repo.objects.object_path(id)),
                             *store_verdict(repo, id, repo.objects.object_path(id))};
    EXPECT_NE(std::find(alone.issues.begin(), alone.issues.end(), expected), alone.issues.end())
        << describe(expected) << "\nnot in:\n"
        << describe(alone);
  }
  // Threads may interleave differently each time, so the comparison is made more than once. The
  // texts show any difference in order, and the counts are compared separately because the texts
  // leave them out.
  for (int round = 0; round < 3; ++round) {
    const FsckReport shared = report_on(thread_pool::kMaxThreads);
    EXPECT_EQ(describe(shared), describe(alone));
    EXPECT_EQ(shared.objects_checked, alone.objects_checked);
    EXPECT_EQ(shared.valid_objects, alone.valid_objects);
    EXPECT_EQ(shared.by_kind, alone.by_kind);
  }
}

// Damage to the namespace itself: the finding at the entry, exactly.
TEST_F(FsckCopy, LayoutDamageIsReportedAtItsPath) {
  const std::string pristine_root = root_;
  const id::ObjectId blob = referenced(id::ObjectKind::Blob);
  const std::string hex = id::encode_hex(blob.digest);
  // apply receives the objects directory of a fresh copy and returns the path at which the finding
  // must stand, which for some rows is known only once the damage is done.
  struct Row {
    std::string name;
    std::function<std::string(const std::string& objects)> apply;  // gives the path of the finding
    std::string message;
  };
  const std::vector<Row> rows = {
      {"junk file in objects",
       [](const std::string& o) { test::write_file(o + "/junk", "x"); return o + "/junk"; },
       "unexpected entry in objects directory"},
      {"junk file in a kind directory",
       [](const std::string& o) { test::write_file(o + "/blob/junk", "x"); return o + "/blob/junk"; },
       "unexpected object namespace component"},
      {"v2 beside v1",
       [](const std::string& o) { fs::create_directory(o + "/tree/v2"); return o + "/tree/v2"; },
       "unexpected object namespace component"},
      {"junk file in v1",
       [](const std::string& o) { test::write_file(o + "/tree/v1/junk", "x"); return o + "/tree/v1/junk"; },
       "unexpected object namespace component"},
      {"junk file in b3",
       [](const std::string& o) { test::write_file(o + "/tree/v1/b3/junk", "x"); return o + "/tree/v1/b3/junk"; },
       "invalid object fanout directory name"},
      {"file in place of a fan-out directory",
       [&](const std::string& o) {
         // Tries the two-digit names in order until one is free: 26 gives 1a, since 26 / 16 is 1
         // and 26 % 16 is 10. The name is thus a valid shard name, and the only thing wrong is
         // that a file stands there. At least one of the 256 names must be unused.
         for (int i = 0;; ++i) {
           const std::string name = {"0123456789abcdef"[i / 16], "0123456789abcdef"[i % 16]};
           const std::string p = o + "/blob/v1/b3/" + name;
           if (fs::exists(p)) continue;
           test::write_file(p, "x");
           return p;
         }
       },
       "object namespace path is not a real directory"},
      {"fan-out in upper case",
       [&](const std::string& o) {
         const std::string from = o + "/blob/v1/b3/" + hex.substr(0, 2);
         std::string upper = hex.substr(0, 2);
         for (char& c : upper) c = static_cast<char>(std::toupper(c));
         // If both digits are decimal, as in 42, upper case changes nothing and the name would be
         // that of the existing shard. G0 is then used, which is no hex number at all.
         if (upper == hex.substr(0, 2)) upper = "G0";
         fs::create_directory(o + "/blob/v1/b3/" + upper);
         return o + "/blob/v1/b3/" + upper;
       },
       "invalid object fanout directory name"},
      {"fan-out of three digits",
       [](const std::string& o) { fs::create_directory(o + "/blob/v1/b3/abc"); return o + "/blob/v1/b3/abc"; },
       "invalid object fanout directory name"},
      {"file name in upper case",
       [&](const std::string& o) {
         // The new file stands beside the real object, which stays as it was, so the odd name is
         // the whole of the damage.
         std::string name = hex.substr(2);
         for (char& c : name) c = static_cast<char>(std::toupper(c));
         const std::string p = o + "/blob/v1/b3/" + hex.substr(0, 2) + "/" + name;
         test::write_file(p, "x");
         return p;
       },
       "invalid object filename"},
      {"file name one digit long",
       [&](const std::string& o) {
         // One digit more than the 62 of a proper name, while every character is still a valid hex
         // digit, so the length alone must give it away.
         const std::string p = o + "/blob/v1/b3/" + hex.substr(0, 2) + "/" + hex.substr(2) + "0";
         test::write_file(p, "x");
         return p;
       },
       "invalid object filename"},
      {"shard replaced by a symbolic link",
       [&](const std::string& o) {
         const std::string p = o + "/blob/v1/b3/" + hex.substr(0, 2);
         // The shard moves out of the objects directory and the link leads to its intact contents.
         // A check that followed the link would find every object in it sound, so this finding
         // depends on looking at the entry itself.
         fs::rename(p, o + "/../tmp/moved");
         fs::create_directory_symlink(o + "/../tmp/moved", p);
         return p;
       },
       "object namespace path is not a real directory"},
      {"kind directory replaced by a symbolic link",
       [](const std::string& o) {
         // The same for a whole kind: the directory behind the link still holds the Lease that the
         // template stored.
         fs::rename(o + "/lease", o + "/../tmp/lease");
         fs::create_directory_symlink(o + "/../tmp/lease", o + "/lease");
         return o + "/lease";
       },
       "object namespace path is not a real directory"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    root_ = base_ + "/layout-" + std::to_string(n++);
    test::copy_repository_tree(pristine_root, root_);
    // root_ already names the new copy here, so objects() gives the directory of this row.
    const std::string at = row.apply(objects());
    const std::string before = test::tree_state(root_);
    const FsckReport report = check(open()).value();
    EXPECT_EQ(test::tree_state(root_), before);
    EXPECT_FALSE(report.ok);
    const FsckIssue expected{FsckIssueKind::InvalidLayout, std::nullopt, fsck_path(at), row.message};
    ASSERT_FALSE(report.issues.empty());
    EXPECT_EQ(report.issues.front(), expected) << describe(report);
    // Findings of other kinds may follow, for objects behind a replaced directory can no longer be
    // reached by those that name them. The layout fault itself must appear once, not again at each
    // level below it.
    EXPECT_EQ(std::count_if(report.issues.begin(), report.issues.end(),
                            [](const FsckIssue& i) { return i.kind == FsckIssueKind::InvalidLayout; }),
              1)
        << describe(report);
  }
}

// One finding of each kind in one repository: layout first, then corrupt
// objects, missing references, graph faults and history last; inside a
// kind, findings without an object first, then by identity.
TEST_F(FsckCopy, FindingsOfEveryKindComeInTheirOrder) {
  // Each step below plants one fault in the same copy: a stray file, a flipped Blob that its
  // referrers then miss, a symlink entry with an empty target, and an Event that the history
  // rejects.
  const repository::Repository repo = open();
  test::write_file(objects() + "/junk", "x");
  const id::ObjectId blob = referenced(id::ObjectKind::Blob);
  const std::string blob_path = repo.objects.object_path(blob);
  replace_file(blob_path, flipped(test::read_file(blob_path), 40));
  // An empty Blob is a valid object and is stored without complaint. It becomes a fault only
  // through the Tree below, which names it as the target of a symbolic link; this makes it a graph
  // finding and not a corrupt object.
  const id::ObjectId empty = repo.objects.put(object::Object(object::Blob{""})).value().id;
  const id::ObjectId linking = repo.objects
                                   .put(object::Object(object::Tree::make({object::TreeEntry::make(
                                                                              "l", object::EntryKind::Symlink, false, empty)
                                                                              .value()})
                                                           .value()))
                                   .value()
                                   .id;
  // A second start of a started Run.
  const history::Event again = shared_template().road.lab.lab.make_event(
      history::RunStarted{shared_template().road.one},
      ledger::test::Emit().actor(shared_template().road.alice).digest(digest::Digest{}).parents({shared_template().road.main}));
  // The Event is stored in this test's copy only. In the shared template it would give a history
  // finding to every test that runs later.
  repo.objects.put(object::Object(again)).value();

  const FsckReport report = check(repo).value();
  ASSERT_FALSE(report.ok);
  // Neighbours of the same kind are folded into one entry, so layout, corrupt, corrupt, missing
  // becomes layout, corrupt, missing. A kind that came back later would appear twice, so the
  // comparison shows grouping as well as order.
  std::vector<FsckIssueKind> kinds;
  for (const FsckIssue& issue : report.issues)
    if (kinds.empty() || kinds.back() != issue.kind) kinds.push_back(issue.kind);
  EXPECT_EQ(kinds, (std::vector<FsckIssueKind>{FsckIssueKind::InvalidLayout, FsckIssueKind::CorruptObject,
                                               FsckIssueKind::MissingReference, FsckIssueKind::InvalidGraph,
                                               FsckIssueKind::InvalidHistory}))
      << describe(report);
  EXPECT_EQ(report.issues.front(), (FsckIssue{FsckIssueKind::InvalidLayout, std::nullopt,
                                              fsck_path(objects() + "/junk"), "unexpected entry in objects directory"}));
  // The finding is laid to the Tree that holds the entry, not to the Blob, which is named in the
  // message only.
  const FsckIssue graph{FsckIssueKind::InvalidGraph, linking, std::nullopt,
                        "symlink entry references target Blob " + empty.to_string() +
                            " that is empty, contains NUL, or exceeds 1023 bytes"};
  EXPECT_NE(std::find(report.issues.begin(), report.issues.end(), graph), report.issues.end()) << describe(report);
  // Every Tree and Checkpoint naming the flipped Blob is reported, in
  // identity order.
  std::vector<id::ObjectId> referrers;
  for (const FsckIssue& issue : report.issues)
    if (issue.kind == FsckIssueKind::MissingReference) referrers.push_back(*issue.object_id);
  ASSERT_FALSE(referrers.empty());
  // Equal neighbours count as sorted, so an object with several missing references may appear more
  // than once.
  EXPECT_TRUE(std::is_sorted(referrers.begin(), referrers.end()));
  EXPECT_EQ(report.issues.back().kind, FsckIssueKind::InvalidHistory);
}

// A stale, truncated or forged query index is no authority: the verdict is
// the same with it as without it, on a sound repository and a damaged one.
TEST_F(FsckCopy, TheQueryIndexChangesNoVerdict) {
  const std::string index = root_ + "/.quorl/index.db";
  // The index is put in place before the repository is opened, so both the opening and the check
  // meet it. Without a value the file is just removed, which gives the verdict to compare with.
  const auto verdict_with = [&](const std::optional<std::string>& bytes) {
    fs::remove(index);
    if (bytes) test::write_file(index, *bytes, 0644);
    return check(open()).value();
  };
  // Read before the first call of verdict_with, which removes the file. If the copy has no index,
  // this is an empty string, and the first two variants below are empty files.
  const std::string installed = fs::exists(index) ? test::read_file(index) : std::string();
  // The sound round must come first: both rounds use the same copy, and the damage done in the
  // second stays.
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "sound");
    if (damaged) {
      const std::string path = open().objects.object_path(referenced(id::ObjectKind::Checkpoint));
      replace_file(path, flipped(test::read_file(path), 50));
    }
    const FsckReport without = verdict_with(std::nullopt);
    EXPECT_EQ(without.ok, !damaged);
    // The length 22 is given because the text contains a NUL: 15 characters, the NUL and 6 more.
    // Without it the string would end before the forged part. The other variants are the real
    // index, its first half and a block of 0xff bytes.
    for (const std::string& bytes : {installed, installed.substr(0, installed.size() / 2),
                                     std::string("SQLite format 3\0forged", 22), std::string(4096, '\xff')})
      EXPECT_EQ(verdict_with(bytes), without);
  }
}

// An Event that decodes and verifies but that history cannot accept is
// one history finding naming it, with the replay's reason.
TEST(FsckHistory, AnInconsistentEventIsAHistoryFinding) {
  ledger::test::HistoryLab lab;
  const auto b = lab.basics();
  // A run that basics() has already started gets a second start. The Event itself is well formed,
  // so only the replay, which knows what came before, can object to it.
  const id::ObjectId again = lab.emit(history::RunStarted{b.run});
  // Comes after the last emit, so that the second start is among the stored Events.
  lab.store_events();
  const FsckReport report = fsck(lab.repo()).value();
  // Exactly one finding: the Event must not also be reported as corrupt or as a fault of the
  // graph.
  ASSERT_EQ(report.issues.size(), 1u) << describe(report);
  EXPECT_EQ(report.issues[0].kind, FsckIssueKind::InvalidHistory);
  EXPECT_EQ(report.issues[0].object_id, again);
  EXPECT_EQ(report.issues[0].path, std::nullopt);
  EXPECT_EQ(report.issues[0].message, "Run " + b.run.id().to_string() + " has more than one start Event") << describe(report);
}

// The replay of history takes the objects the object pass verified instead
// of reading them again; an object the pass found damaged is read by the
// replay itself. Whatever the damage, the history findings are those of the
// replay alone (which reads everything), for a history long enough to be
// read ahead.
TEST(FsckHistory, DamagedObjectsTheReplayNeedsGiveTheReplaysOwnVerdict) {
  ledger::test::HistoryLab lab;
  const auto b = lab.basics();
  std::vector<history::RunId> runs;
  std::vector<history::ChangeId> changes;
  // Each round adds a Change and the Run that names it, with one Event for each, so 80 Events
  // follow those of basics(). The cases below pick runs[30] and changes[35], so the number of
  // rounds must stay above 35.
  for (int i = 0; i < 40; ++i) {
    changes.push_back(lab.change(b.actor, "objective " + std::to_string(i)));
    lab.emit(history::ChangeCreated{changes.back()});
    runs.push_back(lab.run(changes.back(), b.actor, b.base));
    lab.emit(history::RunStarted{runs.back()});
  }
  lab.store_events();
  const repository::Repository& pristine = lab.repo();
  const std::string tree = pristine.objects.read(b.base).value().get<object::Checkpoint>()->root().to_string();
  // A Blob of the base Checkpoint: its facts are handed to the replay's
  // inspections when the pass verified it, and read by them when not.
  const id::ObjectId blob = [&] {
    const object::Object root = pristine.objects.read(id::ObjectId::parse(tree).value()).value();
    // Looks at the entries of the root Tree only and takes the first file; a file in a
    // subdirectory would not be found.
    for (const object::TreeEntry& entry : root.get<object::Tree>()->entries())
      if (entry.kind() == object::EntryKind::File) return entry.object();
    ADD_FAILURE() << "the base Tree holds no file";
    return id::ObjectId{};
  }();
  // Stored once in the pristine repository, before any copy is made. The case that uses it reads
  // the bytes from there, whichever copy it is damaging.
  const std::string other_blob_path = pristine.objects.object_path(lab.blob("another Blob"));

  const auto flip = [](const std::string& path) {
    const std::string bytes = test::read_file(path);
    replace_file(path, flipped(bytes, bytes.size() / 2));
  };
  const auto remove = [](const std::string& path) { fs::remove(path); };
  // One damaged object per case. The function is given the object's path in that case's copy and,
  // like replace_file, must leave the file shared with the pristine repository as it is.
  struct Case {
    std::string name;
    id::ObjectId target;
    std::function<void(const std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"base Checkpoint flipped", b.base, flip},
      {"base Checkpoint removed", b.base, remove},
      {"base Tree flipped", id::ObjectId::parse(tree).value(), flip},
      {"a base Blob flipped", blob, flip},
      {"a base Blob removed", blob, remove},
      {"a base Blob truncated", blob, [](const std::string& path) { replace_file(path, test::read_file(path).substr(0, 40)); }},
      {"a base Blob holding another Blob's bytes", blob,
       [&](const std::string& path) { replace_file(path, test::read_file(other_blob_path)); }},
      {"a late Run flipped", runs[30].id(), flip},
      {"a late Run removed", runs[30].id(), remove},
      {"a late Change flipped", changes[35].id(), flip},
      {"the Actor flipped", b.actor.id(), flip},
  };
  int copies = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A sibling of the pristine repository and so on the same file system, which the hard links of
    // the copy need.
    const std::string root = fs::path(pristine.root).parent_path() / ("fsck-history-" + std::to_string(++copies));
    test::copy_repository_tree(pristine.root, root);
    const repository::Repository repo = repository::Repository::open_root(root).value();
    c.damage(repo.objects.object_path(c.target));

    // The replay alone sets the standard, run on the same damaged copy as the full check.
    // Requiring exactly one issue proves that the damage lies on the replay's way; a case it never
    // met would compare nothing.
    const std::vector<ledger::HistoryValidationIssue> alone = ledger::validate_authoritative_history(repo).value();
    ASSERT_EQ(alone.size(), 1u) << "the damage is one the replay meets";
    const FsckReport report = fsck(repo).value();
    // The check's history findings are turned back into the replay's form, with the message as
    // reason and the object as Event, so both can be compared field by field. Corrupt objects and
    // missing references also appear in the report and are left aside here.
    std::vector<ledger::HistoryValidationIssue> shared;
    for (const FsckIssue& issue : report.issues)
      if (issue.kind == FsckIssueKind::InvalidHistory) shared.push_back({issue.message, issue.object_id});
    ASSERT_EQ(shared.size(), 1u) << describe(report);
    EXPECT_EQ(shared[0].reason, alone[0].reason);
    EXPECT_EQ(shared[0].event_id, alone[0].event_id);
    EXPECT_EQ(fsck(repo).value(), report) << "a second check gives the same report";
    fs::remove_all(root);
  }
}

// A kind directory in a repository older than its kind is a layout finding
// and is not entered; a format-1 repository replays no history.
TEST(FsckFormats, AKindDirectoryBelowItsFormatIsALayoutFinding) {
  // Each format is one below the one its message asks for, such as 1 where 2 is required, so a
  // limit that was off by one would let a row through.
  const struct {
    std::uint32_t format;
    std::string kind;
    std::string message;
  } rows[] = {
      {1, "event", "history object namespace requires repository format 2"},
      {2, "lease", "Lease object namespace requires repository format 3"},
      {3, "intent", "Intent Reservation object namespace requires repository format 4"},
      {4, "evidence", "Evidence object namespace requires repository format 5"},
      {6, "capture-policy", "Capture Policy object namespace requires repository format 7"},
      {8, "selection-decision", "provenance object namespace requires repository format 9"},
      {9, "conflict-set", "integration object namespace requires repository format 10"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    test::TempDir dir("quorl-fsck-format");
    const std::string root = repository::test_support::make_repository(dir.path() + "/repo");
    // The marker is rewritten after the repository is made, and the kind directory is added by
    // hand, which leaves a repository that claims an older format than its contents need.
    test::write_file(root + "/.quorl/format", ledger::test::format_marker(row.format));
    fs::create_directories(root + "/.quorl/objects/" + row.kind + "/v1/b3/00");
    // The path has the shape of a real object file, with a shard of two digits and a name of 62.
    // If the directory were entered, this file would be counted and found corrupt; the single
    // finding and the count of zero show that it was not.
    test::write_file(root + "/.quorl/objects/" + row.kind + "/v1/b3/00/" + std::string(62, '0'), "not read");
    const repository::Repository repo = repository::Repository::open_root(root).value();
    const FsckReport report = fsck_authority_impl(repo, nullptr).value();
    EXPECT_EQ(report.issues,
              (std::vector<FsckIssue>{{FsckIssueKind::InvalidLayout, std::nullopt,
                                       fsck_path(root + "/.quorl/objects/" + row.kind), row.message}}));
    EXPECT_EQ(report.objects_checked, 0u);
  }
}

// Damaged receipts are one layout finding of the command's check, never of
// the authority check migration runs.
TEST_F(FsckCopy, DamagedReceiptsAreOneOperationalFinding) {
  const std::string receipts = root_ + "/.quorl/local-operations";
  // Succeeds as well when the copy already has the directory, so the test does not depend on
  // whether the template left receipts.
  fs::create_directories(receipts);
  test::write_file(receipts + "/junk", "x", 0600);
  const repository::Repository repo = open();
  const FsckReport report = fsck(repo).value();
  ASSERT_EQ(report.issues.size(), 1u) << describe(report);
  EXPECT_EQ(report.issues[0].kind, FsckIssueKind::InvalidLayout);
  EXPECT_EQ(report.issues[0].object_id, std::nullopt);
  EXPECT_EQ(report.issues[0].path, fsck_path(receipts));
  // Only the beginning is fixed, because the rest of the message carries the detail of what was
  // wrong inside the directory.
  EXPECT_TRUE(report.issues[0].message.starts_with("invalid operational retry-receipt namespace: "))
      << report.issues[0].message;
  // The stray file is still in place: the same repository that the command's check has just
  // faulted must pass the authority check.
  const ledger::HistoryLock lock = ledger::lock_repository_control_with(repo, true).value();
  EXPECT_TRUE(fsck_authority_locked(repo, lock).value().ok);
}

// Objects published while the walk runs: a Tree the walk finds whose Blob
// was published after the Blobs were listed is read through the store.
TEST_F(FsckCopy, AnObjectPublishedAfterTheWalkPassedIsReadThroughItsReferrer) {
  const repository::Repository repo = open();
  bool published = false;
  id::ObjectId late{};
  unix_fs::fault::observe_reads([&](unix_fs::fault::ReadStep step, std::string_view name) {
    // The opening of the directory named tree marks the moment when the walk has finished listing
    // the Blobs and has not yet listed the Trees. Publishing there makes the new Tree visible to
    // the walk and leaves its Blob out of the earlier list.
    if (published || step != unix_fs::fault::ReadStep::OpenDir || name != "tree") return;
    // Set before the writes, because storing objects may open a directory of the same name, and
    // the callback would then enter itself again.
    published = true;
    // The Blob goes first, so there is no moment at which a stored Tree names an object that does
    // not exist yet.
    late = repo.objects.put(object::Object(object::Blob{"published late"})).value().id;
    repo.objects
        .put(object::Object(
            object::Tree::make({object::TreeEntry::make("late", object::EntryKind::File, false, late).value()}).value()))
        .value();
  });
  const FsckReport report = check(repo).value();
  // The callback holds references to locals of this test, so it must be gone before they are. It
  // is removed ahead of the assertion below, which can leave the function early.
  unix_fs::fault::observe_reads({});
  ASSERT_TRUE(published);
  EXPECT_TRUE(report.ok) << describe(report);
  // The list is taken after the check and so includes the late Blob; equal numbers show that the
  // check counted it even though its own listing had missed it.
  EXPECT_EQ(report.count(id::ObjectKind::Blob), repo.objects.list_ids(id::ObjectKind::Blob).value().size());
  EXPECT_EQ(report.valid_objects, report.objects_checked);
}

// Twenty writers publishing objects while the check runs: a sound
// repository gives no finding, and every check ends.
TEST_F(FsckCopy, ConcurrentWritersCauseNoFinding) {
  std::vector<pid_t> writers;
  for (int w = 0; w < 20; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child opens the repository for itself and leaves through _exit on each path, so it
      // runs neither the rest of the test nor the exit handler that removes the scratch directory.
      // The codes 2 to 5 tell which step failed.
      auto opened = repository::Repository::open_root(root_);
      if (!opened) ::_exit(2);
      for (int i = 0; i < 40; ++i) {
        // The text differs for each writer and round, so each Blob is a new object, and so are the
        // Tree and Checkpoint built on it: 20 writers with 40 rounds of 3 objects make 2400. Each
        // object is stored before the one that names it; the other way round, a check could
        // rightly report a missing reference.
        const std::string content = "writer " + std::to_string(w) + " object " + std::to_string(i);
        auto blob = opened->objects.put(object::Object(object::Blob{content}));
        if (!blob) ::_exit(3);
        auto tree = opened->objects.put(object::Object(
            object::Tree::make({object::TreeEntry::make("f", object::EntryKind::File, false, blob->id).value()})
                .value()));
        if (!tree) ::_exit(4);
        auto checkpoint = opened->objects.put(object::Object(object::Checkpoint::make(tree->id, {}).value()));
        if (!checkpoint) ::_exit(5);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  for (int round = 0; round < 5; ++round) {
    const FsckReport report = check(open()).value();
    EXPECT_TRUE(report.ok) << describe(report);
  }
  // Each child is waited for, so none outlives the test and its directory. A child killed by a
  // signal fails the WIFEXITED part, and the raw status is printed to tell the cases apart.
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // A last check with all writers gone, over everything they published.
  EXPECT_TRUE(check(open()).value().ok);
}

// A process or system out of descriptors or memory says nothing about what
// it was opening: at every opening step of the check, each such failure
// ends the check with an I/O failure or leaves its answer unchanged, never
// a finding.
TEST_F(FsckCopy, ResourceExhaustionIsNeverAFinding) {
  namespace fault = unix_fs::fault;
  // Held in an optional so that each run can put a newly opened repository in its place while
  // answer goes on referring to the same variable.
  std::optional<repository::Repository> repo;
  // Folds the three outcomes into one text: an error as its code and message, a clean report as
  // ok, and anything else as the list of findings. The tests below tell them apart by how the text
  // begins.
  const auto answer = [&] {
    auto report = check(*repo);
    if (!report) return std::string(report.error().code()) + " " + report.error().message();
    return report->ok ? std::string("ok") : "findings:\n" + describe(*report);
  };
  repo.emplace(open());
  // A plan with nothing set fails no step and serves to count how many there are; that number then
  // bounds the loop.
  const fault::ArmedRun counted = fault::run_armed(fault::ReadPlan{}, std::nullopt, answer);
  ASSERT_EQ(counted.answer, "ok");
  // Guards against a count near zero, with which the loop below would test next to nothing and
  // still pass.
  ASSERT_GT(counted.planned_read_steps, 10u);
  for (std::uint64_t n = 1; n <= counted.planned_read_steps; ++n) {
    for (const int error : {EMFILE, ENFILE, ENOMEM}) {
      // EMFILE is tried at each step and the other two errors at every fifth, so 20 steps would
      // take 20 + 4 + 4 = 28 runs.
      if (error != EMFILE && n % 5 != 0) continue;
      SCOPED_TRACE("opening step " + std::to_string(n) + " failed with " + std::to_string(error));
      // Opened outside run_armed, so the steps of opening the repository are neither counted nor
      // failed.
      repo.emplace(open());  // each call on a repository opened anew
      const fault::ArmedRun run = fault::run_armed(fault::ReadPlan{.nth = n, .error = error}, std::nullopt, answer);
      EXPECT_TRUE(run.answer == "ok" || run.answer.starts_with("IO_ERROR ")) << run.answer;
    }
  }
}

TEST(FsckPath, DisplaysPrintableUtf8AsItselfAndEscapesEveryOtherByte) {
  // The second and third rows belong together: a backslash stays single in a path that needs no
  // escape and is doubled once some byte is escaped. The last row is valid UTF-8, but for a
  // control character, so its two bytes are escaped one by one.
  const struct {
    std::string bytes;
    std::string display;
  } rows[] = {
      {"/r/.quorl/objects/blob", "/r/.quorl/objects/blob"},
      {"/r/caf\xc3\xa9\\x", "/r/caf\xc3\xa9\\x"},     // non-ASCII letters and backslashes kept
      {"/r/a\nb\\c", "/r/a\\x0ab\\\\c"},                // newline escaped, backslash doubled
      {"/r/\xff\x7f", "/r/\\xff\\x7f"},                 // not UTF-8, DEL
      {"/r/\xc2\x85", "/r/\\xc2\\x85"},                 // a C1 control
  };
  for (const auto& row : rows) {
    const FsckPath path = fsck_path(row.bytes);
    EXPECT_EQ(path.display, row.display);
    // The base64 form is taken from the raw bytes, so the exact path can be recovered whatever the
    // display form had to escape.
    EXPECT_EQ(path.bytes_base64, encoding::base64_encode(row.bytes));
  }
}

}  // namespace fsck_test
}  // namespace
}  // namespace quorl::fsck
