// ledger::staging_vfs: the SQLite VFS a full build writes its database
// through, straight into the installer's staging file (install.hpp), every
// file step through the file layer.
//
// The staging file is private: created exclusively in `tmp` under the
// exclusive history lock, opened by no one else, published only by the
// rename once it is built, verified and synced, and removed by the lock's
// sweep when a crash leaves it. So the VFS serves:
//   - the main database from the offered descriptor: positioned reads and
//     writes (unix_fs/write_at.hpp), truncation and fsync through unix_fs,
//     so the fault seam counts, fails, stops and (in power-cut mode) undoes
//     SQLite's writes like any other step of the system. The build asks for
//     no sync (synchronous=OFF): the installer syncs the file before it
//     publishes it. Pages SQLite writes one after another (a build appends
//     nearly all of them) are gathered and written as one run of up to 1 MiB,
//     not one write per page: a million Events write about a million pages.
//     The run gathered so far reaches the file before any read of its bytes,
//     any truncation, size, sync or close, and at flush();
//   - no journal and no other named file: the build keeps its rollback
//     journal in memory (journal_mode=MEMORY), since nothing ever rolls a
//     staging file back after a crash. SQLite's anonymous scratch files are
//     the default VFS's own;
//   - the first failure of the file layer under a write, kept on the offer,
//     so that the builder reports it as the write of the rebuilt index it is
//     (SQLite itself says only "disk I/O error").
// No locks are taken: no one else opens the file. Registered once per
// process, never as the default VFS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "unix_fs/unix_fs.hpp"

struct sqlite3;

namespace quorl::ledger::staging_vfs {

inline constexpr const char* kVfsName = "quorl-index-build";

// Registers the VFS (once per process); SQLITE_OK or SQLite's result code.
int ensure_registered();

// The staging file `name` of `directory`, open read-write as `file`,
// offered to the next SQLite open of filename() as its main database. The
// offer must outlive the connection that opens it.
class Offer {
 public:
  Offer(unix_fs::File file, const unix_fs::DirFd& directory, std::string name);
  Offer(const Offer&) = delete;
  Offer& operator=(const Offer&) = delete;
  ~Offer();

  const std::string& filename() const { return name_; }
  // The first failure of the file layer under a write of the connection.
  const std::optional<error::OsError>& failed_write() const { return failed_write_; }

 private:
  std::string name_;
  std::optional<error::OsError> failed_write_;
};

// Writes the pages `handle` has gathered (above) into the file; SQLITE_OK,
// or SQLite's code when that write failed (the failure kept on the offer) or
// the main database of `handle` is not one of this VFS. Called once the
// build's COMMIT returned, before anything reads the file by another
// descriptor.
int flush(sqlite3* handle);

// A second descriptor, read-only, of the staging file whose main database
// `handle` has open through this VFS, opened again by its name and checked
// to be the very file served, after flush(); and its length. None when the main database
// of `handle` is not one of this VFS or the file cannot be opened again.
struct Reopened {
  unix_fs::File file;
  std::uint64_t length = 0;
};
std::optional<Reopened> reopen_read_only(sqlite3* handle);

}  // namespace quorl::ledger::staging_vfs
