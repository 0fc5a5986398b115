// `qz integration start|apply`, `qz transplant` and `qz revert` end to end:
// a Change with two Candidates that add the same file differently on top
// of canonical `main`, integrated, applied into a Conflict Set; a revert of
// the acceptance that made `main`, and a transplant of its Candidate. The
// documents and texts, retries under the same key (sources named in another
// order, after `main` moved), and the refusals the core answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"

namespace quorl::cli::command_test {
namespace {

class IntegrationCommands : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"}, "actor.register")
        ["actor_id"];
    const std::string base = checkpoint("base", "");
    c0 = change("c0");
    r0 = candidate(c0, base, "zero.txt", "zero\n", "r0");
    acceptance = accept(c0, r0, "accept0");
    main_checkpoint = ok({"run", "show", r0}, "run.show")["result_checkpoint_id"];
    c1 = change("c1");
    // Each adds x.txt and z.txt its own way: two Conflicts.
    write_file(root_ + "/z.txt", "z-left\n");
    left = candidate(c1, main_checkpoint, "x.txt", "left\n", "left");
    write_file(root_ + "/z.txt", "z-right\n");
    right = candidate(c1, main_checkpoint, "x.txt", "right\n", "right");
  }

  std::string checkpoint(const std::string& key, const std::string& parent) {
    std::vector<std::string> words{"checkpoint", "create", "--idempotency-key", key};
    if (!parent.empty()) words.insert(words.end(), {"--parent", parent});
    return ok(words, "checkpoint.create")["checkpoint_id"];
  }
  std::string change(const std::string& key) {
    return ok({"change", "create", "--actor", actor, "--intent", key, "--idempotency-key", key}, "change.create")
        ["change_id"];
  }
  // A Run of `change` on `base` completed as a Candidate whose result adds
  // `path` with `content`.
  std::string candidate(const std::string& change, const std::string& base, const std::string& path,
                        const std::string& content, const std::string& key) {
    const std::string run = ok({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base,
                                "--idempotency-key", key + "-start"},
                               "run.start")["run_id"];
    write_file(root_ + "/" + path, content);
    const std::string result = checkpoint(key + "-result", base);
    ok({"run", "complete", run, "--checkpoint", result, "--candidate", "--idempotency-key", key + "-done"},
       "run.complete");
    return run;
  }
  std::string accept(const std::string& change, const std::string& run, const std::string& key) {
    write_file(dir() + "/" + key + ".log", "pass\n");
    const std::string evidence =
        ok({"evidence", "attach", "--actor", actor, "--run", run, "--checkpoint",
            ok({"run", "show", run}, "run.show")["result_checkpoint_id"], "--type", "test", "--result", "pass",
            "--artifact", dir() + "/" + key + ".log", "--idempotency-key", key + "-evidence"},
           "evidence.attach")["evidence"]["evidence_id"];
    return ok({"change", "accept", change, "--candidate", run, "--actor", actor, "--evaluated-candidate", run,
               "--criterion", "tests-pass", "--used-evidence", evidence, "--rationales-not-recorded",
               "--idempotency-key", key},
              "change.accept")["operation_id"];
  }

  std::vector<std::string> start(const std::vector<std::string>& sources, const std::string& key) const {
    std::vector<std::string> words{"integration", "start", "--change", c1, "--actor", actor,
                                   "--expected-main-event", acceptance, "--idempotency-key", key};
    words.insert(words.end(), sources.begin(), sources.end());
    return words;
  }

  // The Integration of both Candidates, applied into its Conflict Set.
  json applied() {
    const json started = ok(start({"--source-candidate", left, "--source-candidate", right}, "i"), "integration.start");
    return ok({"integration", "apply", started["integration"]["run"]["run_id"], "--idempotency-key", "apply"},
              "integration.apply")["integration"];
  }

  std::string actor, c0, r0, acceptance, main_checkpoint, c1, left, right;
};

