// A control directory with its `tmp` for the query index tests, an index
// installed in it from the schema and meta rows alone, and plain SQLite
// access to the file from outside the code under test: a logical dump to
// compare indexes by (never their bytes, which are SQLite's), and tampering.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.hpp"
#include "error/error.hpp"
#include "ledger/index/install.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/open.hpp"
#include "repository/repo_fixture.hpp"
#include "support/temp_dir.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::test {

using repository::test_support::mode_of;

// The fingerprint of no Events.
inline constexpr std::string_view kEmptyFingerprint = "d40de24298f2baf2e6d24aa10b1a5cc539b203e0240dee5b26b2cd3a2ecce55f";

// Runs `sql` on the database file at `path` opened read-write by plain
// SQLite, with the schema table writable: the tool that damages an index.
inline void tamper(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, ("PRAGMA writable_schema=ON;" + sql).c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " running " << sql;
  sqlite3_free(message);
  sqlite3_close(db);
}

// Every value of a row as "type:value" (blobs in hex), so a dump shows types.
inline std::string render_row(sqlite3_stmt* stmt) {
  std::string row;
  for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
    if (c > 0) row += " | ";
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_NULL: row += "null"; break;
      case SQLITE_INTEGER: row += "integer:" + std::to_string(sqlite3_column_int64(stmt, c)); break;
      case SQLITE_FLOAT: row += "real:" + std::to_string(sqlite3_column_double(stmt, c)); break;
      case SQLITE_TEXT:
        row += "text:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
        break;
      default:
        row += "blob:" + encoding::hex_lower(std::string_view(static_cast<const char*>(sqlite3_column_blob(stmt, c)),
                                                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
    }
  }
  return row;
}

// The rows `sql` yields on `db`, rendered.
inline std::vector<std::string> rows_of(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(stmt) == SQLITE_ROW) rows.push_back(render_row(stmt));
  sqlite3_finalize(stmt);
  return rows;
}

// The logical content of a database: every schema entry and every row of
// every table, tables in name order and rows in key order.
inline std::vector<std::string> dump_database(sqlite3* db) {
  std::vector<std::string> dump = rows_of(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
  for (const std::string& table : rows_of(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    const std::string name = table.substr(std::string_view("text:").size());
    dump.push_back("table " + name);
    for (std::string& row : rows_of(db, "SELECT * FROM " + name)) dump.push_back(std::move(row));
  }
  return dump;
}

inline std::vector<std::string> dump_file(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> dump = dump_database(db);
  sqlite3_close(db);
  return dump;
}

// The names in `dir` that are index staging files.
inline std::vector<std::string> staging_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (index_writer::is_staging_name(name)) names.push_back(name);
  }
  return names;
}

// Meta rows that say "event_count" events of fingerprint `fingerprint`.
inline index_writer::FillRows meta_rows(std::uint64_t event_count, std::string fingerprint = std::string(kEmptyFingerprint)) {
  return [event_count, fingerprint](index_writer::IndexInsertStatements& statements) {
    return write_meta_rows(statements, event_count, fingerprint);
  };
}

// A build check that accepts every build.
inline Result<void> no_verification(const sql::Connection&) { return {}; }

class IndexFixture : public ::testing::Test {
 protected:
  IndexFixture() { std::filesystem::create_directory(tmp_path()); }

  const std::string& control_path() const { return dir_.path(); }
  std::string tmp_path() const { return control_path() + "/tmp"; }
  std::string index_file() const { return control_path() + "/index.db"; }
  const unix_fs::DirFd& control_dir() const { return control_dir_; }

  Result<void> install(const index_writer::FillRows& fill = meta_rows(0),
                       const index_writer::VerifyBuild& verify = no_verification) {
    return index_writer::install_index_image(control_path(), control_dir_, fill, verify);
  }

  // Installs the index of no Events and fails the test if that fails.
  void install_empty() {
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error().message();
  }

  Result<sql::Connection> open() { return open_index_read_only(control_path(), control_dir_); }

  // The message of an index error for this control directory.
  std::string corrupt(std::string_view reason) const {
    return "query index at " + index_file() + " is corrupt or cannot be rebuilt: " + std::string(reason);
  }

 private:
  quorl::test::TempDir dir_{"quorl-index"};
  unix_fs::DirFd control_dir_ = unix_fs::DirFd::open_ambient(dir_.path()).value();
};

}  // namespace quorl::ledger::test
