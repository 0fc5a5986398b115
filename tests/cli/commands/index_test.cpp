// `qz index rebuild` and `qz index browse` end to end: the sixteen counts and
// the receipt members of the rebuild document, the retry that answers them
// again without replacing `index.db`, the one-line human text, the file's
// mode; the browse document, the filters each kind refuses, and the group's
// usage errors.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/commands/command_fixture.hpp"
#include "local_operation/record.hpp"

namespace quorl::cli::command_test {
namespace {
namespace index_test {

// Runs the `index` command group as a process against a new repository and checks its exit status,
// JSON document and human text. SetUp creates the repository, and `run` uses it as the working
// directory, so no test passes --repository. Two tests rebuild an index over an empty history, one
// to compare the installed file across a retry and one to see which filters each kind accepts. The
// mutation test records an Actor and a Change first, then browses the rows those commands left
// without rebuilding. Usage errors are told apart from refused arguments by their exit status and
// error code.
class IndexCommand : public CommandTest {
 protected:
  void SetUp() override {
    root_ = dir() + "/repo";
    init_repository(root_, "repo");
  }

  test::ProcessResult run(const std::vector<std::string>& args) const { return qz(args, std::nullopt, root_); }

  // Call this once an index has been built. A failed stat is reported without ending the test,
  // because a function that returns a value cannot use ASSERT. The struct starts zeroed, so its
  // mode then reads 0 and the 0600 check fails as well.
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
  // Sixteen counts plus `operation_id`, `replayed` and `request_digest_hex` make 19 members.
  // Checking the size catches a member added to the document, which the lookups by name below
  // would not notice.
  ASSERT_EQ(first.size(), counts.size() + 3) << first.dump();
  for (const std::string& name : counts) EXPECT_EQ(first.at(name), 0) << name;
  // The operation ID follows from the idempotency key alone, so the test can compute it without
  // reading the receipt.
  EXPECT_EQ(first.at("operation_id"), local_operation::LocalOperationId::for_key("k").value().to_string());
  EXPECT_EQ(first.at("replayed"), false);
  EXPECT_EQ(first.at("request_digest_hex").get<std::string>().size(), 64u);

  const struct stat installed = index_status();
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so equality with
  // 0600 also means that none of those three is set.
  EXPECT_EQ(installed.st_mode & 07777, 0600u);

  json retry = success_data(run({"index", "rebuild", "--idempotency-key", "k"}), "index.rebuild");
  EXPECT_EQ(retry.at("replayed"), true);
  // `replayed` is the one member allowed to differ. With it set back, a single comparison covers
  // the counts, the operation ID and the digest.
  retry["replayed"] = false;
  EXPECT_EQ(retry, first);
  const struct stat after = index_status();
  // A new file renamed over the old one would have another inode number, and a rewrite in place
  // would move the change time. Both have to stay equal to show that the retry did not touch the
  // index.
  EXPECT_EQ(after.st_ino, installed.st_ino);
  EXPECT_EQ(after.st_ctim.tv_nsec, installed.st_ctim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_sec, installed.st_ctim.tv_sec);

