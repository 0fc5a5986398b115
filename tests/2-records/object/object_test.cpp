// Tree and Checkpoint objects: the validating factories (each check in its
// order), the canonical payloads and their identities against digests
// computed outside this code, and the strict decoders, which refuse every
// damaged payload with its own message and accept only bytes that encode back
// to themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "error/error.hpp"
#include "id/id.hpp"
#include "object/object.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"

namespace quorl {
namespace {
namespace object_test {

using id::ObjectId;
using id::ObjectKind;
using object::Checkpoint;
using object::EntryKind;
using object::Tree;
using object::TreeEntry;
using test::be32;
using test::message_of;
using test::oid;
using test::raw;
using test::unhex;

// ---- fixtures ----

ObjectId blob(std::uint8_t byte) { return oid(ObjectKind::Blob, byte); }
// The digest is the given byte repeated 32 times, so tree(0x22) matches the run of 22s in the
// golden hex. The three helpers differ only in kind, which lets a test pair one digest with the
// wrong kind.
ObjectId tree(std::uint8_t byte) { return oid(ObjectKind::Tree, byte); }
ObjectId checkpoint(std::uint8_t byte) { return oid(ObjectKind::Checkpoint, byte); }

// One encoded Tree entry, with any kind code and flags, written by hand.
std::string entry_bytes(std::string_view name, std::uint8_t kind, std::uint8_t flags, std::uint8_t fill) {
  // Layout: 4-byte name length, name, kind, flags, 32-byte digest, that is 38 bytes plus the name.
  // Nothing is validated here, so the decoder tests can build entries that TreeEntry::make would
  // refuse.
  return be32(std::uint32_t(name.size())) + std::string(name) + char(kind) + char(flags) + raw(fill);
}

// Builds through the validating factory, so fixtures made here must obey the entry rules. Damaged
// entries come from entry_bytes instead.
TreeEntry entry(std::string name, EntryKind kind, bool executable, ObjectId object) {
  auto e = TreeEntry::make(std::move(name), kind, executable, object);
  EXPECT_TRUE(e) << e.error().message();
  return *e;
}
// A plain, non-executable file for tests in which the name is what matters. The fill byte is there
// for the cases that need a different child digest.
TreeEntry file(std::string name, std::uint8_t fill = 0x11) {
  return entry(std::move(name), EntryKind::File, false, blob(fill));
}

// Keeps the order in which the Tree holds its entries, which is what the sorting test looks at.
std::vector<std::string> names_of(const Tree& t) {
  std::vector<std::string> names;
  for (const TreeEntry& e : t.entries()) names.push_back(e.name());
  return names;
}

// ---- entry kinds and entries ----

TEST(ObjectEntryKind, CodesAndTexts) {
  // The loop checks the texts and that each kind survives the trip to its code and back. It does
  // not fix the numbers themselves; the decoder tests do that with handwritten codes 1 for file, 2
  // for directory and 3 for symlink.
  const std::pair<EntryKind, std::string_view> kinds[] = {
      {EntryKind::File, "file"}, {EntryKind::Directory, "directory"}, {EntryKind::Symlink, "symlink"}};
  for (auto [kind, text] : kinds) {
    EXPECT_EQ(object::as_str(kind), text);
    auto back = object::entry_kind_from_code(object::code(kind));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, kind);
  }
  // The values just outside the valid range 1 to 3, and the largest a byte can hold.
  for (std::uint8_t c : {0, 4, 255}) {
    EXPECT_EQ(message_of(object::entry_kind_from_code(c)),
              "invalid Tree object: unknown entry kind code " + std::to_string(c));
  }
}

// A row that breaks several rules shows which check runs first. Entry "." as an executable
// directory pointing at a blob breaks three, and only the name is reported.
TEST(ObjectTreeEntry, MakeChecksNameThenFlagThenChildKind) {
  struct Row {
    std::string name;
    EntryKind kind;
    bool executable;
    ObjectId object;
    std::string expected;
  };
  const std::string too_long = "invalid Tree object: entry name is 256 bytes; maximum is 255";
  const std::string dots = "invalid Tree object: entry name cannot be `.` or `..`";
  const std::string nul_slash = "invalid Tree object: entry name contains NUL or `/`";
  // The 255 and 256 byte names sit on either side of the limit. Names such as "..." and ".a" are
  // accepted because only the exact names "." and ".." are refused, and bytes that are not UTF-8
  // pass because names are raw bytes.
  const Row rows[] = {
      {"", EntryKind::File, false, blob(1), "invalid Tree object: entry name is empty"},
      {std::string(255, 'a'), EntryKind::File, false, blob(1), "accepted"},
      {std::string(256, 'a'), EntryKind::File, false, blob(1), too_long},
      // Length is judged before content.
      {std::string(256, '/'), EntryKind::File, false, blob(1), too_long},
      {".", EntryKind::File, false, blob(1), dots},
      {"..", EntryKind::Directory, false, tree(1), dots},
      {"...", EntryKind::File, false, blob(1), "accepted"},
      {".a", EntryKind::File, false, blob(1), "accepted"},
      {"a/b", EntryKind::File, false, blob(1), nul_slash},
      {"/", EntryKind::File, false, blob(1), nul_slash},
      {std::string("a\0b", 3), EntryKind::File, false, blob(1), nul_slash},
      {"\xff\xfe not utf-8", EntryKind::File, false, blob(1), "accepted"},
      // Name rules come before the flag and the child kind.
      {".", EntryKind::Directory, true, blob(1), dots},
      {"f", EntryKind::File, true, blob(1), "accepted"},
      {"d", EntryKind::Directory, true, tree(1),
       "invalid Tree object: directory entry cannot carry the executable flag"},
      // The flag comes before the child kind.
      {"s", EntryKind::Symlink, true, tree(1), "invalid Tree object: symlink entry cannot carry the executable flag"},
      {"s", EntryKind::Symlink, false, blob(1), "accepted"},
      {"d", EntryKind::Directory, false, blob(1), "invalid Tree object: directory entry references blob, expected tree"},
      {"f", EntryKind::File, false, tree(1), "invalid Tree object: file entry references tree, expected blob"},
      {"s", EntryKind::Symlink, false, checkpoint(1),
       "invalid Tree object: symlink entry references checkpoint, expected blob"},
  };
  for (const Row& row : rows) {
    auto made = TreeEntry::make(row.name, row.kind, row.executable, row.object);
    // message_of gives "accepted" for a success, so one string comparison serves both outcomes.
    // The name is printed as a byte list because it may hold NUL or other unprintable bytes.
    EXPECT_EQ(message_of(made), row.expected) << error::byte_list(row.name);
    // Name refusals are the ones starting with "entry name"; flag and child kind refusals start
    // with the kind, as in "directory entry". For those rows validate_name must accept the name,
    // which shows that it judges nothing else. A new name message has to keep this prefix.
    const bool name_fault = row.expected.starts_with("invalid Tree object: entry name");
    EXPECT_EQ(message_of(object::validate_name(row.name)), name_fault ? row.expected : "accepted")
        << error::byte_list(row.name);
  }
}

// Each unequal entry differs from base in exactly one field: name, digest, executable flag, then
// kind. An equality that skipped a field would fail on the line for that field.
TEST(ObjectTreeEntry, EqualityComparesEveryField) {
  const TreeEntry base = file("a", 1);
  EXPECT_EQ(base, file("a", 1));
  EXPECT_NE(base, file("b", 1));
  EXPECT_NE(base, file("a", 2));
  EXPECT_NE(base, entry("a", EntryKind::File, true, blob(1)));
  EXPECT_NE(base, entry("a", EntryKind::Symlink, false, blob(1)));
}

// ---- Tree construction ----

TEST(ObjectTree, MakeSortsByUnsignedNameBytes) {
  // Bytes 0x7f and 0x80 are the pair that matters: compared as signed chars, 0x80 would be -128
  // and sort before every other name here. "a" comes before "ab" because a prefix sorts first.
  auto t = Tree::make({file("\x80"), file("b"), file("ab"), file("a"), file("A"), file("\x7f")});
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(names_of(*t), (std::vector<std::string>{"A", "a", "ab", "b", "\x7f", "\x80"}));
}

TEST(ObjectTree, MakeRefusesTwoEntriesWithOneName) {
  // Same name with different kinds still collides; the order given does not matter.
  auto t = Tree::make({file("x"), file("a"), entry("x", EntryKind::Directory, false, tree(2))});
  // The factory sorts before it checks, so here the message can only mean two equal names. The two
  // "x" entries are given apart and become neighbours after sorting, where the strict comparison
  // finds them.
  EXPECT_EQ(message_of(t), "invalid Tree object: entries are not strictly sorted by raw name bytes");
}

// An empty Tree is valid, and its payload is the entry count 0 with nothing after it. Decoding
// those four bytes must give an empty Tree and not a truncation error.
TEST(ObjectTree, EmptyTreeIsFourZeroBytes) {
  auto t = Tree::make({});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->encode_canonical(), std::string(4, '\0'));
  auto back = Tree::decode_canonical(std::string(4, '\0'));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->entries().empty());
}

