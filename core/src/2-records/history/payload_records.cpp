/*
 * Writes and reads the fixed-width records that Event payloads embed, and checks the rules of a
 * restored entry. The bytes carry no length, version or field names, so each decoder must read
 * exactly the order its encoder wrote. A failed read returns at once and leaves the reader
 * wherever it stopped. Object kinds are not stored: decoding derives them from the outcome tag or
 * the entry kind.
 */
#include "history/payload_records.hpp"

#include "base/canonical.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/common.hpp"
#include "history/reader.hpp"

namespace quorl::history {
namespace {

// The object kind an entry of `kind` must reference.
id::ObjectKind object_kind_of(object::EntryKind kind) {
  // Files and symlinks both map to Blob. Both validate() and decode_from() use this mapping, so a
  // decoded entry always meets the object kind rule.
  return kind == object::EntryKind::Directory ? id::ObjectKind::Tree : id::ObjectKind::Blob;
}

}  // namespace

void CaptureRecordStats::encode_into(canonical::Writer& out) const {
  // All six fields have the same width, so swapping two here without swapping them in
  // decode_from() would go unnoticed and exchange their values.
  out.u64(regular_files).u64(directories).u64(symlinks).u64(file_bytes).u64(objects_written).u64(objects_reused);
}

Result<CaptureRecordStats> CaptureRecordStats::decode_from(HistoryReader& reader) {
  CaptureRecordStats stats;
  stats.regular_files = QUORL_TRY(reader.read_u64("captured regular file count"));
  stats.directories = QUORL_TRY(reader.read_u64("captured directory count"));
  stats.symlinks = QUORL_TRY(reader.read_u64("captured symlink count"));
  stats.file_bytes = QUORL_TRY(reader.read_u64("captured file byte count"));
  stats.objects_written = QUORL_TRY(reader.read_u64("captured object write count"));
  stats.objects_reused = QUORL_TRY(reader.read_u64("captured object reuse count"));
  return stats;
}

void IntegrationApplyOutcome::encode_into(canonical::Writer& out) const {
  // Only the digest of the id is written; the tag alone tells the decoder whether it names a
  // Checkpoint or a Conflict Set.
  out.u8(static_cast<std::uint8_t>(kind_)).raw(id_.digest);
}

Result<IntegrationApplyOutcome> IntegrationApplyOutcome::decode_from(HistoryReader& reader) {
  const std::uint8_t tag = QUORL_TRY(reader.read_u8("Integration application outcome"));
  if (tag == static_cast<std::uint8_t>(Kind::Clean)) {
    const auto digest = QUORL_TRY(reader.read_array<32>("clean Integration result Checkpoint digest"));
    return clean(id::ObjectId{id::ObjectKind::Checkpoint, digest});
  }
  if (tag == static_cast<std::uint8_t>(Kind::Conflicted)) {
    const auto digest = QUORL_TRY(reader.read_array<32>("Integration Conflict Set digest"));
    return conflicted(integration::ConflictSetId::from_digest(digest));
  }
  return fail(invalid_encoding(format("Integration application outcome tag is {}; expected 0 or 1", tag)));
}

Result<RestoredPathEntry> RestoredPathEntry::make(object::EntryKind kind, bool executable,
                                                  const id::ObjectId& object) {
  RestoredPathEntry entry{kind, executable, object};
  QUORL_CHECK(entry.validate());
  return entry;
}

Result<void> RestoredPathEntry::validate() const {
  // Checked before the object kind, so an entry that breaks both rules reports the flag.
  if (executable && kind != object::EntryKind::File)
    return fail(error::Error::invalid_argument(
        format("restored {} entry cannot carry the executable flag", object::as_str(kind))));
  return require_object_kind(object.kind, object_kind_of(kind), "restored path entry object");
}

void RestoredPathEntry::encode_into(canonical::Writer& out) const {
  // Nothing is validated here. A directory entry holding a Blob would give the same bytes as one
  // holding a Tree and read back as the Tree, so validate() has to come first.
  out.u8(object::code(kind)).u8(executable ? 1 : 0).raw(object.digest);
}

Result<RestoredPathEntry> RestoredPathEntry::decode_from(HistoryReader& reader) {
  const std::uint8_t kind_code = QUORL_TRY(reader.read_u8("restored entry kind"));
  const auto kind = object::entry_kind_from_code(kind_code);
  if (!kind) return fail(wrap_decode_failure(kind.error()));
  const std::uint8_t flag = QUORL_TRY(reader.read_u8("restored entry executable flag"));
  // Without this check a stored 2 would be taken as false by `flag == 1` below and written back as
  // 0, giving different bytes.
  if (flag > 1)
    return fail(invalid_encoding(format("restored entry executable flag is {}; expected 0 or 1", flag)));
  const auto digest = QUORL_TRY(reader.read_array<32>("restored entry object digest"));
  // The object kind is derived from the entry kind, so the only rule that can still fail in make()
  // is the flag, as for a directory stored with flag 1.
  auto entry = make(*kind, flag == 1, id::ObjectId{object_kind_of(*kind), digest});
  if (!entry) return fail(wrap_decode_failure(entry.error()));
  return entry;
}

}  // namespace quorl::history
