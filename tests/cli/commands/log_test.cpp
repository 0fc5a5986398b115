// `qz log` end to end through the real program: the Events of a user's road
// in both orders and both output modes, filters echoed and applied, the
// summary projection, exact pages, and the refusals that come before the
// repository is looked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "cli/document_shapes.hpp"

namespace quorl::cli::command_test {
namespace {
namespace log_test {

// Prints the word null for a JSON null, as the log line does for an Event without a Change or Run.
// Any other value must be a string, or get() throws.
std::string text_or_null(const json& value) { return value.is_null() ? "null" : value.get<std::string>(); }

// The log line of an event document.
std::string line_of(const json& event) {
  // Only the Change and the Run may be null here. The actor is read directly as a string, so an
  // Event without one would throw.
  return event["event_id"].get<std::string>() + " | " + event["event_type"].get<std::string>() + " | " +
         time_text(event["timestamp"]) + " | actor=" + event["actor_id"].get<std::string>() +
         " | change=" + text_or_null(event["change_id"]) + " | run=" + text_or_null(event["run_id"]);
}

// Keeps the order of the Events, so comparing the result checks both which Events are present and
// their sequence.
std::vector<std::string> types_of(const json& events) {
  std::vector<std::string> types;
  for (const json& event : events) types.push_back(event["event_type"]);
  return types;
}

// A user's road: an Actor registered, a Change created, a Run started on a
// captured Checkpoint and completed on a child of it, Evidence attached.
class LogCommand : public CommandTest {
 protected:
  // The steps depend on each other through returned identifiers and cannot be reordered. They
  // leave exactly five Events in the log, as the first test shows; init and the two Checkpoints
  // add none to it.
  void SetUp() override {
    root_ = dir() + "/repo";
    init_repository(root_, "repo");
    write_file(root_ + "/main.c", "int main() {}\n");
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "builder", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    change_ = ok({"change", "create", "--actor", actor_, "--intent", "Make it faster", "--idempotency-key", "c"},
                 "change.create")["change_id"];
    // Captured while main.c still has its first content. The rewrite after the Run starts is what
    // makes the second Checkpoint differ from this one.
    const std::string base = create_checkpoint(root_, "base");
    run_ = ok({"run", "start", "--change", change_, "--actor", actor_, "--base-checkpoint", base,
               "--idempotency-key", "r"},
              "run.start")["run_id"];
    write_file(root_ + "/main.c", "int main() { return 0; }\n");
    const std::string result =
        ok({"checkpoint", "create", "--parent", base, "--idempotency-key", "result"}, "checkpoint.create")
            ["checkpoint_id"];
    ok({"run", "complete", run_, "--checkpoint", result, "--idempotency-key", "done"}, "run.complete");
    // The artifact lies beside the repository and not in it, so it is no part of the source tree,
    // and it is passed by its full path.
    write_file(dir() + "/test.log", "ok\n");
    ok({"evidence", "attach", "--actor", actor_, "--run", run_, "--checkpoint", result, "--type", "test", "--result",
        "pass", "--artifact", dir() + "/test.log", "--idempotency-key", "e"},
       "evidence.attach");
  }

  // Every command runs with the repository as its working directory, so none of them needs
  // --repository.
  test::ProcessResult run(const std::vector<std::string>& args) const { return qz(args, std::nullopt, root_); }

  // Requires success under the given command name and returns just the data, so SetUp can index an
  // identifier straight from the result.
  json ok(const std::vector<std::string>& args, std::string_view command) const {
    return success_data(run(args), command);
  }

  // `log` with `args`; its document checked against its shape.
  json log(std::vector<std::string> args) const {
    // The expected shape is worked out from the arguments. Any argument equal to "summary" selects
    // the summary shape, so a filter value with that text would mislead this check.
    const bool summary = std::find(args.begin(), args.end(), "summary") != args.end();
    // Any one of the three options makes the document carry a page. Without them the page member
    // must be absent.
    const bool paged = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return a == "--limit" || a == "--offset" || a == "--count";
    });
    args.insert(args.begin(), "log");
    const json data = ok(args, "log");
    // An EXPECT, so the data is still returned after a mismatch and the caller's own checks run
    // too.
    EXPECT_TRUE(matches(data, test::shapes::log(summary, paged)));
    return data;
  }

  std::string human(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--human", "log"});
    return human_text(run(args));
  }

