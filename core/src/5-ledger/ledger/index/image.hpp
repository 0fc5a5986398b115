// ledger::index_image: the committed build database as the bytes of a
// database file, written page by page into the staging file.
//
// The image is read through a PageSource and proven while it is copied: each
// page present once, with its own number and the page size as its length;
// page 1 beginning with a header that describes exactly the geometry being
// copied; and the geometry and header unchanged at the end of the copy.
// SQLite's file header fields consulted (big-endian):
//   offset  0  16  "SQLite format 3" and one zero byte
//   offset 16   2  page size; 1 means 65,536
//   offset 24   4  file change counter      } equal in a committed image
//   offset 92   4  version-valid-for number }
//   offset 28   4  database size in pages
//
// A database built in the staging file itself (staging_vfs.hpp) is not
// copied: written_index_image proves the same of the file as written and
// takes its digest from the file.
//
// The only source here is the serialized image of a memdb database
// (sqlite3_serialize without a copy): this system's SQLite has no
// sqlite_dbpage table, and the copy loop does not depend on where the pages
// come from. The function writes only; syncing, naming and publishing the
// file are the installer's (install.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "ledger/index/sqlite.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger::index_image {

inline constexpr std::size_t kHeaderLength = 100;
inline constexpr std::string_view kHeaderString{"SQLite format 3\0", 16};

// The geometry of one image: page size a power of two in 512..65,536, page
// count in 1..4,294,967,294, length their product. Only read() makes one.
class PageGeometry {
 public:
  // PRAGMA main.page_size and main.page_count of the connection.
  static Result<PageGeometry> read(const sql::Connection& connection);
  // True when `header` (the first 100 bytes of page 1) holds the header
  // string, this page size and page count, and equal change counter and
  // version-valid-for number.
  static bool matches_header(std::uint64_t page_size, std::uint64_t page_count, std::string_view header);

  std::uint64_t page_size() const { return page_size_; }
  std::uint64_t page_count() const { return page_count_; }
  std::uint64_t image_length() const { return page_size_ * page_count_; }

  friend bool operator==(const PageGeometry&, const PageGeometry&) = default;

 private:
  PageGeometry(std::uint64_t page_size, std::uint64_t page_count) : page_size_(page_size), page_count_(page_count) {}

  std::uint64_t page_size_;
  std::uint64_t page_count_;
};

// One page as a source holds it.
struct Page {
  std::uint64_t number;
  std::string_view bytes;  // valid as long as the source
};

// Where the pages of a committed image come from.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // The geometry of the image as it stands now.
  virtual Result<PageGeometry> geometry() = 0;
  // Page `number` (1-based), or none when the image has no such page. Pages
  // that lie next to each other in memory are written with one call.
  virtual Result<std::optional<Page>> page(std::uint64_t number) = 0;
  // The first 100 bytes of page 1, read again.
  virtual Result<std::string> header() = 0;
};

// The serialized main database of a connection, in place when the database
// is a memdb (no copy) and copied otherwise. The connection must not change
// while the source is alive.
class SerializedImage final : public PageSource {
 public:
  static Result<SerializedImage> capture(const sql::Connection& connection);
  SerializedImage(SerializedImage&& other) noexcept;
  SerializedImage& operator=(SerializedImage&&) = delete;
  ~SerializedImage() override;

  Result<PageGeometry> geometry() override;
  Result<std::optional<Page>> page(std::uint64_t number) override;
  Result<std::string> header() override;

 private:
  SerializedImage(const sql::Connection& connection, unsigned char* bytes, std::uint64_t length, bool owned)
      : connection_(connection), bytes_(bytes), length_(length), owned_(owned) {}

  const sql::Connection& connection_;
  unsigned char* bytes_;
  std::uint64_t length_;
  std::uint64_t page_size_ = 0;
  bool owned_;
};

// Copies every page of `source` into `output` (whose path `output_path`
// names a write failure), proving the image as described above. With
// `hasher`, every byte written is fed to it in file order.
Result<void> copy_pages(const sql::Connection& connection, PageSource& source, unix_fs::File& output,
                        std::string_view output_path, digest::Hasher* hasher = nullptr);

// What an export wrote: the image digest of the index stamp (stamp.hpp)
// over exactly the bytes written, and their number.
struct ExportedImage {
  digest::Digest digest;
  std::uint64_t length = 0;
};

// Exports the main database of `connection`, which must be committed, into
// `output`.
Result<ExportedImage> write_index_image(const sql::Connection& connection, std::string_view output_path,
                                        unix_fs::File& output);

// What a database built in its output file itself wrote there: proven the
// committed image of `geometry` (the connection's, read after its COMMIT),
// the file exactly that long and its header describing it, then hashed as
// the file holds it. `output_path` names a read failure.
Result<ExportedImage> written_index_image(const sql::Connection& connection, const PageGeometry& geometry,
                                          std::string_view output_path, const unix_fs::File& output);

}  // namespace quorl::ledger::index_image
