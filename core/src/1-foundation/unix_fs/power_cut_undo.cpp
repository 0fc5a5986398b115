// The undo of a power cut: every effect no sync covered, newest first,
// names before contents, on whatever the recording process left.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text_format.hpp"
#include "unix_fs/power_cut_journal.hpp"
#include "unix_fs/remove_tree.hpp"
#include "unix_fs/system_calls.hpp"
#include "unix_fs/write_at.hpp"

namespace quorl::unix_fs::fault::detail {

using error::OsError;

namespace {

// The directory that holds the entry at the absolute `path`, opened from
// "/" one component at a time with none followed, and the entry's name in
// it: every change the undo makes goes through the file layer from there.
struct EntryPlace {
  DirFd dir;
  std::string name;
};

IoResult<EntryPlace> place_of_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return cut_failure(path + " is not an absolute path");
  auto dir = DirFd::open_absolute(slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash));
  if (!dir) return std::unexpected(std::move(dir).error());
  return EntryPlace{std::move(*dir), path.substr(slash + 1)};
}

// Moves the entry at `from` to `to`, which must be free, or exchanges the
// two entries.
IoResult<void> move_path(const std::string& from, const std::string& to, bool exchange) {
  auto a = place_of_path(from);
  if (!a) return std::unexpected(std::move(a).error());
  auto b = place_of_path(to);
  if (!b) return std::unexpected(std::move(b).error());
  return exchange ? a->dir.rename_exchange(a->name, b->dir, b->name) : a->dir.rename_noreplace(a->name, b->dir, b->name);
}

// Finds files and directories by identity among the roots and the
// graveyard, however they have moved since the step that named them.
class Locator {
 public:
  Locator(const std::vector<std::string>& roots, const std::string& graveyard) : places_(roots) {
    places_.push_back(graveyard);
  }

  // The path of (dev, ino) now, trying `hint` first; none when unreachable.
  std::optional<std::string> find(std::uint64_t dev, std::uint64_t ino, const std::string& hint) {
    if (const auto st = lstat_path(hint); st && st->st_dev == dev && st->st_ino == ino) return hint;
    if (!fresh_) {
      index_.clear();
      for (const std::string& place : places_) index(place);
      fresh_ = true;
    }
    const auto found = index_.find({dev, ino});
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }

  // The tree changed: the next search reads it again.
  void changed() { fresh_ = false; }

 private:
  void index(const std::string& path) {
    const auto st = lstat_path(path);
    if (!st) return;
    index_.try_emplace({st->st_dev, st->st_ino}, path);
    if (!S_ISDIR(st->st_mode)) return;
    for (const std::string& name : names_in(path)) index(path + "/" + name);
  }

  std::vector<std::string> places_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> index_;
  bool fresh_ = false;
};

class Undo {
 public:
  Undo(const PowerCutShared& shared, const std::vector<std::string>& roots, const std::string& graveyard)
      : shared_(shared), locator_(roots, graveyard) {}

  // The entry effects: names made, removed and moved.
  IoResult<void> entry(const Record& r) {
    switch (r.kind) {
      case Kind::Create:
      case Kind::Link: return unmake(r);
      case Kind::Unlink: return unremove(r);
      case Kind::Rename: return unrename(r);
      default: return {};
    }
  }

  // The inode effects: data, modes and extended attributes.
  IoResult<void> inode(const Record& r) {
    if (r.kind != Kind::Data && r.kind != Kind::Mode && r.kind != Kind::Xattr) return {};
    const auto path = locator_.find(r.dev, r.ino, text(r.path));
    if (!path) return {};  // no name left: nothing to see
    if (r.kind == Kind::Xattr) {
      const JournalCalls own;
      const std::string name = text(r.name);
      if (r.replaced) {
        const std::string old = text(r.old_bytes);
        if (sys::lsetxattr(own, path->c_str(), name.c_str(), old.data(), old.size()) != 0)
          return cut_failure("restore the extended attribute of", *path);
      } else if (sys::lremovexattr(own, path->c_str(), name.c_str()) != 0 && errno != ENODATA) {
        return cut_failure("remove the extended attribute of", *path);
      }
      return {};
    }
    auto place = place_of_path(*path);
    if (!place) return cut_failure("reach", *path, place.error());
    if (r.kind == Kind::Mode) {
      if (auto set = place->dir.set_entry_mode(place->name, r.mode & 07777); !set)
        return cut_failure("restore the mode of", *path, set.error());
      return {};
    }
    auto file = place->dir.open_regular_read_write(place->name);
    if (!file) return cut_failure("open", *path, file.error());
    auto restored = write_all_at(*file, text(r.old_bytes), r.offset);
    if (restored) restored = file->set_len(r.old_size);
    if (!restored) return cut_failure("restore the data of", *path, restored.error());
    return {};
  }

