#include "ledger/index/build.hpp"

#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "base/process_memory.hpp"
#include "base/thread_pool.hpp"
#include "ledger/index/read_only_vfs.hpp"
#include "ledger/index/row_queue.hpp"
#include "ledger/index/schema.hpp"

namespace quorl::ledger::index_writer {

namespace {

constexpr int kBuildFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

constexpr std::string_view kBuildPragmas =
    "PRAGMA trusted_schema=OFF;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA journal_mode=DELETE;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA temp_store=MEMORY;";

// A database built in its staging file: the rollback journal in memory
// (nothing rolls a staging file back after a crash, staging_vfs.hpp), no
// sync of its own (the installer syncs the file before it publishes it),
// and the file held as if locked for the connection alone, so that the
// pager keeps its cache across the verification's many statements instead
// of reading the file's header again before each.
constexpr std::string_view kStagingPragmas =
    "PRAGMA trusted_schema=OFF;"
    "PRAGMA foreign_keys=ON;"
    "PRAGMA locking_mode=EXCLUSIVE;"
    "PRAGMA journal_mode=MEMORY;"
    "PRAGMA synchronous=OFF;"
    "PRAGMA temp_store=MEMORY;";

// A database started from an image is read table by table once and changed
// in a few pages: a small cache serves it, where the build's large one would
// keep a copy of every page read (as much again as the image).
constexpr std::string_view kImageCacheSize = "PRAGMA cache_size=-4096;";
// Pages read from a fixed image in place rather than copied into the page
// cache: index creation reads every table whole once per index, and the
// verification every table again, each far beyond the cache at a million
// Events. SQLite holds this to its own compiled ceiling. A resizeable image
// is never read in place.
constexpr std::string_view kBuildMapSize = "PRAGMA mmap_size=9223372036854775807;";
// No practical limit on the image: the index of any history fits memory
// long before this.
constexpr sqlite3_int64 kBuildImageLimit = sqlite3_int64{1} << 50;
// The least room an image read for a delta is given to grow into.
constexpr std::uint64_t kImageGrowthFloor = std::uint64_t{4} << 20;

// SQLite's allocator refuses any block of this size or more.
constexpr std::uint64_t kSqliteLargestBlock = 0x7fffff00;

// The bytes an image reservation spans: twice the machine's memory (an image
// must be present in memory to be built, so no index this machine can build
// is larger), and at least `least`.
std::uint64_t reservation_length(std::uint64_t least) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  std::uint64_t machine = pages > 0 && page_size > 0 ? 2 * static_cast<std::uint64_t>(pages) * page_size : 0;
  machine = std::max<std::uint64_t>(machine, std::uint64_t{8} << 30);
  const std::uint64_t huge = std::uint64_t{2} << 20;
  return (std::max(machine, least) + huge - 1) / huge * huge;
}

// A reservation of at least `least` bytes, none touched, or none when the
// kernel refuses it. MAP_NORESERVE: its pages are committed as they are
// touched, not when it is made.
std::optional<ImageMemory> reserve_image(std::uint64_t least) {
  const std::uint64_t length = reservation_length(least);
  if (length < least) return std::nullopt;
  void* range = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED) return std::nullopt;
  // An image is filled from its start on: one fault per huge page, not per
  // page.
  process_memory::huge_page_advice(range, static_cast<std::size_t>(length));
  return ImageMemory{std::unique_ptr<char, ImageMemory::Free>(static_cast<char*>(range), ImageMemory::Free{length}), 0,
                     length};
}

