#include "ledger/load/replay_checkpoint.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "base/canonical.hpp"
#include "base/proved_cursor.hpp"
#include "base/process_memory.hpp"
#include "base/unfilled_string.hpp"
#include "base/thread_pool.hpp"
#include "repository/paths.hpp"
#include "unix_fs/publish.hpp"
#include "unix_fs/write_at.hpp"

namespace quorl::ledger::replay_checkpoint {

namespace {

constexpr std::string_view kProgramVersion = QUORL_PROGRAM_VERSION;
constexpr std::string_view kProjectionDomain = "quorl:replay-checkpoint:projection:v1";
constexpr std::string_view kBodyDomain = "quorl:replay-checkpoint:page-table:v1";
constexpr std::string_view kHeaderDomain = "quorl:replay-checkpoint:header:v1";
constexpr std::string_view kGroupDomain = "quorl:replay-checkpoint:group:v1";
constexpr std::string_view kPageDomain = "quorl:replay-checkpoint:page-key:v1";
constexpr std::string_view kMarkerDomain = "quorl:replay-checkpoint:format-marker:v1";
constexpr std::string_view kDefinitionsDomain = "quorl:replay-checkpoint:definitions:v1";
constexpr std::string_view kAncestryDomain = "quorl:replay-checkpoint:ancestry:v1";
constexpr std::string_view kBlobFramesDomain = "quorl:replay-checkpoint:blob-frames:v1";
// The smallest frame: its header and trailer around an empty payload.
constexpr std::uint64_t kSmallestFrame = 64;
constexpr std::size_t kMaxMarkerBytes = 64;
// The bytes of the checkpoint one thread reads at a time: a huge page.
constexpr std::size_t kReadSlice = std::size_t{2} << 20;

using Cursor = base::ProvedCursor;

// A file's identity, as every derived file lays it out (unix_fs/identity.hpp).
unix_fs::FileIdentity take_identity(Cursor& in) { return unix_fs::identity_from(in.raw(unix_fs::kIdentityLength)); }

digest::Digest group_digest(std::uint8_t shard, std::string_view entries) {
  return digest::Hasher::with_domain(kGroupDomain).u8(shard).update(entries).finish();
}

// Where the groups begin in the file.
constexpr std::uint64_t kGroupsAt = kHeaderLength;

}  // namespace

const digest::Digest& projection_tag() {
  static const digest::Digest tag = [] {
    return digest::Hasher::with_domain(kProjectionDomain)
        .u32(static_cast<std::uint32_t>(kProgramVersion.size()))
        .update(kProgramVersion)
        .u32(kReplayRevision)
        .finish();
  }();
  return tag;
}

digest::Digest page_key(std::uint64_t page) { return digest::Hasher::with_domain(kPageDomain).u64(page).finish(); }

digest::Digest page_digest(std::uint64_t page, std::string_view bytes, digest::PageUnits* units) {
  if (bytes.size() != kPageLength) return digest::keyed_hash(page_key(page), bytes);
  digest::PageUnits scratch;
  return digest::keyed_page_digest(page_key(page), bytes.data(), units != nullptr ? *units : scratch);
}

namespace {

// The body digest of the page digests `pages`, laid out as the table holds
// them: hashed whole, its chunks side by side, rather than fed 32 bytes at
// a time (at a million Events the table is some 10,000 digests, which every
// load proves).
digest::Digest digest_of_pages(const std::vector<digest::Digest>& pages) {
  static_assert(sizeof(digest::Digest) == kPageDigestLength);
  return digest::domain_hash(kBodyDomain, std::string_view(reinterpret_cast<const char*>(pages.data()),
                                                           pages.size() * kPageDigestLength));
}

}  // namespace

namespace {

// The digests of the pages `bytes` holds, the first of them page `first`
// of the body (every page whole but perhaps the last), appended to `pages`,
// and the whole ones' units to `units`.
void append_page_digests(std::string_view bytes, std::uint64_t first, std::vector<digest::Digest>& pages,
                         std::vector<digest::PageUnits>& units) {
  const std::size_t from = pages.size();
  const std::size_t units_from = units.size();
  pages.resize(from + static_cast<std::size_t>(pages_of(bytes.size())));
  units.resize(units_from + static_cast<std::size_t>(whole_pages_of(bytes.size())));
  thread_pool::run(pages.size() - from, [&](std::size_t page) {
    pages[from + page] = page_digest(first + page, bytes.substr(page * kPageLength, kPageLength),
                                     units_from + page < units.size() ? &units[units_from + page] : nullptr);
  }, 16);
}

}  // namespace

std::vector<digest::Digest> page_digests(std::string_view body) {
  std::vector<digest::Digest> pages;
  std::vector<digest::PageUnits> units;
  append_page_digests(body, 0, pages, units);
  return pages;
}

std::vector<digest::PageUnits> page_units(std::string_view body) {
  std::vector<digest::Digest> pages;
  std::vector<digest::PageUnits> units;
  append_page_digests(body, 0, pages, units);
  return units;
}

digest::Digest body_digest(std::string_view body) { return digest_of_pages(page_digests(body)); }

void cover_body(Header& header, std::string_view body) {
  header.body_length = body.size();
  header.pages.clear();
  header.units.clear();
  append_page_digests(body, 0, header.pages, header.units);
  header.body_digest = digest_of_pages(header.pages);
}

namespace {

using PutRun = std::function<bool(std::uint64_t, std::string_view)>;

// The covered Events laid out as the file holds them, group after group
// from kGroupsAt on, each group hashed for the table as it closes, handed
// to `put` in runs of whole groups, each run at most `window` bytes but
// where one group alone is longer. A writer of a million covered Events
// holds one run, never the whole of them (about 90 MB).
class GroupLayout {
 public:
  GroupLayout(std::size_t window, const PutRun& put) : window_(window), put_(put) {
    run_.reserve(std::min<std::size_t>(window_, std::size_t{1} << 20));
  }

  // The next covered Event, strictly above the one before; false when it
  // is not, or a run cannot be handed out.
  bool add(const CoveredEvent& event) {
    if (count_ != 0 && !(last_ < event.digest)) return false;
    while (shard_ < event.digest[0])
      if (!close_group()) return false;
    run_.raw(event.digest);
    put_identity(run_, event.identity);
    run_.u64(event.canonical_length);
    ++table_[shard_].count;
    last_ = event.digest;
    ++count_;
    return true;
  }

  // Closes every group left, empty ones too, and hands out the last run.
  bool finish() {
    while (shard_ < kGroupCount)
      if (!close_group()) return false;
    return hand_out();
  }

  std::size_t count() const { return count_; }
  const GroupTable& table() const { return table_; }

 private:
  bool close_group() {
    table_[shard_].digest = group_digest(static_cast<std::uint8_t>(shard_), std::string_view(run_.data()).substr(from_));
    ++shard_;
    if (run_.size() >= window_ && !hand_out()) return false;
    from_ = run_.size();
    return true;
  }

  bool hand_out() {
    if (run_.size() != 0) {
      if (!put_(at_, run_.data())) return false;
      at_ += run_.size();
      run_.clear();
    }
    from_ = 0;
    return true;
  }

  std::size_t window_;
  const PutRun& put_;
  canonical::Writer run_;
  std::uint64_t at_ = kGroupsAt;
  // Where the open group begins in the run.
  std::size_t from_ = 0;
  std::size_t shard_ = 0;
  std::size_t count_ = 0;
  id::Digest last_{};
  GroupTable table_{};
};

// The table of pages, handed to `put` from `at` on in runs of at most
// `window` bytes.
bool put_pages(const std::vector<digest::Digest>& pages, std::uint64_t at, std::size_t window, const PutRun& put) {
  canonical::Writer run;
  run.reserve(std::min(window, pages.size() * kPageDigestLength));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    run.raw(pages[i]);
    if (run.size() >= window || i + 1 == pages.size()) {
      if (!put(at, run.data())) return false;
      at += run.size();
      run.clear();
    }
  }
  return true;
}

// The table of units, handed to `put` from `at` on in runs of at most
// `window` bytes.
bool put_units(const std::vector<digest::PageUnits>& units, std::uint64_t at, std::size_t window, const PutRun& put) {
  canonical::Writer run;
  run.reserve(std::min(window, units.size() * kUnitEntryLength));
  for (std::size_t i = 0; i < units.size(); ++i) {
    for (const digest::Digest& unit : units[i]) run.raw(unit);
    if (run.size() >= window || i + 1 == units.size()) {
      if (!put(at, run.data())) return false;
      at += run.size();
      run.clear();
    }
  }
  return true;
}

// The file's first kHeaderLength bytes: the fixed fields of `header` for
// `count` covered Events and the table of their groups, sealed.
std::string fixed_header(const Header& header, std::size_t count, const GroupTable& table) {
  canonical::Writer fixed;
  fixed.reserve(kHeaderLength);
  fixed.raw(kMagic)
      .u32(header.layout_version)
      .raw(header.projection_tag)
      .u32(header.repository_format)
      .raw(header.marker_digest)
      .u64(count)
      .raw(header.event_set_fingerprint)
      .u64(header.body_length)
      .raw(header.body_digest);
  for (const Group& group : table) fixed.u64(group.count).raw(group.digest);
  const digest::Digest sealed = digest::domain_hash(kHeaderDomain, fixed.data());
  fixed.raw(sealed);
  return std::move(fixed).take();
}

}  // namespace