 private:
  std::string text(const Span& span) const { return view(shared_, span); }

  // The path of `name` in the entry's directory, or none when the directory
  // is gone for good.
  std::optional<std::string> entry_path(const Record& r, bool from) {
    const auto dir = locator_.find(r.dev, from ? r.from_dir : r.dir, text(from ? r.from_dir_path : r.dir_path));
    if (!dir) return std::nullopt;
    return *dir + "/" + text(from ? r.from_name : r.name);
  }

  // The entry at `path` must be the inode the journal saw there; false when
  // it has gone (moved on or removed for good, durably).
  IoResult<bool> still_there(const std::string& path, std::uint64_t ino) {
    const auto st = lstat_path(path);
    if (!st) return false;
    if (st->st_ino != ino) return cut_failure(path + " is not the entry the journal recorded there");
    return true;
  }

  IoResult<void> remove(const std::string& path) {
    locator_.changed();
    return remove_tree(path);
  }

  // Moves the spare the graveyard kept back to `path`.
  IoResult<void> bring_back(const Record& r, const std::string& path) {
    locator_.changed();
    if (lstat_path(path)) return cut_failure(path + " is taken where a lost removal must put its entry back");
    if (!r.spare) return cut_failure("no spare kept for " + path);
    auto place = place_of_path(path);
    if (!place) return cut_failure("put back", path, place.error());
    if (auto moved = DirFd::borrowed(shared_.graveyard_fd).rename_noreplace(text(r.graveyard), place->dir, place->name);
        !moved)
      return cut_failure("put back", path, moved.error());
    return {};
  }

  IoResult<void> unmake(const Record& r) {
    const auto path = entry_path(r, false);
    if (!path) return {};
    auto there = still_there(*path, r.ino);
    if (!there) return std::unexpected(there.error());
    if (!*there) return {};
    return remove(*path);
  }

  IoResult<void> unremove(const Record& r) {
    const auto path = entry_path(r, false);
    if (!path) return {};
    return bring_back(r, *path);
  }

  // An exchange is two moves, each into the other's directory and each kept
  // by a sync of the directory it moved into: `ino` from `from_name` to
  // `name`, `exchanged_ino` from `name` to `from_name`. A move that was not
  // kept goes back to its old name while that name's directory was not
  // synced either, and is lost when it was (that name durably holds the
  // other entry, or nothing). A move its entry has left since, durably,
  // has nothing left to undo; neither has one whose directory is gone.
  IoResult<void> unexchange(const Record& r) {
    const auto to = entry_path(r, false);
    const auto from = entry_path(r, true);
    const auto moved = [&](const std::optional<std::string>& path, bool synced,
                           std::uint64_t ino) -> IoResult<bool> {
      if (synced || !path) return false;
      return still_there(*path, ino);
    };
    const auto into_to = moved(to, r.to_synced, r.ino);
    if (!into_to) return std::unexpected(into_to.error());
    const auto into_from = moved(from, r.from_synced, r.exchanged_ino);
    if (!into_from) return std::unexpected(into_from.error());
    // Where a move goes back to: its old name, if that survives the cut.
    const std::optional<std::string> back_to_from = r.from_synced ? std::nullopt : from;
    const std::optional<std::string> back_to_to = r.to_synced ? std::nullopt : to;
    locator_.changed();
    if (*into_to && *into_from && back_to_from && back_to_to) {
      if (auto exchanged = move_path(*to, *from, true); !exchanged)
        return cut_failure("exchange back", *to, exchanged.error());
      return {};
    }
    // At most one move is left to undo here: its old name is free.
    const auto undo_move = [&](const std::string& now, const std::optional<std::string>& back) -> IoResult<void> {
      if (!back) return remove(now);
      if (auto moved = move_path(now, *back, false); !moved) return cut_failure("move back", now, moved.error());
      return {};
    };
    if (*into_to) return undo_move(*to, back_to_from);
    if (*into_from) return undo_move(*from, back_to_to);
    return {};
  }

