// The private in-memory database an index is built in, and the statement
// cache that fills it.
//
// The build database is ":memory:" turned into a resizeable memdb image
// (SQLite's in-memory VFS), so that the finished database can be exported
// as one contiguous image without a copy (image.hpp). It is private to the
// call, has no journal on disk and is discarded with its connection. It is
// configured by the batch
//   PRAGMA trusted_schema=OFF; PRAGMA foreign_keys=ON;
//   PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;
//   PRAGMA temp_store=MEMORY;
// so every row is checked against the STRICT types, keys and foreign keys as
// it is inserted.
//
// For speed, which changes nothing in the result:
//   - the page cache may grow to 1 GiB, so that a build does not spill
//     pages out of its transaction and read them back, and index creation
//     sorts in memory;
//   - the memdb image may grow without SQLite's default 1 GiB limit, which
//     a history of a few hundred thousand Events would reach;
//   - the tables are created when the database is opened, and the 54 CREATE
//     INDEX statements run after the last row (create_schema_indexes), so
//     each index is built by one sort instead of one random insertion per
//     row. The schema entries, their order and every row are the same as
//     when the whole schema text runs first; only the page layout differs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "ledger/index/sqlite.hpp"

namespace quorl::ledger::index_writer {

// Opens the build database for the index of `control_path`, applies the
// pragmas and creates the tables of the schema. No transaction is open.
Result<sql::Connection> open_build_database(std::string control_path);

// Creates the indexes of the schema: the build's last step before COMMIT.
Result<void> create_schema_indexes(sql::Connection& connection);

// The statement cache of one build: each statement text is prepared once,
// the first time it runs, and reused for every later row.
class IndexInsertStatements {
 public:
  explicit IndexInsertStatements(sql::Connection& connection) : connection_(connection) {}

  // Binds `values` to ?1, ?2, ... of the statement `sql`, steps it once and
  // resets it; returns the number of rows it changed. A statement that
  // yields a row is a failure.
  Result<std::uint64_t> execute(std::string_view sql, std::initializer_list<sql::Value> values);

  // Finalises every statement; the cache can be used again afterwards.
  void release() { statements_.clear(); }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  sql::Connection& connection_;
  std::unordered_map<std::string, sql::Statement, TextHash, std::equal_to<>> statements_;
};

}  // namespace quorl::ledger::index_writer
