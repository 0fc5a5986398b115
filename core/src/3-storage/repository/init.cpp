// Initialisation: the keyed staging directory, its contents, publication as
// `.quorl`, and the recovery that answers every retry once `.quorl` exists.
#include "repository/init.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "local_operation/lifecycle.hpp"
#include "local_operation/storage.hpp"
#include "repository/exact_file.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::repository {

namespace {

using error::Error;
using local_operation::LocalOperationRecord;

// The staging directory is 0700 while it is filled and becomes 0755 as the last change before
// publication, so a retry may meet either mode.
constexpr std::uint32_t kStagingModeBuilding = 0700;
constexpr std::uint32_t kControlDirMode = 0755;
constexpr std::uint32_t kLocalOperationsMode = 0700;
constexpr std::uint32_t kFormatFileMode = 0644;
constexpr std::uint32_t kReceiptFileMode = 0600;

// The canonical root and its handle.
struct InitRoot {
  // Absolute path after link resolution. It goes into the request record, into the paths built for
  // error messages, and into the later check that the root still resolves to itself.
  std::string path;
  // Staging and publication work relative to this handle, so they stay on the directory opened
  // here even if the path is later renamed.
  unix_fs::DirFd dir;
};

// Everything the request fixes before the file system is touched: the init
// record (both request and result) and the completed receipt built from it.
struct InitRequest {
  // Kept after the receipt is built because verification compares it byte for byte with the
  // request stored in the repository.
  std::string record;
  RepositoryInitResult result;
  local_operation::LocalOperationCompleted receipt;
  // File name of the receipt inside the local-operations directory, derived from the operation ID,
  // so a retry under the same key looks for the same file.
  std::string receipt_name;
  std::string receipt_bytes;
};

// Creates a missing root with its parents, requires a real directory, and
// resolves it; from here on only the canonical root is used.
Result<InitRoot> prepare_root(const std::string& root) {
  // This check follows links, so a root that is a link to an existing directory skips creation
  // here and is then refused by the lstat below.
  if (!stat_path(root)) {
    if (auto created = create_directories(root); !created)
      return fail(Error::io("create repository root", root, created.error()));
  }
  // Looks at the final component itself: a link or a plain file as root is refused, while links
  // among its parents are accepted and resolved by the canonicalisation that follows.
  auto st = lstat_path(root);
  if (!st) return fail(Error::io("inspect repository root", root, st.error()));
  if (!S_ISDIR(st->st_mode)) return fail(Error::invalid_path(root, "repository root must be a real directory"));
  // Two spellings of one root, such as a path with and without a linked parent, have to reach
  // build_request as the same string; otherwise a retry could produce a different record and fail
  // verification.
  auto canonical = canonicalize_path(root);
  if (!canonical) return fail(Error::io("canonicalize repository root", root, canonical.error()));
  auto dir = unix_fs::DirFd::open_ambient(*canonical);
  if (!dir) return fail(Error::io("open repository root directory", *canonical, dir.error()));
  return InitRoot{std::move(*canonical), std::move(*dir)};
}

// The completed receipt of this initialisation, built without any namespace:
// it is placed in the new control directory before that is published.
Result<InitRequest> build_request(const std::string& root, std::string_view key) {
  const RepositoryInitResult result = expected_init_result();
  // One byte string serves as the canonical request and as the exact result, which is why it is
  // passed to both the pending and the completed constructor below.
  std::string record = QUORL_TRY(encode_repository_init_record(root, result));
  LocalOperationRecord pending = QUORL_TRY(LocalOperationRecord::pending(kInitCommandFamily, key, record));
  // The completed record is derived from the pending one, so both carry the same operation ID. The
  // pending record is a stepping stone in memory and is not written by this code.
  LocalOperationRecord completed = QUORL_TRY(LocalOperationRecord::completed(pending, record));
  return InitRequest{
      .record = std::move(record),
      .result = result,
      .receipt = completed.completed_view(),
      .receipt_name = local_operation::record_name(local_operation::LocalOperationRecordState::Completed,
                                                   completed.operation_id()),
      .receipt_bytes = completed.encode(),
  };
}

// The repository already exists: it must be this request's, proven by its
// receipt.
Result<RepositoryInitialization> recover_existing_initialization(const InitRoot& root, const InitRequest& request,
                                                                 std::optional<std::string_view> guide) {
  // Opens exactly this root without searching its parents, so a repository further up cannot be
  // mistaken for the one being initialised.
  Repository repository = QUORL_TRY(Repository::open_root(root.path));
  // A repository in another format cannot be the product of this request, so it is refused before
  // its receipts are read.
  if (repository.format != kCurrentFormat) return fail(Error::repository_already_exists(repository.control_path));
  QUORL_CHECK(verify_initialization_receipt(repository, request.receipt, request.record, request.result));
  // Built after the verification, since the repository is moved into the outcome here. The final
  // `true` marks the outcome as a replay.
  RepositoryInitOperationOutcome outcome{std::move(repository), request.receipt.operation_id,
                                         request.receipt.request_digest, request.result, true};
  return finish_initialization_with_guide(std::move(outcome), guide);
}

// The staging directory of this key, created or found from an earlier
// attempt; none when it vanished (a concurrent attempt published it).
Result<std::optional<unix_fs::DirFd>> create_keyed_init_staging(const unix_fs::DirFd& root,
                                                                std::string_view name, const std::string& path) {
  // Three failures are told apart: ENOENT means the new directory has already been taken away,
  // EEXIST means there is something to resume, and anything else is an I/O error.
  auto created = root.create_dir(name, kStagingModeBuilding);
  if (created) return std::optional(std::move(*created));
  // Made, and gone before it could be opened: a concurrent attempt of the
  // key took it up and published it in between.
  if (created.error().is(ENOENT)) return std::optional<unix_fs::DirFd>();
  if (!created.error().is(EEXIST))
    return fail(Error::io("create repository initialization staging directory", path, created.error()));
  auto opened = root.open_dir(name);
  if (opened) return std::optional(std::move(*opened));
  // The name existed a moment ago but is gone now, so another attempt has moved it between the two
  // calls. An empty optional sends the caller to recovery.
  if (opened.error().is(ENOENT)) return std::optional<unix_fs::DirFd>();
  // Running out of a resource says nothing about the entry itself, so it is reported as an I/O
  // error. The remaining failures, such as a link or a file under the staging name, mean the entry
  // cannot be resumed.
  if (unix_fs::is_resource_exhaustion(opened.error()))
    return fail(Error::io("open repository initialization staging directory", path, opened.error()));
  return fail(Error::invalid_repository(
      path, quorl::format("cannot resume repository initialization staging as a no-follow directory: {}",
                          opened.error().to_string())));
}

// Waits for every other attempt of this key, then confirms the staging name
// still denotes the directory locked; false sends the caller to recovery.
Result<bool> lock_staging(const unix_fs::DirFd& root, const unix_fs::DirFd& staging, std::string_view name,
                          const std::string& path) {
  // The lock belongs to the directory, not to its name. If attempts A and B both open the staging
  // directory and A publishes first, B then obtains a lock on what is now `.quorl`, which is why
  // the name has to be checked again after the wait.
  if (auto locked = staging.lock_exclusive(); !locked)
    return fail(Error::io("lock repository initialization staging directory", path, locked.error()));
  auto same = root.entry_matches_dir(name, staging);
  // A missing name and a name that now denotes a different directory both yield false; only other
  // failures are errors.
  if (!same && same.error().is(ENOENT)) return false;
  if (!same) return fail(Error::io("verify repository initialization staging directory", path, same.error()));
  return *same;
}

// Makes one subdirectory of the staging directory or reopens the one left by an earlier attempt.
// Called under the staging lock. Both routes end in the same mode check, so a leftover directory
// with other permissions stops the initialisation instead of being adjusted.
Result<unix_fs::DirFd> open_or_create_init_directory(const unix_fs::DirFd& staging, std::string_view name,
                                                     const std::string& path, std::uint32_t mode) {
  auto dir = staging.create_dir(name, mode);
  if (!dir && dir.error().is(EEXIST)) {
    dir = staging.open_dir(name);
    if (!dir && unix_fs::is_resource_exhaustion(dir.error()))
      return fail(Error::io("open initialization directory", path, dir.error()));
    // Reached when the name is taken but cannot be opened as a directory, for example because it
    // is a link or a file. Nothing is deleted to make room.
    if (!dir) {
      return fail(Error::invalid_repository(
          path, quorl::format("cannot resume initialization directory without following links: {}",
                              dir.error().to_string())));
    }
  } else if (!dir) {
    return fail(Error::io("create initialization directory", path, dir.error()));
  }
  QUORL_CHECK(require_directory_mode(*dir, path, {mode}));
  return std::move(*dir);
}

// InvalidRepository at `path` with `reason` unless `dir` holds exactly
// `expected` (sorted).
Result<void> require_exact_entries(const unix_fs::DirFd& dir, const std::string& path,
                                   const std::vector<std::string>& expected, std::string_view enumerate_action,
                                   std::string_view reason) {
  // The listing is limited by the number of names expected, so a directory with a great many stray
  // entries is not read without bound. The comparison below is element by element, which is why
  // `expected` must be sorted.
  auto names = dir.list_names_bounded(expected.size());
  if (!names) return fail(Error::io(enumerate_action, path, names.error()));
  if (*names != expected) return fail(Error::invalid_repository(path, std::string(reason)));
  return ok();
}

Result<void> sync_dir(const unix_fs::DirFd& dir, std::string_view action, const std::string& path) {
  if (auto s = dir.sync(); !s) return fail(Error::io(action, path, s.error()));
  return ok();
}

// What happens to the guide while staging.
enum class GuideStaging : std::uint8_t { Leave, Stage, Remove };

// Brings the staging directory to exactly its four entries, everything
// found verified rather than rewritten, everything durable, mode 0755.
Result<void> prepare_keyed_init_staging(const InitRoot& root, const unix_fs::DirFd& staging,
                                        const std::string& staging_path, const InitRequest& request,
                                        GuideStaging guide_staging, std::string_view guide) {
  // Accepts 0700 from an unfinished attempt and 0755 from one interrupted after the mode change
  // but before the rename.
  QUORL_CHECK(require_directory_mode(staging, staging_path, {kStagingModeBuilding, kControlDirMode}));
  const std::string objects_path = join_path(staging_path, kObjectsDirName);
  const std::string tmp_path = join_path(staging_path, kTmpDirName);
  const std::string receipts_path = join_path(staging_path, kLocalOperationsDirName);
  auto objects = QUORL_TRY(open_or_create_init_directory(staging, kObjectsDirName, objects_path, kControlDirMode));
  // Opened before any file is written, because the marker, the receipt and the guide all pass
  // through this directory.
  auto tmp = QUORL_TRY(open_or_create_init_directory(staging, kTmpDirName, tmp_path, kControlDirMode));
  auto receipts =
      QUORL_TRY(open_or_create_init_directory(staging, kLocalOperationsDirName, receipts_path, kLocalOperationsMode));

  // The marker depends only on the fixed result, so a resumed attempt compares the file it finds
  // with the same bytes.
  const std::string marker = encode_current_format(request.result.legacy_event_cutoff);
  QUORL_CHECK(publish_exact_init_file(tmp, tmp_path, staging, staging_path, kFormatFileName, marker, kFormatFileMode));
  QUORL_CHECK(publish_exact_init_file(tmp, tmp_path, receipts, receipts_path, request.receipt_name,
                                      request.receipt_bytes, kReceiptFileMode));
  // `Leave` matches neither branch: without an offered guide, one staged by an earlier attempt
  // stays where it is.
  if (guide_staging == GuideStaging::Stage) QUORL_CHECK(preserve_or_publish_pending_repository_guide(tmp, tmp_path, guide));
  // Covers a retry whose root is no longer blank: a guide staged while it was blank must not be
  // published with the repository.
  if (guide_staging == GuideStaging::Remove) QUORL_CHECK(remove_named_file_if_present(tmp, tmp_path));

  // The object and receipt directories are checked after the files are placed, so the check
  // describes what will be published. The `tmp` directory is not held to an exact list, since it
  // may hold the pending guide.
  QUORL_CHECK(require_exact_entries(objects, objects_path, {}, "enumerate initialization object directory",
                                    "repository initialization staging object directory is not empty"));
  QUORL_CHECK(require_exact_entries(receipts, receipts_path, {request.receipt_name},
                                    "enumerate initialization local-operation directory",
                                    "repository initialization staging must contain exactly its completed local receipt"));
  // The names are given in sorted order: format, local-operations, objects, tmp. A fifth entry or
  // a missing one fails the comparison.
  QUORL_CHECK(require_exact_entries(
      staging, staging_path,
      {std::string(kFormatFileName), std::string(kLocalOperationsDirName), std::string(kObjectsDirName),
       std::string(kTmpDirName)},
      "enumerate repository initialization staging directory",
      "repository initialization staging contains an unexpected top-level entry"));

  // Subdirectories are synced before their parent, so the contents are durable before the staging
  // directory that will be renamed is synced.
  QUORL_CHECK(sync_dir(objects, "sync initialization object directory", objects_path));
  QUORL_CHECK(sync_dir(tmp, "sync initialization temporary directory", tmp_path));
  QUORL_CHECK(sync_dir(receipts, "sync initialization local-operation directory", receipts_path));
  // Widened only after the contents have been checked and synced, and before the sync below, so
  // that the new mode is made durable with the directory's entries.
  if (auto m = staging.set_mode(kControlDirMode); !m) return fail(Error::io("set repository control mode", staging_path, m.error()));
  QUORL_CHECK(sync_dir(staging, "sync repository initialization staging directory", staging_path));

  // The path may have changed meaning while staging was under way, for instance if a parent was
  // replaced by a link. Publishing is refused when it no longer resolves to the string recorded in
  // the receipt.
  auto again = canonicalize_path(root.path);
  if (!again) return fail(Error::io("recanonicalize repository root", root.path, again.error()));
  if (*again != root.path) return fail(Error::source_changed(root.path));
  return ok();
}

// The staging directory becomes `.quorl`, durably, by a rename that never
// replaces. False when it cannot, because the repository exists (a
// concurrent attempt published its staging first, or another key's
// repository was made meanwhile): recovery decides.
Result<bool> publish_keyed_init_staging(const InitRoot& root, const unix_fs::DirFd& staging,
                                        std::string_view staging_name, const std::string& staging_path) {
  const std::string control_path = join_path(root.path, kControlDirName);
  // The identity is taken from the locked handle, not from the name, so publication is tied to the
  // directory that was prepared.
  auto own = staging.stat();
  if (!own) return fail(Error::io("verify repository initialization staging directory", staging_path, own.error()));
  auto published =
      unix_fs::publish(root.dir, staging_name, unix_fs::EntryId::of(*own), root.dir, kControlDirName, false);
  // An end other than `Moved` is not an error here: it becomes false, and the caller's recovery
  // reads the receipt to decide whose repository it is.
  if (published) return *published == unix_fs::MoveEnd::Moved;
  const unix_fs::StepError& failed = published.error();
  // The step that failed selects both the message and the path reported. ENOENT while inspecting
  // or renaming means the staging name has gone, which is left to recovery like any other lost
  // race.
  switch (failed.step) {
    case unix_fs::Step::Inspect:
      if (failed.error.is(ENOENT)) return false;
      return fail(Error::io("verify repository initialization staging directory", staging_path, failed.error));
    case unix_fs::Step::Rename:
      if (failed.error.is(ENOENT)) return false;
      return fail(Error::io("publish repository control directory", control_path, failed.error));
    // Reported as a failure even though `.quorl` may already be in place. A retry with the same
    // key then finds it and answers from the receipt.
    case unix_fs::Step::SyncTarget: return fail(Error::io("sync repository root", root.path, failed.error));
    default: return fail(Error::io("publish repository control directory", control_path, failed.error));
  }
}

}  // namespace

