// The crash sweep of a keyed mutation: a call run on a fresh copy of a
// template repository, crashed (as a process stop or a power cut) or failed
// at each of its write steps in turn, then retried under the same key.
// After every step the history loads (so the replay accepts whatever the
// crash left), the key is used at most once before the retry and exactly
// once after it, the retry reaches the fields of an uninterrupted call, an
// answer given before a crash is exactly what the retry replays, a second
// retry replays the first, `.quorl/tmp` holds nothing once it has, and no
// copy changes the template.
//
// A template is a default-constructible type whose repo() is the template
// repository; make_every_shard() makes the step count the same in every
// copy. Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "ledger/mutations/mutation_lab.hpp"
#include "support/crashed_call.hpp"
#include "support/files.hpp"
#include "support/fault.hpp"
#include "support/repository_copy.hpp"

namespace quorl::ledger::test::crash_sweep {

namespace fault = unix_fs::fault;

// The idempotency key every swept call is made with.
inline constexpr std::string_view kKey = "crash-key";

// What a caller sees of an outcome, and the recorded fields that must not
// depend on whether a crash came first.
struct Answer {
  std::string subject;
  std::string operation_id;
  bool replayed = false;
  std::string fields;

  std::string encode() const { return subject + " " + operation_id + " " + (replayed ? "1" : "0") + " " + fields; }
};

// Makes every shard directory of the object kinds `kinds` in `repo`: whether
// a new object's shard is new must not change the number of steps from one
// copy to the next.
inline void make_every_shard(const repository::Repository& repo, std::initializer_list<const char*> kinds) {
  const std::string objects = repo.objects.objects_path();
  for (const char* kind : kinds)
    for (int shard = 0; shard < 256; ++shard) {
      char name[3];
      std::snprintf(name, sizeof name, "%02x", shard);
      std::filesystem::create_directories(objects + "/" + kind + "/v1/b3/" + name);
    }
}

// The Events of the history at `root` keyed by kKey; the history must load.
inline std::size_t uses_of_key(const std::string& root) {
  return events_keyed_by(repository::Repository::open_root(root).value(), kKey);
}

template <class Template>
struct Frame {
  using Call = std::function<Result<Answer>(const repository::Repository&, const Template&)>;

  // A copy of the template's repository under `dir`; its root.
  static std::string copy_into(const Template& t, const ScratchDir& dir) {
    const std::string root = dir.path() + "/repo";
    quorl::test::copy_repository_tree(t.repo().root, root);
    return root;
  }

  static Result<Answer> call_at(const std::string& root, const Template& t, const Call& call) {
    const repository::Repository repo = QUORL_TRY(repository::Repository::open_root(root));
    return call(repo, t);
  }

  // The answer of `call` run whole on a fresh copy, and the write steps it took.
  static std::pair<Answer, std::uint64_t> uninterrupted(const Template& t, const Call& call) {
    ScratchDir dir;
    const std::string root = copy_into(t, dir);
    fault::reset_counts();
    Answer reference = call_at(root, t, call).value();
    return {std::move(reference), fault::calls(fault::Op::Any)};
  }

  // Runs `call` crashed as `crash` at each of its steps in turn, then
  // retries it.
  static void sweep(fault::Crash crash, const Call& call) {
    const Template t;
    const std::string objects = quorl::test::object_files_state(t.repo().root);
    const auto [reference, steps] = uninterrupted(t, call);
    ASSERT_GT(steps, 5u);

    for (std::uint64_t n = 1;; ++n) {
      ASSERT_LE(n, steps + fault::kStepMargin) << "the call never completed";
      SCOPED_TRACE(std::string(fault::to_string(crash)) + " before step " + std::to_string(n) + " of about " +
                   std::to_string(steps));
      ScratchDir dir;
      const std::string root = copy_into(t, dir);
      const auto [end, acknowledged] = fault::run_crashed_call(crash, {dir.path()}, fault::Op::Any, n, [&] {
        auto returned = call_at(root, t, call);
        return returned ? returned->encode() : std::string();
      });
      ASSERT_TRUE(end == fault::ChildEnd::Stopped || end == fault::ChildEnd::Completed) << fault::to_string(end);
      EXPECT_EQ(acknowledged.empty(), end == fault::ChildEnd::Stopped);
      EXPECT_LE(uses_of_key(root), 1u);

      auto retried = call_at(root, t, call);
      ASSERT_TRUE(retried) << retried.error().message();
      EXPECT_EQ(retried->fields, reference.fields);
      if (!acknowledged.empty()) {
        EXPECT_TRUE(retried->replayed);
        Answer same = *retried;
        same.replayed = false;
        EXPECT_EQ(same.encode(), acknowledged);
      }
      const Answer again = call_at(root, t, call).value();
      EXPECT_TRUE(again.replayed);
      EXPECT_EQ(again.subject, retried->subject);
      EXPECT_EQ(again.operation_id, retried->operation_id);
      EXPECT_EQ(uses_of_key(root), 1u);
      EXPECT_EQ(quorl::test::control_tmp_entries(root), std::vector<std::string>{});
      if (end == fault::ChildEnd::Completed) break;
    }
    EXPECT_EQ(quorl::test::object_files_state(t.repo().root), objects) << "a copy changed the template's objects";
  }

  // A step that fails instead: the call reports the I/O failure, and its
  // retry reaches the uninterrupted answer.
  static void fail_each_step(const Call& call) {
    const Template t;
    const std::string objects = quorl::test::object_files_state(t.repo().root);
    const auto [reference, steps] = uninterrupted(t, call);
    for (std::uint64_t n = 1;; ++n) {
      ASSERT_LE(n, steps + fault::kStepMargin) << "the call never completed";
      SCOPED_TRACE("failed step " + std::to_string(n) + " of about " + std::to_string(steps));
      ScratchDir dir;
      const std::string root = copy_into(t, dir);
      const repository::Repository repo = repository::Repository::open_root(root).value();
      Result<Answer> failed = fail(error::Error::invalid_argument("not called"));
      bool reached = false;
      {
        fault::DisarmOnExit disarm;
        fault::arm({.op = fault::Op::Any, .nth = n, .action = fault::Action::Fail, .error = EIO});
        failed = call(repo, t);
        reached = fault::calls(fault::Op::Any) >= n;
      }
      // This run took fewer than n steps, each one having failed once.
      if (!reached) {
        ASSERT_TRUE(failed) << failed.error().message();
        break;
      }
      // Or its step n was one of the derived files, whose failure costs
      // only time: the call then recorded exactly its answer. Where such
      // steps fall among the others may vary from run to run.
      if (failed) {
        EXPECT_EQ(failed->fields, reference.fields);
        EXPECT_EQ(uses_of_key(root), 1u);
      } else {
        EXPECT_EQ(failed.error().code(), "IO_ERROR") << failed.error().message();
        EXPECT_LE(uses_of_key(root), 1u);
      }
      auto retried = call_at(root, t, call);
      ASSERT_TRUE(retried) << retried.error().message();
      EXPECT_EQ(retried->fields, reference.fields);
      if (failed) {
        EXPECT_TRUE(retried->replayed);
        EXPECT_EQ(retried->subject, failed->subject);
        EXPECT_EQ(retried->operation_id, failed->operation_id);
      }
      EXPECT_EQ(uses_of_key(root), 1u);
    }
    EXPECT_EQ(quorl::test::object_files_state(t.repo().root), objects) << "a copy changed the template's objects";
  }
};

}  // namespace quorl::ledger::test::crash_sweep
