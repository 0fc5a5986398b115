/*
 * Hands SQLite a descriptor its caller has already opened. An Offer files the descriptor and its
 * size in a process-wide table under a generated name, and vfs_open takes the entry out when
 * SQLite opens that name. ensure_registered has to succeed before a connection can name this VFS.
 */
#include "ledger/index/read_only_vfs.hpp"

#include <sqlite3.h>

#include <utility>

#include "ledger/index/served_vfs.hpp"

namespace quorl::ledger::read_only_vfs {

namespace {

struct Offered {
  unix_fs::File file;
  std::uint64_t size;
};

served_vfs::Offers<Offered>& offers() {
  static served_vfs::Offers<Offered> table;
  return table;
}

// What the file SQLite holds keeps beside its descriptor: the size checked
// when it was offered.
struct Checked {
  std::uint64_t size;
};
using IndexFile = served_vfs::ServedFile<Checked>;

int file_write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int file_truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int file_sync(sqlite3_file*, int) { return SQLITE_READONLY; }

// Reports the size given with the offer, not the file's present length.
int file_size(sqlite3_file* file, sqlite3_int64* size) {
  *size = static_cast<sqlite3_int64>(IndexFile::of(file).extra.size);
  return SQLITE_OK;
}

int file_characteristics(sqlite3_file*) { return SQLITE_IOCAP_IMMUTABLE; }

constexpr sqlite3_io_methods kFileMethods = served_vfs::io_methods<Checked>(
    {file_write, file_truncate, file_sync, file_size, file_characteristics});

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  file->pMethods = nullptr;  // SQLite closes nothing whose open failed
  if (name == nullptr) return served_vfs::open_anonymous(file, flags, out_flags);
  // An open that asks for writing or creation is refused, not quietly served read-only.
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) != 0)
    return SQLITE_CANTOPEN;
  std::optional<Offered> offered = offers().take(name);
  if (!offered) return SQLITE_CANTOPEN;
  return served_vfs::serve(file, kFileMethods, std::move(offered->file), Checked{offered->size}, flags, out_flags);
}

constinit sqlite3_vfs g_vfs = served_vfs::vfs_table_without_companions(kVfsName, vfs_open);

int register_vfs() { return served_vfs::register_vfs(g_vfs, static_cast<int>(sizeof(IndexFile))); }

}  // namespace

int ensure_registered() {
  // The first result is kept for the life of the process, so a failed registration is not tried
  // again.
  static const int rc = register_vfs();
  return rc;
}

Offer::Offer(unix_fs::File file, std::uint64_t size) : name_(offers().add("quorl-index-", Offered{std::move(file), size})) {}

// Runs whether or not SQLite took the entry; a descriptor already taken belongs to the connection
// and is not closed here.
Offer::~Offer() { offers().remove(name_); }

}  // namespace quorl::ledger::read_only_vfs
