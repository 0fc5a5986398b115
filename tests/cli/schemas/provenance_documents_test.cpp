// The documents of `query current-origin`, `query origin`, `query correlate`
// and `query regression`, printed by the real program over a road of
// accepted transitions it made itself, validate against their published
// schemas, in every state the road reaches; every envelope, failures too,
// validates against the machine envelope.
//
// The road, on f.txt ("a\nb\nc\n" at the base):
//   T1  rewrites line 3                             first acceptance
//   T2  rewrites main.c only
//   T3  rewrites line 2; at its Change one attempt failed and another
//       completed as a Candidate with other text there; Evidence attached
//   T4  moves main.c to src.c (made after the current-origin queries)
#include <gtest/gtest.h>

#include "cli/commands/command_fixture.hpp"
#include "cli/schemas/validator.hpp"
#include "schemas/catalog.hpp"

namespace quorl::cli::command_test {
namespace {
namespace provenance_documents_test {

// Keeps the checkpoints, acceptances and Evidence of the road in members, so that the test can
// name any point of it in a query.
class ProvenanceDocuments : public RepositoryCommandTest {
 protected:
  // Makes T1 to T3. Checkpoints capture the root as it stands, so every edit has to come after the
  // previous complete() and before its own.
  void SetUp() override {
    RepositoryCommandTest::SetUp();
    // Done before the base checkpoint, so that the file is not part of the road. Removing a file
    // that is not there is not an error.
    fs::remove(root_ + "/QUORL.md");
    write_file(root_ + "/f.txt", "a\nb\nc\n");
    actor_ = ok({"actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a"}, "actor.register")
        ["actor_id"];
    base_ = ok({"checkpoint", "create", "--idempotency-key", "base"}, "checkpoint.create")["checkpoint_id"];
    const std::string c1 = change("c1");
    const std::string r1 = start(c1, base_, "r1");
    write_file(root_ + "/f.txt", "a\nb\nC\n");
    k1_ = complete(r1, base_, "r1");
    acceptances_.push_back(accept(c1, r1, "accept1", {"--criteria-not-recorded", "--evidence-not-recorded"}));

    const std::string c2 = change("c2");
    const std::string r2 = start(c2, k1_, "r2");
    write_file(root_ + "/main.c", "int main() { return 0; }\n");
    k2_ = complete(r2, k1_, "r2");
    acceptances_.push_back(accept(c2, r2, "accept2", {"--criteria-not-recorded", "--evidence-not-recorded"}));

    const std::string c3 = change("c3");
    const std::string failed = start(c3, k2_, "failed");
    ok({"run", "fail", failed, "--reason", "gave up", "--idempotency-key", "failed-fail"}, "run.fail");
    const std::string other = start(c3, k2_, "other");
    write_file(root_ + "/f.txt", "a\nX\nC\n");
    // The returned checkpoint is not kept: this Candidate is evaluated and passed over, and its
    // text "X" does not reach main.
    complete(other, k2_, "other");
    const std::string r3 = start(c3, k2_, "r3");
    write_file(root_ + "/f.txt", "a\nB\nC\n");
    k3_ = complete(r3, k2_, "r3");
    write_file(dir() + "/r3.log", "pass\n");
    evidence_ = ok({"evidence", "attach", "--actor", actor_, "--run", r3, "--checkpoint", k3_, "--type", "test",
                    "--result", "pass", "--artifact", dir() + "/r3.log", "--idempotency-key", "r3-evidence"},
                   "evidence.attach")["evidence"]["evidence_id"];
    // Unlike the other acceptances this one records a second evaluated Candidate, a criterion and
    // the Evidence used, so that the filled forms of the decision are printed too.
    acceptances_.push_back(accept(c3, r3, "accept3",
                                  {"--evaluated-candidate", other, "--criterion", "tests-pass", "--used-evidence",
                                   evidence_}));
  }

  // The fourth transition: main.c moved to src.c.
  void move_main() {
    // The file is renamed with its bytes untouched, which is why the test can expect an exact
    // move. It adds a fourth entry to acceptances_.
    const std::string c4 = change("c4");
    const std::string r4 = start(c4, k3_, "r4");
    fs::rename(root_ + "/main.c", root_ + "/src.c");
    k4_ = complete(r4, k3_, "r4");
    acceptances_.push_back(accept(c4, r4, "accept4", {"--criteria-not-recorded", "--evidence-not-recorded"}));
  }

