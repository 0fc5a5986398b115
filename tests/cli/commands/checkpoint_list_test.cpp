// `qz checkpoint list` end to end over a stored history of Workspace
// captures: the full and summary documents and rows, the Run filter, pages
// with their counts, the one expansion it offers, and its refusals, each
// under the command's identity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkpoint/tree/inspect.hpp"
#include "cli/commands/command_fixture.hpp"
#include "cli/document_shapes.hpp"
#include "ledger/lists/checkpoint_capture_lab.hpp"

namespace quorl::cli::command_test {
namespace {
namespace checkpoint_list_test {

using ledger::test::CheckpointCaptureLab;

class CheckpointListCommand : public CommandTest {
 protected:
  // GoogleTest builds a new fixture for each test, so each one starts from its own lab and
  // history.
  CheckpointCaptureLab l;

  test::ProcessResult run(const std::vector<std::string>& args) const {
    // The repository is found from the working directory, so the tests pass no --repository.
    return qz(args, std::nullopt, l.repo().root);
  }

  // The data of a successful list whose envelope has the shape `data`.
  json listed(const std::vector<std::string>& args, const test::shape::Shape& data) const {
    const auto r = run(args);
    const json out = success_data(r, "checkpoint.list");
    // The shape is checked on the whole envelope, while only its data is returned. The check does
    // not stop the test, so the caller's own comparisons still run.
    EXPECT_TRUE(test::shape::matches(envelope(r), test::shapes::success("checkpoint.list", data)))
        << joined(args) << "\n" << r.out;
    return out;
  }

  // Takes its arguments by value because it puts --human in front of the command name, where the
  // program reads it as a global option.
  std::string human(std::vector<std::string> args) const {
    args.insert(args.begin(), "--human");
    return human_text(run(args));
  }

  // The human row of `checkpoint_id` with `captures` capture records.
  std::string row(const id::ObjectId& checkpoint_id, int captures) const {
    // The figures come from inspecting the stored Checkpoint directly, not from the command's
    // JSON, so a wrong count there cannot confirm itself. The capture count is the caller's to
    // give, since it depends on the Run filter: the early Checkpoint has 2 unfiltered and 1 under
    // a single Run.
    const auto inspection = checkpoint::inspect_checkpoint(l.repo(), checkpoint_id).value();
    return checkpoint_id.to_string() + " | parents=" + std::to_string(inspection.parents.size()) +
           " | captures=" + std::to_string(captures) + " | files=" + std::to_string(inspection.stats.regular_files) +
           " | directories=" + std::to_string(inspection.stats.directories) +
           " | symlinks=" + std::to_string(inspection.stats.symlinks);
  }

