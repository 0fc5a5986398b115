// `qz selection show|list` and `qz candidate list|compare` end to end through
// the real program, reading a stored history whose Candidates ended
// accepted, unselected, rejected, superseded and proposed, with a bare
// legacy acceptance, a recorded Selection and wrapped legacy acceptances
// stamped against causality: documents and human text, orders, filters,
// pages, projections and the refusals with their exact codes and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/commands/command_fixture.hpp"
#include "cli/document_shapes.hpp"
#include "ledger/lists/decision_lab.hpp"

namespace quorl::cli::command_test {
namespace {
namespace decision_queries_test {

using ledger::test::DecisionLab;
using ledger::test::shared_decision_lab;

// The helpers stack: `ok` and `failed` pass the command words through `run` and then read the
// envelope, while `human` adds its flag and reads plain text. Tests share one stored history
// through `f`, so the commands run on it must leave it unchanged, or the exact lists and counts
// expected in other tests would shift.
class DecisionQueries : public CommandTest {
 protected:
  const DecisionLab& f = shared_decision_lab();

  test::ProcessResult run(std::vector<std::string> args) const {
    // Global options go ahead of the command words. `human` has already put its flag in front, so
    // its call becomes `--repository <root> --human selection list ...`.
    args.insert(args.begin(), {"--repository", f.repo().root});
    return qz(args);
  }
  // `command` is the dotted name the envelope carries, such as `selection.list` for the words
  // `selection list`; both must be given and must agree.
  json ok(const std::vector<std::string>& args, std::string_view command) const {
    return success_data(run(args), command);
  }
  json failed(const std::vector<std::string>& args, std::string_view command) const {
    return failure_error(run(args), command);
  }
  // The human text of a successful command, without its final newline.
  std::string human(std::vector<std::string> args) const {
    args.insert(args.begin(), "--human");
    return human_text(run(args));
  }
};

template <class Id>
std::string text(const Id& id) {
  return id.to_string();
}

// `at` and `get<std::string>` throw when a row lacks the key or holds null there, so a malformed
// row fails the test instead of dropping out of the compared list.
std::vector<std::string> ids_under(const json& rows, const std::string& key) {
  std::vector<std::string> ids;
  for (const json& row : rows) ids.push_back(row.at(key).get<std::string>());
  return ids;
}

// The tied acceptances in descending Event ID order.
std::vector<std::string> tied_descending(const DecisionLab& f) {
  std::vector<std::string> pair{text(f.wrapped_legacy), text(f.tied)};
  // Sorting through reverse iterators leaves the greater text first. The order is worked out at
  // run time because nothing here fixes which of the two IDs is greater.
  std::sort(pair.rbegin(), pair.rend());
  return pair;
}

TEST_F(DecisionQueries, SelectionListOrdersFiltersAndPages) {
  const json causal = ok({"selection", "list"}, "selection.list");
  // Without `--order` the list is causal: the wrapped legacy acceptance comes before the tied one
  // whichever ID is greater. Newest-first below breaks that same tie by ID instead.
  EXPECT_EQ(ids_under(causal["selections"], "acceptance_event_id"),
            (std::vector{text(f.legacy_bare), text(f.selected), text(f.wrapped_legacy), text(f.tied)}));
  // A filter that was not given still appears, as null. The whole object is compared, so an added
  // or missing key fails here too.
  EXPECT_EQ(causal["filters"], (json{{"candidate_run_id", nullptr}, {"change_id", nullptr},
                                     {"decision_actor_id", nullptr}}));
  // The `page` object belongs to paged answers only; a plain list must not grow one.
  EXPECT_FALSE(causal.contains("page"));

  // Unpaged newest-first: by acceptance time, ties by descending Event ID.
  const std::vector<std::string> tied = tied_descending(f);
  const std::vector<std::string> newest{text(f.selected), tied[0], tied[1], text(f.legacy_bare)};
  EXPECT_EQ(ids_under(ok({"selection", "list", "--order", "newest-first"}, "selection.list")["selections"],
                      "acceptance_event_id"),
            newest);
  // The paged query orders the same way before cutting.
  const json page = ok({"selection", "list", "--order", "newest-first", "--offset", "1", "--limit", "2", "--count"},
                       "selection.list");
  // Offset 1 and limit 2 over the newest-first order skip the newest row and take the tied pair.
  // Cutting the causal order first would have taken `selected` and `wrapped_legacy` instead.
  EXPECT_EQ(ids_under(page["selections"], "acceptance_event_id"), (std::vector{tied[0], tied[1]}));
  // The next offset is 1 + 2 = 3, which is below the count of 4, so one row is left and
  // `truncated` is true.
  EXPECT_EQ(page["page"], (json{{"count", 4}, {"limit", 2}, {"next_offset", 3}, {"offset", 1}, {"returned", 2},
                                {"truncated", true}}));

  const json filtered = ok({"selection", "list", "--actor", text(f.alice), "--change", text(f.c4)}, "selection.list");
  EXPECT_EQ(ids_under(filtered["selections"], "acceptance_event_id"), std::vector{text(f.tied)});
  EXPECT_EQ(filtered["filters"], (json{{"candidate_run_id", nullptr}, {"change_id", text(f.c4)},
                                       {"decision_actor_id", text(f.alice)}}));
  // The candidate filter matches the Candidate that was selected, not those merely observed: r3 is
  // among the observed Candidates of `selected`, yet the answer is an empty array.
  EXPECT_EQ(ok({"selection", "list", "--candidate", text(f.r3)}, "selection.list")["selections"], json::array());

  // One line per Selection; the exact count follows a paged list.
  const std::string line = text(f.selected) + " | change=" + text(f.c2) + " | candidate=" + text(f.r2) +
                           " | actor=" + text(f.alice) + " | rationale=not_recorded";
  EXPECT_EQ(human({"selection", "list", "--change", text(f.c2)}), line);
  EXPECT_EQ(human({"selection", "list", "--change", text(f.c2), "--count"}), line + "\nmatched: 1");
  // With no rows the count stands alone, without the newline that separates it from the rows
  // above.
  EXPECT_EQ(human({"selection", "list", "--change", text(f.c8), "--count"}), "matched: 0");
}

TEST_F(DecisionQueries, SelectionSummaryListBoundsItsFields) {
  const json plain = ok({"selection", "list", "--detail", "summary", "--change", text(f.c2)}, "selection.list");
  EXPECT_EQ(plain["projection"], (json{{"detail", "summary"}, {"expanded", json::array()}, {"version", 1}}));
  const json& row = plain["selections"].at(0);
  EXPECT_FALSE(row.contains("mutation"));
  // A summary withholds the items but keeps their number: 0 returned of 3 makes `truncated` true,
  // while `state` stays `recorded`. A reader can thus tell a withheld list from an empty one.
  EXPECT_EQ(row["observed_candidates"], (json{{"items", json::array()}, {"reason", nullptr}, {"returned", 0},
                                              {"state", "recorded"}, {"total", 3}, {"truncated", true}}));

  // Expansions may be repeated or joined by commas. Newest-first is asked for so that the rows
  // read by position below are known: `selected` at 0 and the oldest, `legacy_bare`, at 3.
  const json expanded = ok({"selection", "list", "--detail", "summary", "--expand", "mutation", "--expand",
                            "criteria,observed-candidates", "--order", "newest-first"},
                           "selection.list");
  // The answer names expansions with underscores and in alphabetical order, not as typed:
  // `mutation` was given first but comes second.
  EXPECT_EQ(expanded["projection"]["expanded"], (json{"criteria", "mutation", "observed_candidates"}));
  const json& modern = expanded["selections"].at(0);
  ASSERT_EQ(modern["acceptance_event_id"], text(f.selected));
  // The parentheses matter: they turn the vector into a JSON array, where braces would wrap that
  // array in another one.
  EXPECT_EQ(modern["criteria"]["items"], json(f.criteria));
  EXPECT_EQ(modern["observed_candidates"]["items"], (json{text(f.r2), text(f.r3), text(f.r4)}));
  EXPECT_EQ(modern["evidence"]["items"], json::array());
  EXPECT_EQ(modern["mutation"]["actor_id"], text(f.alice));
  // A legacy acceptance answers the expansion with null.
  const json& legacy = expanded["selections"].at(3);
  ASSERT_EQ(legacy["acceptance_event_id"], text(f.legacy_bare));
  EXPECT_EQ(legacy["mutation"], nullptr);
  // Unlike a withheld list, an unavailable one has total 0 and is not truncated, even though it
  // was expanded; the reason tells why there is nothing to return.
  EXPECT_EQ(legacy["observed_candidates"],
            (json{{"items", json::array()}, {"reason", "legacy ChangeAccepted Event did not retain this causal cut"},
                  {"returned", 0}, {"state", "unavailable"}, {"total", 0}, {"truncated", false}}));
}

TEST_F(DecisionQueries, SelectionShowAnswersEveryKindOfAcceptance) {
  const json modern = ok({"selection", "show", text(f.selected)}, "selection.show");
  EXPECT_EQ(modern["selected_candidate_run_id"], text(f.r2));
  EXPECT_EQ(modern["previous_main_event_id"], text(f.legacy_bare));
  // The full view gives items, reason and state but none of the summary's `returned`, `total` and
  // `truncated`, since it cuts nothing.
  EXPECT_EQ(modern["criteria"], (json{{"items", json(f.criteria)}, {"reason", nullptr}, {"state", "recorded"}}));
  // `not_recorded` comes with a null reason on a modern acceptance, but with an explanatory one on
  // the legacy acceptances below.
  EXPECT_EQ(modern["rationales"], (json{{"items", json::array()}, {"reason", nullptr}, {"state", "not_recorded"}}));
  EXPECT_EQ(modern["mutation"]["actor_id"], text(f.alice));

  // A wrapped legacy acceptance must answer like the bare one: null for the decision ID and the
  // mutation.
  for (const id::ObjectId& legacy : {f.legacy_bare, f.wrapped_legacy}) {
    const json view = ok({"selection", "show", text(legacy)}, "selection.show");
    EXPECT_EQ(view["acceptance_event_id"], text(legacy));
    EXPECT_EQ(view["selection_decision_id"], nullptr);
    EXPECT_EQ(view["mutation"], nullptr);
    EXPECT_EQ(view["evidence"], (json{{"items", json::array()},
                                      {"reason", "legacy ChangeAccepted Event did not record this field"},
                                      {"state", "not_recorded"}}));
  }

  // Criteria are an Actor's own words: quoted in human text.
  const std::string shown = human({"selection", "show", text(f.selected)});
  // The newlines at both ends pin the whole line, so nothing may follow the closing bracket. The
  // inner quotes are printed with a backslash before each, as in a JSON string.
  EXPECT_NE(shown.find("\ncriteria: recorded [\"tests pass\",\"smallest \\\"diff\\\"\"]\n"), std::string::npos)
      << shown;
  // `rfind` with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(shown.rfind("Selection " + text(f.selected) + "\n", 0), 0u) << shown;
  EXPECT_NE(human({"selection", "show", text(f.legacy_bare)})
                .find("\nobserved candidates: unavailable [] (legacy ChangeAccepted Event did not retain this "
                      "causal cut)\n"),
            std::string::npos);
}

TEST_F(DecisionQueries, Refusals) {
  // This Event exists, but it created a Change instead of accepting one, so the refusal concerns
  // the acceptance and not the ID's form.
  const std::string creation = text(f.replayed().changes.at(f.c2).created_event_id);
  const json missing = failed({"selection", "show", creation}, "selection.show");
  EXPECT_EQ(missing["code"], "SELECTION_DECISION_NOT_FOUND");
  EXPECT_EQ(missing["message"], "Selection Decision acceptance Event " + creation + " does not exist");

  // An ID built from a Run's digest is well formed but names no Change here, so it gets past
  // parsing and fails at the lookup.
  const json unknown = failed({"candidate", "compare", "--change", text(history::ChangeId::from_digest(f.r2.digest()))},
                              "candidate.compare");
  EXPECT_EQ(unknown["code"], "CHANGE_NOT_FOUND");

  // A Run ID where an Event ID belongs is a usage error with exit status 2, unlike the creation
  // Event above, which parses and is then not found.
  const auto usage = run({"selection", "show", text(f.r2)});
  EXPECT_EQ(usage.exit_status, 2) << usage.out;
  EXPECT_EQ(envelope(usage)["error"]["code"], "CLI_USAGE");

  // The list options are judged before the repository is even looked for.
  const struct {
    std::vector<std::string> args;
    std::string command;
    std::string message;
  } refused[] = {
      {{"selection", "list", "--expand", "criteria"}, "selection.list", "invalid argument: --expand requires --detail summary"},
      {{"selection", "list", "--detail", "summary", "--expand", "command"}, "selection.list",
       "invalid argument: unsupported expansion `command` for this list command; allowed expansions: `criteria`, "
       "`evaluated-candidates`, `evidence`, `mutation`, `observed-candidates`, `rationales`"},
      {{"candidate", "list", "--detail", "summary", "--expand", "criteria"}, "candidate.list",
       "invalid argument: unsupported expansion `criteria` for this list command; allowed expansions: `evidence`"},
  };
  for (const auto& c : refused) {
    // This calls `qz` directly because `run` would name a repository, and the refusals would no
    // longer show that the options are judged first.
    const json error = failure_error(qz(c.args), c.command);
    EXPECT_EQ(error["code"], "INVALID_ARGUMENT");
    EXPECT_EQ(error["message"], c.message);
  }
}

TEST_F(DecisionQueries, CandidateListShowsEveryDisposition) {
  const json all = ok({"candidate", "list"}, "candidate.list");
  EXPECT_EQ(ids_under(all["candidates"], "run_id"),
            (std::vector{text(f.r1), text(f.r2), text(f.r3), text(f.r4), text(f.r5), text(f.r6), text(f.r7),
                         text(f.r8), text(f.r9)}));
  std::vector<std::string> statuses;
  for (const json& c : all["candidates"]) statuses.push_back(c["status"]);
  // The statuses line up with r1 to r9 above. r3 and r4 are unselected because r2 was accepted for
  // the same Change.
  EXPECT_EQ(statuses, (std::vector<std::string>{"accepted", "accepted", "unselected", "unselected", "accepted",
                                                "accepted", "rejected", "superseded", "proposed"}));
  EXPECT_EQ(all["filters"], (json{{"actor_id", nullptr}, {"change_id", nullptr}, {"status", nullptr}}));

  // Both filters are needed to leave r3 alone: r4 is unselected too, and r9 is also Bob's but
  // still proposed.
  const json unselected = ok({"candidate", "list", "--status", "unselected", "--actor", text(f.bob)}, "candidate.list");
  ASSERT_EQ(unselected["candidates"].size(), 1u);
  const json& r3 = unselected["candidates"][0];
  EXPECT_EQ(r3["run_id"], text(f.r3));
  // An unselected Candidate points to the acceptance that chose another one, here r2's.
  EXPECT_EQ(r3["decision_event_id"], text(f.selected));
  // Braces around one string build a one-element array, so this expects a list and not a bare
  // string.
  EXPECT_EQ(r3["evidence_ids"], json{text(f.about_r3_result)});
  EXPECT_EQ(r3["canonical"], false);
  EXPECT_EQ(unselected["filters"], (json{{"actor_id", text(f.bob)}, {"change_id", nullptr}, {"status", "unselected"}}));

  const json page = ok({"candidate", "list", "--limit", "4", "--offset", "6"}, "candidate.list");
  EXPECT_EQ(ids_under(page["candidates"], "run_id"), (std::vector{text(f.r7), text(f.r8), text(f.r9)}));
  // Offset 6 of nine rows leaves three, fewer than the limit of 4, so there is no next offset. The
  // count is null because `--count` was not given.
  EXPECT_EQ(page["page"], (json{{"count", nullptr}, {"limit", 4}, {"next_offset", nullptr}, {"offset", 6},
                                {"returned", 3}, {"truncated", false}}));

  const json summary = ok({"candidate", "list", "--detail", "summary", "--change", text(f.c2)}, "candidate.list");
  EXPECT_EQ(summary["projection"]["expanded"], json::array());
  // Row 1 of this Change is r3, between r2 and r4. Its one evidence ID is withheld but still
  // counted in `total`.
  EXPECT_EQ(summary["candidates"][1]["evidence_ids"],
            (json{{"items", json::array()}, {"returned", 0}, {"total", 1}, {"truncated", true}}));
  const json expanded = ok({"candidate", "list", "--detail", "summary", "--expand", "evidence", "--change",
                            text(f.c2), "--count"},
                           "candidate.list");
  EXPECT_EQ(expanded["projection"]["expanded"], json{"evidence"});
  EXPECT_EQ(expanded["candidates"][1]["evidence_ids"]["items"], json{text(f.about_r3_result)});
  EXPECT_EQ(expanded["page"]["count"], 3);

  // The prefix stops at `checkpoint=` so that the checkpoint's ID is not pinned; the fields after
  // it are searched for separately.
  const std::string r9_line = text(f.r9) + " | proposed | canonical=false | change=" + text(f.c7) +
                              " | actor=" + text(f.bob) + " | checkpoint=";
  const std::string proposed = human({"candidate", "list", "--status", "proposed"});
  EXPECT_EQ(proposed.rfind(r9_line, 0), 0u) << proposed;
  EXPECT_NE(proposed.find(" | decision=null | evidence=0"), std::string::npos) << proposed;
  EXPECT_EQ(human({"candidate", "list", "--detail", "summary", "--status", "proposed"}), proposed);
}

TEST_F(DecisionQueries, CandidateCompareLaysTheCandidatesSideBySide) {
  const json compared = ok({"candidate", "compare", "--change", text(f.c2)}, "candidate.compare");
  EXPECT_EQ(compared["change"]["change_id"], text(f.c2));
  ASSERT_EQ(compared["candidates"].size(), 3u);
  const json& r3 = compared["candidates"][1];
  EXPECT_EQ(r3["candidate"]["run_id"], text(f.r3));
  ASSERT_EQ(r3["exact_result_evidence"].size(), 1u);
  EXPECT_EQ(r3["exact_result_evidence"][0]["evidence_id"], text(f.about_r3_result));
  EXPECT_EQ(r3["base_to_result"]["patches_included"], true);
  EXPECT_EQ(r3["base_to_result"]["before_checkpoint_id"], text(f.legacy_result));
  // Three Candidates give 3 * 2 / 2 = 3 pairs, in the order r2-r3, r2-r4, r3-r4.
  ASSERT_EQ(compared["pairwise"].size(), 3u);
  const json& first = compared["pairwise"][0];
  EXPECT_EQ(first["first_run_id"], text(f.r2));
  EXPECT_EQ(first["second_run_id"], text(f.r3));
  // r2 and r3 start from the same base, `legacy_result`, so there is no skew between them. r4
  // starts from `base2`, which is why both of its pairs show a base skew of 1 in the human text
  // below.
  EXPECT_EQ(first["base_skew"]["changes"], json::array());
  EXPECT_EQ(first["result_diff"]["changes"].size(), 1u);

  const std::string shown = human({"candidate", "compare", "--change", text(f.c2)});
  const std::vector<std::string> expected{
      "Change " + text(f.c2) + ": 3 Candidate(s), 3 pairwise comparison(s)",
      text(f.r2) + " | base=" + text(f.legacy_result) + " | result=" + text(f.r2_result) +
          " | changes=1 | exact evidence=1",
      text(f.r3) + " | base=" + text(f.legacy_result) + " | result=" + text(f.r3_result) +
          " | changes=1 | exact evidence=1",
      text(f.r4) + " | base=" + text(f.base2) + " | result=" + text(f.r4_result) + " | changes=1 | exact evidence=0",
      text(f.r2) + " <> " + text(f.r3) + " | base skew=0 | result changes=1",
      text(f.r2) + " <> " + text(f.r4) + " | base skew=1 | result changes=1",
      text(f.r3) + " <> " + text(f.r4) + " | base skew=1 | result changes=1",
  };
  std::string joined;
  // The newline goes before each line but the first, because `human` drops the final one from the
  // text compared here.
  for (const std::string& line : expected) joined += (joined.empty() ? "" : "\n") + line;
  EXPECT_EQ(shown, joined);
  // A Change without Candidates is a valid answer with zero counts, unlike an unknown Change,
  // which is refused.
  EXPECT_EQ(human({"candidate", "compare", "--change", text(f.c8)}),
            "Change " + text(f.c8) + ": 0 Candidate(s), 0 pairwise comparison(s)");
}

TEST_F(DecisionQueries, EveryDocumentHasItsShape) {
  using namespace quorl::test::shapes;
  // Modern and legacy acceptances, paged and unpaged lists, and Changes with and without
  // Candidates are paired here, so each shape must also hold for null fields and empty arrays.
  const struct {
    std::vector<std::string> args;
    std::string command;
    Shape shape;
  } cases[] = {
      {{"selection", "show", text(f.selected)}, "selection.show", selection_view()},
      {{"selection", "show", text(f.legacy_bare)}, "selection.show", selection_view()},
      {{"selection", "list"}, "selection.list", selection_list(false)},
      {{"selection", "list", "--change", text(f.c2), "--count"}, "selection.list", selection_list(true)},
      {{"selection", "list", "--detail", "summary"}, "selection.list", selection_summary_list(false, false)},
      {{"selection", "list", "--detail", "summary", "--expand", "mutation,evidence", "--limit", "2"},
       "selection.list", selection_summary_list(true, true)},
      {{"candidate", "list"}, "candidate.list", candidate_list(false)},
      {{"candidate", "list", "--status", "unselected", "--offset", "1"}, "candidate.list", candidate_list(true)},
      {{"candidate", "list", "--detail", "summary"}, "candidate.list", candidate_summary_list(false)},
      {{"candidate", "list", "--detail", "summary", "--expand", "evidence", "--count"}, "candidate.list",
       candidate_summary_list(true)},
      {{"candidate", "compare", "--change", text(f.c2)}, "candidate.compare", candidate_comparison()},
      {{"candidate", "compare", "--change", text(f.c8)}, "candidate.compare", candidate_comparison()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_TRUE(matches(ok(c.args, c.command), c.shape));
  }
}

}  // namespace decision_queries_test
}  // namespace
}  // namespace quorl::cli::command_test