  // The four strings are set once by SetUp. The identifiers come from the program's own answers,
  // so tests compare against them and never against fixed text.
  std::string root_;
  std::string actor_;
  std::string change_;
  std::string run_;
};

TEST_F(LogCommand, TheRoadInCausalOrderAndNewestFirstInBothModes) {
  const json oldest = log({});
  EXPECT_EQ(types_of(oldest["events"]), (std::vector<std::string>{"actor_registered", "change_created",
                                                                   "run_started", "run_completed",
                                                                   "evidence_attached"}));
  // All four filters are present as nulls when none is given, so readers can rely on the members
  // existing.
  EXPECT_EQ(oldest["filters"],
            (json{{"actor_id", nullptr}, {"change_id", nullptr}, {"run_id", nullptr}, {"event_type", nullptr}}));
  EXPECT_FALSE(oldest.contains("page"));
  EXPECT_FALSE(oldest.contains("projection"));
  const json& events = oldest["events"];
  EXPECT_EQ(events[0]["payload"], (json{{"actor_id", actor_}}));
  // The first Event has no parent and the second names the first, so the order is tied to recorded
  // parent links and not just to time.
  EXPECT_EQ(events[0]["parents"], json::array());
  EXPECT_EQ(events[1]["parents"], json::array({events[0]["event_id"]}));
  EXPECT_EQ(events[2]["change_id"], change_);
  EXPECT_EQ(events[3]["run_id"], run_);
  EXPECT_EQ(events[4]["actor_id"], actor_);

  // Newest first: by (Timestamp, Event ID) descending, which for this road
  // is the causal order reversed.
  const json newest = log({"--order", "newest-first"});
  // A copy is reversed so that `events` stays in causal order for the checks that index it.
  json reversed = events;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(newest["events"], reversed);
  for (std::size_t i = 1; i < newest["events"].size(); ++i) {
    const json& a = newest["events"][i - 1]["timestamp"];
    const json& b = newest["events"][i]["timestamp"];
    // Compares seconds first and nanoseconds second, as pairs do. Equal timestamps are allowed,
    // because ties are then ordered by Event ID.
    EXPECT_GE(std::make_pair(a["seconds"].get<std::int64_t>(), a["nanoseconds"].get<std::uint32_t>()),
              std::make_pair(b["seconds"].get<std::int64_t>(), b["nanoseconds"].get<std::uint32_t>()));
  }

  std::string lines;
  // The expected text is built from the JSON answer, so both output modes must agree on order and
  // on each field of the line.
  for (const json& event : newest["events"]) lines += (lines.empty() ? "" : "\n") + line_of(event);
  EXPECT_EQ(human({"--order", "newest-first"}), lines);
  const json summary = log({"--order", "newest-first", "--detail", "summary"});
  // The detail level changes the JSON only; the human lines are the same as for the full log.
  EXPECT_EQ(human({"--order", "newest-first", "--detail", "summary"}), lines);
  for (std::size_t i = 0; i < summary["events"].size(); ++i) {
    EXPECT_EQ(summary["events"][i]["event_id"], reversed[i]["event_id"]);
    // The payload is marked as truncated in each summary Event here because no expansion was
    // requested.
    EXPECT_EQ(summary["events"][i]["payload_truncated"], true);
  }
}

TEST_F(LogCommand, FiltersAreEchoedAndApplied) {
  // The tag_created case is a valid filter that matches nothing, as no Tag is made on this road.
  // The run filter leaves out the two Events recorded before the Run existed. Change and type must
  // both match: run_started also belongs to the Change, yet only change_created remains.
  const struct {
    const char* name;
    std::vector<std::string> args;
    json filters;
    std::vector<std::string> types;
  } cases[] = {
      {"event type",
       {"--event-type", "tag_created"},
       {{"actor_id", nullptr}, {"change_id", nullptr}, {"run_id", nullptr}, {"event_type", "tag_created"}},
       {}},
      {"run",
       {"--run", run_},
       {{"actor_id", nullptr}, {"change_id", nullptr}, {"run_id", run_}, {"event_type", nullptr}},
       {"run_started", "run_completed", "evidence_attached"}},
      {"change and type",
       {"--change", change_, "--event-type", "change_created"},
       {{"actor_id", nullptr}, {"change_id", change_}, {"run_id", nullptr}, {"event_type", "change_created"}},
       {"change_created"}},
      {"actor",
       {"--actor", actor_},
       {{"actor_id", actor_}, {"change_id", nullptr}, {"run_id", nullptr}, {"event_type", nullptr}},
       {"actor_registered", "change_created", "run_started", "run_completed", "evidence_attached"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json data = log(c.args);
    EXPECT_EQ(data["filters"], c.filters);
    EXPECT_EQ(types_of(data["events"]), c.types);
    std::vector<std::string> summary_args = c.args;
    // Repeats each case through the summary and paging paths, where the filters must select the
    // same Events. The limit of 100 is far above five, so paging itself cuts nothing.
    summary_args.insert(summary_args.end(), {"--detail", "summary", "--limit", "100"});
    EXPECT_EQ(types_of(log(summary_args)["events"]), c.types);
  }
  // An empty log prints the empty text.
  EXPECT_EQ(human({"--event-type", "tag_created"}), "");
}

TEST_F(LogCommand, PagesAreExactAtBothOrders) {
  const json all = log({})["events"];
  const struct {
    std::vector<std::string> args;
    // Names the causal position of the first Event on the page. Newest-first with limit 1 starts
    // at 4, the last of five. For the empty page the value 5 is one past the end and is never used
    // as an index.
    std::size_t first;  // index into the causal list
    json page;
  } cases[] = {
      {{"--limit", "1"},
       0,
       {{"count", nullptr}, {"limit", 1}, {"next_offset", 1}, {"offset", 0}, {"returned", 1}, {"truncated", true}}},
      {{"--limit", "1", "--order", "newest-first"},
       4,
       {{"count", nullptr}, {"limit", 1}, {"next_offset", 1}, {"offset", 0}, {"returned", 1}, {"truncated", true}}},
      {{"--offset", "3", "--limit", "2", "--count"},
       3,
       {{"count", 5}, {"limit", 2}, {"next_offset", nullptr}, {"offset", 3}, {"returned", 2}, {"truncated", false}}},
      {{"--offset", "9", "--count"},
       5,
       {{"count", 5}, {"limit", 100}, {"next_offset", nullptr}, {"offset", 9}, {"returned", 0}, {"truncated", false}}},
  };
  for (const auto& c : cases) {
    const json data = log(c.args);
    EXPECT_EQ(data["page"], c.page);
    // With offset 3 and limit 2 the page ends exactly at the fifth Event, so next_offset is null
    // although the page is full.
    const std::size_t returned = c.page["returned"];
    // Must stop the test on a mismatch, because the first element is read right after it.
    ASSERT_EQ(data["events"].size(), returned);
    if (returned > 0) {
      EXPECT_EQ(data["events"][0], all[c.first]);
    }
  }
  // An empty page with --count prints the count line alone, with no blank line before it.
  // `local-operation list` differs here: it puts a sentence first.
  EXPECT_EQ(human({"--offset", "9", "--count"}), "matched: 5");
}

TEST_F(LogCommand, SummaryExpansionsAndTheirHeader) {
  const struct {
    std::vector<std::string> expand;
    // The expansions are reported in a fixed order and not as typed: payload then parents on the
    // command line still gives parents, payload.
    json expanded;
    bool parents;
    bool payload;
  } cases[] = {
      {{}, json::array(), false, false},
      {{"--expand", "parents"}, json::array({"parents"}), true, false},
      {{"--expand", "payload", "--expand", "parents"}, json::array({"parents", "payload"}), true, true},
  };
  const json full = log({})["events"];
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--detail", "summary"};
    args.insert(args.end(), c.expand.begin(), c.expand.end());
    const json data = log(args);
    EXPECT_EQ(data["projection"], (json{{"detail", "summary"}, {"expanded", c.expanded}, {"version", 1}}));
    // The second Event is used because it has one parent. The first has none, so its items would
    // be empty with or without the expansion.
    const json& second = data["events"][1];
    // The total is reported even when the parent list is not expanded, so a summary shows 1 beside
    // an empty items array.
    EXPECT_EQ(second["parents"]["total"], 1);
    EXPECT_EQ(second["parents"]["items"], c.parents ? full[1]["parents"] : json::array());
    // Parents are always present and merely emptied, but an unexpanded payload is left out
    // altogether.
    EXPECT_EQ(second.contains("payload"), c.payload);
    if (c.payload) {
      EXPECT_EQ(second["payload"], full[1]["payload"]);
    }
  }
}

TEST_F(LogCommand, ProjectionRefusalsComeBeforeTheRepository) {
  const std::string nowhere = dir() + "/empty";
  // The directory must exist, since it becomes the working directory of the child process. It
  // holds no repository.
  std::filesystem::create_directory(nowhere);
  // The first case lacks the summary detail that --expand depends on; the second has it but names
  // an expansion this command does not offer. Both have to be refused although no repository could
  // be opened here.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"log", "--expand", "payload"}, "invalid argument: --expand requires --detail summary"},
      {{"log", "--detail", "summary", "--expand", "text"},
       "invalid argument: unsupported expansion `text` for this list command; allowed expansions: `parents`, "
       "`payload`"},
  };
  for (const auto& c : cases) {
    const json error = failure_error(qz(c.args, std::nullopt, nowhere), "log");
    EXPECT_EQ(error["code"], "INVALID_ARGUMENT");
    EXPECT_EQ(error["message"], c.message);
  }
  // Without a projection error, the missing repository is the answer.
  const json missing = failure_error(qz({"log"}, std::nullopt, nowhere), "log");
  // Requires only that the failure is of another kind, so the refusals above cannot have come from
  // the missing repository.
  EXPECT_NE(missing["code"], "INVALID_ARGUMENT");
}

}  // namespace log_test
}  // namespace
}  // namespace quorl::cli::command_test
