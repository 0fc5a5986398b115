#include "ledger/index/in_place_vfs.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ledger/index/served_vfs.hpp"

namespace quorl::ledger::in_place_vfs {

namespace {

constexpr std::string_view kJournalSuffix = "-journal";
constexpr std::uint32_t kJournalMode = 0600;

struct Offered {
  std::optional<unix_fs::File> main;  // until SQLite opens it
  unix_fs::DirFd directory;
  std::vector<digest::ChangedRange>* written = nullptr;  // the offer's
  const Offer::Announce* announce = nullptr;            // the offer's
};

served_vfs::Offers<Offered>& offers() {
  static served_vfs::Offers<Offered> table;
  return table;
}

// The directory of the offer whose main database is `name` or whose journal
// `name` is, and whether it is the journal; none for any other name.
std::optional<std::pair<unix_fs::DirFd, bool>> directory_of(std::string_view name) {
  bool journal = false;
  if (name.ends_with(kJournalSuffix)) {
    name.remove_suffix(kJournalSuffix.size());
    journal = true;
  }
  return offers().with(std::string(name), [journal](const Offered* offered) {
    if (offered == nullptr) return std::optional<std::pair<unix_fs::DirFd, bool>>();
    return std::optional(std::pair(offered->directory, journal));
  });
}

// What the file SQLite holds keeps beside its descriptor.
struct Served {
  std::optional<unix_fs::DirFd> journal_directory;  // set for the journal
  bool directory_synced = false;
  // The main database's: where every write and truncation is noted, and
  // what is told of it first.
  std::vector<digest::ChangedRange>* written = nullptr;
  const Offer::Announce* announce = nullptr;
};
using IndexFile = served_vfs::ServedFile<Served>;

// Announces the bytes from `offset` on, `length` of them, to the offer's
// guard while they still hold what they held, then notes them as written:
// joined to the range before when they follow it, as SQLite writes page
// after page.
void note_written(IndexFile& opened, std::uint64_t offset, std::uint64_t length) {
  if (opened.extra.announce != nullptr && *opened.extra.announce) (*opened.extra.announce)(opened.file, {offset, length});
  if (opened.extra.written == nullptr) return;
  std::vector<digest::ChangedRange>& written = *opened.extra.written;
  if (!written.empty() && written.back().length < UINT64_MAX - written.back().offset &&
      written.back().offset + written.back().length == offset) {
    written.back().length += length;
    return;
  }
  written.push_back({offset, length});
}

int file_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (amount < 0 || offset < 0) return SQLITE_IOERR_WRITE;
  // Noted before the write: a write that fails part way may have changed
  // some of its bytes.
  IndexFile& opened = IndexFile::of(file);
  note_written(opened, static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(amount));
  return served_vfs::write_at(opened.file, buffer, amount, offset);
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  IndexFile& opened = IndexFile::of(file);
  // Every byte from the new end on: bytes written there later leave the
  // ones between them as zeros.
  if (size >= 0)
    note_written(opened, static_cast<std::uint64_t>(size), UINT64_MAX - static_cast<std::uint64_t>(size));
  return served_vfs::truncate_to(opened.file, size);
}

// The main database's bytes are synced. The journal is only ever a mark
// that the file may hold pages half written (nothing rolls the file back
// from it: readers refuse it, writers rebuild), so its sync makes durable
// its name alone, once, before the first page of the file is overwritten.
int file_sync(sqlite3_file* file, int) {
  IndexFile& opened = IndexFile::of(file);
  if (!opened.extra.journal_directory) return opened.file.sync() ? SQLITE_OK : SQLITE_IOERR_FSYNC;
  if (!opened.extra.directory_synced) {
    if (!opened.extra.journal_directory->sync()) return SQLITE_IOERR_DIR_FSYNC;
    opened.extra.directory_synced = true;
  }
  return SQLITE_OK;
}

int file_size(sqlite3_file* file, sqlite3_int64* size) { return served_vfs::size_of(IndexFile::of(file).file, size); }

int file_characteristics(sqlite3_file*) { return 0; }

constexpr sqlite3_io_methods kFileMethods = served_vfs::io_methods<Served>(
    {file_write, file_truncate, file_sync, file_size, file_characteristics});

unix_fs::IoResult<unix_fs::File> open_journal(const unix_fs::DirFd& directory, int flags) {
  if ((flags & SQLITE_OPEN_CREATE) != 0) {
    auto created = directory.create_file(kJournalName, kJournalMode);
    if (created || !created.error().already_exists()) return created;
  }
  if ((flags & SQLITE_OPEN_READWRITE) != 0) return directory.open_regular_read_write(kJournalName);
  return directory.open_regular(kJournalName);
}

// The offered main database `name`, taken from its offer, which stays for
// the journal; none when it is not offered or was taken before.
std::optional<std::pair<unix_fs::File, Served>> take_main(const char* name) {
  return offers().with(name, [](Offered* offered) {
    std::optional<std::pair<unix_fs::File, Served>> taken;
    if (offered == nullptr || !offered->main) return taken;
    taken.emplace(std::move(*offered->main), Served{std::nullopt, false, offered->written, offered->announce});
    offered->main.reset();
    return taken;
  });
}

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  file->pMethods = nullptr;
  if (name == nullptr) return served_vfs::open_anonymous(file, flags, out_flags);
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    auto main = take_main(name);
    if (!main) return SQLITE_CANTOPEN;
    return served_vfs::serve(file, kFileMethods, std::move(main->first), std::move(main->second), flags, out_flags);
  }
  if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0) {
    auto directory = directory_of(name);
    if (!directory || !directory->second) return SQLITE_CANTOPEN;
    auto journal = open_journal(directory->first, flags);
    if (!journal) return SQLITE_CANTOPEN;
    return served_vfs::serve(file, kFileMethods, std::move(*journal),
                             Served{std::move(directory->first), false, nullptr, nullptr}, flags, out_flags);
  }
  return SQLITE_CANTOPEN;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_directory) {
  auto directory = directory_of(name);
  if (!directory || !directory->second) return SQLITE_IOERR_DELETE;
  if (auto removed = directory->first.unlink_file(kJournalName); !removed)
    return removed.error().is(ENOENT) ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
  if (sync_directory != 0 && !directory->first.sync()) return SQLITE_IOERR_DIR_FSYNC;
  return SQLITE_OK;
}

int vfs_access(sqlite3_vfs*, const char* name, int, int* result) {
  *result = 0;
  auto directory = directory_of(name);
  if (!directory || !directory->second) return SQLITE_OK;
  auto status = directory->first.lstat(kJournalName);
  if (status) {
    *result = 1;
    return SQLITE_OK;
  }
  return status.error().is(ENOENT) ? SQLITE_OK : SQLITE_IOERR_ACCESS;
}

constinit sqlite3_vfs g_vfs = served_vfs::vfs_table(kVfsName, vfs_open, vfs_delete, vfs_access);

int register_vfs() { return served_vfs::register_vfs(g_vfs, static_cast<int>(sizeof(IndexFile))); }

}  // namespace

int ensure_registered() {
  static const int rc = register_vfs();
  return rc;
}

Offer::Offer(unix_fs::File file, const unix_fs::DirFd& control_dir)
    : name_(offers().add("quorl-index-rw-", Offered{std::move(file), control_dir, &written_, &announce_})) {}

Offer::~Offer() { offers().remove(name_); }

}  // namespace quorl::ledger::in_place_vfs
