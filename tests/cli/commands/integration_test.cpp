// `qz integration start|apply`, `qz transplant` and `qz revert` end to end:
// a Change with two Candidates that add the same file differently on top
// of canonical `main`, integrated, applied into a Conflict Set; a revert of
// the acceptance that made `main`, and a transplant of its Candidate. The
// documents and texts, retries under the same key (sources named in another
// order, after `main` moved), and the refusals the core answers. Then the
// three lists (Integration Runs, Conflict Sets, Conflict Resolutions): their
// documents key by key, every filter, pages walked to the end, the summary
// rows under each expansion, the lines of both details, and the same answers
// after the query index is rebuilt.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"

namespace quorl::cli::command_test {
namespace {
namespace integration_test {

// Drives the integration, transplant, revert, conflict-set and conflict-resolution commands over a
// history built through the same command line. SetUp accepts one Candidate as `main`, then
// completes two Candidates of another Change that add the same paths with different content, so
// integrating both conflicts. Tests pass IDs from one document to the next command: start a Run,
// apply it, then resolve its Conflict Set. A derived fixture adds five Runs in different states,
// and the list tests build their expected rows and lines from the `show` documents. Reusing a key
// repeats a request, so separate requests need separate keys.
class IntegrationCommands : public RepositoryCommandTest {
 protected:
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    actor = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"}, "actor.register")
        ["actor_id"];
    // The first checkpoint has no parent; the empty string makes the helper leave out --parent.
    const std::string base = checkpoint("base", "");
    c0 = change("c0");
    r0 = candidate(c0, base, "zero.txt", "zero\n", "r0");
    // Accepting `r0` makes its result canonical. The returned ID is what later commands pass as
    // --expected-main-event.
    acceptance = accept(c0, r0, "accept0");
    // Both later Candidates take this checkpoint as their base, the same state that `main` has, so
    // the destination holds neither x.txt nor z.txt when they are integrated.
    main_checkpoint = ok({"run", "show", r0}, "run.show")["result_checkpoint_id"];
    c1 = change("c1");
    // Each adds x.txt and z.txt its own way: two Conflicts.
    write_file(root_ + "/z.txt", "z-left\n");
    // z.txt is written before the helper runs because the helper writes just one path itself. The
    // checkpoint it then takes holds both files.
    left = candidate(c1, main_checkpoint, "x.txt", "left\n", "left");
    // z.txt has to be overwritten after `left` is complete and before `right` is checkpointed.
    // Otherwise the two results would agree on this path and there would be one Conflict instead
    // of two.
    write_file(root_ + "/z.txt", "z-right\n");
    right = candidate(c1, main_checkpoint, "x.txt", "right\n", "right");
  }

  std::string checkpoint(const std::string& key, const std::string& parent) {
    std::vector<std::string> words{"checkpoint", "create", "--idempotency-key", key};
    if (!parent.empty()) words.insert(words.end(), {"--parent", parent});
    return ok(words, "checkpoint.create")["checkpoint_id"];
  }
  std::string change(const std::string& key) {
    // The key doubles as the intent text, so Changes made here must have different keys.
    return ok({"change", "create", "--actor", actor, "--intent", key, "--idempotency-key", key}, "change.create")
        ["change_id"];
  }
  // A Run of `change` on `base` completed as a Candidate whose result adds
  // `path` with `content`.
  std::string candidate(const std::string& change, const std::string& base, const std::string& path,
                        const std::string& content, const std::string& key) {
    // One caller key is spread over three mutations: `left` becomes `left-start`, `left-result`
    // and `left-done`. Without the suffixes the three commands would share a key.
    const std::string run = ok({"run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base,
                                "--idempotency-key", key + "-start"},
                               "run.start")["run_id"];
    // The file must be in place before the checkpoint below, which is where the Run's result comes
    // from.
    write_file(root_ + "/" + path, content);
    const std::string result = checkpoint(key + "-result", base);
    ok({"run", "complete", run, "--checkpoint", result, "--candidate", "--idempotency-key", key + "-done"},
       "run.complete");
    return run;
  }
  std::string accept(const std::string& change, const std::string& run, const std::string& key) {
    write_file(dir() + "/" + key + ".log", "pass\n");
    // Acceptance names its evidence by ID, so the evidence is attached first. It is bound to the
    // Run's result checkpoint, which is looked up through `run show` instead of being passed in.
    const std::string evidence =
        ok({"evidence", "attach", "--actor", actor, "--run", run, "--checkpoint",
            ok({"run", "show", run}, "run.show")["result_checkpoint_id"], "--type", "test", "--result", "pass",
            "--artifact", dir() + "/" + key + ".log", "--idempotency-key", key + "-evidence"},
           "evidence.attach")["evidence"]["evidence_id"];
    // The operation ID is returned because it also identifies the acceptance event: tests compare
    // it with `destination_main_event_id` and hand it to --acceptance-event.
    return ok({"change", "accept", change, "--candidate", run, "--actor", actor, "--evaluated-candidate", run,
               "--criterion", "tests-pass", "--used-evidence", evidence, "--rationales-not-recorded",
               "--idempotency-key", key},
              "change.accept")["operation_id"];
  }

  // Builds the words without running them, so a test can choose between success, failure and human
  // output. `sources` holds option and value pairs, which leaves the spelling of the option to the
  // caller. The expected main event stays `acceptance` even after a test has moved `main`, and
  // that is how a stale start is produced.
  std::vector<std::string> start(const std::vector<std::string>& sources, const std::string& key) const {
    std::vector<std::string> words{"integration", "start", "--change", c1, "--actor", actor,
                                   "--expected-main-event", acceptance, "--idempotency-key", key};
    words.insert(words.end(), sources.begin(), sources.end());
    return words;
  }

  // The Integration of both Candidates, applied into its Conflict Set.
  json applied() {
    // Uses the keys `i` and `apply`; a test that calls this must use other keys for its own
    // requests.
    const json started = ok(start({"--source-candidate", left, "--source-candidate", right}, "i"), "integration.start");
    return ok({"integration", "apply", started["integration"]["run"]["run_id"], "--idempotency-key", "apply"},
              "integration.apply")["integration"];
  }

  std::string actor, c0, r0, acceptance, main_checkpoint, c1, left, right;
};

TEST_F(IntegrationCommands, StartRetriedWithSourcesReorderedOrAfterMainMovedIsTheSameRequest) {
  // The two sources are given through two spellings of the same option, and the retries below mix
  // the spellings differently.
  const json first = ok(start({"--source-candidate", left, "--candidate", right}, "i"), "integration.start");
  EXPECT_EQ(first["replayed"], false);
  const json& integration = first["integration"];
  EXPECT_EQ(integration["operation"], "integrate");
  EXPECT_EQ(integration["state"], "planned");
  // A planned Run has been neither applied nor resolved, so both members are null rather than
  // absent.
  EXPECT_EQ(integration["application"], nullptr);
  EXPECT_EQ(integration["resolution"], nullptr);
  EXPECT_EQ(integration["destination_main_event_id"], acceptance);
  EXPECT_EQ(integration["destination_checkpoint_id"], main_checkpoint);
  EXPECT_EQ(integration["algorithm"],
            (json{{"schema_version", 2}, {"text", "line_merge_v2"}, {"tree", "tree_integrate_v2"}}));
  ASSERT_EQ(integration["sources"].size(), 2u);
  std::vector<std::string> sources;
  for (const json& s : integration["sources"]) sources.push_back(s["candidate_run_id"]);
  // Run IDs are not known in advance and the document need not keep the command line's order, so
  // both sides are sorted before comparing.
  std::sort(sources.begin(), sources.end());
  std::vector<std::string> expected{left, right};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sources, expected);
  EXPECT_EQ(integration["run"]["change_id"], c1);
  EXPECT_EQ(integration["mutation"]["idempotency_key"], "i");

