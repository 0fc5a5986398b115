#include "checkpoint/source/stable_read.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <utility>

#include "checkpoint/source/stat.hpp"
#include "checkpoint/tree/symlink_target.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"
#include "store/batch.hpp"
#include "store/store.hpp"

namespace quorl::checkpoint {

static_assert(kMaxSourceFileBytes == store::kMaxBlobCanonicalLength);

namespace {

using error::Error;

// The first reservation for a file's bytes: a size that a status record
// reports is believed only this far, and the buffer grows with what is read.
constexpr std::size_t kFirstReservation = 1 << 20;
// One byte past the limit: reading that many proves the file too large.
constexpr std::size_t kMaxReadBytes = kMaxSourceFileBytes + 1;

// Reads `file` from its start (its position when just opened) to its end,
// or until kMaxReadBytes, into `buffer`.
//
// Most files are smaller than the first reservation: the file layer's
// bounded read, told the size to expect, reads an unchanged one by a single
// read whose short count is its end (a file that grew fills the spare byte
// and is read on to its end or the limit). A larger file is read into the
// buffer's existing capacity, never zero-filled, by positioned reads: with
// the first reservation one byte larger than the expected size, an unchanged
// file takes one read that returns its bytes and one that returns the end.
unix_fs::IoResult<void> read_to_end(unix_fs::File& file, std::uint64_t expected_size, std::string& buffer) {
  if (expected_size > 0 && expected_size < kFirstReservation) {
    auto read = file.read_up_to(kMaxReadBytes, static_cast<std::size_t>(expected_size));
    if (!read) return std::unexpected(std::move(read).error());
    buffer = std::move(*read);
    return {};
  }
  buffer.clear();
  std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(expected_size + 1, kFirstReservation));
  for (;;) {
    const std::size_t have = buffer.size();
    std::optional<error::OsError> failure;
    // The room is taken from here, not from the size the callback is given:
    // g++ 12's library hands it the grown capacity, which may be larger.
    buffer.resize_and_overwrite(have + room, [&](char* data, std::size_t) {
      auto got = file.pread(std::span<char>(data + have, room), have);
      if (!got) {
        failure = std::move(got).error();
        return have;
      }
      return have + *got;
    });
    if (failure) return std::unexpected(std::move(*failure));
    if (buffer.size() < have + room) return {};  // the end of the file
    if (buffer.size() >= kMaxReadBytes) return {};
    const std::size_t next =
        std::min<std::uint64_t>(kMaxReadBytes, std::max<std::uint64_t>(2 * buffer.size(), expected_size + 1));
    room = next - buffer.size();
  }
}

void count_stored(const store::StoredObject& stored, CaptureStats& stats) {
  ++(stored.already_present ? stats.objects_reused : stats.objects_written);
}

}  // namespace

Error capture_error(std::string_view action, std::string_view display_path, error::OsError source) {
  const bool moved = source.is(ENOENT) || source.is(ENOTDIR) || source.kind == error::OsError::Kind::InvalidData;
  if (moved) return Error::source_changed(std::string(display_path));
  return Error::io(action, std::string(display_path), std::move(source));
}

Result<bool> read_stable_regular_file_into(const unix_fs::DirFd& parent, std::string_view name,
                                           std::string_view display_path, const struct stat& expected,
                                           std::string& buffer) {
  const auto expected_size = static_cast<std::uint64_t>(expected.st_size);
  if (expected_size > kMaxSourceFileBytes) return fail(Error::payload_too_large(expected_size, kMaxSourceFileBytes));
  auto opened = parent.open_regular_with_status(name);
  if (!opened) return fail(capture_error("open source file without following links", display_path, opened.error()));
  unix_fs::File& file = opened->file;
  if (!S_ISREG(opened->status.st_mode) || !same_stat(opened->status, expected))
    return fail(Error::source_changed(std::string(display_path)));

  if (auto r = read_to_end(file, expected_size, buffer); !r)
    return fail(Error::io("read source file", std::string(display_path), std::move(r).error()));
  if (buffer.size() > kMaxSourceFileBytes) return fail(Error::payload_too_large(buffer.size(), kMaxSourceFileBytes));

  // The open file is the inode the name had (its status at opening was the
  // expected record), so a name that still leads to an inode of exactly the
  // expected record proves both: the same file, unchanged while it was read.
  // A status of the open file would repeat what this one shows.
  auto name_after = parent.lstat(name);
  if (!name_after) return fail(capture_error("reinspect source file", display_path, name_after.error()));
  if (!same_stat(expected, *name_after) || buffer.size() != static_cast<std::uint64_t>(name_after->st_size))
    return fail(Error::source_changed(std::string(display_path)));
  return (name_after->st_mode & 0111) != 0;
}

Result<StableFile> read_stable_regular_file(const unix_fs::DirFd& parent, std::string_view name,
                                            std::string_view display_path, const struct stat& expected) {
  StableFile out;
  out.executable = QUORL_TRY(read_stable_regular_file_into(parent, name, display_path, expected, out.bytes));
  return out;
}

Result<std::string> read_stable_symlink(const unix_fs::DirFd& parent, std::string_view name,
                                        std::string_view display_path, const struct stat& expected) {
  auto target = parent.read_link(name);
  if (!target) return fail(capture_error("read symbolic link target", display_path, target.error()));
  QUORL_CHECK(validate_symlink_target(*target));
  auto after = parent.lstat(name);
  if (!after) return fail(capture_error("reinspect symbolic link", display_path, after.error()));
  // A link's size is its target's length, so an equal record also vouches
  // that the target read is the whole of the one that was inspected.
  if (!S_ISLNK(after->st_mode) || !same_stat(expected, *after))
    return fail(Error::source_changed(std::string(display_path)));
  return std::move(*target);
}

Result<id::ObjectId> identify_object(const repository::Repository& repo, std::string&& blob_bytes,
                                     bool identify_only, CaptureStats& stats, store::WriteBatch* batch) {
  if (identify_only) return id::ObjectId::for_payload(id::ObjectKind::Blob, blob_bytes);
  const store::StoredObject stored =
      QUORL_TRY(batch != nullptr ? batch->put_canonical(id::ObjectKind::Blob, std::move(blob_bytes))
                                 : repo.objects.put_canonical(id::ObjectKind::Blob, std::move(blob_bytes)));
  count_stored(stored, stats);
  return stored.id;
}

Result<id::ObjectId> identify_object(const repository::Repository& repo, object::Object&& object,
                                     bool identify_only, CaptureStats& stats, store::WriteBatch* batch) {
  if (identify_only) return object.id();
  const store::StoredObject stored = QUORL_TRY(batch != nullptr ? batch->put(object) : repo.objects.put(object));
  count_stored(stored, stats);
  return stored.id;
}

}  // namespace quorl::checkpoint