  // Counts without a Run filter; a Checkpoint other than these two is stored but has no capture
  // record.
  int captures_of(const id::ObjectId& checkpoint_id) const {
    if (checkpoint_id == l.early) return 2;
    return checkpoint_id == l.late ? 1 : 0;
  }
};

// Keeps the document's order, so comparing the result checks the order of the rows as well as
// their ids.
std::vector<std::string> ids_in(const json& data) {
  std::vector<std::string> out;
  for (const json& entry : data["checkpoints"]) out.push_back(entry["checkpoint_id"]);
  return out;
}

std::vector<std::string> texts(const std::vector<id::ObjectId>& ids) {
  std::vector<std::string> out;
  for (const id::ObjectId& id : ids) out.push_back(id.to_string());
  return out;
}

std::vector<std::string> capture_events_in(const json& records) {
  std::vector<std::string> out;
  for (const json& record : records) out.push_back(record["capture_event_id"]);
  return out;
}

TEST_F(CheckpointListCommand, TheFullListNamesEveryStoredCheckpointWithItsCaptures) {
  // The shape's flag is false here because no paging option is given; the calls with --limit,
  // --offset or --count pass true.
  const json data = listed({"checkpoint", "list"}, test::shapes::checkpoint_list(false));
  // Without --run the filter is still reported, as null.
  EXPECT_EQ(data["filters"], json({{"run_id", nullptr}}));
  ASSERT_EQ(ids_in(data), texts(l.stored()));
  std::string text;
  for (const json& entry : data["checkpoints"]) {
    const id::ObjectId checkpoint_id = *id::ObjectId::parse(entry["checkpoint_id"].get<std::string>());
    const auto inspection = checkpoint::inspect_checkpoint(l.repo(), checkpoint_id).value();
    EXPECT_EQ(entry["root_tree_id"], inspection.root_tree_id.to_string());
    EXPECT_EQ(entry["parents"], json(texts(inspection.parents)));
    EXPECT_EQ(entry["stats"]["regular_files"], inspection.stats.regular_files);
    // Stays empty for a Checkpoint that was never captured, which must still be listed, with an
    // empty array.
    std::vector<std::string> events;
    if (checkpoint_id == l.early) events = texts({l.first_capture, l.other_capture});
    if (checkpoint_id == l.late) events = texts({l.late_capture});
    EXPECT_EQ(capture_events_in(entry["capture_records"]), events);
    // The separator goes before each row but the first, so the text ends without a line break, as
    // the human output must.
    text += (text.empty() ? "" : "\n") + row(checkpoint_id, captures_of(checkpoint_id));
  }
  EXPECT_EQ(human({"checkpoint", "list"}), text);
}

TEST_F(CheckpointListCommand, ARunFilterPagesItsCapturesInCaptureOrder) {
  // With a limit of 1 the count is still 2, the matches before paging; one row is returned, and
  // next_offset 1 is where the second page starts.
  const json first = listed({"checkpoint", "list", "--run", l.b.run.to_string(), "--limit", "1", "--count"},
                            test::shapes::checkpoint_list(true));
  EXPECT_EQ(first["filters"], json({{"run_id", l.b.run.to_string()}}));
  EXPECT_EQ(ids_in(first), texts({l.early}));
  // Only the Run's own capture of the Checkpoint two Runs captured.
  EXPECT_EQ(capture_events_in(first["checkpoints"][0]["capture_records"]), texts({l.first_capture}));
  EXPECT_EQ(first["page"], json({{"count", 2}, {"limit", 1}, {"next_offset", 1}, {"offset", 0}, {"returned", 1},
                                 {"truncated", true}}));
  // Offset 1 skips the early Checkpoint. The page is reported because an offset was given, but its
  // count is null without --count.
  const json second = listed({"checkpoint", "list", "--run", l.b.run.to_string(), "--offset", "1"},
                             test::shapes::checkpoint_list(true));
  EXPECT_EQ(ids_in(second), texts({l.late}));
  EXPECT_EQ(second["page"]["count"], nullptr);
  // The early row shows 1 capture, not 2, since the other Run's capture is filtered out. The count
  // adds a last line of its own.
  EXPECT_EQ(human({"checkpoint", "list", "--run", l.b.run.to_string(), "--count"}),
            row(l.early, 1) + "\n" + row(l.late, 1) + "\nmatched: 2");
  // Past the end: nothing listed, the count still given.
  EXPECT_EQ(human({"checkpoint", "list", "--run", l.b.run.to_string(), "--offset", "5", "--count"}), "matched: 2");
}

TEST_F(CheckpointListCommand, SummaryRowsBoundTheirCapturesUnlessExpanded) {
  // The full list is the yardstick: both summary forms must agree with it row by row.
  const json full = listed({"checkpoint", "list"}, test::shapes::checkpoint_list(false));
  const json bounded =
      listed({"checkpoint", "list", "--detail", "summary"}, test::shapes::checkpoint_summary_list(false));
  const json expanded = listed({"checkpoint", "list", "--detail", "summary", "--expand", "captures"},
                               test::shapes::checkpoint_summary_list(false));
  EXPECT_EQ(bounded["projection"], json({{"detail", "summary"}, {"expanded", json::array()}, {"version", 1}}));
  EXPECT_EQ(expanded["projection"], json({{"detail", "summary"}, {"expanded", {"captures"}}, {"version", 1}}));
  // Asserted because the loop indexes all three lists by the same position; lists of different
  // length would be read past their end.
  ASSERT_EQ(ids_in(bounded), ids_in(full));
  ASSERT_EQ(ids_in(expanded), ids_in(full));
  for (std::size_t i = 0; i < full["checkpoints"].size(); ++i) {
    const json& records = full["checkpoints"][i]["capture_records"];
    const std::size_t total = records.size();
    // Bounding drops the records but keeps their number: for the early Checkpoint items is empty,
    // returned 0, total 2 and truncated true. With no captures the total is 0, and nothing counts
    // as truncated.
    EXPECT_EQ(bounded["checkpoints"][i]["capture_records"],
              json({{"items", json::array()}, {"returned", 0}, {"total", total}, {"truncated", total != 0}}));
    // Expanded, the early Checkpoint has returned 2, total 2 and truncated false, with the same
    // records as the full list.
    EXPECT_EQ(expanded["checkpoints"][i]["capture_records"],
              json({{"items", records}, {"returned", total}, {"total", total}, {"truncated", false}}));
    for (const char* key : {"checkpoint_id", "parents", "root_tree_id", "stats"})
      EXPECT_EQ(bounded["checkpoints"][i][key], full["checkpoints"][i][key]) << key;
  }
  // The detail level shapes only the JSON; the human rows are the same either way.
  EXPECT_EQ(human({"checkpoint", "list", "--detail", "summary"}), human({"checkpoint", "list"}));
  // The total follows the Run filter: this Run captured the early Checkpoint once, so it is 1
  // although the unfiltered total is 2.
  const json paged = listed({"checkpoint", "list", "--detail", "summary", "--run", l.other_run.to_string(), "--count"},
                            test::shapes::checkpoint_summary_list(true));
  EXPECT_EQ(ids_in(paged), texts({l.early}));
  EXPECT_EQ(paged["checkpoints"][0]["capture_records"]["total"], 1);
}

TEST_F(CheckpointListCommand, RefusalsCarryTheCommandsIdentity) {
  struct Case {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  };
  // A well-formed id for which no Event is emitted here, so the refusal is about a Run that does
  // not exist, not about bad id text.
  const history::RunId unknown = l.lab.run(l.b.change, l.b.actor, l.b.base);
  const Case cases[] = {
      {{"checkpoint", "list", "--expand", "captures"}, "INVALID_ARGUMENT",
       "invalid argument: --expand requires --detail summary"},
      {{"checkpoint", "list", "--detail", "summary", "--expand", "evidence"}, "INVALID_ARGUMENT",
       "invalid argument: unsupported expansion `evidence` for this list command; allowed expansions: `captures`"},
      {{"checkpoint", "list", "--run", unknown.to_string()}, "RUN_NOT_FOUND",
       "Run " + unknown.to_string() + " does not exist"},
      {{"checkpoint", "list", "--run", unknown.to_string(), "--detail", "summary", "--limit", "3"}, "RUN_NOT_FOUND",
       "Run " + unknown.to_string() + " does not exist"},
  };
  for (const Case& c : cases) {
    // The command name is passed for failures too, so a refusal must be reported under
    // checkpoint.list. The unknown Run is tried in both detail levels and must give the same
    // error.
    const json error = failure_error(run(c.args), "checkpoint.list");
    EXPECT_EQ(error["code"], c.code) << joined(c.args);
    EXPECT_EQ(error["message"], c.message) << joined(c.args);
  }
}

TEST_F(CheckpointListCommand, AFreshRepositoryListsNothing) {
  // Uses a new repository of its own instead of the lab's, which already holds Checkpoints.
  const std::string root = dir() + "/fresh";
  init_repository(root, "fresh");
  const json data = success_data(qz({"checkpoint", "list"}, std::nullopt, root), "checkpoint.list");
  // Compared whole: with neither paging nor a detail level asked for, the data has no page and no
  // projection member.
  EXPECT_EQ(data, json({{"checkpoints", json::array()}, {"filters", {{"run_id", nullptr}}}}));
  // With no rows, the count line stands alone, without an empty line before it.
  EXPECT_EQ(human_text(qz({"--human", "checkpoint", "list", "--count"}, std::nullopt, root)), "matched: 0");
}

}  // namespace checkpoint_list_test
}  // namespace
}  // namespace quorl::cli::command_test
