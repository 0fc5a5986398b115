// `qz operation compensate ... revert-accepted` end to end over a history
// written through the mutations: canonical `main` made by a second
// acceptance, which the compensation undoes in a revert Integration Run of
// the open Change `own`. The document checked whole, the human line, the
// link the new Operation carries, retries under the same key (also after
// `main` moved on), and the refusals with their codes and texts, none of
// which writes anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "cli/document_shapes.hpp"
#include "ledger/mutations/revert_stage.hpp"

namespace quorl::cli::command_test {
namespace {
namespace operation_compensate_test {

namespace shapes = quorl::test::shapes;

class OperationCompensateRevert : public CommandTest {
 protected:
  test::ProcessResult run(std::vector<std::string> args, bool human = false) const {
    args.insert(args.begin(), {"--repository", s.lab.repo().root});
    if (human) args.insert(args.begin(), "--human");
    return qz(args);
  }
  json ok(const std::vector<std::string>& args) const {
    const auto r = run(args);
    EXPECT_EQ(r.exit_status, 0) << joined(args) << "\n" << r.out << r.err;
    const json doc = envelope(r);
    EXPECT_TRUE(
        test::shape::matches(doc, shapes::success("operation.compensate", shapes::revert_compensation_document())))
        << r.out;
    return doc.contains("data") ? doc["data"] : json();
  }

  // `operation compensate` of `source` as Alice under `key`, reverted into
  // `change` against `expected`.
  std::vector<std::string> compensate(const id::ObjectId& source, const std::string& change,
                                      const id::ObjectId& expected, const std::string& key) const {
    return {"operation",
            "compensate",
            source.to_string(),
            "--actor",
            s.alice.to_string(),
            "--idempotency-key",
            key,
            "revert-accepted",
            "--change",
            change,
            "--expected-main-event",
            expected.to_string()};
  }

