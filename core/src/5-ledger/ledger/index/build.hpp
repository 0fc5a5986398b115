// The private database an index is built in, and the statement cache that
// fills it.
//
// A full build for installation writes its database straight into the
// installer's staging file (open_build_database_in, staging_vfs.hpp), held
// to the page cache below: at a million Events the index is several GiB,
// and a copy of it in memory beside the replayed history was most of what
// the rebuild held. Its pages are read back through the file layer, never
// mapped (mapped pages would count as held). Every other build database,
// below, lies in memory.
//
// The build database is ":memory:" turned into a memdb image (SQLite's
// in-memory VFS), so that the finished database can be exported as one
// contiguous image without a copy (image.hpp). It is private to the call,
// has no journal on disk and is discarded with its connection.
//
// The image lies in memory of this program's own, never of SQLite's
// allocator: SQLite refuses any single allocation of about 2 GiB or more,
// and an image it owns grows by reallocating itself whole, so the index of
// a history of a few hundred thousand Events could never be built, written
// to or rebuilt. The image is instead one address range reserved ahead, as
// large as twice the machine's memory (at least 8 GiB) and committed only
// where pages are touched, and handed to SQLite as a fixed buffer it may
// fill (neither resizeable nor freed by SQLite): it never moves, nothing is
// copied as it grows, and the connection keeps it until its handle is
// closed. Where the kernel refuses such a reservation (strict overcommit
// accounting, a limit on the address space), the image is SQLite's own and
// resizeable, as large as SQLite's allocator allows.
//
// The database is
// configured by the batch
//   PRAGMA trusted_schema=OFF; PRAGMA foreign_keys=ON;
//   PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;
//   PRAGMA temp_store=MEMORY;
// so every row is checked against the STRICT types, keys and foreign keys as
// it is inserted.
//
// For speed and memory, which change nothing in the result:
//   - the page cache is held to 64 MiB (kBuildCacheKiB; in the staging
//     file, kStagingBuildCacheKiB, below). A page the cache
//     lets go of is written into the image at once and read back from it
//     when needed again, so the cache holds no second copy of the image (at
//     a million Events a cache of 1 GiB had held that much in copies). The
//     rows go in in key order and each index is made whole by one sort, so
//     few pages are let go of and needed again. The bytes of a page are
//     what the b-tree wrote into it, whenever the pager writes it out, so
//     the image is the same. Index creation sorts in memory whatever the
//     cache: with temp_store=MEMORY, SQLite's sorter never spills;
//   - a resizeable image may grow without SQLite's default 1 GiB limit;
//   - the pages of a fixed image are read in place (memory mapping, as
//     far as SQLite's compiled ceiling allows), not copied into the page
//     cache, so that index creation and verification, which read every
//     table whole, do not churn the cache;
//   - the tables are created when the database is opened, and the 54 CREATE
//     INDEX statements run after the last row (create_schema_indexes), so
//     each index is built by one sort instead of one random insertion per
//     row. The schema entries, their order and every row are the same as
//     when the whole schema text runs first; only the page layout differs;
//   - the rows of a full build are made on a thread of their own while the
//     build's thread inserts the ones made before (fill_beside,
//     row_queue.hpp): the same rows in the same order, so the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/index/staging_vfs.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::index_writer {

// Opens the build database for the index of `control_path`, applies the
// pragmas and creates the tables of the schema. No transaction is open.
Result<sql::Connection> open_build_database(std::string control_path);

// The staging file a full build writes its database into: `name` in
// `directory`, `path` naming it in errors.
struct BuildTarget {
  const unix_fs::DirFd& directory;
  std::string name;
  std::string path;
  // Set by a build whose write into the file failed: that failure is the
  // answer, and no other build is tried in the same file.
  mutable bool write_failed = false;
};

// As open_build_database, but the database is the file of `target`, emptied
// first, written through staging_vfs with a bounded page cache: the bytes of
// the index are never all in memory at once. `offer` is set to what keeps a
// write failure of the file layer (staging_vfs::Offer::failed_write).
Result<sql::Connection> open_build_database_in(std::string control_path, const BuildTarget& target,
                                               std::shared_ptr<const staging_vfs::Offer>& offer);

// True when the main database of `connection` is a staging file written in
// place (open_build_database_in) rather than an image in memory.
bool built_in_place(const sql::Connection& connection);

// A second connection that reads the committed build database `owner`
// without changing it, so that another thread can read it at the same time:
// the image in place (open_image_reader) or the staging file through a
// descriptor of its own (read_only_vfs). None when no such reader can be had.
std::optional<sql::Connection> open_build_reader(const sql::Connection& owner);

// The page cache of a build database in KiB.
inline constexpr std::int64_t kBuildCacheKiB = 65536;
// The page cache of a build database written in its staging file, and of
// its reader, in KiB. Larger, since a page let go of is read back from the
// file by a system call, not from memory, and a build comes back to many of
// its pages (lookups of foreign keys, index creation, verification): at a
// million Events (a 3.8 GB file) a cache of 64 MiB made reading them back
// cost about 80 more seconds of kernel time than the build in memory, and
// the build half as long again; with 256 MiB about 4 seconds more.
inline constexpr std::int64_t kStagingBuildCacheKiB = 262144;
// Sets the page cache of `connection` to `kib` KiB.
Result<void> set_cache_kib(sql::Connection& connection, std::int64_t kib);

