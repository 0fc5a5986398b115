// Capture Policy update requests: canonical by construction (sorted, repeats
// merged, at least one edit), the canonical bytes written by hand, round trips
// through the history reader, and the strict decoder's refusals with their
// exact text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/canonical.hpp"
#include "capture_policy/capture_policy.hpp"
#include "error/error.hpp"
#include "history/policy_update.hpp"
#include "history/reader.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl {
namespace {
namespace policy_update_test {

using capture_policy::CapturePolicyId;
using capture_policy::ExcludedScope;
using capture_policy::ScopeKind;
using history::CapturePolicyUpdateRequestV1;
using history::HistoryReader;
using test::be32;
using test::outcome;
using test::prefixed;
using test::typed;
using Scopes = std::vector<ExcludedScope>;
using namespace std::string_literals;

// In the encoded form an Exact scope has kind byte 1, and it sorts before a Prefix scope whatever
// their paths are.
ExcludedScope exact(std::string path) { return {ScopeKind::Exact, std::move(path)}; }
// A Prefix scope has kind byte 2 in the encoded form.
ExcludedScope prefix(std::string path) { return {ScopeKind::Prefix, std::move(path)}; }

// Writes one scope by hand as a kind byte followed by the length-prefixed path. The kind is a
// plain char, so the decoder tests can also write codes that ScopeKind does not have, such as 0
// and 3.
std::string scope(char kind, const std::string& p) { return kind + prefixed(p); }

// Uses a fresh writer for each call, so the result holds the bytes of this request and nothing
// around it. The writer is given up when its buffer is taken.
std::string encode(const CapturePolicyUpdateRequestV1& request) {
  canonical::Writer out;
  request.encode_into(out);
  return std::move(out).take();
}

// Ties three things together for each case: the constructor's input, the hand-written bytes, and
// the value decoded from those bytes. Encoding the decoded value again shows that nothing was lost
// or reordered on the way.
TEST(CapturePolicyUpdate, GoldenBytesRoundTrip) {
  struct Case {
    // An absent id is written as the single presence byte 0. A present one is written as 1
    // followed by its 32 digest bytes.
    std::optional<CapturePolicyId> expected;
    std::vector<std::string> track;
    Scopes untrack, exclude, include;  // in any order, with repeats
    // The literals are split after a hex escape on purpose: "\x01" "a" is two bytes, while "\x01a"
    // would be the single byte 0x1A. The s suffix applies to the whole run of joined literals and
    // keeps the zero bytes, at which a plain C string would end.
    std::string bytes;
  };
  // The second case adds up to 89 bytes: 2 for version and presence, 32 for the digest, then 14
  // for track, 15 for untrack, 10 for exclude and 16 for include. Its track input b, a, b is
  // stored as a, b with a count of 2, and its repeated exclude scope is stored once.
  const Case cases[] = {
      // 1 + 1 + 4 + (4 + 5 + 1) + 4 + 4 bytes.
      {std::nullopt, {}, {exact("a")}, {}, {},
       "\x01\x00"
       "\x00\x00\x00\x00"
       "\x00\x00\x00\x01" "\x01\x00\x00\x00\x01" "a"
       "\x00\x00\x00\x00"
       "\x00\x00\x00\x00"s},
      // Every list filled, untrack and include different: the fields come back
      // in their own places.
      {typed<CapturePolicyId>(0xAB), {"b", "a", "b"}, {prefix(""), exact("x")}, {exact("y"), exact("y")},
       {prefix("z"), exact("z")},
       "\x01\x01" + std::string(32, '\xAB') +
           "\x00\x00\x00\x02" "\x00\x00\x00\x01" "a" "\x00\x00\x00\x01" "b"
           "\x00\x00\x00\x02" "\x01\x00\x00\x00\x01" "x" "\x02\x00\x00\x00\x00"
           "\x00\x00\x00\x01" "\x01\x00\x00\x00\x01" "y"
           "\x00\x00\x00\x02" "\x01\x00\x00\x00\x01" "z" "\x02\x00\x00\x00\x01" "z"s},
  };
  for (const Case& c : cases) {
    // The lists go in unsorted and with repeats, so matching the bytes also proves that make puts
    // them in canonical form before anything is encoded.
    auto request = CapturePolicyUpdateRequestV1::make(c.expected, c.track, c.untrack, c.exclude, c.include);
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(encode(*request), c.bytes);

    // Inside a larger record: the request ends where its last include scope
    // does and leaves the rest to the enclosing decoder.
    const std::string enclosed = c.bytes + "\xEE";
    HistoryReader reader(enclosed);
    auto decoded = CapturePolicyUpdateRequestV1::decode_from(reader);
    ASSERT_TRUE(decoded) << decoded.error().message();
    // Exactly the added 0xEE byte must be left. A count other than 1 would mean that the decoder
    // stopped early or read into the enclosing record.
    EXPECT_EQ(reader.remaining(), 1u);
    EXPECT_EQ(*decoded, *request);
    EXPECT_EQ(encode(*decoded), c.bytes);
  }
}

// Looks at the lists through their accessors, so a sorting or merging error shows in the list
// concerned and not only as a byte difference.
TEST(CapturePolicyUpdate, ConstructionSortsAndMergesEveryList) {
  auto request = CapturePolicyUpdateRequestV1::make(std::nullopt, {"b", "a", "b"}, {prefix("a"), exact("a"), exact("a")},
                                                    {prefix("q"), prefix("")}, {exact("z"), exact("y")});
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->track(), (std::vector<std::string>{"a", "b"}));
  // The two scopes share the path "a" but differ in kind, so both are kept, Exact first. Only the
  // second copy of exact("a") is merged away.
  EXPECT_EQ(request->untrack(), (Scopes{exact("a"), prefix("a")}));
  EXPECT_EQ(request->exclude(), (Scopes{prefix(""), prefix("q")}));
  EXPECT_EQ(request->include(), (Scopes{exact("y"), exact("z")}));

