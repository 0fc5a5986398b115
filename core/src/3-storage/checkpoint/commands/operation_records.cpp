/*
 * Turns the requests and results of the two keyed checkpoint commands into the bytes a receipt
 * retains, and back. The encoders append fields through a canonical::Writer; the decoders take
 * them in the same order through CheckpointWireReader, then require the input to be used up, then
 * check what the fields mean. Writer and reader sides must therefore change together, or receipts
 * already stored stop decoding. Encoders that can fail return an error::Error, while decoders
 * return plain text, which a caller such as decode_request wraps as a damaged local operation.
 */
#include "checkpoint/commands/operation_records.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "base/text_format.hpp"
#include "checkpoint/materialize/destination.hpp"
#include "error/error.hpp"
#include "object/object.hpp"

namespace quorl::checkpoint {

using error::Error;

namespace {

// Shared by both root-capture records and the materialize result, and matched exactly on reading,
// so raising it changes three formats at once and makes the retained records of all three
// unreadable.
constexpr std::uint8_t kVersion = 1;
// In a materialize request the version byte stands for the root mode, which is not written as a
// field of its own: 1 decodes to kSharedRootMode and 2 to kPrivateRootMode.
constexpr std::uint8_t kSharedRootVersion = 1;
constexpr std::uint8_t kPrivateRootVersion = 2;
// An inclusive limit: a destination of 4294967295 bytes still passes, one byte more is refused
// before anything is encoded.
constexpr std::uint64_t kMaxDestinationBytes = std::numeric_limits<std::uint32_t>::max();

// These names appear in error texts only; the bytes that identify a record are the separate magic
// constants.
constexpr std::string_view kRootCaptureRequest = "root-capture request";
constexpr std::string_view kRootCaptureResult = "root-capture result";
constexpr std::string_view kMaterializeRequest = "materialize request";
constexpr std::string_view kMaterializeResult = "materialize result";

// The reader's failures are the bare messages, which this family hands on
// as text.
constexpr canonical::Dialect kWireDialect{
    .variant = canonical::Dialect::Variant::InvalidArgument,
    .wrap = "{}",
    .wording = {.bad_presence = "invalid {} presence tag {}", .trailing_bytes = "trailing bytes after {}"},
};

// Joins without a separator, so `field` brings its own leading space: "materialize result" and "
// directory count" give "materialize result directory count".
std::string labelled(std::string_view label, std::string_view field) {
  std::string out(label);
  out.append(field);
  return out;
}

// read_materialize_stats depends on this order. The counts are four plain u64 values, so swapping
// two on one side would still decode, with the wrong numbers and no error.
void write_stats(canonical::Writer& out, const MaterializeStats& stats) {
  out.u64(stats.regular_files).u64(stats.directories).u64(stats.symlinks).u64(stats.file_bytes);
}

// Both root-capture records begin with the commitment: magic, version,
// parent, root Tree, Checkpoint, then the four counts.
void write_root_capture(canonical::Writer& out, std::string_view magic, const RootCaptureRequest& fields) {
  // The presence tag comes before the parent's digest, and without a parent no digest follows, so
  // a reader must take the tag to know where the root Tree begins.
  out.raw(magic).u8(kVersion).presence(fields.parent.has_value());
  if (fields.parent) out.raw(fields.parent->digest);
  // Digests go out without their object kinds; the reader supplies each kind from the field's
  // position.
  out.raw(fields.root_tree_id.digest).raw(fields.checkpoint_id.digest);
  write_stats(out, fields.stats);
}

// Drops the written and reused object counts, which describe one run of the capture and are not
// part of the commitment.
MaterializeStats first_four(const CaptureStats& stats) {
  return {.regular_files = stats.regular_files,
          .directories = stats.directories,
          .symlinks = stats.symlinks,
          .file_bytes = stats.file_bytes};
}

Result<void> require_destination_fits(std::string_view destination, std::string_view message) {
  if (destination.size() > kMaxDestinationBytes) return fail(Error::invalid_argument(std::string(message)));
  return ok();
}

}  // namespace

CheckpointWireReader::CheckpointWireReader(std::string_view bytes) : canonical::ReasonReader(bytes, kWireDialect) {}

ReasonResult<void> CheckpointWireReader::read_magic(std::string_view magic, std::string_view label) {
  // Takes exactly as many bytes as the expected magic has, so a record of another type is turned
  // away before its fields are interpreted.
  const std::string_view bytes = QUORL_TRY(read_exact(magic.size(), label));
  if (bytes != magic) return std::unexpected(format("invalid {} magic", label));
  return {};
}

// Separate from read_version because the materialize request accepts two versions and judges the
// byte itself.
ReasonResult<std::uint8_t> CheckpointWireReader::read_version_byte(std::string_view label) {
  return static_cast<std::uint8_t>(QUORL_TRY(take_be(1, label, " version")));
}

ReasonResult<void> CheckpointWireReader::read_version(std::string_view label) {
  const std::uint8_t version = QUORL_TRY(read_version_byte(label));
  // Older and newer versions are refused alike; there is no fallback decoding.
  if (version != kVersion) return std::unexpected(format("unsupported {} version {}", label, version));
  return {};
}

ReasonResult<id::ObjectId> CheckpointWireReader::read_id(id::ObjectKind kind, std::string_view label) {
  // The kind is the caller's claim, not something read, so a decoded ID has the expected kind
  // whatever its digest refers to.
  return id::ObjectId{kind, QUORL_TRY(read_digest(label))};
}

ReasonResult<std::optional<id::ObjectId>> CheckpointWireReader::read_optional_checkpoint(std::string_view label) {
  const std::optional<digest::Digest> digest = QUORL_TRY(read_optional_digest(label));
  // A missing parent is a successful read with an empty value, not a failure.
  if (!digest) return std::optional<id::ObjectId>();
  return id::ObjectId{id::ObjectKind::Checkpoint, *digest};
}

ReasonResult<MaterializeStats> CheckpointWireReader::read_materialize_stats(std::string_view label) {
  MaterializeStats stats;
  stats.regular_files = QUORL_TRY(read_u64(labelled(label, " regular-file count")));
  stats.directories = QUORL_TRY(read_u64(labelled(label, " directory count")));
  stats.symlinks = QUORL_TRY(read_u64(labelled(label, " symlink count")));
  stats.file_bytes = QUORL_TRY(read_u64(labelled(label, " file-byte count")));
  return stats;
}

ReasonResult<CaptureStats> CheckpointWireReader::read_capture_stats() {
  // The first four counts share their layout with the request; the two object counts follow them
  // only in the result, which is why the label is fixed here.
  const MaterializeStats first = QUORL_TRY(read_materialize_stats(kRootCaptureResult));
  CaptureStats stats{.regular_files = first.regular_files,
                     .directories = first.directories,
                     .symlinks = first.symlinks,
                     .file_bytes = first.file_bytes};
  stats.objects_written = QUORL_TRY(read_u64(labelled(kRootCaptureResult, " written-object count")));
  stats.objects_reused = QUORL_TRY(read_u64(labelled(kRootCaptureResult, " reused-object count")));
  return stats;
}

namespace {

// The commitment's identities, up to its counts, with fields named from
// `prefix` ("root-capture parent", "root-capture result root Tree").
ReasonResult<RootCaptureRequest> read_root_capture_head(CheckpointWireReader& in, std::string_view magic,
                                                        std::string_view record, std::string_view prefix) {
  QUORL_CHECK(in.read_magic(magic, record));
  QUORL_CHECK(in.read_version(record));
  // The counts are left to the caller, since four follow in a request and six in a result.
  RootCaptureRequest head{};
  head.parent = QUORL_TRY(in.read_optional_checkpoint(labelled(prefix, " parent")));
  head.root_tree_id = QUORL_TRY(in.read_id(id::ObjectKind::Tree, labelled(prefix, " root Tree")));
  head.checkpoint_id = QUORL_TRY(in.read_id(id::ObjectKind::Checkpoint, labelled(prefix, " Checkpoint")));
  return head;
}

}  // namespace

// Run before a request is encoded and after either root-capture record is decoded. It compares
// identities only and does not look at the counts.
ReasonResult<void> validate_root_capture_request_inner(const RootCaptureRequest& request) {
  // Decoded records pass this by construction, because the reader assigns the kinds; it matters
  // for requests built by a caller, whose kinds would be lost once only the digests are written.
  if (request.root_tree_id.kind != id::ObjectKind::Tree || request.checkpoint_id.kind != id::ObjectKind::Checkpoint ||
      (request.parent && request.parent->kind != id::ObjectKind::Checkpoint))
    return std::unexpected(std::string("root-capture request carries an object of the wrong kind"));
  // Stays empty for a capture without a parent, so the ID below is derived from the root Tree
  // alone.
  std::vector<id::ObjectId> parents;
  if (request.parent) parents.push_back(*request.parent);
  auto checkpoint = object::Checkpoint::make(request.root_tree_id, std::move(parents));
  if (!checkpoint) return std::unexpected(checkpoint.error().message());
  // Deriving the ID again ties the three identities together: a record in which the root, the
  // parent or the Checkpoint digest was changed alone no longer matches.
  if (checkpoint->id() != request.checkpoint_id)
    return std::unexpected(std::string("root-capture request Checkpoint ID is not derived from its root and parent"));
  return {};
}

Result<std::string> encode_root_capture_request(const RootCaptureRequest& request) {
  if (auto valid = validate_root_capture_request_inner(request); !valid)
    return fail(Error::invalid_argument(std::move(valid).error()));
  canonical::Writer out;
  write_root_capture(out, kRootCaptureRequestMagic, request);
  return std::move(out).take();
}

ReasonResult<RootCaptureRequest> decode_root_capture_request(std::string_view bytes) {
  CheckpointWireReader in(bytes);
  RootCaptureRequest request = QUORL_TRY(read_root_capture_head(in, kRootCaptureRequestMagic, kRootCaptureRequest,
                                                                "root-capture"));
  request.stats = QUORL_TRY(in.read_materialize_stats(kRootCaptureRequest));
  // Extra bytes after the last count fail the decoding, so a request cannot carry fields that this
  // version would silently ignore.
  QUORL_CHECK(in.finish(kRootCaptureRequest));
  QUORL_CHECK(validate_root_capture_request_inner(request));
  return request;
}

std::string encode_root_capture_result(const CaptureOutcome& outcome) {
  canonical::Writer out;
  // Apart from its magic, the result starts with the same layout as the request, which lets
  // read_root_capture_head serve both.
  write_root_capture(out, kRootCaptureResultMagic,
                     {.stats = first_four(outcome.stats),
                      .root_tree_id = outcome.root_tree_id,
                      .checkpoint_id = outcome.checkpoint_id,
                      .parent = outcome.parent});
  // Must stay after the commitment, where read_capture_stats expects the two extra counts.
  out.u64(outcome.stats.objects_written).u64(outcome.stats.objects_reused);
  return std::move(out).take();
}

ReasonResult<CaptureOutcome> decode_root_capture_result(std::string_view bytes) {
  CheckpointWireReader in(bytes);
  RootCaptureRequest committed = QUORL_TRY(read_root_capture_head(in, kRootCaptureResultMagic, kRootCaptureResult,
                                                                  kRootCaptureResult));
  const CaptureStats stats = QUORL_TRY(in.read_capture_stats());
  QUORL_CHECK(in.finish(kRootCaptureResult));
  // Completes the commitment from the six counts just read; the answer below keeps the full
  // `stats`, including the two object counts.
  committed.stats = first_four(stats);
  QUORL_CHECK(validate_root_capture_request_inner(committed));
  return CaptureOutcome{.stats = stats,
                        .parent = committed.parent,
                        .checkpoint_id = committed.checkpoint_id,
                        .root_tree_id = committed.root_tree_id};
}

Result<std::string> encode_materialize_request(const MaterializeRequest& request) {
  QUORL_CHECK(require_destination_fits(request.destination,
                                       "materialization destination is too long for the local-operation format"));
  // The zero is never written: each branch below either picks a version or returns.
  std::uint8_t version = 0;
  // A mode other than these two has no version to express it, so it is refused rather than rounded
  // to a near one.
  if (request.root_mode == kSharedRootMode)
    version = kSharedRootVersion;
  else if (request.root_mode == kPrivateRootMode)
    version = kPrivateRootVersion;
  else
    return fail(Error::invalid_argument("unsupported materialization root mode"));
  canonical::Writer out;
  out.raw(kMaterializeRequestMagic).u8(version).raw(request.checkpoint_id.digest);
  // The device and inode let a later execution recognise the parent: recorded_target compares them
  // with the directory it opens and reports a changed source when they differ.
  out.u64(request.parent_device).u64(request.parent_inode).bytes(request.destination);
  return std::move(out).take();
}

ReasonResult<MaterializeRequest> decode_materialize_request(std::string_view bytes) {
  CheckpointWireReader in(bytes);
  QUORL_CHECK(in.read_magic(kMaterializeRequestMagic, kMaterializeRequest));
  const std::uint8_t version = QUORL_TRY(in.read_version_byte(kMaterializeRequest));
  // Both versions have the same fields and differ only in the root mode they imply, so one
  // decoding path serves them. A byte of 3 gives "unsupported materialize request version 3".
  if (version != kSharedRootVersion && version != kPrivateRootVersion)
    return std::unexpected(format("unsupported materialize request version {}", version));
  const id::ObjectId checkpoint = QUORL_TRY(in.read_id(id::ObjectKind::Checkpoint, "materialize Checkpoint"));
  const std::uint64_t device = QUORL_TRY(in.read_u64("materialize parent device"));
  const std::uint64_t inode = QUORL_TRY(in.read_u64("materialize parent inode"));
  const std::string_view destination = QUORL_TRY(in.read_prefixed_view("materialize destination"));
  QUORL_CHECK(in.finish(kMaterializeRequest));
  // The destination is copied out of its view, so the request does not depend on the lifetime of
  // `bytes`. The mode restored here also decides whether execute inspects with the expansion
  // bounds, which it does for the private mode.
  MaterializeRequest request{.checkpoint_id = checkpoint,
                             .parent_device = device,
                             .parent_inode = inode,
                             .root_mode = version == kSharedRootVersion ? kSharedRootMode : kPrivateRootMode,
                             .destination = std::string(destination)};
  // The encoder checks the length only, so the form of the recorded path is judged here, before a
  // caller can act on it.
  QUORL_CHECK(validate_recorded_destination(request.destination));
  return request;
}

// Carries no root mode, parent identity or request digest; outcome_of takes the request from the
// same receipt and compares the two.
Result<std::string> encode_materialize_result(const MaterializeResult& result) {
  QUORL_CHECK(require_destination_fits(result.destination,
                                       "materialization destination is too long for the local-operation result"));
  canonical::Writer out;
  out.raw(kMaterializeResultMagic).u8(kVersion).raw(result.checkpoint_id.digest);
  write_stats(out, result.stats);
  out.bytes(result.destination);
  return std::move(out).take();
}

// Success means the record is well formed, not that it is the right one: outcome_of still checks
// the Checkpoint, destination and counts against the request and a fresh or remembered inspection.
ReasonResult<MaterializeResult> decode_materialize_result(std::string_view bytes) {
  CheckpointWireReader in(bytes);
  QUORL_CHECK(in.read_magic(kMaterializeResultMagic, kMaterializeResult));
  QUORL_CHECK(in.read_version(kMaterializeResult));
  const id::ObjectId checkpoint = QUORL_TRY(in.read_id(id::ObjectKind::Checkpoint, "materialize result Checkpoint"));
  const MaterializeStats stats = QUORL_TRY(in.read_materialize_stats(kMaterializeResult));
  const std::string_view destination = QUORL_TRY(in.read_prefixed_view("materialize result destination"));
  QUORL_CHECK(in.finish(kMaterializeResult));
  MaterializeResult result{.checkpoint_id = checkpoint, .stats = stats, .destination = std::string(destination)};
  QUORL_CHECK(validate_recorded_destination(result.destination));
  return result;
}

}  // namespace quorl::checkpoint
