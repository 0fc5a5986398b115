// Query cursors: the wire text and integrity digest rebuilt by hand (the
// digest by b3sum), the round trip, and every refusal in the order the
// decoder checks, all before any history is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.hpp"
#include "error/error.hpp"
#include "selector/cursor.hpp"
#include "selector/document.hpp"
#include "support/process.hpp"

namespace quorl::selector {
namespace {
namespace cursor_test {

// Wraps `select` in a document with no relations and the "current" at-view, so two calls with the
// same `select` differ in nothing but the language version.
agent_query::AgentSelectorV1 selector_of(std::string_view select, std::string_view version = "1") {
  auto parsed = parse_selector(std::string(R"({"language":"quorl.selector","version":)") + std::string(version) +
                               R"(,"at":{"kind":"current"},"select":)" + std::string(select) + "}");
  EXPECT_TRUE(parsed.has_value());
  return parsed->selector;
}

// Repeats one byte over the whole digest, so event(0x22) has a raw digest of 32 bytes of 0x22,
// which the tests can spell as a plain string when they build the expected bytes.
id::ObjectId event(std::uint8_t fill) {
  id::ObjectId out{id::ObjectKind::Event, {}};
  out.digest.fill(fill);
  return out;
}

// Writes the value big-endian into exactly `width` bytes, filling from the last index down, so the
// lowest byte lands at the end: be(1, 2) is 00 01 and be(64, 8) is seven zero bytes followed by
// 0x40. Bits beyond `width` bytes are dropped.
std::string be(std::uint64_t value, std::size_t width) {
  std::string out(width, '\0');
  for (std::size_t i = width; i-- > 0; value >>= 8) out[i] = static_cast<char>(value & 0xff);
  return out;
}

// The values are picked to show encoding mistakes: negative seconds exercise the signed field, and
// 0x22 before 0x11 would expose a cut that gets sorted on the way.
agent_query::AgentQueryCursor sample(const agent_query::AgentSelectorV1& selector) {
  // The cut in no particular order: the cursor keeps it as given.
  return {selector, {{event(0x22), event(0x11)}, "fp", {-5, 7}}, 50};
}

// Turns any JSON text into the outer form of a cursor, which lets the tests hand the decoder
// records that encode_cursor would not write.
std::string wire_text(const std::string& json) { return encoding::base64url_encode(json); }

TEST(QueryCursor, WireTextAndIntegrityDigestAreRebuiltIndependently) {
  const auto selector = selector_of(R"({"kind":"change"})");
  const auto cursor = sample(selector);
  const std::string selector_hex = selector_digest(selector);

  // This prefix and the zero byte after it separate cursor digests from other BLAKE3 uses, such as
  // the selector digest with its own prefix. The zero byte is pushed on its own because one
  // written inside the literal would end the C string there.
  std::string input = "quorl:query-cursor-integrity:v1";
  input.push_back('\0');
  // The order is version in 2 bytes, selector digest, causal cut, fingerprint, seconds in 8 bytes,
  // nanoseconds in 4 and offset in 8. Texts are preceded by their length in 8 bytes (64 for the
  // hex digest, 2 for "fp") and the cut by its number of tips, not its bytes, so neighbouring
  // fields cannot run into each other. Seconds of -5 go in as two's complement, ff ff ff ff ff ff
  // ff fb.
  input += be(1, 2) + be(64, 8) + selector_hex + be(2, 8) + std::string(32, '\x22') + std::string(32, '\x11') +
           be(2, 8) + "fp" + be(static_cast<std::uint64_t>(-5), 8) + be(7, 4) + be(50, 8);
  test::RunOptions options;
  options.stdin_bytes = input;
  // With `--no-names` the output is the hex digest and a line end; the first 64 characters are the
  // 256-bit digest.
  const test::ProcessResult b3 = test::run_program("/usr/bin/b3sum", {"--no-names"}, options);
  ASSERT_EQ(b3.exit_status, 0) << b3.err;
  const std::string integrity = b3.out.substr(0, 64);
  EXPECT_EQ(cursor_integrity_digest(1, selector_hex, cursor.snapshot.causal_cut, "fp", {-5, 7}, 50), integrity);

  // The member order here is the one encode_cursor must emit, with no whitespace, since the texts
  // are compared whole. The raw tips are joined into one 64-byte string before base64, so the text
  // carries no separators between tips.
  const std::string json = R"({"version":1,"selector_digest_hex":")" + selector_hex +
                           R"(","causal_cut_event_digests_base64":")" +
                           encoding::base64_encode(std::string(32, '\x22') + std::string(32, '\x11')) +
                           R"(","event_set_fingerprint":"fp","evaluated_at":{"seconds":-5,"nanoseconds":7},"offset":50,"integrity_digest_hex":")" +
                           integrity + R"("})";
  const auto encoded = encode_cursor(cursor);
  ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
  EXPECT_EQ(*encoded, wire_text(json));