// The build database over a memdb image, `image` taken over (empty for a
// new database), whose pages sqlite3_serialize can hand out in place,
// configured as above.
Result<sql::Connection> open_memdb(std::string control_path, ImageMemory image) {
  sql::Connection connection = QUORL_TRY(sql::Connection::open(std::move(control_path), ":memory:", kBuildFlags, nullptr));
  if (!image.bytes) {
    if (std::optional<ImageMemory> reserved = reserve_image(0)) image = std::move(*reserved);
  }
  const auto length = static_cast<sqlite3_int64>(image.length);
  const auto capacity = static_cast<sqlite3_int64>(std::max(image.length, image.capacity));
  if (image.reserved()) {
    // A fixed buffer SQLite fills and never frees or moves: the connection
    // keeps it, and releases it only after closing its handle.
    auto* bytes = reinterpret_cast<unsigned char*>(image.bytes.get());
    connection.keep_until_released(std::shared_ptr<char>(std::move(image.bytes)));
    if (sqlite3_deserialize(connection.handle(), "main", bytes, length, capacity, 0) != SQLITE_OK)
      return fail(connection.failure());
  } else {
    // With FREEONCLOSE SQLite owns the bytes from here, even when this fails.
    auto* bytes = reinterpret_cast<unsigned char*>(image.bytes.release());
    if (sqlite3_deserialize(connection.handle(), "main", bytes, length, capacity,
                            SQLITE_DESERIALIZE_RESIZEABLE | SQLITE_DESERIALIZE_FREEONCLOSE) != SQLITE_OK)
      return fail(connection.failure());
  }
  sqlite3_int64 limit = kBuildImageLimit;
  if (sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_SIZE_LIMIT, &limit) != SQLITE_OK)
    return fail(connection.failure());
  QUORL_CHECK(connection.execute_batch(kBuildPragmas));
  QUORL_CHECK(set_cache_kib(connection, kBuildCacheKiB));
  return connection;
}

}  // namespace

void ImageMemory::Free::operator()(char* bytes) const {
  if (reserved != 0)
    ::munmap(bytes, static_cast<std::size_t>(reserved));
  else
    sqlite3_free(bytes);
}

std::optional<ImageMemory> allocate_image(std::uint64_t length) {
  if (length == 0) return ImageMemory{};
  // A block of SQLite's gets room after the image: otherwise the first page
  // a delta adds makes SQLite move the whole image to a block twice its
  // size, a copy with every page of it touched anew.
  const std::uint64_t room = length + std::max<std::uint64_t>(length / 8, kImageGrowthFloor);
  if (room < length) return std::nullopt;
  std::optional<ImageMemory> image = reserve_image(room);
  if (!image) {
    if (room >= kSqliteLargestBlock) return std::nullopt;
    // The first call into SQLite may be this one: it sets SQLite up first.
    if (sql::initialize() != SQLITE_OK) return std::nullopt;
    char* bytes = static_cast<char*>(sqlite3_malloc64(room));
    if (bytes == nullptr) return std::nullopt;
    process_memory::huge_page_advice(bytes, room);
    image = ImageMemory{std::unique_ptr<char, ImageMemory::Free>(bytes), 0, room};
  }
  // An image is read whole right after: its pages made present on several
  // threads at once.
  image->length = length;
  process_memory::touch_in_parallel(image->bytes.get(), static_cast<std::size_t>(length));
  return image;
}

Result<void> set_cache_kib(sql::Connection& connection, std::int64_t kib) {
  // A negative cache size is a size in KiB, allocated as pages are used.
  return connection.execute_batch("PRAGMA cache_size=-" + std::to_string(kib) + ";");
}

Result<sql::Connection> open_build_database(std::string control_path) {
  sql::Connection connection = QUORL_TRY(open_memdb(std::move(control_path), ImageMemory{}));
  QUORL_CHECK(connection.execute_batch(kBuildMapSize));
  QUORL_CHECK(connection.execute_batch(index_schema_tables()));
  return connection;
}