// Takes no input, so every attempt under any key expects the same result, and recovery can compare
// it with the stored one.
RepositoryInitResult expected_init_result() {
  return RepositoryInitResult{legacy_event_cutoff({}), kCurrentFormat};
}

// The prefix has 12 characters and the ID 64 hex digits, giving a name of 76. The mapping must
// stay stable, since a retry finds unfinished work only by arriving at the same name.
std::string init_staging_name(const local_operation::LocalOperationId& operation_id) {
  return std::string(kInitStagingPrefix) + operation_id.hex();
}

// The checks run from "whose repository is this" to "is its receipt intact". No receipt under the
// ID means another request made the repository, a different request under the same key is a
// conflict, and the remaining mismatches are reported as an invalid repository.
Result<void> verify_initialization_receipt(const Repository& repository,
                                           const local_operation::LocalOperationCompleted& expected,
                                           std::string_view expected_request,
                                           const RepositoryInitResult& expected_result) {
  const local_operation::ControlDirectory control{
      .handle = repository.control_dir, .path = repository.control_path, .format = repository.format,
      .is_capacity_migration = {}};
  const std::string receipts_path = join_path(repository.control_path, kLocalOperationsDirName);
  // The lookup is by operation ID, so a repository made under another key normally shows up here
  // as an absent receipt and is reported as already existing.
  auto view = QUORL_TRY(local_operation::read_local_operation(control, expected.operation_id));
  if (!view) return fail(Error::repository_already_exists(repository.control_path));
  if (view->idempotency_key != expected.idempotency_key)
    return fail(Error::invalid_repository(receipts_path, "repository-init local-operation ID resolved to another key"));
  // The digest and the full request bytes are both compared, so agreement does not rest on the
  // digest alone.
  if (view->command_family != kInitCommandFamily || view->request_digest != expected.request_digest ||
      view->canonical_request != expected_request) {
    return fail(Error::repository_idempotency_key_conflict(expected.idempotency_key));
  }
  // The receipt is written already completed, so a record with any recovery state cannot be the
  // one this initialisation produced.
  if (view->recovery_state != local_operation::LocalOperationRecoveryState::None) {
    return fail(Error::invalid_repository(receipts_path,
                                          "repository initialization receipt is not a completed standalone record"));
  }
  if (!view->exact_result)
    return fail(Error::invalid_repository(receipts_path, "repository initialization receipt has no exact result"));
  // Decoding is given the opened repository's root, so the stored result is read in relation to
  // the place it was found.
  auto decoded = decode_repository_init_result(*view->exact_result, repository.root);
  if (!decoded) return fail(Error::invalid_repository(receipts_path, std::move(decoded).error()));
  // Compares the decoded values and also the raw bytes: a result that decodes to equal values but
  // is encoded differently is refused.
  if (*decoded != expected_result || *view->exact_result != expected.exact_result) {
    return fail(Error::invalid_repository(receipts_path,
                                          "repository initialization receipt carries a different exact result"));
  }
  return ok();
}