  // The sources are swapped here, and so is which of them uses which spelling. Neither may count
  // as a different request.
  const json again = ok(start({"--candidate", right, "--source-candidate", left}, "i"), "integration.start");
  EXPECT_EQ(again["replayed"], true);
  EXPECT_EQ(again["operation_id"], first["operation_id"]);
  EXPECT_EQ(again["integration"], integration);
  // Human output of a start is the bare Run ID, and a replay prints the same.
  EXPECT_EQ(human(start({"--candidate", right, "--candidate", left}, "i")),
            integration["run"]["run_id"].get<std::string>());

  // `main` moves on: the retry still answers the Run as it was started,
  // while a new start against the old `main` is refused.
  const std::string c2 = change("c2");
  // The Candidate is completed first, then accepted. `moved` is the ID of the new main event, so
  // `acceptance` no longer names the current `main`.
  const std::string moved = accept(c2, candidate(c2, main_checkpoint, "y.txt", "y\n", "y"), "accept2");
  // The replay has to be recognised before `main` is checked, since this request still names the
  // old main event.
  const json late = ok(start({"--source-candidate", left, "--candidate", right}, "i"), "integration.start");
  EXPECT_EQ(late["replayed"], true);
  EXPECT_EQ(late["operation_id"], first["operation_id"]);
  EXPECT_EQ(late["integration"], integration);
  // The key `fresh` has no earlier answer, so the same outdated expectation is now checked and
  // refused.
  const json stale = failure_error(run(start({"--source-candidate", left}, "fresh")), "integration.start");
  EXPECT_EQ(stale["code"], "INTEGRATION_MAIN_CONFLICT") << stale.dump();
  // The error must name the event that is `main` now. The search covers the whole document, so the
  // test does not fix which member carries it.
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
  // A conflicted application has a Conflict Set and no result checkpoint. A clean one is the
  // reverse, as `i2` in the list fixture shows.
  EXPECT_EQ(application["result_checkpoint_id"], nullptr);
  ASSERT_TRUE(application["conflict_set_id"].is_string());
  // The application keeps its own key, `apply`, separate from the key `i` that started the Run.
  EXPECT_EQ(application["mutation"]["idempotency_key"], "apply");

  const json again = ok({"integration", "apply", id, "--idempotency-key", "apply"}, "integration.apply");
  EXPECT_EQ(again["replayed"], true);
  EXPECT_EQ(again["operation_id"], applied["operation_id"]);
  EXPECT_EQ(again["integration"], integration);

  // The expected text is built line by line from the document, so the test fails if the two forms
  // report different IDs.
  std::vector<std::string> lines{"Integration Run " + id,
                                 "state: conflicted",
                                 "operation: integrate",
                                 "change: " + c1,
                                 "actor: " + actor,
                                 "plan: " + integration["integration_plan_id"].get<std::string>(),
                                 "destination main event: " + acceptance,
                                 "destination checkpoint: " + main_checkpoint,
                                 "sources: 2"};
  // Source lines follow the order of the document's `sources`, not that of the command line.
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
  // Lines are joined by newlines with none at the end, the form in which `human` hands back its
  // text.
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  EXPECT_EQ(human({"integration", "apply", id, "--idempotency-key", "apply"}), text);

  // A second application under another key meets the first.
  const json twice = failure_error(run({"integration", "apply", id, "--idempotency-key", "other"}),
                                   "integration.apply");
  // The key `other` makes this a new application rather than a replay, and the Run has already
  // left the planned state.
  EXPECT_EQ(twice["code"], "INTEGRATION_STATE_CONFLICT") << twice.dump();
}

TEST_F(IntegrationCommands, RevertAndTransplantStartRunsOfTheirOperation) {
  // A second acceptance, which has a prior canonical state to go back to.
  const std::string c2 = change("c2");
  // The fixture's own acceptance is the first one and has no canonical state before it. This one
  // follows it, so reverting it has something to return to.
  const std::string second = accept(c2, candidate(c2, main_checkpoint, "y.txt", "y\n", "y"), "accept2");
  // `identity` serves as the command word, the command name expected in the envelope and the
  // idempotency key. `operation` is what the Run must record.
  struct Case {
    std::string identity;
    std::string operation;
    std::vector<std::string> source;
  };
  // A revert names the acceptance event it undoes, while a transplant names a Candidate, here the
  // one already accepted for another Change.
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
    // This repeats the words just run, so it prints the ID of the existing Run and starts no
    // other.
    EXPECT_EQ(human(words), started["integration"]["run"]["run_id"].get<std::string>());
    const json again = ok(words, c.identity);
    EXPECT_EQ(again["replayed"], true);
    EXPECT_EQ(again["operation_id"], started["operation_id"]);
  }
  // An Event that accepted nothing cannot be reverted.
  const std::string own = change("bad-revert");
  // The event that created the Change is real and recorded, so the refusal comes from what kind of
  // event it is, not from an unknown ID.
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
  // The loop sorts fingerprints by path: x.txt goes to `fx` and anything else to `fz`. That works
  // because exactly two Conflicts were asserted just above.
  std::string fx, fz;
  for (const json& record : set["conflicts"]) {
    EXPECT_EQ(record["kind"], "multiple_source_disagreement");
    // `main` has neither file, so there is no destination entry; the human text shows the same
    // thing as `current=absent`.
    EXPECT_EQ(record["destination_entry"], nullptr);
    (record["path"]["display"] == "x.txt" ? fx : fz) = record["fingerprint"];
  }
  const std::string set_text = human({"conflict-set", "show", set_id});
  EXPECT_TRUE(set_text.starts_with("Conflict Set " + set_id + "\nintegration run: " + id)) << set_text;
  // The text is checked by fragments, so the test does not depend on which Conflict is printed
  // first.
  EXPECT_NE(set_text.find("\nconflicts: 2\n  "), std::string::npos) << set_text;
  EXPECT_NE(set_text.find(" | multiple_source_disagreement | path=x.txt | current=absent | sources=2"), std::string::npos) << set_text;