TEST_F(IntegrationCommands, StartRetriedWithSourcesReorderedOrAfterMainMovedIsTheSameRequest) {
  const json first = ok(start({"--source-candidate", left, "--candidate", right}, "i"), "integration.start");
  EXPECT_EQ(first["replayed"], false);
  const json& integration = first["integration"];
  EXPECT_EQ(integration["operation"], "integrate");
  EXPECT_EQ(integration["state"], "planned");
  EXPECT_EQ(integration["application"], nullptr);
  EXPECT_EQ(integration["resolution"], nullptr);
  EXPECT_EQ(integration["destination_main_event_id"], acceptance);
  EXPECT_EQ(integration["destination_checkpoint_id"], main_checkpoint);
  EXPECT_EQ(integration["algorithm"],
            (json{{"schema_version", 2}, {"text", "line_merge_v2"}, {"tree", "tree_integrate_v2"}}));
  ASSERT_EQ(integration["sources"].size(), 2u);
  std::vector<std::string> sources;
  for (const json& s : integration["sources"]) sources.push_back(s["candidate_run_id"]);
  std::sort(sources.begin(), sources.end());
  std::vector<std::string> expected{left, right};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sources, expected);
  EXPECT_EQ(integration["run"]["change_id"], c1);
  EXPECT_EQ(integration["mutation"]["idempotency_key"], "i");

  const json again = ok(start({"--candidate", right, "--source-candidate", left}, "i"), "integration.start");
  EXPECT_EQ(again["replayed"], true);
  EXPECT_EQ(again["operation_id"], first["operation_id"]);
  EXPECT_EQ(again["integration"], integration);
  EXPECT_EQ(human(start({"--candidate", right, "--candidate", left}, "i")),
            integration["run"]["run_id"].get<std::string>());

  // `main` moves on: the retry still answers the Run as it was started,
  // while a new start against the old `main` is refused.
  const std::string c2 = change("c2");
  const std::string moved = accept(c2, candidate(c2, main_checkpoint, "y.txt", "y\n", "y"), "accept2");
  const json late = ok(start({"--source-candidate", left, "--candidate", right}, "i"), "integration.start");
  EXPECT_EQ(late["replayed"], true);
  EXPECT_EQ(late["operation_id"], first["operation_id"]);
  EXPECT_EQ(late["integration"], integration);
  const json stale = failure_error(run(start({"--source-candidate", left}, "fresh")), "integration.start");
  EXPECT_EQ(stale["code"], "INTEGRATION_MAIN_CONFLICT") << stale.dump();
  EXPECT_NE(stale.dump().find(moved), std::string::npos) << stale.dump();
}

