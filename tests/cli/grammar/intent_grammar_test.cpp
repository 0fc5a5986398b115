// The grammar of `intent` under the real root: lists kept in command-line
// order with their duplicates, path scopes as raw bytes, texts unchanged,
// the positional ID on either side of the options, absent filters, and the
// usage errors of refused values.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/intent.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace intent_grammar_test {

// Runs `intent` command lines through the real parser and compares the resulting records, or the
// usage text, with what was typed. Values are expected back as given, without sorting, trimming or
// removal of duplicates. leaf_record throws when no record was read, so the checks that follow it
// always have one to look at.
const std::string kRun = "run:v1:b3:" + std::string(64, '3');
const std::string kIntent = "intent:v1:b3:" + std::string(64, '9');
const std::string kLease = "lease:v1:b3:" + std::string(64, '8');

using leaf_records::leaf_record;

using leaf_records::usage_error;

TEST(IntentGrammar, ReserveKeepsEveryValueAsGiven) {
  // The length is 6: four characters of "src/" and two bytes, 0xFF and 0xFE, that never occur in
  // valid UTF-8. They must come through without being replaced or refused.
  const std::string raw_scope = std::string("src/\xff\xfe", 6);
  // Targets, tags and scopes are interleaved on purpose: each list must collect its own values in
  // order, giving b, a, b for the targets.
  const auto reserve = leaf_record<IntentReserveArguments>(
      {"intent", "reserve", "--run", kRun, "--operation", "Refactor", "--summary", "  two\nlines ", "--target", "b",
       "--tag", "z", "--target", "a", "--path-scope", raw_scope, "--target", "b", "--path-scope", "**", "--tag", "z",
       "--idempotency-key", "k"});
  EXPECT_EQ(reserve.run.to_string(), kRun);
  EXPECT_EQ(reserve.operation, "Refactor");
  EXPECT_EQ(reserve.summary, "  two\nlines ");
  EXPECT_EQ(reserve.target, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(reserve.path_scope, (std::vector<std::string>{raw_scope, "**"}));
  EXPECT_EQ(reserve.tag, (std::vector<std::string>{"z", "z"}));
  EXPECT_EQ(reserve.idempotency_key, "k");

  // Nothing declared parses; the core refuses it.
  const auto bare = leaf_record<IntentReserveArguments>(
      {"intent", "reserve", "--run", kRun, "--operation", "refactor", "--summary", "S", "--idempotency-key", "k"});
  EXPECT_TRUE(bare.target.empty() && bare.path_scope.empty() && bare.tag.empty());
}

TEST(IntentGrammar, ReleaseTakesItsIdBeforeOrAfterTheKey) {
  const auto before = leaf_record<IntentReleaseArguments>({"intent", "release", kIntent, "--idempotency-key", "k"});
  const auto after = leaf_record<IntentReleaseArguments>({"intent", "release", "--idempotency-key", "k", kIntent});
  EXPECT_EQ(before.id.to_string(), kIntent);
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.idempotency_key, "k");
}

TEST(IntentGrammar, ListAndOverlapsFiltersAreAbsentUnlessGiven) {
  const auto none = leaf_record<IntentListArguments>({"intent", "list"});
  // Each filter is tested for presence, so one that is set by default would make the whole
  // condition true.
  EXPECT_FALSE(none.actor || none.change || none.run || none.operation || none.status || none.tag);
  EXPECT_FALSE(none.pagination.page_request());
  const auto some = leaf_record<IntentListArguments>(
      {"intent", "list", "--status", "ended", "--operation", "Fix", "--tag", "a", "--limit", "100"});
  EXPECT_EQ(some.status, IntentReservationStatusArgument::Ended);
  EXPECT_EQ(some.operation, "Fix");
  EXPECT_EQ(some.tag, "a");
  // A limit alone is enough to produce a page request.
  EXPECT_TRUE(some.pagination.page_request());
  const auto overlaps = leaf_record<IntentOverlapsArguments>({"intent", "overlaps", "--run", kRun});
  EXPECT_FALSE(overlaps.intent || overlaps.change);
  EXPECT_EQ(overlaps.run->to_string(), kRun);
}

TEST(IntentGrammar, RefusedValuesAreUsageErrors) {
  // Several words are fine elsewhere and wrong just here: --tag repeats under `reserve` but not
  // under `list`, and --limit belongs to `list` but not to `overlaps`. The IDs given to `release`
  // and `--intent` are valid ones of another kind.
  const struct {
    std::vector<std::string> words;
    std::string fragment;
  } cases[] = {
      {{"intent"}, "Usage: quorl intent"},
      {{"intent", "release", kLease, "--idempotency-key", "k"}, "expected intent"},
      {{"intent", "overlaps", "--intent", kRun}, "expected intent"},
      {{"intent", "list", "--status", "expired"}, "invalid value 'expired' for '--status <STATUS>'"},
      {{"intent", "list", "--tag", "a", "--tag", "b"}, "--tag"},
      {{"intent", "overlaps", "--limit", "5"}, "--limit"},
      {{"intent", "reserve", "--operation", "o", "--summary", "s", "--idempotency-key", "k"}, "--run <RUN>"},
  };
  for (const auto& c : cases) {
    const std::string text = usage_error(c.words);
    EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
  }
}

}  // namespace intent_grammar_test
}  // namespace
}  // namespace quorl::cli