std::string encode_header(const Header& header) {
  std::string bytes(kHeaderLength, '\0');
  bytes.reserve(kHeaderLength + header.events.size() * kCoveredEventLength + header.pages.size() * kPageDigestLength +
                header.units.size() * kUnitEntryLength);
  const PutRun append = [&](std::uint64_t, std::string_view run) {
    bytes.append(run);
    return true;
  };
  GroupLayout groups(kWriteWindow, append);
  for (const CoveredEvent& event : header.events) (void)groups.add(event);
  (void)groups.finish();
  (void)put_pages(header.pages, bytes.size(), kWriteWindow, append);
  (void)put_units(header.units, bytes.size(), kWriteWindow, append);
  const std::string fixed = fixed_header(header, header.events.size(), groups.table());
  std::memcpy(bytes.data(), fixed.data(), kHeaderLength);
  return bytes;
}

namespace {

// The header from its first kHeaderLength bytes `head` in a file of
// `file_size` bytes: its fields, its table, its digest proved, and every
// length proved against that size; `body` left empty.
std::optional<Parsed> parse_fixed_of(std::string_view head, std::uint64_t file_size) {
  if (file_size < kHeaderLength || head.size() < kHeaderLength) return std::nullopt;
  // The magic, the layout version and N, read as a caller of the first
  // bytes alone reads them.
  const std::optional<std::uint64_t> declared = covered_count_of(head);
  if (!declared) return std::nullopt;
  const std::uint64_t count = *declared;
  Cursor in(head.substr(kMagic.size() + 4, kHeaderLength - kMagic.size() - 4));
  Parsed parsed;
  Header& header = parsed.header;
  header.projection_tag = in.array<32>();
  header.repository_format = in.u32();
  header.marker_digest = in.array<32>();
  (void)in.u64();  // N
  header.event_set_fingerprint = in.array<32>();
  header.body_length = in.u64();
  header.body_digest = in.array<32>();
  std::uint64_t counted = 0;
  for (Group& group : parsed.groups) {
    group.count = in.u64();
    group.digest = in.array<32>();
    // No count can pass N without the sum passing it first.
    if (group.count > count - counted) return std::nullopt;
    counted += group.count;
  }
  if (counted != count) return std::nullopt;
  parsed.seal = in.array<32>();
  if (parsed.seal != digest::domain_hash(kHeaderDomain, head.substr(0, kHeaderLength - kHeaderDigestLength)))
    return std::nullopt;
  // Every length is checked against the bytes there before anything is
  // sized by it.
  const std::uint64_t room = file_size - kHeaderLength;
  if (count > room / kCoveredEventLength) return std::nullopt;
  parsed.covered_count = static_cast<std::size_t>(count);
  const std::uint64_t rest = room - std::uint64_t{parsed.covered_count} * kCoveredEventLength;
  if (header.body_length > rest || rest - header.body_length != pages_of(header.body_length) * kPageDigestLength +
                                                                    whole_pages_of(header.body_length) * kUnitEntryLength)
    return std::nullopt;
  return parsed;
}

// Where the table of pages begins, the table of units, and the body.
std::uint64_t pages_at_of(const Parsed& parsed) {
  return kHeaderLength + std::uint64_t{parsed.covered_count} * kCoveredEventLength;
}
std::uint64_t units_at_of(const Parsed& parsed) {
  return pages_at_of(parsed) + pages_of(parsed.header.body_length) * kPageDigestLength;
}
std::uint64_t header_length_of(const Parsed& parsed) {
  return units_at_of(parsed) + whole_pages_of(parsed.header.body_length) * kUnitEntryLength;
}

}  // namespace

bool take_group(std::string_view entries, std::uint8_t shard, const Group& group, std::vector<CoveredEvent>& events) {
  if (entries.size() / kCoveredEventLength != group.count || entries.size() % kCoveredEventLength != 0 ||
      group_digest(shard, entries) != group.digest)
    return false;
  Cursor in(entries);
  const std::size_t start = events.size();
  for (std::uint64_t i = 0; i < group.count; ++i) {
    CoveredEvent event;
    event.digest = in.array<32>();
    event.identity = take_identity(in);
    event.canonical_length = in.u64();
    if (event.digest[0] != shard || (events.size() > start && !(events.back().digest < event.digest))) return false;
    events.push_back(event);
  }
  return true;
}

bool take_pages(std::string_view table, Header& header) {
  const std::uint64_t count = pages_of(header.body_length);
  if (table.size() % kPageDigestLength != 0 || table.size() / kPageDigestLength != count) return false;
  std::vector<digest::Digest> pages(static_cast<std::size_t>(count));
  for (std::size_t page = 0; page < pages.size(); ++page)
    std::memcpy(pages[page].data(), table.data() + page * kPageDigestLength, kPageDigestLength);
  if (digest_of_pages(pages) != header.body_digest) return false;
  header.pages = std::move(pages);
  return true;
}

std::optional<Parsed> parse_fixed(std::string_view bytes) {
  std::optional<Parsed> parsed = parse_fixed_of(bytes.substr(0, kHeaderLength), bytes.size());
  if (parsed) parsed->body = bytes.substr(header_length_of(*parsed));
  return parsed;
}

bool parse_covered(std::string_view bytes, Parsed& parsed) {
  Header& header = parsed.header;
  header.events.clear();
  header.events.reserve(parsed.covered_count);
  std::uint64_t at = kGroupsAt;
  for (std::size_t shard = 0; shard < kGroupCount; ++shard) {
    const Group& group = parsed.groups[shard];
    const std::size_t length = static_cast<std::size_t>(group.count) * kCoveredEventLength;
    if (!take_group(bytes.substr(at, length), static_cast<std::uint8_t>(shard), group, header.events)) return false;
    at += length;
  }
  const std::uint64_t table = pages_at_of(parsed);
  const std::uint64_t units_at = units_at_of(parsed);
  if (!take_pages(bytes.substr(table, units_at - table), header)) return false;
  // The units as they lie: each whole page's are proved by its digest
  // where they are used (PagedBody).
  header.units.assign(static_cast<std::size_t>(whole_pages_of(header.body_length)), digest::PageUnits{});
  for (std::size_t page = 0; page < header.units.size(); ++page)
    for (std::size_t u = 0; u < digest::kPageUnits; ++u)
      std::memcpy(header.units[page][u].data(), bytes.data() + units_at + page * kUnitEntryLength + u * 32, 32);
  return true;
}

std::optional<Parsed> parse(std::string_view bytes) {
  std::optional<Parsed> parsed = parse_fixed(bytes);
  if (!parsed || !parse_covered(bytes, *parsed)) return std::nullopt;
  return parsed;
}

std::optional<digest::Digest> marker_digest(const unix_fs::DirFd& control_dir) {
  auto file = control_dir.open_regular(repository::kFormatFileName);
  if (!file) return std::nullopt;
  auto bytes = file->read_up_to(kMaxMarkerBytes + 1);
  if (!bytes || bytes->size() > kMaxMarkerBytes) return std::nullopt;
  return digest::domain_hash(kMarkerDomain, *bytes);
}