Result<sql::Connection> open_build_database_in(std::string control_path, const BuildTarget& target,
                                               std::shared_ptr<const staging_vfs::Offer>& offer) {
  if (const int rc = staging_vfs::ensure_registered(); rc != SQLITE_OK)
    return fail(error::Error::index_corrupt(target.path, sqlite3_errstr(rc)));
  auto opened = target.directory.open_regular_read_write(target.name);
  if (!opened) {
    target.write_failed = true;
    return fail(error::Error::io("open rebuilt index", target.path, std::move(opened).error()));
  }
  // Whatever an earlier build left in the file is not this database.
  if (auto emptied = opened->set_len(0); !emptied) {
    target.write_failed = true;
    return fail(error::Error::io("truncate rebuilt index", target.path, std::move(emptied).error()));
  }
  auto made = std::make_shared<staging_vfs::Offer>(std::move(*opened), target.directory, target.name);
  offer = made;
  sql::Connection connection = QUORL_TRY(sql::Connection::open(
      std::move(control_path), made->filename().c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
      staging_vfs::kVfsName));
  connection.keep_until_released(std::move(made));
  QUORL_CHECK(connection.execute_batch(kStagingPragmas));
  QUORL_CHECK(set_cache_kib(connection, kStagingBuildCacheKiB));
  QUORL_CHECK(connection.execute_batch(index_schema_tables()));
  return connection;
}

bool built_in_place(const sql::Connection& connection) {
  sqlite3_vfs* vfs = nullptr;
  return sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_VFS_POINTER, &vfs) == SQLITE_OK &&
         vfs != nullptr && std::string_view(vfs->zName) == staging_vfs::kVfsName;
}

std::optional<sql::Connection> open_build_reader(const sql::Connection& owner) {
  if (!built_in_place(owner)) {
    auto image = share_image(owner);
    if (!image) return std::nullopt;
    auto reader = open_image_reader(owner, *image);
    // Read in place, as the build database reads its own pages.
    if (!reader || !reader->execute_batch(kBuildMapSize)) return std::nullopt;
    return std::move(*reader);
  }
  std::optional<staging_vfs::Reopened> reopened = staging_vfs::reopen_read_only(owner.handle());
  if (!reopened || read_only_vfs::ensure_registered() != SQLITE_OK) return std::nullopt;
  read_only_vfs::Offer offer(std::move(reopened->file), reopened->length);
  const std::string uri = "file:" + offer.filename() + "?mode=ro&immutable=1";
  auto reader = sql::Connection::open(owner.control_path(), uri.c_str(),
                                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                      read_only_vfs::kVfsName);
  if (!reader || !reader->execute_batch("PRAGMA trusted_schema=OFF; PRAGMA query_only=ON;") ||
      !set_cache_kib(*reader, kStagingBuildCacheKiB))
    return std::nullopt;
  return std::move(*reader);
}

Result<sql::Connection> open_build_database_from_image(std::string control_path, ImageMemory image) {
  sql::Connection connection = QUORL_TRY(open_memdb(std::move(control_path), std::move(image)));
  QUORL_CHECK(connection.execute_batch(kImageCacheSize));
  return connection;
}

Result<SharedImage> share_image(const sql::Connection& owner) {
  sqlite3_int64 length = 0;
  unsigned char* bytes = sqlite3_serialize(owner.handle(), "main", &length, SQLITE_SERIALIZE_NOCOPY);
  if (bytes == nullptr || length < 0) return fail(owner.reason("build database image cannot be shared"));
  return SharedImage{reinterpret_cast<char*>(bytes), static_cast<std::uint64_t>(length)};
}

