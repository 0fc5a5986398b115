// The power-cut journal's memory, shared by the process that records its
// effects and the process that undoes them after a cut. Internal to the
// fault seam: unix_fs/power_cut.hpp is the interface.
//
// Everything here is plain data: the journal is an anonymous shared mapping,
// zeroed when it is made, and a forked child writes it while its parent only
// reads it once the child has ended.
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unix_fs/fault.hpp"
#include "unix_fs/power_cut.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs::fault::detail {

constexpr std::size_t kMaxRoots = 4;
constexpr std::size_t kMaxRecords = std::size_t{1} << 16;
constexpr std::size_t kArenaBytes = std::size_t{48} << 20;
constexpr std::size_t kProblemBytes = 1024;

// Bytes kept in the journal's arena.
struct Span {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

enum class Kind : std::uint8_t {
  Create,  // a new entry: file, directory, symbolic link
  Link,    // a new name for an existing file
  Rename,
  Unlink,
  Data,    // bytes written or a length set
  Mode,
  Xattr,   // an extended attribute set: `name`, and `replaced` with `old_bytes`
  Sync,    // fsync, or syncfs with `filesystem`
};

enum class State : std::uint8_t { Started, Happened, Dropped };

// One effect. Plain data, zeroed by the mapping, written only by the
// recording process.
struct Record {
  Kind kind;
  State state;
  bool durable;
  // Rename: the destination and the source directory were synced since.
  bool to_synced;
  bool from_synced;
  // The graveyard holds the inode the step removes or replaces: a spare
  // link to a file or link, or the directory itself (swapped for an empty
  // stand-in that the step removes instead).
  bool spare;
  bool spare_is_dir;
  bool replaced;    // Rename: an entry was replaced; Xattr: a value was replaced
  bool filesystem;  // Sync: a syncfs
  bool trusted;     // Sync: a syncfs that makes everything durable
  unsigned flags;   // Rename: renameat2 flags
  std::uint64_t dev;
  // Entry effects: the directory holding `name` (for a rename, the
  // destination), and for a rename the source directory holding `from_name`.
  std::uint64_t dir;
  std::uint64_t from_dir;
  Span dir_path;  // where `dir` was at the step: a hint
  Span from_dir_path;
  Span name;
  Span from_name;
  // The inode the step acted on: made, linked, moved, removed, written,
  // given a mode, synced.
  std::uint64_t ino;
  // Rename with RENAME_EXCHANGE: the inode `name` held, moved to `from_name`.
  std::uint64_t exchanged_ino;
  std::uint32_t mode;  // Mode: the previous st_mode
  Span graveyard;  // the spare's name in the graveyard
  // Data: the file's position and length before the step, and the bytes it
  // overwrote.
  std::uint64_t offset;
  std::uint64_t old_size;
  Span old_bytes;
  Span path;  // Data, Mode, Xattr: where the inode was at the step: a hint
  // While the step runs: the descriptor of `dir`, to read the made entry or
  // to put a spare directory back.
  int dir_fd;
};

struct PowerCutShared {
  // Set when the journal is made: where effects may happen (canonical
  // paths), and where removed inodes are kept.
  std::uint32_t root_count;
  char roots[kMaxRoots][PATH_MAX];
  char graveyard[PATH_MAX];
  // The graveyard, open: every spare is one name in it, made and taken
  // relative to this descriptor, so that no path to it is walked again.
  int graveyard_fd;
  // A step its Step let proceed that has not called its hook yet.
  bool step_open;
  Op open_op;
  // The first thing the recording process could not record; a cut reports
  // it instead of undoing anything.
  char problem[kProblemBytes];
  std::uint64_t record_count;
  std::uint64_t arena_used;
  std::uint64_t spare_count;  // graveyard names handed out
  Record records[kMaxRecords];
  char arena[kArenaBytes];  // names, paths and the bytes writes replaced
};

inline std::string view(const PowerCutShared& shared, const Span& span) {
  return std::string(shared.arena + span.offset, span.length);
}

// "<strerror text> (os error N)".
std::string errno_text(int number);

// A failure of the journal or of a cut, "power cut: <message>"; with an
// action and a path, the current errno is added.
std::unexpected<error::OsError> cut_failure(const std::string& message);
std::unexpected<error::OsError> cut_failure(std::string_view action, const std::string& path);
std::unexpected<error::OsError> cut_failure(std::string_view action, const std::string& path,
                                            const error::OsError& cause);

// Status of `path` without following a final link; none when it fails.
std::optional<struct stat> lstat_path(const std::string& path);

// The names in the directory `path`, without "." and ".."; none when it
// cannot be listed.
std::vector<std::string> names_in(const std::string& path);

// Removes `path` and, for a directory, everything below it.
IoResult<void> remove_tree(const std::string& path);

// Undoes, newest first, every effect recorded in `shared` that no sync
// covered, finding inodes among `roots` and the `graveyard`.
IoResult<PowerCutReport> undo_lost_effects(const PowerCutShared& shared, const std::vector<std::string>& roots,
                                           const std::string& graveyard);

}  // namespace quorl::unix_fs::fault::detail
