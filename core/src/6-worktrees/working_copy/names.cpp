/*
 * Builds the names that tie files on disk to one operation: a receipt's from the operation ID, a
 * retired sync's from its journal alone, so the same journal yields the same names again.
 */
#include "working_copy/names.hpp"

#include "base/canonical.hpp"
#include "base/encoding.hpp"

namespace quorl::working_copy {

namespace {

constexpr std::string_view kCleanupNameDomain = "quorl:working-copy-cleanup-name:v1";
// How many bytes of the cleanup-name digest a name carries.
constexpr std::size_t kCleanupDigestBytes = 16;

// Fixed width, zeros kept: 0x1234 gives "0000000000001234".
std::string hex_u64(std::uint64_t value) {
  const auto bytes = canonical::big_endian<8>(value);
  return encoding::hex_lower({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace

std::string operation_receipt_name(const WorkingCopyOperationId& operation) {
  return std::string(kReceiptPrefix) + operation.hex();
}

digest::Digest cleanup_name_digest(const WorkingCopyJournal& journal) {
  auto hasher = digest::Hasher::with_domain(kCleanupNameDomain);
  hasher.u64(journal.files.operation.device)
      .u64(journal.files.operation.inode)
      .update(journal.after.applied_checkpoint.digest);
  // Needs no presence marker: the Event digest comes last, so leaving it out shortens the input.
  if (journal.after.applied_main_event) hasher.update(journal.after.applied_main_event->digest);
  return hasher.finish();
}

std::string operation_name_with_prefix(std::string_view prefix, const WorkingCopyJournal& journal) {
  const digest::Digest digest = cleanup_name_digest(journal);
  std::string name(prefix);
  name += hex_u64(journal.files.operation.device);
  name += '-';
  name += hex_u64(journal.files.operation.inode);
  name += '-';
  // The suffix is 16 + 1 + 16 + 1 + 32 = 66 characters, which after the 26 of kSyncCleanupPrefix
  // makes 92.
  name += encoding::hex_lower({reinterpret_cast<const char*>(digest.data()), kCleanupDigestBytes});
  return name;
}

}  // namespace quorl::working_copy
