// Interrupted object put and object get: a forked child is stopped before
// each durable step in turn, as a crash would stop it, or cut off with what
// no sync covered undone, as a power cut would leave it. The parent then
// finds nothing half-written under a final name, retries with the same key,
// and must reach the answer of an uninterrupted run, leaving nothing of the
// stopped child behind; a call that returned before the power cut is
// replayed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "local_commands/blob_put.hpp"
#include "local_commands/fixture.hpp"
#include "local_commands/local_commands.hpp"
#include "local_commands/output_stage.hpp"
#include "object/typed/typed_object.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"

namespace quorl::local_commands {
namespace {
namespace crash_test {

namespace fault = unix_fs::fault;
using fault::DisarmOnExit;
using test::exists;
using test::lstat_of;
using test::names_in;
using test::read_file;
using test::RepoFixture;

constexpr std::string_view kBytes = "bytes that survive a crash";

// Whatever the stopped child was writing in `tmp` (its temporary objects,
// receipt records, the claims of object put) is gone once the retry has
// run: a dead writer's staging files are reclaimed by the next write.
void expect_tmp_clean(const RepoFixture& fx) {
  EXPECT_EQ(names_in(fx.tmp()), std::vector<std::string>{}) << "left in tmp";
}

struct PutCase {
  const char* name;
  bool stored_by_another_key;
  // By name: the bytes hold a pointer, which would change ctest's test
  // names with every build.
  friend void PrintTo(const PutCase& c, std::ostream* out) { *out << c.name; }
};

class ObjectPutCrash : public ::testing::TestWithParam<std::tuple<PutCase, fault::Crash>> {
 protected:
  static const PutCase& put_case() { return std::get<0>(GetParam()); }
  static fault::Crash crash() { return std::get<1>(GetParam()); }
  static void prepare(RepoFixture& fx) {
    if (put_case().stored_by_another_key) {
      ASSERT_TRUE(put_blob_idempotent(fx.repo(), "earlier", kBytes));
    }
  }
};

TEST_P(ObjectPutCrash, StoppedAtEachStepRetriesToTheUninterruptedAnswer) {
  DisarmOnExit disarm;
  std::optional<BlobPutOutcome> reference;
  std::uint64_t steps = 0;
  {
    RepoFixture fx;
    prepare(fx);
    fault::reset_counts();
    auto put = put_blob_idempotent(fx.repo(), "k", kBytes);
    steps = fault::calls(fault::Op::Any);
    ASSERT_TRUE(put) << put.error().message();
    reference = *put;
    EXPECT_EQ(reference->deduplicated, put_case().stored_by_another_key);
  }
  ASSERT_GT(steps, 5u);
  for (std::uint64_t n = 1; n <= fault::crash_points(crash(), steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    RepoFixture fx;
    prepare(fx);
    auto end = fault::run_crashed_at(crash(), {fx.temp()}, fault::Op::Any, n,
                                     [&] { (void)put_blob_idempotent(fx.repo(), "k", kBytes); });
    ASSERT_EQ(end, fault::end_at(n, steps)) << fault::to_string(end);

    fx.reopen();
    auto stored = fx.repo().objects.read(reference->id);
    EXPECT_TRUE(stored || stored.error().variant() == error::Variant::ObjectNotFound) << stored.error().message();
    const bool had_receipt = fx.receipt("k").has_value();
    if (n > steps) {
      EXPECT_TRUE(had_receipt) << "acknowledged, then lost";
    }
    auto retried = put_blob_idempotent(fx.repo(), "k", kBytes);
    ASSERT_TRUE(retried) << retried.error().message();
    BlobPutOutcome expected = *reference;
    expected.replayed = had_receipt;
    EXPECT_EQ(*retried, expected);
    // What the answer acknowledges is stored, whole.
    auto read = fx.repo().objects.read(reference->id);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->get<object::Blob>()->bytes, kBytes);
    EXPECT_EQ(fx.receipt("k")->recovery_state, local_operation::LocalOperationRecoveryState::None);
    expect_tmp_clean(fx);
  }
}

INSTANTIATE_TEST_SUITE_P(Blobs, ObjectPutCrash,
                         ::testing::Combine(::testing::Values(PutCase{"New", false}, PutCase{"AlreadyStored", true}),
                                            ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  fault::to_string(std::get<1>(info.param));
                         });

class ObjectGetCrash : public ::testing::TestWithParam<fault::Crash> {
 protected:
  static id::ObjectId store_blob(RepoFixture& fx) {
    auto put = put_blob_idempotent(fx.repo(), "put", kBytes);
    EXPECT_TRUE(put) << put.error().message();
    return put ? put->id : id::ObjectId{};
  }
};

TEST_P(ObjectGetCrash, StoppedAtEachStepRetriesToTheUninterruptedAnswer) {
  DisarmOnExit disarm;
  const fault::Crash crash = GetParam();
  std::optional<ObjectGetOutcome> reference;
  std::uint64_t steps = 0;
  {
    RepoFixture fx;
    const id::ObjectId blob = store_blob(fx);
    fault::reset_counts();
    auto got = get_object_to_path_idempotent(fx.repo(), "k", blob, fx.out("file"));
    steps = fault::calls(fault::Op::Any);
    ASSERT_TRUE(got) << got.error().message();
    reference = *got;
  }
  ASSERT_GT(steps, 10u);
  for (std::uint64_t n = 1; n <= fault::crash_points(crash, steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    RepoFixture fx;
    const id::ObjectId blob = store_blob(fx);
    const std::string target = fx.out("file");
    auto end = fault::run_crashed_at(crash, {fx.temp()}, fault::Op::Any, n,
                                     [&] { (void)get_object_to_path_idempotent(fx.repo(), "k", blob, target); });
    ASSERT_EQ(end, fault::end_at(n, steps)) << fault::to_string(end);
    // The output name shows nothing or the whole payload, never a part.
    if (exists(target)) {
      EXPECT_EQ(read_file(target), kBytes);
    }

    fx.reopen();
    const bool had_receipt = fx.receipt("k").has_value();
    if (n > steps) {
      EXPECT_TRUE(had_receipt && exists(target)) << "acknowledged, then lost";
    }
    auto retried = get_object_to_path_idempotent(fx.repo(), "k", blob, target);
    ASSERT_TRUE(retried) << retried.error().message();
    EXPECT_EQ(retried->replayed, had_receipt);
    EXPECT_EQ(retried->id, reference->id);
    EXPECT_EQ(retried->canonical_bytes, reference->canonical_bytes);
    EXPECT_EQ(retried->mode, reference->mode);
    EXPECT_EQ(retried->output.substr(retried->output.rfind('/')), "/file");
    const struct stat st = lstat_of(target);
    EXPECT_EQ(retried->file_inode, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(st.st_mode, S_IFREG | 0600);
    EXPECT_EQ(read_file(target), kBytes);
    EXPECT_EQ(fx.receipt("k")->recovery_state, local_operation::LocalOperationRecoveryState::None);
    // Besides the output nothing remains, a prepare directory the stopped
    // child was building included: the retry reclaims it.
    EXPECT_EQ(names_in(fx.out()), std::vector<std::string>{"file"});
    expect_tmp_clean(fx);
  }
}

INSTANTIATE_TEST_SUITE_P(BothCrashes, ObjectGetCrash,
                         ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut),
                         [](const auto& info) { return std::string(fault::to_string(info.param)); });

}  // namespace crash_test
}  // namespace
}  // namespace quorl::local_commands
