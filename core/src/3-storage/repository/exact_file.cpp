/*
 * Puts a file of known bytes and mode under a name, or proves that the file already there matches.
 * When the name is free, a private temporary file is filled, synced and linked into place without
 * replacing, and its temporary name is removed last. Both branches pass through
 * verify_exact_init_file, so success means that the name was read back with the expected content.
 * The stable read beneath it, detail::read_unchanged, also serves the guide code for QUORL.md.
 */
#include "repository/exact_file.hpp"

#include <cerrno>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "repository/paths.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::repository {

namespace {

using error::Error;

constexpr std::string_view kTemporaryPrefix = ".repository-operation-";

// Seconds alone would miss a second write within the same second.
bool same_mtime(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Running out of names is reported as an invalid repository; any other failure keeps its OS error
// as an I/O error.
Result<unix_fs::PrivateFile> create_temporary(const unix_fs::DirFd& tmp, std::string_view tmp_path) {
  auto created = unix_fs::create_private_file(tmp, kTemporaryPrefix, 0600);
  if (created) return std::move(*created);
  if (created.error().exhausted())
    return fail(Error::invalid_repository(std::string(tmp_path),
                                          "could not allocate a unique repository-operation staging file"));
  return fail(Error::io("create repository-operation staging file", join_path(tmp_path, created.error().name),
                        created.error().error));
}

Result<void> fill_temporary(unix_fs::PrivateFile& temp, const std::string& temp_path, std::string_view bytes,
                            std::uint32_t mode) {
  if (auto w = temp.file.write_all(bytes); !w)
    return fail(Error::io("write repository initialization staging file", temp_path, w.error()));
  // The mode is set before the sync, so the sync below follows both content and mode, and the name
  // is linked only after that.
  if (auto m = unix_fs::DirFd::set_file_mode(temp.file, mode); !m)
    return fail(Error::io("set repository initialization staging file mode", temp_path, m.error()));
  if (auto s = temp.file.sync(); !s)
    return fail(Error::io("sync repository initialization staging file", temp_path, s.error()));
  return ok();
}

// Removes the temporary name only while it still denotes the file written.
Result<void> remove_temporary(const unix_fs::DirFd& tmp, std::string_view tmp_path, const unix_fs::PrivateFile& temp,
                              const std::string& temp_path) {
  // The identity comes from the open file, not from the name, so another file that has taken the
  // name does not match it.
  auto written = temp.file.stat();
  if (!written) return fail(Error::io("verify repository initialization staging cleanup", temp_path, written.error()));
  auto removed = unix_fs::remove_private_file(tmp, temp.name, unix_fs::EntryId::of(*written));
  if (!removed && removed.error().step == unix_fs::Step::Inspect)
    return fail(Error::io("verify repository initialization staging cleanup", temp_path, removed.error().error));
  if (!removed)
    return fail(Error::io("remove repository initialization staging file", temp_path, removed.error().error));
  // Any other result means that this call unlinked nothing: there is no directory change to sync,
  // and the cleanup still succeeds.
  if (*removed != unix_fs::Removal::Removed) return ok();
  if (auto s = tmp.sync(); !s)
    return fail(Error::io("sync repository initialization staging cleanup", std::string(tmp_path), s.error()));
  return ok();
}

}  // namespace

namespace detail {


Result<std::string> read_unchanged(const unix_fs::DirFd& dir, std::string_view name, unix_fs::File& file,
                                   const struct stat& before, std::size_t max, const std::string& path,
                                   const StableReadActions& actions) {
  auto bytes = file.read_up_to(max);
  if (!bytes) return fail(Error::io(actions.read, path, bytes.error()));
  auto after = file.stat();
  if (!after) return fail(Error::io(actions.reinspect, path, after.error()));
  if (after->st_size != before.st_size || !same_mtime(*after, before)) return fail(Error::source_changed(path));
  // A file swapped in by rename leaves the open file's size and modification time alone, so only
  // this comparison of name and file detects it.
  auto same = dir.entry_matches_file(name, file);
  if (!same) return fail(Error::io(actions.verify, path, same.error()));
  if (!*same) return fail(Error::source_changed(path));
  return std::move(*bytes);
}

}  // namespace detail

Result<void> verify_exact_init_file(const unix_fs::DirFd& dir, std::string_view dir_path, std::string_view name,
                                    std::string_view expected, std::uint32_t mode) {
  const std::string path = join_path(dir_path, name);
  auto file = dir.open_regular(name);
  // A lack of resources says nothing about the file itself, so it must not be reported as an
  // invalid repository.
  if (!file && unix_fs::is_resource_exhaustion(file.error()))
    return fail(Error::io("open repository initialization file", path, file.error()));
  if (!file) {
    return fail(Error::invalid_repository(
        path, quorl::format("repository initialization file is not a regular no-follow file: {}", file.error().to_string())));
  }
  auto before = file->stat();
  if (!before) return fail(Error::io("inspect repository initialization file", path, before.error()));
  // The mask drops the file type but keeps setuid, setgid and sticky: 0100600 becomes 0600, while
  // 0104600 becomes 04600 and fails against 0600.
  if ((before->st_mode & 07777) != mode)
    return fail(Error::invalid_repository(path, "repository initialization file has an invalid mode"));
  // One byte more than expected is requested so that a longer file shows. With 10 expected bytes
  // up to 11 are read; a limit of 10 would accept a longer file that merely begins with them.
  const std::string bytes = QUORL_TRY(detail::read_unchanged(
      dir, name, *file, *before, expected.size() + 1, path,
      {"read repository initialization file", "reinspect repository initialization file",
       "verify repository initialization file"}));
  if (bytes != expected)
    return fail(Error::invalid_repository(path, "repository initialization file differs from its exact retained request"));
  return ok();
}

Result<void> publish_exact_init_file(const unix_fs::DirFd& tmp, std::string_view tmp_path,
                                     const unix_fs::DirFd& target, std::string_view target_path,
                                     std::string_view name, std::string_view bytes, std::uint32_t mode) {
  const std::string path = join_path(target_path, name);
  auto present = target.lstat(name);
  // Whatever bears the name counts as present, a symbolic link included; the verification then
  // refuses what is not a regular file.
  if (present) return verify_exact_init_file(target, target_path, name, bytes, mode);
  if (!present.error().is(ENOENT))
    return fail(Error::io("inspect repository initialization file", path, present.error()));

  unix_fs::PrivateFile temp = QUORL_TRY(create_temporary(tmp, tmp_path));
  const std::string temp_path = join_path(tmp_path, temp.name);
  QUORL_CHECK(fill_temporary(temp, temp_path, bytes, mode));
  // A name taken meanwhile (a concurrent attempt linked its copy first) is
  // verified like any file found present.
  auto linked = unix_fs::DirFd::publish_open_file_noreplace(temp.file, target, name);
  if (!linked && !linked.error().is(EEXIST))
    return fail(Error::io("publish repository initialization file", path, linked.error()));
  QUORL_CHECK(verify_exact_init_file(target, target_path, name, bytes, mode));
  // This also runs when the link was made by another attempt, since EEXIST passes through to here.
  // The entry is synced before the temporary name is given up.
  if (auto s = target.sync(); !s)
    return fail(Error::io("sync repository initialization file publication", std::string(target_path), s.error()));
  return remove_temporary(tmp, tmp_path, temp, temp_path);
}

}  // namespace quorl::repository
