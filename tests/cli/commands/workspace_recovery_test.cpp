// The Workspace recovery commands end to end through the program: a capture
// whose record rewrite was lost shows as pending in the Workspace's status,
// in the list (unpaged and paged, filtered by state, counted) and by its
// operation ID; `workspace recover` reconciles it once and then answers
// already recovered; naming another operation is refused with the pending
// one's ID, and an operation nobody knows with the "no recovery operation"
// text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "workspace/ids.hpp"

namespace quorl::cli::command_test {
namespace {
namespace workspace_recovery_test {

// Puts a Workspace into the state of a capture whose record was never rewritten and follows it
// through the recovery commands until `recover` settles it. The lag is made by hand: an ordinary
// capture runs, then the earlier bytes of the record file are written back, so the Checkpoint and
// Event stand while the record is behind. Operation IDs are computed from the actor and the key,
// independently of the program's answers, both for the pending operation and for one that never
// ran. The single test is one long sequence in which each step depends on the state the earlier
// ones left.
class WorkspaceRecoveryCommand : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    // Kept as a member, unlike the Change's ID, because operation_of needs the actor to compute an
    // operation's ID.
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"},
                "actor.register")["actor_id"];
    base_ = create_checkpoint(root_, "base");
    const std::string change =
        ok({"change", "create", "--actor", actor_, "--intent", "fix", "--idempotency-key", "change"},
           "change.create")["change_id"];
    run_ = ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base_,
               "--idempotency-key", "run"},
              "run.start")["run_id"];
    workspace_ = ok({"workspace", "create", "--run", run_, "--idempotency-key", "ws"}, "workspace.create")["workspace_id"];
  }

  // The container holds the `record` file next to `root`, the working files; the helper below
  // touches both.
  std::string container() const { return root_ + "/.quorl/workspaces/" + workspace_; }

  // A capture under `key` whose record rewrite is then undone, as a capture
  // cut off after its Event leaves it: the capture's Checkpoint and Event.
  json lagging_capture(const std::string& key) {
    // Must be read before the capture, which rewrites the file; these bytes are what later makes
    // the record lag.
    const std::string before = read_file(container() + "/record");
    write_file(container() + "/root/main.c", "int main() { return 2; }\n");
    const json captured = ok({"checkpoint", "create", "--workspace", workspace_, "--idempotency-key", key},
                             "checkpoint.create");
    // Only the record goes back. The edited main.c, the Checkpoint and the Event stay, so the
    // capture is published but the record does not know of it.
    write_file(container() + "/record", before);
    return captured;
  }

  // The result depends only on the actor and the key, so the same key yields the same ID whether
  // or not an operation ever ran under it. `value()` relies on actor_ being a valid ID, which
  // holds once SetUp has registered it.
  std::string operation_of(const std::string& key) const {
    return workspace::workspace_operation_id(history::ActorId::parse(actor_).value(), key).to_string();
  }

  std::string actor_;
  std::string base_;
  std::string run_;
  std::string workspace_;
};