Result<RepositoryInitialization> Repository::init_idempotent_with_guide(std::string root, std::string_view key,
                                                                        std::string_view guide) {
  // Checked before the root is created or touched: sizes 1 and 65,536 pass, 0 and 65,537 are
  // refused with nothing left on disk.
  if (guide.empty() || guide.size() > kMaxGuideBytes) {
    return fail(Error::invalid_argument(
        quorl::format("repository guide must contain between 1 and {} bytes", kMaxGuideBytes)));
  }
  return init_idempotent_internal(std::move(root), key, guide);
}

// Every path ends in finish_initialization_with_guide, either directly after publishing or through
// recovery. Four points can divert to recovery: `.quorl` already present, staging gone before it
// was opened, staging gone after the lock wait, and a publication that did not move the directory.
Result<RepositoryInitialization> Repository::init_idempotent_internal(std::string root_path, std::string_view key,
                                                                      std::optional<std::string_view> guide) {
  const InitRoot root = QUORL_TRY(prepare_root(root_path));
  const InitRequest request = QUORL_TRY(build_request(root.path, key));
  const std::string control_path = join_path(root.path, kControlDirName);

  // Checked before staging is created, so a plain retry of a finished initialisation leaves no
  // staging directory behind. Only ENOENT allows the work to go on.
  auto existing = root.dir.lstat(kControlDirName);
  if (existing) return recover_existing_initialization(root, request, guide);
  if (!existing.error().is(ENOENT))
    return fail(Error::io("inspect repository control path", control_path, existing.error()));

  const std::string staging_name = init_staging_name(request.receipt.operation_id);
  const std::string staging_path = join_path(root.path, staging_name);
  auto staging = QUORL_TRY(create_keyed_init_staging(root.dir, staging_name, staging_path));
  if (!staging) return recover_existing_initialization(root, request, guide);
  // Held until this call returns: a retry of the same key waits here, and
  // then finds the staging name gone and replays.
  if (!QUORL_TRY(lock_staging(root.dir, *staging, staging_name, staging_path)))
    return recover_existing_initialization(root, request, guide);

  // Blankness is decided before staging and again just before publication:
  // a file added to the root in between takes the guide back.
  const bool blank = guide && QUORL_TRY(root_contains_only_init_staging(root.dir, root.path, staging_name));
  // With a guide and a blank root the choice is `Stage`; with a guide and other entries in the
  // root, `Remove`; with no guide, `Leave`, because `blank` is then false without the root being
  // listed.
  const GuideStaging guide_staging = blank ? GuideStaging::Stage : guide ? GuideStaging::Remove : GuideStaging::Leave;
  // The empty fallback text is not staged: `Stage` is chosen only when a guide is present.
  QUORL_CHECK(prepare_keyed_init_staging(root, *staging, staging_path, request, guide_staging,
                                         guide.value_or(std::string_view())));
  // Needed only if the guide was staged just now, and must come before the rename, while the
  // staging path still leads to it.
  if (blank && !QUORL_TRY(root_contains_only_init_staging(root.dir, root.path, staging_name)))
    QUORL_CHECK(remove_pending_repository_guide(*staging, staging_path));

  if (!QUORL_TRY(publish_keyed_init_staging(root, *staging, staging_name, staging_path)))
    return recover_existing_initialization(root, request, guide);
  // The published repository is opened afresh and its receipt verified, so success is reported
  // from what can be read back through `.quorl` rather than from the values in memory.
  Repository repository = QUORL_TRY(open_root(root.path));
  QUORL_CHECK(verify_initialization_receipt(repository, request.receipt, request.record, request.result));
  // The final `false` distinguishes this attempt, which did the publishing, from a replay.
  RepositoryInitOperationOutcome outcome{std::move(repository), request.receipt.operation_id,
                                         request.receipt.request_digest, request.result, false};
  return finish_initialization_with_guide(std::move(outcome), guide);
}

}  // namespace quorl::repository
