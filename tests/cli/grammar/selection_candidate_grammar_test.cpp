// The grammars of `selection` and `candidate` under the real root: the
// records their entries read (absent filters, the default order, the
// shared list options) and the usage errors of what they refuse.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/candidate.hpp"
#include "grammar/commands/selection.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace selection_candidate_grammar_test {

// Reads records through leaf_record for accepted lines and compares pieces of usage_error's text
// for refused ones. Each group has a test for its defaults and values, and one shared table covers
// the refusals of both. The five IDs are of different kinds and repeat different digits, so an ID
// that lands in the wrong field is noticed, and any of them can stand in as the wrong kind for
// another option.
const std::string kActor = "actor:v1:b3:" + std::string(64, '1');
const std::string kChange = "change:v1:b3:" + std::string(64, '2');
const std::string kRun = "run:v1:b3:" + std::string(64, '3');
const std::string kEvent = "event:v1:b3:" + std::string(64, '4');
const std::string kCheckpoint = "checkpoint:v1:b3:" + std::string(64, '5');

using leaf_records::leaf_record;

using leaf_records::usage_error;

TEST(SelectionGrammar, RecordsTakeTheirDefaultsAndValues) {
  const auto list = leaf_record<SelectionListArguments>({"selection", "list"});
  EXPECT_EQ(list.order, ListOrderArgument::OldestFirst);
  EXPECT_EQ(list.change, std::nullopt);
  EXPECT_EQ(list.candidate, std::nullopt);
  EXPECT_EQ(list.actor, std::nullopt);
  // Without a paging option there is no page request at all, rather than one filled with defaults.
  EXPECT_FALSE(list.pagination.page_request().has_value());
  EXPECT_EQ(list.projection.detail, std::nullopt);

  const auto full = leaf_record<SelectionListArguments>({"selection", "list", "--change", kChange, "--candidate", kRun,
                                                         "--actor", kActor, "--order", "newest-first", "--limit", "3",
                                                         "--detail", "summary", "--expand", "criteria,mutation"});
  EXPECT_EQ(full.order, ListOrderArgument::NewestFirst);
  EXPECT_EQ(full.change->to_string(), kChange);
  // A Candidate is named by the ID of its Run, so --candidate takes a Run ID; the table of
  // refusals shows a Change ID turned away with "expected run id".
  EXPECT_EQ(full.candidate->to_string(), kRun);
  EXPECT_EQ(full.actor->to_string(), kActor);
  // One paging option is enough to make a request: --limit 3 fills the second value, and the
  // others keep 0 and false.
  EXPECT_EQ(full.pagination.page_request(), (pagination::ListPageRequest{0, 3, false}));
  // The single word "criteria,mutation" is split at the comma into two expansions, in the order
  // typed.
  EXPECT_EQ(full.projection.expand, (std::vector{ListExpansionArgument::Criteria, ListExpansionArgument::Mutation}));

  // Whether the Event is an acceptance is for the query to say.
  const auto show = leaf_record<SelectionShowArguments>({"selection", "show", kEvent});
  EXPECT_EQ(show.id.to_string(), kEvent);
}

TEST(CandidateGrammar, RecordsTakeTheirDefaultsAndValues) {
  const auto list = leaf_record<CandidateListArguments>({"candidate", "list"});
  EXPECT_EQ(list.change, std::nullopt);
  EXPECT_EQ(list.actor, std::nullopt);
  EXPECT_EQ(list.status, std::nullopt);
  EXPECT_FALSE(list.pagination.page_request().has_value());

  // Pairs each status word with its enumerator; the loop reads one line per pair, so a word tied
  // to the wrong status fails with that word in the message.
  const struct {
    const char* token;
    CandidateStatusArgument status;
  } statuses[] = {{"proposed", CandidateStatusArgument::Proposed},
                  {"accepted", CandidateStatusArgument::Accepted},
                  {"unselected", CandidateStatusArgument::Unselected},
                  {"rejected", CandidateStatusArgument::Rejected},
                  {"superseded", CandidateStatusArgument::Superseded}};
  for (const auto& s : statuses) {
    const auto with =
        leaf_record<CandidateListArguments>({"candidate", "list", "--status", s.token, "--actor", kActor, "--count"});
    EXPECT_EQ(with.status, s.status) << s.token;
    // --count alone also makes a page request: the last value turns true, and the limit, which is
    // not given here, is 100.
    EXPECT_EQ(with.pagination.page_request(), (pagination::ListPageRequest{0, 100, true}));
  }

  const auto compare = leaf_record<CandidateCompareArguments>({"candidate", "compare", "--change", kChange});
  EXPECT_EQ(compare.change.to_string(), kChange);
}

TEST(SelectionCandidateGrammar, RefusalsAreUsageErrors) {
  // Each row pairs a full line, group word included, with a piece its usage text must contain.
  // Order and status words are matched exactly: "Newest-First" fails on its case and "newest-first
  // " on its trailing space. The two `list` subcommands do not share all options: --status is
  // unknown to `selection list` and --order to `candidate list`. A limit of 0 is refused here by
  // the grammar, and a repeated option is refused whether its values agree, as with --actor, or
  // differ, as with --status.
  const struct {
    std::vector<std::string> words;
    std::string fragment;
  } cases[] = {
      // A group without a subcommand answers with its help.
      {{"selection"}, "Inspect authoritative Candidate selection decisions"},
      {{"candidate"}, "Inspect and compare completed Runs published as Candidate implementations"},
      {{"selection", "show"}, "<ID>"},
      {{"selection", "show", kRun}, "expected event ID"},
      {{"selection", "show", kChange}, "expected event ID"},
      {{"selection", "show", kEvent, kEvent}, "unexpected argument"},
      {{"selection", "list", "--order", "Newest-First"}, "invalid value 'Newest-First' for '--order <ORDER>'"},
      {{"selection", "list", "--order", "newest-first "}, "invalid value 'newest-first ' for '--order <ORDER>'"},
      {{"selection", "list", "--candidate", kChange}, "expected run id"},
      {{"selection", "list", "--actor", kActor, "--actor", kActor}, "'--actor <ACTOR>' cannot be used multiple times"},
      {{"selection", "list", "--status", "accepted"}, "unexpected argument '--status'"},
      {{"candidate", "compare"}, "--change <CHANGE>"},
      {{"candidate", "compare", "--change", kRun}, "expected change id"},
      {{"candidate", "compare", "--change", kChange, "--change", kChange},
       "'--change <CHANGE>' cannot be used multiple times"},
      {{"candidate", "list", "--status", "open"}, "invalid value 'open' for '--status <STATUS>'"},
      {{"candidate", "list", "--status", "accepted", "--status", "rejected"},
       "'--status <STATUS>' cannot be used multiple times"},
      {{"candidate", "list", "--order", "newest-first"}, "unexpected argument '--order'"},
      {{"candidate", "list", "--change", kCheckpoint}, "expected change id"},
      {{"candidate", "list", "--limit", "0"}, "--limit <LIMIT>"},
      {{"candidate", "list", "--expand", "sideways"}, "invalid value 'sideways' for '--expand <EXPAND>'"},
  };
  for (const auto& c : cases) {
    const std::string text = usage_error(c.words);
    // Searching for a piece leaves the rest of the text, such as the usage line, free to change
    // without failing the row.
    EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
  }
}

}  // namespace selection_candidate_grammar_test
}  // namespace
}  // namespace quorl::cli
