#include "ledger/index/read_only_vfs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "ledger/index/sqlite.hpp"

namespace quorl::ledger::read_only_vfs {

namespace {

struct Offered {
  unix_fs::File file;
  std::uint64_t size;
};

// The offers not yet taken, by name. A mutex although the system is single
// threaded: SQLite may be used from other threads of a host program.
std::mutex g_offers_mutex;
std::unordered_map<std::string, Offered>& offers() {
  static std::unordered_map<std::string, Offered> map;
  return map;
}

// The file SQLite holds: its base first, as SQLite requires.
struct IndexFile {
  sqlite3_file base;
  unix_fs::File file;
  std::uint64_t size;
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
    // SQLite requires the unread rest to be zeroed.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(*read), out.end(), '\0');
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int file_write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int file_truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int file_sync(sqlite3_file*, int) { return SQLITE_READONLY; }

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  *size = static_cast<sqlite3_int64>(index_file(file)->size);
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
int file_characteristics(sqlite3_file*) { return SQLITE_IOCAP_IMMUTABLE; }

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

// The default VFS, for scratch files and the services that touch no file.
sqlite3_vfs* g_default = nullptr;

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  file->pMethods = nullptr;  // SQLite closes nothing whose open failed
  if (name == nullptr) return g_default->xOpen(g_default, nullptr, file, flags, out_flags);
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) != 0)
    return SQLITE_CANTOPEN;
  std::unique_lock lock(g_offers_mutex);
  const auto found = offers().find(name);
  if (found == offers().end()) return SQLITE_CANTOPEN;
  Offered offered = std::move(found->second);
  offers().erase(found);
  lock.unlock();
  auto* opened = new (file) IndexFile{{&kFileMethods}, std::move(offered.file), offered.size};
  (void)opened;
  if (out_flags != nullptr) *out_flags = flags;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }

int vfs_access(sqlite3_vfs*, const char*, int, int* result) {
  *result = 0;  // no journal, WAL or other companion file exists
  return SQLITE_OK;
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
  // A scratch file is the default VFS's file, made in the same buffer.
  g_vfs.szOsFile = std::max(static_cast<int>(sizeof(IndexFile)), g_default->szOsFile);
  return sqlite3_vfs_register(&g_vfs, 0);
}

std::atomic<std::uint64_t> g_next_offer{0};

}  // namespace

int ensure_registered() {
  static const int rc = register_vfs();
  return rc;
}

Offer::Offer(unix_fs::File file, std::uint64_t size)
    : name_("quorl-index-" + std::to_string(g_next_offer.fetch_add(1))) {
  std::lock_guard lock(g_offers_mutex);
  offers().emplace(name_, Offered{std::move(file), size});
}

Offer::~Offer() {
  std::lock_guard lock(g_offers_mutex);
  offers().erase(name_);
}

}  // namespace quorl::ledger::read_only_vfs
