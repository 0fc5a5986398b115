// Crashes and failures at every write step of an append whose index is
// updated in place, SQLite's own writes of the transaction included (they
// pass through the file layer). After a crash the index beside no journal
// is the old verified one or the new one; the next command answers as the
// full path does, even the one that reads index rows without a replay, and
// an acknowledged Event is never lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "ledger/append/append.hpp"
#include "ledger/append/verified_installer.hpp"
#include "ledger/copied_records.hpp"
#include "ledger/full_history.hpp"
#include "ledger/index/delta.hpp"
#include "ledger/index/in_place_vfs.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/index_fixture.hpp"
#include "ledger/index/install.hpp"
#include "ledger/index/projection.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/index/stamp.hpp"
#include "ledger/index/verify.hpp"
#include "ledger/load/load.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/replay.hpp"
#include "support/fault.hpp"
#include "support/repository_copy.hpp"
#include "support/temp_dir.hpp"

namespace quorl::ledger::test {
namespace {
namespace in_place_crash_test {

namespace h = quorl::history;
namespace fault = unix_fs::fault;

constexpr fault::Crash kCrashModes[] = {fault::Crash::ProcessStop, fault::Crash::PowerCut};

std::vector<std::string> full_build_dump(const repository::Repository& repo, const LedgerSnapshot& s) {
  auto built = index_writer::build_full_database(
      repo.control_path,
      [&](index_writer::IndexInsertStatements& statements) { return project_snapshot(repo, s, statements); },
      [&](const sql::Connection& connection) { return verify_index_connection(repo, connection, s); });
  EXPECT_TRUE(built) << built.error().message();
  return built ? dump_database(built->handle()) : std::vector<std::string>{};
}

// The write as a command makes it: exclusive lock, the index read ahead,
// history loaded, the Event appended through the production installer.
Result<void> write_next(const std::string& root, const h::Event& event) {
  const repository::Repository repo = QUORL_TRY(repository::Repository::open_root(root));
  const HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, true));
  index_writer::read_installed_image_ahead(lock);
  LedgerSnapshot snapshot = QUORL_TRY(load_history_locked(repo));
  QUORL_CHECK(prepare_event(repo, lock, std::move(snapshot), event, verified_index_installer()));
  return {};
}

// A full history stored as objects, and the Events the swept write makes
// prepared in the lab: made once per kind. Its repository is copied aside
// as the template before the Changes of those Events are stored. The lab is
// deterministic (its nonces count, its clock ticks), so every copy of a
// kind holds the same rows.
//
// With `recorded`, the index is large enough to be hashed by subtrees and a
// first write in place leaves the proof record: the write swept takes its
// proof from the record and proves each run before changing it.
struct History {
  HistoryLab lab;
  FullHistory f = build_full_history(lab);
  quorl::test::TempDir template_dir{"quorl-in-place-template"};
  std::string template_root = template_dir.path() + "/repo";
  std::optional<h::ChangeId> first_change;
  std::optional<id::ObjectId> first;
  std::optional<h::ChangeId> next_change;
  id::ObjectId next;

