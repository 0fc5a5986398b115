// Argument value types: identifiers of one kind, request digests, half-open
// ranges, strict integers, the enumerated vocabularies and their suggestions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/similar.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace {
namespace grammar_values_test {

// Pins down how single argument texts turn into typed values, and the exact words of their
// refusals. Identifiers, digests and ranges go through a static parse that answers a value or an
// error with a message; integers and enumerations go through grammar::parse_value with a
// ValueType, whose refusal carries a kind as well. The later tests check the token tables behind
// the enumerations, then the similarity search that picks a token from such a table for a mistyped
// word. The shared constant is never changed, so no test depends on another.
const std::string kHex(64, 'a');

std::string message_of(const error::Error& e) { return e.message(); }

TEST(GrammarValues, KindCheckedIdentifiers) {
  const std::string checkpoint = "checkpoint:v1:b3:" + kHex;
  const std::string event = "event:v1:b3:" + kHex;
  // Checked with ASSERT because the next line dereferences the result, which must hold a value by
  // then. That line also shows that the whole text comes back unchanged, prefix included.
  ASSERT_TRUE(CheckpointId::parse(checkpoint).has_value());
  EXPECT_EQ(CheckpointId::parse(checkpoint)->to_string(), checkpoint);
  ASSERT_TRUE(EventId::parse(event).has_value());
  ASSERT_TRUE(BlobId::parse("blob:v1:b3:" + kHex).has_value());

  struct Case {
    std::string text;
    std::string message;
  };
  // Each text breaks one part of the form KIND:VERSION:b3:DIGEST and leaves the rest intact, so
  // the message can come from that part alone. kHex.substr(1) has 63 characters: with "A" appended
  // the length is right and the letter case is wrong, without it the length itself is wrong. An
  // event ID is well formed, so it is refused for its kind and not as unknown.
  const Case cases[] = {
      {event, "invalid object ID `" + event + "`: expected checkpoint ID"},
      {"Checkpoint:v1:b3:" + kHex, "invalid object ID `Checkpoint:v1:b3:" + kHex + "`: unknown object kind"},
      {"checkpoint:v2:b3:" + kHex,
       "invalid object ID `checkpoint:v2:b3:" + kHex + "`: unsupported object schema version"},
      {"checkpoint:v1:b3:" + kHex.substr(1) + "A", "invalid object ID `checkpoint:v1:b3:" + kHex.substr(1) +
                                                       "A`: digest must use canonical lowercase hexadecimal"},
      {"checkpoint:v1:b3:" + kHex.substr(1), "invalid object ID `checkpoint:v1:b3:" + kHex.substr(1) +
                                                 "`: digest must contain exactly 64 hexadecimal characters"},
  };
  for (const Case& c : cases) {
    const auto parsed = CheckpointId::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().code(), "INVALID_OBJECT_ID");
    EXPECT_EQ(message_of(parsed.error()), c.message);
  }
  // The refusal names the kind the caller asked for, not the kind it found; the same checkpoint
  // text would parse as a CheckpointId.
  EXPECT_EQ(message_of(EventId::parse(checkpoint).error()),
            "invalid object ID `" + checkpoint + "`: expected event ID");
  EXPECT_EQ(message_of(BlobId::parse(event).error()), "invalid object ID `" + event + "`: expected blob ID");
}

TEST(GrammarValues, RequestDigest) {
  // Two characters make one byte, first pair first: 4 + 60 characters give 32 bytes, with "00" in
  // bytes[0], "ff" in bytes[1] and the last "11" in bytes[31].
  const auto parsed = RequestDigest::parse("00ff" + std::string(60, '1'));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->bytes[0], 0x00);
  EXPECT_EQ(parsed->bytes[1], 0xFF);
  EXPECT_EQ(parsed->bytes[31], 0x11);
  // Wrong case, 63 and 65 characters, a prefix (67 characters), a letter beyond f at the right
  // length, and nothing at all share one message, so a caller can't tell these causes apart by it.
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                 "b3:" + kHex, std::string(63, 'a') + "g", std::string()}) {
    const auto refused = RequestDigest::parse(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(message_of(refused.error()),
              "invalid argument: request digest must be exactly 64 lowercase hexadecimal characters");
  }
}

