/*
 * Extracts the embedded inspector files into a new private directory and ties that directory's
 * life to one movable value. The temporary directory is canonicalized and opened first; from then
 * on everything is created relative to an open directory handle. Once the top directory exists, a
 * RuntimeDirectory holds it, so a later early return removes the partly filled tree through the
 * destructor. Subdirectories come before files because each file is created through its parent's
 * handle.
 */
#include "lens/runtime_directory.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <utility>

#include "base/encoding.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/remove_tree.hpp"
#include "unix_fs/whole_path.hpp"

namespace quorl::cli::lens {

namespace {

constexpr std::uint32_t kDirectoryMode = 0700;
constexpr std::uint32_t kFileMode = 0600;
constexpr std::string_view kDefaultTemporaryDirectory = "/tmp";

std::unexpected<LaunchFailure> unavailable() { return std::unexpected(kRuntimeUnavailable); }

}  // namespace

std::string runtime_directory_name(std::int64_t pid, std::span<const std::uint8_t> random) {
  const std::string_view bytes(reinterpret_cast<const char*>(random.data()), random.size());
  return "quorl-lens-" + std::to_string(pid) + "-" + encoding::hex_lower(bytes);
}

// parent_ doubles as the ownership flag. Moving from an optional leaves it engaged, so
// std::exchange empties it; after a plain move the old object's destructor would still try to
// remove a tree that now belongs to the new one.
RuntimeDirectory::RuntimeDirectory(RuntimeDirectory&& other) noexcept
    : parent_(std::exchange(other.parent_, std::nullopt)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)) {}

RuntimeDirectory::~RuntimeDirectory() {
  if (parent_) (void)unix_fs::remove_tree(*parent_, name_);
}

std::expected<RuntimeDirectory, LaunchFailure> RuntimeDirectory::extract(const RuntimeSettings& settings) {
  const std::string_view temporary =
      settings.temporary_directory ? std::string_view(*settings.temporary_directory) : kDefaultTemporaryDirectory;
  auto canonical = unix_fs::canonicalize_path(temporary);
  if (!canonical) return unavailable();
  // A canonical path has no link left to refuse on the way.
  auto parent = unix_fs::DirFd::open_absolute(*canonical);
  if (!parent) return unavailable();

  std::optional<RuntimeDirectory> made;
  const std::int64_t pid = ::getpid();
  for (int attempt = 0; attempt < kRuntimeNameAttempts && !made; ++attempt) {
    std::array<std::uint8_t, 16> random{};
    if (!settings.random(random)) return unavailable();
    std::string name = runtime_directory_name(pid, random);
    // The bare creation, so that from its success on the directory is known
    // to exist and is owned (and removed) whatever fails next.
    if (auto created = parent->make_dir(name, kDirectoryMode); !created) {
      if (created.error().is(EEXIST)) continue;
      return unavailable();
    }
    std::string path = unix_fs::join_path(*canonical, name);
    // The constructor is private, so the optional cannot call it: a temporary is built here and
    // moved in, and its destructor then removes nothing. The handle is copied because parent is
    // still needed below.
    made.emplace(RuntimeDirectory(*parent, std::move(name), std::move(path)));
  }
  if (!made) return unavailable();

  auto root = parent->open_dir(made->name_);
  // The creation mode is subject to the umask: with umask 0200, 0700 would come out as 0500 and
  // nothing could be created inside.
  if (!root || !root->set_mode(kDirectoryMode)) return unavailable();
  // Each subdirectory is made in its parent, listed before it.
  std::map<std::string_view, unix_fs::DirFd> subdirectories;
  for (std::string_view path : kRuntimeSubdirectories) {
    const std::size_t slash = path.rfind('/');
    const unix_fs::DirFd* parent_dir = &*root;
    if (slash != std::string_view::npos) {
      const auto holder = subdirectories.find(path.substr(0, slash));
      if (holder == subdirectories.end()) return unavailable();
      parent_dir = &holder->second;
    }
    // For a top-level name slash is npos, and npos + 1 wraps to 0, so the whole name is used. In
    // "quorlhub/__pycache__" the slash is at 8: the parent is "quorlhub" and the new name
    // "__pycache__".
    auto subdirectory = parent_dir->create_dir(path.substr(slash + 1), kDirectoryMode);
    if (!subdirectory) return unavailable();
    subdirectories.emplace(path, std::move(*subdirectory));
  }
  for (const RuntimeFile& file : runtime_files()) {
    const std::size_t slash = file.path.rfind('/');
    const auto holder = subdirectories.find(file.path.substr(0, slash));
    if (slash == std::string_view::npos || holder == subdirectories.end()) return unavailable();
    auto created = holder->second.create_file(file.path.substr(slash + 1), kFileMode);
    if (!created || !created->write_all(file.bytes)) return unavailable();
  }
  return std::move(*made);
}

}  // namespace quorl::cli::lens
