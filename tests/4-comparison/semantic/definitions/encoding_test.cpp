// The canonical token encoding byte for byte, its depth bound, and the
// digests over it recomputed by b3sum.
#include "semantic/definitions/encoding.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>

#include "semantic/rust/tokenize.hpp"
#include "support/process.hpp"

namespace quorl::semantic {
namespace {
namespace encoding_test {

// Encodes the whole text as one run that covers all its top-level trees. `depth` is the nesting
// level at which the run is taken to start, so a test can come close to the bound without deeper
// input.
std::string encode(std::string_view text, std::uint64_t depth = 0) {
  auto stream = rust::tokenize(text);
  EXPECT_TRUE(stream) << text;
  std::string out;
  const std::array<rust::TreeRange, 1> runs{stream->trees()};
  EXPECT_TRUE(append_token_encoding(out, *stream, runs, depth)) << text;
  return out;
}

// Builds the string byte by byte because the encodings contain zeros, and a string literal
// converted to std::string would end at the first one.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Big-endian, filled from the last byte backwards: u64(3) is seven zero bytes followed by 3.
std::string u64(std::uint64_t value) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
  return out;
}

// Hashes with a separate program, so the expected digests do not come from the code under test.
// The output is cut to the 64 hex digits, which drops the newline.
std::string b3sum(const std::string& input) {
  test::RunOptions options;
  options.stdin_bytes = input;
  const test::ProcessResult result = test::run_program("/usr/bin/b3sum", {"--no-names"}, options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out.substr(0, 64);
}

TEST(TokenEncoding, WritesTheDocumentedBytes) {
  const std::string f1 = encode("f(1)");
  EXPECT_EQ(f1, bytes({0x53, 0x49, 0, 0, 0, 0, 0, 0, 0, 1, 0x66, 0x47, 0x01, 0x53, 0x4C, 0, 0, 0, 0, 0, 0, 0, 1, 0x31,
                       0x73, 0x67, 0x73}));
  EXPECT_EQ(f1.size(), 27u);
  // A mark is P, a four-byte character code and a spacing byte. The first colon has 1 because
  // another mark follows directly, the second has 0.
  EXPECT_EQ(encode("a::b"), "S" + ("I" + u64(1) + "a") + bytes({0x50, 0, 0, 0, 0x3A, 1}) +
                                bytes({0x50, 0, 0, 0, 0x3A, 0}) + ("I" + u64(1) + "b") + "s");
  EXPECT_EQ(encode(""), "Ss");
  EXPECT_EQ(encode("  // only a comment\n"), "Ss");
  // Delimiter codes, literals as written, raw identifiers with their prefix.
  EXPECT_EQ(encode("{[r#x]} 1u8"), "SG\x02SG\x03S" + ("I" + u64(3) + "r#x") + "sgsg" + ("L" + u64(3) + "1u8") + "s");
  // A doc comment is the attribute it becomes.
  EXPECT_EQ(encode("/// Hi"), "S" + bytes({0x50, 0, 0, 0, '#', 0}) + "G\x03S" + ("I" + u64(3) + "doc") +
                                  bytes({0x50, 0, 0, 0, '=', 0}) + ("L" + u64(6) + "r\" Hi\"") + "sgs");
  // The inner form adds a '!' mark, and the '#' before it changes its spacing byte to 1.
  EXPECT_EQ(encode("//! Hi"), "S" + bytes({0x50, 0, 0, 0, '#', 1, 0x50, 0, 0, 0, '!', 0}) + "G\x03S" +
                                  ("I" + u64(3) + "doc") + bytes({0x50, 0, 0, 0, '=', 0}) + ("L" + u64(6) + "r\" Hi\"") +
                                  "sgs");
}

TEST(TokenEncoding, LayoutAndOrdinaryCommentsDoNotEnterIt) {
  EXPECT_EQ(encode("fn f(a: u8) -> u8 { a }"), encode("fn\n  f( a :u8 )->u8{/* c */a // d\n}"));
  EXPECT_NE(encode("fn f() {}"), encode("fn r#f() {}"));
  EXPECT_NE(encode("x = 1"), encode("x = 1u8"));
  EXPECT_NE(encode("a::b"), encode("a: :b"));  // spacing of a mark enters
  EXPECT_NE(encode("(a)"), encode("[a]"));
}

TEST(TokenEncoding, RefusesGroupsNestedBeyondTheBound) {
  // Exactly 256 nested groups, the deepest input that is accepted from depth 0.
  std::string text(256, '(');
  text.append(256, ')');
  auto stream = rust::tokenize(text);
  ASSERT_TRUE(stream);
  const std::array<rust::TreeRange, 1> runs{stream->trees()};
  std::string out = "keep";
  EXPECT_TRUE(append_token_encoding(out, *stream, runs, 0));
  out = "keep";
  // One level further down is 257 deep: refused, and nothing is written.
  EXPECT_FALSE(append_token_encoding(out, *stream, runs, 1));
  EXPECT_EQ(out, "keep");
  digest::Hasher hasher;
  // The hashing route must keep the same bound, but reports the refusal as an error that names the
  // side and NestingLimit.
  const auto encoded = encode_token_stream(hasher, *stream, runs, 1, SemanticSourceSide::before);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().side, SemanticSourceSide::before);
  EXPECT_TRUE(std::holds_alternative<NestingLimit>(encoded.error().detail));
  // There is no run to encode here, so the refusal comes from the starting depth alone.
  EXPECT_FALSE(append_token_encoding(out, *stream, {}, 257));
}

TEST(TokenDigest, AgreesWithAnIndependentHash) {
  auto stream = rust::tokenize("f(1)");
  ASSERT_TRUE(stream);
  const std::array<rust::TreeRange, 1> runs{stream->trees()};
  const std::string f1 = encode("f(1)");
  // 64 characters, which is why the expected input below writes u64(64) in front of it.
  const std::string context(64, 'a');
  auto plain = canonical_token_digest(kDefinitionDigestDomain, *stream, runs, std::nullopt, SemanticSourceSide::after);
  auto with = canonical_token_digest(kDefinitionDigestDomain, *stream, runs, context, SemanticSourceSide::after);
  ASSERT_TRUE(plain && with);
  // The domain ends in a zero byte, then "c" marks a missing context. With one, "CD", its length
  // and its text take that place, so the two forms cannot give the same input.
  EXPECT_EQ(*plain, b3sum(std::string("quorl:rust-named-definition-tokens:v1") + '\0' + "c" + f1));
  EXPECT_EQ(*with, b3sum(std::string("quorl:rust-named-definition-tokens:v1") + '\0' + "CD" + u64(64) + context + f1));

  // Inherent and trait qualifiers of `impl Tr for f(1)` and `impl f(1)`.
  const rust::TreeRange tr_path{0, 1};  // `f` stands in for a trait path
  // Index 0 is `f`, so this range is the group "(1)" that follows it.
  const rust::TreeRange self_type{1, stream->size()};
  auto inherent = impl_qualifier_digest(*stream, {false, std::nullopt, self_type}, SemanticSourceSide::after);
  auto negative = impl_qualifier_digest(*stream, {true, tr_path, self_type}, SemanticSourceSide::after);
  ASSERT_TRUE(inherent && negative);
  // Tokenized on its own, "(1)" must encode like the same group taken from the middle of the
  // longer stream.
  const std::string group_one = encode("(1)");
  EXPECT_EQ(*inherent, b3sum(std::string("quorl:rust-impl-qualifier:v1") + '\0' + "inherent" + '\0' + group_one));
  // The '\x01' stands for the `true` passed as the first field. Trait path and self type are
  // encoded as separate runs, each with its own S and s, so the border between them stays visible.
  EXPECT_EQ(*negative, b3sum(std::string("quorl:rust-impl-qualifier:v1") + '\0' + "trait" + '\0' + '\x01' +
                             ("S" + ("I" + u64(1) + "f") + "s") + group_one));
}

}  // namespace encoding_test
}  // namespace
}  // namespace quorl::semantic