namespace {

// `length` bytes of `file` from `offset` into `into`, all of them or false.
// A span of megabytes is read a slice per thread of the pool: one read
// fills its buffer a page fault at a time on one thread, while the threads
// take the faults side by side.
bool read_whole(const unix_fs::File& file, char* into, std::size_t length, std::uint64_t offset) {
  const std::size_t slices = (length + kReadSlice - 1) / kReadSlice;
  if (slices < 2) {
    for (std::size_t at = 0; at < length;) {
      auto read = file.pread(std::span<char>(into + at, length - at), offset + at);
      if (!read || *read == 0) return false;
      at += *read;
    }
    return true;
  }
  std::vector<char> whole(slices, 0);
  thread_pool::run(slices, [&](std::size_t slice) {
    const std::size_t at = slice * kReadSlice;
    const std::size_t part = std::min(kReadSlice, length - at);
    auto read = file.pread(std::span<char>(into + at, part), offset + at);
    whole[slice] = read && *read == part;
  });
  return std::find(whole.begin(), whole.end(), 0) == whole.end();
}

// Whether nothing lies in `file` at `size` or past it.
bool ends_at(const unix_fs::File& file, std::uint64_t size) {
  char past = 0;
  auto beyond = file.pread(std::span<char>(&past, 1), size);
  return beyond && *beyond == 0;
}

}  // namespace

std::optional<std::string> read_file(const unix_fs::DirFd& control_dir) {
  auto opened = control_dir.open_regular_with_status(kFileName);
  if (!opened) return std::nullopt;
  const auto size = static_cast<std::size_t>(opened->status.st_size);
  if (size < 2 * kReadSlice) {
    auto bytes = opened->file.read_up_to(size + 1, size);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return std::move(*bytes);
  }
  // The file is whole when every slice is read whole and nothing lies past
  // the size its status gave, as when it is read in one go.
  std::string bytes = base::unfilled_string(size);
  process_memory::huge_page_advice(bytes.data(), size);
  if (!read_whole(opened->file, bytes.data(), size, 0) || !ends_at(opened->file, size)) return std::nullopt;
  return bytes;
}

std::unique_ptr<StreamedCheckpoint> StreamedCheckpoint::open(const unix_fs::DirFd& control_dir) {
  auto opened = control_dir.open_regular_with_status(kFileName);
  if (!opened) return nullptr;
  const auto file_size = static_cast<std::uint64_t>(opened->status.st_size);
  // About 10 KiB, read and proved whole before anything else.
  std::string head = base::unfilled_string(kHeaderLength);
  if (file_size < kHeaderLength || !read_whole(opened->file, head.data(), kHeaderLength, 0)) return nullptr;
  std::optional<Parsed> parsed = parse_fixed_of(head, file_size);
  if (!parsed) return nullptr;
  // Then the table of pages, proved by the body digest the header seals
  // (the table of units is read a page's entry at a time, where a page is
  // read in part).
  const std::uint64_t table_at = pages_at_of(*parsed);
  const auto table_length = static_cast<std::size_t>(units_at_of(*parsed) - table_at);
  std::string table = base::unfilled_string(table_length);
  if (!read_whole(opened->file, table.data(), table_length, table_at) || !take_pages(table, parsed->header))
    return nullptr;
  return std::unique_ptr<StreamedCheckpoint>(new StreamedCheckpoint(
      std::make_shared<const unix_fs::File>(std::move(opened->file)), opened->status, std::move(*parsed)));
}

StreamedCheckpoint::StreamedCheckpoint(std::shared_ptr<const unix_fs::File> file, const struct stat& status,
                                       Parsed parsed)
    : file_(std::move(file)),
      identity_(unix_fs::FileIdentity::of(status)),
      file_size_(static_cast<std::uint64_t>(status.st_size)),
      parsed_(std::move(parsed)) {
  body_ = std::make_shared<const PagedBody>(file_, header_length_of(parsed_), parsed_.header.body_length,
                                            parsed_.header.pages, units_at_of(parsed_));
}

StreamedCheckpoint::~StreamedCheckpoint() = default;

std::shared_ptr<const CoveredGroups> StreamedCheckpoint::covered_groups(
    std::shared_ptr<const AscendingIds> ids) const {
  return CoveredGroups::of_file(file_, parsed_.groups, parsed_.seal, std::move(ids));
}

std::uint64_t StreamedCheckpoint::size() const { return parsed_.header.body_length; }

std::uint64_t StreamedCheckpoint::window() const { return kBodyWindow; }

std::pair<std::uint64_t, std::uint64_t> StreamedCheckpoint::kept_pages(std::uint64_t first,
                                                                        std::uint64_t count) const {
  if (buffer_pages_ == 0 || first < buffer_first_ || first >= buffer_first_ + buffer_pages_) return {0, 0};
  const std::uint64_t from = first - buffer_first_;
  return {from, std::min(count, buffer_pages_ - from)};
}

std::optional<std::string_view> StreamedCheckpoint::next(std::size_t length) {
  const std::uint64_t body_length = parsed_.header.body_length;
  // Nothing to read, and the window read ahead (if any) left for the call
  // that asks for it.
  given_ = 0;
  if (length == 0) return std::string_view();
  if (ahead_pending_) {
    ahead_.join();
    ahead_pending_ = false;
    // The window read ahead is the one asked for: its pages are those the
    // read below would have read (the kept ones copied from the buffer),
    // and a failure among them is its failure.
    if (ahead_at_ == at_ && ahead_length_ == length) {
      std::swap(buffer_, ahead_buffer_);
      buffer_first_ = ahead_first_;
      buffer_pages_ = ahead_read_ ? ahead_pages_ : 0;
      if (!ahead_read_) return std::nullopt;
      const std::string_view window(buffer_.data() + (at_ - buffer_first_ * kPageLength), length);
      at_ += length;
      given_ = length;
      return window;
    }
  }
  if (length > body_length - at_) return std::nullopt;
  const std::uint64_t first = at_ / kPageLength;
  const std::uint64_t last = (at_ + length - 1) / kPageLength;
  const std::uint64_t count = last - first + 1;
  // The pages already in the buffer (the last one the window before ended
  // in, or every one for a small window inside it) are not read again.
  const auto [kept_from, kept] = kept_pages(first, count);
  const auto needed = static_cast<std::size_t>(count * kPageLength);
  if (needed > buffer_.size()) {
    std::string grown = base::unfilled_string(needed);
    process_memory::huge_page_advice(grown.data(), needed);
    if (kept != 0) std::memcpy(grown.data(), buffer_.data() + kept_from * kPageLength, kept * kPageLength);
    buffer_ = std::move(grown);
  } else if (kept != 0 && kept_from != 0) {
    std::memmove(buffer_.data(), buffer_.data() + kept_from * kPageLength, kept * kPageLength);
  }
  buffer_first_ = first;
  buffer_pages_ = kept;
  if (kept < count && !body_->read_pages(first + kept, count - kept, buffer_.data() + kept * kPageLength)) {
    buffer_pages_ = 0;
    return std::nullopt;
  }
  buffer_pages_ = count;
  const std::string_view window(buffer_.data() + (at_ - first * kPageLength), length);
  at_ += length;
  given_ = length;
  return window;
}

void StreamedCheckpoint::read_ahead(std::uint64_t at, std::size_t length) {
  if (ahead_pending_) {
    ahead_.join();
    ahead_pending_ = false;
  }
  const std::uint64_t body_length = parsed_.header.body_length;
  if (length == 0 || at < at_ || at > body_length || length > body_length - at ||
      thread_pool::available_threads() < 2)
    return;
  const std::uint64_t first = at / kPageLength;
  const std::uint64_t count = (at + length - 1) / kPageLength - first + 1;
  // The pages of the buffer the window starts in are copied, not read
  // again, as next() keeps them.
  const auto [kept_from, kept] = kept_pages(first, count);
  // A page or less left to read is read when asked: a helper would cost
  // about as much as it spares.
  if (count - kept < 2) return;
  const auto needed = static_cast<std::size_t>(count * kPageLength);
  if (needed > ahead_buffer_.size()) {
    ahead_buffer_ = base::unfilled_string(needed);
    process_memory::huge_page_advice(ahead_buffer_.data(), needed);
  }
  ahead_at_ = at;
  ahead_length_ = length;
  ahead_first_ = first;
  ahead_pages_ = count;
  ahead_read_ = false;
  // The caller reads the buffer meanwhile, and writes neither buffer
  // before next() has joined the helper.
  ahead_ = thread_pool::try_start_helper([this, first, count, kept, kept_from] {
    if (kept != 0) std::memcpy(ahead_buffer_.data(), buffer_.data() + kept_from * kPageLength, kept * kPageLength);
    ahead_read_ = kept == count || body_->read_pages(first + kept, count - kept, ahead_buffer_.data() + kept * kPageLength);
  });
  ahead_pending_ = ahead_.joinable();
}

