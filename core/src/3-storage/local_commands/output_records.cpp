/*
 * Turns the path given for an output into a held parent directory and a checked file name, and
 * converts the request and the result of the operation to and from their byte records.
 * resolve_output runs first: the other path checks work on the ResolvedOutput it returns, using
 * its open handle rather than looking the parent up again by path. Both encoders begin with the
 * same version byte and identifier, and the result decoder reads its fields in exactly the order
 * the encoder wrote them. verify_published_target then ties a file on disk back to a recorded
 * device, inode and payload.
 */
#include "local_commands/output_records.hpp"

#include <limits>
#include <optional>

#include "base/canonical.hpp"
#include "base/text_format.hpp"
#include "local_commands/receipts.hpp"
#include "repository/paths.hpp"

namespace quorl::local_commands {

using error::Error;

namespace {

constexpr std::uint8_t kRecordVersion = 1;
// Strings are stored behind a u32 length, so 4,294,967,295 bytes is the longest that can be
// written.
constexpr std::uint64_t kMaxEncodedLength = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kUnsafeOutput = "object output cannot be inside repository metadata";

struct SplitOutput {
  std::string parent;
  std::string name;
};

// The final file-name component and the path before it. Repeated and
// trailing separators and "." components after the first are ignored, so
// "dir/name/" and "dir/name/." name "name" in "dir". An empty path, a root,
// a lone "." or a path ending in ".." names no file.
std::optional<SplitOutput> split_output(std::string_view path) {
  // Scans from the end. For "dir//name/./" the slash goes, "." at offset 10 moves `end` back to
  // 10, the next slash goes, and "name" is found at offset 5; the parent "dir//" is then trimmed
  // to "dir".
  std::size_t end = path.size();
  for (;;) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view piece = path.substr(start, end - start);
    if (piece == "." && start > 0) {
      end = start;
      continue;
    }
    if (piece == "." || piece == "..") return std::nullopt;
    // One slash is kept, so "/name" has the parent "/", while a bare "name" has an empty parent
    // that becomes ".".
    std::string_view parent = path.substr(0, start);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return SplitOutput{parent.empty() ? std::string(".") : std::string(parent), std::string(piece)};
  }
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxOutputNameBytes && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Called before anything is written, so an oversized string ends in an error and not in a cut-off
// length.
Result<void> require_encodable(std::string_view bytes) {
  if (bytes.size() > kMaxEncodedLength) return fail(Error::payload_too_large(bytes.size(), kMaxEncodedLength));
  return ok();
}

std::string with_identifier(const id::ObjectId& id) {
  std::string out(1, static_cast<char>(kRecordVersion));
  push_object_id(out, id);
  return out;
}

}  // namespace

Result<ResolvedOutput> resolve_output(const repository::Repository& repository, std::string_view output) {
  const std::string shown(output);
  auto split = split_output(output);
  if (!split) return fail(Error::invalid_path(shown, "object output must name a new file"));
  if (!valid_name(split->name))
    return fail(Error::invalid_path(shown, "object output filename is not one bounded raw path component"));
  // Stage directories stand in the same parent under this prefix, so an output so named could
  // collide with one.
  if (split->name.starts_with(kReservedOutputPrefix))
    return fail(Error::invalid_path(shown, "object output filename uses QUORL's reserved recovery prefix"));

  // Just the parent is canonicalized. The file name is joined on as given, so a symbolic link
  // already at that name is not replaced by its target.
  auto parent = repository::canonicalize_path(split->parent);
  if (!parent) return fail(Error::io("canonicalize object output parent at", split->parent, std::move(parent).error()));
  auto control = repository::canonicalize_path(repository.control_path);
  if (!control)
    return fail(
        Error::io("canonicalize repository control directory at", repository.control_path, std::move(control).error()));
  std::string target = repository::join_path(*parent, split->name);
  // The second test covers an output that names the control directory itself: for "/r/ctl" the
  // parent "/r" lies outside it, but the target equals it.
  if (repository::path_at_or_below(*parent, *control) || target == *control)
    return fail(Error::unsafe_destination(std::move(target), std::string(kUnsafeOutput)));
  // The joining slash is not counted: "/a" with "b" is 3, though the target "/a/b" has 4 bytes.
  const std::uint64_t length = parent->size() + split->name.size();
  if (length > kMaxOutputPathBytes) return fail(Error::payload_too_large(length, kMaxOutputPathBytes));

  // The canonical path is walked again without following links, so a component swapped for a link
  // since then fails here.
  auto control_dir = open_absolute_directory(*control);
  if (!control_dir)
    return fail(Error::io("open repository control directory at", *control, std::move(control_dir).error()));
  auto parent_dir = open_absolute_directory(*parent);
  if (!parent_dir) return fail(Error::io("open object output parent at", *parent, std::move(parent_dir).error()));
  // Another name for the control directory (a bind mount, say) passes the
  // path comparison above; the directories themselves do not lie.
  auto within = directory_is_within(*parent_dir, *control_dir);
  if (!within) return fail(Error::io("verify object output parent directory at", *parent, std::move(within).error()));
  if (*within) return fail(Error::unsafe_destination(std::move(target), std::string(kUnsafeOutput)));
  // Read from the handle, so the status belongs to the directory held and not to whatever the path
  // names by now.
  auto status = parent_dir->stat();
  if (!status) return fail(Error::io("inspect object output parent at", *parent, std::move(status).error()));
  return ResolvedOutput{.parent = std::move(*parent),
                        .target = std::move(target),
                        .file_name = std::move(split->name),
                        .parent_status = *status,
                        .parent_dir = std::move(*parent_dir)};
}

Result<void> require_output_parent_identity(const ResolvedOutput& output, std::uint64_t device, std::uint64_t inode) {
  auto retained = output.parent_dir.stat();
  if (!retained)
    return fail(Error::io("inspect retained object output parent at", output.parent, std::move(retained).error()));
  // The held handle still matches after the directory was renamed away and another put in its
  // place; opening the path afresh is what shows that.
  auto reopened = open_absolute_directory(output.parent);
  if (!reopened) return fail(Error::io("reopen object output parent at", output.parent, std::move(reopened).error()));
  auto fresh = reopened->stat();
  if (!fresh) return fail(Error::io("reinspect object output parent at", output.parent, std::move(fresh).error()));
  if (!same_identity(*retained, device, inode) || !same_identity(*fresh, device, inode))
    return fail(Error::source_changed(output.parent));
  return ok();
}

// With the parent's device and inode among the fields, the same path gives different bytes once
// its parent directory has been replaced.
Result<std::string> encode_object_get_request(const ObjectGetRequest& request) {
  QUORL_CHECK(require_encodable(request.parent));
  QUORL_CHECK(require_encodable(request.file_name));
  canonical::Writer tail;
  tail.u64(request.payload_bytes)
      .bytes(request.parent)
      .bytes(request.file_name)
      .u64(request.parent_device)
      .u64(request.parent_inode)
      .u32(0600);
  return with_identifier(request.object_id) + tail.data();
}

Result<std::string> encode_object_get_result(const ObjectGetResult& result) {
  QUORL_CHECK(require_encodable(result.output));
  canonical::Writer tail;
  tail.u64(result.canonical_bytes)
      .bytes(result.output)
      .u64(result.file_device)
      .u64(result.file_inode)
      .u64(result.stage_device)
      .u64(result.stage_inode)
      .u32(result.mode);
  return with_identifier(result.id) + tail.data();
}

Result<ObjectGetResult> decode_object_get_result(std::string_view bytes) {
  const std::string_view label = kObjectGetResultLabel;
  Cursor cursor(bytes);
  const std::uint8_t version = QUORL_TRY(cursor.read_u8(label));
  if (version != kRecordVersion) return fail(invalid_receipt(label, format("unsupported version {}", version)));
  ObjectGetResult out{.id = QUORL_TRY(cursor.read_object_id(label)), .output = {}};
  out.canonical_bytes = QUORL_TRY(cursor.read_u64(label));
  const std::uint32_t length = QUORL_TRY(cursor.read_u32());
  out.output = std::string(QUORL_TRY(cursor.take(label, length)));
  out.file_device = QUORL_TRY(cursor.read_u64(label));
  out.file_inode = QUORL_TRY(cursor.read_u64(label));
  out.stage_device = QUORL_TRY(cursor.read_u64(label));
  out.stage_inode = QUORL_TRY(cursor.read_u64(label));
  out.mode = QUORL_TRY(cursor.read_u32());
  QUORL_CHECK(cursor.finish(label));
  // The mode is stored in full but has one accepted value: a record carrying 0644 is refused even
  // if all else decodes.
  if (out.mode != 0600)
    return fail(Error::invalid_argument("object-get output result carries a non-canonical file mode"));
  return out;
}

Result<OpenFile> verify_published_target(const ResolvedOutput& output, std::uint64_t device, std::uint64_t inode,
                                         std::string_view payload) {
  // Opened by name below the held parent. The identity check catches another file with equal
  // bytes, the byte check an edit made in place, and the handle returned is the one that was
  // checked.
  OpenFile opened = QUORL_TRY(open_exact_regular_file(output.parent_dir, output.file_name, output.target));
  if (!same_identity(opened.status, device, inode)) return fail(Error::source_changed(output.target));
  QUORL_CHECK(verify_file_bytes(opened.file, opened.status, payload, output.target));
  return opened;
}

}  // namespace quorl::local_commands
