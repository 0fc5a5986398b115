// Byte codecs: every decoder accepts exactly the text its encoder writes, so
// each value has one text form; UTF-8 validation refuses every ill-formed
// sequence and the lossy rendering replaces each maximal ill-formed subpart
// with one U+FFFD. The walk over UTF-8 agrees with both, one code point at a
// time; the unprintable set is the controls and the bidirectional
// formatting characters, nothing else.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.hpp"

namespace quorl {
namespace {
namespace encoding_test {

using namespace std::string_literals;

// Returns 256 bytes in which the byte at index i has the value i, so a codec that mishandles a
// single value, NUL included, shows up in one comparison.
std::string all_byte_values() {
  std::string s;
  // The counter is an int because a byte-sized one would wrap from 255 to 0 and never reach 256.
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// ---- hexadecimal ----

TEST(Hex, RoundTripsEveryByteValue) {
  const std::string bytes = all_byte_values();
  // Two digits per byte make 512 characters. The two substr checks pin both ends: bytes 00 01 02
  // and bytes fd fe ff.
  const std::string text = encoding::hex_lower(bytes);
  EXPECT_EQ(text.substr(0, 6), "000102");
  EXPECT_EQ(text.substr(text.size() - 6), "fdfeff");
  // 0xAB is negative where char is signed, so its digits come out right only if the byte is
  // treated as unsigned. 0x0C must keep its leading zero.
  EXPECT_EQ(encoding::hex_lower("\xAB\x0C"s), "ab0c");
  // The second argument is the number of bytes expected back, half the length of the text.
  auto back = encoding::hex_decode_exact(text, 256);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bytes);
}

TEST(Hex, RefusesWithTheFirstFaultInCheckOrder) {
  using encoding::HexFault;
  struct Case {
    std::string text;
    // Counted in decoded bytes, so the text passes the length check only when it holds exactly
    // twice as many.
    std::size_t byte_count;
    std::optional<HexFault> fault;  // nullopt: accepted
  };
  // Both kinds of fault are pinned, and so is their order. "abc" for 2 bytes has 3 characters
  // where 4 are needed. "zz" for 2 bytes is wrong in length and in digits, and must report the
  // length.
  const Case cases[] = {
      {"", 0, std::nullopt},
      {"00ff", 2, std::nullopt},
      {"00FF", 2, HexFault::Digit},  // uppercase is not canonical
      {"0g", 1, HexFault::Digit},
      {"0 ", 1, HexFault::Digit},
      {"abc", 2, HexFault::Length},
      {"abcdef", 2, HexFault::Length},
      // The length is judged before any digit.
      {"zz", 2, HexFault::Length},
      {"ABCDEF", 2, HexFault::Length},
      {"\xC3\xA9", 1, HexFault::Digit},  // two bytes, one character: counted in bytes
  };
  for (const Case& c : cases) {
    auto r = encoding::hex_decode_exact(c.text, c.byte_count);
    if (!c.fault) {
      EXPECT_TRUE(r) << c.text;
    } else {
      // Asserting here keeps error() from being read on a result that was accepted.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), *c.fault) << c.text;
    }
  }
}

TEST(Hex, AcceptsExactlyTheLowercaseDigitsInEitherPlace) {
  for (int c = 0; c < 256; ++c) {
    // The expected set is spelled out here on its own, without asking the codec, and leaves out
    // 'A' to 'F'.
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // The braces matter: they build a string of the two characters listed. With parentheses, '0'
    // would be taken as a count and give 48 copies of the second character.
    for (const std::string& text : {std::string{'0', static_cast<char>(c)}, std::string{static_cast<char>(c), '0'}}) {
      // A marker that no accepted text here can produce. One digit is always '0', so decoded
      // values are 0x00 to 0x0f or multiples of 16, and 0x5a is neither.
      unsigned char out = 0x5a;
      const std::optional<encoding::HexFault> fault = encoding::hex_decode_exact_into(text, &out, 1);
      // This form returns the fault itself, so an empty optional means success, the reverse of
      // testing the result of hex_decode_exact.
      EXPECT_EQ(!fault, digit) << c;
      if (fault) {
        // Each text has two characters for one byte, so its length is right and only the digit can
        // be at fault.
        EXPECT_EQ(*fault, encoding::HexFault::Digit) << c;
        EXPECT_EQ(out, 0x5a) << "a refused text wrote its output: " << c;
      } else {
        // Only digits are expected in this branch, so one comparison tells the two ranges apart:
        // '7' gives 7 and 'b' gives 1 + 10 = 11.
        const int value = c <= '9' ? c - '0' : c - 'a' + 10;
        // The leading '0' tells which place holds the tested digit: "0b" is 11 and "b0" is 11 << 4
        // = 176. When c is itself '0', both texts are "00" and either branch expects 0.
        EXPECT_EQ(out, text[0] == '0' ? value : value << 4) << c;
      }
    }
  }
}

// ---- Base64 ----

struct Vector {
  // Rows with NUL bytes use the s suffix, because a plain literal would be cut at the first NUL.
  std::string bytes;
  std::string standard;
  // The same digits as the standard form, with '-' for '+', '_' for '/', and no padding.
  std::string url;
};

// RFC 4648 section 10, plus bytes that reach the two alphabet-specific digits.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xEF\xBE"s, "++++", "----"},
    {"\xFF\xFF\xFF"s, "////", "____"},
    {"\xFB\xFF"s, "+/8=", "-_8"},
    {"\x00"s, "AA==", "AA"},
    {"\x00\x00\x00\x00"s, "AAAAAA==", "AAAAAA"},
};

// Runs each vector both ways through both alphabets. As an example, FB FF is the bits 111110
// 111111 1111, padded with two zero bits to the digits 62, 63 and 60: "+/8=" in the standard form
// and "-_8" in the URL form.
TEST(Base64, EncodesAndDecodesKnownVectors) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(encoding::base64_encode(v.bytes), v.standard);
    EXPECT_EQ(encoding::base64url_encode(v.bytes), v.url);
    auto standard = encoding::base64_decode(v.standard);
    // The streamed error() is evaluated only when the assertion fails, so it is never read from a
    // success.
    ASSERT_TRUE(standard) << v.standard << ": " << standard.error();
    EXPECT_EQ(*standard, v.bytes) << v.standard;
    auto url = encoding::base64url_decode(v.url);
    ASSERT_TRUE(url) << v.url << ": " << url.error();
    EXPECT_EQ(*url, v.bytes) << v.url;
  }
}

