/*
 * Turns a restore journal into checksummed bytes and back, and derives and checks the names that
 * go with it. Decoding first tests length, version, checksum and magic on the raw bytes, then
 * passes one Reader through the field helpers, so the order of the calls is the order of the
 * bytes. Encoding writes the same sequence through a Writer, and a change to either side needs the
 * same change in the other. Names come from a hash token over Workspace, path and key, and the
 * name check ties a decoded journal's source name back to the token in the journal's own name.
 * Nothing is kept between calls.
 */
#include "workspace/restore_journal/journal.hpp"

#include <algorithm>

#include "base/canonical.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "capture_policy/capture_policy.hpp"
#include "error/error.hpp"

namespace quorl::workspace {
namespace {

using Reader = canonical::ReasonReader;

constexpr std::size_t kVersionAt = kRestoreJournalMagic.size();
// 8 magic bytes, 2 version bytes and 32 checksum bytes make 42. From this length on, the version
// can be read and the checksum split off without further bounds checks.
constexpr std::size_t kShortestJournal = kVersionAt + 2 + kRestoreChecksumBytes;

// Both reader faults share one wording, so a length that overflows is reported just like input
// that ends early.
const canonical::Dialect kJournalDialect{
    .variant = canonical::Dialect::Variant::InvalidArgument,
    .wrap = "{}",
    .wording = {.truncated = "journal is truncated while reading {}{}",
                .length_overflows = "journal is truncated while reading {}{}"},
};

// Every version other than 1 gets the second domain, so decode must refuse unknown versions before
// it calls this.
std::string_view domain_of(std::uint16_t version) {
  return version == 1 ? kRestoreJournalDomainV1 : kRestoreJournalDomainV2;
}

// Does no bounds check: the caller guarantees that at + 1 lies inside the bytes. The casts to an
// unsigned byte stop a char of 0x80 or more from being sign-extended into the other half; bytes 01
// 02 give 258.
std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) | static_cast<std::uint8_t>(bytes[at + 1]));
}

// The labels of one identity's three fields.
struct IdentityLabels {
  std::string_view device;
  std::string_view inode;
  std::string_view kind;
};
constexpr IdentityLabels kParentLabels{"parent identity device", "parent identity inode", "parent identity kind"};
constexpr IdentityLabels kOriginalLabels{"original identity device", "original identity inode",
                                         "original identity kind"};
constexpr IdentityLabels kStagedLabels{"staged identity device", "staged identity inode", "staged identity kind"};

// An entry kind code of a Tree entry or identity; the Tree's own refusal
// text otherwise.
ReasonResult<object::EntryKind> entry_kind(std::uint8_t code) {
  auto kind = object::entry_kind_from_code(code);
  if (!kind) return std::unexpected(kind.error().message());
  return *kind;
}

// Reads 17 bytes in the order write_identity puts them. The kind stays a raw code in the identity;
// the entry_kind call only refuses unknown codes, and its value is dropped.
ReasonResult<RestoreIdentity> decode_restore_identity(Reader& reader, const IdentityLabels& labels) {
  RestoreIdentity identity;
  identity.device = QUORL_TRY(reader.read_u64(labels.device));
  identity.inode = QUORL_TRY(reader.read_u64(labels.inode));
  identity.kind = QUORL_TRY(reader.read_u8(labels.kind));
  QUORL_TRY(entry_kind(identity.kind));
  return identity;
}

// Refusing values above 1 leaves one byte form for each flag, rather than treating any nonzero
// byte as true.
ReasonResult<bool> read_flag(Reader& reader, std::string_view label) {
  const std::uint8_t value = QUORL_TRY(reader.read_u8(label));
  if (value > 1) return std::unexpected(format("invalid {} flag {}", label, value));
  return value == 1;
}

void write_identity(canonical::Writer& out, const RestoreIdentity& identity) {
  out.u64(identity.device).u64(identity.inode).u8(identity.kind);
}