  // The wire text holds the selector's digest but not the selector, so the caller supplies it
  // again and gets it back inside the decoded cursor.
  const auto decoded = decode_cursor(*encoded, selector);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded, cursor);
  // Member order and whitespace of the JSON are free: the digest covers the values.
  const std::string reordered = R"({ "offset": 50, "integrity_digest_hex": ")" + integrity +
                                R"(", "version": 1, "event_set_fingerprint": "fp", "evaluated_at": [-5, 7],)"
                                R"( "selector_digest_hex": ")" + selector_hex +
                                R"(", "causal_cut_event_digests_base64": ")" +
                                encoding::base64_encode(std::string(32, '\x22') + std::string(32, '\x11')) + R"("})";
  // The record also writes `evaluated_at` in its array form, [-5, 7], which must read the same as
  // the object with named members.
  const auto from_reordered = decode_cursor(wire_text(reordered), selector);
  ASSERT_TRUE(from_reordered.has_value()) << from_reordered.error().message();
  EXPECT_EQ(*from_reordered, cursor);
}

TEST(QueryCursor, EmptyCutAndTheSameSelectorWrittenOtherwise) {
  const auto selector = selector_of(R"({"kind":"run","statuses":["failed","active"]})");
  // Everything that can be empty or zero is, which shows that no field needs a non-empty value to
  // be encoded.
  const agent_query::AgentQueryCursor cursor{selector, {{}, "", {0, 0}}, 0};
  const auto encoded = encode_cursor(cursor);
  ASSERT_TRUE(encoded.has_value());
  const auto wire = encoding::base64url_decode(*encoded);
  ASSERT_TRUE(wire.has_value());
  // An empty cut is still written, as an empty string, rather than left out of the record.
  EXPECT_NE(wire->find(R"("causal_cut_event_digests_base64":"")"), std::string::npos);
  // A document that normalises to the same selector continues the cursor.
  const auto same = selector_of(R"({"statuses":["active","failed","active"],"kind":"run"})");
  // This document lists the statuses in another order and repeats one; the decoder compares
  // digests of the normalised selector, so it still matches.
  const auto decoded = decode_cursor(*encoded, same);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->snapshot.causal_cut.empty());
}

TEST(QueryCursor, EncodingRefusals) {
  const auto v1 = selector_of(R"({"kind":"change"})");
  const auto v2 = selector_of(R"({"kind":"change"})", "2");
  std::vector<id::ObjectId> tips;
  // Fill bytes 0 to 128 give 129 distinct tips, one over the limit for a version 1 selector.
  for (int i = 0; i < 129; ++i) tips.push_back(event(static_cast<std::uint8_t>(i)));
  const auto too_many = encode_cursor({v1, {tips, "fp", {}}, 0});
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().message(), "invalid argument: query cursor has 129 causal tips; maximum is 128");
  // The same tips pass under a version 2 selector, so the limit of 128 depends on the selector's
  // version.
  EXPECT_TRUE(encode_cursor({v2, {tips, "fp", {}}, 0}).has_value());
  id::ObjectId blob{id::ObjectKind::Blob, {}};
  // The blob stands second, behind a valid Event, so a check of the first tip alone would miss it.
  const auto non_event = encode_cursor({v1, {{event(1), blob}, "fp", {}}, 0});
  ASSERT_FALSE(non_event.has_value());
  EXPECT_EQ(non_event.error().message(),
            "invalid argument: query cursor causal cut contains non-Event ID " + blob.to_string());
  // A fingerprint long enough to push the text over 16,384 bytes.
  const auto too_long = encode_cursor({v1, {{}, std::string(13000, 'f'), {}}, 0});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(too_long.error().message().starts_with("invalid argument: query cursor has 17"));
  EXPECT_TRUE(too_long.error().message().ends_with(" encoded bytes; maximum is 16384"));
}