TEST(GrammarValues, HalfOpenRange) {
  // A failed ASSERT returns from the lambda alone, which keeps the dereference below it from
  // running and still lets the following calls be checked. The lambda must return void for ASSERT
  // to compile.
  const auto accepted = [](std::string_view text, std::uint64_t start, std::uint64_t end) {
    const auto r = HalfOpenRangeArgument::parse(text);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(*r, (HalfOpenRangeArgument{start, end}));
  };
  accepted("0:1", 0, 1);
  // A leading plus is allowed on both bounds, unlike the plain integers further down, which refuse
  // "+1".
  accepted("+3:+7", 3, 7);
  // The largest 64-bit value is a valid END; one more, 18446744073709551616, is refused below as
  // not being an unsigned integer instead of wrapping to 0.
  accepted("0:18446744073709551615", 0, 18446744073709551615u);

  struct Case {
    std::string text;
    std::string reason;
  };
  // The order of the checks shows in the reasons: first the colon, then START, then END, then
  // START < END. "1:2:3" is blamed on END, so the split is at the first colon and "2:3" is what
  // fails as a number. Spaces are not trimmed on either side. "5:5" fails because END is
  // exclusive, which would leave the range empty.
  const Case refused[] = {
      {"", "range must be written as START:END"},
      {"12", "range must be written as START:END"},
      {":5", "range START must be an unsigned integer"},
      {"+:5", "range START must be an unsigned integer"},
      {"-1:5", "range START must be an unsigned integer"},
      {" 1:5", "range START must be an unsigned integer"},
      {"1:", "range END must be an unsigned integer"},
      {"1:2:3", "range END must be an unsigned integer"},
      {"1:5 ", "range END must be an unsigned integer"},
      {"0:18446744073709551616", "range END must be an unsigned integer"},
      {"5:5", "range must be nonempty with START less than END"},
      {"6:5", "range must be nonempty with START less than END"},
  };
  for (const Case& c : refused) {
    const auto r = HalfOpenRangeArgument::parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(message_of(r.error()), "invalid argument: " + c.reason) << c.text;
  }
}

TEST(GrammarValues, StrictUnsignedIntegers) {
  const grammar::ValueType u16 = grammar::u16_value();
  struct Case {
    std::string text;
    std::string refusal;  // empty: accepted
    std::uint64_t value;
  };
  // There are two upper limits with different messages: 65536 is read as a number and then found
  // outside the 16-bit range, while 99999999999999999999 exceeds even 64 bits and fails during
  // conversion. Signs are refused outright, even in "-0", whose value would fit.
  const Case cases[] = {
      {"0", "", 0},
      {"65535", "", 65535},
      {"007", "", 7},  // decimal, never octal
      {"65536", "65536 is not in 0..=65535", 0},
      {"", "cannot parse integer from empty string", 0},
      {"+1", "invalid digit found in string", 0},
      {"-0", "invalid digit found in string", 0},
      {"0x10", "invalid digit found in string", 0},
      {"1 ", "invalid digit found in string", 0},
      {"1e3", "invalid digit found in string", 0},
      {"99999999999999999999", "number too large to fit in target type", 0},
  };
  for (const Case& c : cases) {
    const auto v = grammar::parse_value(u16, c.text);
    if (c.refusal.empty()) {
      ASSERT_TRUE(v.has_value()) << c.text;
      // Read back as std::uint16_t, the type of u16_value, although the table holds its
      // expectations in 64 bits. The value column is unused for refused texts.
      EXPECT_EQ(v->as<std::uint16_t>(), c.value);
    } else {
      ASSERT_FALSE(v.has_value()) << c.text;
      EXPECT_EQ(v.error().kind, grammar::Refusal::Kind::Validation);
      EXPECT_EQ(v.error().message, c.refusal) << c.text;
    }
  }
  EXPECT_EQ(grammar::parse_value(grammar::u64_value(), "18446744073709551615")->as<std::uint64_t>(),
            18446744073709551615u);
}

TEST(GrammarValues, EnumerationsMatchExactly) {
  const grammar::ValueType mode = grammar::enum_value(kEnum<RunModeArgument>);
  EXPECT_EQ(grammar::parse_value(mode, "speculative")->as<RunModeArgument>(), RunModeArgument::Speculative);
  EXPECT_EQ(grammar::parse_value(mode, "Speculative").error().kind, grammar::Refusal::Kind::Invalid);
  EXPECT_EQ(grammar::parse_value(mode, "normal ").error().kind, grammar::Refusal::Kind::Invalid);
  // Empty text has a refusal kind of its own here, whereas an empty integer above is a Validation
  // refusal like the other bad numbers.
  EXPECT_EQ(grammar::parse_value(mode, "").error().kind, grammar::Refusal::Kind::Empty);
  // "active" belongs to several vocabularies; each keeps its own values.
  const auto run_status = grammar::parse_value(grammar::enum_value(kEnum<RunStatusArgument>), "active");
  EXPECT_EQ(run_status->as<RunStatusArgument>(), RunStatusArgument::Active);
  EXPECT_EQ(grammar::parse_value(grammar::enum_value(kEnum<LeaseStatusArgument>), "active")
                ->as<LeaseStatusArgument>(),
            LeaseStatusArgument::Active);
}