  std::string change(const std::string& key) {
    return ok({"change", "create", "--actor", actor_, "--intent", key, "--idempotency-key", key}, "change.create")
        ["change_id"];
  }
  // Adds "-start" to the key, as complete() adds "-result" and "-done". One short key such as "r1"
  // thus gives a distinct idempotency key to each step of the Run.
  std::string start(const std::string& change, const std::string& base, const std::string& key) {
    return ok({"run", "start", "--change", change, "--actor", actor_, "--base-checkpoint", base, "--idempotency-key",
               key + "-start"},
              "run.start")["run_id"];
  }
  // Captures the root first and then completes the Run with that checkpoint as a Candidate.
  // Returns the checkpoint's ID, which callers use as the base of the next step.
  std::string complete(const std::string& run, const std::string& base, const std::string& key) {
    const std::string result = ok({"checkpoint", "create", "--parent", base, "--idempotency-key", key + "-result"},
                                  "checkpoint.create")["checkpoint_id"];
    ok({"run", "complete", run, "--checkpoint", result, "--candidate", "--idempotency-key", key + "-done"},
       "run.complete");
    return result;
  }
  // Names the selected Run as evaluated and leaves the rationales unrecorded each time. The
  // caller's extra words must settle the criteria and the Evidence.
  std::string accept(const std::string& change, const std::string& run, const std::string& key,
                     std::vector<std::string> extra) {
    std::vector<std::string> words{"change", "accept", change, "--candidate", run, "--actor", actor_,
                                   "--evaluated-candidate", run, "--rationales-not-recorded", "--idempotency-key", key};
    words.insert(words.end(), extra.begin(), extra.end());
    return ok(words, "change.accept")["operation_id"];
  }

  // Runs a command and keeps its envelope, with the schema its data must
  // satisfy when it succeeds.
  json printed(std::vector<std::string> args, std::string_view schema, int exit_status = 0) {
    const auto r = run(args);
    std::string line;
    for (const auto& word : args) line += word + " ";
    EXPECT_EQ(r.exit_status, exit_status) << line << r.out << r.err;
    json envelope = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(envelope.is_object()) << line << r.out;
    // The expected exit status decides whether a schema is kept. Callers that expect a failure
    // pass an empty name, which is dropped here.
    printed_.push_back({line, envelope, exit_status == 0 ? std::optional<std::string_view>(schema) : std::nullopt});
    return envelope.is_object() && envelope.contains("data") ? envelope["data"] : json();
  }

  // Searches between the first and the last acceptance made so far. The index of each observation
  // points into acceptances_, so after move_main() the entries 1 and 2 lie between the bounds.
  std::string regression(const std::vector<std::pair<std::size_t, std::string>>& observations,
                         const std::string& evidence_at_3 = "") {
    std::vector<std::string> words{"query", "regression", "--good-event", acceptances_.front(), "--bad-event",
                                   acceptances_.back()};
    for (const auto& [index, outcome] : observations) {
      std::string text = R"({"acceptance_event_id": ")" + acceptances_[index] + R"(", "outcome": ")" + outcome + "\"";
      // Index 2 is T3, the one transition with Evidence of its own, so an ID passed in is attached
      // to that observation alone.
      if (index == 2 && !evidence_at_3.empty()) text += R"(, "evidence_id": ")" + evidence_at_3 + "\"";
      // The closing brace is added here, after the optional Evidence member, so both forms end as
      // complete JSON.
      words.insert(words.end(), {"--observation", text + "}"});
    }
    return printed(words, "regression-result").value("state", "");
  }

  struct Printed {
    std::string command_line;
    json envelope;
    std::optional<std::string_view> data_schema;
  };

