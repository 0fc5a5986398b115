// The removal request, result and marker as exact bytes, every refusal of
// their decoders with its text, and the reserved names in `tmp`.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/digest.hpp"
#include "support/bytes.hpp"
#include "workspace/removal_format/removal_format.hpp"

namespace quorl::workspace {
namespace {
namespace removal_format_test {

WorkspaceId workspace(std::uint8_t byte) { return WorkspaceId{quorl::test::nonce(byte)}; }

// The initializer order is not the wire order: here the flags come last, on the wire they follow
// the ID. Device and inode are made of eight different bytes, so a wrong byte order or a swap of
// the two is visible in the encoding.
WorkspaceRemovalRequest sample_request() {
  return {workspace(0xa1), 0x0102030405060708, 0xf0e0d0c0b0a09080, object::EntryKind::Directory,
          WorkspaceRemovalOrigin::LegacyPending, true, false};
}

// Takes its string by value, so the caller's good image is untouched and calls can be nested to
// damage several fields of one copy. `at` must lie inside the string, as indexing does not check
// it.
std::string with_byte(std::string bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = static_cast<char>(value);
  return bytes;
}

TEST(WorkspaceRemovalRequest, EncodesTheWireLayout) {
  const std::string bytes = encode_workspace_removal_request(sample_request());
  // version | id | force | abandon | origin | device | inode | kind: the
  // flags come before the origin on the wire.
  EXPECT_EQ(bytes, quorl::test::unhex("01 a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1 01 00 02 0102030405060708 f0e0d0c0b0a09080 02"));
  // The layout adds up to 1 + 16 + 1 + 1 + 1 + 8 + 8 + 1 = 37 bytes.
  EXPECT_EQ(bytes.size(), kWorkspaceRemovalRequestBytes);
}

TEST(WorkspaceRemovalRequest, EveryFieldRoundTrips) {
  // Zero, one, the top bit alone and all ones cover the ends of an unsigned 64-bit field; a detour
  // through a signed or narrower type would lose some of them.
  for (std::uint64_t number : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x8000000000000000},
                               ~std::uint64_t{0}}) {
    for (auto kind : {object::EntryKind::File, object::EntryKind::Directory, object::EntryKind::Symlink}) {
      for (auto origin : {WorkspaceRemovalOrigin::Container, WorkspaceRemovalOrigin::LegacyPending,
                          WorkspaceRemovalOrigin::LegacyDeleting}) {
        // The pair of abandon without force is left out because the decoder refuses it; the
        // damaged-field test below holds that case.
        for (auto [force, abandon] : {std::pair{false, false}, {true, false}, {true, true}}) {
          // Device and inode are complements, so they differ in every bit and a decoder that mixed
          // them up could not pass. The loops make 4 * 3 * 3 * 3 = 108 requests.
          const WorkspaceRemovalRequest request{workspace(0x5c), number, ~number, kind, origin, force, abandon};
          auto decoded = decode_workspace_removal_request(encode_workspace_removal_request(request));
          ASSERT_TRUE(decoded.has_value()) << decoded.error();
          EXPECT_EQ(*decoded, request);
        }
      }
    }
  }
}

TEST(WorkspaceRemovalRequest, RefusesEachDamagedField) {
  const std::string good = encode_workspace_removal_request(sample_request());
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  // The offsets follow the wire layout: version at 0, ID at 1 to 16, force at 17, abandon at 18,
  // origin at 19, device at 20, inode at 28 and kind at 36. Any device, inode or ID bytes are
  // legal, so those fields have no row. For origin and kind the codes just below and just above
  // the legal range 1 to 3 are tried.
  const Case cases[] = {
      {"36 bytes", good.substr(0, 36), "Workspace removal request must contain exactly 37 bytes"},
      {"38 bytes", good + '\0', "Workspace removal request must contain exactly 37 bytes"},
      {"empty", "", "Workspace removal request must contain exactly 37 bytes"},
      {"version 0", with_byte(good, 0, 0), "unsupported Workspace removal request version 0"},
      {"version 2", with_byte(good, 0, 2), "unsupported Workspace removal request version 2"},
      {"force 2", with_byte(good, 17, 2), "Workspace removal force flag must be zero or one"},
      {"abandon 2", with_byte(good, 18, 2), "Workspace removal abandon flag must be zero or one"},
      {"abandon without force", with_byte(with_byte(good, 17, 0), 18, 1),
       "Workspace abandonment request must also be forced"},
      {"origin 0", with_byte(good, 19, 0), "unsupported Workspace removal origin code 0"},
      {"origin 4", with_byte(good, 19, 4), "unsupported Workspace removal origin code 4"},
      {"kind 0", with_byte(good, 36, 0), "invalid Tree object: unknown entry kind code 0"},
      {"kind 4", with_byte(good, 36, 4), "invalid Tree object: unknown entry kind code 4"},
      // The first fault in layout order is the one reported.
      {"version and kind", with_byte(with_byte(good, 0, 9), 36, 9), "unsupported Workspace removal request version 9"},
      {"force and origin", with_byte(with_byte(good, 17, 7), 19, 9), "Workspace removal force flag must be zero or one"},
      {"abandon rule before origin", with_byte(with_byte(with_byte(good, 17, 0), 18, 1), 19, 0),
       "Workspace abandonment request must also be forced"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_workspace_removal_request(c.bytes);
    // Must stop the test here, since an accepted image has no error for the next line to read.
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error(), c.reason) << c.what;
  }
}

TEST(WorkspaceRemovalResult, EncodesForcedForForceOrAbandon) {
  WorkspaceRemovalRequest request = sample_request();
  // The sample is forced, so the flag is cleared first to obtain the plain case.
  request.force = false;
  // The receipt is version, ID, removed, forced. The encoder writes removed as 01 whatever the
  // request says, since a result stands for a completed removal; only the last byte follows the
  // flags.
  EXPECT_EQ(encode_workspace_removal_result(request), quorl::test::unhex("01 a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1 01 00"));
  request.force = true;
  EXPECT_EQ(encode_workspace_removal_result(request), quorl::test::unhex("01 a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1 01 01"));
  // Force stays set, so both flags are on, and the byte must still be exactly one; a sum of the
  // two would give 2, which the checker refuses.
  request.abandon = true;
  const std::string abandoned = encode_workspace_removal_result(request);
  EXPECT_EQ(abandoned.size(), kWorkspaceRemovalResultBytes);
  EXPECT_EQ(static_cast<std::uint8_t>(abandoned[18]), 1);
  // The checker is given the same request that produced the bytes, as it compares the receipt with
  // the request besides decoding it.
  auto checked = check_workspace_removal_result(abandoned, request);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(*checked, (WorkspaceRemovalResult{request.workspace_id, true}));
}

TEST(WorkspaceRemovalResult, RefusesEachDamagedFieldAndAnotherRequest) {
  // Two requests for the same Workspace that differ in force alone, so that a mismatch between
  // them can come from nothing but the forced flag.
  const WorkspaceRemovalRequest forced = sample_request();
  WorkspaceRemovalRequest guarded = forced;
  guarded.force = false;
  const std::string good = encode_workspace_removal_result(forced);
  struct Case {
    const char* what;
    std::string bytes;
    // The request the receipt is held against; the bytes alone do not decide the outcome.
    WorkspaceRemovalRequest request;
    std::string reason;
  };
  // One text serves three disagreements: a forced flag too low, a forced flag too high and a
  // different Workspace. In those rows the receipt is well formed by itself.
  const std::string mismatch = "Workspace removal receipt does not match its canonical request";
  WorkspaceRemovalRequest other_workspace = forced;
  other_workspace.workspace_id = workspace(0xa2);
  // Offsets in the 19 bytes are version at 0, ID at 1 to 16, removed at 17 and forced at 18. The
  // rows move from length to version, flags and removed=false, and then to the comparison with the
  // request, which needs a receipt that has passed the rest.
  const Case cases[] = {
      {"18 bytes", good.substr(0, 18), forced, "Workspace removal result must contain exactly 19 bytes"},
      {"20 bytes", good + '\x01', forced, "Workspace removal result must contain exactly 19 bytes"},
      {"version 2", with_byte(good, 0, 2), forced, "unsupported Workspace removal result version 2"},
      {"removed 2", with_byte(good, 17, 2), forced, "Workspace removal result removed flag must be zero or one"},
      {"forced 2", with_byte(good, 18, 2), forced, "Workspace removal result forced flag must be zero or one"},
      // Both flags are judged as flags before removed=false is refused.
      {"removed 0, forced 3", with_byte(with_byte(good, 17, 0), 18, 3), forced,
       "Workspace removal result forced flag must be zero or one"},
      {"removed 0", with_byte(good, 17, 0), forced, "completed Workspace removal result must report removed=true"},
      {"not forced for a forced request", with_byte(good, 18, 0), forced, mismatch},
      {"forced for a guarded request", good, guarded, mismatch},
      {"another Workspace", good, other_workspace, mismatch},
  };
  for (const Case& c : cases) {
    auto checked = check_workspace_removal_result(c.bytes, c.request);
    ASSERT_FALSE(checked.has_value()) << c.what;
    EXPECT_EQ(checked.error(), c.reason) << c.what;
  }
}

TEST(WorkspaceRemovalMarker, EncodesMagicVersionReceiptAndChecksum) {
  const WorkspaceRemovalMarker marker{quorl::test::filled(0x11), quorl::test::filled(0x22)};
  const std::string bytes = encode_workspace_removal_marker(marker);
  ASSERT_EQ(bytes.size(), kWorkspaceRemovalMarkerBytes);
  // The head is 8 bytes of magic, 1 of version and two digests of 32, which makes 73; with the
  // checksum of 32 the marker has 105 bytes. The different fill bytes reveal a swap of operation
  // ID and request digest.
  const std::string head = "QUORLWRM" + quorl::test::unhex("01") + quorl::test::raw(0x11) + quorl::test::raw(0x22);
  EXPECT_EQ(bytes.substr(0, 73), head);
  // The checksum is computed here from the literal domain string and the literal head, not taken
  // from the encoder, so a changed domain or a field left out of the hash fails the test.
  const digest::Digest sum = digest::Hasher::with_domain("quorl:workspace-remove-marker:v1").update(head).finish();
  EXPECT_EQ(bytes.substr(73), std::string(reinterpret_cast<const char*>(sum.data()), sum.size()));
  auto decoded = decode_workspace_removal_marker(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, marker);
}

TEST(WorkspaceRemovalMarker, RefusesEachDamagedField) {
  const std::string good = encode_workspace_removal_marker({quorl::test::filled(0x11), quorl::test::filled(0x22)});
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  // None of the damaged images is sealed again. Magic and version still give their own reasons,
  // which shows they are judged before the checksum. Bytes 9 and 72 are the first and last of the
  // two digests, so the checksum is seen to cover both ends; a digest has no illegal value of its
  // own, and the checksum is what reveals such damage.
  const Case cases[] = {
      {"104 bytes", good.substr(0, 104), "Workspace removal marker must contain exactly 105 bytes"},
      {"106 bytes", good + 'x', "Workspace removal marker must contain exactly 105 bytes"},
      {"magic", with_byte(good, 7, 'X'), "Workspace removal marker has the wrong magic"},
      {"version", with_byte(good, 8, 2), "unsupported Workspace removal marker version 2"},
      {"operation ID", with_byte(good, 9, 0x12), "Workspace removal marker checksum does not match its contents"},
      {"request digest", with_byte(good, 72, 0x23), "Workspace removal marker checksum does not match its contents"},
      {"checksum", with_byte(good, 104, static_cast<std::uint8_t>(good[104] ^ 1)),
       "Workspace removal marker checksum does not match its contents"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_workspace_removal_marker(c.bytes);
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error(), c.reason) << c.what;
  }
}

TEST(WorkspaceRemovalNames, ReservedNamesHaveTheirExactForms) {
  const WorkspaceId id = workspace(0xab);
  const digest::Digest operation = quorl::test::filled(0x0c);
  const std::string w_hex = "abababababababababababababababab";
  std::string o;
  // A byte of 0c must be printed with its leading zero, so 32 bytes give 64 digits; a printer that
  // dropped the zero would give 32.
  for (int i = 0; i < 32; ++i) o += "0c";
  struct Case {
    std::string name;
    std::string expected;
    std::size_t length;
  };
  // The lengths are written out as a second check on the names. For the pending name they add up
  // as 26 for the prefix, 32 for the Workspace, 1 for the dash and 64 for the operation, 123 in
  // all. The two shorter forms at the end carry a Workspace and no operation.
  const Case cases[] = {
      {workspace_removal_pending_name(id, operation), ".workspace-remove-pending-" + w_hex + "-" + o, 123},
      {workspace_removal_deleting_name(id, operation), ".workspace-remove-deleting-" + w_hex + "-" + o, 124},
      {workspace_removal_committed_name(operation), ".workspace-remove-committed-" + o, 92},
      {workspace_removal_marker_stage_name(operation), ".workspace-remove-marker-stage-" + o, 95},
      {pending_name(id), ".remove-pending-" + w_hex, 48},
      {deleting_name(id), ".remove-deleting-" + w_hex, 49},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, c.expected);
    EXPECT_EQ(c.name.size(), c.length) << c.expected;
  }
  // The first argument is the control directory; the helper adds `tmp` itself, so callers must not
  // pass a path that already ends in it.
  EXPECT_EQ(workspace_temporary_entry_path("/r/.quorl", "x"), "/r/.quorl/tmp/x");
  EXPECT_EQ(workspace_pending_path("/r/.quorl", id), "/r/.quorl/tmp/.remove-pending-" + w_hex);
  EXPECT_EQ(workspace_deleting_path("/r/.quorl", id), "/r/.quorl/tmp/.remove-deleting-" + w_hex);
}

