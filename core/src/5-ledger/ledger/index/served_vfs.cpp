/*
 * Supplies the common parts from which SQLite file systems over unix_fs files are put together.
 * Registration fills in the general services of a VFS, mostly by forwarding to SQLite's default
 * one, while its open, delete and access methods stay as the caller set them. The remaining
 * functions are building blocks for those and for file methods, turning unix_fs results into
 * SQLite codes. The forwarding functions and open_anonymous share one pointer to the default VFS,
 * so registration must succeed before they are used.
 */
#include "ledger/index/served_vfs.hpp"

#include <cstring>
#include <span>

#include "ledger/index/sqlite.hpp"
#include "unix_fs/write_at.hpp"

namespace quorl::ledger::served_vfs {

namespace {

// The default VFS, for scratch files and the services that touch no file.
sqlite3_vfs* g_default_vfs = nullptr;

// The name is passed on unchanged, without resolving it against a directory. The closing zero
// needs room too: a size of 10 takes names of up to 9 bytes.
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  const std::size_t length = std::strlen(name);
  if (size < 0 || length >= static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

void* vfs_dl_open(sqlite3_vfs*, const char*) { return nullptr; }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  if (size > 0) sqlite3_snprintf(size, out, "extensions cannot be loaded");
}
void (*vfs_dl_sym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void vfs_dl_close(sqlite3_vfs*, void*) {}

int vfs_randomness(sqlite3_vfs*, int size, char* out) { return g_default_vfs->xRandomness(g_default_vfs, size, out); }
int vfs_sleep(sqlite3_vfs*, int microseconds) { return g_default_vfs->xSleep(g_default_vfs, microseconds); }
int vfs_current_time(sqlite3_vfs*, double* now) { return g_default_vfs->xCurrentTime(g_default_vfs, now); }
int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  return g_default_vfs->xGetLastError(g_default_vfs, size, out);
}
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* now) {
  // The 64-bit method exists only from version 2 of the structure, so the version is tested before
  // the field is read.
  if (g_default_vfs->iVersion >= 2 && g_default_vfs->xCurrentTimeInt64 != nullptr)
    return g_default_vfs->xCurrentTimeInt64(g_default_vfs, now);
  // The older method gives a Julian day as a fraction, and the newer one wants milliseconds: day
  // 2440587.5 becomes 210866760000000.
  double days = 0;
  const int rc = g_default_vfs->xCurrentTime(g_default_vfs, &days);
  *now = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

int share_default_vfs_methods(sqlite3_vfs& vfs) {
  if (const int rc = sql::initialize(); rc != SQLITE_OK) return rc;
  // Looked up once, so every VFS registered through here forwards to the same default.
  static sqlite3_vfs* const found = sqlite3_vfs_find(nullptr);
  if (found == nullptr) return SQLITE_ERROR;
  g_default_vfs = found;
  vfs.xFullPathname = vfs_full_pathname;
  vfs.xDlOpen = vfs_dl_open;
  vfs.xDlError = vfs_dl_error;
  vfs.xDlSym = vfs_dl_sym;
  vfs.xDlClose = vfs_dl_close;
  vfs.xRandomness = vfs_randomness;
  vfs.xSleep = vfs_sleep;
  vfs.xCurrentTime = vfs_current_time;
  vfs.xGetLastError = vfs_last_error;
  vfs.xCurrentTimeInt64 = vfs_current_time_int64;
  return SQLITE_OK;
}

}  // namespace

int read_at(const unix_fs::File& file, void* buffer, int amount, sqlite3_int64 offset) {
  if (amount < 0 || offset < 0) return SQLITE_IOERR_READ;
  const std::span<char> out(static_cast<char*>(buffer), static_cast<std::size_t>(amount));
  auto read = file.pread(out, static_cast<std::uint64_t>(offset));
  if (!read) return SQLITE_IOERR_READ;
  // SQLite requires the unread rest of the buffer to be zeroed on a short read. If 60 of 100 bytes
  // arrive, bytes 60 to 99 are cleared.
  if (*read < out.size()) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(*read), out.end(), '\0');
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int write_at(unix_fs::File& file, const void* buffer, int amount, sqlite3_int64 offset,
             std::optional<error::OsError>* failed) {
  if (amount < 0 || offset < 0) return SQLITE_IOERR_WRITE;
  const std::string_view bytes(static_cast<const char*>(buffer), static_cast<std::size_t>(amount));
  auto written = unix_fs::write_all_at(file, bytes, static_cast<std::uint64_t>(offset));
  if (written) return SQLITE_OK;
  // Only the first failure is kept; later ones leave the caller's stored error as it is. A null
  // pointer means the caller wants just the code.
  if (failed != nullptr && !*failed) *failed = std::move(written).error();
  return SQLITE_IOERR_WRITE;
}

int truncate_to(unix_fs::File& file, sqlite3_int64 size) {
  // The sign is tested first, as a negative size would turn into a huge one in the cast.
  if (size < 0 || !file.set_len(static_cast<std::uint64_t>(size))) return SQLITE_IOERR_TRUNCATE;
  return SQLITE_OK;
}

int size_of(const unix_fs::File& file, sqlite3_int64* size) {
  auto status = file.stat();
  if (!status) return SQLITE_IOERR_FSTAT;
  *size = static_cast<sqlite3_int64>(status->st_size);
  return SQLITE_OK;
}

int no_lock(sqlite3_file*, int) { return SQLITE_OK; }
int nothing_reserved(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
// SQLITE_NOTFOUND tells SQLite that the request is not handled here.
int no_file_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int sector_size(sqlite3_file*) { return 4096; }

// A null name asks the default VFS for a temporary file. It sets up the file object with its own
// methods, so later reads and writes bypass the functions above.
int open_anonymous(sqlite3_file* file, int flags, int* out_flags) {
  return g_default_vfs->xOpen(g_default_vfs, nullptr, file, flags, out_flags);
}

int no_companion_delete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }

// Every path is reported as absent, whatever the flags ask.
int no_companion_access(sqlite3_vfs*, const char*, int, int* result) {
  *result = 0;
  return SQLITE_OK;
}

int register_vfs(sqlite3_vfs& vfs, int file_size) {
  if (const int rc = share_default_vfs_methods(vfs); rc != SQLITE_OK) return rc;
  // SQLite allocates this many bytes per file object, and open_anonymous lets the default VFS use
  // the same memory, so the larger size is needed: 64 and 120 give 120.
  vfs.szOsFile = std::max(file_size, g_default_vfs->szOsFile);
  // The zero keeps the existing default. SQLite holds on to the pointer, so the structure must
  // stay alive while registered.
  return sqlite3_vfs_register(&vfs, 0);
}

}  // namespace quorl::ledger::served_vfs