// ---- identities, against digests computed outside this code ----

// Payload of a Tree holding directory "bin" -> tree 22..22 and executable file
// "run.sh" -> blob 11..11, written by hand from the field layout.
constexpr std::string_view kSmallTreeHex =
    "00000002"
    "00000003" "62696e" "02" "00" "2222222222222222222222222222222222222222222222222222222222222222"
    "00000006" "72756e2e7368" "01" "01" "1111111111111111111111111111111111111111111111111111111111111111";

// Payload of a Checkpoint with root 33..33 and parents 01..01, aa..aa.
constexpr std::string_view kCheckpointHex =
    "3333333333333333333333333333333333333333333333333333333333333333"
    "00000002"
    "0101010101010101010101010101010101010101010101010101010101010101"
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

TEST(ObjectTree, IdentityMatchesB3sum) {
  // Given in the opposite order to the expected bytes, where "bin" comes first. The identity
  // therefore does not depend on the order in which the caller lists the entries.
  auto t = Tree::make({entry("run.sh", EntryKind::File, true, blob(0x11)),
                       entry("bin", EntryKind::Directory, false, tree(0x22))});
  ASSERT_TRUE(t);
  // Checked before the identity, so that a failure shows whether the payload or the hashing went
  // wrong.
  EXPECT_EQ(t->encode_canonical(), unhex(kSmallTreeHex));
  // { printf 'quorl:tree:v1'; printf '00'"$kSmallTreeHex" | xxd -r -p; } | b3sum --no-names
  EXPECT_EQ(t->id().to_string(), "tree:v1:b3:44ad0958550cf27671365609be71fc3da18957d1e0648f2d6bddc4822bffe4a0");

  // { printf 'quorl:tree:v1'; printf '0000000000' | xxd -r -p; } | b3sum --no-names
  auto empty = Tree::make({});
  // The empty payload has an identity of its own, which fixes the prefix, its zero byte and the
  // count without any entry involved.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->id().to_string(), "tree:v1:b3:476eba7e03ab1a24d5f4b242b6e29d391a13fd62b8f262eae50fe31c3308e4de");
}