  ledger::test::RevertStage stage;
  ledger::test::IntegrationStage& s = stage.s;
  const id::ObjectId& landed_target = stage.landed_target;
  const history::ChangeId& next = stage.next;
  const history::RunId& next_run = stage.next_run;
  const id::ObjectId& second = stage.second;
};

TEST_F(OperationCompensateRevert, StartsARevertLinkedToTheAcceptanceAndRetriesToTheSameAnswer) {
  const std::vector<std::string> args = compensate(second, s.own.to_string(), second, "undo");
  const json first = ok(args);
  EXPECT_EQ(first["replayed"], false);
  EXPECT_EQ(first["effect"], "revert_integration_started");
  EXPECT_EQ(first["source_operation_id"], second.to_string());
  EXPECT_EQ(first["actor_id"], s.alice.to_string());
  EXPECT_EQ(first["operation_id"], first["compensation_operation_id"]);
  const json& integration = first["integration"];
  EXPECT_EQ(integration["operation"], "revert");
  EXPECT_EQ(integration["state"], "planned");
  EXPECT_EQ(integration["run"]["change_id"], s.own.to_string());
  EXPECT_EQ(integration["run"]["mode"], "normal");
  EXPECT_EQ(integration["destination_main_event_id"], second.to_string());
  EXPECT_EQ(integration["mutation"]["idempotency_key"], "undo");
  // The revert carries the accepted Candidate from its result back to the
  // state `main` held before the acceptance.
  ASSERT_EQ(integration["sources"].size(), 1u);
  EXPECT_EQ(integration["sources"][0]["candidate_run_id"], next_run.to_string());
  EXPECT_EQ(integration["sources"][0]["base_checkpoint_id"], landed_target.to_string());
  const std::string compensation = first["operation_id"];

  EXPECT_EQ(human_text(run(args, true)),
            second.to_string() + " -> " + compensation + " (revert_integration_started)");
  const json shown = success_data(run({"operation", "show", compensation}), "operation.show");
  EXPECT_EQ(shown["summary"]["compensates_operation_id"], second.to_string());
  EXPECT_EQ(shown["summary"]["generation"], "native");
  EXPECT_EQ(shown["summary"]["semantic_event_type"], "integration_run_started");
  EXPECT_EQ(success_data(run({"integration", "show", integration["run"]["run_id"]}), "integration.show"),
            integration);

  json again = ok(args);
  EXPECT_EQ(again["replayed"], true);
  again["replayed"] = false;
  EXPECT_EQ(again, first);

  // `main` moves on: the retry still answers the Run as it was started; a
  // new compensation against the old `main` meets the new one.
  const id::ObjectId moved = stage.move_main();
  json late = ok(args);
  EXPECT_EQ(late["replayed"], true);
  late["replayed"] = false;
  EXPECT_EQ(late, first);
  const json stale = failure_error(run(compensate(second, s.own.to_string(), second, "fresh")),
                                   "operation.compensate");
  EXPECT_EQ(stale["code"], "INTEGRATION_MAIN_CONFLICT") << stale.dump();
  EXPECT_NE(stale.dump().find(moved.to_string()), std::string::npos) << stale.dump();

  // The same key for another request is refused.
  std::vector<std::string> speculative = args;
  speculative.insert(speculative.end(), {"--mode", "speculative"});
  EXPECT_EQ(failure_error(run(speculative), "operation.compensate")["code"], "IDEMPOTENCY_KEY_CONFLICT");
}

TEST_F(OperationCompensateRevert, TheModeReachesTheNewRun) {
  std::vector<std::string> args = compensate(second, s.own.to_string(), second, "speculative");
  args.insert(args.end(), {"--mode", "speculative"});
  EXPECT_EQ(ok(args)["integration"]["run"]["mode"], "speculative");
}

TEST_F(OperationCompensateRevert, RefusalsNameTheirCauseAndWriteNothing) {
  const std::string not_compensatable = "OPERATION_NOT_COMPENSATABLE";
  const std::string unknown = "event:v1:b3:" + std::string(64, '7');
  const id::ObjectId created =
      id::ObjectId::parse(success_data(run({"change", "show", s.own.to_string()}), "change.show")["created_event_id"]
                              .get<std::string>())
          .value();
  const std::string missing_change = "change:v1:b3:" + std::string(64, '5');
  struct Case {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  };
  std::vector<std::string> unknown_source = compensate(second, s.own.to_string(), second, "k");
  unknown_source[2] = unknown;
  std::vector<std::string> release = compensate(second, s.own.to_string(), second, "k");
  release.resize(8);
  release[7] = "release";
  const std::vector<Case> cases = {
      {compensate(created, s.own.to_string(), second, "k"), not_compensatable,
       "Operation " + created.to_string() +
           " cannot be compensated: change_created is not an accepted canonical transition"},
      {release, not_compensatable,
       "Operation " + second.to_string() +
           " cannot be compensated: change_selected has no defined release compensation"},
      {unknown_source, "OPERATION_NOT_FOUND", "Operation " + unknown + " does not exist"},
      {compensate(second, s.own.to_string(), s.main, "k"), "INTEGRATION_MAIN_CONFLICT", ""},
      {compensate(second, missing_change, second, "k"), "CHANGE_NOT_FOUND", ""},
      // The accepted Change is decided: it owns no further Run.
      {compensate(second, next.to_string(), second, "k"), "CHANGE_ALREADY_TERMINAL", ""},
      // The first acceptance made `main` from nothing: nothing to go back to.
      {compensate(s.main, s.own.to_string(), second, "k"), "INTEGRATION_SOURCE_UNAVAILABLE", ""},
  };
  const std::size_t events = s.lab.events();
  for (const Case& c : cases) {
    const json error = failure_error(run(c.args), "operation.compensate");
    EXPECT_EQ(error["code"], c.code) << joined(c.args) << "\n" << error.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(error["message"], c.message) << error.dump();
    }
    EXPECT_EQ(s.lab.events(), events) << joined(c.args);
  }
}

}  // namespace operation_compensate_test
}  // namespace
}  // namespace quorl::cli::command_test