bool StreamedCheckpoint::skip(std::size_t length) {
  if (length > parsed_.header.body_length - at_) return false;
  at_ += length;
  given_ = 0;
  return true;
}

// The bytes given back lie in the buffer still (next() handed them out of
// it and nothing has replaced it since), so the next call finds their pages
// kept and reads nothing again.
bool StreamedCheckpoint::give_back(std::size_t length) {
  if (length > given_) return false;
  at_ -= length;
  given_ -= length;
  return true;
}

namespace {
std::atomic<bool> g_event_ids_rehashed{false};
}  // namespace

void set_event_ids_rehashed(bool rehashed) { g_event_ids_rehashed.store(rehashed, std::memory_order_relaxed); }

bool StreamedCheckpoint::digest_proves_event_ids() const {
  return !g_event_ids_rehashed.load(std::memory_order_relaxed);
}

bool StreamedCheckpoint::body_proved() {
  return at_ == parsed_.header.body_length && ends_at(*file_, file_size_);
}

PagedBody::PagedBody(std::shared_ptr<const unix_fs::File> file, std::uint64_t body_at, std::uint64_t body_length,
                     std::vector<digest::Digest> pages, std::uint64_t units_at)
    : file_(std::move(file)),
      body_at_(body_at),
      body_length_(body_length),
      pages_(std::move(pages)),
      units_at_(units_at) {}

bool PagedBody::read_pages(std::uint64_t first, std::uint64_t count, char* into) const {
  if (first > pages_.size() || count > pages_.size() - first) return false;
  if (count == 0) return true;
  const std::uint64_t from = first * kPageLength;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(count * kPageLength, body_length_ - from));
  if (!read_whole(*file_, into, length, body_at_ + from)) return false;
  proved_bytes_.fetch_add(length, std::memory_order_relaxed);
  std::vector<char> proved(static_cast<std::size_t>(count), 0);
  thread_pool::run(static_cast<std::size_t>(count), [&](std::size_t k) {
    const std::size_t at = k * kPageLength;
    const std::string_view bytes(into + at, std::min(kPageLength, length - at));
    proved[k] = page_digest(first + k, bytes) == pages_[static_cast<std::size_t>(first + k)];
  }, 8);
  return std::find(proved.begin(), proved.end(), 0) == proved.end();
}

namespace {
std::atomic<bool> g_page_units_ignored{false};
}  // namespace

void set_page_units_ignored(bool ignored) { g_page_units_ignored.store(ignored, std::memory_order_relaxed); }

const digest::PageUnits* PagedBody::units_of(std::uint64_t number, std::unique_lock<std::mutex>& lock) const {
  if (units_at_ == 0 || number >= whole_pages_of(body_length_) || g_page_units_ignored.load(std::memory_order_relaxed))
    return nullptr;
  if (const auto found = units_.find(number); found != units_.end()) return found->second ? &*found->second : nullptr;
  // The caller is the one thread reading this page: the entry is read
  // without the lock.
  lock.unlock();
  std::optional<digest::PageUnits> values;
  {
    char entry[kUnitEntryLength];
    digest::PageUnits units;
    if (read_whole(*file_, entry, kUnitEntryLength, units_at_ + number * kUnitEntryLength)) {
      for (std::size_t u = 0; u < digest::kPageUnits; ++u) std::memcpy(units[u].data(), entry + u * 32, 32);
      if (digest::keyed_units_root(page_key(number), units) == pages_[static_cast<std::size_t>(number)]) values = units;
    }
  }
  lock.lock();
  const auto placed = units_.emplace(number, values).first;
  return placed->second ? &*placed->second : nullptr;
}

std::shared_ptr<const PagedBody::PageBytes> PagedBody::page(std::uint64_t number, std::size_t from,
                                                          std::size_t to) const {
  if (number >= pages_.size() || from >= to) return nullptr;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPageLength, body_length_ - number * kPageLength));
  if (to > length) return nullptr;
  const std::size_t first_unit = from / digest::kPageUnitBytes;
  const std::size_t last_unit = (to - 1) / digest::kPageUnitBytes;
  std::uint32_t wanted = 0;
  for (std::size_t u = first_unit; u <= last_unit; ++u) wanted |= 1u << u;
  constexpr std::uint32_t kAll = (1u << digest::kPageUnits) - 1;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (const auto found = kept_.find(number); found != kept_.end() && (found->second.proved & wanted) == wanted) {
      recent_.splice(recent_.end(), recent_, found->second.place);
      return found->second.page;
    }
    if (std::ranges::find(reading_, number) == reading_.end()) break;
    read_.wait(lock);
  }
  reading_.push_back(number);
  // Whatever ends the read (an allocation that fails included), the page is
  // no longer being read and the waiters look again.
  struct Done {
    const PagedBody& body;
    std::unique_lock<std::mutex>& lock;
    std::uint64_t number;
    ~Done() {
      if (!lock.owns_lock()) lock.lock();
      body.reading_.erase(std::ranges::find(body.reading_, number));
      body.read_.notify_all();
    }
  } done{*this, lock, number};
  const digest::PageUnits* units = units_of(number, lock);
  std::shared_ptr<PageBytes> bytes;
  std::uint32_t proved = 0;
  if (const auto found = kept_.find(number); found != kept_.end()) {
    bytes = found->second.page;
    proved = found->second.proved;
  }
  lock.unlock();
  // A page proved whole is read into a buffer of its own, never over units
  // that other readers may be reading.
  if (bytes == nullptr || units == nullptr) {
    bytes = std::make_shared<PageBytes>();
    bytes->bytes.reset(new char[length]);
    bytes->length = length;
    proved = 0;
  }
  bool whole = true;
  if (units == nullptr) {
    // Proved whole: a short last page, a body read without units, or a
    // page whose entry of the table of units does not join to its digest.
    whole = read_pages(number, 1, bytes->bytes.get());
    if (whole) proved = kAll;
  } else {
    // Each run of units wanted and not proved yet read at once and proved
    // unit by unit; units proved before are never written again, since
    // other readers may be reading them.
    const digest::Digest key = page_key(number);
    for (std::size_t u = first_unit; u <= last_unit;) {
      if ((proved >> u) & 1u) {
        ++u;
        continue;
      }
      std::size_t end = u;
      while (end <= last_unit && !((proved >> end) & 1u)) ++end;
      char* into = bytes->bytes.get() + u * digest::kPageUnitBytes;
      const std::size_t run = (end - u) * digest::kPageUnitBytes;
      if (!read_whole(*file_, into, run, body_at_ + number * kPageLength + u * digest::kPageUnitBytes)) {
        whole = false;
        break;
      }
      proved_bytes_.fetch_add(run, std::memory_order_relaxed);
      for (std::size_t k = u; k < end; ++k) {
        if (digest::keyed_unit_value(key, k, bytes->bytes.get() + k * digest::kPageUnitBytes) == (*units)[k])
          proved |= 1u << k;
        else
          whole = false;
      }
      u = end;
    }
  }
  lock.lock();
  // What failed is not kept: a thread that waited for it reads it again,
  // and fails too.
  if (proved != 0) {
    auto found = kept_.find(number);
    if (found == kept_.end()) {
      found = kept_.emplace(number, Kept{bytes, proved, 0, {}}).first;
      found->second.place = recent_.insert(recent_.end(), number);
      if (kept_.size() > kKeptPages) {
        kept_.erase(recent_.front());
        recent_.pop_front();
      }
    } else {
      found->second.page = bytes;
      found->second.proved = proved;
      recent_.splice(recent_.end(), recent_, found->second.place);
    }
  }
  if (!whole || (proved & wanted) != wanted) return nullptr;
  return bytes;
}

// A kept page is only a cache of proved bytes, so letting it go never
// changes an answer: a later read of it reads and proves it again. Reads
// of a page in part come from the record chunks on either side of a page
// boundary and from windows walking a region, which between them take each
// byte about once; a page is let go once as many bytes have been taken
// from it as it holds, so a refresh that reads the old body through does
// not end holding half of it. A page read over and over (a search's first
// steps) is read again at most once per page length of bytes taken from
// it, no more than the bytes it served. A part read more than once (a
// record chunk copied for each of two chunks it is split across) counts
// each time, so a page can be let go before its last read and read again
// by it, and then never be taken whole; the pages kept are bounded too
// (kKeptPages, the one used longest ago let go first), so such pages cannot
// add up to a share of the body.
void PagedBody::served(std::uint64_t number, std::uint64_t length) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = kept_.find(number);
  if (found == kept_.end()) return;
  found->second.served += length;
  if (found->second.served >= found->second.page->length) {
    recent_.erase(found->second.place);
    kept_.erase(found);
  }
}