ReasonResult<RestoreRetryAuthority> decode_authority(Reader& reader) {
  const history::ActorId actor = history::ActorId::from_digest(QUORL_TRY(reader.read_digest("Actor ID")));
  const std::uint16_t length = QUORL_TRY(reader.read_u16("idempotency key length"));
  // Checked before the key is read, so a length of 0 or 257 is reported as a bad length and not as
  // truncation.
  if (length < 1 || length > kMaxRestoreKeyBytes)
    return std::unexpected(std::string("restore idempotency key has an invalid length"));
  const std::string_view key = QUORL_TRY(reader.read_exact(length, "idempotency key"));
  if (!encoding::utf8_valid(key)) return std::unexpected(std::string("restore idempotency key is not UTF-8"));
  QUORL_CHECK(validate_restore_idempotency_key(key));
  const WorkspaceRecoveryOperationId stored{QUORL_TRY(reader.read_digest("Workspace recovery operation ID"))};
  // The ID is derived again from the Actor and key just read, so a journal whose checksum matches
  // is still refused when these three fields disagree.
  if (workspace_operation_id(actor, key) != stored)
    return std::unexpected(std::string("restore operation ID does not match its Actor and idempotency key"));
  return RestoreRetryAuthority{actor, std::string(key), stored};
}

// The entry's name is not in the bytes. It is the last component of the path: "src/a.txt" gives
// "a.txt", and "a.txt" without a slash gives itself. The path must therefore be decoded and
// validated first.
ReasonResult<object::TreeEntry> decode_desired(Reader& reader, std::string_view path) {
  const object::EntryKind kind = QUORL_TRY(entry_kind(QUORL_TRY(reader.read_u8("desired kind"))));
  const std::uint8_t flags = QUORL_TRY(reader.read_u8("desired flags"));
  if (flags > 1) return std::unexpected(format("invalid desired entry flags {}", flags));
  const digest::Digest object = QUORL_TRY(reader.read_digest("desired object digest"));
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The object kind is not stored either; it follows from the entry kind.
  const id::ObjectKind object_kind = kind == object::EntryKind::Directory ? id::ObjectKind::Tree : id::ObjectKind::Blob;
  auto entry = object::TreeEntry::make(std::string(name), kind, flags == 1, id::ObjectId{object_kind, object});
  if (!entry) return std::unexpected(entry.error().message());
  return std::move(*entry);
}

}  // namespace

bool is_lower_hex_of_length(std::string_view text, std::size_t length) {
  return text.size() == length && encoding::is_lower_hex(text);
}

ReasonResult<void> validate_restore_idempotency_key(std::string_view key) {
  return idempotency::check_key(idempotency::KeyFamily::Restore, key);
}

