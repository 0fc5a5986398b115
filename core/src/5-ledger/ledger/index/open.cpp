/*
 * Turns the installed index file into a SQLite connection that can only read, with its limits set
 * and its schema checked. The public overloads differ just in what they report beside the
 * connection, and all go through one routine. That routine tests the file through a single
 * descriptor, passes the descriptor to the read-only VFS, then restricts the connection. Facts are
 * read from the descriptor before it is moved away, and the limits are set before the schema check
 * runs.
 */
#include "ledger/index/open.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "ledger/index/in_place_vfs.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/read_only_vfs.hpp"
#include "ledger/index/schema_check.hpp"
#include "ledger/index/stamp.hpp"

namespace quorl::ledger {

namespace {

// The URI flag is what makes SQLite parse the query part of the name given at open. NOMUTEX leaves
// out the connection's own mutex, so two threads must not use one connection at the same time.
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kReadOnlyFlags == 32'833);

constexpr std::string_view kReadOnlyPragmas = "PRAGMA foreign_keys=ON; PRAGMA query_only=ON;";
static_assert(kReadOnlyPragmas.size() == 45);

// The permission bits in octal, at least three digits: 0640 gives "640".
std::string octal_permissions(mode_t mode) {
  // The mask leaves at most three octal digits, so the text and its terminator fit; 0100640 also
  // gives "640", the file type bits being dropped.
  char text[8];
  std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(mode & 0777));
  return text;
}

Result<void> harden(const sql::Connection& connection) {
  sqlite3* db = connection.handle();
  // The call is variadic, so the null result pointer is cast to the int* SQLite takes from the
  // argument list.
  for (const int option : {SQLITE_DBCONFIG_ENABLE_VIEW, SQLITE_DBCONFIG_ENABLE_TRIGGER, SQLITE_DBCONFIG_TRUSTED_SCHEMA}) {
    if (sqlite3_db_config(db, option, 0, static_cast<int*>(nullptr)) != SQLITE_OK) return fail(connection.failure());
  }
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int*>(nullptr)) != SQLITE_OK)
    return fail(connection.failure());
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kIndexValueLengthLimit);
  // SQLite silently lowers a limit above its compiled maximum: read it back.
  if (sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1) != kIndexValueLengthLimit)
    return fail(connection.reason("SQLite refused the index value length limit"));
  return {};
}

// Either out pointer may be null, meaning the caller does not want that fact.
Result<sql::Connection> open_checked(std::string_view control_path, const unix_fs::DirFd& control_dir,
                                     std::optional<index_stamp::Stamp>* stamp, OpenedIndexFacts* facts);

}  // namespace

std::uint64_t index_read_budget(std::uint64_t file_size) {
  // Rounds up without adding to the size first, which could overflow. 12,800,001 bytes give
  // 100,000 plus 1 for the remainder; 1,000 bytes give 8, raised to the minimum.
  const std::uint64_t scaled = file_size / kReadBudgetBytesPerCall + (file_size % kReadBudgetBytesPerCall != 0);
  return std::max(kMinimumReadBudget, scaled);
}

Result<sql::Connection> open_index_read_only(std::string_view control_path, const unix_fs::DirFd& control_dir) {
  return open_index_read_only(control_path, control_dir, nullptr);
}

Result<sql::Connection> open_index_read_only(std::string_view control_path, const unix_fs::DirFd& control_dir,
                                             std::optional<index_stamp::Stamp>* stamp) {
  return open_checked(control_path, control_dir, stamp, nullptr);
}

Result<sql::Connection> open_index_read_only(std::string_view control_path, const unix_fs::DirFd& control_dir,
                                             OpenedIndexFacts& facts) {
  return open_checked(control_path, control_dir, nullptr, &facts);
}

namespace {

Result<sql::Connection> open_checked(std::string_view control_path, const unix_fs::DirFd& control_dir,
                                     std::optional<index_stamp::Stamp>* stamp, OpenedIndexFacts* facts) {
  // Exhausted resources say nothing about the file itself, so they become an I/O error; other
  // failures to open count against the index.
  auto opened = control_dir.open_regular_with_status(kIndexFileName);
  if (!opened && unix_fs::is_resource_exhaustion(opened.error()))
    return fail(error::Error::io("open query index", index_path(control_path), std::move(opened).error()));
  if (!opened)
    return fail(index_reason(control_path, "cannot open index as a regular no-follow file: " + opened.error().to_string()));
  const mode_t mode = opened->status.st_mode;
  if ((mode & 077) != 0)
    return fail(index_reason(control_path, "index has group or other permission bits " + octal_permissions(mode)));
  // Only ENOENT lets the open go on: anything found under the journal's name refuses the index,
  // and so does a failed look. The later immutable open would not roll a journal back.
  if (auto journal = control_dir.lstat(in_place_vfs::kJournalName); journal)
    return fail(index_reason(control_path, "index has an unfinished journal beside it"));
  else if (!journal.error().is(ENOENT))
    return fail(error::Error::io("inspect query index journal", index_path(control_path) + "-journal",
                                 std::move(journal).error()));
  const auto size = static_cast<std::uint64_t>(opened->status.st_size);
  if (stamp != nullptr) *stamp = index_stamp::proven(opened->file, size);
  if (facts != nullptr) {
    facts->status = opened->status;
    facts->attribute = index_stamp::read(opened->file);
  }

  if (const int rc = read_only_vfs::ensure_registered(); rc != SQLITE_OK)
    return fail(index_reason(control_path, sqlite3_errstr(rc)));
  // The offer takes over the descriptor, so nothing below may use opened->file. It stays in scope
  // past the open that finds it by its generated filename.
  read_only_vfs::Offer offer(std::move(opened->file), size);
  const std::string uri = "file:" + offer.filename() + "?mode=ro&immutable=1";
  sql::Connection connection =
      QUORL_TRY(sql::Connection::open(std::string(control_path), uri.c_str(), kReadOnlyFlags, read_only_vfs::kVfsName));
  connection.install_read_budget(index_read_budget(size));
  QUORL_CHECK(harden(connection));
  QUORL_CHECK(connection.execute_batch(kReadOnlyPragmas));
  QUORL_CHECK(verify_index_schema(connection));
  return connection;
}

}  // namespace

}  // namespace quorl::ledger
