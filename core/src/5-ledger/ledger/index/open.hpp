// The one way any reader opens `index.db`: the read-only, hardened and
// budgeted connection, its schema proven equal to the installed one.
//
// Opening, in order (every failure is INDEX_CORRUPT for `index.db`):
//   1. open "index.db" in the control directory through the file layer:
//      read-only, non-blocking (a FIFO cannot hang it), never following a
//      symbolic link, a regular file or nothing;
//   2. refuse any group or other permission bit ("index has group or other
//      permission bits 640"), and refuse the file while the journal of an
//      update in place that never finished lies beside it ("index has an
//      unfinished journal beside it"): its pages may be half written, and
//      the full install that repairs it removes the journal;
//   3. hand that very descriptor to SQLite through the read-only VFS
//      (read_only_vfs.hpp), read-only, immutable, without locks, so the
//      connection reads the file that passed 1 and 2 even if the name is
//      replaced meanwhile;
//   4. the read budget: max(100,000, ceil(size / 128)) progress calls of
//      1,000 virtual machine instructions each, over the connection's whole
//      life, the size from the checked descriptor; after it every statement
//      is interrupted;
//   5. no views, no triggers, an untrusted schema, defensive mode; values of
//      at most 20 MiB; foreign keys on and query-only;
//   6. the exact schema check (schema_check.hpp).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/index/stamp.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger {

// The progress calls a connection may spend, at least 100,000.
inline constexpr std::uint64_t kMinimumReadBudget = 100'000;
// Above 12.8 MB one more call per 128 bytes, so a valid index of any size
// can be read whole by its own verification.
inline constexpr std::uint64_t kReadBudgetBytesPerCall = 128;
// SQLITE_LIMIT_LENGTH of every index connection: 20 MiB.
inline constexpr int kIndexValueLengthLimit = 20'971'520;

// max(kMinimumReadBudget, ceil(size / kReadBudgetBytesPerCall)).
std::uint64_t index_read_budget(std::uint64_t file_size);

// Opens `index.db` of the control directory `control_dir` (whose path,
// `control_path`, errors name) as described above. The caller holds the
// history lock on `control_dir`.
Result<sql::Connection> open_index_read_only(std::string_view control_path, const unix_fs::DirFd& control_dir);
// The same, and `*stamp` set to the file's stamp when the bytes read through
// the checked descriptor prove it (stamp.hpp: index_stamp::proven), none
// otherwise. The stamp is read before SQLite reads anything.
Result<sql::Connection> open_index_read_only(std::string_view control_path, const unix_fs::DirFd& control_dir,
                                             std::optional<index_stamp::Stamp>* stamp);

// What a reader that proves the file by a record learns of it: the status
// of the checked descriptor SQLite then reads, and the stamp its attribute
// holds (none without one), read through that descriptor before SQLite
// reads anything. Nothing of it is proved by the bytes.
struct OpenedIndexFacts {
  struct stat status {};
  std::optional<index_stamp::Stamp> attribute;
};
Result<sql::Connection> open_index_read_only(std::string_view control_path, const unix_fs::DirFd& control_dir,
                                             OpenedIndexFacts& facts);

}  // namespace quorl::ledger
