// `qz explain` as the real program runs it over a `main` of two
// acceptances: every document key-exact, the human texts line by line, the
// refusals with their exit statuses, and the same answers after the index
// is rebuilt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "cli/commands/command_fixture.hpp"
#include "ledger/explain/explain_lab.hpp"

namespace quorl::cli::command_test {
namespace {
namespace explain_test {

using ledger::test::Accepted;
using ledger::test::ExplainLab;
using ledger::test::Files;
using ledger::test::file;
using ledger::test::link;

const std::string kRaw = "caf\xe9\x01x";

// base: keep, mod, dir/inner; a1 (first): + gone; a2 (its intent two
// lines): mod changed, gone removed, + raw bytes, typ a symlink.
struct History {
  ExplainLab lab;
  id::ObjectId base = lab.checkpoint({{"keep", file("k")}, {"mod", file("m1")}, {"dir/inner", file("i")}});
  Accepted a1 = lab.accept({{"keep", file("k")}, {"mod", file("m1")}, {"dir/inner", file("i")}, {"gone", file("g")}},
                           base);
  Accepted a2 = (lab.next_intent = "fix\nthe mod", lab.accept({{"keep", file("k")},
                            {"mod", file("m2\nwith a second line")},
                            {"dir/inner", file("i")},
                            {kRaw, file("r")},
                            {"typ", link("keep")}}));
};

class ExplainCommand : public CommandTest {
 protected:
  test::ProcessResult explain(std::vector<std::string> args, bool human = false) const {
    args.insert(args.begin(), "explain");
    if (human) args.insert(args.begin(), "--human");
    return qz(args, std::nullopt, h.lab.repo().root);
  }
  json document(const std::vector<std::string>& args, const test::shape::Shape& shape) const {
    return shaped_success_data(explain(args), args, "explain", shape);
  }

