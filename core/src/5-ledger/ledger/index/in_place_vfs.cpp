#include "ledger/index/in_place_vfs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ledger/index/sqlite.hpp"
#include "unix_fs/write_at.hpp"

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

std::mutex g_offers_mutex;
std::unordered_map<std::string, Offered>& offers() {
  static std::unordered_map<std::string, Offered> map;
  return map;
}

// The directory of the offer whose main database is `name` or whose journal
// `name` is, and whether it is the journal; none for any other name.
std::optional<std::pair<unix_fs::DirFd, bool>> directory_of(std::string_view name) {
  bool journal = false;
  if (name.ends_with(kJournalSuffix)) {
    name.remove_suffix(kJournalSuffix.size());
    journal = true;
  }
  std::lock_guard lock(g_offers_mutex);
  const auto found = offers().find(std::string(name));
  if (found == offers().end()) return std::nullopt;
  return std::pair(found->second.directory, journal);
}

struct IndexFile {
  sqlite3_file base;
  unix_fs::File file;
  std::optional<unix_fs::DirFd> journal_directory;  // set for the journal
  bool directory_synced = false;
  // The main database's: where every write and truncation is noted, and
  // what is told of it first.
  std::vector<digest::ChangedRange>* written = nullptr;
  const Offer::Announce* announce = nullptr;
};
static_assert(std::is_standard_layout_v<IndexFile>);

IndexFile* index_file(sqlite3_file* file) { return reinterpret_cast<IndexFile*>(file); }

int file_close(sqlite3_file* file) {
  index_file(file)->~IndexFile();
  return SQLITE_OK;
}

int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (amount < 0 || offset < 0) return SQLITE_IOERR_READ;
  const std::span<char> out(static_cast<char*>(buffer), static_cast<std::size_t>(amount));
  auto read = index_file(file)->file.pread(out, static_cast<std::uint64_t>(offset));
  if (!read) return SQLITE_IOERR_READ;
  if (*read < out.size()) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(*read), out.end(), '\0');
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

// Announces the bytes from `offset` on, `length` of them, to the offer's
// guard while they still hold what they held, then notes them as written:
// joined to the range before when they follow it, as SQLite writes page
// after page.
void note_written(IndexFile* opened, std::uint64_t offset, std::uint64_t length) {
  if (opened->announce != nullptr && *opened->announce) (*opened->announce)(opened->file, {offset, length});
  if (opened->written == nullptr) return;
  std::vector<digest::ChangedRange>& written = *opened->written;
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
  note_written(index_file(file), static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(amount));
  const std::string_view bytes(static_cast<const char*>(buffer), static_cast<std::size_t>(amount));
  if (!unix_fs::write_all_at(index_file(file)->file, bytes, static_cast<std::uint64_t>(offset)))
    return SQLITE_IOERR_WRITE;
  return SQLITE_OK;
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  // Every byte from the new end on: bytes written there later leave the
  // ones between them as zeros.
  if (size >= 0)
    note_written(index_file(file), static_cast<std::uint64_t>(size), UINT64_MAX - static_cast<std::uint64_t>(size));
  if (size < 0 || !index_file(file)->file.set_len(static_cast<std::uint64_t>(size))) return SQLITE_IOERR_TRUNCATE;
  return SQLITE_OK;
}

int file_sync(sqlite3_file* file, int) {
  IndexFile* opened = index_file(file);
  if (!opened->file.sync()) return SQLITE_IOERR_FSYNC;
  if (opened->journal_directory && !opened->directory_synced) {
    if (!opened->journal_directory->sync()) return SQLITE_IOERR_DIR_FSYNC;
    opened->directory_synced = true;
  }
  return SQLITE_OK;
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  auto status = index_file(file)->file.stat();
  if (!status) return SQLITE_IOERR_FSTAT;
  *size = static_cast<sqlite3_int64>(status->st_size);
  return SQLITE_OK;
}

int file_lock(sqlite3_file*, int) { return SQLITE_OK; }
int file_unlock(sqlite3_file*, int) { return SQLITE_OK; }
int file_check_reserved(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
int file_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int file_sector_size(sqlite3_file*) { return 4096; }
int file_characteristics(sqlite3_file*) { return 0; }

const sqlite3_io_methods kFileMethods = {
    1,  // iVersion: no shared memory, no memory mapping
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved,
    file_control,
    file_sector_size,
    file_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

sqlite3_vfs* g_default = nullptr;

unix_fs::IoResult<unix_fs::File> open_journal(const unix_fs::DirFd& directory, int flags) {
  if ((flags & SQLITE_OPEN_CREATE) != 0) {
    auto created = directory.create_file(kJournalName, kJournalMode);
    if (created || !created.error().already_exists()) return created;
  }
  if ((flags & SQLITE_OPEN_READWRITE) != 0) return directory.open_regular_read_write(kJournalName);
  return directory.open_regular(kJournalName);
}

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  file->pMethods = nullptr;
  if (name == nullptr) return g_default->xOpen(g_default, nullptr, file, flags, out_flags);
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    std::unique_lock lock(g_offers_mutex);
    const auto found = offers().find(name);
    if (found == offers().end() || !found->second.main) return SQLITE_CANTOPEN;
    unix_fs::File main = std::move(*found->second.main);
    found->second.main.reset();
    std::vector<digest::ChangedRange>* written = found->second.written;
    const Offer::Announce* announce = found->second.announce;
    lock.unlock();
    new (file) IndexFile{{&kFileMethods}, std::move(main), std::nullopt, false, written, announce};
  } else if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0) {
    auto directory = directory_of(name);
    if (!directory || !directory->second) return SQLITE_CANTOPEN;
    auto journal = open_journal(directory->first, flags);
    if (!journal) return SQLITE_CANTOPEN;
    new (file) IndexFile{{&kFileMethods}, std::move(*journal), std::move(directory->first), false, nullptr, nullptr};
  } else {
    return SQLITE_CANTOPEN;
  }
  if (out_flags != nullptr) *out_flags = flags;
  return SQLITE_OK;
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

sqlite3_vfs g_vfs = {
    2,  // iVersion
    0,  // szOsFile, set at registration
    512,
    nullptr,
    kVfsName,
    nullptr,
    vfs_open,
    vfs_delete,
    vfs_access,
    nullptr,  // xFullPathname up to xCurrentTimeInt64: sql::share_default_vfs_methods
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int register_vfs() {
  if (const int rc = sql::share_default_vfs_methods(g_vfs); rc != SQLITE_OK) return rc;
  g_default = sqlite3_vfs_find(nullptr);
  g_vfs.szOsFile = std::max(static_cast<int>(sizeof(IndexFile)), g_default->szOsFile);
  return sqlite3_vfs_register(&g_vfs, 0);
}

std::atomic<std::uint64_t> g_next_offer{0};

}  // namespace

int ensure_registered() {
  static const int rc = register_vfs();
  return rc;
}

Offer::Offer(unix_fs::File file, const unix_fs::DirFd& control_dir)
    : name_("quorl-index-rw-" + std::to_string(g_next_offer.fetch_add(1))) {
  std::lock_guard lock(g_offers_mutex);
  offers().emplace(name_, Offered{std::move(file), control_dir, &written_, &announce_});
}

Offer::~Offer() {
  std::lock_guard lock(g_offers_mutex);
  offers().erase(name_);
}

}  // namespace quorl::ledger::in_place_vfs