TEST(ObjectCheckpoint, IdentityMatchesB3sum) {
  // The parents are given as aa then 01, while kCheckpointHex holds 01 first: make sorts them by
  // digest, so their given order leaves no trace in the identity.
  auto c = Checkpoint::make(tree(0x33), {checkpoint(0xaa), checkpoint(0x01)});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->encode_canonical(), unhex(kCheckpointHex));
  // { printf 'quorl:checkpoint:v1'; printf '00'"$kCheckpointHex" | xxd -r -p; } | b3sum --no-names
  EXPECT_EQ(c->id().to_string(),
            "checkpoint:v1:b3:a3a456b8f09b54611c6f4b33ddc4068b0e8aa65125587791cd30f64818576919");
}

// ---- round trips ----

TEST(ObjectTree, RoundTripsThroughCanonicalBytes) {
  // Covers no entries, one entry, names with bytes above 0x7f, all three entry kinds with the
  // executable flag both on and off, and a name of the maximum 255 bytes. The lists are unsorted
  // on purpose, since make puts them in order.
  const std::vector<std::vector<TreeEntry>> cases = {
      {},
      {file("only")},
      {file("ab"), file("a"), file("A"), file("\xc3\xa9t\xc3\xa9"), file("\xff\x80", 7)},
      {entry("tool", EntryKind::File, true, blob(3)), entry("link", EntryKind::Symlink, false, blob(4)),
       entry("src", EntryKind::Directory, false, tree(5)), file(std::string(255, 'z'), 6)},
  };
  for (const auto& entries : cases) {
    auto t = Tree::make(entries);
    ASSERT_TRUE(t) << t.error().message();
    const std::string bytes = t->encode_canonical();
    auto back = Tree::decode_canonical(bytes);
    ASSERT_TRUE(back) << back.error().message();
    // Compared with t->entries() and not with the input list, which may be in a different order.
    EXPECT_EQ(back->entries(), t->entries());
    // Entries can be equal while their encoding is not, so the bytes and the identity are compared
    // as well.
    EXPECT_EQ(back->encode_canonical(), bytes);
    EXPECT_EQ(back->id(), t->id());
  }
}

