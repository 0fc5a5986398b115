/*
 * Copies the main database of a SQLite connection to a file page by page, hashing the same bytes
 * on the way, or checks a file that already holds such an image. Page size and count come from the
 * connection and must agree with the length of the bytes and with the database header. The export
 * takes the geometry first, then the pages in ascending order, then reads geometry and header
 * again to notice a source that changed meanwhile. Adjacent pages are gathered into long runs, so
 * the page loop does not mean one write per page.
 */
#include "ledger/index/image.hpp"

#include <sqlite3.h>

#include <bit>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "base/thread_pool.hpp"
#include "ledger/index/stamp.hpp"

namespace quorl::ledger::index_image {

namespace {

// With these limits the largest image is 65536 * 4294967294 bytes, a little under 2^48, so page
// size times page count cannot overflow 64 bits.
constexpr std::uint64_t kMinPageSize = 512;
constexpr std::uint64_t kMaxPageSize = 65'536;
constexpr std::uint64_t kMaxPageCount = 4'294'967'294;

// Reads two bytes, high byte first: 0x10 0x00 gives 4096. The casts to unsigned char keep bytes of
// 0x80 and above from being sign-extended. The caller must make sure both bytes exist.
std::uint32_t be16_at(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset])) << 8 |
         static_cast<unsigned char>(bytes[offset + 1]);
}

std::uint32_t be32_at(std::string_view bytes, std::size_t offset) {
  return be16_at(bytes, offset) << 16 | be16_at(bytes, offset + 2);
}

Result<std::int64_t> pragma_integer(const sql::Connection& connection, std::string_view pragma) {
  sql::Statement statement = QUORL_TRY(connection.prepare(pragma));
  QUORL_CHECK(statement.step_row());
  return statement.integer(0);
}

// The least run hashed beside its write rather than before it.
constexpr std::size_t kHashBesideWriteBytes = std::size_t{4} << 20;

// Writes the pages handed to it, one write per run of pages that lie next
// to each other in memory.
class RunWriter {
 public:
  // Keeps references and views only. The output, the path, the hasher and the bytes of every page
  // added must stay valid until the run holding them is flushed. A null hasher means write without
  // hashing.
  RunWriter(unix_fs::File& output, std::string_view output_path, digest::Hasher* hasher)
      : output_(output), output_path_(output_path), hasher_(hasher) {}

  // A page that starts exactly where the run ends only lengthens the view: 4096 bytes followed by
  // the next 4096 in memory become one run of 8192. Anything else flushes the old run first, which
  // keeps file order and hash order equal to the order of the calls.
  Result<void> add(std::string_view bytes) {
    if (!run_.empty() && run_.data() + run_.size() == bytes.data()) {
      run_ = std::string_view(run_.data(), run_.size() + bytes.size());
      return {};
    }
    QUORL_CHECK(flush());
    run_ = bytes;
    return {};
  }

  // Must be called once more after the last add, since nothing else writes the final run.
  Result<void> flush() {
    if (run_.empty()) return {};
    // Hashed a run at a time, not a page at a time: BLAKE3 hashes many
    // chunks side by side only within one update, and pieces that do not
    // start on a chunk boundary (the domain comes first) would go through
    // its one-block path almost whole.
    // A long run is hashed on a thread of its own while it is written: the
    // hash and the write of an image of hundreds of megabytes each take a
    // good part of a second. Runs are hashed one after another all the same.
    std::thread hashing;
    // The thread gets its own copy of the view, and both sides only read the bytes. If no thread
    // could be started, hashing stays non-joinable and the next branch does the work.
    if (hasher_ != nullptr && run_.size() >= kHashBesideWriteBytes)
      hashing = thread_pool::try_start([this, run = run_] { hasher_->update(run); });
    // Without a thread, the run is hashed here, before its write.
    if (hasher_ != nullptr && !hashing.joinable()) hasher_->update(run_);
    auto written = output_.write_all(run_);
    // The join comes before the write result is looked at: returning early with a joinable
    // std::thread would terminate the process, and the hasher would still be in use.
    if (hashing.joinable()) hashing.join();
    if (!written)
      return fail(error::Error::io("write rebuilt index", std::string(output_path_), std::move(written).error()));
    run_ = {};
    return {};
  }

