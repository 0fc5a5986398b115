#include "ledger/index/proof_values.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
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

std::string header_of(const std::array<std::uint32_t, kValueLists>& room,
                      const std::array<const std::vector<std::uint8_t>*, kValueLists>& values) {
  canonical::Writer out;
  out.raw(kValuesMagic).u32(kValuesLayoutVersion);
  for (std::size_t k = 0; k < kValueLists; ++k)
    out.u32(room[k]).u32(static_cast<std::uint32_t>(values[k]->size() / kValueBytes));
  return std::move(out).take();
}

// Where list `k` begins in a file of these rooms.
std::uint64_t list_at(const std::array<std::uint32_t, kValueLists>& room, std::size_t k) {
  std::uint64_t at = kValuesHeaderLength;
  for (std::size_t j = 0; j < k; ++j) at += std::uint64_t{room[j]} * kValueBytes;
  return at;
}

bool fits(const std::array<const std::vector<std::uint8_t>*, kValueLists>& values) {
  return std::ranges::all_of(values, [](const std::vector<std::uint8_t>* list) {
    return list->size() % kValueBytes == 0 && list->size() / kValueBytes <= UINT32_MAX / 2;
  });
}

// The values written over `file`, which holds `held` in rooms that fit
// them: each range of values that differ, then the header. False at the
// first write that fails.
bool patch(unix_fs::File& file, const HeldView& held,
           const std::array<const std::vector<std::uint8_t>*, kValueLists>& values) {
  for (std::size_t k = 0; k < kValueLists; ++k) {
    const std::vector<std::uint8_t>& now = *values[k];
    const std::string_view before = held.lists[k];
    const std::size_t count = now.size() / kValueBytes;
    const std::size_t kept = before.size() / kValueBytes;
    const auto differs = [&](std::size_t v) {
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

// The values file's bytes as this process last read them, with its status
// then: a write whose file still has that status patches against them
// instead of reading the file again (the load read it moments before, under
// the same exclusive lock). The bytes read are kept as they were read, not
// copied. Only a cache of what the file held: were the file
// changed behind the writer's back within one tick of its clock (the same
// status), the patch would leave values that make up no digest, which the
// next writer does not take (proof_values.hpp, "Trust"). Forgotten whenever this
// process writes the file.
struct Remembered {
  struct stat status;
  std::string bytes;
};
std::mutex g_remembered_mutex;
std::optional<Remembered> g_remembered;
std::atomic<bool> g_remembered_ignored{false};

void remember(const struct stat& status, std::string bytes) {
  const std::lock_guard<std::mutex> lock(g_remembered_mutex);
  g_remembered = Remembered{status, std::move(bytes)};
}

void forget() {
  const std::lock_guard<std::mutex> lock(g_remembered_mutex);
  g_remembered.reset();
}

std::optional<std::string> remembered(const struct stat& status) {
  if (g_remembered_ignored.load(std::memory_order_relaxed)) return std::nullopt;
  const std::lock_guard<std::mutex> lock(g_remembered_mutex);
  if (!g_remembered || !unix_fs::same_status(g_remembered->status, status)) return std::nullopt;
  return std::move(g_remembered->bytes);
}

}  // namespace

void set_remembered_values_ignored(bool ignored) { g_remembered_ignored.store(ignored, std::memory_order_relaxed); }

std::array<const std::vector<std::uint8_t>*, kValueLists> lists_of(const digest::SubtreeValues& image,
                                                                   const digest::SubtreeValues& event_set) {
  return {&image.values, &image.units, &event_set.values, &event_set.units};
}

std::uint32_t room_for(std::size_t count) { return static_cast<std::uint32_t>(count + count / 4 + 16); }

std::optional<std::string> encode_values(const std::array<const std::vector<std::uint8_t>*, kValueLists>& values) {
  if (!fits(values)) return std::nullopt;
  std::array<std::uint32_t, kValueLists> room{};
  for (std::size_t k = 0; k < kValueLists; ++k) room[k] = room_for(values[k]->size() / kValueBytes);
  std::string bytes = header_of(room, values);
  bytes.resize(list_at(room, kValueLists), '\0');
  for (std::size_t k = 0; k < kValueLists; ++k)
    std::copy(values[k]->begin(), values[k]->end(), bytes.begin() + static_cast<std::ptrdiff_t>(list_at(room, k)));
  return bytes;
}

std::optional<HeldView> view_values(std::string_view bytes) {
  canonical::ReasonReader in(bytes.substr(0, std::min(bytes.size(), kValuesHeaderLength)), kValuesDialect);
  auto magic = in.read_exact(kValuesMagic.size(), "magic");
  auto version = in.read_u32("layout version");
  if (!magic || *magic != kValuesMagic || !version || *version != kValuesLayoutVersion) return std::nullopt;
  HeldView held;
  std::array<std::uint32_t, kValueLists> counts{};
  for (std::size_t k = 0; k < kValueLists; ++k) {
    auto room = in.read_u32("room");
    auto count = in.read_u32("count");
    if (!room || !count || *count > *room) return std::nullopt;
    held.room[k] = *room;
    counts[k] = *count;
  }
  // Sums of four 32-bit rooms of 32 bytes each stay far inside 64 bits.
  if (list_at(held.room, kValueLists) != bytes.size()) return std::nullopt;
  for (std::size_t k = 0; k < kValueLists; ++k)
    held.lists[k] = bytes.substr(static_cast<std::size_t>(list_at(held.room, k)), std::size_t{counts[k]} * kValueBytes);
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

std::optional<HeldValues> read_values(const unix_fs::DirFd& control_dir) {
  auto opened = control_dir.open_regular_with_status(kValuesFileName);
  if (!opened || opened->status.st_size < 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(opened->status.st_size);
  auto bytes = opened->file.read_up_to(size + 1, size);
  if (!bytes || bytes->size() != size) return std::nullopt;
  std::optional<HeldValues> held = parse_values(*bytes);
  // Remembered only when nothing changed it during the read.
  if (const auto after = opened->file.stat(); held && after && unix_fs::same_status(opened->status, *after))
    remember(*after, std::move(*bytes));
  return held;
}

bool write_values(const unix_fs::DirFd& control_dir,
                  const std::array<const std::vector<std::uint8_t>*, kValueLists>& values) {
  if (!fits(values)) return false;
  if (auto file = control_dir.open_regular_read_write(kValuesFileName)) {
    const auto status = file->stat();
    if (status && S_ISREG(status->st_mode) && status->st_nlink == 1 && status->st_size >= 0) {
      std::optional<std::string> bytes = remembered(*status);
      forget();
      if (!bytes) {
        const auto size = static_cast<std::size_t>(status->st_size);
        if (auto read = file->read_up_to(size + 1, size); read && read->size() == size) bytes = std::move(*read);
      }
      const std::optional<HeldView> held = bytes ? view_values(*bytes) : std::nullopt;
      const auto has_room = [&] {
        for (std::size_t k = 0; k < kValueLists; ++k)
          if (values[k]->size() / kValueBytes > held->room[k]) return false;
        return true;
      };
      if (held && has_room()) return patch(*file, *held, values);
    }
  }
  forget();
  const std::optional<std::string> bytes = encode_values(values);
  auto tmp = control_dir.open_dir(repository::kTmpDirName);
  if (!bytes || !tmp) return false;
  // Not flushed: see "What a crash leaves" in the header.
  return unix_fs::replace_derived_file(*tmp, kValuesStagingPrefix, control_dir, kValuesFileName, {*bytes},
                                       replay_checkpoint::kFileMode, false);
}

}  // namespace quorl::ledger::index_proof