TEST(QueryCursor, DecodingRefusalsInCheckOrder) {
  const auto selector = selector_of(R"({"kind":"change"})");
  const auto cursor = sample(selector);
  const std::string good = *encode_cursor(cursor);
  const std::string selector_hex = selector_digest(selector);
  const std::string cut64 = encoding::base64_encode(std::string(32, '\x22') + std::string(32, '\x11'));
  // Cases that edit a member keep this digest of the unedited values. "another selector" therefore
  // has a stale digest too, yet must report the mismatch, which fixes the selector check ahead of
  // the integrity check.
  const std::string integrity = cursor_integrity_digest(1, selector_hex, cursor.snapshot.causal_cut, "fp", {-5, 7}, 50);
  // The wire record with one member's text replaced.
  const auto wire = [&](std::string version, std::string digest, std::string cut, std::string offset,
                        std::string check, std::string extra = "", std::string nanos = "7") {
    // Version, offset and nanoseconds are pasted in unquoted so that they stay JSON numbers;
    // `extra` goes in just before the closing brace.
    return wire_text(R"({"version":)" + version + R"(,"selector_digest_hex":")" + digest +
                     R"(","causal_cut_event_digests_base64":")" + cut +
                     R"(","event_set_fingerprint":"fp","evaluated_at":{"seconds":-5,"nanoseconds":)" + nanos +
                     R"(},"offset":)" + offset + R"(,"integrity_digest_hex":")" + check + "\"" + extra + "}");
  };
  // '+' belongs to the standard base64 alphabet but not to base64url, which uses '-' in its place.
  std::string plus = good;
  plus[0] = '+';
  std::string upper = integrity;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF. The result names the same digest in other letters, and the decoder must refuse
  // it because the hex text has to match exactly.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other_selector = selector_digest(selector_of(R"({"kind":"change"})", "2"));
  // Later cases must get past the earlier checks to reach their own. The 200 tips make about
  // 11,700 characters of cursor text, below the byte bound, and their "junk" integrity shows that
  // tips are counted before the digest is compared. The 33-byte cut is valid base64 but leaves one
  // byte beyond a whole 32-byte digest.
  struct Case {
    std::string name;
    std::string text;
    std::string code;
    std::string message;  // a prefix when it ends with "…"
  } cases[] = {
      {"over the byte bound", std::string(16385, 'A'), "INVALID_ARGUMENT",
       "invalid argument: query cursor has 16385 encoded bytes; maximum is 16384"},
      {"at the byte bound, no JSON", std::string(16384, 'A'), "INVALID_ARGUMENT",
       "invalid argument: invalid query cursor v1: …"},
      {"padding", good + "=", "INVALID_ARGUMENT", "invalid argument: query cursor is not canonical base64url: …"},
      {"standard alphabet", plus, "INVALID_ARGUMENT", "invalid argument: query cursor is not canonical base64url: …"},
      {"extra member", wire("1", selector_hex, cut64, "50", integrity, R"(,"note":1)"), "INVALID_ARGUMENT",
       "invalid argument: invalid query cursor v1: unknown field `note`, expected one of `version`, "
       "`selector_digest_hex`, `causal_cut_event_digests_base64`, `event_set_fingerprint`, `evaluated_at`, `offset`, "
       "`integrity_digest_hex` at line 1 column …"},
      {"nanoseconds of a whole second", wire("1", selector_hex, cut64, "50", integrity, "", "1000000000"),
       "INVALID_ARGUMENT", "invalid argument: invalid query cursor v1: Timestamp nanoseconds must be less than 1,000,000,000 at …"},
      {"not an object", wire_text("7"), "INVALID_ARGUMENT",
       "invalid argument: invalid query cursor v1: invalid type: integer `7`, expected struct CursorWireV1 at line 1 column 1"},
      {"version 2", wire("2", selector_hex, cut64, "50", integrity), "INVALID_ARGUMENT",
       "invalid argument: unsupported query cursor version 2"},
      {"another selector", wire("1", other_selector, cut64, "50", integrity), "QUERY_CURSOR_MISMATCH",
       "query cursor belongs to a different selector"},
      {"cut without padding", wire("1", selector_hex, "AAAA" + cut64.substr(0, 3), "50", integrity),
       "INVALID_ARGUMENT", "invalid argument: query cursor causal cut is not canonical base64: …"},
      {"partial Event digest", wire("1", selector_hex, encoding::base64_encode(std::string(33, 'x')), "50", integrity),
       "INVALID_ARGUMENT", "invalid argument: query cursor causal cut has a partial Event digest"},
      {"200 causal tips", wire("1", selector_hex, encoding::base64_encode(std::string(200 * 32, 'x')), "50", "junk"),
       "INVALID_ARGUMENT", "invalid argument: query cursor has 200 causal tips; maximum is 128"},
      {"edited offset", wire("1", selector_hex, cut64, "51", integrity), "QUERY_CURSOR_INVALID",
       "invalid query cursor: cursor integrity digest does not match its frozen snapshot and offset"},
      {"upper-case integrity", wire("1", selector_hex, cut64, "50", upper), "QUERY_CURSOR_INVALID",
       "invalid query cursor: cursor integrity digest does not match its frozen snapshot and offset"},
      {"cut reordered", wire("1", selector_hex, encoding::base64_encode(std::string(32, '\x11') + std::string(32, '\x22')), "50", integrity),
       "QUERY_CURSOR_INVALID", "invalid query cursor: cursor integrity digest does not match its frozen snapshot and offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_cursor(c.text, selector);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().code(), c.code);
    const std::string message = decoded.error().message();
    // The ellipsis takes three bytes in UTF-8, hence the 3 cut off before the prefix is compared.
    if (c.message.ends_with("…"))
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << message;
    else
      EXPECT_EQ(message, c.message);
  }
  // The unedited record from the same builder is accepted, so each refusal built with it comes
  // from the edit and not from the builder.
  EXPECT_TRUE(decode_cursor(wire("1", selector_hex, cut64, "50", integrity), selector).has_value());
}

