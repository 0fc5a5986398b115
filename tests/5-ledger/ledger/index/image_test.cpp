// The image export: the header check, the page copy's proofs over a
// serialized image and over sources that lie about it, and the exported file
// as the database it was built from.
#include "ledger/index/image.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ledger/index/build.hpp"
#include "ledger/index/index_fixture.hpp"
#include "ledger/index/stamp.hpp"
#include "support/bytes.hpp"
#include "support/result.hpp"
#include "support/temp_dir.hpp"

namespace quorl::ledger::index_image {
namespace {
namespace image_test {

using quorl::test::be16;
using quorl::test::be32;
using quorl::test::outcome;

// Exports a small index database built by the fixture and checks the file against SQLite's own
// serialization of the same database. The page copy reads through a `PageSource`, which lets the
// tests put a wrapper around a real image and falsify one answer at a time: a page, the header
// read again, or the geometry. Each falsehood must produce its own error, while pages that merely
// sit elsewhere in memory must copy normally. The remaining tests cover header matching, an open
// transaction, failed writes and the digest of the bytes written.
constexpr std::string_view kControl = "/repo/.quorl";

// The path comes from the control directory given to the connection, not from the temporary
// directory where the output goes.
std::string corrupt(std::string_view reason) {
  return "query index at /repo/.quorl/index.db is corrupt or cannot be rebuilt: " + std::string(reason);
}

// A header of the given fields, the rest zero.
std::string header(std::uint16_t stored_page_size, std::uint32_t page_count, std::uint32_t change_counter,
                   std::uint32_t version_valid_for, std::string_view magic = kHeaderString) {
  // Each replacement below puts in as many bytes as it takes out, so the header keeps its length
  // and the later offsets stay right.
  std::string h(kHeaderLength, '\0');
  h.replace(0, magic.size(), magic);
  // These are the offsets of SQLite's file format, whose integers are big-endian: page size at 16,
  // change counter at 24, page count at 28 and version-valid-for at 92. The page count comes
  // before the change counter in the parameters but after it in the file.
  h.replace(16, 2, be16(stored_page_size));
  h.replace(24, 4, be32(change_counter));
  h.replace(28, 4, be32(page_count));
  h.replace(92, 4, be32(version_valid_for));
  return h;
}

TEST(PageGeometryHeader, MatchesExactlyTheDescribedImage) {
  struct Case {
    std::string name;
    std::string header;
    std::uint64_t page_size, page_count;
    bool matches;
  };
  // The page size field has 16 bits and cannot hold 65,536, which SQLite stores as 1; a stored 0
  // is not another spelling of it. SQLite regards the page count in the header as valid only if
  // the change counter equals version-valid-for, hence the refusal of 3 against 2. The short
  // header has 99 bytes, one fewer than the format's 100.
  const std::vector<Case> cases = {
      {"consistent", header(4096, 7, 3, 3), 4096, 7, true},
      {"65,536 stored as 1", header(1, 1, 9, 9), 65'536, 1, true},
      {"65,536 stored as 0", header(0, 1, 9, 9), 65'536, 1, false},
      {"other page size", header(1024, 7, 3, 3), 4096, 7, false},
      {"other page count", header(4096, 8, 3, 3), 4096, 7, false},
      {"change counter differs from version-valid-for", header(4096, 7, 3, 2), 4096, 7, false},
      {"wrong magic", header(4096, 7, 3, 3, std::string_view("SQLite format 4\0", 16)), 4096, 7, false},
      {"short", header(4096, 7, 3, 3).substr(0, 99), 4096, 7, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PageGeometry::matches_header(c.page_size, c.page_count, c.header), c.matches) << c.name;
}

// Holds a committed build database with its meta rows, a temporary directory for output, and the
// result of the last page copy.
class Export : public ::testing::Test {
 protected:
  // Uses EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
  // constructor. The connection must be in place before the statements are made from it.
  Export() {
    auto connection = index_writer::open_build_database(std::string(kControl));
    EXPECT_TRUE(connection) << connection.error().message();
    build_.emplace(std::move(*connection));
    index_writer::IndexInsertStatements statements(*build_);
    EXPECT_TRUE(write_meta_rows(statements, 5, test::kEmptyFingerprint));
  }

  // Removes the previous output first, so that bytes of an earlier case cannot be mistaken for
  // this one's. The file is read back even if the copy failed; the outcome is left in `last_`,
  // which is to be read after this call.
  std::string exported(PageSource& source) {
    std::filesystem::remove(dir_.path() + "/out.db");
    auto file = unix_fs::DirFd::open_ambient(dir_.path())->create_file("out.db", 0600);
    EXPECT_TRUE(file);
    last_ = copy_pages(*build_, source, *file, dir_.path() + "/out.db");
    return repository::test_support::read_file(dir_.path() + "/out.db");
  }

  std::string serialized_copy() const {
    sqlite3_int64 size = 0;
    // With flags of 0, SQLite allocates the returned image and the caller owns it, so it is copied
    // into a string and freed here. It bypasses the export code, which makes it an independent
    // reference.
    unsigned char* bytes = sqlite3_serialize(build_->handle(), "main", &size, 0);
    std::string image(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    sqlite3_free(bytes);
    return image;
  }

  // Optional because the connection is filled in within the constructor body, after the attempt to
  // open it has been checked.
  std::optional<sql::Connection> build_;
  quorl::test::TempDir dir_{"quorl-image"};
  Result<void> last_;
};

TEST_F(Export, WritesTheSerializedImageAsADatabaseOfTheSameContent) {
  auto file = unix_fs::DirFd::open_ambient(dir_.path())->create_file("index.db", 0600);
  ASSERT_TRUE(file);
  ASSERT_EQ(outcome(write_index_image(*build_, dir_.path() + "/index.db", *file)), "ok");
  const std::string written = repository::test_support::read_file(dir_.path() + "/index.db");
  // Equality of bytes proves the copy; the dump further down also proves that SQLite can open the
  // file and finds the same content.
  EXPECT_EQ(written, serialized_copy());
  EXPECT_EQ(written.size() % 4096, 0u);
  EXPECT_EQ(test::dump_file(dir_.path() + "/index.db"), test::dump_database(build_->handle()));
}

TEST_F(Export, AnOpenTransactionIsRefusedBeforeAnythingIsWritten) {
  // A deferred BEGIN changes no page, so it is the open transaction itself that must be refused.
  ASSERT_TRUE(build_->execute_batch("BEGIN DEFERRED"));
  auto file = unix_fs::DirFd::open_ambient(dir_.path())->create_file("index.db", 0600);
  ASSERT_TRUE(file);
  EXPECT_EQ(outcome(write_index_image(*build_, dir_.path() + "/index.db", *file)),
            corrupt("rebuilt index must be committed before export"));
  // The test created the file, so it exists, but nothing may have been written to it.
  EXPECT_EQ(repository::test_support::read_file(dir_.path() + "/index.db"), "");
}

TEST_F(Export, ASinglePageDatabaseExportsOnePage) {
  auto connection = sql::Connection::open(std::string(kControl), ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  ASSERT_TRUE(connection);
  // Being WITHOUT ROWID, the table keeps its text primary key in its own tree. An ordinary table
  // would need a further page for the key's index, giving three pages and not two.
  ASSERT_TRUE(connection->execute_batch("CREATE TABLE t (x TEXT PRIMARY KEY NOT NULL) STRICT, WITHOUT ROWID"));
  auto image = SerializedImage::capture(*connection);  // not a memdb: a copy
  ASSERT_TRUE(image);
  auto geometry = image->geometry();
  ASSERT_TRUE(geometry);
  // The schema page, and the table's root.
  EXPECT_EQ(geometry->page_count(), 2u);
  // A header that could not be read becomes an empty string, which is too short to match, so the
  // failure shows in the check below.
  std::string header_bytes = image->header().value_or("");
  EXPECT_TRUE(PageGeometry::matches_header(geometry->page_size(), geometry->page_count(), header_bytes));
}

// A source that hands out the serialized image's pages, altered on purpose.
class AlteredSource : public PageSource {
 public:
  // Takes ownership of the image. The pages handed out are views of bytes, so the source has to
  // outlive their use.
  explicit AlteredSource(SerializedImage image) : image_(std::move(image)) {}

  // The hooks do nothing by default, so a case sets just the one it needs. This one receives the
  // optional itself and can therefore drop a page as well as change it.
  std::function<void(std::uint64_t, std::optional<Page>&)> alter_page = [](std::uint64_t, std::optional<Page>&) {};
  // Alters what `header()` returns and not the header inside page 1, so the two can be made to
  // disagree.
  std::function<void(std::string&)> alter_second_header = [](std::string&) {};
  // The number is the count of earlier geometry calls, starting at 0, so a hook can answer
  // truthfully first and differently later.
  std::function<Result<PageGeometry>(Result<PageGeometry>, int)> alter_geometry =
      [](Result<PageGeometry> g, int) { return g; };

  Result<PageGeometry> geometry() override { return alter_geometry(image_.geometry(), geometry_calls_++); }
  Result<std::optional<Page>> page(std::uint64_t number) override {
    // A real read error returns from here, before the hook runs.
    std::optional<Page> page = QUORL_TRY(image_.page(number));
    alter_page(number, page);
    return page;
  }
  Result<std::string> header() override {
    std::string h = QUORL_TRY(image_.header());
    alter_second_header(h);
    return h;
  }

 private:
  SerializedImage image_;
  int geometry_calls_ = 0;
};

TEST_F(Export, TheCopyProvesEveryPageAndTheUnchangedImage) {
  const std::string image = serialized_copy();
  // Declared outside the hook because the pages keep views into these strings. At 4,096 bytes a
  // string's buffer is on the heap and stays put when the vector grows and moves the strings.
  std::vector<std::string> copies;  // pages that live apart from the image
  const std::uint64_t page_size = 4096;
  const std::uint64_t pages = image.size() / page_size;
  // The cases rename page 2 to 3 and drop the last page; with more than three pages these are all
  // distinct and page 2 is neither first nor last.
  ASSERT_GT(pages, 3u);
  // A corrupt page 1 whose header says something else.
  std::string bad_first = image.substr(0, page_size);
  // Overwrites the page count in the header: an image of 7 pages would claim 8. Magic and page
  // size remain right.
  bad_first.replace(28, 4, be32(static_cast<std::uint32_t>(pages + 1)));

  struct Case {
    std::string name;
    std::function<void(AlteredSource&)> alter;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unaltered", [](AlteredSource&) {}, "ok"},
      {"pages apart in memory",
       [&](AlteredSource& s) {
         // Each page gets its own buffer, so a copy that took the pages for one continuous run of
         // memory would write the wrong bytes.
         s.alter_page = [&](std::uint64_t, std::optional<Page>& p) {
           copies.emplace_back(p->bytes);
           p->bytes = copies.back();
         };
       },
       "ok"},
      {"missing page", [&](AlteredSource& s) {
         s.alter_page = [&](std::uint64_t n, std::optional<Page>& p) { if (n == pages) p.reset(); };
       }, corrupt("rebuilt index is missing a page")},
      {"page under another number", [](AlteredSource& s) {
         s.alter_page = [](std::uint64_t n, std::optional<Page>& p) { if (n == 2) p->number = 3; };
       }, corrupt("rebuilt index page number or length is inconsistent")},
      {"short page", [](AlteredSource& s) {
         s.alter_page = [](std::uint64_t n, std::optional<Page>& p) { if (n == 2) p->bytes.remove_suffix(1); };
       }, corrupt("rebuilt index page number or length is inconsistent")},
      {"header of another geometry", [&](AlteredSource& s) {
         s.alter_page = [&](std::uint64_t n, std::optional<Page>& p) { if (n == 1) p->bytes = bad_first; };
       }, corrupt("rebuilt index header does not describe the committed page image")},
      {"header changed during the copy", [](AlteredSource& s) {
         // Byte 24 is the highest byte of the big-endian change counter, so flipping its lowest
         // bit turns a counter of 3 into 16,777,219. Page 1 still carries the old value, which is
         // how the change is noticed.
         s.alter_second_header = [](std::string& h) { h[24] ^= 1; };
       }, corrupt("rebuilt index changed during page export")},
      {"geometry changed during the copy", [](AlteredSource& s) {
         // The first call gives the true geometry and later ones fail, so the error can appear
         // only if the geometry is asked for again. Its text must come through unchanged.
         s.alter_geometry = [](Result<PageGeometry> g, int call) -> Result<PageGeometry> {
           if (call == 0) return g;
           return fail(error::Error::index_corrupt("/repo/.quorl/index.db", "grown"));
         };
       }, corrupt("grown")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, since the source takes the image over.
    auto captured = SerializedImage::capture(*build_);
    ASSERT_TRUE(captured);
    AlteredSource source(std::move(*captured));
    c.alter(source);
    const std::string written = exported(source);
    EXPECT_EQ(outcome(last_), c.expected);
    // After a refusal the file may hold some of the pages, so its content is compared only for
    // copies that succeeded.
    if (c.expected == "ok") {
      EXPECT_EQ(written, image);
    }
  }
}

TEST_F(Export, AWriteFailureNamesTheOutput) {
  auto file = unix_fs::DirFd::open_ambient(dir_.path())->create_file("out.db", 0600);
  ASSERT_TRUE(file);
  // Writing to a descriptor opened for reading fails with error 9. The path passed along is one
  // the test never creates, which shows that it only labels the message while the bytes go through
  // the descriptor.
  auto read_only = unix_fs::DirFd::open_ambient(dir_.path())->open_regular("out.db");
  ASSERT_TRUE(read_only);
  EXPECT_EQ(outcome(write_index_image(*build_, "/somewhere/out.db", *read_only), "IO_ERROR"),
            "I/O failure while attempting to write rebuilt index /somewhere/out.db: Bad file descriptor (os error 9)");
}

// The digest a stamp takes is that of the very bytes written, for an image
// small enough to hash before its write and for one hashed beside it; a
// failed write of either is reported as such.
TEST_F(Export, TheDigestIsOfTheBytesWrittenWhateverTheImageSize) {
  // 6 << 20 is 6,291,456 bytes. The filler goes into the same build database outside an explicit
  // transaction, so it is committed by the time of the export.
  for (const int blob_bytes : {0, 6 << 20}) {
    SCOPED_TRACE(std::to_string(blob_bytes) + " bytes more");
    if (blob_bytes > 0) {
      ASSERT_TRUE(build_->execute_batch("CREATE TABLE filler(b BLOB); INSERT INTO filler VALUES (zeroblob(" +
                                        std::to_string(blob_bytes) + "));"));
    }
    std::filesystem::remove(dir_.path() + "/index.db");
    auto file = unix_fs::DirFd::open_ambient(dir_.path())->create_file("index.db", 0600);
    ASSERT_TRUE(file);
    const Result<ExportedImage> image = write_index_image(*build_, dir_.path() + "/index.db", *file);
    ASSERT_EQ(outcome(image), "ok");
    const std::string written = repository::test_support::read_file(dir_.path() + "/index.db");
    EXPECT_GT(written.size(), static_cast<std::size_t>(blob_bytes));
    EXPECT_EQ(image->length, written.size());
    // Hashes the file as read back from disk, so a digest taken of anything but the written bytes
    // would differ.
    EXPECT_EQ(image->digest, index_stamp::image_hasher().update(written).finish());

    auto read_only = unix_fs::DirFd::open_ambient(dir_.path())->open_regular("index.db");
    ASSERT_TRUE(read_only);
    EXPECT_EQ(outcome(write_index_image(*build_, "/somewhere/out.db", *read_only), "IO_ERROR"),
              "I/O failure while attempting to write rebuilt index /somewhere/out.db: Bad file descriptor (os error "
              "9)");
  }
}

}  // namespace image_test
}  // namespace
}  // namespace quorl::ledger::index_image
