/*
 * Keeps file readings in a map keyed by device and inode under one mutex, and reaches it through a
 * thread-local pointer that a scope sets on its own thread and a Joined value sets on another. A
 * lookup tests the status against the bound stored beside the entry, so each reading is judged by
 * the walk that made it. The scope alone owns the memo and must outlive every Joined that uses it.
 */
#include "checkpoint/stat_cache/command_files.hpp"

#include <atomic>

namespace quorl::checkpoint::stat_cache {

namespace {

std::atomic<bool> command_files_ignored{false};

// The memo of the scope open on this thread.
thread_local CommandFiles* command_files = nullptr;

}  // namespace

std::optional<Entry> CommandFiles::unchanged(const struct stat& status) const {
  const std::lock_guard lock(mutex_);
  const auto found =
      files_.find({static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)});
  if (found == files_.end() || !stands_for(found->second.entry, status, found->second.bound)) return std::nullopt;
  return found->second.entry;
}

std::size_t CommandFiles::size() const {
  const std::lock_guard lock(mutex_);
  return files_.size();
}

void CommandFiles::add_written(Gathering written, const unix_fs::DirFd& dir) {
  // Root and anchor are left empty because only the entries and the gathering time are used here.
  Cache known = std::move(written).into_cache(unix_fs::EntryId{}, Anchor{});
  const RacyBound bound(known.gathered_at, timestamp_granularity(dir));
  for (Entry& entry : known.entries) add(std::move(entry), bound);
}

void CommandFiles::add(Entry entry, const RacyBound& bound) {
  const std::lock_guard lock(mutex_);
  const std::pair key{entry.device, entry.inode};
  // Replacement comes before the size test, so a full map still takes newer readings of files it
  // already holds.
  if (auto found = files_.find(key); found != files_.end()) {
    found->second = Held{std::move(entry), bound};
    return;
  }
  if (files_.size() < kMaxEntries) files_.emplace(key, Held{std::move(entry), bound});
}

CommandFilesScope::CommandFilesScope() {
  if (command_files != nullptr || command_files_ignored.load(std::memory_order_relaxed)) return;
  memo_ = std::make_unique<CommandFiles>();
  command_files = memo_.get();
}

CommandFilesScope::~CommandFilesScope() {
  // An inner scope has no memo of its own, so its end leaves the outer scope's pointer in place.
  if (memo_ != nullptr) command_files = nullptr;
}

CommandFiles* CommandFilesScope::current() { return command_files; }

CommandFilesScope::Joined::Joined(CommandFiles* memo) {
  if (command_files != nullptr || memo == nullptr) return;
  command_files = memo;
  joined_ = true;
}

CommandFilesScope::Joined::~Joined() {
  if (joined_) command_files = nullptr;
}

void set_command_files_ignored(bool ignored) { command_files_ignored.store(ignored, std::memory_order_relaxed); }

}  // namespace quorl::checkpoint::stat_cache
