/*
 * Builds repositories as older programs left them, runs migrate_to_current_idempotent on them, and
 * checks the outcome, the format marker, fsck and the files left behind. OldRepository owns the
 * repository and remembers the IDs of its legacy Events, from which the tests compute the expected
 * cutoff. request_of and outcome then build the expected answer from that cutoff, the key and the
 * starting format. The crash test first counts the write steps of an undisturbed run, then repeats
 * the migration on a new copy for each crash point and lets a retry with the same key finish it.
 */
#include "migration/migration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fsck/fsck.hpp"
#include "ledger/history_lab.hpp"
#include "local_operation/record.hpp"
#include "repository/format.hpp"
#include "support/fault.hpp"
#include "support/files.hpp"

namespace quorl::migration {
namespace {
namespace migration_test {

namespace fs = std::filesystem;
namespace fault = unix_fs::fault;
using ledger::test::HistoryLab;

// A repository at `format` as an older program left it: for formats with
// history, a few Events written before every write was wrapped, committed
// to by the marker where the format carries a cutoff; no receipts.
struct OldRepository {
  explicit OldRepository(std::uint32_t format) {
    if (format >= formats::kHistory) {
      lab.basics(/*bare=*/true);
      // These IDs are kept because both the marker written below and the cutoffs the tests expect
      // are computed from them. For a format without history the list stays empty.
      for (const auto& [id, event] : lab.events()) legacy.push_back(id);
      // Bare Events are what writers before the wrapper's format published.
      lab.set_format(formats::kOperationCommitted - 1);
      lab.store_events();
    } else {
      lab.checkpoint("base");
    }
    // Building the lab may leave operation records behind. They have to go, or the repository
    // would hold receipts that the older program never wrote.
    fs::remove_all(lab.repo().control_path + "/local-operations");
    // The requested format is set last, after the Events were stored under an earlier one, so that
    // the marker commits to Events that already exist.
    lab.set_format(format, legacy);
  }
  std::string root() const { return lab.repo().root; }
  std::string parent() const { return fs::path(root()).parent_path().string(); }
  // Opens the root anew on each call, so the handle has the format that is on disk at that moment.
  // Tests call it again after a migration instead of keeping the old handle.
  repository::Repository open() const { return repository::Repository::open_root(root()).value(); }
  std::string marker() const { return test::read_file(root() + "/.quorl/format"); }
  // The new markers made in `tmp` and not put in place.
  std::vector<std::string> staged_markers() const {
    std::vector<std::string> out;
    for (const std::string& name : test::names_in(root() + "/.quorl/tmp"))
      if (name.starts_with(".repository-format-")) out.push_back(name);
    return out;
  }

  HistoryLab lab;
  std::vector<id::ObjectId> legacy;
};

// The expected answer for a key. The target is fixed at 14, and the first answer and its replay
// differ in the replayed flag alone.
RepositoryMigrationOperationOutcome outcome(const std::string& key, std::uint32_t from, const std::string& request,
                                            bool replayed) {
  return RepositoryMigrationOperationOutcome{
      .operation_id = local_operation::LocalOperationId::for_key(key).value(),
      .request_digest = local_operation::LocalOperationRequestDigest::for_request("repository.migrate", request).value(),
      .from_format = from,
      .to_format = 14,
      .replayed = replayed};
}

// The encoded record contains the repository root, so the digest made from it holds for one copy
// only and must be computed again for each OldRepository.
std::string request_of(const repository::Repository& repo, std::uint32_t from,
                       const repository::LegacyEventCutoff& cutoff) {
  return repository::encode_repository_migration_record(
             repo.root, repository::RepositoryMigrationRecord{.legacy_event_cutoff = cutoff, .from_format = from, .to_format = 14})
      .value();
}

TEST(Migration, OlderFormatsMoveToTheCurrentOneWithTheirCutoff) {
  for (const std::uint32_t format : {1u, 2u, 9u, 10u, 13u}) {
    SCOPED_TRACE("format " + std::to_string(format));
    OldRepository old(format);
    // Computed from the remembered IDs and not read from the marker, so the comparison below also
    // checks what the migration worked out by itself.
    const repository::LegacyEventCutoff cutoff = repository::legacy_event_cutoff(old.legacy);
    const std::string request = request_of(old.open(), format, cutoff);
    auto first = migrate_to_current_idempotent(old.open(), "m");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, outcome("m", format, request, false));
    EXPECT_EQ(old.marker(), repository::encode_current_format(cutoff));
    EXPECT_EQ(test::mode_of(old.root() + "/.quorl/format"), 0644);
    const repository::Repository migrated = old.open();
    EXPECT_EQ(migrated.format, 14u);
    EXPECT_TRUE(fsck::fsck(migrated).value().ok);
    EXPECT_EQ(old.staged_markers(), std::vector<std::string>{});
    // The retry answers from the receipt, through the current-format road.
    auto again = migrate_to_current_idempotent(old.open(), "m");
    ASSERT_TRUE(again) << again.error().message();
    // The replay still reports the format the migration started from. After a move from 9 to 14 it
    // says 9, although the repository it was called on is already at 14.
    EXPECT_EQ(*again, outcome("m", format, request, true));
  }
}

TEST(Migration, AtTheCurrentFormatAKeyedNoOpIsRecorded) {
  OldRepository current(14);
  const std::string marker = current.marker();
  // The cutoff is taken from the opened repository, which must carry one at this format. The
  // request names 14 as both source and target.
  const std::string request = request_of(current.open(), 14, *current.open().legacy_event_cutoff);
  EXPECT_EQ(migrate_to_current_idempotent(current.open(), "same").value(), outcome("same", 14, request, false));
  EXPECT_EQ(migrate_to_current_idempotent(current.open(), "same").value(), outcome("same", 14, request, true));
  EXPECT_EQ(current.marker(), marker);
}

TEST(Migration, ADamagedSourceIsRefusedAndLeftAsItWas) {
  for (const std::uint32_t format : {1u, 9u, 13u}) {
    SCOPED_TRACE("format " + std::to_string(format));
    OldRepository old(format);
    // One stray file that is not an object gives exactly the one fsck issue that the message below
    // counts.
    test::write_file(old.root() + "/.quorl/objects/junk", "x");
    // Taken after the damage and before the attempt, so the comparison at the end shows what the
    // refused migration itself changed, which must be nothing.
    const std::string before = test::tree_state(old.root());
    auto refused = migrate_to_current_idempotent(old.open(), "m");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid QUORL repository at " + old.root() +
                                             "/.quorl: migration requires a clean format-" + std::to_string(format) +
                                             " repository; fsck reported 1 issue(s)");
    EXPECT_EQ(test::tree_state(old.root()), before);
  }
}

// A marker whose cutoff no longer matches the legacy Events fails the
// check of the source before anything is computed from it.
TEST(Migration, ACutoffThatNoLongerMatchesIsRefused) {
  OldRepository old(12);
  // Leaves out the first legacy ID. The store still holds all the Events while the marker commits
  // to one fewer. This needs at least one legacy Event, which a repository at format 12 has.
  const std::vector<id::ObjectId> fewer(old.legacy.begin() + 1, old.legacy.end());
  old.lab.set_format(12, fewer);
  const std::string before = test::tree_state(old.root());
  auto refused = migrate_to_current_idempotent(old.open(), "m");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid QUORL repository at " + old.root() +
                                           "/.quorl: migration requires a clean format-12 repository; fsck reported 1 "
                                           "issue(s)");
  EXPECT_EQ(test::tree_state(old.root()), before);
}

