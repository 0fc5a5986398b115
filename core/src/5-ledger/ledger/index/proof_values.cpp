#include "ledger/index/proof_values.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "base/canonical.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "repository/paths.hpp"
#include "unix_fs/publish.hpp"
#include "unix_fs/status.hpp"
#include "unix_fs/write_at.hpp"

namespace quorl::ledger::index_proof {

namespace {

constexpr std::size_t kValueBytes = 32;
// Two values that differ this close together are written as one range: a
// system call costs more than the bytes between them.
constexpr std::size_t kPatchGap = 8;

constexpr canonical::Dialect kValuesDialect{canonical::Dialect::Variant::UnsupportedObjectFormat, "{}"};

std::string header_of(const std::array<std::uint32_t, kValueLists>& room, const ValueLists& values) {
  canonical::Writer out;
  out.raw(kValuesMagic).u32(kValuesLayoutVersion);
  for (std::size_t k = 0; k < kValueLists; ++k)
    out.u32(room[k]).u32(static_cast<std::uint32_t>(values[k].size() / kValueBytes));
  return std::move(out).take();
}

// Where list `k` begins in a file of these rooms.
std::uint64_t list_at(const std::array<std::uint32_t, kValueLists>& room, std::size_t k) {
  std::uint64_t at = kValuesHeaderLength;
  for (std::size_t j = 0; j < k; ++j) at += std::uint64_t{room[j]} * kValueBytes;
  return at;
}

bool fits(const ValueLists& values) {
  return std::ranges::all_of(values, [](std::span<const std::uint8_t> list) {
    return list.size() % kValueBytes == 0 && list.size() / kValueBytes <= UINT32_MAX / 2;
  });
}

// The rooms and counts of a header, for a file of `size` bytes.
struct Header {
  std::array<std::uint32_t, kValueLists> room{};
  std::array<std::uint32_t, kValueLists> count{};
};

std::optional<Header> parse_header(std::string_view bytes, std::uint64_t size) {
  canonical::ReasonReader in(bytes.substr(0, std::min(bytes.size(), kValuesHeaderLength)), kValuesDialect);
  auto magic = in.read_exact(kValuesMagic.size(), "magic");
  auto version = in.read_u32("layout version");
  if (!magic || *magic != kValuesMagic || !version || *version != kValuesLayoutVersion) return std::nullopt;
  Header header;
  for (std::size_t k = 0; k < kValueLists; ++k) {
    auto room = in.read_u32("room");
    auto count = in.read_u32("count");
    if (!room || !count || *count > *room) return std::nullopt;
    header.room[k] = *room;
    header.count[k] = *count;
  }
  // Sums of four 32-bit rooms of 32 bytes each stay far inside 64 bits.
  if (list_at(header.room, kValueLists) != size) return std::nullopt;
  return header;
}

// The lists in the file's order; the image's runs are the one a write may
// hold only a few blocks of.
constexpr std::size_t kImageBlocks = 0;
constexpr std::size_t kImageRuns = 1;
constexpr std::size_t kEventSetBlocks = 2;
constexpr std::size_t kEventSetRuns = 3;

// The values written over `file`, which holds `held` in rooms that fit
// them: each range of values that differ, then the header. With `blocks`
// (the marks of the image's held blocks), the image's runs are written for
// each held block whole, without a look at what the file holds: the runs of
// the other blocks are the file's already. False at the first write that
// fails.
bool patch(unix_fs::File& file, const HeldView& held, const ValueLists& values,
           const std::vector<char>* blocks = nullptr) {
  for (std::size_t k = 0; k < kValueLists; ++k) {
    const std::span<const std::uint8_t> now = values[k];
    const std::string_view before = held.lists[k];
    const std::size_t count = now.size() / kValueBytes;
    const std::size_t kept = before.size() / kValueBytes;
    const bool by_blocks = blocks != nullptr && k == kImageRuns;
    const auto differs = [&](std::size_t v) {
      if (by_blocks) return (*blocks)[v / digest::kRunsPerBlock] != 0;
      return v >= kept || std::memcmp(now.data() + v * kValueBytes, before.data() + v * kValueBytes, kValueBytes) != 0;
    };
    const std::uint64_t base = list_at(held.room, k);
    for (std::size_t v = 0; v < count;) {
      if (!differs(v)) {
        ++v;
        continue;
      }
      std::size_t end = v + 1;
      for (std::size_t next = end; next < count && next < end + kPatchGap; ++next)
        if (differs(next)) end = next + 1;
      const std::string_view bytes(reinterpret_cast<const char*>(now.data() + v * kValueBytes),
                                   (end - v) * kValueBytes);
      if (!unix_fs::write_all_at(file, bytes, base + v * kValueBytes)) return false;
      v = end;
    }
  }
  const std::string header = header_of(held.room, values);
  return static_cast<bool>(unix_fs::write_all_at(file, header, 0));
}

// What this process's load last read of the values file, with the file's
// status then: the header, and the lists it read whole (the image's blocks,
// the Event set's two), as they were read. A write of values that hold a
// few of the image's blocks patches in place only while the file still has
// that status (the runs it does not hold are then the file's own), against
// these lists instead of reading them again. Only a cache of what the file
// held: were the file changed behind the writer's back within one tick of
// its clock (the same status), the patch would leave values that make up no
// digest, which the next writer does not take (proof_values.hpp, "Trust").
// Forgotten whenever this process writes the file.
struct Remembered {
  struct stat status;
  Header header;
  std::array<std::string, kValueLists> lists;  // the image's runs' left empty
};
std::mutex g_remembered_mutex;
std::optional<Remembered> g_remembered;
std::atomic<bool> g_remembered_ignored{false};

void remember(Remembered remembered) {
  const std::lock_guard<std::mutex> lock(g_remembered_mutex);
  g_remembered = std::move(remembered);
}

void forget() {
  const std::lock_guard<std::mutex> lock(g_remembered_mutex);
  g_remembered.reset();
}

std::optional<Remembered> remembered(const struct stat& status) {
  const std::lock_guard<std::mutex> lock(g_remembered_mutex);
  if (!g_remembered || !unix_fs::same_status(g_remembered->status, status)) return std::nullopt;
  return std::move(g_remembered);
}

// A values file larger than this is no values: room for the runs of an
// image of some 2 TB. The room for the image's runs is taken at load by
// the count the header gives, so the count is bounded by the file's size
// and the size by this.
constexpr std::uint64_t kMostValuesBytes = std::uint64_t{1} << 30;

// The `length` bytes of `file` from `offset`; none on a short read.
std::optional<std::string> read_at(const unix_fs::File& file, std::uint64_t offset, std::size_t length) {
  std::string bytes;
  bytes.resize_and_overwrite(length, [](char*, std::size_t n) { return n; });
  auto got = file.pread(std::span<char>(bytes.data(), length), offset);
  if (!got || *got != length) return std::nullopt;
  return bytes;
}

// The header and every list but the image's runs of `file`, whose status
// is `status`; none when they are not of the layout or cannot be read.
std::optional<Remembered> read_small_lists(const unix_fs::File& file, const struct stat& status) {
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kMostValuesBytes) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::optional<std::string> head = read_at(file, 0, std::min<std::uint64_t>(size, kValuesHeaderLength));
  if (!head) return std::nullopt;
  std::optional<Header> header = parse_header(*head, size);
  if (!header) return std::nullopt;
  Remembered read{status, *header, {}};
  for (std::size_t k = 0; k < kValueLists; ++k) {
    if (k == kImageRuns) continue;
    std::optional<std::string> list = read_at(file, list_at(header->room, k), std::size_t{header->count[k]} * kValueBytes);
    if (!list) return std::nullopt;
    read.lists[k] = std::move(*list);
  }
  return read;
}

HeldView view_of(const Remembered& read) {
  HeldView view;
  view.room = read.header.room;
  for (std::size_t k = 0; k < kValueLists; ++k) view.lists[k] = read.lists[k];
  return view;
}

}  // namespace

