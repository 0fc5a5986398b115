// What the regular files one command has read held, by their status, so
// that a command which compares the same files at several of its steps
// reads each of them once. A working-copy sync compares every entry it
// moves before and after each rename and again as it retires and purges
// the displaced ones; a Workspace removal checks the Workspace clean and
// the working copy exact before every move. Between those steps the files
// keep their inodes and times (a rename moves the name, not the file), so
// the second and later comparisons find what the first one read.
//
// In memory only, for the life of one scope, never authority. The scope is
// opened on the command's thread; a helper thread that compares files for it
// joins the scope for the life of its job (Joined), so one memo serves a
// comparison however many threads read its files.
// An entry stands for a file under exactly the rules of the stat cache
// (stat_cache.hpp): the file's lstat equals the one read with the bytes
// (device, inode, mode, size, both times to the nanosecond), and neither
// time is later than the start of the walk that read it minus the
// timestamp granularity of its file system, since a file changed within one
// tick of being read may change again within that tick without moving its
// times. Only identifying walks (previews and comparisons, never a storing
// capture) take entries from here; every other check of a walk stays.
//
// The same damage contract as the stat cache's: bytes changed while size,
// mtime and ctime were kept may go unseen by the later comparisons of the
// command that read them first.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "checkpoint/stat_cache/stat_cache.hpp"

namespace quorl::checkpoint::stat_cache {

class CommandFiles {
 public:
  // The entry that stands for the regular file whose lstat is `status`;
  // none when this command read no file of that device and inode with
  // exactly that status, or read it racily.
  std::optional<Entry> unchanged(const struct stat& status) const;

  // What a walk read of one file: `entry`, trusted for files whose times
  // `bound` (from the walk's start) settles.
  // A later reading of the same file replaces an earlier one; past the
  // bound on entries nothing more is remembered.
  void add(Entry entry, const RacyBound& bound);
  // What a walk that wrote files knows of them (Gathering::written_through
  // taken once the last was written), trusted for the files whose times
  // keep below its gathering time minus the granularity of `dir`, the file
  // system they were written on: those written within one tick of the end
  // stay racy and are read by the next comparison.
  void add_written(Gathering written, const unix_fs::DirFd& dir);

  std::size_t size() const;

 private:
  struct Held {
    Entry entry;
    RacyBound bound;
  };
  static constexpr std::size_t kMaxEntries = 1'000'000;
  mutable std::mutex mutex_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, Held> files_;
};

// The memo of one command, open on this thread for the life of this value;
// a scope opened inside another uses the outer one. None is open while the
// memo is ignored.
class CommandFilesScope {
 public:
  CommandFilesScope();
  ~CommandFilesScope();
  CommandFilesScope(const CommandFilesScope&) = delete;
  CommandFilesScope& operator=(const CommandFilesScope&) = delete;

  // The memo of the scope open on this thread, or none.
  static CommandFiles* current();

  // A helper thread's share of the memo `memo` (a current() taken on the
  // command's thread, perhaps none) for the life of this value; nothing
  // when this thread has a memo open already.
  class Joined {
   public:
    explicit Joined(CommandFiles* memo);
    ~Joined();
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;

   private:
    bool joined_ = false;
  };

 private:
  std::unique_ptr<CommandFiles> memo_;
};

// For tests that compare both paths: while set, no scope opens, so every
// comparison reads its files. The program sets it when started with
// QUORL_TEST_IGNORE_COMMAND_FILES=1 in its environment.
void set_command_files_ignored(bool ignored);

}  // namespace quorl::checkpoint::stat_cache
