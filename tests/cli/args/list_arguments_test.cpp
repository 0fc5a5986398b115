// The arguments every list command shares: the page request and the "page"
// object, the summary projection and its refusals, the two list reorderings
// and the Event type filter's tokens and codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "args/list_arguments.hpp"
#include "error/error.hpp"
#include "support/result.hpp"

namespace quorl::cli {
namespace {
namespace list_arguments_test {

using nlohmann::json;
using pagination::PageRequest;
using E = ListExpansionArgument;

// Asking for a count is enough to make a request, even with no limit or offset. Whatever is not
// given falls back to offset 0 and limit 100; with no option at all there is no request.
TEST(ListPageRequest, ActiveWhenAnyPaginationOptionIsGiven) {
  // The last offset is the largest 64-bit unsigned value and must come through unchanged, neither
  // wrapped nor clamped.
  const struct {
    PaginationArguments args;
    std::optional<PageRequest> request;
  } cases[] = {
      {{false, std::nullopt, std::nullopt}, std::nullopt},
      {{true, std::nullopt, std::nullopt}, PageRequest{0, 100, true}},
      {{false, 5, std::nullopt}, PageRequest{0, 5, false}},
      {{false, std::nullopt, 7}, PageRequest{7, 100, false}},
      {{true, 1, 18446744073709551615u}, PageRequest{18446744073709551615u, 1, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.args.page_request(), c.request)
        << c.args.count << " " << c.args.limit.value_or(0) << " " << c.args.offset.value_or(0);
  }
}

// The in-memory list of 28 entries that `schema list` pages.
TEST(ListLocalBounds, PagesTwentyEightEntries) {
  // The window is clamped to the list but the page repeats the offset asked for: offset 50 gives
  // start and end 28 and still prints 50. Offset 25 with limit 10 would end at 35, so it ends at
  // 28 and returns 3. Only offset 20 with limit 5 leaves entries behind, so only there is
  // truncated true and next_offset set, to 25. A limit equal to the length is not a truncation.
  const struct {
    PaginationArguments args;
    std::uint64_t start, end;
    const char* page;
  } cases[] = {
      {{true, std::nullopt, std::nullopt}, 0, 28,
       R"({"count":28,"limit":100,"next_offset":null,"offset":0,"returned":28,"truncated":false})"},
      {{false, std::nullopt, 50}, 28, 28,
       R"({"count":null,"limit":100,"next_offset":null,"offset":50,"returned":0,"truncated":false})"},
      {{false, 28, std::nullopt}, 0, 28,
       R"({"count":null,"limit":28,"next_offset":null,"offset":0,"returned":28,"truncated":false})"},
      {{false, 5, 20}, 20, 25,
       R"({"count":null,"limit":5,"next_offset":25,"offset":20,"returned":5,"truncated":true})"},
      {{true, 10, 25}, 25, 28,
       R"({"count":28,"limit":10,"next_offset":null,"offset":25,"returned":3,"truncated":false})"},
  };
  for (const auto& c : cases) {
    const auto window = c.args.local_bounds(28);
    ASSERT_TRUE(window.has_value()) << c.page;
    EXPECT_EQ(window->start, c.start) << c.page;
    EXPECT_EQ(window->end, c.end) << c.page;
    // Comparing text works because the JSON library's default object keeps its keys sorted. It
    // also tells a null count from one that is left out.
    EXPECT_EQ(page_json(window->page).dump(), c.page);
  }
  // With no option there is no window at all, which differs from a window over the whole list.
  EXPECT_FALSE(PaginationArguments{}.local_bounds(28).has_value());
}

TEST(WithPage, InsertsOrReplacesThePageObject) {
  // The facts agree with each other: offset 3 plus 2 returned gives next_offset 5, and with 9 in
  // total the page is truncated.
  pagination::PageFacts page;
  page.offset = 3;
  page.limit = 2;
  page.returned = 2;
  page.truncated = true;
  page.next_offset = 5;
  page.count = 9;
  const char* printed = R"({"count":9,"limit":2,"next_offset":5,"offset":3,"returned":2,"truncated":true})";

  EXPECT_EQ(with_page(json{{"items", json::array()}}, page).dump(),
            std::string(R"({"items":[],"page":)") + printed + "}");
  // An existing "page" of any type is overwritten whole, while the other members stay.
  EXPECT_EQ(with_page(json{{"page", "stale"}, {"z", 1}}, page).dump(),
            std::string(R"({"page":)") + printed + R"(,"z":1})");
  // Without a page the document is returned as it is, whatever it holds.
  EXPECT_EQ(with_page(json{{"page", 1}}, std::nullopt).dump(), R"({"page":1})");
  // The object requirement applies only when there is a page to insert, so an array passes here
  // and ends the process in the next test.
  EXPECT_EQ(with_page(json::array(), std::nullopt).dump(), "[]");
}

TEST(WithPageDeathTest, NonObjectDocumentIsADefect) {
  // The statement runs in a child process that must die with this text on its error output. A
  // wrong document type is a programming error, not an error value the caller could handle.
  EXPECT_DEATH(with_page(json::array(), pagination::PageFacts{}), "list JSON must be an object");
}

TEST(ListSummaryProjection, ChecksExpansionsAgainstTheList) {
  using Names = std::vector<std::string_view>;
  // This list and the next are deliberately unsorted, so the sorted names in the messages below
  // cannot simply be copied from them.
  constexpr E kRunList[] = {E::Text, E::Evidence, E::Payload};
  constexpr E kSelectionList[] = {E::ObservedCandidates, E::Criteria, E::Rationales, E::EvaluatedCandidates};
  // A list command with no expansions. A plain summary still works; any expansion is refused with
  // an empty list after the colon.
  constexpr std::span<const E> kNone;
  const auto full = ListDetailArgument::Full;
  const auto summary = ListDetailArgument::Summary;

  // An absent names value means no summary was asked for, while an empty list means a summary
  // without expansions. Names in a result are sorted, deduplicated and spelled with underscores,
  // whereas messages use the hyphenated command-line form. The case with full detail and
  // Conflicts, which this list does not allow, shows that the --detail check comes first.
  const struct {
    ListProjectionArguments args;
    std::span<const E> allowed;
    std::string outcome;
    std::optional<Names> names;
  } cases[] = {
      {{std::nullopt, {}}, kRunList, "ok", std::nullopt},
      {{full, {}}, kRunList, "ok", std::nullopt},
      {{std::nullopt, {E::Text}}, kRunList, "invalid argument: --expand requires --detail summary", std::nullopt},
      {{full, {E::Conflicts}}, kRunList, "invalid argument: --expand requires --detail summary", std::nullopt},
      {{summary, {}}, kRunList, "ok", Names{}},
      {{summary, {}}, kNone, "ok", Names{}},
      {{summary, {E::Text, E::Text}}, kRunList, "ok", Names{"text"}},
      {{summary, {E::Text, E::Payload, E::Evidence}}, kRunList, "ok", Names{"evidence", "payload", "text"}},
      {{summary, {E::ObservedCandidates, E::Criteria, E::EvaluatedCandidates}}, kSelectionList, "ok",
       Names{"criteria", "evaluated_candidates", "observed_candidates"}},
      // The allowed list is sorted by command-line name; the first offending
      // value is named, never a later one.
      {{summary, {E::Text, E::Run, E::Parents}}, kRunList,
       "invalid argument: unsupported expansion `run` for this list command; "
       "allowed expansions: `evidence`, `payload`, `text`", std::nullopt},
      {{summary, {E::ObservedCandidates}}, kRunList,
       "invalid argument: unsupported expansion `observed-candidates` for this list command; "
       "allowed expansions: `evidence`, `payload`, `text`", std::nullopt},
      {{summary, {E::Text}}, kSelectionList,
       "invalid argument: unsupported expansion `text` for this list command; allowed expansions: "
       "`criteria`, `evaluated-candidates`, `observed-candidates`, `rationales`", std::nullopt},
      {{summary, {E::Text}}, kNone,
       "invalid argument: unsupported expansion `text` for this list command; allowed expansions: ",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = c.args.summary(c.allowed);
    EXPECT_EQ(test::outcome(result, "INVALID_ARGUMENT"), c.outcome);
    // Names are compared only after a success; in refused cases that column is just a filler.
    if (result) {
      EXPECT_EQ(*result, c.names) << c.outcome;
    }
  }
}

// The first three members make up the sort key. The label is left out of it, so it can show where
// items with equal keys end up.
struct Item {
  int timestamp_seconds;
  std::uint8_t digest_first;
  id::ObjectKind kind;
  char label;
};

// Digests differ only in their first byte, and nanoseconds are zero, so one byte decides between
// items of the same time and kind.
list_order::TimestampKey key_of(const Item& item) {
  id::ObjectId id{item.kind, {}};
  id.digest.fill(0);
  id.digest[0] = item.digest_first;
  return {history::Timestamp{item.timestamp_seconds, 0}, id};
}

std::string labels(const std::vector<Item>& items) {
  std::string out;
  for (const Item& item : items) out += item.label;
  return out;
}

// Neither order sorts anything: the unsorted 3, 1, 2 is kept for oldest first and becomes 2, 1, 3
// for newest first. The items must arrive oldest first for the names to hold.
TEST(ListOrder, ApplyReversesTheCoreOrderExactly) {
  std::vector<int> items = {3, 1, 2};
  list_order::apply(ListOrderArgument::OldestFirst, items);
  EXPECT_EQ(items, (std::vector<int>{3, 1, 2}));
  list_order::apply(ListOrderArgument::NewestFirst, items);
  EXPECT_EQ(items, (std::vector<int>{2, 1, 3}));
}

TEST(ListOrder, ApplyTimestampSortsNewestFirst) {
  using K = id::ObjectKind;
  const std::vector<Item> input = {
      {20, 1, K::Event, 'a'},
      {10, 9, K::Event, 'b'},
      {30, 1, K::Event, 'c'},
      {20, 1, K::Event, 'd'},   // same key as a
      {20, 2, K::Event, 'e'},   // same time, larger digest
      {20, 0xFF, K::Run, 'f'},  // same time, smaller kind code than Event
      {20, 0x80, K::Event, 'g'},  // digest bytes compare unsigned: after e
  };
  std::vector<Item> items = input;
  // Oldest first leaves the items as they came, even though these are not in time order.
  list_order::apply_timestamp(ListOrderArgument::OldestFirst, items, key_of);
  EXPECT_EQ(labels(items), "abcdefg");
  // The result is that of a stable ascending sort by time, kind and digest, then reversed. The
  // kind outranks the digest, so f comes after a despite its 0xFF. With signed bytes 0x80 would be
  // negative and g would fall behind a.
  list_order::apply_timestamp(ListOrderArgument::NewestFirst, items, key_of);
  // Equal keys (a, d) end in reverse of their incoming order.
  EXPECT_EQ(labels(items), "cgedafb");

  // Nanoseconds break a tie of seconds before the identity does.
  std::vector<std::pair<history::Timestamp, char>> timed = {
      {{5, 999'999'999}, 'x'}, {{6, 0}, 'y'}, {{5, 1}, 'z'}};
  // All three share one identity, so only the time can separate them. If nanoseconds were ignored,
  // x and z would tie and come out reversed, as "yzx".
  list_order::apply_timestamp(ListOrderArgument::NewestFirst, timed, [](const auto& item) {
    return list_order::TimestampKey{item.first, id::ObjectId{id::ObjectKind::Event, {}}};
  });
  EXPECT_EQ(std::string({timed[0].second, timed[1].second, timed[2].second}), "yxz");
}

TEST(EventTypeFilter, TokensAndCodesInFilterOrder) {
  // Rows must follow the order of the filter's enumerators, because the loop turns the row number
  // into a value. The codes do not follow that order: row 4, counted from zero, has code 12.
  const struct {
    const char* token;
    int code;
  } table[] = {
      {"actor_registered", 1},
      {"change_created", 2},
      {"run_started", 3},
      {"run_completed", 4},
      {"run_completed_candidate", 12},
      {"run_failed", 5},
      {"lease_acquired", 6},
      {"lease_renewed", 7},
      {"lease_released", 8},
      {"intent_reserved", 9},
      {"intent_released", 10},
      {"evidence_attached", 11},
      {"change_accepted", 13},
      {"change_rejected", 14},
      {"change_superseded", 15},
      {"capture_policy_set", 16},
      {"workspace_checkpoint_captured", 17},
      {"workspace_path_restored", 18},
      {"rationale_attached", 19},
      {"context_manifest_attached", 20},
      {"change_selected", 21},
      {"integration_run_started", 22},
      {"integration_applied", 23},
      {"integration_conflicts_resolved", 24},
      {"relation_declared", 26},
      {"tag_created", 27},
  };
  // A filter value added without a row fails here, before the loop could pass over it. Rows beyond
  // the last enumerator are caught as well.
  ASSERT_EQ(kEnum<EventTypeArgument>.tokens.size(), std::size(table));
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const auto value = static_cast<EventTypeArgument>(i);
    EXPECT_EQ(token(value), table[i].token) << i;
    // The conversion must map by meaning and not by number: casting row 24, relation_declared,
    // straight to a code would give 24 instead of 26.
    const history::EventType type = to_event_type(value);
    EXPECT_EQ(history::code(type), table[i].code) << table[i].token;
    // The filter token is the Event type's own name.
    EXPECT_EQ(history::as_str(type), table[i].token);
  }
}

}  // namespace list_arguments_test
}  // namespace
}  // namespace quorl::cli