TEST_F(WorkspaceRecoveryCommand, ALaggingRecordIsListedShownAndRecoveredOnce) {
  // The starting point: a Workspace with nothing pending still answers with its Run, but with null
  // for the kind and the operation, and the list is empty.
  const json nothing = ok({"workspace", "recovery", "status", workspace_}, "workspace.recovery.status");
  EXPECT_EQ(nothing["state"], "none");
  EXPECT_EQ(nothing["kind"], nullptr);
  EXPECT_EQ(nothing["operation_id"], nullptr);
  EXPECT_EQ(nothing["run_id"], run_);
  EXPECT_EQ(ok({"workspace", "recovery", "list"}, "workspace.recovery.list"),
            json({{"recoveries", json::array()}, {"state", nullptr}}));

  const json captured = lagging_capture("cap");
  const std::string checkpoint = captured["checkpoint_id"];
  const std::string operation = operation_of("cap");
  const json pending = ok({"workspace", "recovery", "status", workspace_}, "workspace.recovery.status");
  // The state says that the operation's result is already published and only follow-up work
  // remains, here the record named by the kind.
  EXPECT_EQ(pending["state"], "published_cleanup");
  EXPECT_EQ(pending["kind"], "capture_record");
  EXPECT_EQ(pending["operation_id"], operation);
  EXPECT_EQ(pending["checkpoint_id"], checkpoint);
  EXPECT_EQ(pending["actor_id"], actor_);
  EXPECT_EQ(pending["idempotency_key"], "cap");
  EXPECT_EQ(pending["path"], nullptr);
  EXPECT_EQ(pending["legacy_journal"], false);
  // The digest is checked only for its length, 64 hex digits or 256 bits.
  EXPECT_EQ(pending["request_digest_hex"].get<std::string>().size(), 64u);
  // Fields that are null in the document are printed as the word `null` in the text and not left
  // out.
  EXPECT_EQ(human({"workspace", "recovery", "status", workspace_}),
            "Workspace " + workspace_ + " | recovery=published_cleanup | kind=capture_record | operation=" +
                operation + " | event=" + pending["authoritative_event_id"].get<std::string>() +
                " | checkpoint=" + checkpoint + " | path=null | legacy=false | reason=null");
  // Looking the operation up by its own ID gives the same document as asking its Workspace, field
  // for field.
  EXPECT_EQ(ok({"workspace", "recovery", "show", operation}, "workspace.recovery.show"), pending);

  // Unpaged, with and without a state filter; paged and counted.
  EXPECT_EQ(ok({"workspace", "recovery", "list"}, "workspace.recovery.list"),
            json({{"recoveries", json::array({pending})}, {"state", nullptr}}));
  // A filter that matches nothing is an empty list, not an error, and the document repeats the
  // filter under `state`; without a filter that field is null.
  EXPECT_EQ(ok({"workspace", "recovery", "list", "--state", "blocked"}, "workspace.recovery.list"),
            json({{"recoveries", json::array()}, {"state", "blocked"}}));
  // `--count` brings in the `page` object, which the unpaged documents above lack. With one match
  // and a limit of 100 nothing is cut off, so `next_offset` is null.
  const json paged = ok({"workspace", "recovery", "list", "--state", "published_cleanup", "--count"},
                        "workspace.recovery.list");
  EXPECT_EQ(paged["recoveries"], json::array({pending}));
  EXPECT_EQ(paged["state"], "published_cleanup");
  EXPECT_EQ(paged["page"], json({{"count", 1}, {"limit", 100}, {"next_offset", nullptr}, {"offset", 0},
                                 {"returned", 1}, {"truncated", false}}));
  // The list prints the same line as the status command for each row, then the total.
  EXPECT_EQ(human({"workspace", "recovery", "list", "--count"}),
            human({"workspace", "recovery", "status", workspace_}) + "\nmatched: 1");
  // An offset equal to the number of matches is accepted and gives an empty page.
  EXPECT_EQ(ok({"workspace", "recovery", "list", "--offset", "1"}, "workspace.recovery.list")["recoveries"],
            json::array());

  // Naming another operation while this one is pending.
  const std::string other = operation_of("other");
  const json refused = failure_error(
      run({"workspace", "recover", workspace_, "--expected-operation", other}), "workspace.recover");
  EXPECT_EQ(refused["code"], "OPERATION_RECOVERY_REQUIRED");
  EXPECT_EQ(refused["message"], "Operation " + operation + " requires explicit recovery before this mutation");

  const json recovered =
      ok({"workspace", "recover", workspace_, "--expected-operation", operation}, "workspace.recover");
  // This first recovery does the work: `record_reconciled` is true and `already_recovered` false.
  // The Event and Checkpoint are those reported while it was pending, so recovery publishes
  // nothing new.
  EXPECT_EQ(recovered, json({{"already_recovered", false},
                             {"authoritative_event_id", pending["authoritative_event_id"]},
                             {"checkpoint_id", checkpoint},
                             {"kind", "capture_record"},
                             {"operation_id", operation},
                             {"record_reconciled", true},
                             {"workspace_id", workspace_}}));
  // The Workspace now reports the capture's Checkpoint as its last one, which shows that the
  // record has caught up.
  EXPECT_EQ(ok({"workspace", "show", workspace_}, "workspace.show")["last_checkpoint_id"], checkpoint);
  EXPECT_EQ(ok({"workspace", "recovery", "status", workspace_}, "workspace.recovery.status")["state"], "none");

  // Repeating the recovery succeeds and changes nothing. Exactly two flags are inverted; setting
  // them back lets the rest be compared with the first answer.
  json again = ok({"workspace", "recover", workspace_, "--expected-operation", operation}, "workspace.recover");
  EXPECT_EQ(again["already_recovered"], true);
  EXPECT_EQ(again["record_reconciled"], false);
  again["already_recovered"] = false;
  again["record_reconciled"] = true;
  EXPECT_EQ(again, recovered);
  EXPECT_EQ(human({"workspace", "recover", workspace_, "--expected-operation", operation}),
            workspace_ + " " + operation);

  // A finished operation is still shown, from its Event.
  const json shown = ok({"workspace", "recovery", "show", operation}, "workspace.recovery.show");
  // Unlike a Workspace's status with nothing pending, where the kind is null, a lookup by
  // operation keeps the kind and the Event after the state has become `none`.
  EXPECT_EQ(shown["state"], "none");
  EXPECT_EQ(shown["kind"], "capture_record");
  EXPECT_EQ(shown["authoritative_event_id"], pending["authoritative_event_id"]);

  // The same arguments were refused earlier with OPERATION_RECOVERY_REQUIRED. With nothing pending
  // any more, the unknown operation itself is now the error.
  const json unknown = failure_error(
      run({"workspace", "recover", workspace_, "--expected-operation", other}), "workspace.recover");
  EXPECT_EQ(unknown["code"], "INVALID_ARGUMENT");
  EXPECT_EQ(unknown["message"],
            "invalid argument: Workspace " + workspace_ + " has no recovery operation " + other);
  // The lookup names no Workspace, so its message speaks of the operation alone.
  const json unshown = failure_error(run({"workspace", "recovery", "show", other}), "workspace.recovery.show");
  EXPECT_EQ(unshown["message"], "invalid argument: Workspace operation " + other + " does not exist");
}

}  // namespace workspace_recovery_test
}  // namespace
}  // namespace quorl::cli::command_test