  explicit History(bool recorded) {
    if (recorded)
      for (int i = 0; i < 75; ++i) lab.emit(h::ChangeCreated{lab.change(f.bob, std::string(60'000, 'r') + std::to_string(i))});
    lab.store_events();
    quorl::test::copy_repository_tree(lab.repo().root, template_root, false, true);
    if (recorded) {
      first_change = lab.change(f.bob, "the write that leaves the record");
      first = lab.emit(h::ChangeCreated{*first_change});
    }
    next_change = lab.change(f.bob, "written in place");
    next = lab.emit(h::ChangeCreated{*next_change});
  }

  // Stores in `repo` the Change `change` from the lab's repository.
  void put_change(const repository::Repository& repo, const h::ChangeId& change) {
    auto record = lab.repo().objects.read(change.id());
    ASSERT_TRUE(record) << record.error().message();
    auto stored = repo.objects.put(*record);
    EXPECT_TRUE(stored) << stored.error().message();
  }

  // Installs the index of the stored history in `repo` and stamps it; with
  // `recorded`, writes the first Event in place after it, which leaves the
  // record. With `put_changes`, stores each Change as the lab stored it in
  // its own repository: the one written first after the index is built, the
  // swept one after that.
  void install(const repository::Repository& repo, bool put_changes) {
    EXPECT_TRUE(rebuild_index(repo));
    if (first) {
      if (put_changes) put_change(repo, *first_change);
      EXPECT_TRUE(write_next(repo.root, lab.events().at(*first)));
      EXPECT_TRUE(index_writer::recorded_installed_proof(repo.control_dir)) << "no proof record to write from";
    }
    if (put_changes) put_change(repo, *next_change);
  }
};

repository::Repository copy_of_template(const History& history, const std::string& root) {
  quorl::test::copy_repository_tree(history.template_root, root, false, true);
  return repository::Repository::open_root(root).value();
}

// The history of each kind; a copy of its template with the index installed
// and stamped (and the record left, with `recorded`) and the swept Event's
// Change stored, made once: each fixture starts from a copy of it whose
// derived files are made to stand for the copy, so that neither the history
// nor its index is built once per step. And the index before and after the
// swept write.
struct Made {
  History history;
  quorl::test::TempDir installed_dir{"quorl-in-place-installed"};
  repository::Repository installed = copy_of_template(history, installed_dir.path() + "/repo");
  std::vector<std::string> old_dump;
  std::vector<std::string> new_dump;
  explicit Made(bool recorded)
      : history(recorded),
        old_dump(install(history, installed)),
        new_dump(full_build_dump(history.lab.repo(), replay_events(history.lab.repo(), history.lab.events()).value())) {}

  static std::vector<std::string> install(History& history, const repository::Repository& repo) {
    history.install(repo, true);
    return dump_file(repo.control_path + "/index.db");
  }
};

Made& made(bool recorded) {
  static std::optional<Made> kinds[2];
  std::optional<Made>& kind = kinds[recorded ? 1 : 0];
  if (!kind) kind.emplace(recorded);
  return *kind;
}

repository::Repository copy_of_installed(const Made& m, const std::string& root) {
  quorl::test::copy_repository_tree(m.installed.root, root, true, true);
  const repository::Repository repo = repository::Repository::open_root(root).value();
  reidentify_copied_records(repo);
  return repo;
}

// A copy of the installed repository, and the swept Event prepared but not
// stored: its write changes the index in place, taking its proof from the
// record with `recorded`. Each copy is shown to be stamped for itself, and
// to hold a record that stands for it, before its write is swept: a copy
// whose stamp or record failed to stand would send the write down the full
// build or the pass over the file.
struct InPlaceWrite {
  Made& m;
  quorl::test::TempDir dir{"quorl-in-place"};
  repository::Repository repo_ = copy_of_installed(m, dir.path() + "/repo");
  id::ObjectId next = m.history.next;
  const std::vector<std::string>& old_dump;
  const std::vector<std::string>& new_dump;

  explicit InPlaceWrite(bool recorded) : m(made(recorded)), old_dump(m.old_dump), new_dump(m.new_dump) {
    auto index = repo_.control_dir.open_regular_with_status(kIndexFileName);
    EXPECT_TRUE(index) << "the copy holds no index";
    if (index) {
      const std::optional<index_stamp::Stamp> stamp = index_stamp::read(index->file);
      EXPECT_TRUE(stamp && index_stamp::identifies(*stamp, index->status)) << "the copy's index is not stamped for it";
    }
    if (recorded) {
      EXPECT_TRUE(index_writer::recorded_installed_proof(repo_.control_dir)) << "no proof record stands for the copy";
    }
  }

  const EventMap& events() const { return m.history.lab.events(); }
  const repository::Repository& repo() const { return repo_; }
  std::string index_file() const { return repo().control_path + "/index.db"; }
  bool journal_exists() const {
    return std::filesystem::exists(repo().control_path + "/" + std::string(in_place_vfs::kJournalName));
  }
  bool stored() const { return repo().objects.read(next).has_value(); }
};

// The next commands answer from the history on disk with the full build's
// index and leave no journal: first the read that answers from index rows
// after checking only the meta rows and the Event catalogue (a half-written
// file it accepted would show in the dump), then the repairing read that
// replays.
void expect_next_command_answers(InPlaceWrite& w) {
  const std::size_t on_disk = w.events().size() - (w.stored() ? 0 : 1);
  {
    auto fast = query_verified_index(w.repo());
    ASSERT_TRUE(fast) << fast.error().message();
  }
  EXPECT_FALSE(w.journal_exists());
  EXPECT_EQ(dump_file(w.index_file()), w.stored() ? w.new_dump : w.old_dump);
  {
    auto query = query_index(w.repo());
    ASSERT_TRUE(query) << query.error().message();
    EXPECT_EQ(query->snapshot.events.size(), on_disk);
  }
  EXPECT_EQ(dump_file(w.index_file()), w.stored() ? w.new_dump : w.old_dump);
}

ino_t inode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The steps of each kind one write of `events.at(next)` in `root` makes.
std::vector<std::uint64_t> steps_by_kind(const std::string& root, const EventMap& events, const id::ObjectId& next) {
  fault::reset_counts();
  EXPECT_TRUE(write_next(root, events.at(next)));
  std::vector<std::uint64_t> steps;
  for (std::size_t op = 0; op < fault::kOpCount; ++op) steps.push_back(fault::calls(static_cast<fault::Op>(op)));
  return steps;
}

std::uint64_t steps_of_one_write(bool recorded) {
  InPlaceWrite w(recorded);
  const ino_t inode = inode_of(w.index_file());
  const std::vector<std::uint64_t> steps = steps_by_kind(w.repo().root, w.events(), w.next);
  EXPECT_EQ(inode_of(w.index_file()), inode) << "the sweep must cover the update in place";
  if (recorded) {
    EXPECT_TRUE(index_writer::recorded_installed_proof(w.repo().control_dir)) << "no record left";
  }
  EXPECT_EQ(dump_file(w.index_file()), w.new_dump);
  // The copies stand for a history built where it is written: the write
  // there takes the same steps, kind by kind.
  {
    History built(recorded);
    built.install(built.lab.repo(), false);
    EXPECT_EQ(steps_by_kind(built.lab.repo().root, built.lab.events(), built.next), steps)
        << "a copy of the template is written otherwise than the history it was copied from";
  }
  return steps[static_cast<std::size_t>(fault::Op::Any)];
}

void sweep_crashes(bool recorded) {
  const std::uint64_t steps = steps_of_one_write(recorded);
  ASSERT_GT(steps, 5u);
  for (const fault::Crash mode : kCrashModes) {
    for (std::uint64_t n = 1;; ++n) {
      ASSERT_LE(n, steps + fault::kStepMargin) << "the write never completed";
      SCOPED_TRACE(std::string(fault::to_string(mode)) + " at step " + std::to_string(n));
      InPlaceWrite w(recorded);
      const std::string root = w.repo().root;
      const h::Event event = w.events().at(w.next);
      const fault::ChildEnd end = fault::run_crashed_at(mode, {root}, fault::Op::Any, n, [&] {
        if (!write_next(root, event)) std::abort();
      });
      ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);
      // A write that returned lost nothing to the power cut after it.
      if (end == fault::ChildEnd::Completed) {
        EXPECT_TRUE(w.stored());
      }
      // Without a journal beside it the file is a whole index: the old one
      // or the new one, never a mix.
      if (!w.journal_exists()) {
        const std::vector<std::string> found = dump_file(w.index_file());
        EXPECT_TRUE(found == w.old_dump || found == w.new_dump);
      }
      expect_next_command_answers(w);
      if (!w.stored()) {
        auto retried = write_next(root, event);
        ASSERT_TRUE(retried) << retried.error().message();
        EXPECT_EQ(dump_file(w.index_file()), w.new_dump);
      }
      if (end == fault::ChildEnd::Completed) break;
    }
  }
}

// The refusals of the storage a step may meet, taken in turn from one step
// to the next: each is the I/O failure it is, wherever it comes.
constexpr int kStorageErrors[] = {EIO, ENOSPC, EDQUOT, EROFS};

void sweep_failures(bool recorded) {
  const std::uint64_t steps = steps_of_one_write(recorded);
  for (std::uint64_t n = 1; n <= steps; ++n) {
    const int error = kStorageErrors[n % std::size(kStorageErrors)];
    SCOPED_TRACE("step " + std::to_string(n) + ", error " + std::to_string(error));
    InPlaceWrite w(recorded);
    fault::DisarmOnExit disarm;
    fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = error});
    auto written = write_next(w.repo().root, w.events().at(w.next));
    fault::disarm();
    if (written) {
      EXPECT_TRUE(w.stored());
    } else {
      EXPECT_EQ(written.error().code(), "IO_ERROR") << written.error().message();
    }
    expect_next_command_answers(w);
  }
}

TEST(InPlaceIndexCrash, EveryStepLeavesTheOldOrNewIndexAndTheNextCommandAnswersAsTheFullPath) { sweep_crashes(false); }
TEST(InPlaceIndexCrash, EveryFailedStepIsReportedOrRecoveredByTheFullBuild) { sweep_failures(false); }

// The same for a write that takes its proof from the record the last write
// left, and writes the next record after its commit.
TEST(InPlaceIndexCrash, EveryStepOfAWriteFromTheRecordedProofLeavesTheOldOrNewIndex) { sweep_crashes(true); }
TEST(InPlaceIndexCrash, EveryFailedStepOfAWriteFromTheRecordedProofIsReportedOrRecovered) { sweep_failures(true); }

}  // namespace in_place_crash_test
}  // namespace
}  // namespace quorl::ledger::test