// The operation is read back from exactly the three names that carry it
// with a Workspace or alone; a name of another shape, or one a digit off,
// carries none.
TEST(WorkspaceRemovalNames, TheOperationIsReadBackOnlyFromAWellFormedName) {
  const WorkspaceId id = workspace(0xab);
  const digest::Digest operation = quorl::test::filled(0x0c);
  const std::string pending = workspace_removal_pending_name(id, operation);
  const std::string deleting = workspace_removal_deleting_name(id, operation);
  const std::string committed = workspace_removal_committed_name(operation);
  for (const std::string& name : {pending, deleting, committed})
    EXPECT_EQ(workspace_removal_operation_of(name), operation) << name;
  std::string dashless = deleting;
  // Index 27 + 32 = 59 is the dash between the two IDs. A hex digit in its place keeps the length
  // and leaves nothing but hex after the prefix, so a reader that checked length and digits but
  // not the separator would be caught.
  dashless[std::string(".workspace-remove-deleting-").size() + 32] = '0';
  std::string upper = pending;
  // The last digit is already `c`, so this changes the case and not the value. Accepting it would
  // let two names stand for one operation.
  upper.back() = 'C';
  // The stage name does contain an operation but is not one of the forms that are read back. The
  // others are a digit too long or too short, lack the dash, hold characters outside lower-case
  // hex, or have nothing after the prefix.
  const std::string others[] = {
      workspace_removal_marker_stage_name(operation),
      pending_name(id),
      deleting_name(id),
      committed + "0",
      committed.substr(0, committed.size() - 1),
      deleting.substr(0, deleting.size() - 1),
      dashless,
      upper,
      ".workspace-remove-pending-" + std::string(32, 'g') + "-" + std::string(64, '0'),
      ".workspace-remove-committed-",
      "restore-journal-" + std::string(64, '0'),
  };
  // A refusal is an empty optional and not an error, so a scan over mixed names can pass over such
  // entries.
  for (const std::string& name : others) EXPECT_EQ(workspace_removal_operation_of(name), std::nullopt) << name;
}

}  // namespace removal_format_test
}  // namespace
}  // namespace quorl::workspace