  // This third call is a replay too, and its text does not say so.
  const test::ProcessResult human = run({"index", "rebuild", "--idempotency-key", "k", "--human"});
  EXPECT_EQ(human.exit_status, 0) << human.err;
  EXPECT_EQ(human.out,
            "Indexed 0 events, 0 actors, 0 changes, 0 runs, 0 leases, 0 Intent Reservations, 0 Evidence records, "
            "0 Rationales, 0 Context Manifests, 0 selections, 0 Candidates, 0 Integration Runs, 0 Integration "
            "sources, 0 Conflict Sets, 0 Conflict Resolutions, and 0 canonical Refs\n");
}

TEST_F(IndexCommand, BrowseRefusesTheFiltersAKindDoesNotTakeInOrder) {
  ASSERT_EQ(run({"index", "rebuild", "--idempotency-key", "k"}).exit_status, 0);
  // IDs made of 64 zeros are well formed but name nothing recorded, so an accepted filter gives an
  // empty page instead of an error.
  const std::string zeros(64, '0');
  const std::string change = "change:v1:b3:" + zeros;
  const std::string run_id = "run:v1:b3:" + zeros;
  const std::string actor = "actor:v1:b3:" + zeros;
  struct Case {
    std::vector<std::string> args;
    std::string refused;  // empty: accepted
  };
  // Rows with two options show that the refusal order does not follow the command line: `change`
  // with --event-type and then --actor is refused for --actor, and `run` with --event-type and
  // then --run for --run. The single-option rows show that --event-type is refused as well when it
  // stands alone.
  const std::vector<Case> cases = {
      {{"change", "--run", run_id, "--change", change}, "`index browse change` does not support --change"},
      {{"change", "--event-type", "run_started", "--actor", actor}, "`index browse change` does not support --actor"},
      {{"change", "--event-type", "run_started"}, "`index browse change` does not support --event-type"},
      {{"run", "--event-type", "run_started", "--run", run_id}, "`index browse run` does not support --run"},
      {{"run", "--event-type", "run_started"}, "`index browse run` does not support --event-type"},
      {{"evidence", "--event-type", "run_started"}, "`index browse evidence` does not support --event-type"},
      {{"selection", "--event-type", "run_started"}, "`index browse selection` does not support --event-type"},
      {{"run", "--change", change, "--actor", actor}, ""},
      {{"evidence", "--change", change, "--run", run_id, "--actor", actor}, ""},
      {{"selection", "--change", change, "--run", run_id, "--actor", actor}, ""},
      {{"event", "--change", change, "--run", run_id, "--actor", actor, "--event-type", "run_started"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"index", "browse"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::ProcessResult r = run(args);
    if (!c.refused.empty()) {
      const json error = failure_error(r, "index.browse");
      EXPECT_EQ(error.value("code", ""), "INVALID_ARGUMENT") << r.out;
      EXPECT_EQ(error.value("message", ""), "invalid argument: " + c.refused) << r.out;
      continue;
    }
    const json data = success_data(r, "index.browse");
    EXPECT_EQ(data.at("items"), json::array()) << r.out;
    EXPECT_EQ(data.at("kind"), c.args.front());
    EXPECT_EQ(data.at("filters").size(), 4u);
    // The accepted rows all pass --change, so one expected value serves them. A new accepted row
    // without that option would need its own expectation here.
    EXPECT_EQ(data.at("filters").at("change_id"), change);
    EXPECT_EQ(data.at("page").at("count"), nullptr);
    EXPECT_EQ(data.at("page").at("limit"), 25);
    EXPECT_EQ(data.at("projection").at("document"), "sqlite-history-navigation-page");
    EXPECT_EQ(data.at("projection").at("authoritative_coverage"), false);
  }
  const json change_page = success_data(run({"index", "browse", "change"}), "index.browse");
  // Filters that were not given stay in the document as null, so the object keeps its four keys.
  EXPECT_EQ(change_page.at("filters"),
            json({{"actor_id", nullptr}, {"change_id", nullptr}, {"event_type", nullptr}, {"run_id", nullptr}}));
  const test::ProcessResult human = run({"index", "browse", "event", "--human"});
  EXPECT_EQ(human.exit_status, 0) << human.err;
  // With no rows to print, standard output is just the final newline.
  EXPECT_EQ(human.out, "\n");
}

// Mutations of the command line install the index they describe, so a
// browse right after them shows their rows without any rebuild.
TEST_F(IndexCommand, BrowseShowsWhatTheMutationsRecorded) {
  const json actor = success_data(
      run({"actor", "register", "--type", "human", "--name", "ann", "--idempotency-key", "a"}), "actor.register");
  const std::string actor_id = actor.at("actor_id");
  const json change = success_data(
      run({"change", "create", "--actor", actor_id, "--intent", "first change", "--idempotency-key", "c"}),
      "change.create");
  const std::string change_id = change.at("change_id");

  const json events = success_data(run({"index", "browse", "event"}), "index.browse");
  ASSERT_EQ(events.at("items").size(), 2u) << events.dump();
  // Events come newest first: the Change created last is at index 0 and the earlier Actor
  // registration at index 1.
  const json& created = events.at("items").at(0);
  EXPECT_EQ(created.at("kind"), "event");
  EXPECT_EQ(created.at("event_type"), "change_created");
  EXPECT_EQ(created.at("actor_id"), actor_id);
  EXPECT_EQ(created.at("change_id"), change_id);
  EXPECT_EQ(created.at("run_id"), nullptr);
  EXPECT_EQ(events.at("items").at(1).at("event_type"), "actor_registered");
  EXPECT_EQ(events.at("items").at(1).at("change_id"), nullptr);

  const json one = success_data(run({"index", "browse", "event", "--limit", "1"}), "index.browse");
  EXPECT_EQ(one.at("items").size(), 1u);
  EXPECT_EQ(one.at("page").at("truncated"), true);
  // One of two rows was returned from offset 0, so the page is truncated and the next one starts
  // at 0 + 1 = 1.
  EXPECT_EQ(one.at("page").at("next_offset"), 1);

  // Both recorded events carry this Actor, so it is the event type that narrows the answer to one
  // row.
  const json typed = success_data(
      run({"index", "browse", "event", "--event-type", "actor_registered", "--actor", actor_id}), "index.browse");
  ASSERT_EQ(typed.at("items").size(), 1u);
  EXPECT_EQ(typed.at("filters").at("event_type"), "actor_registered");

  const json changes = success_data(run({"index", "browse", "change"}), "index.browse");
  ASSERT_EQ(changes.at("items").size(), 1u);
  const json& row = changes.at("items").at(0);
  EXPECT_EQ(row.at("change_id"), change_id);
  EXPECT_EQ(row.at("status"), "open");
  EXPECT_EQ(row.at("intent_preview"), "first change");
  EXPECT_EQ(row.at("intent_preview_truncated"), false);
  EXPECT_TRUE(row.at("created_at").contains("seconds"));

  const test::ProcessResult human = run({"index", "browse", "change", "--human"});
  // The human line capitalises the status, while the document spells it `open`.
  EXPECT_EQ(human.out, change_id + " Open first change\n");
  // Offset 1 skips the newer `change_created` event, which leaves the registration.
  const test::ProcessResult event_lines = run({"index", "browse", "event", "--human", "--offset", "1"});
  EXPECT_EQ(event_lines.out, events.at("items").at(1).at("event_id").get<std::string>() + " actor_registered\n");
}

TEST_F(IndexCommand, UsageErrors) {
  // Limits 0 and 101 fall just outside the accepted range. `run` with `operation_committed` fails
  // on the value itself, whereas `run` with the known type `run_started` gets past parsing and is
  // refused as INVALID_ARGUMENT.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"index"},
                                               std::vector<std::string>{"index", "rebuild"},
                                               std::vector<std::string>{"index", "browse"},
                                               std::vector<std::string>{"index", "browse", "tag"},
                                               std::vector<std::string>{"index", "browse", "event", "--limit", "0"},
                                               std::vector<std::string>{"index", "browse", "event", "--limit", "101"},
                                               std::vector<std::string>{"index", "browse", "run", "--event-type", "operation_committed"},
                                               std::vector<std::string>{"index", "rebuild", "--idempotency-key", "a",
                                                                        "--idempotency-key", "b"}}) {
    const test::ProcessResult r = run(args);
    EXPECT_EQ(r.exit_status, 2) << r.out;
    EXPECT_EQ(envelope(r)["error"].value("code", ""), "CLI_USAGE") << r.out;
  }
}

}  // namespace index_test
}  // namespace
}  // namespace quorl::cli::command_test
