/*
 * Checks single tree entries and converts them to and from their optional byte form. The object's
 * kind is not written; one mapping from entry kind to object kind serves both the check in make()
 * and the decoder that restores it.
 */
#include "integration/entry.hpp"

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "integration/ids.hpp"

namespace quorl::integration {
namespace {

// Every kind other than Directory maps to a Blob, so a new entry kind would do so too unless it is
// handled here.
id::ObjectKind object_kind_of(object::EntryKind kind) {
  return kind == object::EntryKind::Directory ? id::ObjectKind::Tree : id::ObjectKind::Blob;
}

}  // namespace

Result<ExactEntry> ExactEntry::make(object::EntryKind kind, bool executable,
                                    const id::ObjectId& object_id) {
  if (executable && kind != object::EntryKind::File) {
    return fail(error::Error::invalid_argument(
        format("{} integration entry cannot be executable", object::as_str(kind))));
  }
  QUORL_CHECK(require_kind("integration entry object", object_id, object_kind_of(kind)));
  return ExactEntry(kind, executable, object_id);
}

void encode_optional_entry(canonical::Writer& out, const std::optional<ExactEntry>& entry) {
  out.presence(entry.has_value());
  if (!entry) return;
  out.u8(object::code(entry->kind())).u8(entry->executable() ? 1 : 0).raw(entry->object_id().digest);
}

Result<std::optional<ExactEntry>> decode_optional_entry(IntegrationReader& reader) {
  // An absent entry uses up the presence byte alone, so the reader then stands at the next field.
  if (!QUORL_TRY(reader.read_presence("entry"))) return std::nullopt;
  const std::uint8_t kind_code = QUORL_TRY(reader.read_u8("entry kind"));
  auto kind = object::entry_kind_from_code(kind_code);
  if (!kind) return fail(reader.wrap(kind.error()));
  const bool executable = QUORL_TRY(reader.read_bool("entry executable flag"));
  const id::Digest digest = QUORL_TRY(reader.read_digest("entry object digest"));
  // The object kind comes from the same mapping that make() checks, so what can fail here is the
  // executable rule, as with a directory whose flag is 1.
  auto entry = ExactEntry::make(*kind, executable, {object_kind_of(*kind), digest});
  if (!entry) return fail(reader.wrap(entry.error()));
  return std::optional<ExactEntry>(*entry);
}

}  // namespace quorl::integration