TEST(ObjectCheckpoint, RoundTripsThroughCanonicalBytesWithParentsSorted) {
  const std::vector<std::vector<ObjectId>> cases = {
      {},
      {checkpoint(9)},
      // Given in reverse; 0x80 above 0x7f checks unsigned digest order.
      {checkpoint(0x80), checkpoint(0x7f), checkpoint(0x01)},
  };
  for (const auto& parents : cases) {
    // Kept apart from the parents' digests, so a root and a parent that changed places in the
    // payload would show up.
    auto c = Checkpoint::make(tree(0x42), parents);
    ASSERT_TRUE(c) << c.error().message();
    // Sorting is checked on the object itself, before encoding, so callers of parents() also see
    // digest order.
    EXPECT_TRUE(std::is_sorted(c->parents().begin(), c->parents().end()));
    // Sorting must neither drop nor add a parent.
    EXPECT_EQ(c->parents().size(), parents.size());
    const std::string bytes = c->encode_canonical();
    // The 36 fixed bytes are the 32-byte root digest and the 4-byte parent count, and each parent
    // adds 32. Three parents give 36 + 96 = 132.
    EXPECT_EQ(bytes.size(), 36 + 32 * parents.size());
    auto back = Checkpoint::decode_canonical(bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->root(), tree(0x42));
    EXPECT_EQ(back->parents(), c->parents());
    EXPECT_EQ(back->encode_canonical(), bytes);
  }
}

// Any payload the decoders accept, however it was damaged, encodes back to
// exactly its own bytes: every truncation and single-byte change of a valid
// payload either fails or re-encodes identically.
template <class Object>
void expect_accepted_damage_reencodes(const std::string& valid) {
  std::vector<std::string> damaged;
  // The bound is inclusive, so the last copy is the whole valid payload. At least that one should
  // be accepted, which keeps the loop below from passing without comparing anything.
  for (std::size_t n = 0; n <= valid.size(); ++n) damaged.push_back(valid.substr(0, n));
  // One byte too many, to go with the cuts that leave too few.
  damaged.push_back(valid + '\0');
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // None of the masks is zero, so every copy really differs from the valid payload. The small
    // masks turn one valid code or flag into another, 0x80 changes the top bit that matters for
    // unsigned order, and 0xff inverts the whole byte.
    for (std::uint8_t mask : {0x01, 0x02, 0x80, 0xff}) {
      std::string copy = valid;
      // The XOR is computed as int, so the result is cast back to a single byte.
      copy[i] = char(copy[i] ^ mask);
      damaged.push_back(std::move(copy));
    }
  }
  for (const std::string& bytes : damaged) {
    auto decoded = Object::decode_canonical(bytes);
    // A refusal passes without comment here, because the exact messages belong to the tables
    // below. What must not happen is an accepted payload that encodes to different bytes, since
    // one object would then have two byte forms.
    if (decoded) {
      EXPECT_EQ(decoded->encode_canonical(), bytes) << encoding::hex_lower(bytes);
    }
  }
}