void set_remembered_values_ignored(bool ignored) { g_remembered_ignored.store(ignored, std::memory_order_relaxed); }

ValueLists lists_of(const digest::SubtreeValues& image, const digest::SubtreeValues& event_set) {
  return {image.values, image.units, event_set.values, event_set.units};
}

std::uint32_t room_for(std::size_t count) { return static_cast<std::uint32_t>(count + count / 4 + 16); }

std::optional<std::string> encode_values(const ValueLists& values) {
  if (!fits(values)) return std::nullopt;
  std::array<std::uint32_t, kValueLists> room{};
  for (std::size_t k = 0; k < kValueLists; ++k) room[k] = room_for(values[k].size() / kValueBytes);
  std::string bytes = header_of(room, values);
  bytes.resize(list_at(room, kValueLists), '\0');
  for (std::size_t k = 0; k < kValueLists; ++k)
    std::copy(values[k].begin(), values[k].end(), bytes.begin() + static_cast<std::ptrdiff_t>(list_at(room, k)));
  return bytes;
}

std::optional<HeldView> view_values(std::string_view bytes) {
  const std::optional<Header> header = parse_header(bytes, bytes.size());
  if (!header) return std::nullopt;
  HeldView held;
  held.room = header->room;
  for (std::size_t k = 0; k < kValueLists; ++k)
    held.lists[k] = bytes.substr(static_cast<std::size_t>(list_at(held.room, k)), std::size_t{header->count[k]} * kValueBytes);
  return held;
}

std::optional<HeldValues> parse_values(std::string_view bytes) {
  const std::optional<HeldView> view = view_values(bytes);
  if (!view) return std::nullopt;
  HeldValues held;
  held.room = view->room;
  for (std::size_t k = 0; k < kValueLists; ++k) held.lists[k].assign(view->lists[k].begin(), view->lists[k].end());
  return held;
}