 private:
  unix_fs::File& output_;
  std::string_view output_path_;
  digest::Hasher* hasher_;
  std::string_view run_;
};

}  // namespace

// ---- PageGeometry ----

Result<PageGeometry> PageGeometry::read(const sql::Connection& connection) {
  const std::int64_t page_size = QUORL_TRY(pragma_integer(connection, "PRAGMA main.page_size"));
  const std::int64_t page_count = QUORL_TRY(pragma_integer(connection, "PRAGMA main.page_count"));
  if (page_size < 0 || page_count < 0) return fail(connection.reason("rebuilt index has invalid page geometry"));
  const auto size = static_cast<std::uint64_t>(page_size);
  const auto count = static_cast<std::uint64_t>(page_count);
  // A page size must be a power of two within the limits, so 4096 passes and 5000 does not. An
  // empty database, with a page count of 0, is refused too.
  if (size < kMinPageSize || size > kMaxPageSize || !std::has_single_bit(size) || count < 1 || count > kMaxPageCount)
    return fail(connection.reason("rebuilt index has invalid page geometry"));
  return PageGeometry(size, count);
}

// Numbers in the SQLite header are big-endian. The page size field has two bytes and cannot hold
// 65536, which is stored as 1.
bool PageGeometry::matches_header(std::uint64_t page_size, std::uint64_t page_count, std::string_view header) {
  if (header.size() < kHeaderLength || header.substr(0, kHeaderString.size()) != kHeaderString) return false;
  const std::uint32_t stored_size = be16_at(header, 16);
  const std::uint64_t size = stored_size == 1 ? kMaxPageSize : stored_size;
  // The page count at offset 28 counts only while the change counter at 24 equals the value at 92;
  // if they differ, the stored count may be stale, so the header is refused.
  return size == page_size && be32_at(header, 28) == page_count && be32_at(header, 24) == be32_at(header, 92);
}

// ---- SerializedImage ----

Result<SerializedImage> SerializedImage::capture(const sql::Connection& connection) {
  // With NOCOPY the pointer is to memory that SQLite itself holds: it must not be freed here, and
  // it is good only while the connection stays open and the database is not changed.
  sqlite3_int64 length = 0;
  unsigned char* bytes = sqlite3_serialize(connection.handle(), "main", &length, SQLITE_SERIALIZE_NOCOPY);
  bool owned = false;
  if (bytes == nullptr) {
    // Not a memdb database (or an empty one): take a copy instead.
    bytes = sqlite3_serialize(connection.handle(), "main", &length, 0);
    owned = true;
    // A null pointer with length 0 is let through as an empty image; with any other length it
    // means the copy could not be made.
    if (bytes == nullptr && length != 0) return fail(connection.failure());
  }
  return SerializedImage(connection, bytes, static_cast<std::uint64_t>(length), owned);
}

// The source keeps its owned flag but loses its pointer, so its destructor calls sqlite3_free on
// null, which does nothing, and the buffer is freed once.
SerializedImage::SerializedImage(SerializedImage&& other) noexcept
    : connection_(other.connection_),
      bytes_(std::exchange(other.bytes_, nullptr)),
      length_(other.length_),
      page_size_(other.page_size_),
      owned_(other.owned_) {}

SerializedImage::~SerializedImage() {
  if (owned_) sqlite3_free(bytes_);
}

// Has to succeed before page is called: it sets the page size, and until then page finds nothing.
Result<PageGeometry> SerializedImage::geometry() {
  const PageGeometry geometry = QUORL_TRY(PageGeometry::read(connection_));
  // The serialized bytes are the whole image: no page more and none less.
  if (geometry.image_length() != length_)
    return fail(connection_.reason("rebuilt index page number or length is inconsistent"));
  page_size_ = geometry.page_size();
  return geometry;
}

// Pages are numbered from 1, so with 4096-byte pages number 3 starts at byte 8192. A number
// outside the image gives an empty result, not an error. The returned bytes are a view into the
// image and die with it.
Result<std::optional<Page>> SerializedImage::page(std::uint64_t number) {
  if (page_size_ == 0 || number == 0 || number > length_ / page_size_) return std::optional<Page>();
  const char* start = reinterpret_cast<const char*>(bytes_) + (number - 1) * page_size_;
  return std::optional<Page>(Page{number, std::string_view(start, page_size_)});
}

