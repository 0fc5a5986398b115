// The restore journal's exact bytes in both versions, every refusal of its
// decoder with its text, the idempotency key rule, the reserved names of a
// restore and the check binding a journal to its names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/encoding.hpp"
#include "capture_policy/capture_policy.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"
#include "workspace/restore_journal/journal.hpp"
#include "workspace/restore_journal/journal_fixture.hpp"

namespace quorl::workspace {
namespace {
namespace journal_test {

using quorl::test::be16;
using quorl::test::be32;
using quorl::test::be64;
using quorl::test::raw;

std::string digest_bytes(const digest::Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

// The fields of the sample keyed journal as the layout places them, so that
// one case can change one field and the bytes are sealed again.
struct Fields {
  std::string magic{kRestoreJournalMagic};
  std::string version = be16(2);
  // Workspace, Run, checkpoint, capture policy and request digest take 16 + 4 * 32 = 144 bytes,
  // from offset 10 up to 154. They are present in both versions.
  std::string ids = raw(0xa1, 16) + raw(0x11) + raw(0x22) + raw(0x33) + raw(0x44);
  std::string actor = raw(0x55);
  std::string key_length = be16(11);
  std::string key = "restore-key";
  // Computed from the original key and not from the `key` member. A case that changes the key
  // alone therefore leaves this ID stale, which is how the mismatch refusal is reached.
  std::string operation_id =
      digest_bytes(workspace_operation_id(quorl::test::typed<history::ActorId>(0x55), "restore-key").bytes);
  // Lengths are members of their own and do not follow the text. A case that changes the size of a
  // key or path must set both, or the fields behind it are read from the wrong offsets.
  std::string path_length = be32(11);
  std::string path = "src/lib/a.c";
  // Device, inode and kind code 2 for a directory, 17 bytes. The kind comes last, so the cases
  // reach it with `back()`.
  std::string parent = be64(0x0102030405060708) + be64(0x1112131415161718) + "\x02";
  // Presence flag, kind, entry flags and object digest, 35 bytes. The entry's name has no bytes
  // here; in the sample it is the last component of the path.
  std::string desired = std::string("\x01\x01\x01", 3) + raw(0x66);
  // Presence flag, device, inode, kind and fingerprint. The kind is at index 1 + 8 + 8 = 17, here
  // and in the staged identity.
  std::string original = std::string("\x01") + be64(7) + be64(8) + "\x01" + raw(0x77);
  std::string staged = std::string("\x01") + be64(9) + be64(10) + "\x01";
  // The length 72 is 15 for `restore-source-`, 24 for the token, 1 for the dash and 32 for the
  // suffix. With flag and length the field takes 75 bytes and ends the head.
  std::string source = std::string("\x01") + be16(72) +
                       restore_source_name(restore_token(test_journal::sample_workspace(), "src/lib/a.c", "restore-key"),
                                           quorl::test::nonce(0x88));

  // Everything before the checksum; a keyless journal has no retry authority.
  std::string head() const {
    // The version bytes decide the layout, so setting the version to anything but 2 also drops the
    // actor, key and operation ID.
    const bool keyed = version == be16(2);
    return magic + version + ids + (keyed ? actor + key_length + key + operation_id : "") + path_length + path +
           parent + desired + original + staged + source;
  }
};

// Appends a checksum that is right for whatever head it gets, even a cut or damaged one, so the
// decoder goes on to the rule under test. The domain is a parameter because the two journal
// versions hash under different ones.
std::string sealed(const std::string& head, std::string_view domain = kRestoreJournalDomainV2) {
  return head + digest_bytes(digest::domain_hash(domain, head));
}

std::string decode_outcome(const std::string& bytes) {
  auto decoded = RestoreJournal::decode(bytes);
  return decoded ? "accepted" : decoded.error();
}

TEST(RestoreJournal, KeyedJournalHasTheExactLayout) {
  const std::string bytes = encode_restore_journal(test_journal::keyed()).value();
  // The expected bytes are put together by hand in `Fields`, so the encoder is not compared with
  // itself.
  EXPECT_EQ(bytes, sealed(Fields{}.head()));
  // The length of 10 is given because the literal has NUL bytes inside and would otherwise end at
  // the first.
  EXPECT_EQ(bytes.substr(0, 10), std::string("QUORLRJ\0\0\x02", 10));
  // The key of 11 bytes puts the path length at 220 + 11.
  EXPECT_EQ(bytes.substr(231, 4), be32(11));
}

TEST(RestoreJournal, KeylessJournalIsVersionOneWithItsOwnChecksum) {
  const RestoreJournal journal = test_journal::keyless();
  const std::string bytes = encode_restore_journal(journal).value();
  Fields fields;
  fields.version = be16(1);
  // An absent optional part is one zero flag byte with nothing after it. The original entry stays
  // present in this sample, so its field is not changed.
  fields.desired = std::string(1, '\0');
  fields.staged = std::string(1, '\0');
  fields.source = std::string(1, '\0');
  EXPECT_EQ(bytes, sealed(fields.head(), kRestoreJournalDomainV1));
  // The path length follows the request digest directly.
  EXPECT_EQ(bytes.substr(154, 4), be32(11));
  EXPECT_EQ(RestoreJournal::decode(bytes).value(), journal);
}

TEST(RestoreJournal, EveryShapeRoundTrips) {
  std::vector<RestoreJournal> journals;
  journals.push_back(test_journal::keyed());
  journals.push_back(test_journal::keyless());
  // A path without a slash makes the whole path the entry's name. The largest device number beside
  // inode 0 tests both ends of the identity fields.
  RestoreJournal directory = test_journal::keyed(test_journal::sample_workspace(), "top");
  directory.desired_entry = object::TreeEntry::make("top", object::EntryKind::Directory, false,
                                              quorl::test::oid(id::ObjectKind::Tree, 0x61)).value();
  directory.original_entry.reset();
  directory.staged_identity = RestoreIdentity{~std::uint64_t{0}, 0, 2};
  journals.push_back(directory);
  // Uses the longest allowed key, and a symlink that replaces a directory, so the original and
  // staged kinds differ.
  RestoreJournal link = test_journal::keyed(test_journal::sample_workspace(0x07), "a/b/c/link",
                                            std::string(kMaxRestoreKeyBytes, 'k'));
  link.desired_entry = object::TreeEntry::make("link", object::EntryKind::Symlink, false,
                                         quorl::test::oid(id::ObjectKind::Blob, 0x62)).value();
  link.original_entry = RestoreOriginalEntry{{1, 2, 2}, quorl::test::filled(0x01)};
  link.staged_identity = RestoreIdentity{3, 4, 3};
  journals.push_back(link);
  // The longest path: components of 100 bytes, the last one shorter.
  std::string longest;
  while (longest.size() + 101 <= kMaxRestorePathBytes) longest += std::string(100, 'p') + "/";
  // The loop stops when fewer than 101 bytes remain, and this fills the path to exactly the
  // maximum. For a maximum of 4096, 40 rounds give 4040 bytes and 56 bytes follow. Something must
  // remain to fill, since a path ending in a slash is refused.
  longest += std::string(kMaxRestorePathBytes - longest.size(), 'q');
  RestoreJournal deletion = test_journal::keyed(test_journal::sample_workspace(), longest);
  // A deletion has no wanted entry, so the staged identity and source name go with it; staging
  // without a desired entry is inconsistent.
  deletion.desired_entry.reset();
  deletion.staged_identity.reset();
  deletion.source_name.reset();
  journals.push_back(deletion);
  RestoreJournal empty_path_target = test_journal::keyless();
  // With the original gone as well, all four optional parts are absent, which makes this the
  // barest shape: nothing stood at the path and nothing is to be put there.
  empty_path_target.original_entry.reset();
  journals.push_back(empty_path_target);

  for (const RestoreJournal& journal : journals) {
    SCOPED_TRACE(journal.path.substr(0, 20));
    const std::string bytes = encode_restore_journal(journal).value();
    // The loader refuses oversized files, so the longest path must still fit, or a journal could
    // be written that no one can load.
    EXPECT_LE(bytes.size(), kMaxRestoreJournalBytes);
    auto decoded = RestoreJournal::decode(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, journal);
    // The version is not chosen by the caller: a journal with a retry authority is version 2, one
    // without is version 1.
    EXPECT_EQ(decoded->version(), journal.authority ? 2 : 1);
  }
}

TEST(RestoreJournal, DecoderRefusesEachDamagedField) {
  const std::string good = sealed(Fields{}.head());
  ASSERT_EQ(decode_outcome(good), "accepted");
  // Starts from fresh good fields, lets the case change what it needs and seals the result, so the
  // changed field is the first thing wrong.
  const auto with = [](auto change) {
    Fields fields;
    change(fields);
    return sealed(fields.head());
  };
  // This text and the two path texts below are taken from the functions that own those rules.
  // Rewording them there does not break this test, which checks that the decoder passes them on.
  const std::string not_a_directory =
      object::TreeEntry::make("a.c", object::EntryKind::Directory, true, quorl::test::oid(id::ObjectKind::Tree, 0x66))
          .error()
          .message();
  const std::string trailing_slash = capture_policy::validate_policy_path_inner("src/", false).error();
  const std::string empty_path = capture_policy::validate_policy_path_inner("", false).error();

  struct Case {
    std::string what;
    std::string bytes;
    std::string reason;
  };
  // Not sealed again on purpose. Magic and checksum are wrong as well, so reporting the version
  // proves that it is judged before both.
  std::string version3 = good;
  version3[9] = 3;
  version3[0] = 'X';  // neither the magic nor the checksum is looked at first
  std::string other_magic_head = Fields{}.head();
  other_magic_head[0] = 'X';
  Fields v1_fields;
  v1_fields.version = be16(1);
  // A good version 1 body under the version 2 domain. The decoder must pick the domain by the
  // version it read, so one version's checksum is no proof for the other.
  const std::string v1_sealed_as_v2 = sealed(v1_fields.head(), kRestoreJournalDomainV2);
  const std::string cut_head = Fields{}.head();

  // Cases follow the decoder's order: shortest possible length, version, checksum, magic, then the
  // fields in layout order. The cut positions come from the layout: the Run starts at 26, the key
  // at 188, the path at 235, and byte 262 is the parent's kind, so a head of 262 bytes lacks just
  // that one. The path length 4097 stands before only 11 bytes of path, yet the maximum is
  // reported and not a truncation.
  const Case cases[] = {
      {"41 bytes", good.substr(0, 41), "journal is truncated"},
      {"version 3", version3, "unsupported Workspace restore journal version 3"},
      {"version 0", with([](Fields& f) { f.version = be16(0); }), "unsupported Workspace restore journal version 0"},
      {"checksum of the other version", v1_sealed_as_v2, "checksum does not match journal bytes"},
      {"flipped checksum byte", good.substr(0, good.size() - 1) + static_cast<char>(good.back() ^ 1),
       "checksum does not match journal bytes"},
      {"other magic", sealed(other_magic_head), "magic does not identify a Workspace restore journal"},
      {"cut in the Run", sealed(cut_head.substr(0, 40)), "journal is truncated while reading Run ID"},
      {"cut in the key", sealed(cut_head.substr(0, 190)), "journal is truncated while reading idempotency key"},
      {"cut in the path", sealed(cut_head.substr(0, 237)), "journal is truncated while reading path"},
      {"cut in the parent kind", sealed(cut_head.substr(0, 262)),
       "journal is truncated while reading parent identity kind"},
      {"cut in the original fingerprint", sealed(cut_head.substr(0, 320)),
       "journal is truncated while reading original fingerprint"},
      {"cut before the source name flag", sealed(cut_head.substr(0, cut_head.size() - 75)),
       "journal is truncated while reading source name"},
      {"cut in the source name", sealed(cut_head.substr(0, cut_head.size() - 1)),
       "journal is truncated while reading source name"},
      {"key length 0", with([](Fields& f) { f.key_length = be16(0); }), "restore idempotency key has an invalid length"},
      {"key length 257", with([](Fields& f) {
         // The key really has 257 bytes, so the fields behind it stay in place and the length rule
         // is the only one broken.
         f.key_length = be16(257);
         f.key = std::string(257, 'k');
       }),
       "restore idempotency key has an invalid length"},
      {"key with a tab", with([](Fields& f) { f.key = "restore\tkey"; }),
       "restore idempotency key must not contain ASCII control characters"},
      {"key not UTF-8", with([](Fields& f) { f.key = "restore-ke\xff"; }), "restore idempotency key is not UTF-8"},
      {"operation ID of another key", with([](Fields& f) { f.key = "restore-kez"; }),
       "restore operation ID does not match its Actor and idempotency key"},
      {"path length 4097", with([](Fields& f) { f.path_length = be32(4097); }),
       "restore path exceeds its supported maximum"},
      {"trailing slash", with([](Fields& f) {
         // The length is cut to the 4 bytes of `src/`, so the parent identity still starts right
         // after the path.
         f.path_length = be32(4);
         f.path = "src/";
       }),
       "invalid argument: " + trailing_slash},
      {"empty path", with([](Fields& f) {
         // Length 0 is legal as a length; it is the path rule that refuses an empty path.
         f.path_length = be32(0);
         f.path = "";
       }),
       "invalid argument: " + empty_path},
      {"parent of kind file", with([](Fields& f) { f.parent.back() = 1; }), "restore parent identity is not a directory"},
      {"parent of kind 0", with([](Fields& f) { f.parent.back() = 0; }),
       "invalid Tree object: unknown entry kind code 0"},
      {"parent of kind 4", with([](Fields& f) { f.parent.back() = 4; }),
       "invalid Tree object: unknown entry kind code 4"},
      {"desired flag 2", with([](Fields& f) { f.desired[0] = 2; }), "invalid desired entry flag 2"},
      {"desired kind 4", with([](Fields& f) { f.desired[1] = 4; }), "invalid Tree object: unknown entry kind code 4"},
      {"desired flags 2", with([](Fields& f) { f.desired[2] = 2; }), "invalid desired entry flags 2"},
      {"executable directory", with([](Fields& f) { f.desired[1] = 2; }), not_a_directory},
      {"original flag 2", with([](Fields& f) { f.original[0] = 2; }), "invalid original entry flag 2"},
      {"original kind 0", with([](Fields& f) { f.original[17] = 0; }), "invalid Tree object: unknown entry kind code 0"},
      {"staged flag 2", with([](Fields& f) { f.staged[0] = 2; }), "invalid staged entry flag 2"},
      {"staged kind 4", with([](Fields& f) { f.staged[17] = 4; }), "invalid Tree object: unknown entry kind code 4"},
      {"source name flag 2", with([](Fields& f) { f.source[0] = 2; }), "invalid source name flag 2"},
      {"source name of 256 bytes", with([](Fields& f) { f.source = std::string("\x01") + be16(256) + raw('s', 256); }),
       "restore source name exceeds one component"},
      {"one trailing byte", with([](Fields& f) { f.source += "x"; }), "journal has 1 trailing bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_outcome(c.bytes), c.reason);
  }
}

TEST(RestoreJournal, EncoderRefusesAJournalBeyondItsSize) {
  RestoreJournal journal = test_journal::keyed();
  // The entry name no longer matches this path and the path is too long by itself, but the total
  // size is what the encoder reports.
  journal.path = std::string(9000, 'p');
  EXPECT_EQ(quorl::test::coded(encode_restore_journal(journal)),
            "INVALID_WORKSPACE: invalid Workspace state: restore journal exceeds its supported size");
}

TEST(RestoreJournal, RecoveryOperationIdIsTheKeysOrTheLegacyOne) {
  const RestoreJournal keyed = test_journal::keyed();
  // With a retry authority the journal name passed in has no influence, so even a meaningless one
  // gives the key's operation ID.
  EXPECT_EQ(keyed.recovery_operation_id("any"), workspace_operation_id(keyed.authority->actor, test_journal::kKey));
  const RestoreJournal keyless = test_journal::keyless();
  const std::string name = "restore-journal-" + std::string(24, 'a');
  EXPECT_EQ(keyless.recovery_operation_id(name),
            legacy_restore_operation_id(keyless.workspace_id, keyless.run, keyless.request_digest, name));
  // Without a key the name is part of what is hashed, so renaming a keyless journal changes its
  // operation ID.
  EXPECT_NE(keyless.recovery_operation_id(name), keyless.recovery_operation_id(name + "b"));
}

TEST(RestoreIdempotencyKey, RefusesEmptyLongAndControlCharacters) {
  struct Case {
    std::string key;
    std::string outcome;
  };
  // The limit of 256 counts bytes and is inclusive. Bytes above 7f pass when they form UTF-8,
  // while DEL at 7f counts as a control character. The explicit length of 3 keeps the NUL inside
  // the last key.
  const Case cases[] = {
      {"k", "ok"},
      {std::string(256, 'k'), "ok"},
      {"\xc3\xa9t\xc3\xa9", "ok"},
      {"", "restore idempotency key must not be empty"},
      {std::string(257, 'k'), "restore idempotency key is 257 UTF-8 bytes; maximum is 256"},
      {"a\tb", "restore idempotency key must not contain ASCII control characters"},
      {"a\x7f", "restore idempotency key must not contain ASCII control characters"},
      {std::string("a\0b", 3), "restore idempotency key must not contain ASCII control characters"},
  };
  for (const Case& c : cases) {
    auto checked = validate_restore_idempotency_key(c.key);
    EXPECT_EQ(checked ? "ok" : checked.error(), c.outcome) << c.key;
  }
}

TEST(RestoreNames, TokenDependsOnWorkspacePathAndKeyAlone) {
  const WorkspaceId workspace = test_journal::sample_workspace();
  const RestoreNames names = restore_names(workspace, "src/a.c", "k1");
  EXPECT_EQ(names, restore_names(workspace, "src/a.c", "k1"));
  const std::string token = names.journal.substr(kRestoreJournalPrefix.size());
  EXPECT_TRUE(is_lower_hex_of_length(token, kRestoreTokenLength)) << token;
  EXPECT_EQ(names, (RestoreNames{"restore-journal-" + token, "restore-stage-" + token, "restore-tombstone-" + token}));
  // The token alone is enough to rebuild the three names, so one found name leads to the others
  // without the path or the key.
  EXPECT_EQ(names, restore_names_from_token(token));

  // The token is the first 12 bytes of the digest over the Workspace, the
  // path with its length, and the key.
  const std::string payload = raw(0xa1, 16) + be32(7) + "src/a.c" + "k1";
  const digest::Digest sum = digest::domain_hash(kRestoreStagingDomain, payload);
  // Two digits for each byte turn 12 bytes into the 24 digits of the token.
  EXPECT_EQ(token, encoding::hex_lower({reinterpret_cast<const char*>(sum.data()), 12}));

  // The length keeps the path and the key apart.
  EXPECT_NE(names, restore_names(workspace, "src/a.ck", "1"));
  EXPECT_NE(names, restore_names(workspace, "src/a.c", "k2"));
  EXPECT_NE(names, restore_names(test_journal::sample_workspace(0xa2), "src/a.c", "k1"));
}

TEST(RestoreNames, JournalNamesBindItsStagingFields) {
  const RestoreJournal good = test_journal::keyed();
  // The journal does not hold its own name, so the check gets it separately and compares the token
  // in it with the one in the source name.
  const std::string journal_name = restore_names(good.workspace_id, good.path, test_journal::kKey).journal;
  const std::string token = journal_name.substr(kRestoreJournalPrefix.size());
  // A well-formed token of the right length that belongs to another journal, so it is refused for
  // its value and not for its form.
  const std::string other_token = std::string(24, '0');
  struct Case {
    std::string what;
    std::optional<std::string> source;
    bool staged;
    bool desired;
    std::string outcome;
  };
  const std::string inconsistent = "invalid Workspace state: restore journal desired and staging fields are inconsistent";
  // Staged identity and source name must be present or absent together, and they need a desired
  // entry. After that the source name must begin with this journal's own prefix and token, or it
  // is outside the namespace; only then is the suffix judged, which must be 32 lower-case hex
  // digits.
  const Case cases[] = {
      {"bound", good.source_name, true, true, "ok"},
      {"nothing staged for a deletion", std::nullopt, false, false, "ok"},
      {"staged without a source name", std::nullopt, true, true, inconsistent},
      {"source name without a staged identity", good.source_name, false, true, inconsistent},
      {"staging without a desired entry", good.source_name, true, false, inconsistent},
      {"upper-case suffix", "restore-source-" + token + "-" + std::string(32, 'A'), true, true,
       "invalid Workspace state: restore journal source name is malformed"},
      {"short suffix", "restore-source-" + token + "-" + std::string(31, 'a'), true, true,
       "invalid Workspace state: restore journal source name is malformed"},
      {"another token", "restore-source-" + other_token + "-" + std::string(32, 'a'), true, true,
       "invalid Workspace state: restore journal source name is outside its reserved namespace"},
      {"another prefix", "restore-stage-" + token, true, true,
       "invalid Workspace state: restore journal source name is outside its reserved namespace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreJournal journal = good;
    journal.source_name = c.source;
    if (!c.staged) journal.staged_identity.reset();
    if (!c.desired) journal.desired_entry.reset();
    const auto checked = validate_restore_journal_names(journal, journal_name);
    EXPECT_EQ(quorl::test::outcome(checked, "INVALID_WORKSPACE"), c.outcome);
    if (!checked) {
      // The Workspace ID is looked for in the debug text and not in the message, whose exact
      // wording is compared above without it.
      EXPECT_NE(checked.error().debug().find(good.workspace_id.to_string()), std::string::npos)
          << checked.error().debug();
    }
  }
}

}  // namespace journal_test
}  // namespace
}  // namespace quorl::workspace