// Memory for an image a build database will take over: a reservation of
// this program's (above) or, where none can be had, a block of SQLite's
// allocator. Released with the database that took it, or here when none did.
struct ImageMemory {
  struct Free {
    // The bytes reserved; 0 for a block of SQLite's allocator.
    std::uint64_t reserved;  // value-initialised (0) when made by default
    void operator()(char* bytes) const;
  };
  std::unique_ptr<char, Free> bytes;
  std::uint64_t length = 0;
  // The bytes the image may fill, at least `length`: all of a reservation,
  // or the room a block of SQLite's gives before SQLite moves it.
  std::uint64_t capacity = 0;

  bool reserved() const { return bytes && bytes.get_deleter().reserved != 0; }
};
// Memory for an image of `length` bytes, the first `length` of them
// uninitialised and present, with room after them for the database to grow
// (pages never touched cost no memory); none when it cannot be had.
std::optional<ImageMemory> allocate_image(std::uint64_t length);

// Opens a build database whose main database is `image`, the exact bytes
// of an installed index (taken over), with the pragmas above but a small
// page cache (it is read once and changed in few pages); creates nothing.
Result<sql::Connection> open_build_database_from_image(std::string control_path, ImageMemory image);

// The bytes of the main database of `owner`, a build database over an
// image, as they lie in memory: valid while `owner` lives and writes nothing.
struct SharedImage {
  char* bytes = nullptr;
  std::uint64_t length = 0;
};
Result<SharedImage> share_image(const sql::Connection& owner);

// A connection that reads `image` of `owner` in place, without a copy, so
// that several threads can read one image at once, each on a connection of
// its own (any thread may open one; `owner` itself is not touched). `owner`
// must outlive it and write nothing while it is open.
Result<sql::Connection> open_image_reader(const sql::Connection& owner, const SharedImage& image);

// Creates the indexes of the schema: the build's last step before COMMIT.
Result<void> create_schema_indexes(sql::Connection& connection);

// Row keys (sqlite.hpp) kept end to end in blocks of memory, in the order
// they were added: keeping a projection's every row costs no allocation per
// row, and a key once added never moves (no block is ever grown or copied).
class RowKeys {
 public:
  // Adds the key of a row of `values`.
  void add(std::span<const sql::Value> values);
  std::size_t size() const { return keys_.size(); }
  std::string_view operator[](std::size_t i) const { return keys_[i]; }
  // Adds every key of `later` after these, taking over its blocks (no key
  // moves); `later` is left empty.
  void append(RowKeys&& later);

 private:
  static constexpr std::size_t kFirstBlockBytes = std::size_t{1} << 12;
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  std::size_t block_size_ = 0;  // the size the last block was given (its key may have made it larger)
  // The key being made, reused for every row.
  std::string key_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;  // the first free byte of the last block
  std::size_t free_ = 0;  // bytes left after it
  std::vector<std::string_view> keys_;
};

// The rows a projection writes, kept instead of written: for each statement
// text in the order it first ran, the row keys of its rows in the order
// they ran.
struct RecordedRows {
  struct Statement {
    std::string sql;
    RowKeys rows;
  };
  std::vector<Statement> statements;

  // Adds the rows of `later` after these, statement by statement, as if the
  // projection that recorded them had gone on recording here.
  void append(RecordedRows&& later);
};

class RowQueue;

// The statement cache of one build: each statement text is prepared once,
// the first time it runs, and reused for every later row. A cache made over
// RecordedRows runs nothing and keeps every row instead.
class IndexInsertStatements {
 public:
  explicit IndexInsertStatements(sql::Connection& connection) : connection_(&connection) {}
  explicit IndexInsertStatements(RecordedRows& recorded) : recorded_(&recorded) {}
  // A cache that runs nothing and hands every row to `queued`, in order,
  // for the thread that drains it (row_queue.hpp).
  explicit IndexInsertStatements(RowQueue& queued) : queued_(&queued) {}

  // Binds `values` to ?1, ?2, ... of the statement `sql`, steps it once and
  // resets it; returns the number of rows it changed. A statement that
  // yields a row is a failure.
  Result<std::uint64_t> execute(std::string_view sql, std::initializer_list<sql::Value> values) {
    return execute(sql, std::span<const sql::Value>(values.begin(), values.size()));
  }
  Result<std::uint64_t> execute(std::string_view sql, std::span<const sql::Value> values);

  // Finalises every statement; the cache can be used again afterwards.
  void release() { statements_.clear(); }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  Result<std::uint64_t> record(std::string_view sql, std::span<const sql::Value> values);

  sql::Connection* connection_ = nullptr;
  RecordedRows* recorded_ = nullptr;
  RowQueue* queued_ = nullptr;
  std::unordered_map<std::string, sql::Statement, TextHash, std::equal_to<>> statements_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> recorded_index_;
};

// Runs `fill` into `statements`, a cache over a build connection: with a
// second processor to be had, `fill` runs on a thread of its own and hands
// its rows over a RowQueue to this thread, which runs them through
// `statements` in the order they came; without one, on this thread. Either
// way the same rows run in the same order, the first failure in that order
// is the answer, and what `fill` throws is thrown here after the rows
// before it ran.
Result<void> fill_beside(const std::function<Result<void>(IndexInsertStatements&)>& fill,
                         IndexInsertStatements& statements);

}  // namespace quorl::ledger::index_writer