Result<std::string> SerializedImage::header() {
  if (length_ < kHeaderLength) return fail(connection_.reason("rebuilt index is missing a page"));
  return std::string(reinterpret_cast<const char*>(bytes_), kHeaderLength);
}

// ---- export ----

Result<void> copy_pages(const sql::Connection& connection, PageSource& source, unix_fs::File& output,
                        std::string_view output_path, digest::Hasher* hasher) {
  const PageGeometry geometry = QUORL_TRY(source.geometry());
  RunWriter writer(output, output_path, hasher);
  std::string header;
  std::uint64_t written = 0;
  for (std::uint64_t number = 1; number <= geometry.page_count(); ++number) {
    const std::optional<Page> page = QUORL_TRY(source.page(number));
    if (!page) return fail(connection.reason("rebuilt index is missing a page"));
    if (page->number != number || page->bytes.size() != geometry.page_size())
      return fail(connection.reason("rebuilt index page number or length is inconsistent"));
    if (number == 1) {
      // Copied rather than viewed, so that the later comparison is against what was read at the
      // start.
      header.assign(page->bytes.substr(0, kHeaderLength));
      if (!PageGeometry::matches_header(geometry.page_size(), geometry.page_count(), header))
        return fail(connection.reason("rebuilt index header does not describe the committed page image"));
    }
    QUORL_CHECK(writer.add(page->bytes));
    if (written > std::numeric_limits<std::uint64_t>::max() - page->bytes.size())
      return fail(connection.reason("rebuilt index output length overflows"));
    written += page->bytes.size();
  }
  QUORL_CHECK(writer.flush());
  const std::string header_again = QUORL_TRY(source.header());
  const PageGeometry geometry_again = QUORL_TRY(source.geometry());
  // A hash and a file made from pages of two different states would be useless, so the bytes
  // counted, the geometry and the header must all match what the loop began with.
  if (written != geometry.image_length() || geometry_again != geometry || header_again != header)
    return fail(connection.reason("rebuilt index changed during page export"));
  return {};
}

Result<ExportedImage> write_index_image(const sql::Connection& connection, std::string_view output_path,
                                        unix_fs::File& output) {
  // Outside autocommit a transaction is still open, and the image could hold changes that are
  // later rolled back.
  if (!connection.autocommit()) return fail(connection.reason("rebuilt index must be committed before export"));
  SerializedImage image = QUORL_TRY(SerializedImage::capture(connection));
  digest::Hasher hasher = index_stamp::image_hasher();
  QUORL_CHECK(copy_pages(connection, image, output, output_path, &hasher));
  // By now copy_pages has flushed its last run and joined any hashing thread, so the hasher has
  // taken in the whole image and can be finished.
  const PageGeometry geometry = QUORL_TRY(image.geometry());
  return ExportedImage{hasher.finish(), geometry.image_length()};
}

Result<ExportedImage> written_index_image(const sql::Connection& connection, const PageGeometry& geometry,
                                          std::string_view output_path, const unix_fs::File& output) {
  auto status = output.stat();
  if (!status) return fail(error::Error::io("inspect rebuilt index", std::string(output_path), std::move(status).error()));
  // The cheap checks come first: a file of the wrong length or with the wrong header is refused
  // before the whole of it is read for the digest.
  if (static_cast<std::uint64_t>(status->st_size) != geometry.image_length())
    return fail(connection.reason("rebuilt index header does not describe the committed page image"));
  std::string header(kHeaderLength, '\0');
  auto read = output.pread(header, 0);
  if (!read) return fail(error::Error::io("read rebuilt index", std::string(output_path), std::move(read).error()));
  // A short read is refused as well, because the rest of the buffer would still be the zeros it
  // was filled with.
  if (*read != header.size() || !PageGeometry::matches_header(geometry.page_size(), geometry.page_count(), header))
    return fail(connection.reason("rebuilt index header does not describe the committed page image"));
  const std::optional<digest::Digest> digest = index_stamp::image_digest_of(output, geometry.image_length());
  if (!digest) return fail(connection.reason("rebuilt index cannot be read back whole"));
  return ExportedImage{*digest, geometry.image_length()};
}

}  // namespace quorl::ledger::index_image