  IoResult<void> unrename(const Record& r) {
    if (r.flags == RENAME_EXCHANGE) return unexchange(r);
    const auto to = entry_path(r, false);
    if (!to) return {};
    auto there = still_there(*to, r.ino);
    if (!there) return std::unexpected(there.error());
    if (*there) {
      // Its old name is gone for good once the source directory was synced.
      const auto from = r.from_synced ? std::nullopt : entry_path(r, true);
      if (from) {
        locator_.changed();
        if (auto moved = move_path(*to, *from, false); !moved) return cut_failure("move back", *to, moved.error());
      } else if (auto removed = remove(*to); !removed) {
        return removed;
      }
    }
    if (r.replaced) return bring_back(r, *to);
    return {};
  }

  const PowerCutShared& shared_;
  Locator locator_;
};

bool is_entry(Kind kind) {
  return kind == Kind::Create || kind == Kind::Link || kind == Kind::Unlink || kind == Kind::Rename;
}

}  // namespace

std::string errno_text(int number) { return OsError::from_errno(number).to_string(); }

std::unexpected<OsError> cut_failure(const std::string& message) {
  return std::unexpected(OsError::other("power cut: " + message));
}

std::unexpected<OsError> cut_failure(std::string_view action, const std::string& path) {
  return cut_failure(format("cannot {} {}: {}", action, path, errno_text(errno)));
}

std::unexpected<OsError> cut_failure(std::string_view action, const std::string& path, const OsError& cause) {
  return cut_failure(format("cannot {} {}: {}", action, path, cause.to_string()));
}

// The three below are the journal's own calls (its set-up, its undo and its
// clean-up), never steps of the process under test; they take the layer's
// guards like every other: from "/" one component at a time, none followed.

std::optional<struct stat> lstat_path(const std::string& path) {
  const JournalCalls own;
  auto place = place_of_path(path);
  if (!place) return std::nullopt;
  auto st = place->dir.lstat(place->name);
  if (!st) return std::nullopt;
  return *st;
}

std::vector<std::string> names_in(const std::string& path) {
  const JournalCalls own;
  // More names than any sweep's tree holds; a listing past it is refused
  // whole rather than cut short.
  constexpr std::size_t kMostNames = std::size_t{1} << 24;
  auto dir = DirFd::open_absolute(path);
  if (!dir) return {};
  auto names = dir->list_names_bounded(kMostNames);
  if (!names || names->size() > kMostNames) return {};
  return std::move(*names);
}

IoResult<void> remove_tree(const std::string& path) {
  const JournalCalls own;
  auto place = place_of_path(path);
  if (!place) return cut_failure("reach", path, place.error());
  if (auto removed = unix_fs::remove_tree(place->dir, place->name); !removed)
    return cut_failure("remove", path, removed.error());
  return {};
}

IoResult<PowerCutReport> undo_lost_effects(const PowerCutShared& shared, const std::vector<std::string>& roots,
                                           const std::string& graveyard) {
  // The undo's own calls are no steps of the process under test.
  const JournalCalls own;
  PowerCutReport report;
  Undo undo(shared, roots, graveyard);
  const auto lost = [](const Record& r) { return r.state == State::Happened && !r.durable && r.kind != Kind::Sync; };
  // Names first, newest first, so that each is undone in the tree it was
  // made in; then the contents and modes of whatever is reachable.
  for (std::uint64_t i = shared.record_count; i-- > 0;) {
    const Record& r = shared.records[i];
    if (r.state == State::Happened && r.kind != Kind::Sync) ++report.effects;
    if (!lost(r) || !is_entry(r.kind)) continue;
    ++report.lost;
    if (auto undone = undo.entry(r); !undone) return std::unexpected(undone.error());
  }
  for (std::uint64_t i = shared.record_count; i-- > 0;) {
    const Record& r = shared.records[i];
    if (!lost(r) || is_entry(r.kind)) continue;
    ++report.lost;
    if (auto undone = undo.inode(r); !undone) return std::unexpected(undone.error());
  }
  return report;
}

}  // namespace quorl::unix_fs::fault::detail