  // Returns words only, so the same declarations can be run as a success, a failure or human text.
  // The parameter `run` hides the fixture's method of that name inside the lambda.
  auto resolve = [&](const std::vector<std::string>& declarations, const std::string& run, const std::string& key) {
    std::vector<std::string> words{"conflict-resolution", "resolve", "--run", run, "--actor", actor,
                                   "--idempotency-key", key};
    for (const std::string& d : declarations) words.insert(words.end(), {"--resolution", d});
    return words;
  };
  // Picks the entry of one Candidate. The source is named by its Run ID and must be one of the
  // Conflict's own sources, as the last refused case shows.
  const std::string take_right =
      R"({"fingerprint": ")" + fx + R"(", "method": "source", "source_run_id": ")" + right + R"("})";
  // Keeps what the destination has. For z.txt that is nothing, so the path stays absent from the
  // result.
  const std::string keep_main = R"({"fingerprint": ")" + fz + R"(", "method": "current"})";

  // A Run without a Conflict Set is named before any declaration is read.
  const json planned = ok({"transplant", "--change", change("t"), "--actor", actor, "--expected-main-event",
                           acceptance, "--candidate", r0, "--idempotency-key", "planned"},
                          "transplant")["integration"];
  // This Run is started but not applied, so it has no Conflict Set.
  const std::string planned_id = planned["run"]["run_id"];
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Each row gets past the check that stops the row before it. `not json` is not reported as
  // malformed because the missing Conflict Set comes first; one declaration fails the count of 2;
  // two equal ones pass the count but repeat a fingerprint; the last row is complete but names a
  // Run that is not a source. All four share the key `k` and still get their own messages, so a
  // refusal is not replayed to the next request.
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

  // Success here also shows that the four refusals left the Conflict Set unresolved.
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
  // Human output of a resolution is the checkpoint it produced, not the Run ID that a start
  // prints.
  EXPECT_EQ(human(resolve({take_right, keep_main}, id, "resolve")),
            resolution["result_checkpoint_id"].get<std::string>());
  // The mutation's answer and a later read give the same document, which the list tests rely on
  // when they take `show` as their expectation.
  const json shown = ok({"integration", "show", id}, "integration.show");
  EXPECT_EQ(shown, resolved["integration"]);
  EXPECT_EQ(ok({"conflict-set", "show", set_id}, "conflict-set.show")["resolution"], resolution);
}

// ---- `qz integration list`, `qz conflict-set list`, `qz conflict-resolution list` ----

// A JSON null, or the text of `value`.
json text_or_null(const std::string& value) { return value.empty() ? json(nullptr) : json(value); }

