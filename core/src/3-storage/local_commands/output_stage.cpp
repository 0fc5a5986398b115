/*
 * Keeps a stage directory beside the output, holding the payload and a checksummed journal that
 * binds it to one operation, and removes it after completion. publish_output_stage builds the
 * directory under a temporary prepare name, syncs it and moves it to a name derived from the
 * operation id. load_output_stage finds it by that name, checks it against the request and hands
 * back the open directory, whose handle also carries the lock if one was asked for. The cleanup
 * functions compare the receipt's recorded result with the journal, or with the bare directory
 * once the journal is gone, before they delete. Files and directories are synced in an order that
 * leaves a state the later calls recognize.
 */
#include "local_commands/output_stage.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/canonical.hpp"
#include "base/digest.hpp"
#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "local_commands/receipts.hpp"
#include "repository/paths.hpp"
#include "unix_fs/publish.hpp"
#include "unix_fs/status.hpp"

namespace quorl::local_commands {

using error::Error;
using local_operation::LocalOperationCompleted;
using local_operation::LocalOperationPending;
using repository::join_path;

namespace {

constexpr std::uint8_t kJournalVersion = 1;
constexpr std::size_t kJournalChecksumBytes = 32;
// The journal stores its two string lengths as u16, hence this bound.
constexpr std::uint64_t kMaxJournalField = 65'535;

digest::Digest journal_checksum(std::string_view body) {
  return digest::Hasher::with_domain(kJournalDomain).update(body).finish();
}

// The length is given because a view built from the literal alone would stop at the first zero
// byte and be empty.
constexpr std::string_view kJournalReserved{"\0\0\0", 3};

// A view into the digest, not a copy: it must not outlive `d`.
std::string_view as_bytes(const digest::Digest& d) {
  return std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
}

// The receipt's recorded result, decoded; anything else is a damaged receipt.
Result<ObjectGetResult> recorded_result(const LocalOperationCompleted& completed) {
  auto decoded = decode_object_get_result(completed.exact_result);
  if (!decoded)
    return fail(Error::invalid_repository(receipt_path(completed.operation_id),
                                          format("invalid object-get completion: {}", decoded.error().message())));
  return std::move(*decoded);
}

// The two files a stage or prepare directory may hold, removed so that the
// directory itself can go (anything else keeps it); a failure is Io with
// `action` at `shown`.
unix_fs::EmptyDirectory empty_stage(std::string_view action, const std::string& shown) {
  // `shown` is captured by reference, so the string must outlive the returned callable.
  return [action, &shown](const unix_fs::DirFd& dir) -> Result<void> {
    for (std::string_view file : {kStageJournalName, kStagePayloadName}) {
      // An absent file is no failure: a build that stopped early holds one file or none, and a
      // published stage no longer has its payload.
      if (auto r = dir.unlink_file(file); !r && !r.error().is(ENOENT))
        return fail(Error::io(action, shown, std::move(r).error()));
    }
    return ok();
  };
}

Result<void> lock_stage(const unix_fs::DirFd& dir, std::string_view action, const std::string& path) {
  // The lock lasts as long as this handle: callers keep it in the loaded stage.
  if (auto r = dir.lock_exclusive(); !r) return fail(Error::io(action, path, std::move(r).error()));
  return ok();
}

// The directory as it was built: mode exactly 0700, then its identity.
struct BuiltStage {
  struct stat payload;
  struct stat directory;
};

// The payload is written first because its inode number goes into the journal. Each file is
// synced, then the directory, so that the directory is complete on disk before the caller moves it
// to the stage name.
Result<BuiltStage> write_prepare_contents(const ResolvedOutput& output, const ObjectGetRequest& request,
                                          const LocalOperationPending& pending, std::string_view payload,
                                          const unix_fs::DirFd& prepare, const std::string& prepare_path) {
  const std::string payload_path = join_path(prepare_path, kStagePayloadName);
  BuiltStage built{};
  {
    unix_fs::File file = QUORL_TRY(create_regular_file(prepare, kStagePayloadName, payload_path));
    if (auto r = file.write_all(payload); !r)
      return fail(Error::io("write staged object output payload at", payload_path, std::move(r).error()));
    if (auto r = file.sync(); !r)
      return fail(Error::io("sync staged object output payload at", payload_path, std::move(r).error()));
    auto st = file.stat();
    if (!st) return fail(Error::io("inspect staged object output payload at", payload_path, std::move(st).error()));
    built.payload = *st;
  }
  // Device and inode stay the same when the directory is renamed, so the identity taken under the
  // prepare name still holds for the finished stage.
  auto dir_status = prepare.stat();
  if (!dir_status)
    return fail(Error::io("inspect object-output prepare directory at", prepare_path, std::move(dir_status).error()));
  built.directory = *dir_status;

  const OutputJournal journal{.file_name = request.file_name,
                              .operation_id = pending.operation_id,
                              .request_digest = pending.request_digest,
                              .parent_device = request.parent_device,
                              .parent_inode = request.parent_inode,
                              .stage_device = static_cast<std::uint64_t>(built.directory.st_dev),
                              .stage_inode = static_cast<std::uint64_t>(built.directory.st_ino),
                              .payload_device = static_cast<std::uint64_t>(built.payload.st_dev),
                              .payload_inode = static_cast<std::uint64_t>(built.payload.st_ino),
                              .object_id = request.object_id};
  const std::string journal_path = join_path(prepare_path, kStageJournalName);
  {
    unix_fs::File file = QUORL_TRY(create_regular_file(prepare, kStageJournalName, journal_path));
    const std::string bytes = QUORL_TRY(encode_output_journal(journal));
    if (auto r = file.write_all(bytes); !r)
      return fail(Error::io("write object-output journal at", journal_path, std::move(r).error()));
    if (auto r = file.sync(); !r)
      return fail(Error::io("sync object-output journal at", journal_path, std::move(r).error()));
  }
  // Syncing the files does not by itself make their names durable; that takes a sync of the
  // directory.
  if (auto r = prepare.sync(); !r)
    return fail(Error::io("sync object-output prepare directory at", prepare_path, std::move(r).error()));
  // Last check before the caller moves the directory: if the parent has been replaced while the
  // files were written, the build fails and is cleaned up.
  QUORL_CHECK(require_output_parent_identity(output, request.parent_device, request.parent_inode));
  return built;
}

// The stage status comes from the opened directory, so a journal copied into another directory
// does not match. The payload identity is not compared here, since the payload may already have
// left the stage; verify_stage_payload checks it.
Result<void> require_journal_matches(const OutputJournal& journal, const ObjectGetRequest& request,
                                     const LocalOperationPending& pending, const struct stat& stage,
                                     const std::string& stage_path) {
  const bool matches = journal.operation_id == pending.operation_id &&
                       journal.request_digest == pending.request_digest &&
                       journal.parent_device == request.parent_device && journal.parent_inode == request.parent_inode &&
                       same_identity(stage, journal.stage_device, journal.stage_inode) &&
                       journal.object_id == request.object_id && journal.file_name == request.file_name;
  if (!matches) return fail(Error::source_changed(stage_path));
  return ok();
}

Result<OutputJournal> read_journal(const unix_fs::DirFd& stage, const std::string& journal_path) {
  OpenFile opened = QUORL_TRY(open_exact_regular_file(stage, kStageJournalName, journal_path));
  const auto size = static_cast<std::uint64_t>(opened.status.st_size);
  // Bounds the size before any content is read.
  if (size < kMinJournalBytes || size > kMaxJournalBytes)
    return fail(Error::invalid_path(journal_path, "object-output journal has an invalid length"));
  // One byte beyond the limit is asked for, so a journal that was at the maximum when opened and
  // has grown since yields too many bytes and is noticed below.
  auto bytes = opened.file.read_up_to(kMaxJournalBytes + 1);
  if (!bytes) return fail(Error::io("read object-output journal at", journal_path, std::move(bytes).error()));
  auto after = opened.file.stat();
  if (!after) return fail(Error::io("reinspect object-output journal at", journal_path, std::move(after).error()));
  // Both tests matter: a file of 300 bytes that grew to 310 before the read gives 310 against 300,
  // and a rewrite of equal length is left to the status comparison.
  if (!unix_fs::same_status(opened.status, *after) || bytes->size() != size) return fail(Error::source_changed(journal_path));
  auto journal = decode_output_journal(*bytes);
  if (!journal) return fail(Error::invalid_path(journal_path, std::move(journal).error()));
  return std::move(*journal);
}

// Removes a stage that is not the receipt's own, whole, while it still holds
// the payload that was never published; the caller holds its lock.
Result<void> remove_redundant_stage(const ResolvedOutput& output, const LoadedOutputStage& stage) {
  const std::string stage_path = join_path(output.parent, stage.name);
  auto staged = lstat_optional(stage.dir, kStagePayloadName);
  if (!staged)
    return fail(Error::io("inspect redundant object-output payload", stage_path, std::move(staged).error()));
  // The published file is the staged payload itself, moved. A payload that has gone from a stage
  // the receipt does not name therefore contradicts the receipt, and nothing is deleted.
  if (!*staged)
    return fail(Error::invalid_repository(receipt_path(stage.journal.operation_id),
                                          "object-get output completion disagrees with its retained staging journal"));
  const unix_fs::StepErrors errors = [&stage_path](const unix_fs::StepError& failed) {
    return Error::io("remove redundant object-output staging directory", stage_path, failed.error);
  };
  const auto removed =
      QUORL_TRY(unix_fs::remove_private_dir(output.parent_dir, stage.name, stage.dir, empty_stage("remove redundant object-output staging file", stage_path), errors));
  // Any other end, such as the name being gone or leading to another directory, counts as success;
  // this call removed no entry from the parent, so there is none to sync.
  if (removed != unix_fs::Removal::Removed) return ok();
  if (auto r = output.parent_dir.sync(); !r)
    return fail(Error::io("sync redundant object-output cleanup in", output.parent, std::move(r).error()));
  return ok();
}

}  // namespace

// Derived from the operation id alone, so a retry or a replay finds the same stage without any
// stored path. resolve_output refuses outputs that begin with this prefix.
std::string output_stage_name(const local_operation::LocalOperationId& id) {
  return std::string(kReservedOutputPrefix) + id.hex();
}

Result<std::string> encode_output_journal(const OutputJournal& journal) {
  const std::string id_text = journal.object_id.to_string();
  // Both sizes are checked before the narrowing casts below: a length of 65,536 would be stored as
  // 0.
  if (id_text.size() > kMaxJournalField) return fail(Error::payload_too_large(id_text.size(), kMaxJournalField));
  if (journal.file_name.size() > kMaxJournalField)
    return fail(Error::payload_too_large(journal.file_name.size(), kMaxJournalField));
  canonical::Writer w;
  // Both lengths come before both strings. After the magic the fixed part is 1 + 3 + 32 + 32 + 6 *
  // 8 + 2 * 2 = 120 bytes; an identifier of 40 bytes and a name of 8 add 48, and the checksum 32,
  // so 200 bytes follow the magic. The decoder reads in the same order.
  w.raw(kJournalMagic)
      .u8(kJournalVersion)
      .raw(kJournalReserved)
      .raw(journal.operation_id.bytes())
      .raw(journal.request_digest.bytes())
      .u64(journal.parent_device)
      .u64(journal.parent_inode)
      .u64(journal.stage_device)
      .u64(journal.stage_inode)
      .u64(journal.payload_device)
      .u64(journal.payload_inode)
      .u16(static_cast<std::uint16_t>(id_text.size()))
      .u16(static_cast<std::uint16_t>(journal.file_name.size()))
      .raw(id_text)
      .raw(journal.file_name);
  // Covers everything written so far, so no field may be added after this line.
  w.raw(journal_checksum(w.data()));
  return std::move(w).take();
}

// Failures are plain reasons without a path; read_journal adds the path of the file.
ReasonResult<OutputJournal> decode_output_journal(std::string_view bytes) {
  auto reason = [](std::string text) { return std::unexpected(std::move(text)); };
  // Must come before the subtraction below, which would wrap around for input shorter than the
  // checksum.
  if (bytes.size() < kMinJournalBytes) return reason("object-output journal is truncated");
  const std::string_view body = bytes.substr(0, bytes.size() - kJournalChecksumBytes);
  // Compared before any field is parsed, so a damaged byte is reported as a checksum mismatch and
  // not as some odd field value. The temporary digest lives until the comparison ends, which keeps
  // the view valid.
  if (as_bytes(journal_checksum(body)) != bytes.substr(body.size()))
    return reason("object-output journal checksum mismatch");
  // The fixed fields fit: the length was checked against the minimum.
  RawCursor cursor(body);
  if (QUORL_TRY(cursor.take(kJournalMagic.size())) != kJournalMagic)
    return reason("object-output journal magic mismatch");
  const std::uint8_t version = QUORL_TRY(cursor.read_u8());
  if (version != kJournalVersion) return reason(format("unsupported object-output journal version {}", version));
  if (QUORL_TRY(cursor.take(kJournalReserved.size())) != kJournalReserved)
    return reason("object-output journal reserved bytes are not zero");
  const digest::Digest operation = QUORL_TRY(cursor.read_digest());
  const digest::Digest request = QUORL_TRY(cursor.read_digest());
  // Filled in the encoder's order: parent, stage and payload, each device before inode. The
  // indexes used for the returned journal depend on it.
  std::uint64_t numbers[6];
  for (std::uint64_t& number : numbers) number = QUORL_TRY(cursor.read_u64());
  const std::uint16_t id_length = QUORL_TRY(cursor.read_u16());
  const std::uint16_t name_length = QUORL_TRY(cursor.read_u16());
  // Unlike the fixed fields, this length comes from the journal itself, so the bytes may run out
  // here.
  const std::string_view id_text = QUORL_TRY(cursor.take(id_length));
  if (!encoding::utf8_valid(id_text)) return reason("object-output journal object ID is not UTF-8");
  auto object_id = id::ObjectId::parse(id_text);
  if (!object_id) return reason(format("object-output journal object ID is invalid: {}", object_id.error().message()));
  const std::string_view name = QUORL_TRY(cursor.take(name_length));
  QUORL_CHECK(cursor.finish());
  // The limit of 255 bytes and the reserved prefix are not tested here; require_journal_matches
  // later demands the very name of the request.
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return reason("object-output journal destination name is invalid");
  return OutputJournal{.file_name = std::string(name),
                       .operation_id = local_operation::LocalOperationId::from_bytes(operation),
                       .request_digest = local_operation::LocalOperationRequestDigest::from_bytes(request),
                       .parent_device = numbers[0],
                       .parent_inode = numbers[1],
                       .stage_device = numbers[2],
                       .stage_inode = numbers[3],
                       .payload_device = numbers[4],
                       .payload_inode = numbers[5],
                       .object_id = *object_id};
}

// The stage name appears with the move of a finished directory, so a reader never finds a
// half-built stage under it. Success means that a stage bears the name, not that this call built
// it; load_output_stage decides whether it fits.
Result<void> publish_output_stage(const ResolvedOutput& output, const ObjectGetRequest& request,
                                  const LocalOperationPending& pending, std::string_view payload) {
  QUORL_CHECK(require_output_parent_identity(output, request.parent_device, request.parent_inode));
  const unix_fs::DirFd& parent = output.parent_dir;
  // Created with its exact mode whatever the umask, opened without following
  // links and locked while this call builds it.
  auto created = unix_fs::create_private_dir(parent, kPrepareDirectoryPrefix, kStageDirectoryMode);
  if (!created) {
    // Running out of candidate names is told apart from a system error, since there is no error
    // number to report for it.
    if (created.error().exhausted())
      return fail(Error::invalid_path(output.parent, "could not allocate a unique object-output prepare directory"));
    return fail(Error::io("create object-output prepare directory in", output.parent, created.error().error));
  }
  const unix_fs::PrivateDir& prepare = *created;
  const std::string prepare_path = join_path(output.parent, prepare.name);

  auto built = write_prepare_contents(output, request, pending, payload, prepare.dir, prepare_path);
  // The outcome of the cleanup is dropped so that the error which stopped the build is the one
  // reported.
  if (!built) {
    (void)cleanup_prepare_directory(parent, prepare.name, prepare.dir);
    return fail(std::move(built).error());
  }
  const std::string stage_name = output_stage_name(pending.operation_id);
  auto staged = unix_fs::stage_private_dir(parent, prepare, stage_name);
  if (staged && *staged == unix_fs::MoveEnd::NameTaken) {
    // Another call published this receipt's stage first: that one is loaded next.
    return cleanup_prepare_directory(parent, prepare.name, prepare.dir);
  }
  // This sync follows the move, so the directory already bears the stage name. It is left there
  // for a later load instead of being cleaned up like the failures below.
  if (!staged && staged.error().step == unix_fs::Step::SyncTarget)
    return fail(Error::io("sync object-output stage publication in", output.parent, staged.error().error));
  if (!staged) {
    (void)cleanup_prepare_directory(parent, prepare.name, prepare.dir);
    return fail(Error::io("publish object-output staging directory in", output.parent, staged.error().error));
  }
  // In both of these cases a name no longer leads to the directory built here, so nothing is
  // removed: what stands there may belong to someone else.
  if (*staged == unix_fs::MoveEnd::NotTheEntry) return fail(Error::source_changed(prepare_path));
  if (*staged == unix_fs::MoveEnd::Displaced) return fail(Error::source_changed(join_path(output.parent, stage_name)));
  return ok();
}

Result<void> cleanup_prepare_directory(const unix_fs::DirFd& parent, std::string_view prepare_name,
                                       const unix_fs::DirFd& prepare) {
  // Messages carry the bare directory name, not a full path. The callbacks below refer to this
  // string, so it has to live until the removal ends.
  const std::string shown(prepare_name);
  const unix_fs::StepErrors errors = [&shown](const unix_fs::StepError& failed) {
    switch (failed.step) {
      case unix_fs::Step::Status:
        return Error::io("inspect object-output prepare directory for cleanup", shown, failed.error);
      case unix_fs::Step::Inspect:
        return Error::io("verify object-output prepare directory for cleanup", shown, failed.error);
      default: return Error::io("remove object-output prepare directory", shown, failed.error);
    }
  };
  auto removed = QUORL_TRY(unix_fs::remove_private_dir(parent, prepare_name, prepare, empty_stage("remove object-output prepare file", shown), errors));
  // Unlike for a redundant stage, absence is an error here: the directory was this call's own to
  // remove.
  if (removed == unix_fs::Removal::Absent)
    return fail(Error::io("verify object-output prepare directory for cleanup", shown, error::OsError::from_errno(ENOENT)));
  if (removed == unix_fs::Removal::NotTheEntry) return fail(Error::source_changed(shown));
  if (auto r = parent.sync(); !r)
    return fail(Error::io("sync object-output prepare cleanup", ".", std::move(r).error()));
  return ok();
}

// Accepts two states: journal and payload, with the payload verified byte for byte, or the journal
// alone. On failure the directory handle closes on return, and a lock taken here goes with it.
Result<LoadedOutputStage> load_output_stage(const ResolvedOutput& output, const ObjectGetRequest& request,
                                            const LocalOperationPending& pending, std::string_view payload,
                                            std::string_view lock_action) {
  std::string name = output_stage_name(pending.operation_id);
  const std::string stage_path = join_path(output.parent, name);
  auto dir = open_directory_at(output.parent_dir, name);
  // A shortage of descriptors or memory says nothing about the entry, so it is not reported as an
  // invalid stage.
  if (!dir && unix_fs::is_resource_exhaustion(dir.error()))
    return fail(Error::io("open object-output staging directory", stage_path, std::move(dir).error()));
  if (!dir)
    return fail(Error::invalid_path(
        stage_path, format("object-output staging entry is not a no-follow directory: {}", dir.error().to_string())));
  // An empty `lock_action` means that no lock is taken. Otherwise the lock comes before all
  // checks, so that another call honouring it cannot change the stage between a check and its use.
  if (!lock_action.empty()) QUORL_CHECK(lock_stage(*dir, lock_action, stage_path));
  auto status = dir->stat();
  if (!status) return fail(Error::io("inspect object-output staging directory", stage_path, std::move(status).error()));
  // Compares type and permission bits in one go, so extra bits count too: a directory of mode
  // 02700 is refused as 0755 is.
  if (status->st_mode != (S_IFDIR | kStageDirectoryMode))
    return fail(Error::invalid_path(stage_path, "object-output staging directory has an invalid type or mode"));

  const std::string journal_path = join_path(stage_path, kStageJournalName);
  OutputJournal journal = QUORL_TRY(read_journal(*dir, journal_path));
  QUORL_CHECK(require_journal_matches(journal, request, pending, *status, stage_path));

  // The handle moves into the stage and the lock with it. `dir` must not be used from here on.
  LoadedOutputStage stage{.name = std::move(name), .journal = std::move(journal), .dir = std::move(*dir)};
  // list_names sorts by bytes, so the comparison below needs the journal name to sort before the
  // payload name; renaming either file must keep that order.
  const std::vector<std::string> names = QUORL_TRY(list_names(stage.dir, stage_path));
  if (names == std::vector<std::string>{std::string(kStageJournalName), std::string(kStagePayloadName)}) {
    QUORL_TRY(verify_stage_payload(stage, payload));
    return stage;
  }
  // The payload has already left for the output name. It is not checked here, and calling
  // verify_stage_payload on such a stage fails.
  if (names == std::vector<std::string>{std::string(kStageJournalName)}) return stage;
  return fail(Error::invalid_path(stage_path, "object-output staging directory contains unexpected entries"));
}

// Checks the identity against the journal and then the content, so neither a lookalike file nor an
// edited original passes. The path in its errors starts at the stage name, without the parent.
Result<OpenFile> verify_stage_payload(const LoadedOutputStage& stage, std::string_view payload) {
  const std::string path = join_path(stage.name, kStagePayloadName);
  OpenFile opened = QUORL_TRY(open_exact_regular_file(stage.dir, kStagePayloadName, path));
  if (!same_identity(opened.status, stage.journal.payload_device, stage.journal.payload_inode))
    return fail(Error::source_changed(path));
  QUORL_CHECK(verify_file_bytes(opened.file, opened.status, payload, path));
  return opened;
}

void reclaim_abandoned_prepare_directories(const ResolvedOutput& output) {
  // Static because the callback below keeps a reference to it. The result of the reclaim is
  // dropped: leftovers that cannot be removed do not stop the command.
  static const std::string kShown(kPrepareDirectoryPrefix);
  (void)unix_fs::reclaim_abandoned(output.parent_dir, kPrepareDirectoryPrefix, unix_fs::PrivateKind::Directory,
                                   empty_stage("remove abandoned object-output prepare file", kShown));
}

Result<void> cleanup_loaded_output_stage(const ResolvedOutput& output, const LoadedOutputStage& stage,
                                         const LocalOperationCompleted& completed, std::string_view payload) {
  const ObjectGetResult result = QUORL_TRY(recorded_result(completed));
  const OutputJournal& journal = stage.journal;
  // A second stage of the same operation that was never published: output and object agree, but
  // both identities differ. With stage inode 40 and file inode 41 in the receipt, a journal naming
  // 50 and 51 is redundant; one naming 40 and 51 differs in half and falls to the error below.
  if (result.output == output.target && result.id == journal.object_id &&
      (result.stage_device != journal.stage_device || result.stage_inode != journal.stage_inode) &&
      (result.file_device != journal.payload_device || result.file_inode != journal.payload_inode))
    return remove_redundant_stage(output, stage);
  if (result.output != output.target || result.id != journal.object_id ||
      result.file_device != journal.payload_device || result.file_inode != journal.payload_inode ||
      result.stage_device != journal.stage_device || result.stage_inode != journal.stage_inode)
    return fail(Error::invalid_repository(receipt_path(completed.operation_id),
                                          "object-get output completion disagrees with its retained staging journal"));
  // An output moved, replaced or edited by its owner since: the stage stays
  // for inspection.
  if (!verify_published_target(output, result.file_device, result.file_inode, payload)) return ok();
  const unix_fs::DirFd& parent = output.parent_dir;
  // The removals further down go partly by name, so the name must still lead to the directory that
  // was loaded. If it does not, the stage is left alone.
  if (!QUORL_TRY(directory_name_matches_fd(parent, stage.name, stage.dir))) return ok();

  const std::string stage_path = join_path(output.parent, stage.name);
  auto residue = lstat_optional(stage.dir, kStagePayloadName);
  if (!residue)
    return fail(Error::io("inspect completed object-output payload residue", stage_path, std::move(residue).error()));
  // The verified output is the payload file, so the stage should hold none. An entry still there
  // is unexplained, and the journal is kept with it.
  if (*residue) return fail(Error::source_changed(stage_path));
  if (auto r = stage.dir.unlink_file(kStageJournalName); !r) {
    // Someone else has already removed the journal; the rest of the cleanup is left to them.
    if (r.error().is(ENOENT)) return ok();
    return fail(Error::io("remove completed object-output journal", join_path(stage_path, kStageJournalName),
                          std::move(r).error()));
  }
  // The journal's removal is made durable before the directory goes. A stop after this point
  // leaves an empty stage directory, which cleanup_empty_completed_output_stage recognizes by the
  // identity in the receipt.
  if (auto r = stage.dir.sync(); !r)
    return fail(Error::io("sync completed object-output staging cleanup", stage_path, std::move(r).error()));
  // Asked again because the directory is removed by name, not through the handle, and the name may
  // have changed hands since the first check.
  if (!QUORL_TRY(directory_name_matches_fd(parent, stage.name, stage.dir))) return ok();
  if (auto r = parent.unlink_dir(stage.name); !r)
    return fail(Error::io("remove completed object-output staging directory", stage_path, std::move(r).error()));
  if (auto r = parent.sync(); !r)
    return fail(Error::io("sync completed object-output cleanup in", output.parent, std::move(r).error()));
  return ok();
}

Result<void> cleanup_completed_output_stage(const ResolvedOutput& output, const ObjectGetRequest& request,
                                            const LocalOperationCompleted& completed, std::string_view payload) {
  const std::string stage_name = output_stage_name(completed.operation_id);
  const std::string stage_path = join_path(output.parent, stage_name);
  // The usual case for a replay whose stage was already cleaned up.
  if (!QUORL_TRY(entry_exists(output.parent_dir, stage_name, stage_path))) return ok();
  // load_output_stage takes a pending operation, so one is rebuilt from the completed receipt. The
  // load uses its operation id and request digest to find the stage and match the journal.
  const LocalOperationPending token{.command_family = completed.command_family,
                                    .idempotency_key = completed.idempotency_key,
                                    .canonical_request = completed.canonical_request,
                                    .operation_id = completed.operation_id,
                                    .request_digest = completed.request_digest};
  auto loaded = load_output_stage(output, request, token, payload, "lock completed object-output staging directory");
  if (loaded) return cleanup_loaded_output_stage(output, *loaded, completed, payload);
  // Not loadable, and no longer locked: emptied, or removed meanwhile by a
  // concurrent replay's cleanup, which is success as well.
  if (!QUORL_TRY(entry_exists(output.parent_dir, stage_name, stage_path))) return ok();
  if (QUORL_TRY(cleanup_empty_completed_output_stage(output, completed, stage_name))) return ok();
  // Looked up once more because another replay may have removed the directory between the last two
  // steps. If it is still there, the error of the first load is returned, as it says what is wrong
  // with the stage.
  if (!QUORL_TRY(entry_exists(output.parent_dir, stage_name, stage_path))) return ok();
  return fail(std::move(loaded).error());
}

// True means that the stage is gone, whoever removed it; false means that it is not the receipt's
// empty stage and was left in place.
Result<bool> cleanup_empty_completed_output_stage(const ResolvedOutput& output,
                                                  const LocalOperationCompleted& completed,
                                                  std::string_view stage_name) {
  const ObjectGetResult result = QUORL_TRY(recorded_result(completed));
  const std::string stage_path = join_path(output.parent, stage_name);
  auto dir = open_directory_at(output.parent_dir, stage_name);
  // An absent directory is the wanted end. Any other open error answers false, and the caller then
  // falls back on its load error.
  if (!dir) return dir.error().is(ENOENT);
  auto status = dir->stat();
  if (!status)
    return fail(
        Error::io("inspect empty completed object-output staging directory", stage_path, std::move(status).error()));
  // With no journal left, the identity in the receipt is the one proof that this directory belongs
  // to the operation. An empty directory with another inode is not touched.
  if (status->st_mode != (S_IFDIR | kStageDirectoryMode) ||
      !same_identity(*status, result.stage_device, result.stage_inode))
    return false;
  // Looked at before locking, so that no lock is taken on a directory that still has entries.
  if (!QUORL_TRY(list_names(*dir, stage_path)).empty()) return false;
  QUORL_CHECK(lock_stage(*dir, "lock empty completed object-output staging directory", stage_path));
  // Repeated under the lock, because an entry may have appeared between the first listing and the
  // lock.
  if (!QUORL_TRY(list_names(*dir, stage_path)).empty()) return false;
  if (!QUORL_TRY(directory_name_matches_fd(output.parent_dir, stage_name, *dir))) return false;
  if (auto r = output.parent_dir.unlink_dir(stage_name); !r)
    return fail(Error::io("remove empty completed object-output staging directory", stage_path, std::move(r).error()));
  // Without this sync the removed entry could come back after a crash.
  if (auto r = output.parent_dir.sync(); !r)
    return fail(Error::io("sync empty completed object-output cleanup in", output.parent, std::move(r).error()));
  return true;
}

}  // namespace quorl::local_commands