ReasonResult<RestoreJournal> RestoreJournal::decode(std::string_view bytes) {
  // Guards both the version read and the subtraction below, which would wrap for input shorter
  // than the checksum.
  if (bytes.size() < kShortestJournal) return std::unexpected(std::string("journal is truncated"));
  // The version comes first because it selects the checksum's domain. The magic is compared only
  // after the checksum, so a damaged magic normally shows up as a checksum mismatch.
  const std::uint16_t version = u16_at(bytes, kVersionAt);
  if (version != 1 && version != 2)
    return std::unexpected(format("unsupported Workspace restore journal version {}", version));
  const std::string_view head = bytes.substr(0, bytes.size() - kRestoreChecksumBytes);
  const digest::Digest checksum = digest::domain_hash(domain_of(version), head);
  // One past the end of head is the first byte of the stored checksum, still inside bytes.
  if (!std::equal(checksum.begin(), checksum.end(), reinterpret_cast<const std::uint8_t*>(head.data() + head.size())))
    return std::unexpected(std::string("checksum does not match journal bytes"));
  if (!bytes.starts_with(kRestoreJournalMagic))
    return std::unexpected(std::string("magic does not identify a Workspace restore journal"));

  // The reader sees neither the magic nor the checksum, so no field can run into the checksum, and
  // zero bytes remaining means the fields end exactly where it starts.
  Reader reader(head.substr(kVersionAt), kJournalDialect);
  // The value is already known; this read only moves the reader past the version.
  QUORL_TRY(reader.read_u16("version"));
  // Members of a braced initializer are evaluated from left to right, so these reads consume the
  // bytes in layout order. Reordering them would change what each field receives.
  RestoreJournal journal{
      .workspace_id = WorkspaceId{QUORL_TRY(reader.read_array<16>("Workspace ID"))},
      .run = history::RunId::from_digest(QUORL_TRY(reader.read_digest("Run ID"))),
      .checkpoint = id::ObjectId{id::ObjectKind::Checkpoint, QUORL_TRY(reader.read_digest("Checkpoint ID"))},
      .capture_policy = capture_policy::CapturePolicyId::from_digest(QUORL_TRY(reader.read_digest("policy ID"))),
      .request_digest = QUORL_TRY(reader.read_digest("request digest")),
      .authority = std::nullopt,
      .path = {},
      .parent_identity = {},
      .desired_entry = std::nullopt,
      .original_entry = std::nullopt,
      .staged_identity = std::nullopt,
      .source_name = std::nullopt,
  };
  if (version == 2) journal.authority = QUORL_TRY(decode_authority(reader));

  const std::uint32_t path_length = QUORL_TRY(reader.read_u32("path length"));
  // Only the upper bound is tested here; whether an empty path is acceptable is left to the path
  // rule below.
  if (path_length > kMaxRestorePathBytes)
    return std::unexpected(std::string("restore path exceeds its supported maximum"));
  journal.path = std::string(QUORL_TRY(reader.read_exact(path_length, "path")));
  if (auto valid = capture_policy::validate_policy_path_inner(journal.path, false); !valid)
    return std::unexpected(format("invalid argument: {}", valid.error()));

  journal.parent_identity = QUORL_TRY(decode_restore_identity(reader, kParentLabels));
  if (journal.parent_identity.kind != kFingerprintDirectory)
    return std::unexpected(std::string("restore parent identity is not a directory"));

  // An absent part takes up just its zero flag byte. The four flags are read independently, and
  // combinations that do not belong together are left to validate_restore_journal_names.
  if (QUORL_TRY(read_flag(reader, "desired entry"))) journal.desired_entry = QUORL_TRY(decode_desired(reader, journal.path));
  if (QUORL_TRY(read_flag(reader, "original entry"))) {
    const RestoreIdentity identity = QUORL_TRY(decode_restore_identity(reader, kOriginalLabels));
    journal.original_entry = RestoreOriginalEntry{identity, QUORL_TRY(reader.read_digest("original fingerprint"))};
  }
  if (QUORL_TRY(read_flag(reader, "staged entry")))
    journal.staged_identity = QUORL_TRY(decode_restore_identity(reader, kStagedLabels));
  if (QUORL_TRY(read_flag(reader, "source name"))) {
    const std::uint16_t length = QUORL_TRY(reader.read_u16("source name length"));
    // A length of 0 passes here, but validate_restore_journal_names refuses a present empty name,
    // since it lacks the reserved prefix.
    if (length > kMaxRestoreSourceNameBytes)
      return std::unexpected(std::string("restore source name exceeds one component"));
    journal.source_name = std::string(QUORL_TRY(reader.read_exact(length, "source name")));
  }
  if (reader.remaining() != 0) return std::unexpected(format("journal has {} trailing bytes", reader.remaining()));
  return journal;
}

// A keyed journal ignores journal_name. Without a key the name is an input to the ID, so the same
// journal passed under another name is hashed with different input.
WorkspaceRecoveryOperationId RestoreJournal::recovery_operation_id(std::string_view journal_name) const {
  if (authority) return authority->operation_id;
  return legacy_restore_operation_id(workspace_id, run, request_digest, journal_name);
}

// Writes the fields as given and refuses only on total size; it does not repeat decode's checks on
// key, path or identities.
Result<std::string> encode_restore_journal(const RestoreJournal& journal) {
  canonical::Writer out;
  out.raw(kRestoreJournalMagic)
      .u16(journal.version())
      .raw(journal.workspace_id.bytes)
      .raw(journal.run.digest())
      .raw(journal.checkpoint.digest)
      .raw(journal.capture_policy.digest())
      .raw(journal.request_digest);
  if (journal.authority) {
    // A key too long for its length field is refused by the size check
    // below, long before its length could wrap.
    out.raw(journal.authority->actor.digest())
        .bytes16(journal.authority->idempotency_key)
        .raw(journal.authority->operation_id.bytes);
  }
  // The path carries a u32 length, unlike the key and the source name, which use bytes16.
  out.bytes(journal.path);
  write_identity(out, journal.parent_identity);
  out.presence(journal.desired_entry.has_value());
  // The entry's name is left out because decode takes it from the path.
  if (journal.desired_entry)
    out.u8(object::code(journal.desired_entry->kind()))
        .u8(journal.desired_entry->executable() ? 1 : 0)
        .raw(journal.desired_entry->object().digest);
  out.presence(journal.original_entry.has_value());
  if (journal.original_entry) {
    write_identity(out, journal.original_entry->identity);
    out.raw(journal.original_entry->fingerprint);
  }
  out.presence(journal.staged_identity.has_value());
  if (journal.staged_identity) write_identity(out, *journal.staged_identity);
  out.presence(journal.source_name.has_value());
  if (journal.source_name) out.bytes16(*journal.source_name);
  // The limit leaves room for the checksum: 8192 - 32 = 8160 bytes pass and make a file of exactly
  // 8192, while 8161 are refused.
  if (out.size() > kMaxRestoreJournalBytes - kRestoreChecksumBytes)
    return fail(error::Error::invalid_workspace(journal.workspace_id, "restore journal exceeds its supported size"));
  std::string bytes = std::move(out).take();
  // Must run before the append, as the checksum covers only the bytes ahead of it. The domain
  // follows the same version() that was written above.
  const digest::Digest checksum = digest::domain_hash(domain_of(journal.version()), bytes);
  bytes.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
  return bytes;
}