std::size_t PagedBody::kept_count() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

std::string PagedBody::read(std::uint64_t offset, std::uint32_t length) const {
  std::string out = base::unfilled_string(length);
  read_into(offset, length, out.data());
  return out;
}

void PagedBody::read_into(std::uint64_t offset, std::size_t length, char* into) const {
  if (offset > body_length_ || length > body_length_ - offset) throw CheckpointPageUnproved();
  const std::uint64_t end = offset + length;
  for (std::uint64_t at = offset; at < end;) {
    const std::uint64_t number = at / kPageLength;
    const std::uint64_t within = at - number * kPageLength;
    // Pages the read covers whole (a record chunk's) are read straight into
    // the answer, each proved, and not kept: they serve no other read.
    const std::uint64_t whole = within != 0 ? 0 : end == body_length_ ? pages_.size() - number : (end - at) / kPageLength;
    if (whole != 0) {
      const std::uint64_t part = std::min<std::uint64_t>(whole * kPageLength, end - at);
      if (!read_pages(number, whole, into + (at - offset))) throw CheckpointPageUnproved();
      at += part;
      continue;
    }
    const auto page_length = std::min<std::uint64_t>(kPageLength, body_length_ - number * kPageLength);
    const std::uint64_t part = std::min<std::uint64_t>(page_length - within, end - at);
    const std::shared_ptr<const PageBytes> bytes =
        page(number, static_cast<std::size_t>(within), static_cast<std::size_t>(within + part));
    if (bytes == nullptr) throw CheckpointPageUnproved();
    std::memcpy(into + (at - offset), bytes->bytes.get() + within, static_cast<std::size_t>(part));
    served(number, part);
    at += part;
  }
}

bool PagedBody::read_unproved(std::uint64_t offset, std::size_t length, char* into) const {
  if (offset > body_length_ || length > body_length_ - offset) return false;
  return read_whole(*file_, into, length, body_at_ + offset);
}

CoveredGroups::CoveredGroups(std::vector<CoveredEvent> events, const digest::Digest& seal) : seal_(seal) {
  std::vector<id::ObjectId> ids;
  ids.reserve(events.size());
  for (const CoveredEvent& event : events) ids.push_back(id::ObjectId{id::ObjectKind::Event, event.digest});
  ids_ = std::make_shared<const AscendingIds>(std::move(ids));
  // Each group sized to its run of Events at once: grown one Event at a
  // time, the groups of a million Events held half as much again.
  std::size_t next = 0;
  for (std::size_t shard = 0; shard < kGroupCount; ++shard) {
    first_[shard] = next;
    std::size_t end = next;
    while (end < events.size() && events[end].digest[0] == shard) ++end;
    groups_[shard].assign(events.begin() + static_cast<std::ptrdiff_t>(next),
                          events.begin() + static_cast<std::ptrdiff_t>(end));
    next = end;
    state_[shard] = 1;
  }
  first_[kGroupCount] = next;
}

std::shared_ptr<const CoveredGroups> CoveredGroups::of_file(std::shared_ptr<const unix_fs::File> file,
                                                            const GroupTable& groups, const digest::Digest& seal,
                                                            std::shared_ptr<const AscendingIds> shared) {
  if (shared == nullptr) return nullptr;
  const AscendingIds& ids = *shared;
  std::shared_ptr<CoveredGroups> out(new CoveredGroups());
  out->file_ = std::move(file);
  out->table_ = groups;
  out->seal_ = seal;
  // The body's IDs, ascending, must fall into the shards as the table counts
  // them. Ascending, each shard's IDs lie together, found by a search for
  // where the next shard's begin rather than by a walk of a million IDs; a
  // list read in place gives where each shard begins as its writer laid it
  // out, and checks each block it reads against that.
  const std::array<std::size_t, 257> starts = ids.shard_starts();
  for (std::size_t shard = 0; shard < kGroupCount; ++shard) {
    out->first_[shard] = starts[shard];
    if (starts[shard + 1] < starts[shard] || starts[shard + 1] - starts[shard] != groups[shard].count) return nullptr;
  }
  if (starts[kGroupCount] != ids.size()) return nullptr;
  out->first_[kGroupCount] = starts[kGroupCount];
  out->ids_ = std::move(shared);
  return out;
}

std::optional<std::vector<CoveredEvent>> CoveredGroups::read_group(std::uint8_t shard) const {
  std::vector<CoveredEvent> events;
  const std::size_t length = count(shard) * kCoveredEventLength;
  if (file_ == nullptr) return std::nullopt;
  std::string bytes = base::unfilled_string(length);
  if (!read_whole(*file_, bytes.data(), length, kGroupsAt + std::uint64_t{first(shard)} * kCoveredEventLength))
    return std::nullopt;
  events.reserve(count(shard));
  if (!take_group(bytes, shard, table_[shard], events)) return std::nullopt;
  // The group lists exactly the body's Events of its shard.
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].digest != (*ids_)[first(shard) + i].digest) return std::nullopt;
  return events;
}

const std::vector<CoveredEvent>* CoveredGroups::group(std::uint8_t shard) const {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_[shard] != 0) return state_[shard] == 1 ? &groups_[shard] : nullptr;
  }
  std::optional<std::vector<CoveredEvent>> read = read_group(shard);
  const std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have read it meanwhile: the same bytes, the same answer.
  if (state_[shard] == 0) {
    if (read) groups_[shard] = std::move(*read);
    state_[shard] = read ? 1 : 2;
  }
  return state_[shard] == 1 ? &groups_[shard] : nullptr;
}

const CoveredEvent* CoveredGroups::find(const id::Digest& digest) const {
  const std::vector<CoveredEvent>* events = group(digest[0]);
  return events == nullptr ? nullptr : find_in(*events, digest);
}

const CoveredEvent* CoveredGroups::find_in(const std::vector<CoveredEvent>& group, const id::Digest& digest) {
  const auto found = std::lower_bound(group.begin(), group.end(), digest,
                                      [](const CoveredEvent& event, const id::Digest& key) { return event.digest < key; });
  return found != group.end() && found->digest == digest ? &*found : nullptr;
}

std::optional<std::vector<CoveredEvent>> CoveredGroups::group_unkept(std::uint8_t shard) const {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_[shard] == 1) return groups_[shard];
    if (state_[shard] == 2) return std::nullopt;
  }
  return read_group(shard);
}

std::size_t CoveredGroups::groups_read() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(state_.begin(), state_.end(), [](std::uint8_t s) { return s != 0; }));
}

bool CoveredGroups::read_all() const {
  std::vector<char> whole(kGroupCount, 0);
  thread_pool::run(kGroupCount, [&](std::size_t shard) { whole[shard] = group(static_cast<std::uint8_t>(shard)) != nullptr; }, 16);
  return std::find(whole.begin(), whole.end(), 0) == whole.end();
}

std::optional<std::uint64_t> covered_count_of(std::string_view bytes) {
  if (bytes.size() < kThroughCoveredCount || !bytes.starts_with(kMagic)) return std::nullopt;
  Cursor in(bytes.substr(kMagic.size()));
  if (in.u32() != kLayoutVersion) return std::nullopt;
  (void)in.raw(32 + 4 + 32);  // the projection tag, the format, the marker digest
  return in.u64();
}

std::optional<std::uint64_t> read_covered_count(const unix_fs::DirFd& control_dir) {
  auto file = control_dir.open_regular(kFileName);
  if (!file) return std::nullopt;
  char start[kThroughCoveredCount];
  auto read = file->pread(std::span<char>(start, kThroughCoveredCount), 0);
  if (!read) return std::nullopt;
  return covered_count_of(std::string_view(start, *read));
}

bool publish_whole(const unix_fs::DirFd& control_dir, std::string_view prefix, std::string_view name,
                   std::initializer_list<std::string_view> parts) {
  auto tmp = control_dir.open_dir(repository::kTmpDirName);
  if (!tmp) return false;
  return unix_fs::replace_derived_file(*tmp, prefix, control_dir, name, parts, kFileMode, true);
}

bool publish_whole(const unix_fs::DirFd& control_dir, std::string_view prefix, std::string_view name,
                   const std::function<bool(unix_fs::File&)>& write) {
  auto tmp = control_dir.open_dir(repository::kTmpDirName);
  if (!tmp) return false;
  return unix_fs::replace_derived_file(*tmp, prefix, control_dir, name, write, kFileMode, true);
}