bool read_values(const unix_fs::DirFd& control_dir, digest::SubtreeValues& image, digest::SubtreeValues& event_set) {
  auto opened = control_dir.open_regular_with_status(kValuesFileName);
  if (!opened) return false;
  std::optional<Remembered> read = read_small_lists(opened->file, opened->status);
  // Remembered only when nothing changed it during the read.
  const auto after = opened->file.stat();
  if (!read || !after || !unix_fs::same_status(opened->status, *after)) return false;
  const Header& header = read->header;
  // Runs without blocks are no image's values.
  if (header.count[kImageBlocks] == 0 && header.count[kImageRuns] != 0) return false;
  const auto take = [&](std::size_t k, auto& into) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(read->lists[k].data());
    into.assign(bytes, bytes + read->lists[k].size());
  };
  take(kImageBlocks, image.values);
  take(kEventSetBlocks, event_set.values);
  take(kEventSetRuns, event_set.units);
  image.held.assign(header.count[kImageBlocks], 0);
  // Room for every run, and for as many more as the file has room for, so
  // that a write that adds a few does not move them: set only where held.
  const std::size_t runs = header.count[kImageRuns];
  image.units.reserve(std::size_t{header.room[kImageRuns]} * kValueBytes);
  image.units.resize(runs * kValueBytes);
  const std::uint64_t runs_at = list_at(header.room, kImageRuns);
  image.fetch = [file = std::make_shared<unix_fs::File>(std::move(opened->file)), runs_at, runs](
                    std::size_t first, std::size_t count, std::uint8_t* into) {
    if (first > runs || count > runs - first) return false;
    auto got = file->pread(std::span<char>(reinterpret_cast<char*>(into), count * kValueBytes),
                           runs_at + std::uint64_t{first} * kValueBytes);
    return got && *got == count * kValueBytes;
  };
  remember(std::move(*read));
  return true;
}

bool write_values(const unix_fs::DirFd& control_dir, const digest::SubtreeValues& image,
                  const digest::SubtreeValues& event_set) {
  const ValueLists values = lists_of(image, event_set);
  if (!fits(values)) return false;
  const bool few_held = !image.held.empty();
  // Every run lies in a block that is marked held or not.
  if (few_held && image.held.size() * digest::kRunsPerBlock < values[kImageRuns].size() / kValueBytes) return false;
  const auto has_room = [&](const std::array<std::uint32_t, kValueLists>& room) {
    for (std::size_t k = 0; k < kValueLists; ++k)
      if (values[k].size() / kValueBytes > room[k]) return false;
    return true;
  };
  if (auto file = control_dir.open_regular_read_write(kValuesFileName)) {
    const auto status = file->stat();
    if (status && S_ISREG(status->st_mode) && status->st_nlink == 1 && status->st_size >= 0) {
      std::optional<Remembered> known = remembered(*status);
      forget();
      if (few_held) {
        // The runs not held are the file's only while it has the status the
        // load read it with; the switch reads the other lists again.
        if (known && g_remembered_ignored.load(std::memory_order_relaxed)) known = read_small_lists(*file, *status);
        if (known && has_room(known->header.room)) return patch(*file, view_of(*known), values, &image.held);
      } else {
        const auto size = static_cast<std::size_t>(status->st_size);
        std::optional<std::string> bytes;
        if (auto read = file->read_up_to(size + 1, size); read && read->size() == size) bytes = std::move(*read);
        const std::optional<HeldView> held = bytes ? view_values(*bytes) : std::nullopt;
        if (held && has_room(held->room)) return patch(*file, *held, values);
      }
    }
  }
  forget();
  // Written whole: the runs not held as the load's open file holds them.
  digest::ValueBytes runs;
  ValueLists whole = values;
  if (few_held) {
    runs = image.units;
    const std::size_t count = runs.size() / kValueBytes;
    for (std::size_t b = 0; b < image.held.size(); ++b) {
      const std::size_t first = b * digest::kRunsPerBlock;
      if (image.held[b] != 0 || first >= count) continue;
      const std::size_t n = std::min(digest::kRunsPerBlock, count - first);
      if (!image.fetch || !image.fetch(first, n, runs.data() + first * kValueBytes)) return false;
    }
    whole[kImageRuns] = runs;
  }
  const std::optional<std::string> bytes = encode_values(whole);
  auto tmp = control_dir.open_dir(repository::kTmpDirName);
  if (!bytes || !tmp) return false;
  // Not flushed: see "What a crash leaves" in the header.
  return unix_fs::replace_derived_file(*tmp, kValuesStagingPrefix, control_dir, kValuesFileName, {*bytes},
                                       replay_checkpoint::kFileMode, false);
}

}  // namespace quorl::ledger::index_proof
