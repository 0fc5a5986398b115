// ledger::read_only_vfs: a SQLite VFS that serves one already-checked file.
//
// The read-only opening of `index.db` opens the file itself (no symbolic
// link, a regular file, no group or other permission bits) and must make
// SQLite read exactly that file, not whatever the name points at by then.
// Naming the descriptor through /proc/self/fd does not hold (SQLite reopens
// the link's target by path) and loading the file into memory would make
// every read cost the size of the file. So the open descriptor is offered to
// this VFS under a private name, and the VFS hands it to SQLite when SQLite
// opens that name as its main database.
//
// What the VFS guarantees:
//   - only the main database is served from an offered descriptor, by
//     positioned reads through the file layer; every write, truncation and
//     sync answers SQLITE_READONLY; no named file other than an offered
//     main database can be opened (no journal, WAL or attached file);
//   - no locks are taken and the file is declared immutable, so SQLite never
//     looks for a journal or watches for changes;
//   - SQLite's anonymous scratch files (a sort too large for memory) are the
//     default VFS's own, created and deleted by it;
//   - it is registered once per process and never as the default VFS, so no
//     other SQLite user can reach it by accident.
#pragma once

#include <cstdint>
#include <string>

#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::read_only_vfs {

inline constexpr const char* kVfsName = "quorl-index-ro";

// Registers the VFS (once per process); SQLITE_OK or SQLite's result code.
int ensure_registered();

// One checked file of `size` bytes offered to the next SQLite open of
// filename(). SQLite takes the descriptor when it opens that name as its main
// database and closes it with the connection; a descriptor not taken is
// closed when the offer ends.
class Offer {
 public:
  Offer(unix_fs::File file, std::uint64_t size);
  Offer(const Offer&) = delete;
  Offer& operator=(const Offer&) = delete;
  ~Offer();

  // The name that opens the offered file through this VFS.
  const std::string& filename() const { return name_; }

 private:
  std::string name_;
};

}  // namespace quorl::ledger::read_only_vfs