namespace {

// The header's own digest, from the encoded bytes before the body.
void take_seal(const std::string& head, digest::Digest* seal) {
  if (seal != nullptr) std::memcpy(seal->data(), head.data() + kHeaderLength - kHeaderDigestLength, seal->size());
}

// A body written into the staging file a window at a time from where it
// begins (behind the header, the groups of `covered` Events and the table
// of pages, whose length the body's gives), each window's pages hashed as
// it is written.
class StagedBody final : public BodySink {
 public:
  StagedBody(unix_fs::File& file, std::size_t covered, std::size_t window)
      : file_(file), covered_(covered), window_(std::max<std::size_t>(1, window / kPageLength) * kPageLength) {}

  bool begin(std::uint64_t length) override {
    if (began_) return false;
    began_ = true;
    length_ = length;
    at_ = kHeaderLength + std::uint64_t{covered_} * kCoveredEventLength + pages_of(length) * kPageDigestLength +
          whole_pages_of(length) * kUnitEntryLength;
    pages_.reserve(static_cast<std::size_t>(pages_of(length)));
    units_.reserve(static_cast<std::size_t>(whole_pages_of(length)));
    buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(window_, length)));
    return true;
  }

  bool write(std::string_view bytes) override {
    if (!began_ || bytes.size() > length_ - taken_) return false;
    taken_ += bytes.size();
    while (!bytes.empty()) {
      const std::size_t part = std::min(bytes.size(), window_ - buffer_.size());
      buffer_.append(bytes.substr(0, part));
      bytes.remove_prefix(part);
      if (buffer_.size() == window_ && !flush()) return false;
    }
    return true;
  }

  std::size_t window() const override { return window_; }
  // Whether the whole body was taken and written.
  bool finish() { return began_ && taken_ == length_ && (buffer_.empty() || flush()); }
  std::uint64_t length() const { return length_; }
  std::vector<digest::Digest> take_pages() { return std::move(pages_); }
  std::vector<digest::PageUnits> take_units() { return std::move(units_); }

 private:
  bool flush() {
    append_page_digests(buffer_, written_ / kPageLength, pages_, units_);
    if (!unix_fs::write_all_at(file_, buffer_, at_ + written_)) return false;
    written_ += buffer_.size();
    buffer_.clear();
    return true;
  }

  unix_fs::File& file_;
  std::size_t covered_;
  std::size_t window_;
  bool began_ = false;
  std::uint64_t length_ = 0;
  // Where the body begins in the file; the bytes taken, and those written.
  std::uint64_t at_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t written_ = 0;
  std::string buffer_;
  std::vector<digest::Digest> pages_;
  std::vector<digest::PageUnits> units_;
};

}  // namespace

bool write_file(const unix_fs::DirFd& control_dir, const Header& header, std::string_view body,
                digest::Digest* seal) {
  const std::string head = encode_header(header);
  take_seal(head, seal);
  return publish_whole(control_dir, kStagingPrefix, kFileName, {head, body});
}

bool write_streamed(const unix_fs::DirFd& control_dir, Header& header, const std::function<bool(BodySink&)>& encode,
                    digest::Digest* seal, std::size_t window) {
  return write_streamed_covering(
      control_dir, header, header.events.size(),
      [&](const std::function<bool(const CoveredEvent&)>& add) {
        for (const CoveredEvent& event : header.events)
          if (!add(event)) return false;
        return true;
      },
      encode, seal, window);
}

bool write_streamed_covering(const unix_fs::DirFd& control_dir, Header& header, std::size_t covered,
                             const std::function<bool(const std::function<bool(const CoveredEvent&)>&)>& cover,
                             const std::function<bool(BodySink&)>& encode, digest::Digest* seal, std::size_t window) {
  std::exception_ptr thrown;
  const bool written = publish_whole(control_dir, kStagingPrefix, kFileName, [&](unix_fs::File& file) {
    const PutRun put = [&](std::uint64_t at, std::string_view run) {
      return static_cast<bool>(unix_fs::write_all_at(file, run, at));
    };
    // The groups first, into their place behind the header, as the covered
    // Events are handed over; then the body behind the table of pages,
    // whose length the body's gives; then the table and the header.
    GroupLayout groups(window, put);
    StagedBody body(file, covered, window);
    try {
      if (!cover([&](const CoveredEvent& event) { return groups.add(event); }) || !groups.finish() ||
          groups.count() != covered)
        return false;
      if (!encode(body) || !body.finish()) return false;
    } catch (...) {
      // Passed on once the staging file is gone.
      thrown = std::current_exception();
      return false;
    }
    header.body_length = body.length();
    header.pages = body.take_pages();
    header.units = body.take_units();
    header.body_digest = digest_of_pages(header.pages);
    const std::uint64_t pages_at = kGroupsAt + std::uint64_t{covered} * kCoveredEventLength;
    if (!put_pages(header.pages, pages_at, window, put) ||
        !put_units(header.units, pages_at + header.pages.size() * kPageDigestLength, window, put))
      return false;
    const std::string head = fixed_header(header, covered, groups.table());
    take_seal(head, seal);
    return static_cast<bool>(unix_fs::write_all_at(file, head, 0));
  });
  if (thrown) std::rethrow_exception(thrown);
  return written;
}

namespace {

// The number of entries of `bytes` when they are a record of definitions:
// magic and version, a count the bytes hold exactly, the seal, every kind
// known and the IDs strictly ascending. The count is checked against the
// bytes there before anything is sized by it.
// The count of a record of definitions `length` bytes long whose fixed
// fields are `fixed`: its magic and version, and a count the length holds
// exactly; none otherwise. The count is checked against the length before
// anything is sized by it.
std::optional<std::uint64_t> definitions_count(std::string_view fixed, std::uint64_t length) {
  if (length < kDefinitionsFixedLength + kDefinitionsDigestLength || fixed.size() < kDefinitionsFixedLength ||
      !fixed.starts_with(kDefinitionsMagic))
    return std::nullopt;
  Cursor in(fixed.substr(kDefinitionsMagic.size(), kDefinitionsFixedLength - kDefinitionsMagic.size()));
  if (in.u32() != kDefinitionsLayoutVersion) return std::nullopt;
  const std::uint64_t count = in.u64();
  const std::uint64_t room = length - kDefinitionsFixedLength - kDefinitionsDigestLength;
  if (room % kRecordedDefinitionLength != 0 || count != room / kRecordedDefinitionLength) return std::nullopt;
  return count;
}

// The ID of `entry`, the next of a record after `before` (if any): none
// unless its kind is known and it is above `before`.
std::optional<id::ObjectId> next_definition_id(std::string_view entry, const std::optional<id::ObjectId>& before) {
  auto kind = id::kind_from_code(static_cast<std::uint8_t>(entry[0]));
  if (!kind) return std::nullopt;
  id::ObjectId id{*kind, {}};
  std::memcpy(id.digest.data(), entry.data() + 1, id.digest.size());
  if (before && !(*before < id)) return std::nullopt;
  return id;
}

// The number of entries of `bytes` when they are a record of definitions:
// its fixed fields, the seal, every kind known and the IDs strictly
// ascending.
std::optional<std::size_t> proved_definitions(std::string_view bytes) {
  const std::optional<std::uint64_t> count = definitions_count(bytes, bytes.size());
  if (!count) return std::nullopt;
  const std::size_t sealed_length = kDefinitionsFixedLength + static_cast<std::size_t>(*count) * kRecordedDefinitionLength;
  Cursor sealed(bytes.substr(sealed_length));
  if (sealed.array<32>() != digest::domain_hash(kDefinitionsDomain, bytes.substr(0, sealed_length))) return std::nullopt;
  std::optional<id::ObjectId> before;
  for (std::uint64_t i = 0; i < *count; ++i) {
    before = next_definition_id(bytes.substr(kDefinitionsFixedLength + i * kRecordedDefinitionLength, 33), before);
    if (!before) return std::nullopt;
  }
  return static_cast<std::size_t>(*count);
}

// An entry of a record of definitions (kRecordedDefinitionLength bytes)
// whose kind is known, decoded.
RecordedDefinition definition_of(std::string_view entry) {
  Cursor in(entry);
  RecordedDefinition definition;
  definition.id = id::ObjectId{*id::kind_from_code(static_cast<std::uint8_t>(in.be(1))), in.array<32>()};
  definition.identity = take_identity(in);
  definition.canonical_length = in.u64();
  return definition;
}

// Entry `i` of proved record bytes, decoded.
RecordedDefinition definition_at(std::string_view bytes, std::size_t i) {
  // Proved: every kind code of the record is known.
  return definition_of(bytes.substr(kDefinitionsFixedLength + i * kRecordedDefinitionLength, kRecordedDefinitionLength));
}

}  // namespace

