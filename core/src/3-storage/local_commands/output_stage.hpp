// The staging directory of `object get`, beside the output file.
//
// The object's bytes are first made durable in a private prepare directory
// together with a journal that ties it to one receipt, one output directory
// and name, and the identities of the directory and the payload file. The
// prepare directory then becomes the receipt's one stage by a rename that
// never replaces, so a stage that exists always holds a complete, synced
// journal. Publication moves "payload" to the output name; cleanup removes
// the journal and the stage once the receipt is complete.
//
//   .quorl-object-get-prepare-<pid>-<16 hex>  0700  prepare directory of one call
//   .quorl-object-get-<64 hex>                0700  the stage of one operation
//     payload                                 0600  the canonical bytes
//     journal                                 0600  the journal below
//
// Stage states: absent; staged (journal, payload); published (journal: the
// payload is the output now); emptied (nothing: cleanup stopped after
// removing the journal). The prepare directory is a private directory of
// the publication protocol (unix_fs/publish.hpp), locked by the call that
// builds it; one left by a crash is never reused: each call builds and
// removes its own.
//
// Journal, integers big-endian:
//   "QUORLGET" | version 1 | 3 zero bytes | operation id (32)
//   | request digest (32) | u64 parent dev | u64 parent ino
//   | u64 stage dev | u64 stage ino | u64 payload dev | u64 payload ino
//   | u16 i | u16 f | object identifier text (i) | file name (f)
//   | BLAKE3 of "quorl:object-get-output-journal:v1", 0x00, all before (32)
//
// Everything that moves or removes an entry of a stage first takes an
// exclusive flock on the stage directory and re-checks the identities
// involved (parent, stage, payload, output).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "id/id.hpp"
#include "local_commands/output_fs.hpp"
#include "local_commands/output_records.hpp"
#include "local_operation/record.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::local_commands {

inline constexpr std::string_view kPrepareDirectoryPrefix = ".quorl-object-get-prepare-";
inline constexpr std::string_view kJournalMagic = "QUORLGET";
inline constexpr std::string_view kJournalDomain = "quorl:object-get-output-journal:v1";
inline constexpr std::size_t kMinJournalBytes = 160;
inline constexpr std::size_t kMaxJournalBytes = 1'052'672;
inline constexpr std::uint32_t kStageDirectoryMode = 0700;
inline constexpr std::string_view kStagePayloadName = "payload";
inline constexpr std::string_view kStageJournalName = "journal";

struct OutputJournal {
  std::string file_name;
  local_operation::LocalOperationId operation_id;
  local_operation::LocalOperationRequestDigest request_digest;
  std::uint64_t parent_device = 0;
  std::uint64_t parent_inode = 0;
  std::uint64_t stage_device = 0;
  std::uint64_t stage_inode = 0;
  std::uint64_t payload_device = 0;
  std::uint64_t payload_inode = 0;
  id::ObjectId object_id;

  friend bool operator==(const OutputJournal&, const OutputJournal&) = default;
};

// A stage whose journal was verified against the receipt, the request and
// the directory, with the directory held open.
struct LoadedOutputStage {
  std::string name;
  OutputJournal journal;
  unix_fs::DirFd dir;
};

// ".quorl-object-get-" and the operation's 64 hex digits.
std::string output_stage_name(const local_operation::LocalOperationId& id);

// PayloadTooLarge when the identifier text or the file name exceeds 65,535 bytes.
Result<std::string> encode_output_journal(const OutputJournal& journal);
// The strict inverse of encode_output_journal; the first failed check's reason.
ReasonResult<OutputJournal> decode_output_journal(std::string_view bytes);

// Builds a prepare directory with the payload and the journal, syncs it and
// renames it to the stage name without replacing. A stage published first
// by another call for the same receipt is kept and this call's prepare
// directory removed; a failure removes the prepare directory.
Result<void> publish_output_stage(const ResolvedOutput& output, const ObjectGetRequest& request,
                                  const local_operation::LocalOperationPending& pending, std::string_view payload);

// Removes a prepare directory that is still the open `prepare`.
Result<void> cleanup_prepare_directory(const unix_fs::DirFd& parent, std::string_view prepare_name,
                                       const unix_fs::DirFd& prepare);

// Removes, best effort and a bounded number per call, the prepare
// directories in the output's parent that no call holds any more: what
// calls killed while building left (unix_fs::reclaim_abandoned).
void reclaim_abandoned_prepare_directories(const ResolvedOutput& output);

// Loads and verifies the stage of `pending` (a token rebuilt from a completed
// receipt serves as well). A staged payload must hold exactly `payload`.
// With a `lock_action`, the stage directory is locked exclusively as soon as
// it is open, before anything in it is read, and stays locked while the
// loaded stage lives: a concurrent call holding the lock may be moving the
// payload or removing the stage, and what it leaves is judged only once it
// lets go. Io with that action when the lock fails.
Result<LoadedOutputStage> load_output_stage(const ResolvedOutput& output, const ObjectGetRequest& request,
                                            const local_operation::LocalOperationPending& pending,
                                            std::string_view payload, std::string_view lock_action = {});

// The staged payload file is the journal's and holds exactly `payload`.
Result<OpenFile> verify_stage_payload(const LoadedOutputStage& stage, std::string_view payload);

// Removes the stage of a completed receipt; the caller holds the stage lock.
// An output that no longer verifies (moved, replaced, edited) or a stage
// name that no longer denotes this directory ends in success with the stage
// kept. A stage that is not the one the receipt records, and still holds its
// payload, is a second stage a concurrent call published after the first
// was completed and removed: its payload never became the output, and it is
// removed whole.
Result<void> cleanup_loaded_output_stage(const ResolvedOutput& output, const LoadedOutputStage& stage,
                                         const local_operation::LocalOperationCompleted& completed,
                                         std::string_view payload);

// The cleanup a replay owes: whatever stage the completed receipt left,
// loaded or emptied.
Result<void> cleanup_completed_output_stage(const ResolvedOutput& output, const ObjectGetRequest& request,
                                            const local_operation::LocalOperationCompleted& completed,
                                            std::string_view payload);

// Removes an emptied stage of the completed receipt: true when removed or
// already gone, false when left in place.
Result<bool> cleanup_empty_completed_output_stage(const ResolvedOutput& output,
                                                  const local_operation::LocalOperationCompleted& completed,
                                                  std::string_view stage_name);

}  // namespace quorl::local_commands