  History h;
};

TEST_F(ExplainCommand, DocumentsAreKeyExactInEveryState) {
  struct Case {
    std::string path;
    std::string state;
    bool attributed;
    std::size_t revisions;
  };
  const std::vector<Case> cases = {
      {"mod", "modified", true, 1}, {"gone", "deleted", true, 2}, {"typ", "added", true, 1},
      {kRaw, "added", true, 1},     {"keep", "unchanged", false, 0}, {"never", "absent", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const json data = document({c.path}, test::shapes::explain_document());
    EXPECT_EQ(data["path"]["bytes_base64"], encoding::base64_encode(c.path));
    EXPECT_EQ(data["state"], c.state);
    EXPECT_EQ(data["current_checkpoint_id"], h.a2.result.to_string());
    EXPECT_EQ(data["attribution"].is_null(), !c.attributed);
    if (c.attributed) {
      EXPECT_EQ(data["attribution"]["epistemic"], data["epistemic"]);
      EXPECT_EQ(data["attribution"]["path_change"]["path"], data["path"]);
    } else {
      EXPECT_EQ(data["epistemic"]["missing"],
                json::array({{{"kind", "path_attribution"},
                              {"summary", "no accepted transition changed this exact raw path"},
                              {"object_id", nullptr},
                              {"event_id", nullptr},
                              {"causal_stage", nullptr}}}));
    }
    const json history = document({c.path, "--history"}, test::shapes::explain_history_document());
    EXPECT_EQ(history["history"].size(), c.revisions);
    EXPECT_EQ(history["current_entry"], data["current_entry"]);
    if (c.revisions > 0) {
      EXPECT_EQ(history["history"].back()["attribution"], data["attribution"]);
    }
  }
  // The raw bytes come back as they were given, displayed escaped.
  const json raw = document({kRaw}, test::shapes::explain_document());
  EXPECT_EQ(raw["path"]["display"], "caf\\xe9\\x01x");
}

TEST_F(ExplainCommand, HumanTextWithoutAnAttribution) {
  const auto r = explain({"keep"}, true);
  EXPECT_EQ(human_text(r), "Path: keep\n"
                           "Current checkpoint: " + h.a2.result.to_string() + "\n"
                           "Canonical ref: main @ " + h.a2.event.to_string() + "\n"
                           "State: unchanged\n"
                           "Attribution: none (no accepted Candidate changed this path)\n"
                           "Observed facts:\n  (none)\n"
                           "Declared facts:\n  (none)\n"
                           "Attested facts:\n  (none)\n"
                           "Decided facts:\n  (none)\n"
                           "Derived facts:\n  (none)\n"
                           "Missing facts:\n"
                           "  path_attribution | summary=\"no accepted transition changed this exact raw path\" | "
                           "object=null | event=null | stage=null");
}

TEST_F(ExplainCommand, HumanTextOfAnAttributionAndOfTheHistory) {
  const json data = document({kRaw}, test::shapes::explain_document());
  const std::string run = data["attribution"]["run"]["run_id"];
  const std::string change = data["attribution"]["change"]["change_id"];
  const std::string alice = data["attribution"]["actor"]["actor_id"];
  const std::string finished = time_text(data["attribution"]["leases_evaluated_at"]);
  const std::string text = human_text(explain({kRaw}, true));
  const std::string head = "Path: caf\\xe9\\x01x\n"
                           "Current checkpoint: " + h.a2.result.to_string() + "\n"
                           "Canonical ref: main @ " + h.a2.event.to_string() + "\n"
                           "State: added\n"
                           "Attribution: accepted Candidate\n"
                           "Attributed checkpoint: " + h.a2.result.to_string() + "\n"
                           "Attribution base: " + h.a1.result.to_string() + "\n"
                           "Comparison basis: previous_main\n"
                           "Acceptance event: " + h.a2.event.to_string() + "\n"
                           "Path change: A caf\\xe9\\x01x\n"
                           "Change: " + change + "\n"
                           "Declared intent: \"fix\\nthe mod\"\n"
                           "Run: " + run + " | base=" + h.a1.result.to_string() + " | result=" +
                           h.a2.result.to_string() + "\n"
                           "Actor: " + alice + " | type=\"agent\" | name=\"alice\"\n"
                           "Decision Actor: " + alice + " | type=\"agent\" | name=\"alice\"\n"
                           "Integration derivations:\n  (none)\n"
                           "Declared approaches:\n  (none)\n"
                           "Observed changed paths:\n"
                           "  A caf\\xe9\\x01x\n"
                           "  D gone\n"
                           "  M mod\n"
                           "  A typ\n"
                           "Evidence:\n  (none)\n"
                           "Leases during Run (evaluated " + finished + "):\n  (none)\n"
                           "Intent Reservations during Run:\n  (none)\n"
                           "Observed facts:\n"
                           "  run_result | summary=\"Run retained result Checkpoint " + h.a2.result.to_string() +
                           "\" | object=" + h.a2.result.to_string() + " | event=";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("\nDerived facts:\n  path_diff | summary=\"derived path change A for the exact raw path from "
                      "immutable Checkpoints\" | object=" + h.a2.result.to_string() + " | event=" +
                      h.a2.event.to_string() + " | stage=null\n"),
            std::string::npos)
      << text;

  EXPECT_EQ(human_text(explain({"gone", "--history"}, true)),
            "Path: gone\n"
            "Current checkpoint: " + h.a2.result.to_string() + "\n"
            "Accepted revisions: 2\n"
            "added | checkpoint=" + h.a1.result.to_string() + " | change=" + h.a1.change.to_string() +
            " | run=" + h.a1.run.to_string() + " | event=" + h.a1.event.to_string() + "\n"
            "deleted | checkpoint=" + h.a2.result.to_string() + " | change=" + h.a2.change.to_string() +
            " | run=" + h.a2.run.to_string() + " | event=" + h.a2.event.to_string());
  EXPECT_EQ(human_text(explain({"never", "--history"}, true)),
            "Path: never\nCurrent checkpoint: " + h.a2.result.to_string() + "\nAccepted revisions: 0");
}

TEST_F(ExplainCommand, RefusalsAndUsageErrors) {
  // A directory at `main`: exit 1 with the Checkpoint, path and kind.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"dir"}, {"dir", "--history"}}) {
    const auto r = explain(args);
    EXPECT_EQ(r.exit_status, 1);
    const json doc = envelope(r);
    EXPECT_TRUE(test::shape::matches(
        doc, test::shapes::failure("explain", "EXPLAIN_UNSUPPORTED_PATH_KIND",
                                   test::shape::object({{"checkpoint_id", test::shapes::identifier("checkpoint")},
                                                        {"kind", test::shape::literal("directory")},
                                                        {"path", test::shapes::repository_path()}}))))
        << r.out;
    EXPECT_EQ(doc["error"]["details"]["checkpoint_id"], h.a2.result.to_string());
  }
  EXPECT_EQ(failure_error(explain({".quorl/format"}), "explain")["code"], "INVALID_ARGUMENT");
  // Usage: no path, an empty path, an option given twice, an unknown one.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {""}, {"mod", "--history", "--history"}, {"mod", "--newest"}, {"mod", "keep"}}) {
    const auto r = explain(args);
    EXPECT_EQ(r.exit_status, 2) << joined(args);
    EXPECT_EQ(envelope(r)["error"]["code"], "CLI_USAGE") << joined(args);
  }
  EXPECT_EQ(failure_error(qz({"explain", "mod"}), "explain")["code"], "REPOSITORY_NOT_FOUND");
}

TEST_F(ExplainCommand, AnswersAreTheSameAfterTheIndexIsRebuilt) {
  const std::vector<std::vector<std::string>> calls = {{"mod"}, {"keep"}, {"gone", "--history"}, {kRaw}};
  std::vector<std::string> before;
  for (const auto& args : calls) before.push_back(explain(args).out);
  success_data(qz({"index", "rebuild", "--idempotency-key", "rebuild"}, std::nullopt, h.lab.repo().root), "index.rebuild");
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(explain(calls[i]).out, before[i]) << joined(calls[i]);
}

}  // namespace explain_test
}  // namespace
}  // namespace quorl::cli::command_test