  std::string actor_, base_, k1_, k2_, k3_, k4_, evidence_;
  // Filled in the order of acceptance: index 0 is T1 and index 2 is T3.
  std::vector<std::string> acceptances_;
  std::vector<Printed> printed_;
};

// Queries run in two stages. Those on the current origin need T3 as the latest transition, so
// move_main() may run only after them, while the correlation and regression queries need the
// fourth one.
TEST_F(ProvenanceDocuments, EveryStateTheProgramPrintsValidates) {
  // How many attributions carry their decision's mutation.
  std::size_t with_mutation = 0;
  const auto current = [&](std::vector<std::string> range) {
    std::vector<std::string> words{"query", "current-origin", "f.txt"};
    words.insert(words.end(), range.begin(), range.end());
    const json doc = printed(words, "current-range-provenance");
    // Adds 1 when the attribution holds a mutation object and 0 otherwise. The tests before it
    // guard the lookups, since an unavailable answer has a null attribution.
    with_mutation += doc.contains("attribution") && doc["attribution"].is_object() &&
                     doc["attribution"]["decision"]["mutation"].is_object();
    return doc;
  };
  const json latest = current({"--lines", "2:3"});
  EXPECT_EQ(latest["attribution_status"], "latest_accepted_transition");
  EXPECT_EQ(latest["alternatives"]["returned"], 2);
  EXPECT_EQ(current({"--lines", "2:3", "--alternative-limit", "1"})["alternatives"]["truncated"], true);
  EXPECT_EQ(current({"--lines", "3:4"})["attribution"]["after_checkpoint_id"], k1_);
  // Bytes 0 to 2 are "a" and its newline, unchanged since the base. No accepted transition wrote
  // them, so there is nothing to attribute.
  EXPECT_EQ(current({"--bytes", "0:2"})["attribution_status"], "unavailable");
  EXPECT_EQ(current({"--hunk", "0"})["current_selector"]["kind"], "hunk");
  // The file has three lines, so a range up to 9 is a failure with status 1. A single number is
  // not a range at all and gives the usage status 2.
  printed({"query", "current-origin", "f.txt", "--lines", "1:9"}, "", 1);
  printed({"query", "current-origin", "f.txt", "--lines", "2"}, "", 2);

  const auto origin = [&](const std::string& path, const std::string& before, const std::string& at,
                          std::vector<std::string> range) {
    std::vector<std::string> words{"query", "origin", path, "--before", before, "--at", at};
    words.insert(words.end(), range.begin(), range.end());
    return printed(words, "source-origin-result");
  };
  // All three lines, of which only the middle one differs between k2_ and k3_. The range therefore
  // splits into three segments.
  EXPECT_EQ(origin("f.txt", k2_, k3_, {"--lines", "1:4"})["segments"].size(), 3u);
  origin("f.txt", base_, k3_, {"--bytes", "0:6"});
  EXPECT_EQ(origin("f.txt", k2_, k3_, {"--hunk", "0"})["selector"]["kind"], "hunk");
  origin("f.txt", k1_, k3_, {"--bytes", "2:3"});
  // The two versions differ in one hunk, number 0, so asking for number 1 must fail.
  printed({"query", "origin", "f.txt", "--before", k2_, "--at", k3_, "--hunk", "1"}, "", 1);

  move_main();
  const json moved = origin("src.c", k3_, k4_, {"--lines", "1:2"});
  EXPECT_EQ(moved["segments"][0]["origins"][0]["relation"], "exact_move_candidate");
  EXPECT_EQ(printed({"query", "correlate", k3_, k4_}, "correlation-result")["completeness"], "complete");
  printed({"query", "correlate", base_, k4_}, "correlation-result");
  // With a budget of one candidate pair the comparison cannot finish, and the document has to say
  // so instead of claiming to be complete.
  EXPECT_EQ(printed({"query", "correlate", base_, k4_, "--maximum-candidate-pairs", "1",
                     "--maximum-candidates-per-target", "1"},
                    "correlation-result")["completeness"],
            "bounded_incomplete");
  printed({"query", "correlate", k3_, k4_, "--path", "src.c"}, "correlation-result");
  printed({"query", "correlate", k3_, k4_, "--maximum-candidate-pairs", "0"}, "", 1);

  // One call for each state: with no observations the search waits, pass then fail gives a
  // boundary, skip and inconclusive leave it undecided, and fail then pass contradicts the order.
  EXPECT_EQ(regression({}), "awaiting_result");
  EXPECT_EQ(regression({{1, "pass"}, {2, "fail"}}), "boundary_found");
  EXPECT_EQ(regression({{1, "skip"}, {2, "inconclusive"}}), "indeterminate");
  EXPECT_EQ(regression({{1, "fail"}, {2, "pass"}}, evidence_), "non_monotonic");
  // Reads the document of the call just above, so nothing may be printed in between. Observation 1
  // is the one for T3, which carried the Evidence.
  EXPECT_EQ(printed_.back().envelope["data"]["observations"][1]["authority"], "evidence_attachment_actor_attested");
  // The bounds are swapped, with the newest acceptance as the good one, and the search must be
  // refused.
  printed({"query", "regression", "--good-event", acceptances_.back(), "--bad-event", acceptances_.front()}, "", 1);

  std::vector<test::ValidatorCase> cases;
  std::vector<std::string> names;
  const json envelope_schema = *schemas::schema_document("machine-envelope");
  for (const Printed& p : printed_) {
    cases.push_back({envelope_schema, p.envelope});
    names.push_back(p.command_line + "(envelope)");
    if (!p.data_schema) continue;
    cases.push_back({*schemas::schema_document(*p.data_schema), p.envelope.value("data", json())});
    names.push_back(p.command_line + "(" + std::string(*p.data_schema) + ")");
  }
  // Of the five queries on the current origin, the one for bytes 0:2 has no attribution. The other
  // four must each carry a mutation.
  EXPECT_EQ(with_mutation, 4u);
  test::expect_every_case_valid(cases, names);
}

}  // namespace provenance_documents_test
}  // namespace
}  // namespace quorl::cli::command_test
