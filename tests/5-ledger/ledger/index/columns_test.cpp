// The column parsers: each accepts exactly the canonical form of its column
// and refuses anything else with its own reason inside the index error.
#include "ledger/index/columns.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl::ledger {
namespace {
namespace columns_test {

using id::ObjectKind;
using quorl::test::oid;
using quorl::test::outcome;

// Feeds single column values to the parsers and compares the outcome, `ok` or the full error text,
// with the expected string. The control directory serves as the start of the path quoted in
// errors; the tests create no index there. Accepted values are mostly paired with near misses such
// as a changed case, an added blank or a number one past the limit, so a parser that trims, folds
// or rounds its input fails here.
constexpr std::string_view kControl = "/repo/.quorl";

// The common frame of the refusals; only the reason inside it differs from parser to parser.
std::string corrupt(std::string_view reason) {
  return "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: " + std::string(reason);
}

TEST(IndexColumns, IdentifiersAcceptTheirOwnKindOnly) {
  // The three IDs are built from the same byte, 0xab, so that the kind is what tells them apart.
  const std::string run = oid(ObjectKind::Run, 0xab).to_string();
  const std::string change = oid(ObjectKind::Change, 0xab).to_string();
  const std::string event = oid(ObjectKind::Event, 0xab).to_string();
  // Correct kind, version and length, and valid hexadecimal digits; the letter case is all that is
  // wrong.
  const std::string upper = "run:v1:b3:" + std::string(64, 'A');
  struct Case {
    std::string name;
    // The parsers return different types, so each case wraps its call and reduces it to text. The
    // lambdas refer to the strings above and must run while those are in scope.
    std::function<std::string()> parse;
    std::string expected;
  };
  // The typed parsers and `parse_object_id` word a wrong kind differently, and `lease ID` is
  // capitalised unlike `run id`, so the texts are not interchangeable. A trailing blank makes the
  // digest 65 characters long and is reported as a length error, with the blank kept in the quoted
  // ID. `event:v2:b3:00` has both a wrong version and a short digest; the version is what must be
  // reported.
  const std::vector<Case> cases = {
      {"run", [&] { return outcome(parse_run_id(kControl, run), "INDEX_CORRUPT"); }, "ok"},
      {"change as run", [&] { return outcome(parse_run_id(kControl, change), "INDEX_CORRUPT"); },
       corrupt("invalid object ID `" + change + "`: expected run id")},
      {"actor", [&] { return outcome(parse_actor_id(kControl, oid(ObjectKind::Actor, 1).to_string())); }, "ok"},
      {"run as actor", [&] { return outcome(parse_actor_id(kControl, run)); },
       corrupt("invalid object ID `" + run + "`: expected actor id")},
      {"change", [&] { return outcome(parse_change_id(kControl, change)); }, "ok"},
      {"lease", [&] { return outcome(parse_lease_id(kControl, oid(ObjectKind::Lease, 1).to_string())); }, "ok"},
      {"run as lease", [&] { return outcome(parse_lease_id(kControl, run)); },
       corrupt("invalid object ID `" + run + "`: expected lease ID")},
      {"evidence", [&] { return outcome(parse_evidence_id(kControl, oid(ObjectKind::Evidence, 1).to_string())); },
       "ok"},
      {"upper-case digest", [&] { return outcome(parse_run_id(kControl, upper)); },
       corrupt("invalid object ID `" + upper + "`: digest must use canonical lowercase hexadecimal")},
      {"blank after", [&] { return outcome(parse_run_id(kControl, run + " ")); },
       corrupt("invalid object ID `" + run + " `: digest must contain exactly 64 hexadecimal characters")},
      {"empty", [&] { return outcome(parse_evidence_id(kControl, "")); },
       corrupt("invalid object ID ``: expected <kind>:v1:b3:<64 lowercase hex>")},
      {"event as event", [&] { return outcome(parse_object_id(kControl, event, ObjectKind::Event)); }, "ok"},
      {"change as event", [&] { return outcome(parse_object_id(kControl, change, ObjectKind::Event)); },
       corrupt("index contains " + change + ", expected event")},
      {"event as checkpoint", [&] { return outcome(parse_object_id(kControl, event, ObjectKind::Checkpoint)); },
       corrupt("index contains " + event + ", expected checkpoint")},
      {"malformed object ID", [&] { return outcome(parse_object_id(kControl, "event:v2:b3:00", ObjectKind::Event)); },
       corrupt("invalid object ID `event:v2:b3:00`: unsupported object schema version")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.parse(), c.expected) << c.name;
}

TEST(IndexColumns, TimestampsTakeAnySecondsAndNanosecondsBelowOneBillion) {
  const std::string refused = corrupt("invalid argument: Timestamp nanoseconds must be less than 1,000,000,000");
  // Seconds are unbounded within 64 bits, negative ones included. The limit on nanoseconds lies
  // between 999,999,999, accepted, and 1,000,000,000, refused and not carried over into the
  // seconds.
  const std::vector<std::tuple<std::int64_t, std::uint32_t, std::string>> cases = {
      {0, 0, "ok"},
      {-1, 999'999'999, "ok"},
      {std::numeric_limits<std::int64_t>::min(), 0, "ok"},
      {std::numeric_limits<std::int64_t>::max(), 999'999'999, "ok"},
      {0, 1'000'000'000, refused},
      {0, std::numeric_limits<std::uint32_t>::max(), refused},
  };
  for (const auto& [seconds, nanoseconds, expected] : cases) {
    auto parsed = parse_timestamp(kControl, seconds, nanoseconds);
    EXPECT_EQ(outcome(parsed), expected) << seconds << "." << nanoseconds;
    // Refused cases have no value to look at; accepted ones must come back unchanged.
    if (parsed) {
      EXPECT_EQ(parsed->seconds, seconds);
      EXPECT_EQ(parsed->nanoseconds, nanoseconds);
    }
  }
}

TEST(IndexColumns, RunModesAreExactWords) {
  EXPECT_EQ(parse_run_mode(kControl, "normal").value(), history::RunMode::Normal);
  EXPECT_EQ(parse_run_mode(kControl, "speculative").value(), history::RunMode::Speculative);
  // The text is neither trimmed nor folded to lower case, and the empty string does not stand for
  // a default. The error quotes the input as it was given, blanks included.
  for (const std::string text : {"Normal", " normal", "normal ", "", "SPECULATIVE", "exclusive"}) {
    EXPECT_EQ(outcome(parse_run_mode(kControl, text), "INDEX_CORRUPT"),
              corrupt("invalid argument: unknown Run mode `" + text + "`; expected normal or speculative"));
  }
}

TEST(IndexColumns, EventTypesAreTheTwentySixNames) {
  // Goes from type to name and back, so a type added to `kAllEventTypes` is covered without a
  // change here.
  for (const history::EventType type : history::kAllEventTypes)
    EXPECT_EQ(parse_event_type(kControl, history::as_str(type)).value(), type);
  // The second and third differ from a real name by one capital and one trailing blank, and the
  // last is merely the start of `tag_created`.
  for (const std::string text : {"operation_committed", "Actor_registered", "actor_registered ", "", "tag"}) {
    EXPECT_EQ(outcome(parse_event_type(kControl, text)), corrupt("unknown Event type `" + text + "` in index"));
  }
}

TEST(IndexColumns, BooleansAreZeroOrOne) {
  // The last argument is the label that opens the error text, so a caller's choice of words shows
  // up in the message.
  EXPECT_EQ(parse_index_bool(kControl, 0, "Run candidate flag").value(), false);
  EXPECT_EQ(parse_index_bool(kControl, 1, "Run candidate flag").value(), true);
  // Values that C++ would convert to true are refused, so a flag has one stored form for each
  // meaning. The explicit types let the list deduce a single element type.
  for (const std::int64_t value : {std::int64_t{2}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(outcome(parse_index_bool(kControl, value, "Candidate canonical flag")),
              corrupt("Candidate canonical flag is not a canonical boolean"));
  }
}

}  // namespace columns_test
}  // namespace
}  // namespace quorl::ledger