TEST_F(IntegrationCommands, ApplyRecordsTheConflictSetAndPrintsTheRun) {
  const json started = ok(start({"--source-candidate", left, "--source-candidate", right}, "i"), "integration.start");
  const std::string id = started["integration"]["run"]["run_id"];
  const json applied = ok({"integration", "apply", id, "--idempotency-key", "apply"}, "integration.apply");
  EXPECT_EQ(applied["replayed"], false);
  const json& integration = applied["integration"];
  EXPECT_EQ(integration["state"], "conflicted");
  ASSERT_TRUE(integration["application"].is_object()) << applied.dump();
  const json& application = integration["application"];
  EXPECT_EQ(application["result_checkpoint_id"], nullptr);
  ASSERT_TRUE(application["conflict_set_id"].is_string());
  EXPECT_EQ(application["mutation"]["idempotency_key"], "apply");

  const json again = ok({"integration", "apply", id, "--idempotency-key", "apply"}, "integration.apply");
  EXPECT_EQ(again["replayed"], true);
  EXPECT_EQ(again["operation_id"], applied["operation_id"]);
  EXPECT_EQ(again["integration"], integration);

  std::vector<std::string> lines{"Integration Run " + id,
                                 "state: conflicted",
                                 "operation: integrate",
                                 "change: " + c1,
                                 "actor: " + actor,
                                 "plan: " + integration["integration_plan_id"].get<std::string>(),
                                 "destination main event: " + acceptance,
                                 "destination checkpoint: " + main_checkpoint,
                                 "sources: 2"};
  for (const json& s : integration["sources"])
    lines.push_back("  " + s["candidate_run_id"].get<std::string>() + " | base=" +
                    s["base_checkpoint_id"].get<std::string>() + " | result=" +
                    s["result_checkpoint_id"].get<std::string>() + " | completion=" +
                    s["completion_event_id"].get<std::string>());
  lines.push_back("application event: " + application["event_id"].get<std::string>());
  lines.push_back("application result: null");
  lines.push_back("conflict set: " + application["conflict_set_id"].get<std::string>());
  lines.push_back("run status: active");
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  EXPECT_EQ(human({"integration", "apply", id, "--idempotency-key", "apply"}), text);

  // A second application under another key meets the first.
  const json twice = failure_error(run({"integration", "apply", id, "--idempotency-key", "other"}),
                                   "integration.apply");
  EXPECT_EQ(twice["code"], "INTEGRATION_STATE_CONFLICT") << twice.dump();
}

TEST_F(IntegrationCommands, RevertAndTransplantStartRunsOfTheirOperation) {
  // A second acceptance, which has a prior canonical state to go back to.
  const std::string c2 = change("c2");
  const std::string second = accept(c2, candidate(c2, main_checkpoint, "y.txt", "y\n", "y"), "accept2");
  struct Case {
    std::string identity;
    std::string operation;
    std::vector<std::string> source;
  };
  const std::vector<Case> cases = {
      {"revert", "revert", {"--acceptance-event", second}},
      {"transplant", "transplant", {"--candidate", r0}},
  };
  for (const Case& c : cases) {
    const std::string own = change(c.identity + "-change");
    std::vector<std::string> words{c.identity, "--change", own, "--actor", actor, "--expected-main-event", second,
                                   "--mode", "speculative", "--idempotency-key", c.identity};
    words.insert(words.end(), c.source.begin(), c.source.end());
    const json started = ok(words, c.identity);
    EXPECT_EQ(started["replayed"], false);
    EXPECT_EQ(started["integration"]["operation"], c.operation);
    EXPECT_EQ(started["integration"]["run"]["mode"], "speculative");
    EXPECT_EQ(started["integration"]["run"]["change_id"], own);
    EXPECT_EQ(human(words), started["integration"]["run"]["run_id"].get<std::string>());
    const json again = ok(words, c.identity);
    EXPECT_EQ(again["replayed"], true);
    EXPECT_EQ(again["operation_id"], started["operation_id"]);
  }
  // An Event that accepted nothing cannot be reverted.
  const std::string own = change("bad-revert");
  const json refused = failure_error(
      run({"revert", "--change", own, "--actor", actor, "--expected-main-event", second,
           "--source-acceptance-event", ok({"change", "show", own}, "change.show")["created_event_id"],
           "--idempotency-key", "bad"}),
      "revert");
  EXPECT_EQ(refused["code"], "INVALID_ARGUMENT") << refused.dump();
}