TEST(GrammarValues, VocabularyTables) {
  // Adding or removing a vocabulary means changing this count.
  ASSERT_EQ(all_enum_types().size(), 26u);
  std::set<std::string_view> names;
  for (const grammar::EnumType* type : all_enum_types()) {
    // insert answers false in second when the name is already in the set, so a name used by two
    // vocabularies fails here and is printed.
    EXPECT_TRUE(names.insert(type->name).second) << type->name;
    std::set<std::string_view> tokens(type->tokens.begin(), type->tokens.end());
    // The set drops repeated tokens, so a smaller size than the table's means that one token is
    // listed twice.
    EXPECT_EQ(tokens.size(), type->tokens.size()) << type->name;
  }
  // Some tokens are spelled with hyphens and others with underscores, so the spelling can't be
  // worked out from the enumerator's name.
  EXPECT_EQ(token(ListOrderArgument::NewestFirst), "newest-first");
  EXPECT_EQ(token(WorkspaceRecoveryStateArgument::PublishedCleanup), "published_cleanup");
  EXPECT_EQ(token(LocalOperationRecoveryStateArgument::Blocked), "blocked");
  EXPECT_EQ(token(RelationKindArgument::Reverts), "reverts");
  EXPECT_EQ(token(IntegrationStateArgument::Failed), "failed");
  EXPECT_EQ(projection_name(ListExpansionArgument::ObservedCandidates), "observed_candidates");
  EXPECT_EQ(projection_name(ListExpansionArgument::EvaluatedCandidates), "evaluated_candidates");
  EXPECT_EQ(projection_name(ListExpansionArgument::Conflicts), "conflicts");

  // Event type tokens in their own order, with their codes.
  ASSERT_EQ(kEnum<EventTypeArgument>.tokens.size(), 26u);
  EXPECT_EQ(token(EventTypeArgument::RunCompletedCandidate), "run_completed_candidate");
  // Codes do not follow from the number of tokens: there are 26 tokens, yet TagCreated has code
  // 27, so a code must not be used as an index into the table.
  EXPECT_EQ(history::code(to_event_type(EventTypeArgument::RunCompletedCandidate)), 12);
  EXPECT_EQ(history::code(to_event_type(EventTypeArgument::RunFailed)), 5);
  EXPECT_EQ(history::code(to_event_type(EventTypeArgument::RelationDeclared)), 26);
  EXPECT_EQ(history::code(to_event_type(EventTypeArgument::TagCreated)), 27);
  // The cast relies on the enumerators being numbered from 0 without gaps. The bound repeats the
  // size asserted above and has to change with it.
  for (std::size_t i = 0; i < 26; ++i) {
    const auto code = history::code(to_event_type(static_cast<EventTypeArgument>(i)));
    EXPECT_NE(code, 25) << "the wrapper has no token";
  }
}

TEST(GrammarValues, Suggestions) {
  using grammar::similar_candidates;
  // Candidates come sorted with the most similar last, hence back(); an empty string stands for no
  // candidate being similar enough.
  const auto best = [](std::string_view word, const grammar::EnumType& type) -> std::string {
    const auto c = similar_candidates(word, type.tokens);
    return c.empty() ? "" : std::string(c.back());
  };
  EXPECT_EQ(best("published-cleanup", kEnum<WorkspaceRecoveryStateArgument>), "published_cleanup");
  EXPECT_EQ(best("actor-registered", kEnum<EventTypeArgument>), "actor_registered");
  EXPECT_EQ(best("operation_committed", kEnum<EventTypeArgument>), "");
  EXPECT_EQ(best("xyz", kEnum<RunModeArgument>), "");
  // Matching is exact when parsing, so this word is refused there, but the wrong capital still
  // leads to the right suggestion.
  EXPECT_EQ(best("Speculative", kEnum<RunModeArgument>), "speculative");
  EXPECT_DOUBLE_EQ(grammar::jaro("", ""), 1.0);
  EXPECT_DOUBLE_EQ(grammar::jaro("a", ""), 0.0);
  // All 6 letters match and the swapped t and h count as one transposition: (6/6 + 6/6 + 5/6) / 3
  // = 0.944444.
  EXPECT_NEAR(grammar::jaro("martha", "marhta"), 0.944444, 1e-6);
  // Equally similar candidates: the later one wins.
  const std::string_view tied[] = {"abd", "abe"};
  // Both share "ab" with the word and differ in the last letter, so each scores (2/3 + 2/3 + 2/2)
  // / 3 = 0.777778. Equal scores must keep the order of the table for "abe" to end up last.
  const auto both = similar_candidates("abc", tied);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both.back(), "abe");
}

}  // namespace grammar_values_test
}  // namespace
}  // namespace quorl::cli