  // Swapping two lists makes a different request.
  auto swapped = CapturePolicyUpdateRequestV1::make(std::nullopt, {"a", "b"}, {exact("y"), exact("z")},
                                                    {prefix(""), prefix("q")}, {prefix("a"), exact("a")});
  ASSERT_TRUE(swapped);
  // The swapped request has the same track and exclude lists, but its untrack and include lists
  // have changed places. Both equality and encoding must keep the lists apart, although the scopes
  // are the same taken together.
  EXPECT_NE(*swapped, *request);
  EXPECT_NE(encode(*swapped), encode(*request));
}

// Calls make directly, so a refusal carries only the "invalid argument: " layer. The history
// prefix is added when the same checks fail during decoding.
TEST(CapturePolicyUpdate, ConstructionRefusals) {
  struct Case {
    std::optional<CapturePolicyId> expected;
    std::vector<std::string> track;
    Scopes untrack, exclude, include;
    // Either "ok" or the full error text.
    std::string outcome;
  };
  // An expected policy id alone is not an edit, so the first case is refused. The last case
  // repeats one scope 65,537 times: merging would leave a single scope, so the refusal shows that
  // the limit applies to the count before repeats are merged.
  const Case cases[] = {
      {typed<CapturePolicyId>(1), {}, {}, {}, {},
       "invalid argument: Capture Policy update request requires at least one edit"},
      {std::nullopt, {".git"}, {}, {}, {}, "ok"},  // the live-source rule is not applied
      {std::nullopt, {"ok", "/bad"}, {}, {}, {}, "invalid argument: Capture Policy path must be repository-relative"},
      {std::nullopt, {""}, {}, {}, {}, "invalid argument: Capture Policy path must not be empty"},
      {std::nullopt, {}, {exact("")}, {}, {}, "invalid argument: Capture Policy path must not be empty"},
      {std::nullopt, {}, {}, {prefix("")}, {}, "ok"},
      {std::nullopt, {}, {}, {}, {exact("a//b")},
       "invalid argument: Capture Policy path must not contain repeated or trailing separators"},
      // The lists are checked in the order untrack, exclude, include.
      {std::nullopt, {}, {}, {exact(".quorl")}, {exact("")}, "invalid argument: top-level `.quorl` is reserved"},
      {std::nullopt, {}, {}, Scopes(65'537, exact("x")), {},
       "invalid argument: Capture Policy update has 65537 exclude scopes; maximum is 65536"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(CapturePolicyUpdateRequestV1::make(c.expected, c.track, c.untrack, c.exclude, c.include)),
              c.outcome);
}

// The decoder accepts only the canonical form. Unsorted or repeated entries, which make would put
// right, are refused here, because otherwise one request could have several encodings.
TEST(CapturePolicyUpdateDecode, DamagedBytesAreRefusedWithTheirReason) {
  // A sound start, version 1 and no expected digest, so that each case using it fails in a later
  // field.
  const std::string v = "\x01\x00"s;
  // Encoded list counts. The lists follow in the order track, untrack, exclude, include, so the
  // number of leading `none` values decides which list a case damages.
  const std::string none = be32(0), one = be32(1), two = be32(2);
  const std::string digest(32, '\x07');
  // Many cases stop right after the damaged field, which shows that a limit is tested on the count
  // or length before the data is read: be32(1'000'001) is refused with no path behind it. In the
  // include case with kinds 2 and 1, the paths x and y are in order, yet the pair is refused
  // because the kind is compared before the path.
  const std::pair<std::string, std::string> cases[] = {
      {"", "truncated Capture Policy update request version"},
      {"\x02\x00"s + none + none + none + none, "unsupported Capture Policy update request version 2"},
      {"\x01", "truncated expected Capture Policy digest presence"},
      {"\x01\x02"s, "expected Capture Policy digest presence tag is 2; expected 0 or 1"},
      {"\x01\x01"s + digest.substr(0, 10), "truncated expected Capture Policy digest"},
      {v + "\x00\x00"s, "truncated Capture Policy update track path count"},
      {v + be32(1'000'001), "Capture Policy update has 1000001 track paths; maximum is 1000000"},
      {v + one + be32(4097), "Capture Policy update track path is 4097 bytes; maximum is 4096"},
      {v + one + be32(3) + "a", "truncated Capture Policy update track path"},
      {v + two + prefixed("b") + prefixed("a") + none + none + none,
       "Capture Policy update track paths are not strictly sorted"},
      {v + two + prefixed("a") + prefixed("a") + none + none + none,
       "Capture Policy update track paths are not strictly sorted"},
      {v + one + prefixed("") + none + none + none, "invalid argument: Capture Policy path must not be empty"},
      {v + one + prefixed("a/") + none + none + none,
       "invalid argument: Capture Policy path must not contain repeated or trailing separators"},
      {v + none + "\x00\x00"s, "truncated Capture Policy update untrack scope count"},
      {v + none + be32(65'537), "Capture Policy update has 65537 untrack scopes; maximum is 65536"},
      {v + none + one, "truncated Capture Policy update untrack scope kind"},
      {v + none + none + one + scope(0, "x"), "Capture Policy update exclude scope kind code 0 is unsupported"},
      {v + none + none + one + scope(3, "x"), "Capture Policy update exclude scope kind code 3 is unsupported"},
      {v + none + none + one + "\x01\x00\x00"s, "truncated Capture Policy update exclude scope path length"},
      {v + none + none + one + "\x01"s + be32(4097),
       "Capture Policy update exclude scope path is 4097 bytes; maximum is 4096"},
      {v + none + one + scope(1, "/a"), "invalid argument: Capture Policy path must be repository-relative"},
      {v + none + one + scope(1, ""), "invalid argument: Capture Policy path must not be empty"},
      {v + none + none + none + two + scope(1, "x") + scope(1, "x"),
       "Capture Policy update include scopes are not strictly sorted"},
      {v + none + none + none + two + scope(2, "x") + scope(1, "y"),
       "Capture Policy update include scopes are not strictly sorted"},
      {v + none + none + none + "\x00\x00"s, "truncated Capture Policy update include scope count"},
      {v + none + none + none + none, "invalid argument: Capture Policy update request requires at least one edit"},
      {"\x01\x01"s + digest + none + none + none + none,
       "invalid argument: Capture Policy update request requires at least one edit"},
  };
  for (const auto& [bytes, reason] : cases) {
    HistoryReader reader(bytes);
    auto decoded = CapturePolicyUpdateRequestV1::decode_from(reader);
    ASSERT_FALSE(decoded) << reason;
    // The code is the same for each refusal, including those that begin as an invalid argument in
    // path or request validation.
    EXPECT_EQ(decoded.error().code(), "UNSUPPORTED_OBJECT_FORMAT");
    // The table holds only the end of each message; the two layers in front are the same for every
    // case.
    EXPECT_EQ(decoded.error().message(), "object format is unsupported: invalid history object: " + reason);
  }
}

}  // namespace policy_update_test
}  // namespace
}  // namespace quorl