// The lines joined by "\n", as a human list prints them.
std::string lines_of(const std::vector<std::string>& lines) {
  // No lines give the empty string, which is what `human` returns for an empty list. `a` and `b`
  // give `a\nb`, with no newline at the end.
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// {"items", "returned", "total", "truncated"} of a bounded collection of
// `items`, carried only when `expanded`.
json bounded(const json& items, bool expanded) {
  // Two items that are not expanded give no items, `returned` 0, `total` 2 and `truncated` true.
  // An empty collection is not truncated either way, because nothing was held back.
  return json{{"items", expanded ? items : json::array()},
              {"returned", expanded ? items.size() : 0},
              {"total", items.size()},
              {"truncated", !expanded && !items.empty()}};
}

// Five Integration Runs of every state but failed, in start order:
//   i1  integrate left+right, by `actor`  conflicted into s1, resolved by `actor`
//   i2  integrate left, by `bob`          clean, then completed as a Run
//   i3  transplant of r0, by `bob`        planned (another Change, `ct`)
//   i4  integrate left+right, by `bob`    conflicted into s2, resolved by `bob`,
//                                         one declaration with a Rationale
//   i5  integrate left+right, by `actor`  conflicted into s3, unresolved
class IntegrationListCommands : public IntegrationCommands {
 protected:
  void SetUp() override {
    IntegrationCommands::SetUp();
    bob = ok({"actor", "register", "--type", "agent", "--name", "bob", "--idempotency-key", "b"}, "actor.register")
        ["actor_id"];
    // The Runs are started in the order i1 to i5, and the list tests expect rows in that order.
    // Moving one of these calls changes their expected results.
    i1 = begin(actor, {left, right}, "i1");
    s1 = apply(i1, "a1");
    i2 = begin(bob, {left}, "i2");
    // A single source on top of `main` applies cleanly, so there is no Conflict Set. The
    // expectation guards the later tests that count three Sets.
    EXPECT_EQ(apply(i2, "a2"), "");
    i2_result = ok({"integration", "show", i2}, "integration.show")["application"]["result_checkpoint_id"];
    // Completing the Run with the checkpoint its application produced takes it to `completed` and
    // fills in the Run's own result, which the list line prints.
    ok({"run", "complete", i2, "--checkpoint", i2_result, "--idempotency-key", "c2"}, "run.complete");
    // A separate Change gives the --change filter something to tell apart, since the other four
    // Runs belong to `c1`.
    ct = change("ct");
    i3 = ok({"transplant", "--change", ct, "--actor", bob, "--expected-main-event", acceptance, "--candidate", r0,
             "--idempotency-key", "i3"},
            "transplant")["integration"]["run"]["run_id"];
    i4 = begin(bob, {left, right}, "i4");
    s2 = apply(i4, "a2b");
    i5 = begin(actor, {left, right}, "i5");
    s3 = apply(i5, "a5");

    // `i1` is resolved before `i4`, and the resolution list is expected to show the oldest first.
    settle(i1, actor, s1, {"source", right, {}}, {"current", "", {}}, "r1");
    // The Rationale must exist before `i4` is resolved, because the declaration cites its ID. It
    // is attached to `s2`, the Conflict Set being resolved.
    rationale = ok({"rationale", "attach", "--actor", bob, "--conflict-set", s2, "--kind", "approach", "--text", "why",
                    "--idempotency-key", "why"},
                   "rationale.attach")["rationale"]["rationale_id"];
    settle(i4, bob, s2, {"source", left, {rationale}}, {"source", right, {}}, "r4");
  }

  // Like the base fixture's `start`, but with a chosen Actor, because the Actor filters need Runs
  // by two of them.
  std::string begin(const std::string& by, const std::vector<std::string>& sources, const std::string& key) {
    std::vector<std::string> words{"integration", "start", "--change", c1, "--actor", by,
                                   "--expected-main-event", acceptance, "--idempotency-key", key};
    for (const std::string& source : sources) words.insert(words.end(), {"--source-candidate", source});
    return ok(words, "integration.start")["integration"]["run"]["run_id"];
  }
  // The Conflict Set the application produced, or "" for a clean one.
  std::string apply(const std::string& run, const std::string& key) {
    const json set = ok({"integration", "apply", run, "--idempotency-key", key},
                        "integration.apply")["integration"]["application"]["conflict_set_id"];
    // Null becomes the empty string so that callers can keep the result in a plain string field
    // and compare it with "".
    return set.is_null() ? "" : set.get<std::string>();
  }

  // One resolution declaration without its fingerprint, which depends on the Conflict Set and is
  // filled in by `settle`.
  struct Declaration {
    std::string method;
    std::string source;  // "" for none
    std::vector<std::string> rationales;
  };
  // The fingerprints of a Conflict Set by path.
  std::map<std::string, std::string> fingerprints(const std::string& set) {
    std::map<std::string, std::string> out;
    const json shown = ok({"conflict-set", "show", set}, "conflict-set.show");
    // Paths are unique within these Sets, so the display path is enough as a key.
    for (const json& record : shown["conflicts"]) out[record["path"]["display"]] = record["fingerprint"];
    return out;
  }
  // Resolves x.txt with `x` and z.txt with `z`.
  void settle(const std::string& run, const std::string& by, const std::string& set, const Declaration& x,
              const Declaration& z, const std::string& key) {
    // Fingerprints are read from the Conflict Set at the time of the call, so the Run must already
    // have been applied.
    const auto prints = fingerprints(set);
    std::vector<std::string> words{"conflict-resolution", "resolve", "--run", run, "--actor", by,
                                   "--idempotency-key", key};
    for (const auto& [path, d] : {std::pair{std::string("x.txt"), x}, std::pair{std::string("z.txt"), z}}) {
      json declaration{{"fingerprint", prints.at(path)}, {"method", d.method}};
      // A source or Rationale list is left out of the declaration when empty, not sent as an empty
      // value, so `current` carries just its fingerprint and method.
      if (!d.source.empty()) declaration["source_run_id"] = d.source;
      if (!d.rationales.empty()) declaration["rationale_ids"] = d.rationales;
      words.insert(words.end(), {"--resolution", declaration.dump()});
    }
    ok(words, "conflict-resolution.resolve");
  }

  json show(const std::string& run) const { return ok({"integration", "show", run}, "integration.show"); }
  json show_set(const std::string& set) const { return ok({"conflict-set", "show", set}, "conflict-set.show"); }

  // The line of one Integration Run in either detail.
  static std::string integration_line(const json& shown) {
    // IDs that are absent are printed as the word `null`, as in `result=null`.
    const auto text = [](const json& value) { return value.is_null() ? std::string("null") : value.get<std::string>(); };
    const json& run = shown["run"];
    // A planned Run has a null application, which cannot be indexed on a const value, so that case
    // is settled before the Conflict Set is read.
    const json set = shown["application"].is_null() ? json(nullptr) : shown["application"]["conflict_set_id"];
    // `result` is the Run's own result checkpoint, not the one recorded by its application or
    // resolution. A resolved Run such as `i4` therefore still prints `result=null`, while the
    // completed `i2` prints its checkpoint.
    return run["run_id"].get<std::string>() + " | " + shown["operation"].get<std::string>() + " | " +
           shown["state"].get<std::string>() + " | change=" + run["change_id"].get<std::string>() +
           " | actor=" + run["actor_id"].get<std::string>() + " | sources=" + std::to_string(shown["sources"].size()) +
           " | result=" + text(run["result_checkpoint_id"]) + " | conflicts=" + text(set);
  }

  // The summary row of a shown Integration Run under the expansions named.
  static json integration_summary(json shown, const std::set<std::string>& expanded) {
    const bool mutation = expanded.contains("mutation");
    if (!expanded.contains("run")) {
      EXPECT_TRUE(shown["run"]["reason"].is_null());  // a reason would add its bounded keys
      shown["run"].erase("reason");
    }
    // The sources are wrapped whether or not they are expanded; expansion decides just whether the
    // items are carried. For `i1` without it, the row has `total` 2 and no items.
    shown["sources"] = bounded(shown["sources"], expanded.contains("sources"));
    if (!mutation) {
      shown.erase("mutation");
      // The mutation is recorded at two levels here, on the Run and on its application, and one
      // expansion governs both. A planned Run has no application object to erase from.
      if (shown["application"].is_object()) shown["application"].erase("mutation");
    }
    if (shown["resolution"].is_object()) shown["resolution"] = resolution_summary(shown["resolution"], expanded);
    return shown;
  }
  static json resolution_summary(json resolution, const std::set<std::string>& expanded) {
    // Shared by the Integration Run and Conflict Set summaries, which show a resolution in the
    // same shape. The names differ: the expansion is `resolutions`, the member `resolution_ids`.
    resolution["resolution_ids"] = bounded(resolution["resolution_ids"], expanded.contains("resolutions"));
    if (!expanded.contains("mutation")) resolution.erase("mutation");
    return resolution;
  }

  // The numbers of Sets and Runs do not match: `s1` belongs to `i1`, `s2` to `i4` and `s3` to
  // `i5`. `ct` is the Change of the transplant `i3`.
  std::string bob, i1, i2, i2_result, ct, i3, i4, i5, s1, s2, s3, rationale;
};

// Uses the base fixture, whose Candidates and acceptance exist but which has started no
// Integration Run.
TEST_F(IntegrationCommands, ListsOfAnEmptyHistoryAreEmpty) {
  const json null_filters{{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", nullptr}, {"state", nullptr}};
  // This is the page of a bare --count: the default limit of 100 from offset 0, with a count of 0
  // instead of null because it was asked for.
  const json zero_page{{"count", 0},      {"limit", 100},       {"next_offset", nullptr},
                       {"offset", 0},     {"returned", 0},      {"truncated", false}};
  // The documents grow with the options: `page` appears with --count and `projection` with
  // --detail summary, while the filters are there in every case.
  const struct {
    std::vector<std::string> words;
    std::string command;
    json document;
  } cases[] = {
      {{"integration", "list"}, "integration.list", {{"filters", null_filters}, {"integrations", json::array()}}},
      {{"integration", "list", "--count"},
       "integration.list",
       {{"filters", null_filters}, {"integrations", json::array()}, {"page", zero_page}}},
      {{"integration", "list", "--detail", "summary"},
       "integration.list",
       {{"filters", null_filters},
        {"integrations", json::array()},
        {"projection", {{"detail", "summary"}, {"expanded", json::array()}, {"version", 1}}}}},
      {{"conflict-set", "list"},
       "conflict-set.list",
       {{"conflict_sets", json::array()}, {"filters", {{"run_id", nullptr}, {"unresolved_only", false}}}}},
      {{"conflict-set", "list", "--detail", "summary", "--count"},
       "conflict-set.list",
       {{"conflict_sets", json::array()},
        {"filters", {{"run_id", nullptr}, {"unresolved_only", false}}},
        {"page", zero_page},
        {"projection", {{"detail", "summary"}, {"expanded", json::array()}, {"version", 1}}}}},
      {{"conflict-resolution", "list"},
       "conflict-resolution.list",
       {{"filters", {{"actor_id", nullptr}, {"conflict_set_id", nullptr}, {"run_id", nullptr}}},
        {"resolutions", json::array()}}},
      {{"conflict-resolution", "list", "--detail", "summary", "--expand", "rationales"},
       "conflict-resolution.list",
       {{"filters", {{"actor_id", nullptr}, {"conflict_set_id", nullptr}, {"run_id", nullptr}}},
        {"projection", {{"detail", "summary"}, {"expanded", {"rationales"}}, {"version", 1}}},
        {"resolutions", json::array()}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok(c.words, c.command), c.document) << joined(c.words);
    // No row prints no line; an asked count prints its line alone.
    const bool counted = std::ranges::find(c.words, "--count") != c.words.end();
    // An asked count is printed even when it is 0. Without it an empty list prints nothing at all.
    EXPECT_EQ(human(c.words), counted ? "matched: 0" : "") << joined(c.words);
  }
}

TEST_F(IntegrationListCommands, IntegrationListPrintsTheFullViewsOfEachFilter) {
  const std::vector<std::string> all{i1, i2, i3, i4, i5};
  std::map<std::string, json> shown;
  // Full list rows are expected to equal the `show` documents, so these are fetched once and
  // reused for each case.
  for (const std::string& run : all) shown[run] = show(run);
  EXPECT_EQ(shown[i1]["state"], "resolved");
  EXPECT_EQ(shown[i2]["state"], "completed");
  EXPECT_EQ(shown[i3]["state"], "planned");
  EXPECT_EQ(shown[i5]["state"], "conflicted");

  // A case gives the options, the filters the document must echo and the Runs that match in start
  // order. Filters combine by narrowing: `bob` alone matches i2, i3 and i4, and adding the state
  // `resolved` leaves i4. A filter that matches nothing, such as the Change `c0` or the state
  // `ready`, gives an empty list, not an error.
  const struct {
    std::vector<std::string> options;
    json filters;
    std::vector<std::string> runs;
  } cases[] = {
      {{}, {{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", nullptr}, {"state", nullptr}}, all},
      {{"--change", ct}, {{"actor_id", nullptr}, {"change_id", ct}, {"operation", nullptr}, {"state", nullptr}}, {i3}},
      {{"--change", c0}, {{"actor_id", nullptr}, {"change_id", c0}, {"operation", nullptr}, {"state", nullptr}}, {}},
      {{"--actor", bob}, {{"actor_id", bob}, {"change_id", nullptr}, {"operation", nullptr}, {"state", nullptr}},
       {i2, i3, i4}},
      {{"--operation", "transplant"},
       {{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", "transplant"}, {"state", nullptr}},
       {i3}},
      {{"--operation", "integrate"},
       {{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", "integrate"}, {"state", nullptr}},
       {i1, i2, i4, i5}},
      {{"--operation", "revert"},
       {{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", "revert"}, {"state", nullptr}},
       {}},
      {{"--state", "resolved"},
       {{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", nullptr}, {"state", "resolved"}},
       {i1, i4}},
      {{"--state", "completed"},
       {{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", nullptr}, {"state", "completed"}},
       {i2}},
      {{"--state", "conflicted"},
       {{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", nullptr}, {"state", "conflicted"}},
       {i5}},
      {{"--state", "planned"},
       {{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", nullptr}, {"state", "planned"}},
       {i3}},
      {{"--state", "ready"},
       {{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", nullptr}, {"state", "ready"}},
       {}},
      {{"--actor", bob, "--state", "resolved", "--change", c1, "--operation", "integrate"},
       {{"actor_id", bob}, {"change_id", c1}, {"operation", "integrate"}, {"state", "resolved"}},
       {i4}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{"integration", "list"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    json integrations = json::array();
    std::vector<std::string> lines;
    // Rows and lines are collected in one pass, so the document and the human text are held to the
    // same selection and order.
    for (const std::string& run : c.runs) {
      integrations.push_back(shown[run]);
      lines.push_back(integration_line(shown[run]));
    }
    EXPECT_EQ(ok(words, "integration.list"), (json{{"filters", c.filters}, {"integrations", integrations}}))
        << joined(words);
    EXPECT_EQ(human(words), lines_of(lines)) << joined(words);
  }
  // The lines of the three kinds of application, written out.
  EXPECT_EQ(human({"integration", "list", "--actor", bob}),
            lines_of({i2 + " | integrate | completed | change=" + c1 + " | actor=" + bob +
                          " | sources=1 | result=" + i2_result + " | conflicts=null",
                      i3 + " | transplant | planned | change=" + ct + " | actor=" + bob +
                          " | sources=1 | result=null | conflicts=null",
                      i4 + " | integrate | resolved | change=" + c1 + " | actor=" + bob +
                          " | sources=2 | result=null | conflicts=" + s2}));
}

TEST_F(IntegrationListCommands, PagesWalkedByTheirNextOffsetGiveTheWholeList) {
  // The lists have 5, 5, 3 and 4 rows. Odd totals end on a page with one row, while 4 ends on a
  // full page that must not announce another.
  const struct {
    std::vector<std::string> words;
    std::string command;
    std::string key;
  } lists[] = {
      {{"integration", "list"}, "integration.list", "integrations"},
      {{"integration", "list", "--detail", "summary", "--expand", "sources"}, "integration.list", "integrations"},
      {{"conflict-set", "list"}, "conflict-set.list", "conflict_sets"},
      {{"conflict-resolution", "list", "--detail", "summary"}, "conflict-resolution.list", "resolutions"},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(joined(list.words));
    const json whole = ok(list.words, list.command);
    // Without a paging option or --count the list is not paged and has no `page` member.
    EXPECT_FALSE(whole.contains("page"));
    const std::size_t total = whole[list.key].size();
    // More than two rows are needed for a limit of 2 to produce a second page.
    ASSERT_GE(total, 3u);
    json walked = json::array();
    std::vector<std::string> lines;
    // Kept as JSON because it takes over `next_offset` as it stands: a number while there are more
    // rows, then null, which ends the loop.
    json offset = 0;
    while (!offset.is_null()) {
      std::vector<std::string> words = list.words;
      words.insert(words.end(), {"--limit", "2", "--offset", std::to_string(offset.get<std::uint64_t>()), "--count"});
      json page = ok(words, list.command);
      const std::uint64_t at = offset.get<std::uint64_t>();
      // With a total of 5, the page at offset 4 returns min(2, 1) = 1 row and 4 + 1 < 5 is false,
      // so it is the last. With a total of 4, offset 2 returns 2 rows and is the last as well. The
      // unsigned subtraction needs `at` to stay within the total, which holds as long as an offset
      // is offered just while rows remain.
      const std::uint64_t returned = std::min<std::uint64_t>(2, total - at);
      const bool more = at + returned < total;
      EXPECT_EQ(page["page"], (json{{"count", total},
                                    {"limit", 2},
                                    {"next_offset", more ? json(at + 2) : json(nullptr)},
                                    {"offset", at},
                                    {"returned", returned},
                                    {"truncated", more}}));
      for (const json& item : page[list.key]) walked.push_back(item);
      // Apart from its rows and "page", a page is the whole document.
      json rest = page;
      rest.erase("page");
      // The page's rows are replaced by the full list so that one comparison covers what is left,
      // namely the filters and any projection.
      rest[list.key] = whole[list.key];
      EXPECT_EQ(rest, whole);
      const std::string text = human(words);
      // This is an assertion because the code below cuts off a suffix of exactly this length.
      ASSERT_TRUE(text.ends_with("matched: " + std::to_string(total))) << text;
      // Removes the newline, `matched: ` and the digits of the total, which leaves the rows' own
      // lines. A page without rows would have no newline before the count, hence the condition.
      if (returned > 0) lines.push_back(text.substr(0, text.size() - std::string("\nmatched: ").size() -
                                                               std::to_string(total).size()));
      offset = page["page"]["next_offset"];
    }
    EXPECT_EQ(walked, whole[list.key]);
    // The pages' texts, joined again, must give the unpaged text: no line lost or repeated at a
    // page boundary.
    EXPECT_EQ(lines_of(lines), human(list.words));

    // --offset alone pages with the default limit; past the end is an empty page.
    std::vector<std::string> from_zero = list.words;
    from_zero.insert(from_zero.end(), {"--offset", "0"});
    const json first = ok(from_zero, list.command);
    // The default limit of 100 is larger than any of these totals, so the first page is already
    // the whole list. `count` is null because --count was not given, though `returned` is still
    // filled in.
    EXPECT_EQ(first[list.key], whole[list.key]);
    EXPECT_EQ(first["page"], (json{{"count", nullptr}, {"limit", 100}, {"next_offset", nullptr}, {"offset", 0},
                                   {"returned", total}, {"truncated", false}}));
    std::vector<std::string> beyond = list.words;
    beyond.insert(beyond.end(), {"--offset", "99", "--limit", "1"});
    const json past = ok(beyond, list.command);
    EXPECT_EQ(past[list.key], json::array());
    // An offset past the end is echoed as given and not clamped to the total. The page is not
    // truncated and offers no next offset.
    EXPECT_EQ(past["page"], (json{{"count", nullptr}, {"limit", 1}, {"next_offset", nullptr}, {"offset", 99},
                                  {"returned", 0}, {"truncated", false}}));
    EXPECT_EQ(human(beyond), "");
  }
}

TEST_F(IntegrationListCommands, IntegrationSummaryRowsCarryOnlyWhatIsExpanded) {
  const std::vector<std::string> all{i1, i2, i3, i4, i5};
  std::vector<std::string> lines;
  // The lines are built once from the full documents, since expansions are expected to leave the
  // human text alone.
  for (const std::string& run : all) lines.push_back(integration_line(show(run)));
  // One case without expansion, one for each name by itself, and one with all four. A set keeps
  // the names sorted, which is the order expected in `projection.expanded`.
  const std::vector<std::set<std::string>> expansions = {
      {}, {"sources"}, {"run"}, {"resolutions"}, {"mutation"}, {"mutation", "resolutions", "run", "sources"}};
  for (const auto& expanded : expansions) {
    std::vector<std::string> words{"integration", "list", "--detail", "summary"};
    std::string names;
    // The names go into one --expand value separated by commas, for example
    // `mutation,resolutions,run,sources`. The Conflict Set test repeats the option instead, so
    // both forms are covered.
    for (const std::string& name : expanded) names += (names.empty() ? "" : ",") + name;
    if (!names.empty()) words.insert(words.end(), {"--expand", names});
    json rows = json::array();
    // Each expected row is the full document cut down by the helper, so the test describes a
    // summary as a set of removals from the full view.
    for (const std::string& run : all) rows.push_back(integration_summary(show(run), expanded));
    const json expected{
        {"filters", {{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", nullptr}, {"state", nullptr}}},
        {"integrations", rows},
        {"projection", {{"detail", "summary"}, {"expanded", json(expanded)}, {"version", 1}}}};
    EXPECT_EQ(ok(words, "integration.list"), expected) << joined(words);
    // The summary rows print the lines of the full views, their totals
    // counted whether or not the collections were expanded.
    EXPECT_EQ(human(words), lines_of(lines)) << joined(words);
  }
  // A filtered summary names its filters; a repeated expansion is named once.
  const json filtered = ok({"integration", "list", "--detail", "summary", "--state", "conflicted", "--expand",
                            "sources", "--expand", "sources"},
                           "integration.list");
  EXPECT_EQ(filtered["filters"],
            (json{{"actor_id", nullptr}, {"change_id", nullptr}, {"operation", nullptr}, {"state", "conflicted"}}));
  // Just `i5` is still conflicted; `i1` and `i4` also had Conflicts but count as resolved by now.
  EXPECT_EQ(filtered["integrations"], json::array({integration_summary(show(i5), {"sources"})}));
  // The braces make a JSON array with one element, not a string, so this checks that the repeated
  // name was merged.
  EXPECT_EQ(filtered["projection"]["expanded"], json{"sources"});
}

TEST_F(IntegrationListCommands, ConflictSetListFiltersAndSummaries) {
  std::map<std::string, json> shown;
  for (const std::string& set : {s1, s2, s3}) shown[set] = show_set(set);
  // `s3` is the unresolved Set, and the cases below depend on it being the single one.
  EXPECT_EQ(shown[s3]["resolution"], nullptr);
  std::vector<std::string> by_id{s1, s2, s3};
  // Conflict Sets are listed by ID, unlike Integration Runs, which keep their start order. The IDs
  // are not known in advance, so the expected order is worked out by sorting.
  std::ranges::sort(by_id);
  // The Conflict count is written as 2 because x.txt and z.txt disagree in all three Sets.
  // `provisional` comes from the document.
  const auto line = [&](const std::string& set) {
    const json& s = shown[set];
    return set + " | run=" + s["integration_run_id"].get<std::string>() +
           " | conflicts=2 | resolved=" + (s["resolution"].is_null() ? "false" : "true") +
           " | provisional=" + s["provisional_root_tree_id"].get<std::string>();
  };
  // A Run without a Conflict Set is a valid filter that matches nothing, whether it applied
  // cleanly (`i2`) or was not applied (`i3`). `i4` has one, but adding --unresolved-only removes
  // it because it has been resolved.
  const struct {
    std::vector<std::string> options;
    json filters;
    std::vector<std::string> sets;
  } cases[] = {
      {{}, {{"run_id", nullptr}, {"unresolved_only", false}}, by_id},
      {{"--unresolved-only"}, {{"run_id", nullptr}, {"unresolved_only", true}}, {s3}},
      {{"--run", i4}, {{"run_id", i4}, {"unresolved_only", false}}, {s2}},
      {{"--run", i4, "--unresolved-only"}, {{"run_id", i4}, {"unresolved_only", true}}, {}},
      {{"--run", i2}, {{"run_id", i2}, {"unresolved_only", false}}, {}},
      {{"--run", i3}, {{"run_id", i3}, {"unresolved_only", false}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{"conflict-set", "list"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    json sets = json::array();
    std::vector<std::string> lines;
    for (const std::string& set : c.sets) {
      sets.push_back(shown[set]);
      lines.push_back(line(set));
    }
    EXPECT_EQ(ok(words, "conflict-set.list"), (json{{"conflict_sets", sets}, {"filters", c.filters}}))
        << joined(words);
    EXPECT_EQ(human(words), lines_of(lines)) << joined(words);
  }

  const std::vector<std::set<std::string>> expansions = {
      {}, {"conflicts"}, {"resolutions"}, {"mutation"}, {"conflicts", "mutation", "resolutions"}};
  for (const auto& expanded : expansions) {
    std::vector<std::string> words{"conflict-set", "list", "--detail", "summary"};
    // Here the option is repeated once for each name rather than given a comma list.
    for (const std::string& name : expanded) words.insert(words.end(), {"--expand", name});
    json rows = json::array();
    std::vector<std::string> lines;
    for (const std::string& set : by_id) {
      // A copy, because the row is cut down while `shown` still serves the lines and the remaining
      // expansions.
      json row = shown[set];
      row["conflicts"] = bounded(row["conflicts"], expanded.contains("conflicts"));
      // `s3` has a null resolution, which the summary keeps as null instead of wrapping it.
      if (row["resolution"].is_object()) row["resolution"] = resolution_summary(row["resolution"], expanded);
      rows.push_back(row);
      lines.push_back(line(set));
    }
    EXPECT_EQ(ok(words, "conflict-set.list"),
              (json{{"conflict_sets", rows},
                    {"filters", {{"run_id", nullptr}, {"unresolved_only", false}}},
                    {"projection", {{"detail", "summary"}, {"expanded", json(expanded)}, {"version", 1}}}}))
        << joined(words);
    // The line states the number of Conflicts even when the summary row leaves the items out,
    // because the total is still carried.
    EXPECT_EQ(human(words), lines_of(lines)) << joined(words);
  }
}

TEST_F(IntegrationListCommands, ConflictResolutionListNamesEachDeclaration) {
  // What each recorded declaration settled, by Conflict Set and path.
  struct Settled {
    std::string run, set, path, actor, method, source;
    std::vector<std::string> rationales;
  };
  // This mirrors the two `settle` calls of the fixture's SetUp, one row for each declaration. A
  // change there has to be repeated here.
  const std::vector<Settled> settled = {
      {i1, s1, "x.txt", actor, "source", right, {}},
      {i1, s1, "z.txt", actor, "current", "", {}},
      {i4, s2, "x.txt", bob, "source", left, {rationale}},
      {i4, s2, "z.txt", bob, "source", right, {}},
  };
  // The documents by Conflict Set and fingerprint (a Conflict of the same
  // paths and sides has the same fingerprint in every Set), their IDs those
  // the resolution lists.
  std::map<std::string, json> by_conflict;
  // Holds each line without its leading ID, under the same key as the documents: the Conflict Set
  // ID, a space and the fingerprint. The ID is put in front once the list has supplied it.
  std::map<std::string, std::string> lines;
  std::map<std::string, std::set<std::string>> ids_of_run;
  for (const Settled& s : settled) {
    const json resolution = show(s.run)["resolution"];
    // Gathers the IDs that the Run's own resolution names. They are the independent check on the
    // IDs read from the list later on.
    for (const json& id : resolution["resolution_ids"]) ids_of_run[s.run].insert(id.get<std::string>());
    json record;
    const json set = show_set(s.set);
    for (const json& r : set["conflicts"])
      if (r["path"]["display"] == s.path) record = r;
    json entry = nullptr;  // "current" keeps the destination's, absent here
    // Finds the chosen Candidate's entry for this path. An empty source matches no Candidate, so
    // `entry` stays null for `current`.
    for (const json& source : record["sources"])
      if (source["candidate_run_id"] == s.source) entry = source["result_entry"];
    // The null expected for `current` is right just while the destination lacks the path, so that
    // condition is asserted first.
    ASSERT_EQ(record["destination_entry"], nullptr);
    const std::string fingerprint = record["fingerprint"];
    // The expected document is put together from the declaration, the Conflict record and the
    // Run's resolution, without reading the list under test. Its own ID is still missing and is
    // added below.
    by_conflict[s.set + " " + fingerprint] = json{{"actor_id", s.actor},
                                       {"conflict_set_id", s.set},
                                       {"fingerprint", fingerprint},
                                       {"integration_run_id", s.run},
                                       {"method", s.method},
                                       {"rationale_ids", s.rationales},
                                       {"resolution_event_id", resolution["event_id"]},
                                       {"resolved_at", resolution["resolved_at"]},
                                       {"resolved_entry", entry},
                                       {"reused_resolution_id", nullptr},
                                       {"selected_source_run_id", text_or_null(s.source)}};
    // A file's entry is printed as kind, object ID and executable flag joined by colons; a path
    // that is not there is printed as `absent`.
    const std::string result =
        entry.is_null() ? "absent"
                        : entry["kind"].get<std::string>() + ":" + entry["object_id"].get<std::string>() +
                              ":executable=" + (entry["executable"].get<bool>() ? "true" : "false");
    lines[s.set + " " + fingerprint] = " | conflict=" + fingerprint + " | method=" + s.method + " | actor=" + s.actor +
                         " | source=" + (s.source.empty() ? "null" : s.source) + " | result=" + result +
                         " | reused=null | rationales=" + std::to_string(s.rationales.size());
  }

  const json whole = ok({"conflict-resolution", "list"}, "conflict-resolution.list");
  ASSERT_EQ(whole["resolutions"].size(), 4u) << whole.dump();
  // Oldest resolution first, its Conflict Resolutions by ID.
  std::vector<std::string> order;
  for (const json& row : whole["resolutions"]) order.push_back(row["conflict_resolution_id"]);
  // The four rows are two groups of two: `i1` was resolved first, then `i4`. IDs ascend within a
  // group but need not do so across the two, so the halves are checked separately.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.begin() + 2) && std::is_sorted(order.begin() + 2, order.end()));
  // Compared as sets, because this checks which IDs belong to the Run; their order was checked
  // above.
  EXPECT_EQ((std::set<std::string>{order[0], order[1]}), ids_of_run[i1]);
  EXPECT_EQ((std::set<std::string>{order[2], order[3]}), ids_of_run[i4]);
  std::map<std::string, json> full;  // by Conflict Resolution ID
  std::map<std::string, std::string> line_of;
  for (const json& row : whole["resolutions"]) {
    const std::string conflict =
        row["conflict_set_id"].get<std::string>() + " " + row["fingerprint"].get<std::string>();
    // A row with an unexpected Set or fingerprint makes `at` throw, so it cannot go unnoticed.
    json expected = by_conflict.at(conflict);
    // The ID is the one value copied from the row itself. The comparisons with `ids_of_run` above
    // are what tie it to the right resolution.
    expected["conflict_resolution_id"] = row["conflict_resolution_id"];
    EXPECT_EQ(row, expected);
    full[row["conflict_resolution_id"]] = expected;
    line_of[row["conflict_resolution_id"]] = row["conflict_resolution_id"].get<std::string>() +
                                             lines.at(conflict);
  }

  const json no_filter{{"actor_id", nullptr}, {"conflict_set_id", nullptr}, {"run_id", nullptr}};
  // `actor` resolved `i1` and `bob` resolved `i4`, so asking for `actor` together with `i4` gives
  // nothing. `s3` has no resolution and is empty too. Three filters that agree on `i1` still give
  // both of its rows.
  const struct {
    std::vector<std::string> options;
    json filters;
    std::vector<std::string> ids;
  } cases[] = {
      {{}, no_filter, order},
      {{"--run", i4}, {{"actor_id", nullptr}, {"conflict_set_id", nullptr}, {"run_id", i4}}, {order[2], order[3]}},
      {{"--conflict-set", s1}, {{"actor_id", nullptr}, {"conflict_set_id", s1}, {"run_id", nullptr}},
       {order[0], order[1]}},
      {{"--conflict-set", s3}, {{"actor_id", nullptr}, {"conflict_set_id", s3}, {"run_id", nullptr}}, {}},
      {{"--actor", bob}, {{"actor_id", bob}, {"conflict_set_id", nullptr}, {"run_id", nullptr}},
       {order[2], order[3]}},
      {{"--actor", actor, "--run", i4}, {{"actor_id", actor}, {"conflict_set_id", nullptr}, {"run_id", i4}}, {}},
      {{"--run", i1, "--conflict-set", s1, "--actor", actor},
       {{"actor_id", actor}, {"conflict_set_id", s1}, {"run_id", i1}},
       {order[0], order[1]}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{"conflict-resolution", "list"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    json rows = json::array();
    std::vector<std::string> expected_lines;
    for (const std::string& id : c.ids) {
      rows.push_back(full[id]);
      expected_lines.push_back(line_of[id]);
    }
    EXPECT_EQ(ok(words, "conflict-resolution.list"), (json{{"filters", c.filters}, {"resolutions", rows}}))
        << joined(words);
    EXPECT_EQ(human(words), lines_of(expected_lines)) << joined(words);
  }

  for (const bool expanded : {false, true}) {
    std::vector<std::string> words{"conflict-resolution", "list", "--detail", "summary"};
    if (expanded) words.insert(words.end(), {"--expand", "rationales"});
    json rows = json::array();
    std::vector<std::string> expected_lines;
    for (const std::string& id : order) {
      json row = full[id];
      // In a summary the Rationale list becomes a bounded collection. The row with one Rationale
      // shows `total` 1 either way and carries the ID when expanded; the other three have nothing
      // to truncate.
      row["rationale_ids"] = bounded(row["rationale_ids"], expanded);
      rows.push_back(row);
      expected_lines.push_back(line_of[id]);
    }
    EXPECT_EQ(ok(words, "conflict-resolution.list"),
              (json{{"filters", no_filter},
                    {"projection", {{"detail", "summary"},
                                    {"expanded", expanded ? json{"rationales"} : json::array()},
                                    {"version", 1}}},
                    {"resolutions", rows}}))
        << joined(words);
    // The line ends in the number of Rationales, which must come out the same without the
    // expansion.
    EXPECT_EQ(human(words), lines_of(expected_lines)) << joined(words);
  }
}

TEST_F(IntegrationListCommands, ListsAnswerTheSameAfterTheIndexIsRebuilt) {
  // A mix of full, summary, filtered, paged and counted forms. The third asks for the second of
  // two resolved Runs, so a change in order would show there.
  const std::vector<std::vector<std::string>> lists = {
      {"integration", "list"},
      {"integration", "list", "--detail", "summary", "--expand", "run,sources,resolutions,mutation"},
      {"integration", "list", "--state", "resolved", "--limit", "1", "--offset", "1", "--count"},
      {"conflict-set", "list"},
      {"conflict-set", "list", "--detail", "summary", "--expand", "conflicts,resolutions,mutation"},
      {"conflict-resolution", "list", "--actor", bob},
      {"conflict-resolution", "list", "--detail", "summary", "--expand", "rationales", "--count"},
  };
  std::vector<json> before;
  std::vector<std::string> texts;
  for (const auto& words : lists) {
    const auto r = run(words);
    ASSERT_EQ(r.exit_status, 0) << joined(words) << r.out;
    // The whole envelope is kept, so filters, page and projection must survive the rebuild along
    // with the rows.
    before.push_back(envelope(r));
    texts.push_back(human(words));
  }
  ok({"index", "rebuild", "--idempotency-key", "rebuild"}, "index.rebuild");
  for (std::size_t i = 0; i < lists.size(); ++i) {
    EXPECT_EQ(envelope(run(lists[i])), before[i]) << joined(lists[i]);
    EXPECT_EQ(human(lists[i]), texts[i]) << joined(lists[i]);
  }
  // And with no index at all.
  fs::remove(root_ + "/.quorl/index.db");
  // The answers must not depend on the index file being there before the command runs. This pass
  // compares the documents alone.
  for (std::size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(envelope(run(lists[i])), before[i]) << joined(lists[i]);
}

TEST_F(IntegrationListCommands, RefusedListOptions) {
  // Values the grammar refuses: usage errors, exit status 2, nothing run.
  const std::vector<std::vector<std::string>> usage = {
      {"integration", "list", "--operation", "merge"},
      {"integration", "list", "--state", "done"},
      {"integration", "list", "--change", i1},
      {"integration", "list", "--actor", c1},
      {"integration", "list", "--limit", "0"},
      {"integration", "list", "--limit", "101"},
      {"integration", "list", "--offset", "-1"},
      {"integration", "list", "--offset", "next"},
      {"integration", "list", "--detail", "brief"},
      {"conflict-set", "list", "--run", s1},
      {"conflict-set", "list", "--offset", "1.5"},
      {"conflict-resolution", "list", "--conflict-set", i1},
      {"conflict-resolution", "list", "--run", s1},
      {"conflict-resolution", "list", "--expand", "everything", "--detail", "summary"},
  };
  for (const auto& words : usage) {
    const auto r = run(words);
    EXPECT_EQ(r.exit_status, 2) << joined(words) << r.out;
    const json doc = envelope(r);
    // The command is reported as `cli`, not `integration.list`, which sets these failures apart
    // from the refusals below.
    EXPECT_EQ(doc["command"], "cli") << joined(words);
    EXPECT_EQ(doc["error"]["code"], "CLI_USAGE") << joined(words);
  }

  // Projections the list does not offer: refused by the command, before any query.
  const struct {
    std::vector<std::string> words;
    std::string command;
    // The messages are compared in full, including the list's allowed expansions in alphabetical
    // order. --expand is refused both when --detail is missing and when it says `full`.
    std::string message;
  } refused[] = {
      {{"integration", "list", "--expand", "sources"}, "integration.list",
       "invalid argument: --expand requires --detail summary"},
      {{"integration", "list", "--detail", "full", "--expand", "run"}, "integration.list",
       "invalid argument: --expand requires --detail summary"},
      {{"integration", "list", "--detail", "summary", "--expand", "conflicts"}, "integration.list",
       "invalid argument: unsupported expansion `conflicts` for this list command; allowed expansions: "
       "`mutation`, `resolutions`, `run`, `sources`"},
      {{"conflict-set", "list", "--detail", "summary", "--expand", "sources"}, "conflict-set.list",
       "invalid argument: unsupported expansion `sources` for this list command; allowed expansions: "
       "`conflicts`, `mutation`, `resolutions`"},
      {{"conflict-set", "list", "--unresolved-only", "--expand", "conflicts"}, "conflict-set.list",
       "invalid argument: --expand requires --detail summary"},
      {{"conflict-resolution", "list", "--detail", "summary", "--expand", "mutation"}, "conflict-resolution.list",
       "invalid argument: unsupported expansion `mutation` for this list command; allowed expansions: "
       "`rationales`"},
  };
  for (const auto& c : refused) {
    const json error = failure_error(run(c.words), c.command);
    EXPECT_EQ(error["code"], "INVALID_ARGUMENT") << joined(c.words);
    EXPECT_EQ(error["message"], c.message) << joined(c.words);
  }
  // Outside a repository, the missing repository is the failure named first.
  for (const auto& c : refused) {
    // `qz` is called without the repository as working directory, unlike `run` above. The same
    // words now fail with REPOSITORY_NOT_FOUND, so the repository is looked up before the
    // expansions are checked.
    const json error = failure_error(qz(c.words), c.command);
    EXPECT_EQ(error["code"], "REPOSITORY_NOT_FOUND") << joined(c.words);
  }
}

}  // namespace integration_test
}  // namespace
}  // namespace quorl::cli::command_test
