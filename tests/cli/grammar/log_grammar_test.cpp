// The grammar of `log` under the real root: the record its entry reads
// (filters absent, the order always delivered) and the values it refuses.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "dispatch/command_line.hpp"
#include "grammar/commands/log.hpp"

#include "cli/grammar/leaf_records.hpp"

namespace quorl::cli {
namespace {
namespace log_grammar_test {

// Passes argument words for `log` through the grammar and looks at either the typed record or the
// refusal. parse_log puts the command word in front and hands the words to
// leaf_records::read_leaf. The tests then compare fields, or ask only whether a value came back.
// The two IDs share a shape but differ in kind, so one can stand as a wrong value for the other's
// option.
const std::string kActor = "actor:v1:b3:" + std::string(64, '1');
const std::string kRun = "run:v1:b3:" + std::string(64, '3');

// The record `log` with `words` reads, or what the program answers instead.
std::expected<LogArguments, std::string> parse_log(std::vector<std::string> words) {
  words.insert(words.begin(), "log");
  return leaf_records::read_leaf<LogArguments>(words);
}

TEST(LogGrammar, FiltersAreAbsentAndTheOrderIsAlwaysDelivered) {
  const auto bare = parse_log({}).value();
  EXPECT_EQ(bare.actor, std::nullopt);
  EXPECT_EQ(bare.change, std::nullopt);
  EXPECT_EQ(bare.run, std::nullopt);
  EXPECT_EQ(bare.event_type, std::nullopt);
  EXPECT_EQ(bare.order, ListOrderArgument::OldestFirst);
  EXPECT_FALSE(bare.pagination.page_request().has_value());

  const auto full = parse_log({"--actor", kActor, "--run", kRun, "--event-type", "change_accepted", "--order",
                               "newest-first", "--limit", "3", "--detail", "summary", "--expand", "parents,payload"})
                        .value();
  EXPECT_EQ(full.actor->to_string(), kActor);
  EXPECT_EQ(full.run->to_string(), kRun);
  EXPECT_EQ(full.event_type, EventTypeArgument::ChangeAccepted);
  EXPECT_EQ(full.order, ListOrderArgument::NewestFirst);
  EXPECT_EQ(full.pagination.limit, 3);
  EXPECT_EQ(full.projection.expand.size(), 2u);
}

TEST(LogGrammar, EveryEventTypeTokenParsesAndNothingElse) {
  // The index ties the token table to the enum: token i must parse to the enumerator whose numeric
  // value is i, so tokens and enumerators have to stay in the same order.
  for (std::size_t i = 0; i < kEnum<EventTypeArgument>.tokens.size(); ++i) {
    const std::string token(kEnum<EventTypeArgument>.tokens[i]);
    const auto parsed = parse_log({"--event-type", token});
    ASSERT_TRUE(parsed.has_value()) << token << "\n" << parsed.error();
    EXPECT_EQ(static_cast<std::size_t>(*parsed->event_type), i);
  }
  // Pins the size of the table, so adding or removing an event type means changing this number
  // too.
  EXPECT_EQ(kEnum<EventTypeArgument>.tokens.size(), 26u);
  // The failure message prints words[0] and words[1], so a row here needs at least two words.
  // Tag_created shows that tokens are case-sensitive, and the repeated --actor that a second value
  // is refused even when it equals the first.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--event-type", "operation_committed"},
           {"--event-type", "Tag_created"},
           {"--order", "newest"},
           {"--run", kActor},
           {"--actor", kActor, "--actor", kActor},
           {"--limit", "0"},
           {"--since", "1"},
       })
    EXPECT_FALSE(parse_log(words).has_value()) << words[0] << " " << words[1];
}

}  // namespace log_grammar_test
}  // namespace
}  // namespace quorl::cli