Result<sql::Connection> open_image_reader(const sql::Connection& owner, const SharedImage& image) {
  sql::Connection connection =
      QUORL_TRY(sql::Connection::open(owner.control_path(), ":memory:", kBuildFlags, nullptr));
  // READONLY without FREEONCLOSE: the bytes stay the owner's, and nothing
  // this connection does writes to them.
  const auto length = static_cast<sqlite3_int64>(image.length);
  if (sqlite3_deserialize(connection.handle(), "main", reinterpret_cast<unsigned char*>(image.bytes), length, length,
                          SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
    return fail(connection.failure());
  QUORL_CHECK(connection.execute_batch("PRAGMA trusted_schema=OFF; PRAGMA query_only=ON;"));
  QUORL_CHECK(connection.execute_batch(kImageCacheSize));
  return connection;
}

Result<void> create_schema_indexes(sql::Connection& connection) {
  return connection.execute_batch(index_schema_indexes());
}

void RowKeys::add(std::span<const sql::Value> values) {
  key_.clear();
  for (const sql::Value& value : values) value.append_key(key_);
  if (next_ == nullptr || key_.size() > free_) {
    // Blocks start small and double up to kBlockBytes: a projection keeps
    // dozens of these (one per statement per part), most of them holding a
    // few rows, and a block first touched costs a whole page of the heap.
    const std::size_t grown = blocks_.empty() ? kFirstBlockBytes : std::min(kBlockBytes, 2 * block_size_);
    const std::size_t size = std::max(grown, key_.size());
    block_size_ = grown;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    free_ = size;
  }
  std::memcpy(next_, key_.data(), key_.size());
  keys_.emplace_back(next_, key_.size());
  next_ += key_.size();
  free_ -= key_.size();
}

void RowKeys::append(RowKeys&& later) {
  keys_.insert(keys_.end(), later.keys_.begin(), later.keys_.end());
  for (auto& block : later.blocks_) blocks_.push_back(std::move(block));
  // The last block is now `later`'s own last one: keys go on after its last.
  if (!later.blocks_.empty()) {
    next_ = later.next_;
    free_ = later.free_;
    block_size_ = later.block_size_;
  }
  later = RowKeys();
}

void RecordedRows::append(RecordedRows&& later) {
  for (Statement& statement : later.statements) {
    auto same = std::find_if(statements.begin(), statements.end(),
                             [&](const Statement& mine) { return mine.sql == statement.sql; });
    if (same == statements.end())
      statements.push_back(std::move(statement));
    else
      same->rows.append(std::move(statement.rows));
  }
  later.statements.clear();
}

Result<std::uint64_t> IndexInsertStatements::record(std::string_view sql, std::span<const sql::Value> values) {
  auto at = recorded_index_.find(sql);
  if (at == recorded_index_.end()) {
    at = recorded_index_.emplace(std::string(sql), recorded_->statements.size()).first;
    recorded_->statements.push_back({std::string(sql), {}});
  }
  recorded_->statements[at->second].rows.add(values);
  return 1;
}

Result<std::uint64_t> IndexInsertStatements::execute(std::string_view sql, std::span<const sql::Value> values) {
  if (recorded_ != nullptr) return record(sql, values);
  if (queued_ != nullptr) {
    QUORL_CHECK(queued_->add(sql, values));
    return 1;
  }
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    sql::Statement prepared = QUORL_TRY(connection_->prepare(sql));
    found = statements_.emplace(std::string(sql), std::move(prepared)).first;
  }
  sql::Statement& statement = found->second;
  QUORL_CHECK(statement.bind_all(values));
  auto stepped = statement.step_done();
  // Reset whatever the step did, so a failed row leaves the statement reusable.
  auto reset = statement.reset();
  QUORL_CHECK(stepped);
  QUORL_CHECK(reset);
  return connection_->changes();
}

Result<void> fill_beside(const std::function<Result<void>(IndexInsertStatements&)>& fill,
                         IndexInsertStatements& statements) {
  if (thread_pool::available_threads() < 2) return fill(statements);
  RowQueue queue;
  std::thread producer = thread_pool::try_start([&] {
    try {
      IndexInsertStatements handed(queue);
      Result<void> filled = fill(handed);
      queue.finish(filled ? std::nullopt : std::optional<error::Error>(std::move(filled).error()));
    } catch (...) {
      queue.finish(std::current_exception());
    }
  });
  if (!producer.joinable()) return fill(statements);
  // Joined on every way out, a throw included: the producer's next row is
  // refused once the drain has ended.
  struct Join {
    std::thread& thread;
    ~Join() { thread.join(); }
  } join{producer};
  return queue.drain([&](std::string_view sql, std::span<const sql::Value> values) -> Result<void> {
    QUORL_CHECK(statements.execute(sql, values));
    return {};
  });
}

}  // namespace quorl::ledger::index_writer