TEST(ObjectTree, AcceptedDamagedPayloadsReencodeToThemselves) {
  // Entries of all three kinds make changed kinds and flags worth trying. Mask 0x01 on the flag of
  // "x" clears the executable bit, which is still valid, and mask 0x02 on the kind of "l" turns
  // symlink 3 into file 1, also valid. Both must re-encode as changed.
  auto t = Tree::make({entry("x", EntryKind::File, true, blob(1)), entry("l", EntryKind::Symlink, false, blob(2)),
                       entry("d", EntryKind::Directory, false, tree(3))});
  ASSERT_TRUE(t);
  expect_accepted_damage_reencodes<Tree>(t->encode_canonical());
}

TEST(ObjectCheckpoint, AcceptedDamagedPayloadsReencodeToThemselves) {
  // Parent digests 0x10 and 0x20 leave room for both outcomes: changing a first byte from 0x10 to
  // 0x11 keeps the order, while changing it to 0x90 puts it after 0x20 and must be refused.
  auto c = Checkpoint::make(tree(5), {checkpoint(0x10), checkpoint(0x20)});
  ASSERT_TRUE(c);
  expect_accepted_damage_reencodes<Checkpoint>(c->encode_canonical());
}

// ---- damaged Tree payloads ----

TEST(ObjectTree, DecodeRefusesDamagedPayloads) {
  // Two families of message: this one for payloads that end too early or too late, and the one
  // below for complete values that break a rule of the object.
  const std::string fmt = "object format is unsupported: ";
  const std::string inv = "invalid Tree object: ";
  // A first entry with a 40-byte name makes room, under the count bound, for
  // a second entry that ends early.
  const std::string roomy = entry_bytes(std::string(40, 'a'), 1, 0, 1);
  struct Row {
    std::string what;
    std::string payload;
    std::string expected;
  };
  // The smallest entry takes 38 bytes, so a count is refused unless 4 + 38 * count fits in the
  // payload. Rows about later fields must pass that bound first: one entry needs 42 bytes and two
  // need 80, which is why short names are padded or lengths raised. With roomy, 4 + 78 bytes
  // already satisfy a count of 2.
  const Row rows[] = {
      {"empty payload", "", fmt + "truncated Tree entry count"},
      {"3 bytes", std::string(3, '\0'), fmt + "truncated Tree entry count"},
      {"count 1 in 41 bytes, before the empty name is seen", be32(1) + std::string(37, '\0'),
       inv + "entry count cannot fit in the payload"},
      {"count 0xffffffff", be32(0xffffffff) + std::string(100, '\0'), inv + "entry count cannot fit in the payload"},
      // 4 + 38 * 113025456 is 36 modulo 2^32: a 32-bit bound would let it through.
      {"count whose bound wraps 32 bits", be32(113025456) + std::string(36, '\0'),
       inv + "entry count cannot fit in the payload"},
      {"name length 0 in 42 bytes", be32(1) + entry_bytes("", 1, 0, 1), inv + "entry name is empty"},
      {"truncated second name length", be32(2) + roomy + std::string(2, '\0'),
       fmt + "truncated Tree entry name length"},
      {"name length 256, payload ends after it", be32(2) + roomy + be32(256),
       inv + "entry name is 256 bytes; maximum is 255"},
      {"name length 0xffffffff", be32(1) + be32(0xffffffff) + std::string(40, 'a'),
       inv + "entry name is 4294967295 bytes; maximum is 255"},
      {"truncated name", be32(1) + be32(200) + std::string(34, 'a'), fmt + "truncated Tree entry name"},
      {"name .", be32(1) + entry_bytes(".", 1, 0, 1), inv + "entry name cannot be `.` or `..`"},
      {"name ..", be32(1) + entry_bytes("..", 2, 0, 1), inv + "entry name cannot be `.` or `..`"},
      {"name with /", be32(1) + entry_bytes("a/b", 1, 0, 1), inv + "entry name contains NUL or `/`"},
      {"name with NUL", be32(1) + entry_bytes(std::string("a\0", 2), 1, 0, 1), inv + "entry name contains NUL or `/`"},
      {"name checked before kind", be32(1) + entry_bytes(".", 9, 0, 1), inv + "entry name cannot be `.` or `..`"},
      {"truncated kind", be32(1) + be32(37) + std::string(37, 'k'), fmt + "truncated Tree entry kind"},
      {"kind 0", be32(1) + entry_bytes("k", 0, 0, 1), inv + "unknown entry kind code 0"},
      {"kind 4", be32(1) + entry_bytes("k", 4, 0, 1), inv + "unknown entry kind code 4"},
      {"kind 0 then end of payload", be32(1) + be32(36) + std::string(36, 'k') + '\0',
       inv + "unknown entry kind code 0"},
      {"truncated flags", be32(1) + be32(36) + std::string(36, 'f') + '\x01', fmt + "truncated Tree entry flags"},
      {"flags 2", be32(1) + entry_bytes("f", 1, 2, 1), inv + "unknown Tree entry flag bits 0x02"},
      {"flags 0x10", be32(1) + entry_bytes("f", 1, 0x10, 1), inv + "unknown Tree entry flag bits 0x10"},
      {"flags 255", be32(1) + entry_bytes("f", 1, 0xff, 1), inv + "unknown Tree entry flag bits 0xff"},
      {"flags 3 on a symlink", be32(1) + entry_bytes("s", 3, 3, 1), inv + "unknown Tree entry flag bits 0x03"},
      {"executable symlink", be32(1) + entry_bytes("s", 3, 1, 1),
       inv + "symlink entry cannot carry the executable flag"},
      {"executable directory", be32(1) + entry_bytes("d", 2, 1, 1),
       inv + "directory entry cannot carry the executable flag"},
      {"executable symlink with truncated digest",
       be32(1) + entry_bytes(std::string(10, 's'), 3, 1, 1).substr(0, 4 + 10 + 2 + 31),
       inv + "symlink entry cannot carry the executable flag"},
      {"truncated digest", be32(1) + entry_bytes(std::string(10, 'g'), 1, 0, 1).substr(0, 4 + 10 + 2 + 31),
       fmt + "truncated Tree child digest"},
      {"one byte after the last entry", be32(1) + entry_bytes("a", 1, 0, 1) + '\0',
       fmt + "trailing bytes after canonical Tree payload"},
      {"one byte after an empty Tree", be32(0) + '\0', fmt + "trailing bytes after canonical Tree payload"},
      {"b then a", be32(2) + entry_bytes("b", 1, 0, 1) + entry_bytes("a", 1, 0, 1),
       inv + "entries are not strictly sorted by raw name bytes"},
      {"a twice", be32(2) + entry_bytes("a", 1, 0, 1) + entry_bytes("a", 2, 0, 1),
       inv + "entries are not strictly sorted by raw name bytes"},
      {"0x80 before 0x7f", be32(2) + entry_bytes("\x80", 1, 0, 1) + entry_bytes("\x7f", 1, 0, 1),
       inv + "entries are not strictly sorted by raw name bytes"},
      {"trailing bytes reported before order", be32(2) + entry_bytes("b", 1, 0, 1) + entry_bytes("a", 1, 0, 1) + '\0',
       fmt + "trailing bytes after canonical Tree payload"},
      {"bad second entry reported before order",
       be32(2) + entry_bytes("b", 1, 0, 1) + entry_bytes("a", 1, 2, 1), inv + "unknown Tree entry flag bits 0x02"},
      {"A, a, ab", be32(3) + entry_bytes("A", 1, 0, 1) + entry_bytes("a", 1, 0, 1) + entry_bytes("ab", 1, 0, 1),
       "accepted"},
      {"0x7f before 0x80", be32(2) + entry_bytes("\x7f", 1, 0, 1) + entry_bytes("\x80", 1, 0, 1), "accepted"},
  };
  for (const Row& row : rows) {
    // The fields are read and judged one at a time, so the first bad field in byte order wins.
    // Name rules run before the kind is read, an unknown kind is refused before the flags, and a
    // forbidden executable flag before the digest. Trailing bytes are checked after the last
    // entry, and sorting last of all.
    auto decoded = Tree::decode_canonical(row.payload);
    EXPECT_EQ(message_of(decoded), row.expected) << row.what;
    if (decoded) {
      // For the accepted rows, decoding must also lose nothing: the payload has to come back byte
      // for byte.
      EXPECT_EQ(decoded->encode_canonical(), row.payload) << row.what;
    }
  }
}