TEST(QueryCursor, VersionTwoCursorGivenBackUnderVersionOne) {
  const auto v2 = selector_of(R"({"kind":"change"})", "2");
  const auto v1 = selector_of(R"({"kind":"change"})");
  std::vector<id::ObjectId> tips;
  // The cast wraps at 256, so tips 256 to 299 repeat the fills 0 to 43; a version 2 cursor takes
  // both the number and the repeats.
  for (int i = 0; i < 300; ++i) tips.push_back(event(static_cast<std::uint8_t>(i)));
  const std::string small = *encode_cursor({v2, {{event(1)}, "fp", {}}, 3});
  // The refusal is the selector mismatch, not the unsupported-version message that a record with
  // version 2 gets in the test above.
  const auto mismatch = decode_cursor(small, v1);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().code(), "QUERY_CURSOR_MISMATCH");
  // 300 tips are 9,600 raw bytes, 12,800 in base64 and over 17,000 once the record is encoded
  // again, so this text exceeds the version 1 byte bound.
  const std::string large = *encode_cursor({v2, {tips, "fp", {}}, 3});
  ASSERT_GT(large.size(), 16384u);
  // The byte bound follows the selector passed in and is checked before the digests are compared,
  // so the size is reported here although the selector differs too.
  const auto bounded = decode_cursor(large, v1);
  ASSERT_FALSE(bounded.has_value());
  EXPECT_EQ(bounded.error().message(), "invalid argument: query cursor has " + std::to_string(large.size()) +
                                           " encoded bytes; maximum is 16384");
  EXPECT_TRUE(decode_cursor(large, v2).has_value());
}

}  // namespace cursor_test
}  // namespace
}  // namespace quorl::selector
