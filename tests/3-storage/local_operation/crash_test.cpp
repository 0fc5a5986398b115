// Interrupted prepare and complete: a forked child is stopped before each
// durable step in turn, as a crash would stop it, or cut off with what no
// sync covered undone, as a power cut would leave it; the parent then finds
// only whole records, retries, and must reach exactly what an uninterrupted
// run leaves.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "local_operation/fixture.hpp"
#include "support/fault.hpp"
#include "support/result.hpp"
#include "unix_fs/fault.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::local_operation {
namespace {
namespace crash_test {

namespace fault = unix_fs::fault;
using fault::DisarmOnExit;
using test::ControlFixture;
using test::kind;
using test::pending_of;

constexpr std::string_view kFamily = "object.put";
constexpr std::string_view kKey = "crash-key";
constexpr std::string_view kRequest = "the request";
constexpr std::string_view kResult = "the exact result";

// What an uninterrupted prepare and complete leave in the namespace, and the
// number of counted steps each takes.
struct Reference {
  std::map<std::string, std::string> namespace_files;
  std::optional<LocalOperationCompleted> completed;
  std::uint64_t prepare_steps = 0;
  std::uint64_t complete_steps = 0;
};

Reference reference_run(std::uint32_t format) {
  ControlFixture fx(format);
  Reference ref;
  fault::reset_counts();
  auto prepared = prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
  ref.prepare_steps = fault::calls(fault::Op::Any);
  EXPECT_TRUE(prepared) << prepared.error().message();
  fault::reset_counts();
  auto completed = complete_local_operation(fx.control(), pending_of(*prepared), kResult);
  ref.complete_steps = fault::calls(fault::Op::Any);
  EXPECT_TRUE(completed) << completed.error().message();
  ref.completed = *completed;
  ref.namespace_files = fx.snapshot(fx.ns());
  return ref;
}

// Whatever a stopped child left, the store reads it without error: no
// record is half-written under its final name.
void expect_only_whole_records(const ControlFixture& fx) {
  auto valid = validate_local_operation_namespace(fx.control());
  EXPECT_TRUE(valid) << valid.error().message();
  auto view = read_local_operation(fx.control(), LocalOperationId::for_key(kKey).value());
  EXPECT_TRUE(view) << view.error().message();
}

// Each receipt layout, stopped or cut off.
class LocalOperationCrash : public ::testing::TestWithParam<std::tuple<std::uint32_t, fault::Crash>> {
 protected:
  std::uint32_t format() const { return std::get<0>(GetParam()); }
  fault::Crash crash() const { return std::get<1>(GetParam()); }
};

TEST_P(LocalOperationCrash, PrepareStoppedAtEachStepIsRetriedToTheSameEnd) {
  DisarmOnExit disarm;
  const Reference ref = reference_run(format());
  ASSERT_GT(ref.prepare_steps, 5u);
  std::map<std::string, int> retries;
  for (std::uint64_t n = 1; n <= fault::crash_points(crash(), ref.prepare_steps); ++n) {
    SCOPED_TRACE("crashed before step " + std::to_string(n));
    ControlFixture fx(format());
    auto end = fault::run_crashed_at(crash(), {fx.root()}, fault::Op::Any, n, [&] {
      (void)prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
    });
    ASSERT_EQ(end, fault::end_at(n, ref.prepare_steps));
    expect_only_whole_records(fx);

    auto retried = prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
    ASSERT_TRUE(retried) << retried.error().message();
    ASSERT_NE(kind(*retried), "completed");
    // A pending record acknowledged by a prepare that returned survives.
    if (n > ref.prepare_steps) {
      EXPECT_EQ(kind(*retried), "resumed");
    }
    ++retries[kind(*retried)];
    auto completed = complete_local_operation(fx.control(), pending_of(*retried), kResult);
    ASSERT_TRUE(completed) << completed.error().message();
    EXPECT_EQ(*completed, *ref.completed);
    EXPECT_EQ(fx.snapshot(fx.ns()), ref.namespace_files);
  }
  // Stops before the pending record's link start afresh; stops after it resume.
  EXPECT_GT(retries["started"], 0);
  EXPECT_GT(retries["resumed"], 0);
}

TEST_P(LocalOperationCrash, CompleteStoppedAtEachStepIsRetriedToTheSameEnd) {
  DisarmOnExit disarm;
  const Reference ref = reference_run(format());
  ASSERT_GT(ref.complete_steps, 5u);
  std::map<std::string, int> replays;
  for (bool retry_with_prepare : {false, true}) {
    for (std::uint64_t n = 1; n <= fault::crash_points(crash(), ref.complete_steps); ++n) {
      SCOPED_TRACE("crashed before step " + std::to_string(n) + (retry_with_prepare ? ", prepare first" : ""));
      ControlFixture fx(format());
      const LocalOperationPending token = pending_of(prepare_local_operation(fx.control(), kFamily, kKey, kRequest).value());
      auto end = fault::run_crashed_at(crash(), {fx.root()}, fault::Op::Any, n, [&] {
        (void)complete_local_operation(fx.control(), token, kResult);
      });
      ASSERT_EQ(end, fault::end_at(n, ref.complete_steps));
      expect_only_whole_records(fx);

      if (retry_with_prepare) {
        // Once the completed record has its name, prepare replays it.
        const std::string dir = format() >= 14 ? fx.shard_dir(token.operation_id) : fx.flat_dir();
        const bool published = fx.exists(dir + "/completed-" + token.operation_id.hex());
        if (n > ref.complete_steps) {
          EXPECT_TRUE(published) << "acknowledged, then lost";
        }
        auto again = prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(kind(*again), published ? "completed" : "resumed");
        ++replays[kind(*again)];
        if (published) {
          EXPECT_EQ(std::get<Completed>(*again).completed, *ref.completed);
          EXPECT_EQ(fx.snapshot(fx.ns()), ref.namespace_files);
        }
      }
      auto completed = complete_local_operation(fx.control(), token, kResult);
      ASSERT_TRUE(completed) << completed.error().message();
      EXPECT_EQ(*completed, *ref.completed);
      EXPECT_EQ(fx.snapshot(fx.ns()), ref.namespace_files);
    }
  }
  EXPECT_GT(replays["completed"], 0);
  EXPECT_GT(replays["resumed"], 0);
}

// Two keys whose records share one shard.
std::pair<std::string, std::string> keys_sharing_a_shard() {
  std::map<std::string, std::string> first_of_shard;
  for (int i = 0;; ++i) {
    std::string key = "shared-shard-" + std::to_string(i);
    auto [it, fresh] = first_of_shard.emplace(test::id_of(key).hex().substr(0, 2), key);
    if (!fresh) return {it->second, key};
  }
}

// A writer that fails at one of its directory flushes leaves directories
// whose names are not durable; the next writer that publishes a record
// beneath them, found already there, must make them durable itself, or a
// power cut takes its acknowledged record with them.
TEST(LocalOperationPowerCut, RecordBeneathDirectoriesAFailedWriterLeftUnflushedSurvives) {
  DisarmOnExit disarm;
  const auto [first, second] = keys_sharing_a_shard();
  std::uint64_t flushes = 0;
  {
    ControlFixture fx(14);
    fault::reset_counts();
    ASSERT_TRUE(prepare_local_operation(fx.control(), kFamily, first, kRequest));
    flushes = fault::calls(fault::Op::SyncDir);
  }
  ASSERT_GT(flushes, 0u);
  for (std::uint64_t n = 1; n <= flushes; ++n) {
    SCOPED_TRACE("first writer's directory flush " + std::to_string(n) + " failed");
    ControlFixture fx(14);
    auto end = fault::run_crashed_at(fault::Crash::PowerCut, {fx.root()}, fault::Op::Any,
                                     std::numeric_limits<std::uint64_t>::max(), [&] {
      fault::arm({.op = fault::Op::SyncDir, .nth = n, .action = fault::Action::Fail});
      if (prepare_local_operation(fx.control(), kFamily, first, kRequest)) ::_exit(1);
      fault::disarm();
      if (!prepare_local_operation(fx.control(), kFamily, second, kRequest)) ::_exit(1);
    });
    ASSERT_EQ(end, fault::ChildEnd::Completed);
    expect_only_whole_records(fx);
    auto again = prepare_local_operation(fx.control(), kFamily, second, kRequest);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(kind(*again), "resumed") << "acknowledged, then lost";
  }
}

// A writer that fails at the flush of its record's directory leaves the
// record under its name but not durable. The next call that finds it and
// answers from it (resumed: its caller now does the work; completed: its
// caller now holds the answer) must make it durable first, or a power cut
// leaves that work or answer with no record behind it.
TEST(LocalOperationPowerCut, RecordFoundUnflushedIsDurableOnceAnswered) {
  DisarmOnExit disarm;
  struct Case {
    const char* what;
    bool fail_completion;  // else the prepare's flushes fail
    const char* answered;
  };
  for (const Case& c : {Case{"a pending record", false, "resumed"}, Case{"a completed record", true, "completed"}}) {
    for (std::uint32_t format : {13u, 14u}) {
      std::uint64_t flushes = 0;
      {
        ControlFixture fx(format);
        fault::reset_counts();
        auto prepared = prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
        ASSERT_TRUE(prepared);
        if (c.fail_completion) {
          fault::reset_counts();
          ASSERT_TRUE(complete_local_operation(fx.control(), pending_of(*prepared), kResult));
        }
        flushes = fault::calls(fault::Op::SyncDir);
      }
      ASSERT_GT(flushes, 0u);
      // The first call, failed at flush n, then the call that finds what it
      // left; what that one answers.
      auto fail_then_find = [&](ControlFixture& fx, const std::optional<LocalOperationPending>& token,
                                std::uint64_t n) -> std::optional<std::string> {
        fault::arm({.op = fault::Op::SyncDir, .nth = n, .action = fault::Action::Fail});
        const bool failed = c.fail_completion ? !complete_local_operation(fx.control(), *token, kResult)
                                              : !prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
        fault::disarm();
        if (!failed) return std::nullopt;
        auto again = prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
        if (!again) return std::nullopt;
        return std::string(kind(*again));
      };
      auto token_of = [&](ControlFixture& fx) -> std::optional<LocalOperationPending> {
        if (!c.fail_completion) return std::nullopt;
        return pending_of(prepare_local_operation(fx.control(), kFamily, kKey, kRequest).value());
      };
      int answered = 0;
      for (std::uint64_t n = 1; n <= flushes; ++n) {
        SCOPED_TRACE(std::string(c.what) + ", format " + std::to_string(format) + ", directory flush " +
                     std::to_string(n) + " failed");
        {
          // Only the flushes that leave the record named and found matter:
          // learnt from one run without a cut, since the steps repeat.
          ControlFixture probe(format);
          const auto found = fail_then_find(probe, token_of(probe), n);
          ASSERT_TRUE(found) << "the failed flush was not reported, or the next call failed";
          if (*found != c.answered) continue;
        }
        ControlFixture fx(format);
        const std::optional<LocalOperationPending> token = token_of(fx);
        auto end = fault::run_crashed_at(fault::Crash::PowerCut, {fx.root()}, fault::Op::Any,
                                         std::numeric_limits<std::uint64_t>::max(), [&] {
          if (fail_then_find(fx, token, n) != std::optional<std::string>(c.answered)) ::_exit(1);
        });
        ASSERT_EQ(end, fault::ChildEnd::Completed);
        ++answered;
        expect_only_whole_records(fx);
        auto after = prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
        ASSERT_TRUE(after) << after.error().message();
        EXPECT_EQ(kind(*after), c.answered) << "answered, then lost";
      }
      EXPECT_GT(answered, 0) << c.what << ": no failed flush left the record to be found";
    }
  }
}

// A published record is flushed before its link, so its load after the
// link flushes nothing more. But if another file took the record's name in
// between (same bytes, never flushed), the record found there is that file:
// it must be flushed before its name is made durable, or a power cut leaves
// the acknowledged name over an empty file.
TEST(LocalOperationPowerCut, AnotherFileFoundUnderAJustPublishedNameIsFlushed) {
  DisarmOnExit disarm;
  for (std::uint32_t format : {13u, 14u}) {
    SCOPED_TRACE("format " + std::to_string(format));
    ControlFixture fx(format);
    const std::string dir = format >= 14 ? fx.shard_dir(test::id_of(kKey)) : fx.flat_dir();
    auto end = fault::run_crashed_at(fault::Crash::PowerCut, {fx.root()}, fault::Op::Any,
                                     std::numeric_limits<std::uint64_t>::max(), [&] {
      bool replaced = false;
      // The first open of the pending record's name is the load after its
      // link: a copy of its bytes, in a file of its own, takes the name first.
      fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
        if (replaced || step != fault::ReadStep::OpenRegular || !name.starts_with("pending-")) return;
        replaced = true;
        auto at = unix_fs::DirFd::open_ambient(dir);
        if (!at) ::_exit(2);
        auto original = at->open_regular(name);
        if (!original) ::_exit(2);
        auto bytes = original->read_up_to(1 << 20);
        auto copy = at->create_file("copy", 0600);
        if (!bytes || !copy || !copy->write_all(*bytes) || !at->rename_replace("copy", *at, name)) ::_exit(2);
      });
      auto prepared = prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
      fault::observe_reads({});
      if (!replaced || !prepared || kind(*prepared) != "started") ::_exit(1);
    });
    ASSERT_EQ(end, fault::ChildEnd::Completed);
    expect_only_whole_records(fx);
    auto again = prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(kind(*again), "resumed") << "acknowledged, then lost";
  }
}

