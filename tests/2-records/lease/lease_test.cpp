// Leases: golden canonical bytes and identities, byte-for-byte round trips,
// and the strict decoder's exact message for each kind of damaged input.
#include <gtest/gtest.h>

#include <string>

#include "error/error.hpp"
#include "lease/lease.hpp"
#include "support/bytes.hpp"
#include "support/records.hpp"

namespace quorl {
namespace {
namespace lease_test {

using lease::Lease;
using lease::LeaseMode;
using lease::LeaseScope;
using lease::LeaseScopeKind;
using test::decode_outcome;
using test::typed;
using test::unhex;

// Sixteen different byte values, so a nonce written reversed or out of place changes the golden
// bytes. kNonceHex spells the same sixteen bytes, and the two must change together.
const lease::Nonce kNonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// The trailing space only separates fields for the reader. The pieces are joined into one string
// for unhex, and the expected sizes below count no byte for it.
const std::string kNonceHex = "000102030405060708090a0b0c0d0e0f ";
// Sixty-four hex digits are 32 bytes of 0x11, the digest that the golden bytes expect from kActor.
const std::string kActorHex = std::string(64, '1') + " ";
const std::string kRunHex = std::string(64, '2') + " ";

// Actor and Run get different fill bytes, so an encoding that swapped the two fields would fail
// the byte comparison.
const history::ActorId kActor = typed<history::ActorId>(0x11);
const history::RunId kRun = typed<history::RunId>(0x22);

// The identities were computed outside the program over the same bytes:
//   { printf 'quorl:lease:v1\0'; printf '<hex>' | xxd -r -p; } | b3sum --no-names
TEST(Lease, GoldenBytesAndIdentities) {
  // Every Lease here shares an 80-byte head: nonce 16, Actor 32, Run 32. Then come mode (1), scope
  // kind (1), path length (4), path, seconds (8) and nanoseconds (4), so the size is 98 plus the
  // path length: 108 for "src/lib/io", 99 for "a", 98 for the root prefix.
  struct Case {
    LeaseMode mode;
    LeaseScope scope;
    history::Timestamp expiry;
    std::string hex;  // after nonce, Actor and Run
    std::size_t size;
    std::string id;
  } cases[] = {
      {LeaseMode::Exclusive, {LeaseScopeKind::Prefix, "src/lib/io"}, {1700000000, 123456789},
       "02 02 0000000a 7372632f6c69622f696f 000000006553f100 075bcd15", 108,
       "lease:v1:b3:e989d52e71c1d53e1ed10bcde434b8032e6049b0dc9f1638f17ce180808960f4"},
      // Seconds are two's complement: -1 is all ones.
      {LeaseMode::Advisory, {LeaseScopeKind::Exact, "a"}, {-1, 999999999},
       "01 01 00000001 61 ffffffffffffffff 3b9ac9ff", 99,
       "lease:v1:b3:316ac632c69448817c14b7ed5cf21901145f7defcb0d603bc9f5abeaca4001d0"},
      // The root prefix: the smallest Lease.
      {LeaseMode::Exclusive, {LeaseScopeKind::Prefix, ""}, {0, 0},
       "02 02 00000000 0000000000000000 00000000", 98,
       "lease:v1:b3:dc650db9d01a5a9921f936eb55d7b1707c9e237c12bfbf6b82e635690b7c36fa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto made = Lease::make(kNonce, kActor, kRun, c.mode, c.scope, c.expiry);
    // A failed ASSERT leaves the whole test, so the remaining cases do not run. It is needed
    // because the lines below read the value through made.
    ASSERT_TRUE(made) << made.error().message();
    const std::string bytes = made->encode_canonical();
    // The expected bytes are written by hand rather than taken from the decoder, so an encoder and
    // a decoder that share one mistake still fail here.
    EXPECT_EQ(bytes, unhex(kNonceHex + kActorHex + kRunHex + c.hex));
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(made->id().to_string(), c.id);

    auto decoded = Lease::decode_canonical(bytes);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, *made);
    EXPECT_EQ(decoded->encode_canonical(), bytes);
    EXPECT_EQ(decoded->id(), made->id());
  }
}

// LeaseScope can be filled by brace initialization, which runs none of the checks its factories
// make. Lease::make therefore has to validate the scope again, and it reports the same reason that
// LeaseScope::exact("") gives.
TEST(Lease, ConstructorChecksAScopeBuiltWithoutItsConstructor) {
  auto made = Lease::make(kNonce, kActor, kRun, LeaseMode::Advisory, LeaseScope{LeaseScopeKind::Exact, ""}, {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "invalid argument: invalid Lease scope: Exact scope path must not be empty");
}

TEST(Lease, DecoderRefusesDamagedInputWithItsExactMessage) {
  // A valid 108-byte Lease: path "src/lib/io" at 86..95, seconds at 96, nanoseconds at 104.
  const std::string good = unhex(kNonceHex + kActorHex + kRunHex +
                                 "02 02 0000000a 7372632f6c69622f696f 000000006553f100 075bcd15");
  // Overwrites bytes in a copy of good. The replacement is as long as what it covers, so later
  // offsets stay valid: patched(80, "03") changes just the mode byte, and patched(104, "3b9aca00")
  // changes the four nanosecond bytes.
  auto patched = [&](std::size_t offset, const std::string& hex) {
    std::string b = good;
    const std::string bytes = unhex(hex);
    return b.replace(offset, bytes.size(), bytes);
  };
  // The head for payloads whose tail is written by hand, needed when the scope length differs from
  // the 10 bytes in good.
  const std::string fixed = unhex(kNonceHex + kActorHex + kRunHex);  // the first 80 bytes
  // This prefix goes around every refusal, including those from the Timestamp and scope checks,
  // which keep their own "invalid argument: " inside it.
  const std::string wrapped = "object format is unsupported: invalid Lease object: ";
  // The cuts end inside the field they name: 47 bytes stop one short of the end of Actor at 48,
  // and 85 stop one short of the end of the scope length at 86. Patching byte 86 to 2f turns the
  // path into "/rc/lib/io".
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;  // inside "invalid Lease object: {}"
  } cases[] = {
      {"empty", "", "truncated Lease nonce"},
      {"15 bytes", good.substr(0, 15), "truncated Lease nonce"},
      {"cut in Actor", good.substr(0, 47), "truncated Lease Actor digest"},
      {"cut in Run", good.substr(0, 79), "truncated Lease Run digest"},
      {"no mode", good.substr(0, 80), "truncated Lease mode"},
      {"mode 0", patched(80, "00"), "unknown Lease mode code 0"},
      {"mode 3", patched(80, "03"), "unknown Lease mode code 3"},
      {"no scope kind", good.substr(0, 81), "truncated Lease scope kind"},
      {"scope kind 0", patched(81, "00"), "unknown Lease scope kind code 0"},
      {"scope kind 3", patched(81, "03"), "unknown Lease scope kind code 3"},
      {"cut in scope length", good.substr(0, 85), "truncated Lease scope length"},
      // The length is judged before any path byte is read.
      {"scope length 4097", fixed + unhex("02 02 00001001"), "Lease scope is 4097 bytes; maximum is 4096"},
      {"scope length 2^32-1", fixed + unhex("02 02 ffffffff"), "Lease scope is 4294967295 bytes; maximum is 4096"},
      {"cut in scope", good.substr(0, 90), "truncated Lease scope"},
      {"cut in seconds", good.substr(0, 100), "truncated Lease initial expiry seconds"},
      {"cut in nanoseconds", good.substr(0, 107), "truncated Lease initial expiry nanoseconds"},
      {"trailing byte", good + '\0', "trailing bytes after canonical Lease payload"},
      // All reads come before the semantic checks.
      {"trailing byte after an invalid scope", fixed + unhex("02 01 00000000 0000000000000000 00000000 00"),
       "trailing bytes after canonical Lease payload"},
      {"nanoseconds 10^9", patched(104, "3b9aca00"),
       "invalid argument: Timestamp nanoseconds must be less than 1,000,000,000"},
      {"nanoseconds 2^32-1", patched(104, "ffffffff"),
       "invalid argument: Timestamp nanoseconds must be less than 1,000,000,000"},
      {"empty Exact scope", fixed + unhex("02 01 00000000 0000000000000000 00000000"),
       "invalid argument: invalid Lease scope: Exact scope path must not be empty"},
      {"absolute scope", patched(86, "2f"), "invalid argument: invalid Lease scope: path must be repository-relative"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_outcome<Lease>(c.bytes), wrapped + c.reason) << c.name;
}

}  // namespace lease_test
}  // namespace
}  // namespace quorl
