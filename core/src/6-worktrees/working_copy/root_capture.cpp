#include "working_copy/root_capture.hpp"

#include <utility>

#include "checkpoint/tree/inspect.hpp"
#include "ledger/lock/history_lock.hpp"
#include "repository/repository.hpp"
#include "working_copy/sync_journal.hpp"

namespace quorl::working_copy {

std::optional<checkpoint::stat_cache::Anchor> root_files_anchor(const repository::Repository& repo,
                                                                const unix_fs::DirFd& control) {
  auto loaded = load_record(repo.control_path, control);
  if (!loaded) return std::nullopt;
  return root_files_anchor_of(*loaded);
}

namespace {

checkpoint::stat_cache::Anchor anchor_of(const WorkingCopyRecord& record) {
  return {.checkpoint = record.applied_checkpoint.digest, .policy = std::nullopt};
}

}  // namespace

checkpoint::stat_cache::Anchor root_files_anchor_of(const std::optional<LoadedRecord>& record) {
  if (!record) return {};
  return anchor_of(record->record);
}

void keep_root_files(const repository::Repository& repo, checkpoint::stat_cache::Gathering walked,
                     const WorkingCopyRecord& record) {
  // The walk of a sync identifies files without opening their objects: the
  // frames are taken from the Blobs the sync read whole as it checked its
  // Checkpoints, else proved by their headers, once, for every status after.
  checkpoint::stat_cache::BlobFrames read;
  if (const checkpoint::TreeVerificationCache* memo = checkpoint::CommandInspectionScope::current())
    for (const auto& [blob, facts] : memo->blob_facts)
      if (facts.frame_length != 0) read.emplace(blob, store::KnownBlobFrame{facts.length, facts.frame_length});
  walked.prove_frames(repo.objects, read);
  (void)checkpoint::stat_cache::write_gathered(repo.control_dir, checkpoint::stat_cache::kRepositoryRootName,
                                               repo.root_dir, std::move(walked), anchor_of(record));
}

Result<checkpoint::KeyedCaptureOutcome> capture_root_checkpoint_keyed(const repository::Repository& repo,
                                                                      const std::optional<id::ObjectId>& parent,
                                                                      std::string_view key) {
  // Taken at the first capture and held until the answer is read back, so
  // that no sync moves an entry of the root between the check and the walk.
  std::optional<ledger::HistoryLock> lock;
  checkpoint::RootFilesCache files;
  return checkpoint::capture_checkpoint_idempotent(
      repo, parent, key,
      [&]() -> Result<void> {
        if (!lock) lock = QUORL_TRY(ledger::lock_repository_control_with(repo, false));
        QUORL_CHECK(require_no_sync_recovery(repo, lock->directory()));
        files.anchor = root_files_anchor(repo, lock->directory());
        return {};
      },
      &files);
}

}  // namespace quorl::working_copy