TEST(Base64, RoundTripsEveryLengthRemainder) {
  const std::string all = all_byte_values();
  // The lengths cover each remainder modulo 3 for short and long input: 254 leaves 2, 255 leaves 0
  // and 256 leaves 1. Zero covers empty input.
  for (std::size_t n : {0u, 1u, 2u, 3u, 254u, 255u, 256u}) {
    const std::string bytes = all.substr(0, n);
    // A refused decode turns into "?", which equals none of the inputs, so it fails the comparison
    // instead of reading a missing value.
    EXPECT_EQ(encoding::base64_decode(encoding::base64_encode(bytes)).value_or("?"), bytes) << n;
    EXPECT_EQ(encoding::base64url_decode(encoding::base64url_encode(bytes)).value_or("?"), bytes) << n;
  }
}

struct Refusal {
  std::string text;
  // Compared as exact text, so rewording a message in the decoder means changing these tables too.
  std::string reason;
};

TEST(Base64, StandardFormRefusesEveryOtherText) {
  // "Missing" means no '=' at all where some is needed, "incorrect" a wrong number of them at the
  // end, and "misplaced" a digit after one. One digit left over carries 6 bits, less than a byte,
  // hence "invalid length". In "Zh==" the digits are 011001 100001: the first 8 bits are "f" and
  // the remaining 0001 should be zero, as it is in "Zg==".
  const Refusal cases[] = {
      {"Zm9v Yg==", "invalid character"},
      {"Zm9vYg==\n", "invalid character"},
      {" Zm9v", "invalid character"},
      {"Zm-v", "invalid character"},  // URL-safe digit
      {"Zm_v", "invalid character"},
      {"Zm9\xC3\xA9", "invalid character"},
      {"Zm9vYg", "missing padding"},
      {"Zm9vYmE", "missing padding"},
      {"Zm9vYg=", "incorrect padding"},
      {"Zm9vYmE==", "incorrect padding"},
      {"Zm9v====", "incorrect padding"},
      {"=", "incorrect padding"},
      {"Zg==Zg==", "misplaced padding"},
      {"Z=9v", "misplaced padding"},
      {"Z===", "invalid length"},
      {"Zm9vY", "invalid length"},
      {"Zh==", "non-zero trailing bits"},  // "Zg==" is the one form of "f"
      {"Zm9=", "non-zero trailing bits"},  // "Zm8=" is the one form of "fo"
  };
  for (const Refusal& c : cases) {
    auto r = encoding::base64_decode(c.text);
    // The assertion ends the whole test at the first row that is accepted, so later rows go
    // unchecked until that one is mended.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

TEST(Base64, UrlSafeFormRefusesEveryOtherText) {
  // Any '=' is reported as unexpected, even in "Z=g", which the standard form would judge by its
  // place. A length that leaves 1 modulo 4, such as 5 or 1, cannot end on a whole byte. "Zh" has a
  // possible length and fails only on its leftover bits.
  const Refusal cases[] = {
      {"Zg==", "unexpected padding"},
      {"Zm8=", "unexpected padding"},
      {"Z=g", "unexpected padding"},
      {"Zm+v", "invalid character"},  // standard digit
      {"Zm/v", "invalid character"},
      {"Zm9v Yg", "invalid character"},
      {"Zm9vYg\n", "invalid character"},
      {"Zm9vY", "invalid length"},
      {"Z", "invalid length"},
      {"Zh", "non-zero trailing bits"},
      {"Zm9", "non-zero trailing bits"},
  };
  for (const Refusal& c : cases) {
    auto r = encoding::base64url_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

// ---- UTF-8 ----

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
  struct Case {
    // Failure messages print the name, since many of the byte strings cannot be shown as text.
    const char* name;
    std::string bytes;
    bool valid;
  };
  // Most rows sit in pairs on either side of a limit. The second byte has a narrower range after
  // E0, ED, F0 and F4: E0 9F BF would decode to 0x7FF, which fits in two bytes, so E0 A0 80 is the
  // first three-byte form allowed. Likewise ED 9F is accepted and ED A0 refused, and F4 8F is
  // accepted and F4 90 refused.
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII with NUL", "a\0b"s, true},
      {"smallest 2-byte", "\xC2\x80", true},
      {"largest 2-byte", "\xDF\xBF", true},
      {"smallest 3-byte", "\xE0\xA0\x80", true},
      {"just below surrogates", "\xED\x9F\xBF", true},
      {"just above surrogates", "\xEE\x80\x80", true},
      {"smallest 4-byte", "\xF0\x90\x80\x80", true},
      {"emoji", "\xF0\x9F\x98\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"overlong 2-byte NUL", "\xC0\x80", false},
      {"overlong 2-byte C1", "\xC1\xBF", false},
      {"overlong 3-byte", "\xE0\x80\x80", false},
      {"overlong 3-byte top", "\xE0\x9F\xBF", false},
      {"overlong 4-byte", "\xF0\x80\x80\x80", false},
      {"overlong 4-byte top", "\xF0\x8F\xBF\xBF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"FF", "\xFF", false},
      {"lone continuation", "\x80", false},
      {"truncated 2-byte", "\xC2", false},
      {"truncated 3-byte", "\xE2\x82", false},
      {"truncated 4-byte", "\xF0\x9F\x98", false},
      {"truncated after ASCII", "abc\xF0\x9F\x98", false},
      {"ASCII in place of continuation", "\xC2\x41", false},
      {"ASCII as third byte", "\xE2\x82\x41", false},
      {"valid then stray continuation", "\xC3\xA9\xA9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(encoding::utf8_valid(c.bytes), c.valid) << c.name;
}

TEST(Utf8, ValidityIsTheSameAtEveryPlaceInALongAsciiText) {
  // Long runs of ASCII are skipped a word at a time: a sequence (or a
  // single byte) anywhere in or after such a run, against every alignment,
  // is judged as it is alone.
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // No verdict here depends on the filler: a truncated sequence is ill-formed at the end of the
  // text and before a 'z' alike. DEL is the highest byte that still counts as ASCII.
  const Case cases[] = {
      {"2-byte", "\xC3\xA9", true},
      {"3-byte", "\xE2\x82\xAC", true},
      {"4-byte", "\xF0\x9F\x98\x80", true},
      {"DEL", "\x7F", true},
      {"lone continuation", "\x80", false},
      {"FF", "\xFF", false},
      {"overlong", "\xC0\x80", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"truncated 3-byte", "\xE2\x82", false},
      {"truncated 4-byte", "\xF0\x9F\x98", false},
  };
  // Zero to 17 filler bytes on each side put the sequence at each offset within an 8-byte word,
  // with up to two whole words before or after it. That makes 18 * 18 = 324 texts per row.
  for (const Case& c : cases)
    for (std::size_t before = 0; before <= 17; ++before)
      for (std::size_t after = 0; after <= 17; ++after) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'z');
        EXPECT_EQ(encoding::utf8_valid(text), c.valid) << c.name << " after " << before << " before " << after;
      }
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubpartOnce) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // A subpart is the longest run that could still begin a well-formed sequence. F0 9F 98 is one
  // such run and gives one replacement. A0 can never follow ED, so ED A0 80 gives three. In
  // "mixed", F1 80 80, E1 80 and C2 give one each. The literal "a\xFF" "b" is split because 'b' is
  // a hex digit and would otherwise extend the escape.
  const Case cases[] = {
      {"valid is unchanged", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"truncated 4-byte at end", "\xF0\x9F\x98", R},
      {"truncated 4-byte before ASCII", "\xF0\x9F\x98x", R + "x"},
      {"overlong lead and its continuation", "\xE0\x80", R + R},
      {"FF", "\xFF", R},
      {"FF between ASCII", "a\xFF" "b", "a" + R + "b"},
      {"C0 never leads", "\xC0\xAF", R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated then valid", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      {"two continuations", "\x80\x80", R + R},
      // The example of the Unicode Standard, chapter 3 (U+FFFD substitution).
      {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const Case& c : cases) {
    const std::string out = encoding::utf8_lossy(c.bytes);
    EXPECT_EQ(out, c.expected) << c.name;
    // The output must be well-formed whatever the input was.
    EXPECT_TRUE(encoding::utf8_valid(out)) << c.name;
  }
}

TEST(Utf8, CharAtDecodesOneCodePointOrTheSpanOfOneReplacement) {
  constexpr char32_t R = encoding::kReplacementCharacter;
  struct Case {
    const char* name;
    std::string bytes;
    // A byte offset, not a count of characters.
    std::size_t at;
    char32_t code_point;
    // How far a walk must step: the whole sequence, or the ill-formed bytes that one replacement
    // stands for.
    std::size_t length;
    // Needed next to the code point, because the text EF BF BD decodes properly to U+FFFD and
    // would otherwise look like a fault.
    bool well_formed;
  };
  // Well-formed rows check the arithmetic as well as the length: C3 A9 is (3 << 6) | 0x29 = 0xE9.
  // Rows with a nonzero offset show that earlier bytes are not looked at again, so the A9 after a
  // whole C3 A9 counts as a stray.
  const Case cases[] = {
      // Every length, at both ends of its range.
      {"NUL", "\0"s, 0, 0x0, 1, true},
      {"largest 1-byte", "\x7F", 0, 0x7F, 1, true},
      {"smallest 2-byte", "\xC2\x80", 0, 0x80, 2, true},
      {"largest 2-byte", "\xDF\xBF", 0, 0x7FF, 2, true},
      {"smallest 3-byte", "\xE0\xA0\x80", 0, 0x800, 3, true},
      {"just below surrogates", "\xED\x9F\xBF", 0, 0xD7FF, 3, true},
      {"just above surrogates", "\xEE\x80\x80", 0, 0xE000, 3, true},
      {"largest 3-byte", "\xEF\xBF\xBF", 0, 0xFFFF, 3, true},
      {"smallest 4-byte", "\xF0\x90\x80\x80", 0, 0x10000, 4, true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, true},
      {"mid-text, the rest ignored", "a\xC3\xA9\xFF", 1, 0xE9, 2, true},
      {"U+FFFD itself is well-formed", "\xEF\xBF\xBD", 0, 0xFFFD, 3, true},
      // Overlong forms: the lead alone, or the lead and the first byte out of bounds.
      {"overlong 2-byte NUL", "\xC0\x80", 0, R, 1, false},
      {"overlong 2-byte C1", "\xC1\xBF", 0, R, 1, false},
      {"overlong 3-byte", "\xE0\x9F\xBF", 0, R, 1, false},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF", 0, R, 1, false},
      // Surrogates and values above U+10FFFF.
      {"high surrogate", "\xED\xA0\x80", 0, R, 1, false},
      {"low surrogate", "\xED\xBF\xBF", 0, R, 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, R, 1, false},
      {"F5 lead", "\xF5\x80\x80\x80", 0, R, 1, false},
      {"FF", "\xFF", 0, R, 1, false},
      // Truncated sequences cover what they hold.
      {"truncated 2-byte", "\xC3", 0, R, 1, false},
      {"truncated 3-byte", "\xE2\x82", 0, R, 2, false},
      {"truncated 4-byte", "\xF0\x9F\x98", 0, R, 3, false},
      {"truncated before ASCII", "\xF0\x9F\x98x", 0, R, 3, false},
      {"truncated before a lead", "\xE2\x82\xE2\x82\xAC", 0, R, 2, false},
      {"ASCII as third byte", "\xE2\x82\x41", 0, R, 2, false},
      // Stray continuation bytes stand alone.
      {"lone continuation", "\x80", 0, R, 1, false},
      {"continuation after a whole sequence", "\xC3\xA9\xA9", 2, R, 1, false},
      {"largest continuation", "\xBF\x80", 0, R, 1, false},
  };
  for (const Case& c : cases) {
    const encoding::Utf8Char got = encoding::utf8_char_at(c.bytes, c.at);
    EXPECT_EQ(got.code_point, c.code_point) << c.name;
    EXPECT_EQ(got.length, c.length) << c.name;
    EXPECT_EQ(got.well_formed, c.well_formed) << c.name;
  }
}

TEST(Utf8, EveryScalarValueRoundTripsInItsShortestForm) {
  // The counter is 32 bits wide, so it passes 0x10FFFF and the loop ends.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no UTF-8 form, so they are left out of the round trip.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string bytes;
    encoding::append_utf8(bytes, cp);
    // One to four bytes carry 7, 11, 16 and 21 bits, which gives the limits 0x80, 0x800 and
    // 0x10000.
    const std::size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // Assertions stop at the first bad value rather than reporting over a million of them. The
    // cast makes the code point print as a hex number.
    ASSERT_EQ(bytes.size(), shortest) << std::hex << static_cast<std::uint32_t>(cp);
    const encoding::Utf8Char got = encoding::utf8_char_at(bytes, 0);
    ASSERT_TRUE(got.well_formed) << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(got.code_point, cp);
    ASSERT_EQ(got.length, shortest) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Utf8, AWalkByCharAtSeesTheLossyForm) {
  // Every pair of byte values after a valid prefix, and every byte value
  // before and after each kind of sequence: stepping by the decoded length
  // visits each byte once and re-encodes to exactly the lossy text.
  std::vector<std::string> texts;
  // The leading "x" means that each pair is decoded at a nonzero offset.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) texts.push_back("x" + std::string{static_cast<char>(a), static_cast<char>(b)});
  // The added byte may break or complete what it touches: after E2 82 the byte AC makes a whole
  // sequence, while nothing can repair ED A0.
  for (int a = 0; a < 256; ++a)
    for (const char* tail : {"\xE2\x82", "\xF0\x9F\x98\x80", "\xED\xA0"})
      texts.push_back(std::string{static_cast<char>(a)} + tail + std::string{static_cast<char>(a)});
  for (const std::string& text : texts) {
    std::string walked;
    bool all_well_formed = true;
    // The loop header has no step of its own. The position moves only by the decoded length.
    for (std::size_t i = 0; i < text.size();) {
      const encoding::Utf8Char c = encoding::utf8_char_at(text, i);
      // A length of zero would loop forever, and one past the end would claim bytes that do not
      // exist, so both are ruled out before the step.
      ASSERT_GE(c.length, 1u);
      ASSERT_LE(i + c.length, text.size());
      all_well_formed = all_well_formed && c.well_formed;
      // For an ill-formed span the code point is U+FFFD, so this appends the same three bytes as
      // the lossy rendering.
      encoding::append_utf8(walked, c.code_point);
      i += c.length;
    }
    ASSERT_EQ(walked, encoding::utf8_lossy(text)) << encoding::hex_lower(text);
    // A single ill-formed step must make the whole text invalid, and a text without one must be
    // valid.
    ASSERT_EQ(all_well_formed, encoding::utf8_valid(text)) << encoding::hex_lower(text);
  }
}

TEST(Utf8, ContinuationBytesAreExactly80ToBF) {
  // The expectation uses the int, because the char passed in may be negative from 0x80 up.
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(encoding::utf8_continuation(static_cast<char>(b)), b >= 0x80 && b <= 0xBF) << b;
}

// ---- what shows as itself ----

TEST(Printable, ControlsAndBidirectionalFormattingAreTheUnprintableSet) {
  struct Case {
    const char* name;
    char32_t cp;
    bool control;
    // Wider than control: each control row is unprintable too, while the bidirectional rows are
    // unprintable without being controls.
    bool unprintable;
  };
  // Each range is pinned by its edges and their neighbours: 0x1F and 0x20, 0x9F and 0xA0, 0x202E
  // and 0x202F, 0x2069 and 0x206A. Being invisible is not enough to be in the set, as the zero
  // width joiner and invisible plus show.
  const Case cases[] = {
      {"NUL", 0x00, true, true},
      {"tab", 0x09, true, true},
      {"line feed", 0x0A, true, true},
      {"escape", 0x1B, true, true},
      {"unit separator", 0x1F, true, true},
      {"space", 0x20, false, false},
      {"tilde", 0x7E, false, false},
      {"DEL", 0x7F, true, true},
      {"first C1", 0x80, true, true},
      {"next line", 0x85, true, true},
      {"CSI", 0x9B, true, true},
      {"last C1", 0x9F, true, true},
      {"no-break space", 0xA0, false, false},
      {"e acute", 0xE9, false, false},
      {"Arabic letter mark", 0x061C, false, true},
      {"Arabic letter before it", 0x061B, false, false},
      {"zero width joiner", 0x200D, false, false},
      {"left-to-right mark", 0x200E, false, true},
      {"right-to-left mark", 0x200F, false, true},
      {"hyphen after the marks", 0x2010, false, false},
      {"paragraph separator", 0x2029, false, false},
      {"left-to-right embedding", 0x202A, false, true},
      {"pop directional formatting", 0x202C, false, true},
      {"right-to-left override", 0x202E, false, true},
      {"narrow no-break space", 0x202F, false, false},
      {"invisible plus", 0x2064, false, false},
      {"left-to-right isolate", 0x2066, false, true},
      {"first strong isolate", 0x2068, false, true},
      {"pop directional isolate", 0x2069, false, true},
      {"inhibit symmetric swapping", 0x206A, false, false},
      {"check mark", 0x2713, false, false},
      {"replacement character", 0xFFFD, false, false},
      {"emoji", 0x1F600, false, false},
      {"U+10FFFF", 0x10FFFF, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoding::is_control(c.cp), c.control) << c.name;
    EXPECT_EQ(encoding::is_unprintable(c.cp), c.unprintable) << c.name;
  }
}

TEST(Printable, CodePointEscapeIsLowerCaseHexWithoutLeadingZeros) {
  // Zero still gives one digit. The last row is no code point at all, which shows that the value
  // is written without a range check, up to eight digits.
  const std::pair<char32_t, std::string> rows[] = {
      {0x0, "\\u{0}"},       {0x1B, "\\u{1b}"},         {0x7F, "\\u{7f}"},
      {0x202E, "\\u{202e}"}, {0x10FFFF, "\\u{10ffff}"}, {0xFFFFFFFF, "\\u{ffffffff}"},
  };
  for (const auto& [cp, text] : rows) {
    // Starting from "x" proves that the function appends and leaves earlier text alone.
    std::string out = "x";
    encoding::append_code_point_escape(out, cp);
    EXPECT_EQ(out, "x" + text);
  }
}

}  // namespace encoding_test
}  // namespace
}  // namespace quorl
