/*
 * Connects SQLite's file callbacks to a staging file handed over in advance. An Offer puts the
 * open file in a process-wide table under a generated name, and opening that name through vfs_open
 * moves it into the StagingFile SQLite works on. Consecutive writes then collect in one in-memory
 * run, which every other callback that depends on the file's contents or length writes out first
 * through write_run. flush and reopen_read_only reach the same state from a database handle, and a
 * failed write is reported back through a pointer into the Offer, which must therefore stay in
 * place while the file is open.
 */
#include "ledger/index/staging_vfs.hpp"

#include <sqlite3.h>

#include <utility>

#include "ledger/index/served_vfs.hpp"

namespace quorl::ledger::staging_vfs {

namespace {

struct Offered {
  unix_fs::File file;
  unix_fs::DirFd directory;
  std::string name;
  std::optional<error::OsError>* failed_write = nullptr;  // the offer's
};

served_vfs::Offers<Offered>& offers() {
  static served_vfs::Offers<Offered> table;
  return table;
}

// The most bytes gathered before they are written.
constexpr std::size_t kRunLimit = std::size_t{1} << 20;

// What the file SQLite holds keeps beside its descriptor: where it can be
// opened again, where a failed write is kept, and the run of bytes written
// from `run_at` on that has not reached the file yet.
struct Staged {
  unix_fs::DirFd directory;
  std::string name;
  std::optional<error::OsError>* failed_write = nullptr;
  std::string run;
  std::uint64_t run_at = 0;
};
using StagingFile = served_vfs::ServedFile<Staged>;

// The int cast cannot overflow, because file_write never lets the run grow beyond kRunLimit. The
// run is emptied whether or not the write succeeded, so a failure is returned to the caller that
// triggered it and the same bytes are not written twice.
int write_run(StagingFile& opened) {
  if (opened.extra.run.empty()) return SQLITE_OK;
  const int rc = served_vfs::write_at(opened.file, opened.extra.run.data(), static_cast<int>(opened.extra.run.size()),
                                      static_cast<sqlite3_int64>(opened.extra.run_at), opened.extra.failed_write);
  opened.extra.run.clear();
  return rc;
}

int file_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (amount < 0 || offset < 0) return SQLITE_IOERR_WRITE;
  StagingFile& opened = StagingFile::of(file);
  std::string& run = opened.extra.run;
  const auto at = static_cast<std::uint64_t>(offset);
  const auto length = static_cast<std::size_t>(amount);
  // Only a write that starts exactly where the run ends may join it. With 4096-byte pages from
  // offset 0, 256 pages fill the run; the next, at 1048576, writes them out and starts a new run
  // there. Rewriting a page still in the run also writes the run out first, so newer bytes always
  // land after older ones.
  if (!run.empty() && (at != opened.extra.run_at + run.size() || run.size() + length > kRunLimit)) {
    if (const int rc = write_run(opened); rc != SQLITE_OK) return rc;
  }
  // The run is empty here: a write this large would have exceeded the limit together with any
  // gathered bytes, so going straight to the file keeps the order of writes.
  if (length >= kRunLimit) return served_vfs::write_at(opened.file, buffer, amount, offset, opened.extra.failed_write);
  if (run.empty()) {
    run.reserve(kRunLimit);
    opened.extra.run_at = at;
  }
  run.append(static_cast<const char*>(buffer), length);
  return SQLITE_OK;
}

int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  StagingFile& opened = StagingFile::of(file);
  const std::string& run = opened.extra.run;
  // A read of bytes still gathered finds them in the file.
  if (!run.empty() && amount > 0 && offset >= 0 &&
      static_cast<std::uint64_t>(offset) < opened.extra.run_at + run.size() &&
      opened.extra.run_at < static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(amount)) {
    if (const int rc = write_run(opened); rc != SQLITE_OK) return SQLITE_IOERR_READ;
  }
  return served_vfs::read_at(opened.file, buffer, amount, offset);
}

