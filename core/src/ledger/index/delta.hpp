// The delta build: the index of a new snapshot made from the installed
// index of the snapshot before it, touching only the rows that differ.
//
// It applies only when the installed `index.db` is a regular file without
// group or other permission bits whose stamp (stamp.hpp) is proven by its
// bytes and describes this repository format and exactly the Events of the
// snapshot before the write (`before`). Then, in a private in-memory
// database started from those exact bytes:
//   1. every row of the new snapshot is projected (projection.hpp) and kept,
//      not written;
//   2. each table is read whole and compared with its projected rows by row
//      key (sqlite.hpp): a stored row no longer projected is deleted, a
//      projected row not stored is inserted, every other row is left alone
//      (foreign keys are checked at COMMIT, so the order of the two within
//      the transaction does not matter);
//   3. the meta rows are written again;
//   4. after COMMIT: the meta rows are compared with the snapshot, every
//      table's row count with the number of its projected rows, and every
//      deleted row is proved absent and every inserted row present.
// The tables are WITHOUT ROWID, so their rows sit in key order whatever
// order they were written in: the database holds the same logical content
// as the full build of the same snapshot (only the page layout differs).
//
// Anything else (no stamp, another history, a statement of the projection
// that is not a known table insert, any failure on the way) answers none,
// and the caller takes the full build, which is the reference and reports
// every failure exactly. Nothing here changes a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ledger/index/sqlite.hpp"
#include "ledger/replay/snapshot.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger::index_writer {

// The Events the installed index must describe for a delta build.
struct IndexPredecessor {
  std::uint64_t event_count = 0;
  std::string event_set_fingerprint;  // 64 lower-case hex digits
};

// The committed and verified build database of `snapshot` made by delta
// from `index.db` of `control_dir`, or none (take the full build).
std::optional<sql::Connection> build_delta_database(const repository::Repository& repo,
                                                    const unix_fs::DirFd& control_dir,
                                                    const IndexPredecessor& before, const LedgerSnapshot& snapshot);

}  // namespace quorl::ledger::index_writer
