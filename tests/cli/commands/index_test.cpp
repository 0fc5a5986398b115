// `qz index rebuild` end to end: the sixteen counts and the receipt members
// of its document, the retry that answers them again without replacing
// `index.db`, the one-line human text, the file's mode, and the group's
// usage error.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/commands/command_fixture.hpp"
#include "local_operation/record.hpp"

namespace quorl::cli::command_test {
namespace {

class IndexCommand : public CommandTest {
 protected:
  void SetUp() override {
    root_ = dir() + "/repo";
    init_repository(root_, "repo");
  }

  test::ProcessResult run(const std::vector<std::string>& args) const { return qz(args, std::nullopt, root_); }

  struct stat index_status() const {
    struct stat st {};
    EXPECT_EQ(::stat((root_ + "/.quorl/index.db").c_str(), &st), 0);
    return st;
  }

  std::string root_;
};

TEST_F(IndexCommand, RebuildReportsSixteenCountsAndARetryLeavesTheIndexAlone) {
  const json first = success_data(run({"index", "rebuild", "--idempotency-key", "k"}), "index.rebuild");
  const std::vector<std::string> counts = {
      "events_indexed",          "actors_indexed",           "changes_indexed",
      "runs_indexed",            "leases_indexed",           "intent_reservations_indexed",
      "evidence_indexed",        "rationales_indexed",       "context_manifests_indexed",
      "selections_indexed",      "candidates_indexed",       "integration_runs_indexed",
      "integration_sources_indexed", "conflict_sets_indexed", "conflict_resolutions_indexed",
      "refs_indexed"};
  ASSERT_EQ(first.size(), counts.size() + 3) << first.dump();
  for (const std::string& name : counts) EXPECT_EQ(first.at(name), 0) << name;
  EXPECT_EQ(first.at("operation_id"), local_operation::LocalOperationId::for_key("k").value().to_string());
  EXPECT_EQ(first.at("replayed"), false);
  EXPECT_EQ(first.at("request_digest_hex").get<std::string>().size(), 64u);

  const struct stat installed = index_status();
  EXPECT_EQ(installed.st_mode & 07777, 0600u);

  json retry = success_data(run({"index", "rebuild", "--idempotency-key", "k"}), "index.rebuild");
  EXPECT_EQ(retry.at("replayed"), true);
  retry["replayed"] = false;
  EXPECT_EQ(retry, first);
  const struct stat after = index_status();
  EXPECT_EQ(after.st_ino, installed.st_ino);
  EXPECT_EQ(after.st_ctim.tv_nsec, installed.st_ctim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_sec, installed.st_ctim.tv_sec);

  const test::ProcessResult human = run({"index", "rebuild", "--idempotency-key", "k", "--human"});
  EXPECT_EQ(human.exit_status, 0) << human.err;
  EXPECT_EQ(human.out,
            "Indexed 0 events, 0 actors, 0 changes, 0 runs, 0 leases, 0 Intent Reservations, 0 Evidence records, "
            "0 Rationales, 0 Context Manifests, 0 selections, 0 Candidates, 0 Integration Runs, 0 Integration "
            "sources, 0 Conflict Sets, 0 Conflict Resolutions, and 0 canonical Refs\n");
}

TEST_F(IndexCommand, UsageErrors) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"index"},
                                               std::vector<std::string>{"index", "rebuild"},
                                               std::vector<std::string>{"index", "rebuild", "--idempotency-key", "a",
                                                                        "--idempotency-key", "b"}}) {
    const test::ProcessResult r = run(args);
    EXPECT_EQ(r.exit_status, 2) << r.out;
    EXPECT_EQ(envelope(r)["error"].value("code", ""), "CLI_USAGE") << r.out;
  }
}

}  // namespace
}  // namespace quorl::cli::command_test