// The removal of a publication's staging name is never flushed. Where
// something flushed tmp after that name was made (another writer's
// reclaiming, say), a power cut brings the name back: a second name of the
// published record. The next prepare reclaims it, and the records stay
// whole under their own names.
TEST(LocalOperationPowerCut, StagingNamesAPowerCutBringsBackAreReclaimed) {
  DisarmOnExit disarm;
  for (std::uint32_t format : {13u, 14u}) {
    SCOPED_TRACE("format " + std::to_string(format));
    ControlFixture fx(format);
    auto end = fault::run_crashed_at(fault::Crash::PowerCut, {fx.root()}, fault::Op::Any,
                                     std::numeric_limits<std::uint64_t>::max(), [&] {
      // Each record is opened once linked, while its staging name is there.
      fault::observe_reads([&](fault::ReadStep step, std::string_view name) {
        if (step != fault::ReadStep::OpenRegular || !(name.starts_with("pending-") || name.starts_with("completed-")))
          return;
        auto tmp = unix_fs::DirFd::open_ambient(fx.path("tmp"));
        if (!tmp || !tmp->sync()) ::_exit(2);
      });
      auto prepared = prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
      if (!prepared || !complete_local_operation(fx.control(), pending_of(*prepared), kResult)) ::_exit(1);
      fault::observe_reads({});
    });
    ASSERT_EQ(end, fault::ChildEnd::Completed);
    EXPECT_FALSE(ControlFixture::tree(fx.path("tmp")).empty()) << "the cut brought back no staging name";
    expect_only_whole_records(fx);
    auto again = prepare_local_operation(fx.control(), kFamily, kKey, kRequest);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(kind(*again), "completed") << "acknowledged, then lost";
    EXPECT_EQ(ControlFixture::tree(fx.path("tmp")), std::set<std::string>{});
    auto other = prepare_local_operation(fx.control(), kFamily, "another key", kRequest);
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(kind(*other), "started");
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LocalOperationCrash,
                         ::testing::Combine(::testing::Values(13u, 14u),
                                            ::testing::Values(fault::Crash::ProcessStop, fault::Crash::PowerCut)),
                         [](const auto& info) {
                           return "format" + std::to_string(std::get<0>(info.param)) + "_" +
                                  fault::to_string(std::get<1>(info.param));
                         });

}  // namespace crash_test
}  // namespace
}  // namespace quorl::local_operation
