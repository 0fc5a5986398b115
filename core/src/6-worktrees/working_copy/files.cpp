/*
 * Provides the checks and creation steps that working-copy code such as the cleanup is built from.
 * Two kinds of proof complement each other: one compares an open handle with a recorded identity,
 * the other compares a name with an open handle. The opening helpers combine them so that a
 * returned handle has passed both where an identity is known. Creation goes through a single retry
 * loop whose random source can be replaced. Failures are sorted on the way out into system errors,
 * changed entries and invalid state.
 */
#include "working_copy/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "repository/paths.hpp"
#include "repository/repository.hpp"
#include "working_copy/formats.hpp"

namespace quorl::working_copy {

using error::Error;

namespace {

// The lengths of a version-1 and a version-2 sync journal.
constexpr std::uint64_t kJournalLengths[] = {kJournalV1Bytes, kJournalV2Bytes};

// Masks off the file type along with the set-ID and sticky bits before a comparison. A status mode
// of 0100600 becomes 0600, and a directory of mode 01700 still counts as 0700.
constexpr std::uint32_t kPermissionBits = 0777;

// A mode as four octal digits, as the mode messages print it: 0700.
std::string four_octal(std::uint32_t mode) {
  // Room for seven digits and the terminator; the modes passed here need four digits after
  // padding.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Paths may hold bytes that are not valid UTF-8, so this form is for message text only and must
// not be used to open anything.
std::string shown(std::string_view path) { return encoding::utf8_lossy(path); }

std::string temporary_path(const repository::Repository& repo) {
  return repository::join_path(repo.control_path, kTemporaryDirectoryName);
}

// The 16 bytes give 32 digits, two for each byte in order: bytes 0x0a and 0xff at the start yield
// "0aff" right after the prefix.
std::string random_name(std::string_view prefix, const RandomBytes& bytes) {
  return std::string(prefix) +
         encoding::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// What a random creation varies: the step that creates one name, and the
// texts of its two failures.
struct RandomCreation {
  std::string_view action;
  std::string_view exhausted;
};

// Created must be an aggregate of the name followed by the handle, and create must fail when the
// name exists instead of opening what is there. The loop relies on that failure to detect a taken
// name.
template <class Created, class Create>
Result<Created> create_with_random_name(const repository::Repository& repo, std::string_view prefix,
                                        const RandomSource& random, const RandomCreation& texts,
                                        Create&& create) {
  for (int attempt = 0; attempt < kRandomNameAttempts; ++attempt) {
    // Each attempt draws fresh bytes, and a failing source ends the whole call at once without
    // using up the remaining attempts.
    std::string name = random_name(prefix, QUORL_TRY(random()));
    auto made = create(name);
    if (made) return Created{std::move(name), std::move(*made)};
    // Only a taken name leads to another attempt. Errors such as a full disk would not be cured by
    // a new name, so they are returned immediately.
    if (!made.error().already_exists()) return fail(Error::io(texts.action, temporary_path(repo), made.error()));
  }
  // Reached only when each of the 128 attempts met an existing name.
  return fail(invalid(std::string(texts.exhausted)));
}

// The returned function holds a reference to repo, so it must not outlive it. The callers here use
// it up within their own call.
RandomSource system_random(const repository::Repository& repo) {
  return [&repo] { return random_bytes(repo); };
}

}  // namespace

Error invalid(std::string detail) { return Error::invalid_working_copy(std::move(detail)); }

Result<void> sync_directory(const unix_fs::DirFd& dir, std::string_view action, const std::string& path) {
  if (auto synced = dir.sync(); !synced) return fail(Error::io(action, path, synced.error()));
  return ok();
}

// Callers that accept a missing entry must test for ENOENT before coming here, because this
// function would turn it into InvalidWorkingCopy.
Error open_failure(const error::OsError& error, std::string_view action, std::string path, std::string detail) {
  if (unix_fs::is_resource_exhaustion(error)) return Error::io(action, std::move(path), error);
  return invalid(std::move(detail));
}

// The status comes from the open handle, not from the path, so renaming the directory does not
// change the answer.
Result<FileIdentity> fd_identity(const unix_fs::DirFd& dir, std::string_view path) {
  auto status = dir.stat();
  if (!status) return fail(Error::io("inspect working-copy directory identity", std::string(path), status.error()));
  return FileIdentity::of(*status);
}

Result<FileIdentity> file_identity(const unix_fs::File& file, std::string_view path) {
  auto status = file.stat();
  if (!status) return fail(Error::io("inspect working-copy file identity", std::string(path), status.error()));
  return FileIdentity::of(*status);
}

// Proves which directory the handle refers to, but not that a name still leads to it;
// require_entry_is_dir covers that half.
Result<void> require_identity(const unix_fs::DirFd& dir, const FileIdentity& expected, std::string_view path) {
  if (QUORL_TRY(fd_identity(dir, path)) != expected) return fail(Error::source_changed(std::string(path)));
  return ok();
}

// An inspection that fails and one that finds a different entry stay distinct: the first is an Io
// error, the second SourceChanged.
Result<void> require_entry_is_file(const unix_fs::DirFd& dir, std::string_view name, const unix_fs::File& file,
                                   std::string_view verify_action, const std::string& path) {
  auto same = dir.entry_matches_file(name, file);
  if (!same) return fail(Error::io(verify_action, path, same.error()));
  if (!*same) return fail(Error::source_changed(path));
  return ok();
}

Result<void> require_entry_is_dir(const unix_fs::DirFd& parent, std::string_view name, const unix_fs::DirFd& dir,
                                  std::string_view verify_action, const std::string& path) {
  auto same = parent.entry_matches_dir(name, dir);
  if (!same) return fail(Error::io(verify_action, path, same.error()));
  if (!*same) return fail(Error::source_changed(path));
  return ok();
}

Result<RandomBytes> random_bytes(const repository::Repository& repo) {
  RandomBytes bytes{};
  // A failed fill is returned as an error, so the zeroed array never gets used as if it were
  // random.
  if (auto filled = unix_fs::fill_random(bytes); !filled)
    return fail(Error::io("generate working-copy randomness for", repo.control_path, filled.error()));
  return bytes;
}

Result<RandomFile> create_random_file(const repository::Repository& repo, const unix_fs::DirFd& dir,
                                      std::string_view prefix) {
  return create_random_file(repo, dir, prefix, system_random(repo));
}

Result<RandomFile> create_random_file(const repository::Repository& repo, const unix_fs::DirFd& dir,
                                      std::string_view prefix, const RandomSource& random) {
  // The lambda decides where the file is created, while the shared loop names tmp in its errors
  // even when dir is another directory.
  return create_with_random_name<RandomFile>(
      repo, prefix, random,
      {"create working-copy temporary file", "could not allocate a unique working-copy temporary file"},
      [&](const std::string& name) { return dir.create_file(name, kFileMode); });
}

Result<RandomDirectory> create_random_directory(const repository::Repository& repo, const unix_fs::DirFd& tmp) {
  return create_random_directory(repo, tmp, system_random(repo));
}

Result<RandomDirectory> create_random_directory(const repository::Repository& repo, const unix_fs::DirFd& tmp,
                                                const RandomSource& random) {
  // The prefix is fixed here, unlike for files, so every directory made this way carries the name
  // of an operation still in preparation.
  return create_with_random_name<RandomDirectory>(
      repo, kSyncPreparePrefix, random,
      {"create working-copy operation directory", "could not allocate a unique working-copy operation directory"},
      [&](const std::string& name) { return tmp.create_dir(name, kDirectoryMode); });
}

Result<unix_fs::DirFd> open_temporary(std::string_view control_path, const unix_fs::DirFd& control) {
  const std::string path = repository::join_path(control_path, kTemporaryDirectoryName);
  auto tmp = control.open_dir_no_xdev(kTemporaryDirectoryName);
  if (!tmp) return fail(Error::io("open repository temporary directory", path, tmp.error()));
  // The second look at the name catches a tmp that was replaced between the open and this point.
  QUORL_CHECK(require_entry_is_dir(control, kTemporaryDirectoryName, *tmp, "verify repository temporary directory", path));
  return std::move(*tmp);
}

Result<std::optional<unix_fs::DirFd>> open_optional_directory(const unix_fs::DirFd& parent, std::string_view name,
                                                              const FileIdentity& expected,
                                                              std::string_view path) {
  auto dir = parent.open_dir_no_xdev(name);
  if (!dir) {
    // Absence gives an empty optional, so a caller can tell a part that is already gone from one
    // that could not be opened.
    if (dir.error().is(ENOENT)) return std::optional<unix_fs::DirFd>();
    return fail(open_failure(
        dir.error(), "open cleanup directory", std::string(path),
        format("cannot open optional cleanup directory {}: {}", shown(path), dir.error().to_string())));
  }
  // The mode is examined before the identity, so a directory that is wrong in both is reported as
  // InvalidWorkingCopy and not as SourceChanged.
  QUORL_CHECK(require_directory_mode(*dir, path));
  QUORL_CHECK(require_identity(*dir, expected, path));
  QUORL_CHECK(require_entry_is_dir(parent, name, *dir, "verify cleanup directory", std::string(path)));
  return std::optional<unix_fs::DirFd>(std::move(*dir));
}

Result<void> require_directory_mode(const unix_fs::DirFd& dir, std::string_view path) {
  auto status = dir.stat();
  if (!status) return fail(invalid(format("cannot inspect directory {}: {}", shown(path), status.error().to_string())));
  // The comparison is exact, not a minimum: 0755 is refused for granting more than 0700, and 0500
  // for granting less.
  if (!S_ISDIR(status->st_mode) || (status->st_mode & kPermissionBits) != kDirectoryMode)
    return fail(invalid(format("directory {} must have mode {}", shown(path), four_octal(kDirectoryMode))));
  return ok();
}

namespace {

// The status of a file the working copy reads back: a regular file of mode
// 0600 whose size `fits`, else the message `refusal` gives.
template <class Fits, class Refusal>
Result<void> require_file(const unix_fs::File& file, std::string_view path, Fits&& fits, Refusal&& refusal) {
  // An unreadable status counts as InvalidWorkingCopy here, whereas file_identity reports the same
  // failure as Io.
  auto status = file.stat();
  if (!status) return fail(invalid(format("cannot inspect file {}: {}", shown(path), status.error().to_string())));
  // The type is tested first, so fits sees the size of regular files only. The refusal text is
  // built only when a test fails.
  if (!S_ISREG(status->st_mode) || (status->st_mode & kPermissionBits) != kFileMode ||
      !fits(static_cast<std::uint64_t>(status->st_size)))
    return fail(invalid(refusal()));
  return ok();
}

}  // namespace

Result<void> require_file_mode_and_size(const unix_fs::File& file, std::string_view path, std::uint64_t size) {
  // Both lambdas are called before require_file returns, so capturing the caller's arguments by
  // reference is enough for the message.
  return require_file(
      file, path, [size](std::uint64_t actual) { return actual == size; },
      [&] {
        return format("file {} must have mode {} and exactly {} bytes", shown(path), four_octal(kFileMode), size);
      });
}

Result<void> require_file_mode_and_sizes(const unix_fs::File& file, std::string_view path) {
  return require_file(
      file, path,
      [](std::uint64_t actual) { return actual == kJournalLengths[0] || actual == kJournalLengths[1]; },
      [&] {
        return format("file {} must have mode {} and one of the supported lengths [{}, {}]", shown(path),
                      four_octal(kFileMode), kJournalLengths[0], kJournalLengths[1]);
      });
}

}  // namespace quorl::working_copy
