// `qz fsck` and `qz migrate` end to end: the healthy document and its one
// human line, an unhealthy repository as the integrity failure carrying the
// whole report (exit 1, one human line per finding), the grammar's
// refusals; a keyed migration and its replay.

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "ledger/history_lab.hpp"
#include "support/bytes.hpp"

namespace quorl::cli::command_test {
namespace {
namespace fsck_test {

// The counters of a report, all zero but those given.
json counters(std::uint64_t blobs, std::uint64_t trees, std::uint64_t checkpoints) {
  json out = {{"actors", 0},         {"blobs", blobs},       {"capture_policies", 0}, {"changes", 0},
              {"checkpoints", checkpoints}, {"conflict_resolutions", 0}, {"conflict_sets", 0},
              {"context_manifests", 0}, {"events", 0},       {"evidence", 0},         {"integration_plans", 0},
              {"intent_reservations", 0}, {"leases", 0},     {"rationales", 0},       {"runs", 0},
              {"selection_decisions", 0}, {"trees", trees}};
  out["valid_objects"] = blobs + trees + checkpoints;
  out["objects_checked"] = blobs + trees + checkpoints;
  return out;
}

TEST_F(RepositoryCommandTest, FsckOfAHealthyRepositoryIsItsReport) {
  create_checkpoint(root_, "c1");  // QUORL.md and main.c
  json expected = counters(2, 1, 1);
  expected["issues"] = json::array();
  expected["ok"] = true;
  EXPECT_EQ(success_data(run({"fsck"}), "fsck"), expected);
  EXPECT_EQ(human_text(run({"--human", "fsck"})),
            "Repository is healthy: 4 objects (2 blobs, 1 trees, 1 checkpoints, 0 Capture Policies, 0 actors, 0 "
            "changes, 0 runs, 0 leases, 0 Intent Reservations, 0 Evidence records, 0 Rationales, 0 Context "
            "Manifests, 0 Selection Decisions, 0 Integration Plans, 0 Conflict Sets, 0 Conflict Resolutions, 0 "
            "events). Inspect local Workspace cleanup separately with `qz workspace retention --inspect-source "
            "--measure-size`.");
}

TEST_F(RepositoryCommandTest, FsckOfADamagedRepositoryIsAnIntegrityFailure) {
  const std::string checkpoint = create_checkpoint(root_, "c1");
  // The Blob of main.c, truncated to nothing.
  const std::string blob = quorl::test::blob_id("int main() {}\n").to_string();
  const std::string hex = blob.substr(blob.size() - 64);
  const std::string path = root_ + "/.quorl/objects/blob/v1/b3/" + hex.substr(0, 2) + "/" + hex.substr(2);
  fs::remove(path);
  write_file(path, "");
  const std::string before = test::tree_state(root_);

  const auto r = run({"fsck"});
  const json error = failure_error(r, "fsck");
  EXPECT_EQ(error.value("code", ""), "INTEGRITY_CHECK_FAILED");
  EXPECT_EQ(error.value("message", ""), "repository integrity check failed with 2 issue(s)");
  const json& details = error["details"];
  EXPECT_EQ(details.value("ok", true), false);
  EXPECT_EQ(details.value("blobs", 9), 1);
  ASSERT_EQ(details["issues"].size(), 2u) << details.dump();
  EXPECT_EQ(details["issues"][0]["kind"], "corrupt_object");
  EXPECT_EQ(details["issues"][0]["object_id"], blob);
  EXPECT_EQ(details["issues"][0]["path"], ascii_path_json(path));
  EXPECT_EQ(details["issues"][1]["kind"], "missing_reference");
  EXPECT_EQ(details["issues"][1]["path"], nullptr);
  EXPECT_EQ(details["issues"][1]["message"], "Tree entry references missing blob object " + blob);

  const auto human = run({"--human", "fsck"});
  EXPECT_EQ(human.exit_status, 1);
  EXPECT_EQ(human.out, "");
  EXPECT_EQ(human.err, "error [INTEGRITY_CHECK_FAILED]: repository integrity check failed with 2 issue(s)\n  "
                       "CorruptObject: " +
                           details["issues"][0]["message"].get<std::string>() +
                           "\n  MissingReference: Tree entry references missing blob object " + blob + "\n");
  EXPECT_EQ(test::tree_state(root_), before) << "fsck wrote something";
  (void)checkpoint;
}

TEST_F(RepositoryCommandTest, FsckTakesNoArgument) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"fsck", "extra"},
                                               std::vector<std::string>{"fsck", "--repair"}}) {
    EXPECT_EQ(run(args).exit_status, 2) << joined(args);
  }
}

TEST_F(RepositoryCommandTest, MigrateAtTheCurrentFormatRecordsAKeyedNoOp) {
  const json first = success_data(run({"migrate", "--idempotency-key", "m"}), "migrate");
  EXPECT_EQ(first.value("from_repository_format", 0), 14);
  EXPECT_EQ(first.value("to_repository_format", 0), 14);
  EXPECT_EQ(first.value("operation_id", ""), operation_id_for("m"));
  EXPECT_EQ(first.value("replayed", true), false);
  EXPECT_EQ(first.value("request_digest_hex", "").size(), 64u);
  json again = success_data(run({"migrate", "--idempotency-key", "m"}), "migrate");
  EXPECT_EQ(again.value("replayed", false), true);
  again["replayed"] = false;
  EXPECT_EQ(again, first);
  EXPECT_EQ(human_text(run({"--human", "migrate", "--idempotency-key", "m"})), "Repository format 14 -> 14");
  EXPECT_EQ(run({"migrate"}).exit_status, 2);
}

TEST_F(RepositoryCommandTest, MigrateRefusesADamagedSource) {
  write_file(root_ + "/.quorl/format", ledger::test::format_marker(9));
  fs::remove_all(root_ + "/.quorl/local-operations");
  write_file(root_ + "/.quorl/objects/junk", "x");
  const json error = failure_error(run({"migrate", "--idempotency-key", "m"}), "migrate");
  EXPECT_EQ(error.value("code", ""), "INVALID_REPOSITORY");
  EXPECT_EQ(error.value("message", ""), "invalid QUORL repository at " + root_ +
                                            "/.quorl: migration requires a clean format-9 repository; fsck reported 1 "
                                            "issue(s)");
  fs::remove(root_ + "/.quorl/objects/junk");
  const json done = success_data(run({"migrate", "--idempotency-key", "m"}), "migrate");
  EXPECT_EQ(done.value("from_repository_format", 0), 9);
  EXPECT_EQ(done.value("to_repository_format", 0), 14);
}

}  // namespace fsck_test
}  // namespace
}  // namespace quorl::cli::command_test