// Has no random input, so a retry with the same Workspace, path and key arrives at the same names.
// Hashing the path length keeps the path and key apart: "ab" with "c" and "a" with "bc" would
// otherwise feed identical bytes.
std::string restore_token(const WorkspaceId& workspace, std::string_view path, std::string_view idempotency_key) {
  digest::Hasher hasher = digest::Hasher::with_domain(kRestoreStagingDomain);
  hasher.update(workspace.bytes.data(), workspace.bytes.size())
      .u32(static_cast<std::uint32_t>(path.size()))
      .update(path)
      .update(idempotency_key);
  const digest::Digest sum = hasher.finish();
  // Keeps the first 24 / 2 = 12 bytes of the digest, which become 24 hex digits.
  return encoding::hex_lower({reinterpret_cast<const char*>(sum.data()), kRestoreTokenLength / 2});
}

// Needs only the token, so the stage and tombstone can be named from a journal's name without
// knowing the key. The three members are all strings, so their order here must match RestoreNames;
// a swap would still compile.
RestoreNames restore_names_from_token(std::string_view token) {
  return {std::string(kRestoreJournalPrefix).append(token), std::string(kRestoreStagePrefix).append(token),
          std::string(kRestoreTombstonePrefix).append(token)};
}

RestoreNames restore_names(const WorkspaceId& workspace, std::string_view path, std::string_view idempotency_key) {
  return restore_names_from_token(restore_token(workspace, path, idempotency_key));
}

// The random part cannot be derived again from the request, which is why the journal records this
// name in source_name.
std::string restore_source_name(std::string_view token, const std::array<std::uint8_t, 16>& random) {
  return std::string(kRestoreSourcePrefix)
      .append(token)
      .append("-")
      .append(encoding::hex_lower({reinterpret_cast<const char*>(random.data()), random.size()}));
}

std::string restore_journal_staging_name(const std::array<std::uint8_t, 16>& random) {
  return std::string(kRestoreJournalStagingPrefix)
      .append(encoding::hex_lower({reinterpret_cast<const char*>(random.data()), random.size()}));
}

// Looks only at the prefix: the text after it is returned whatever its length or characters. The
// result is a view into journal_name and must not outlive it.
std::optional<std::string_view> restore_token_of_journal(std::string_view journal_name) {
  if (!journal_name.starts_with(kRestoreJournalPrefix)) return std::nullopt;
  return journal_name.substr(kRestoreJournalPrefix.size());
}

Result<void> validate_restore_journal_names(const RestoreJournal& journal, std::string_view journal_name) {
  const auto refuse = [&](std::string_view reason) {
    return fail(error::Error::invalid_workspace(journal.workspace_id, std::string(reason)));
  };
  const bool desired = journal.desired_entry.has_value();
  // Comparing both fields with the desired entry makes the three all present or all absent; a
  // desired entry with a staged identity but no source name is refused.
  if (journal.staged_identity.has_value() != desired || journal.source_name.has_value() != desired)
    return refuse("restore journal desired and staging fields are inconsistent");
  // At this point a missing source name means all three are missing, so there is no name to check.
  if (!journal.source_name) return {};
  const std::string_view source = *journal.source_name;
  const std::optional<std::string_view> token = restore_token_of_journal(journal_name);
  const std::string expected = token ? std::string(kRestoreSourcePrefix).append(*token).append("-") : std::string();
  // The token test has to stand beside the prefix test: without a token the expected prefix is
  // empty, and every name starts with an empty string.
  if (!token || !source.starts_with(expected))
    return refuse("restore journal source name is outside its reserved namespace");
  // The prefix matched, so substr stays in range. With a 24-digit token it is 15 + 24 + 1 = 40
  // characters long, and a well-formed name has 72.
  if (!is_lower_hex_of_length(source.substr(expected.size()), kRestoreRandomSuffixLength))
    return refuse("restore journal source name is malformed");
  return {};
}

}  // namespace quorl::workspace