// The payload stores a child digest but no child kind. The decoder derives it from the entry kind,
// giving Tree for directories and Blob for files and symlinks, so a decoded entry cannot point at
// the wrong kind.
TEST(ObjectTree, DecodeGivesEachEntryTheChildKindOfItsEntryKind) {
  auto t = Tree::decode_canonical(be32(3) + entry_bytes("d", 2, 0, 1) + entry_bytes("f", 1, 1, 2) +
                                  entry_bytes("s", 3, 0, 3));
  ASSERT_TRUE(t) << t.error().message();
  // ASSERT, because the indexing below needs all three entries to be present.
  ASSERT_EQ(t->entries().size(), 3u);
  // The fills 1, 2 and 3 differ, so a digest attached to the wrong entry would be noticed.
  // Equality covers the child's full ObjectId, including the derived kind.
  EXPECT_EQ(t->entries()[0], entry("d", EntryKind::Directory, false, tree(1)));
  EXPECT_EQ(t->entries()[1], entry("f", EntryKind::File, true, blob(2)));
  EXPECT_EQ(t->entries()[2], entry("s", EntryKind::Symlink, false, blob(3)));
}

// ---- Checkpoint construction ----

TEST(ObjectCheckpoint, MakeChecksRootThenParentsInOrderThenDuplicates) {
  const std::string inv = "invalid Checkpoint object: ";
  struct Row {
    std::string what;
    ObjectId root;
    std::vector<ObjectId> parents;
    std::string expected;
  };
  // In the row with tree(9) and blob(2), digest order would put the blob first, yet tree(9) is the
  // one reported, so kinds are checked before sorting. The duplicates given as 5, 1, 5 are found
  // although they are not neighbours in the input.
  const Row rows[] = {
      {"blob root", blob(1), {}, inv + "root references blob, expected tree"},
      {"checkpoint root", checkpoint(1), {}, inv + "root references checkpoint, expected tree"},
      {"root before parents", blob(1), {tree(2)}, inv + "root references blob, expected tree"},
      // The first offender in the given order, not in digest order.
      {"first non-Checkpoint parent as given",
       tree(1),
       {checkpoint(5), tree(9), blob(2)},
       inv + "parent " + tree(9).to_string() + " is not a Checkpoint"},
      {"same parent twice", tree(1), {checkpoint(5), checkpoint(5)}, inv + "duplicate parent Checkpoint"},
      {"duplicates apart in the given order",
       tree(1),
       {checkpoint(5), checkpoint(1), checkpoint(5)},
       inv + "duplicate parent Checkpoint"},
      {"kinds before duplicates",
       tree(1),
       {checkpoint(5), checkpoint(5), blob(7)},
       inv + "parent " + blob(7).to_string() + " is not a Checkpoint"},
  };
  // The parent message holds the full text of the id, so the rows build it with to_string instead
  // of spelling out the digest.
  for (const Row& row : rows) EXPECT_EQ(message_of(Checkpoint::make(row.root, row.parents)), row.expected) << row.what;
}

