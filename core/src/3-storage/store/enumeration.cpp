/*
 * Lists the ids of one kind by walking its directory tree and turning the path of each file back
 * into an id. Control goes down by descriptor: a directory is opened relative to its parent's
 * descriptor, while the path strings carried beside it serve the error messages. The helpers
 * return a Result, so the first refused entry ends the walk and no partial list comes out.
 */
#include "store/enumeration.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "store/store.hpp"
#include "unix_fs/os_path.hpp"

namespace quorl::store {

using unix_fs::join_path;

bool is_lower_hex_name(std::string_view name, std::size_t length) {
  return name.size() == length && encoding::is_lower_hex(name);
}

error::Error invalid_namespace(std::string_view path, std::string reason) {
  return error::Error::invalid_repository(std::string(path), std::move(reason));
}

namespace {

// A failed step of the walk, "cannot <action>", refuses the namespace; but a
// step that ran out of descriptors or memory is an I/O failure, which says
// nothing of the namespace.
error::Error step_failure(std::string_view action, std::string_view path, const error::OsError& e) {
  if (unix_fs::is_resource_exhaustion(e)) return error::Error::io(action, std::string(path), e);
  return invalid_namespace(path, format("cannot {}: {}", action, e.to_string()));
}

}  // namespace

Result<std::vector<std::string>> list_namespace_names(const unix_fs::DirFd& dir, std::string_view path) {
  // So large a bound is no limit in practice: the names are gathered in memory, which could not
  // hold that many.
  auto names = dir.list_names_bounded(SIZE_MAX - 1);
  if (!names) return fail(step_failure("list object namespace", path, names.error()));
  return std::move(*names);
}

Result<std::optional<unix_fs::DirFd>> open_optional_namespace_directory(const unix_fs::DirFd& parent,
                                                                        std::string_view name,
                                                                        std::string_view path) {
  // lstat describes a symbolic link itself, so a link to a directory fails the S_ISDIR test below
  // instead of being followed.
  auto st = parent.lstat(name);
  // ENOENT alone counts as absence. Any other failure is reported, so a directory that cannot be
  // inspected does not pass for an empty one.
  if (!st && st.error().is(ENOENT)) return std::nullopt;
  if (!st) return fail(step_failure("inspect object namespace", path, st.error()));
  if (!S_ISDIR(st->st_mode)) return fail(invalid_namespace(path, "object namespace path is not a real directory"));
  // An entry that vanishes between the lstat and this open comes back as an error, not as nothing.
  auto dir = parent.open_dir(name);
  if (!dir) return fail(step_failure("open object namespace", path, dir.error()));
  return std::move(*dir);
}

Result<unix_fs::DirFd> open_required_namespace_directory(const unix_fs::DirFd& parent, std::string_view name,
                                                         std::string_view path) {
  auto dir = QUORL_TRY(open_optional_namespace_directory(parent, name, path));
  if (!dir) return fail(invalid_namespace(path, "object namespace entry disappeared during enumeration"));
  return std::move(*dir);
}

Result<std::optional<unix_fs::DirFd>> open_only_expected_directory(const unix_fs::DirFd& dir, std::string_view path,
                                                                   std::string_view expected) {
  const std::vector<std::string> names = QUORL_TRY(list_namespace_names(dir, path));
  if (names.empty()) return std::nullopt;
  // The names are all compared before anything is opened: {"tmp", "v1"} is refused at "<path>/tmp"
  // although "v1" is there.
  for (const std::string& name : names)
    if (name != expected) return fail(invalid_namespace(join_path(path, name), "unexpected object namespace component"));
  // Should the entry vanish after the listing, the result is nothing, the same as for an empty
  // directory.
  return open_optional_namespace_directory(dir, expected, join_path(path, expected));
}

Result<std::vector<id::ObjectId>> ObjectStore::list_ids(id::ObjectKind kind) const {
  // A kind refused here gives an error, not an empty list.
  QUORL_CHECK(require_kind_supported(kind));
  const std::string kind_path = join_path(objects_path_, id::as_str(kind));
  auto kind_dir = QUORL_TRY(open_optional_namespace_directory(objects_, id::as_str(kind), kind_path));
  // A missing kind directory, an empty one and an empty "v1" all mean the same to the caller: no
  // objects.
  if (!kind_dir) return std::vector<id::ObjectId>{};
  auto v1 = QUORL_TRY(open_only_expected_directory(*kind_dir, kind_path, "v1"));
  if (!v1) return std::vector<id::ObjectId>{};
  auto b3 = QUORL_TRY(open_only_expected_directory(*v1, join_path(kind_path, "v1"), "b3"));
  if (!b3) return std::vector<id::ObjectId>{};

  const std::string b3_path = join_path(join_path(kind_path, "v1"), "b3");
  std::vector<id::ObjectId> ids;
  for (const std::string& fanout : QUORL_TRY(list_namespace_names(*b3, b3_path))) {
    const std::string fanout_path = join_path(b3_path, fanout);
    if (!is_lower_hex_name(fanout, 2)) return fail(invalid_namespace(fanout_path, "invalid object fanout directory name"));
    const unix_fs::DirFd shard = QUORL_TRY(open_required_namespace_directory(*b3, fanout, fanout_path));
    for (const std::string& entry : QUORL_TRY(list_namespace_names(shard, fanout_path))) {
      const std::string entry_path = join_path(fanout_path, entry);
      // The 2 digits of the fanout and these 62 make up the 64 digits of the digest: directory
      // "ab" and file "cd..." become "<kind>:v1:b3:abcd...".
      if (!is_lower_hex_name(entry, 62)) return fail(invalid_namespace(entry_path, "invalid object filename"));
      auto st = shard.lstat(entry);
      if (!st) return fail(step_failure("inspect object namespace entry", entry_path, st.error()));
      if (!S_ISREG(st->st_mode)) return fail(invalid_namespace(entry_path, "object path is not a regular file"));
      // The checks above leave nothing the parser can refuse.
      ids.push_back(QUORL_TRY(id::ObjectId::parse(format("{}:v1:b3:{}{}", id::as_str(kind), fanout, entry))));
    }
  }
  // Puts the result in the order of ObjectId's own comparison, so that callers do not depend on
  // the order of the listings.
  std::stable_sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace quorl::store