namespace {

// The fixed fields of a record of `count` definitions.
void put_definitions_fixed(canonical::Writer& out, std::uint64_t count) {
  out.raw(kDefinitionsMagic).u32(kDefinitionsLayoutVersion).u64(count);
}

void put_definition(canonical::Writer& out, const RecordedDefinition& definition) {
  out.u8(id::code(definition.id.kind)).raw(definition.id.digest);
  put_identity(out, definition.identity);
  out.u64(definition.canonical_length);
}

// A record of definitions written into `file` from its start a run at a
// time, hashed as it goes, its count given ahead.
class StagedDefinitions final : public DefinitionsSink {
 public:
  StagedDefinitions(unix_fs::File& file, std::uint64_t count, std::size_t window)
      : file_(file), expected_(count), window_(std::max<std::size_t>(window, kRecordedDefinitionLength)) {
    run_.reserve(std::min<std::size_t>(window_, kDefinitionsFixedLength + count * kRecordedDefinitionLength));
    put_definitions_fixed(run_, count);
  }

  void add(const RecordedDefinition& definition) override {
    put_definition(run_, definition);
    taken();
  }
  void add_entry(std::string_view entry) override {
    run_.raw(entry);
    taken();
  }

  // Whether every entry was written, then the seal behind them.
  bool finish() {
    if (failed_ || count_ != expected_ || !flush()) return false;
    const digest::Digest sealed = hasher_.finish();
    return static_cast<bool>(unix_fs::write_all_at(
        file_, std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), at_));
  }

 private:
  void taken() {
    ++count_;
    if (run_.size() >= window_ && !flush()) failed_ = true;
  }

  bool flush() {
    if (failed_) return false;
    if (run_.size() == 0) return true;
    hasher_.update(run_.data());
    if (!unix_fs::write_all_at(file_, run_.data(), at_)) return false;
    at_ += run_.size();
    run_.clear();
    return true;
  }

  unix_fs::File& file_;
  std::uint64_t expected_;
  std::size_t window_;
  canonical::Writer run_;
  digest::Hasher hasher_ = digest::Hasher::with_domain(kDefinitionsDomain);
  std::uint64_t at_ = 0;
  std::uint64_t count_ = 0;
  bool failed_ = false;
};

}  // namespace

DefinitionsEncoder::DefinitionsEncoder(std::size_t expected) {
  out_.reserve(kDefinitionsFixedLength + expected * kRecordedDefinitionLength + kDefinitionsDigestLength);
  // The count is set by finish(), once every entry is in.
  put_definitions_fixed(out_, 0);
}

void DefinitionsEncoder::add(const RecordedDefinition& definition) {
  put_definition(out_, definition);
  ++count_;
}

void DefinitionsEncoder::add_entry(std::string_view entry) {
  out_.raw(entry);
  ++count_;
}

std::string DefinitionsEncoder::finish() && {
  std::string bytes = std::move(out_).take();
  const auto count = canonical::big_endian<8>(count_);
  std::memcpy(bytes.data() + kDefinitionsMagic.size() + 4, count.data(), count.size());
  const digest::Digest sealed = digest::domain_hash(kDefinitionsDomain, bytes);
  bytes.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  return bytes;
}

std::string encode_definitions(const std::vector<RecordedDefinition>& definitions) {
  DefinitionsEncoder out(definitions.size());
  for (const RecordedDefinition& definition : definitions) out.add(definition);
  return std::move(out).finish();
}

std::optional<std::vector<RecordedDefinition>> parse_definitions(std::string_view bytes) {
  const std::optional<std::size_t> count = proved_definitions(bytes);
  if (!count) return std::nullopt;
  std::vector<RecordedDefinition> definitions;
  definitions.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) definitions.push_back(definition_at(bytes, i));
  return definitions;
}

const RecordedDefinition* find_definition(const std::vector<RecordedDefinition>& definitions, const id::ObjectId& id) {
  const auto found = std::lower_bound(definitions.begin(), definitions.end(), id,
                                      [](const RecordedDefinition& entry, const id::ObjectId& key) { return entry.id < key; });
  return found != definitions.end() && found->id == id ? &*found : nullptr;
}

std::vector<RecordedDefinition> read_definitions(const unix_fs::DirFd& control_dir) {
  const std::optional<std::string> bytes = control_dir.read_whole_regular(kDefinitionsFileName);
  if (!bytes) return {};
  std::optional<std::vector<RecordedDefinition>> parsed = parse_definitions(*bytes);
  if (!parsed) return {};
  return std::move(*parsed);
}

std::optional<DefinitionsInPlace> DefinitionsInPlace::open(std::uint64_t length, Read read, std::size_t window) {
  if (length < kDefinitionsFixedLength + kDefinitionsDigestLength) return std::nullopt;
  std::string fixed(kDefinitionsFixedLength, '\0');
  if (!read(0, fixed.size(), fixed.data())) return std::nullopt;
  const std::optional<std::uint64_t> count = definitions_count(fixed, length);
  if (!count) return std::nullopt;
  return DefinitionsInPlace(std::move(read), static_cast<std::size_t>(*count), std::move(fixed),
                            std::max<std::size_t>(1, window / kRecordedDefinitionLength));
}

std::optional<DefinitionsInPlace> DefinitionsInPlace::of(std::string bytes, std::size_t window) {
  auto held = std::make_shared<const std::string>(std::move(bytes));
  const std::uint64_t length = held->size();
  return open(
      length,
      [held](std::uint64_t offset, std::size_t part, char* into) {
        if (offset > held->size() || part > held->size() - offset) return false;
        std::memcpy(into, held->data() + offset, part);
        return true;
      },
      window);
}

std::optional<RecordedDefinition> DefinitionsInPlace::sample(std::size_t i) const {
  if (i >= count_) return std::nullopt;
  std::string entry(kRecordedDefinitionLength, '\0');
  if (!read_(kDefinitionsFixedLength + std::uint64_t{i} * kRecordedDefinitionLength, entry.size(), entry.data()) ||
      !next_definition_id(entry, std::nullopt))
    return std::nullopt;
  return definition_of(entry);
}

DefinitionsInPlace::Pass::Pass(const DefinitionsInPlace& record)
    : record_(record), hasher_(digest::Hasher::with_domain(kDefinitionsDomain)) {
  hasher_.update(record_.fixed_);
}

bool DefinitionsInPlace::Pass::next() {
  if (done_) return false;
  const std::size_t i = started_ ? at_ + 1 : 0;
  const auto fail = [&] {
    done_ = true;
    return false;
  };
  if (i == record_.count_) {
    done_ = true;
    std::array<char, kDefinitionsDigestLength> seal{};
    if (!record_.read_(kDefinitionsFixedLength + std::uint64_t{record_.count_} * kRecordedDefinitionLength, seal.size(),
                       seal.data()))
      return false;
    const digest::Digest sealed = hasher_.finish();
    proved_ = std::memcmp(sealed.data(), seal.data(), seal.size()) == 0;
    return false;
  }
  if (!started_ || i >= first_ + window_.size() / kRecordedDefinitionLength) {
    const std::size_t n = std::min(record_.window_, record_.count_ - i);
    window_.resize(n * kRecordedDefinitionLength);
    if (!record_.read_(kDefinitionsFixedLength + std::uint64_t{i} * kRecordedDefinitionLength, window_.size(),
                       window_.data()))
      return fail();
    hasher_.update(window_);
    first_ = i;
  }
  const std::optional<id::ObjectId> id = next_definition_id(
      std::string_view(window_).substr((i - first_) * kRecordedDefinitionLength, kRecordedDefinitionLength),
      started_ ? std::optional(id_) : std::nullopt);
  if (!id) return fail();
  id_ = *id;
  at_ = i;
  started_ = true;
  return true;
}

std::string_view DefinitionsInPlace::Pass::entry() const {
  return std::string_view(window_).substr((at_ - first_) * kRecordedDefinitionLength, kRecordedDefinitionLength);
}

RecordedDefinition DefinitionsInPlace::Pass::at() const { return definition_of(entry()); }

