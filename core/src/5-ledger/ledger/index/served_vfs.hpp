// ledger::served_vfs: what the index's SQLite VFSs share. Each serves SQLite
// one database file that the caller opened and checked itself, offered
// under a private name (SQLite would otherwise reopen whatever the path
// names by then), and no other named file but the companions it declares.
//
// Shared by every such VFS:
//   - the file SQLite holds (ServedFile): SQLite's base first, as SQLite
//     requires, then the descriptor, then what the VFS keeps per file;
//   - its method table (io_methods): closing, positioned reads through the
//     file layer (the unread rest zeroed, as SQLite requires) unless the VFS
//     reads and closes itself, no locks, no
//     file controls and 4096-byte sectors. What SQLite may do to the file
//     beyond reading it (write, truncate, sync), how its size is known and
//     what it is declared to be are the VFS's own (FileMethods);
//   - the offers not yet taken, by name (Offers);
//   - the VFS itself (vfs_table, register_vfs): a name is its own full path
//     name, extensions are never loaded, randomness, sleep, the time and the
//     last error come from SQLite's default VFS, and so do the anonymous
//     scratch files (open_anonymous: a sort too large for memory). Opening,
//     deleting and looking for a named file are the VFS's own. It is
//     registered once per process and never as the default VFS, so no other
//     SQLite user reaches it by accident.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::served_vfs {

// The file SQLite holds: `Extra` is what its VFS keeps beside the
// descriptor.
template <class Extra>
struct ServedFile {
  sqlite3_file base;
  unix_fs::File file;
  Extra extra;

  static ServedFile& of(sqlite3_file* file) { return *reinterpret_cast<ServedFile*>(file); }
};

// The methods that tell one VFS's files from another's.
struct FileMethods {
  int (*write)(sqlite3_file*, const void*, int, sqlite3_int64);
  int (*truncate)(sqlite3_file*, sqlite3_int64);
  int (*sync)(sqlite3_file*, int);
  int (*size)(sqlite3_file*, sqlite3_int64*);
  int (*characteristics)(sqlite3_file*);
  // A VFS that keeps bytes of its own before they reach the file reads and
  // closes its files itself; none for the shared reading and closing.
  int (*read)(sqlite3_file*, void*, int, sqlite3_int64) = nullptr;
  int (*close)(sqlite3_file*) = nullptr;
};

// Reads `amount` bytes at `offset` of `file` into `buffer`.
int read_at(const unix_fs::File& file, void* buffer, int amount, sqlite3_int64 offset);
// Writes `amount` bytes of `buffer` at `offset` of `file`, one write step of
// the fault seam (unix_fs/write_at.hpp). The failure of the file layer, when
// `failed` is given and holds none yet, is kept there.
int write_at(unix_fs::File& file, const void* buffer, int amount, sqlite3_int64 offset,
             std::optional<error::OsError>* failed = nullptr);
// Sets the length of `file` to `size`.
int truncate_to(unix_fs::File& file, sqlite3_int64 size);
// The length of `file` as the file layer reads it now.
int size_of(const unix_fs::File& file, sqlite3_int64* size);
int no_lock(sqlite3_file*, int);
int nothing_reserved(sqlite3_file*, int* reserved);
int no_file_control(sqlite3_file*, int, void*);
int sector_size(sqlite3_file*);

template <class Extra>
int close_served(sqlite3_file* file) {
  ServedFile<Extra>::of(file).~ServedFile<Extra>();
  return SQLITE_OK;
}

template <class Extra>
int read_served(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return read_at(ServedFile<Extra>::of(file).file, buffer, amount, offset);
}

// The method table of the files ServedFile<Extra> holds.
template <class Extra>
constexpr sqlite3_io_methods io_methods(const FileMethods& own) {
  static_assert(std::is_standard_layout_v<ServedFile<Extra>>);
  return sqlite3_io_methods{
      1,  // iVersion: no shared memory, no memory mapping
      own.close != nullptr ? own.close : close_served<Extra>,
      own.read != nullptr ? own.read : read_served<Extra>,
      own.write,
      own.truncate,
      own.sync,
      own.size,
      no_lock,
      no_lock,
      nothing_reserved,
      no_file_control,
      sector_size,
      own.characteristics,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
}

// Makes `file` the ServedFile of `opened` and `extra`, with `methods`, and
// answers SQLite's open.
template <class Extra>
int serve(sqlite3_file* file, const sqlite3_io_methods& methods, unix_fs::File opened, Extra extra, int flags,
          int* out_flags) {
  new (file) ServedFile<Extra>{{&methods}, std::move(opened), std::move(extra)};
  if (out_flags != nullptr) *out_flags = flags;
  return SQLITE_OK;
}

// Opens an anonymous scratch file through the default VFS.
int open_anonymous(sqlite3_file* file, int flags, int* out_flags);

// The VFS `name`, with its own open, delete and access methods; the rest is
// filled in at registration. Constant, so that a VFS is whole before any
// code of the program runs.
constexpr sqlite3_vfs vfs_table(const char* name, int (*open)(sqlite3_vfs*, const char*, sqlite3_file*, int, int*),
                                int (*remove)(sqlite3_vfs*, const char*, int),
                                int (*access)(sqlite3_vfs*, const char*, int, int*)) {
  sqlite3_vfs vfs{};
  vfs.iVersion = 2;
  vfs.mxPathname = 512;
  vfs.zName = name;
  vfs.xOpen = open;
  vfs.xDelete = remove;
  vfs.xAccess = access;
  return vfs;
}

// For a VFS whose one file has no journal, WAL or other companion: none
// exists (access) and none can be removed (delete).
int no_companion_delete(sqlite3_vfs*, const char*, int);
int no_companion_access(sqlite3_vfs*, const char*, int, int* result);
constexpr sqlite3_vfs vfs_table_without_companions(const char* name,
                                                   int (*open)(sqlite3_vfs*, const char*, sqlite3_file*, int, int*)) {
  return vfs_table(name, open, no_companion_delete, no_companion_access);
}

// Registers `vfs`, whose own files take `file_size` bytes; an anonymous
// scratch file is the default VFS's file, made in the same buffer. SQLITE_OK
// or SQLite's result code (SQLITE_ERROR when there is no default VFS).
int register_vfs(sqlite3_vfs& vfs, int file_size);

// The offers not yet taken, by name, each an `Offered`. A mutex although the
// system is single threaded: SQLite may be used from other threads of a host
// program.
template <class Offered>
class Offers {
 public:
  // `offered` under a fresh name: `prefix` and a number of this process.
  std::string add(std::string_view prefix, Offered offered) {
    std::string name = std::string(prefix) + std::to_string(next_.fetch_add(1));
    std::lock_guard lock(mutex_);
    offers_.emplace(name, std::move(offered));
    return name;
  }
  void remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    offers_.erase(name);
  }
  // The offer `name`, taken out of the table; none when nothing is offered
  // under it.
  std::optional<Offered> take(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto found = offers_.find(name);
    if (found == offers_.end()) return std::nullopt;
    std::optional<Offered> taken(std::move(found->second));
    offers_.erase(found);
    return taken;
  }
  // What `look` answers for the offer `name`, or for nullptr when nothing is
  // offered under it, under the lock.
  template <class Look>
  auto with(const std::string& name, Look&& look) {
    std::lock_guard lock(mutex_);
    const auto found = offers_.find(name);
    return look(found == offers_.end() ? nullptr : &found->second);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Offered> offers_;
  std::atomic<std::uint64_t> next_{0};
};

}  // namespace quorl::ledger::served_vfs