// A migration stopped or cut off before each of its write steps: the retry
// with the same key finishes it (through the current-format road when the
// marker was already replaced) to the uninterrupted answer, and nothing is
// left in `tmp`.
class MigrationCrash : public ::testing::TestWithParam<fault::Crash> {};

TEST_P(MigrationCrash, EveryInterruptionIsFinishedByTheRetry) {
  // Clears the armed fault on the way out, also when a failed assertion leaves the test early.
  fault::DisarmOnExit disarm;
  const std::uint32_t format = 13;
  std::uint64_t steps = 0;
  std::optional<std::string> migrated_marker;
  {
    OldRepository old(format);
    // Counting starts after the repository is built. The open call lies inside the counted stretch
    // here and in the crashed runs below, so step n is the same step in both.
    fault::reset_counts();
    auto done = migrate_to_current_idempotent(old.open(), "k");
    steps = fault::calls(fault::Op::Any);
    ASSERT_TRUE(done) << done.error().message();
    migrated_marker = old.marker();
  }
  // Guards against a count so low that the loop below would test next to nothing.
  ASSERT_GT(steps, 5u);
  for (std::uint64_t n = 1; n <= fault::crash_points(GetParam(), steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    // Each crash point gets a new repository, so no run starts from what an earlier crash or retry
    // left.
    OldRepository old(format);
    const auto end = fault::run_crashed_at(GetParam(), {old.parent()}, fault::Op::Any, n,
                                           [&] { (void)migrate_to_current_idempotent(old.open(), "k"); });
    ASSERT_EQ(end, fault::end_at(n, steps)) << fault::to_string(end);
    // Read before the retry, which may replace the marker itself. The check further down needs to
    // know which side of the replacement the crash fell on.
    const std::string marker_after_crash = old.marker();
    auto retried = migrate_to_current_idempotent(old.open(), "k");
    ASSERT_TRUE(retried) << retried.error().message();
    // The request names this copy's root.
    EXPECT_EQ(*retried, outcome("k", format, request_of(old.open(), format, repository::legacy_event_cutoff(old.legacy)),
                                retried->replayed));
    // Past the last step the migration had already completed, so the retry must find its receipt
    // and may not migrate a second time.
    if (n > steps) {
      EXPECT_TRUE(retried->replayed) << "acknowledged, then lost";
    }
    // A replaced marker implies a recorded receipt. If the marker could be replaced first, a crash
    // between the two would leave a current repository with no record of the key, and the retry
    // would be answered as a new no-op from format 14.
    if (marker_after_crash == *migrated_marker) {
      EXPECT_TRUE(retried->replayed) << "marker replaced without a receipt";
    }
    // Comparing with the marker of another copy works because every copy is built with the same
    // legacy Events and the marker does not depend on the root.
    EXPECT_EQ(old.marker(), *migrated_marker);
    EXPECT_TRUE(fsck::fsck(old.open()).value().ok);
    EXPECT_EQ(old.staged_markers(), std::vector<std::string>{});
    EXPECT_EQ(test::control_tmp_entries(old.root()), std::vector<std::string>{});
    EXPECT_TRUE(migrate_to_current_idempotent(old.open(), "k").value().replayed);
  }
}

// The name generator must return letters, digits or underscores only, since GoogleTest makes the
// value part of the test name.
INSTANTIATE_TEST_SUITE_P(BothCrashes, MigrationCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace migration_test
}  // namespace
}  // namespace quorl::migration
