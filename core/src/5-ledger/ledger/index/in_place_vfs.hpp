// ledger::in_place_vfs: the SQLite VFS of the writer that changes the
// installed `index.db` in place (delta.hpp), every file step through the
// file layer.
//
// The writer opens `index.db` itself (no symbolic link, a regular file,
// read-write, its identity checked against the stamp) and offers that
// descriptor here, with the control directory it lies in. The VFS serves:
//   - the main database from the offered descriptor: positioned reads and
//     writes (unix_fs/write_at.hpp), truncation and fsync, all through
//     unix_fs, so the fault seam
//     counts, fails, stops and (in power-cut mode) undoes SQLite's own
//     writes like any other step of the system; every range written and
//     every truncation is noted on the offer (Offer::written), so that the
//     writer's digest of the file afterwards hashes again only what moved;
//     and, when the offer asks for it, announced before the file changes
//     (Offer::announce), with the file as it still is, so that the writer
//     can prove the bytes about to change were not damaged before;
//   - the rollback journal as "index.db-journal" beside it, created 0600,
//     opened, read, written and unlinked through the control directory's
//     handle. A sync of the journal syncs the directory, the first time
//     only, and not the journal's bytes: its name is durable before any
//     page of the database is overwritten, and its content is never read
//     after a crash (delta.hpp, "Durability"); a delete asked to sync its
//     directory syncs it;
//   - nothing else by name: no WAL, no super-journal, no other database.
//     SQLite's anonymous scratch files are the default VFS's own.
// No locks are taken: the writer holds the exclusive history lock, which
// keeps every reader and every other writer out for the whole transaction,
// so SQLite's locks would guard nothing. SQLite therefore takes any journal
// it finds at opening for a hot one and rolls the database back from it.
// Registered once per process, never as the default VFS.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest_streamed.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::in_place_vfs {

inline constexpr const char* kVfsName = "quorl-index-rw";
// The rollback journal of `index.db`, in the same directory.
inline constexpr std::string_view kJournalName = "index.db-journal";

// Registers the VFS (once per process); SQLITE_OK or SQLite's result code.
int ensure_registered();

// The read-write descriptor of `index.db` in `control_dir`, offered to the
// next SQLite open of filename() as its main database. The offer must
// outlive the connection that opens it: the journal is found through it.
class Offer {
 public:
  Offer(unix_fs::File file, const unix_fs::DirFd& control_dir);
  Offer(const Offer&) = delete;
  Offer& operator=(const Offer&) = delete;
  ~Offer();

  const std::string& filename() const { return name_; }
  // The byte ranges of the main database written through the connection
  // so far, in order, a truncation as the range from the new end on.
  const std::vector<digest::ChangedRange>& written() const { return written_; }

  // What is called with the main database, before each write and
  // truncation, with the range about to change (a truncation as in
  // written()). Set before the connection opens; it must outlive it.
  using Announce = std::function<void(const unix_fs::File& file, digest::ChangedRange range)>;
  void announce(Announce before_change) { announce_ = std::move(before_change); }

 private:
  std::string name_;
  std::vector<digest::ChangedRange> written_;
  Announce announce_;
};

}  // namespace quorl::ledger::in_place_vfs
