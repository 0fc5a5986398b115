// The program with and without the marks that spare the flushes of object
// directories already made durable: keyed writes of every shape the
// random history draws, each written one way and retried the other, answer
// with the same document and store nothing more, and reads answer alike;
// writes made either way leave the directories they went through marked
// with their own identity, also after the marks were taken away.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "cli/commands/checkpoint_differential.hpp"
#include "ledger/full_history.hpp"
#include "ledger/history_lab.hpp"
#include "store/store.hpp"

namespace quorl::cli::command_test {
namespace {
namespace durable_marks_test {

constexpr const char* kSwitch = "QUORL_TEST_IGNORE_DURABLE_MARKS";

class DurableMarksDifferential : public CheckpointDifferentialTest {
 protected:
  void SetUp() override {
    switch_ = kSwitch;
    ledger::test::build_full_history(lab_);
    lab_.store_events();
    root_ = lab_.repo().root;
  }

  bool keeps_attributes() const {
    const std::string objects = root_ + "/.quorl/objects";
    if (::setxattr(objects.c_str(), "user.quorl.probe", "1", 1, 0) != 0) return false;
    ::removexattr(objects.c_str(), "user.quorl.probe");
    return true;
  }

  // Every directory below `objects` whose mark is missing or names another
  // directory.
  std::vector<std::string> unmarked_directories() const {
    const std::string objects = root_ + "/.quorl/objects";
    std::vector<std::string> unmarked;
    for (const auto& entry : fs::recursive_directory_iterator(objects)) {
      if (!entry.is_directory()) continue;
      const std::string path = entry.path().string();
      struct stat st{};
      if (::stat(path.c_str(), &st) != 0) {
        unmarked.push_back(path);
        continue;
      }
      char value[64];
      const ssize_t n = ::getxattr(path.c_str(), std::string(store::kDurableMarkName).c_str(), value, sizeof value);
      if (n < 0 || std::string(value, static_cast<std::size_t>(n)) != store::durable_mark_value(st))
        unmarked.push_back(path);
    }
    return unmarked;
  }

  // The namespace directories of the kinds every write stores (Changes and
  // Events) are marked with their own identity.
  void expect_written_kinds_marked() const {
    const std::vector<std::string> unmarked = unmarked_directories();
    for (const std::string kind : {"change", "event"})
      for (const std::string& dir : {root_ + "/.quorl/objects/" + kind, root_ + "/.quorl/objects/" + kind + "/v1",
                                     root_ + "/.quorl/objects/" + kind + "/v1/b3"})
        EXPECT_EQ(std::count(unmarked.begin(), unmarked.end(), dir), 0) << dir;
  }

  // A keyed write with marks ignored, then retried trusting them: the same
  // document, nothing more stored.
  void write_ignored_then_retry(const std::vector<std::string>& args, std::string_view command) {
    SCOPED_TRACE(joined(args));
    json first;
    {
      IgnoredCheckpoint ignore(kSwitch);
      first = success_data(run(args), command);
    }
    const std::set<std::string> objects = object_files(root_);
    json again = success_data(run(args), command);
    first.erase("replayed");
    again.erase("replayed");
    EXPECT_EQ(again, first);
    EXPECT_EQ(object_files(root_), objects);
  }

  ledger::test::HistoryLab lab_;
};

TEST_F(DurableMarksDifferential, WritesAndReadsAnswerAlikeTrustingMarksOrNot) {
  if (!keeps_attributes()) GTEST_SKIP() << "no user extended attributes here";
  std::mt19937 random(53);
  random_writes(random, 16, [&] {
    for (const auto& args : {std::vector<std::string>{"log", "--limit", "3"}, {"change", "list"}})
      expect_same_both_ways(args);
  });
  expect_written_kinds_marked();

  // Marks taken away (as a copy of the tree without them would leave it):
  // writes made trusting none mark every directory they pass again.
  for (const auto& entry : fs::recursive_directory_iterator(root_ + "/.quorl/objects"))
    if (entry.is_directory())
      ::removexattr(entry.path().c_str(), std::string(store::kDurableMarkName).c_str());
  const json actor = success_data(
      run({"actor", "register", "--type", "agent", "--name", "marker", "--idempotency-key", "m0"}), "actor.register");
  for (int i = 0; i < 4; ++i)
    write_ignored_then_retry({"change", "create", "--actor", actor["actor_id"], "--intent",
                              "again " + std::to_string(i), "--idempotency-key", "m" + std::to_string(i + 1)},
                             "change.create");
  for (const auto& args : history_reads()) expect_same_both_ways(args);
  expect_written_kinds_marked();
}

}  // namespace durable_marks_test
}  // namespace
}  // namespace quorl::cli::command_test