bool DefinitionsInPlace::proved() const {
  Pass whole = pass();
  while (whole.next()) {
  }
  return whole.proved();
}

std::optional<DefinitionsInPlace> read_definitions_in_place(const unix_fs::DirFd& control_dir) {
  auto opened = control_dir.open_regular_with_status(kDefinitionsFileName);
  if (!opened) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(opened->status.st_size);
  auto file = std::make_shared<const unix_fs::File>(std::move(opened->file));
  std::optional<DefinitionsInPlace> record =
      DefinitionsInPlace::open(length, [file](std::uint64_t offset, std::size_t part, char* into) {
        return read_whole(*file, into, part, offset);
      });
  if (!record || record->size() == 0) return std::nullopt;
  return record;
}

bool write_definitions(const unix_fs::DirFd& control_dir, std::string_view bytes) {
  return publish_whole(control_dir, kDefinitionsStagingPrefix, kDefinitionsFileName, {bytes});
}

bool write_definitions_streamed(const unix_fs::DirFd& control_dir, std::size_t count,
                                const std::function<bool(DefinitionsSink&)>& lay_out, std::size_t window) {
  return publish_whole(control_dir, kDefinitionsStagingPrefix, kDefinitionsFileName, [&](unix_fs::File& file) {
    StagedDefinitions out(file, count, window);
    return lay_out(out) && out.finish();
  });
}

std::string encode_ancestry(const std::vector<RecordedCheckpoint>& checkpoints) {
  canonical::Writer out;
  std::size_t length = kAncestryFixedLength + kAncestryDigestLength;
  for (const RecordedCheckpoint& checkpoint : checkpoints)
    length += kRecordedCheckpointLength + 32 * checkpoint.parents.size();
  out.reserve(length);
  out.raw(kAncestryMagic).u32(kAncestryLayoutVersion).u64(checkpoints.size());
  for (const RecordedCheckpoint& checkpoint : checkpoints) {
    out.raw(checkpoint.digest);
    put_identity(out, checkpoint.identity);
    out.u64(checkpoint.generation).u32(static_cast<std::uint32_t>(checkpoint.parents.size()));
    for (const id::Digest& parent : checkpoint.parents) out.raw(parent);
  }
  const digest::Digest sealed = digest::domain_hash(kAncestryDomain, out.data());
  out.raw(sealed);
  return std::move(out).take();
}

std::optional<std::vector<RecordedCheckpoint>> parse_ancestry(std::string_view bytes) {
  if (bytes.size() < kAncestryFixedLength + kAncestryDigestLength || !bytes.starts_with(kAncestryMagic))
    return std::nullopt;
  const std::size_t sealed_length = bytes.size() - kAncestryDigestLength;
  Cursor sealed(bytes.substr(sealed_length));
  if (sealed.array<32>() != digest::domain_hash(kAncestryDomain, bytes.substr(0, sealed_length))) return std::nullopt;
  Cursor in(bytes.substr(kAncestryMagic.size(), sealed_length - kAncestryMagic.size()));
  if (in.u32() != kAncestryLayoutVersion) return std::nullopt;
  const std::uint64_t count = in.u64();
  // Every count is checked against the bytes left before anything is sized by it.
  std::size_t left = sealed_length - kAncestryFixedLength;
  if (count > left / kRecordedCheckpointLength) return std::nullopt;
  std::vector<RecordedCheckpoint> checkpoints;
  checkpoints.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    if (left < kRecordedCheckpointLength) return std::nullopt;
    left -= kRecordedCheckpointLength;
    RecordedCheckpoint checkpoint;
    checkpoint.digest = in.array<32>();
    checkpoint.identity = take_identity(in);
    checkpoint.generation = in.u64();
    const std::uint32_t parents = in.u32();
    if (parents > left / 32) return std::nullopt;
    left -= std::size_t{parents} * 32;
    checkpoint.parents.reserve(parents);
    for (std::uint32_t p = 0; p < parents; ++p) checkpoint.parents.push_back(in.array<32>());
    if (!checkpoints.empty() && !(checkpoints.back().digest < checkpoint.digest)) return std::nullopt;
    checkpoints.push_back(std::move(checkpoint));
  }
  if (left != 0) return std::nullopt;
  // Whole: every parent recorded, each generation the one its parents give.
  const RecordedPositions positions(checkpoints);
  const auto find = [&](const id::Digest& digest) -> const RecordedCheckpoint* {
    const std::optional<std::size_t> at = positions.of(checkpoints, digest);
    return at ? &checkpoints[*at] : nullptr;
  };
  for (const RecordedCheckpoint& checkpoint : checkpoints) {
    std::uint64_t generation = 0;
    for (const id::Digest& parent : checkpoint.parents) {
      const RecordedCheckpoint* recorded = find(parent);
      if (recorded == nullptr || recorded->generation == UINT64_MAX) return std::nullopt;
      generation = std::max(generation, recorded->generation + 1);
    }
    if (generation != checkpoint.generation) return std::nullopt;
  }
  return checkpoints;
}

std::vector<RecordedCheckpoint> read_ancestry(const unix_fs::DirFd& control_dir) {
  const std::optional<std::string> bytes = control_dir.read_whole_regular(kAncestryFileName);
  if (!bytes) return {};
  std::optional<std::vector<RecordedCheckpoint>> parsed = parse_ancestry(*bytes);
  if (!parsed) return {};
  return std::move(*parsed);
}

bool write_ancestry(const unix_fs::DirFd& control_dir, std::string_view bytes) {
  return publish_whole(control_dir, kAncestryStagingPrefix, kAncestryFileName, {bytes});
}

std::string encode_blob_frames(const std::vector<RecordedBlobFrame>& frames) {
  canonical::Writer out;
  out.reserve(kBlobFramesFixedLength + frames.size() * kRecordedBlobFrameLength + kBlobFramesDigestLength);
  out.raw(kBlobFramesMagic).u32(kBlobFramesLayoutVersion).u64(frames.size());
  for (const RecordedBlobFrame& frame : frames) out.raw(frame.digest).u64(frame.canonical_length).u64(frame.frame_length);
  const digest::Digest sealed = digest::domain_hash(kBlobFramesDomain, out.data());
  out.raw(sealed);
  return std::move(out).take();
}

std::optional<std::vector<RecordedBlobFrame>> parse_blob_frames(std::string_view bytes) {
  if (bytes.size() < kBlobFramesFixedLength + kBlobFramesDigestLength || !bytes.starts_with(kBlobFramesMagic))
    return std::nullopt;
  Cursor in(bytes.substr(kBlobFramesMagic.size()));
  if (in.u32() != kBlobFramesLayoutVersion) return std::nullopt;
  const std::uint64_t count = in.u64();
  // The count is checked against the bytes there before anything is sized by it.
  const std::size_t room = bytes.size() - kBlobFramesFixedLength - kBlobFramesDigestLength;
  if (room % kRecordedBlobFrameLength != 0 || count != room / kRecordedBlobFrameLength) return std::nullopt;
  const std::size_t sealed_length = kBlobFramesFixedLength + static_cast<std::size_t>(count) * kRecordedBlobFrameLength;
  Cursor sealed(bytes.substr(sealed_length));
  if (sealed.array<32>() != digest::domain_hash(kBlobFramesDomain, bytes.substr(0, sealed_length))) return std::nullopt;
  std::vector<RecordedBlobFrame> frames;
  frames.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    RecordedBlobFrame frame;
    frame.digest = in.array<32>();
    frame.canonical_length = in.u64();
    frame.frame_length = in.u64();
    if (frame.frame_length < kSmallestFrame) return std::nullopt;
    if (!frames.empty() && !(frames.back().digest < frame.digest)) return std::nullopt;
    frames.push_back(frame);
  }
  return frames;
}

std::vector<RecordedBlobFrame> read_blob_frames(const unix_fs::DirFd& control_dir) {
  const std::optional<std::string> bytes = control_dir.read_whole_regular(kBlobFramesFileName);
  if (!bytes) return {};
  std::optional<std::vector<RecordedBlobFrame>> parsed = parse_blob_frames(*bytes);
  if (!parsed) return {};
  return std::move(*parsed);
}

bool write_blob_frames(const unix_fs::DirFd& control_dir, std::string_view bytes) {
  return publish_whole(control_dir, kBlobFramesStagingPrefix, kBlobFramesFileName, {bytes});
}

}  // namespace quorl::ledger::replay_checkpoint
