#include "ledger/lock/staging_sweep.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.hpp"

namespace quorl::ledger {

namespace {

constexpr std::size_t kRandomHexDigits = 32;  // 16 random bytes

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_random_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  return name.size() == kRandomHexDigits && encoding::is_lower_hex(name);
}

// Names only a holder of the exclusive history lock writes.
bool written_under_the_lock(std::string_view name) {
  return is_random_name(name, kWorkingCopyRecordStagingPrefix) || is_random_name(name, kWorkspaceRecordStagingPrefix) ||
         is_index_staging_name(name);
}

// The status of `name` when it is a staging file whose writer is proved
// gone; none for every other entry.
std::optional<struct stat> abandoned_staging(const unix_fs::DirFd& tmp, std::string_view name) {
  const bool by_lock = written_under_the_lock(name);
  const std::optional<std::uint64_t> creator = by_lock ? std::nullopt : unix_fs::private_name_owner(name, {});
  if (!by_lock && !creator) return std::nullopt;
  auto status = tmp.lstat(name);
  if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
  if (creator && unix_fs::creator_may_run(*creator, status->st_mtim)) return std::nullopt;
  return *status;
}

}  // namespace

bool is_index_staging_name(std::string_view name) {
  if (!name.starts_with(kIndexStagingPrefix) || !name.ends_with(kIndexStagingSuffix)) return false;
  name = name.substr(kIndexStagingPrefix.size(), name.size() - kIndexStagingPrefix.size() - kIndexStagingSuffix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view random = name.substr(dash + 1);
  return is_digits(name.substr(0, dash)) && random.size() == 16 && encoding::is_lower_hex(random);
}

std::size_t sweep_stopped_staging(const unix_fs::DirFd& tmp, std::size_t limit) {
  // The names first, then the removals: `tmp` is not changed while it is
  // being listed.
  std::vector<std::pair<std::string, unix_fs::EntryId>> found;
  auto reader = tmp.entries();
  if (!reader) return 0;
  while (found.size() < limit) {
    auto name = reader->next();
    if (!name || !*name) break;
    if (auto status = abandoned_staging(tmp, **name)) found.emplace_back(std::move(**name), unix_fs::EntryId::of(*status));
  }
  std::size_t removed = 0;
  for (const auto& [name, entry] : found) {
    auto removal = unix_fs::remove_private_file(tmp, name, entry);
    if (removal && *removal == unix_fs::Removal::Removed) ++removed;
  }
  // Nothing is synced: a removal that a power cut takes back is garbage the
  // next sweep removes again.
  return removed;
}

}  // namespace quorl::ledger