// ---- damaged Checkpoint payloads ----

TEST(ObjectCheckpoint, DecodeRefusesDamagedPayloads) {
  const std::string fmt = "object format is unsupported: ";
  const std::string inv = "invalid Checkpoint object: ";
  // A valid 32-byte root digest, so that the rows starting with it fail on the count or the
  // parents and not on the root.
  const std::string root = raw(0x33);
  struct Row {
    std::string what;
    std::string payload;
    std::string expected;
  };
  // The payload size must be exactly 36 + 32 * count, so both a short parent list and extra bytes
  // are reported as a count mismatch: count 1 needs 68 bytes, and 36 and 69 are both refused. The
  // size is computed in more than 32 bits, since the largest count needs 137438953476.
  const Row rows[] = {
      {"empty payload", "", fmt + "truncated Checkpoint root Tree digest"},
      {"31 bytes", std::string(31, '\0'), fmt + "truncated Checkpoint root Tree digest"},
      {"32 bytes", root, fmt + "truncated Checkpoint parent count"},
      {"35 bytes", root + std::string(3, '\0'), fmt + "truncated Checkpoint parent count"},
      {"count 1 in 36 bytes", root + be32(1), inv + "parent count requires 68 payload bytes, found 36"},
      {"count 1 in 69 bytes", root + be32(1) + raw(1) + '\0', inv + "parent count requires 68 payload bytes, found 69"},
      {"count 0 in 37 bytes", root + be32(0) + '\0', inv + "parent count requires 36 payload bytes, found 37"},
      // 36 + 32 * 2^27 is 36 modulo 2^32: a 32-bit length would match.
      {"count whose length wraps 32 bits", root + be32(0x08000000),
       inv + "parent count requires 4294967332 payload bytes, found 36"},
      {"count 0xffffffff", root + be32(0xffffffff), inv + "parent count requires 137438953476 payload bytes, found 36"},
      {"a parent twice", root + be32(2) + raw(1) + raw(1),
       inv + "parents are not strictly sorted by digest"},
      {"descending parents", root + be32(3) + raw(1) + raw(3) + raw(2),
       inv + "parents are not strictly sorted by digest"},
      {"0x80 before 0x7f", root + be32(2) + raw(0x80) + raw(0x7f),
       inv + "parents are not strictly sorted by digest"},
      {"0x7f before 0x80", root + be32(2) + raw(0x7f) + raw(0x80), "accepted"},
      // The root is not judged: it may equal a parent's digest.
      {"root equal to a parent", root + be32(1) + root, "accepted"},
  };
  for (const Row& row : rows) {
    auto decoded = Checkpoint::decode_canonical(row.payload);
    // The decoder does not sort as make does. Parents out of order or repeated are refused,
    // because accepting them would allow several payloads for one Checkpoint.
    EXPECT_EQ(message_of(decoded), row.expected) << row.what;
    if (decoded) {
      // Accepted rows must also encode back to the bytes they came from.
      EXPECT_EQ(decoded->encode_canonical(), row.payload) << row.what;
    }
  }
}

// A Checkpoint payload holds bare digests, so the decoder supplies the kinds itself: the root is
// always a Tree and every parent a Checkpoint.
TEST(ObjectCheckpoint, DecodeFixesRootAndParentKinds) {
  auto c = Checkpoint::decode_canonical(unhex(kCheckpointHex));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->root(), tree(0x33));
  // Comparing full ObjectIds checks the supplied kind together with the digest, and the vector
  // comparison checks the order too.
  EXPECT_EQ(c->parents(), (std::vector<ObjectId>{checkpoint(0x01), checkpoint(0xaa)}));
}

}  // namespace object_test
}  // namespace
}  // namespace quorl
