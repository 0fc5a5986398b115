// The restore journal a Workspace path restore leaves in `tmp`, which any
// process that can write the control directory may change, and which every
// Workspace command reads before it touches a Workspace.
//
// Input: the bytes of one journal file.
//
// Properties of accepted bytes: encoding what was decoded gives back the very
// same bytes; a keyed journal's operation ID is the one its Actor and key
// derive, and its names are those the Workspace, path and key derive; the
// check of the journal against those names never fails on anything but the
// staging fields. Inputs are decoded a second time with the checksum their
// version demands, so that mutations reach the fields behind it.
#include <string>

#include "error/error.hpp"
#include "fuzz/checksum.hpp"
#include "fuzz/target.hpp"
#include "workspace/restore_journal/journal.hpp"

namespace {
namespace workspace_restore_journal_target {

using namespace quorl;

constexpr std::string_view kTarget = "workspace_restore_journal";

bool check(std::string_view bytes) {
  auto decoded = workspace::RestoreJournal::decode(bytes);
  if (!decoded) return false;
  fuzz::accepted();
  auto encoded = workspace::encode_restore_journal(*decoded);
  QUORL_FUZZ_REQUIRE(kTarget, encoded.has_value(), "accepted journal cannot be encoded");
  QUORL_FUZZ_REQUIRE(kTarget, *encoded == bytes, "accepted journal is encoded as other bytes");
  std::string journal_name = "restore-journal-" + std::string(24, '0');
  if (const auto& authority = decoded->authority) {
    QUORL_FUZZ_REQUIRE(kTarget, workspace::workspace_operation_id(authority->actor, authority->idempotency_key) ==
                                    decoded->recovery_operation_id(""),
                       "accepted journal names another operation");
    journal_name = workspace::restore_names(decoded->workspace_id, decoded->path, authority->idempotency_key).journal;
  }
  // The names check judges the staging fields only: a journal without them
  // always passes.
  if (!decoded->desired_entry && !decoded->staged_identity && !decoded->source_name)
    QUORL_FUZZ_REQUIRE(kTarget, workspace::validate_restore_journal_names(*decoded, journal_name).has_value(),
                       "a journal without staging fails the names check");
  return true;
}

}  // namespace workspace_restore_journal_target
}  // namespace

QUORL_FUZZ_TARGET(workspace_restore_journal) {
  using namespace workspace_restore_journal_target;
  const std::string_view bytes = fuzz::as_text(data, size);
  const bool v1 = bytes.size() > 9 && bytes[8] == 0 && bytes[9] == 1;
  fuzz::with_repaired_checksum(kTarget, "journal",
                               v1 ? workspace::kRestoreJournalDomainV1 : workspace::kRestoreJournalDomainV2, bytes,
                               check);
  return 0;
}