TEST_F(IntegrationCommands, ResolveJudgesTheDeclarationsBeforeItRecordsThem) {
  const json integration = applied();
  const std::string id = integration["run"]["run_id"];
  const std::string set_id = integration["application"]["conflict_set_id"];
  const json set = ok({"conflict-set", "show", set_id}, "conflict-set.show");
  EXPECT_EQ(set["integration_run_id"], id);
  EXPECT_EQ(set["resolution"], nullptr);
  ASSERT_EQ(set["conflicts"].size(), 2u) << set.dump();
  std::string fx, fz;
  for (const json& record : set["conflicts"]) {
    EXPECT_EQ(record["kind"], "multiple_source_disagreement");
    EXPECT_EQ(record["destination_entry"], nullptr);
    (record["path"]["display"] == "x.txt" ? fx : fz) = record["fingerprint"];
  }
  const std::string set_text = human({"conflict-set", "show", set_id});
  EXPECT_TRUE(set_text.starts_with("Conflict Set " + set_id + "\nintegration run: " + id)) << set_text;
  EXPECT_NE(set_text.find("\nconflicts: 2\n  "), std::string::npos) << set_text;
  EXPECT_NE(set_text.find(" | multiple_source_disagreement | path=x.txt | current=absent | sources=2"), std::string::npos) << set_text;

  auto resolve = [&](const std::vector<std::string>& declarations, const std::string& run, const std::string& key) {
    std::vector<std::string> words{"conflict-resolution", "resolve", "--run", run, "--actor", actor,
                                   "--idempotency-key", key};
    for (const std::string& d : declarations) words.insert(words.end(), {"--resolution", d});
    return words;
  };
  const std::string take_right =
      R"({"fingerprint": ")" + fx + R"(", "method": "source", "source_run_id": ")" + right + R"("})";
  const std::string keep_main = R"({"fingerprint": ")" + fz + R"(", "method": "current"})";

  // A Run without a Conflict Set is named before any declaration is read.
  const json planned = ok({"transplant", "--change", change("t"), "--actor", actor, "--expected-main-event",
                           acceptance, "--candidate", r0, "--idempotency-key", "planned"},
                          "transplant")["integration"];
  const std::string planned_id = planned["run"]["run_id"];
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {resolve({"not json"}, planned_id, "k"),
       "Integration Run " + planned_id + " has no Conflict Set to resolve"},
      {resolve({take_right}, id, "k"),
       "Conflict Set " + set_id + " requires exactly 2 resolution declarations, received 1"},
      {resolve({take_right, take_right}, id, "k"), "duplicate resolution for Conflict " + fx},
      {resolve({take_right, R"({"fingerprint": ")" + fz + R"(", "method": "source", "source_run_id": ")" + r0 +
                                R"("})"},
               id, "k"),
       "Candidate " + r0 + " is not a source of Conflict " + fz},
  };
  for (const Case& c : cases) {
    const json error = failure_error(run(c.words), "conflict-resolution.resolve");
    EXPECT_EQ(error["code"], "INVALID_ARGUMENT") << error.dump();
    EXPECT_EQ(error["message"], "invalid argument: " + c.message) << error.dump();
  }

  const json resolved = ok(resolve({take_right, keep_main}, id, "resolve"), "conflict-resolution.resolve");
  EXPECT_EQ(resolved["replayed"], false);
  EXPECT_EQ(resolved["integration"]["state"], "resolved");
  const json& resolution = resolved["integration"]["resolution"];
  ASSERT_TRUE(resolution.is_object()) << resolved.dump();
  EXPECT_EQ(resolution["conflict_set_id"], set_id);
  EXPECT_EQ(resolution["actor_id"], actor);
  // The declarations in the other order are the same request.
  const json again = ok(resolve({keep_main, take_right}, id, "resolve"), "conflict-resolution.resolve");
  EXPECT_EQ(again["replayed"], true);
  EXPECT_EQ(again["operation_id"], resolved["operation_id"]);
  EXPECT_EQ(again["integration"], resolved["integration"]);
  EXPECT_EQ(human(resolve({take_right, keep_main}, id, "resolve")),
            resolution["result_checkpoint_id"].get<std::string>());
  const json shown = ok({"integration", "show", id}, "integration.show");
  EXPECT_EQ(shown, resolved["integration"]);
  EXPECT_EQ(ok({"conflict-set", "show", set_id}, "conflict-set.show")["resolution"], resolution);
}

}  // namespace
}  // namespace quorl::cli::command_test