int file_close(sqlite3_file* file) {
  StagingFile& opened = StagingFile::of(file);
  const int rc = write_run(opened);
  // SQLite owns the memory of the file object and only releases it, so the destructor has to be
  // called by hand to close the descriptors and free the run.
  opened.~StagingFile();
  return rc;
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  StagingFile& opened = StagingFile::of(file);
  // Bytes still gathered could otherwise be written after the cut and make the file longer again.
  if (const int rc = write_run(opened); rc != SQLITE_OK) return rc;
  return served_vfs::truncate_to(opened.file, size);
}

int file_sync(sqlite3_file* file, int) {
  StagingFile& opened = StagingFile::of(file);
  if (const int rc = write_run(opened); rc != SQLITE_OK) return rc;
  return opened.file.sync() ? SQLITE_OK : SQLITE_IOERR_FSYNC;
}

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  StagingFile& opened = StagingFile::of(file);
  if (const int rc = write_run(opened); rc != SQLITE_OK) return rc;
  return served_vfs::size_of(opened.file, size);
}

int file_characteristics(sqlite3_file*) { return 0; }

constexpr sqlite3_io_methods kFileMethods = served_vfs::io_methods<Staged>(
    {file_write, file_truncate, file_sync, file_size, file_characteristics, file_read, file_close});

// The file of this VFS that `handle` has open as its main database.
StagingFile* served_main(sqlite3* handle) {
  sqlite3_file* served = nullptr;
  // The method table is compared before the cast, since a file opened by another VFS has a
  // different object behind the same pointer.
  if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &served) != SQLITE_OK || served == nullptr ||
      served->pMethods != &kFileMethods)
    return nullptr;
  return &StagingFile::of(served);
}

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  file->pMethods = nullptr;  // SQLite closes nothing whose open failed
  if (name == nullptr) return served_vfs::open_anonymous(file, flags, out_flags);
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0) return SQLITE_CANTOPEN;
  std::optional<Offered> offered = offers().take(name);
  if (!offered) return SQLITE_CANTOPEN;
  return served_vfs::serve(file, kFileMethods, std::move(offered->file),
                           Staged{std::move(offered->directory), std::move(offered->name), offered->failed_write, {}, 0},
                           flags, out_flags);
}

constinit sqlite3_vfs g_vfs = served_vfs::vfs_table_without_companions(kVfsName, vfs_open);

int register_vfs() { return served_vfs::register_vfs(g_vfs, static_cast<int>(sizeof(StagingFile))); }

}  // namespace

int ensure_registered() {
  // A static local is initialised once even when threads race here, and a failed registration is
  // remembered like a successful one.
  static const int rc = register_vfs();
  return rc;
}

// The address of failed_write_ is stored before that member is constructed, which is fine because
// no one can open the name until the constructor has returned it.
Offer::Offer(unix_fs::File file, const unix_fs::DirFd& directory, std::string name)
    : name_(offers().add("quorl-index-build-",
                         Offered{std::move(file), directory, std::move(name), &failed_write_})) {}

Offer::~Offer() { offers().remove(name_); }

int flush(sqlite3* handle) {
  StagingFile* staged = served_main(handle);
  return staged == nullptr ? SQLITE_MISUSE : write_run(*staged);
}

std::optional<Reopened> reopen_read_only(sqlite3* handle) {
  StagingFile* served = served_main(handle);
  if (served == nullptr || write_run(*served) != SQLITE_OK) return std::nullopt;
  const StagingFile& staged = *served;
  auto mine = staged.file.stat();
  if (!mine) return std::nullopt;
  auto opened = staged.extra.directory.open_regular(staged.extra.name);
  if (!opened) return std::nullopt;
  auto theirs = opened->stat();
  // The name may by now lead to another file, so device and inode must both match those of the
  // descriptor being served.
  if (!theirs || theirs->st_dev != mine->st_dev || theirs->st_ino != mine->st_ino) return std::nullopt;
  return Reopened{std::move(*opened), static_cast<std::uint64_t>(theirs->st_size)};
}

}  // namespace quorl::ledger::staging_vfs
