// unix_fs::fault power cuts: what a machine that loses its power keeps of
// the steps a process made through the file layer.
//
// A process stopped at a step leaves everything it did in the page cache,
// where the next process finds it, so a missing fsync can never fail a test
// that only stops processes. A power cut keeps only what was made durable.
// A PowerCutJournal, made before a fork, lets the child record the effect of
// every mutating step into memory it shares with the parent (the `will_*`
// hooks of unix_fs/fault.hpp); once the child has ended, stopped at its
// planned step or done, the parent undoes, newest first, every effect that
// no sync covered, and leaves the directories as a reboot would find them.
//
// The model takes the least durability that POSIX promises and that Linux
// journalling file systems (ext4, XFS, Btrfs) keep:
//
//   effect                                      durable once
//   ------------------------------------------  --------------------------------
//   bytes written, length set (Write, Truncate) fsync of that file
//   mode set (SetMode)                          fsync of that file or directory
//   extended attribute set (SetXattr)           fsync of that file
//   entry made: file, directory, symbolic link, fsync of the directory that
//     hard link (CreateFile, CreateDir,           holds the entry
//     Symlink, Link)
//   entry removed (Unlink)                      fsync of its directory
//   rename (Rename)                             fsync of the destination
//                                                 directory
//   exchange (Rename, RENAME_EXCHANGE): each    fsync of the directory that
//     entry moved into the other's name           name is in
//
// and, for every effect, a trusted syncfs of its file system. A syncfs is
// trusted when DirFd::sync_filesystem_is_reliable answers true (whether a
// test decided it with assume_filesystem_sync or the file system was asked);
// it then covers every effect recorded on that file system so far. An
// untrusted syncfs covers nothing. An fsync of a file never makes its name
// durable, and an fsync of a directory never makes the data of the files in
// it durable. A sync that fails covers nothing.
//
// The undo, newest effect first, of every effect no sync covered:
//   - an entry made is removed, with everything below it: what was reachable
//     only through a lost name is lost, synced or not;
//   - an entry removed comes back as the same inode: the journal keeps it in
//     a graveyard directory beside the first root, through a spare hard link
//     to a file or link made right before the removal, and an empty directory
//     by exchanging it right before its removal for an empty stand-in of the
//     same mode, which the step removes in its place;
//   - a rename is reversed, and an entry it replaced comes back; where the
//     source directory was synced after the rename but the destination was
//     not, the moved entry is lost instead (its old name is gone for good,
//     its new one never was);
//   - an exchange is two such moves, each entry into the other's name: when
//     neither directory was synced the names are swapped back; when only
//     one was, the entry that moved into it stays and the one that moved
//     into the other directory is lost (its old name, in the synced
//     directory, durably holds the first);
//   - then, file by file, the bytes each write overwrote are put back and the
//     length is set back, so that a file holds what it held at its last
//     covering sync (nothing, if it was made and never synced), a mode set
//     goes back to the one before, and an extended attribute set goes back
//     to its value before (or away, if it had none).
// Directories and files are found by identity (device and inode) among the
// roots and the graveyard, so an effect inside a directory that has moved
// since is undone where the directory is now, and whatever the product
// checks by identity after a cut (a stage directory it recorded, say) is
// what a real power cut would leave. Every inode a step removes stays
// alive in the graveyard until the journal goes, so no inode number the
// journal recorded is handed to another file meanwhile. An effect whose
// directory is no longer reachable (it was removed for good) is lost with it.
//
// What the model leaves out:
//   - a rename whose destination was synced is durable as a whole: the old
//     name never comes back as a second link, as it could on a file system
//     that commits the two directories apart;
//   - unsynced data comes back exactly as it was at the last sync: never torn
//     inside a write, reordered between writes, or filled with zeros;
//   - times, ownership, and extended attributes set other than by the layer;
//   - the parts of one step: a write of a whole buffer is one effect (a file
//     or directory made and then given its exact mode is two: its name is
//     kept by a sync of its directory, its exact mode by a sync of itself);
//   - write-back errors and disks that ignore flushes: a sync that succeeded
//     is durable;
//   - anything not done through the file layer: the test's own setup before
//     the fork is durable, and so is any change made beside the seam;
//   - while the recording process runs, a removed file keeps one more link
//     (its spare), and the directory a removal takes away is the stand-in.
// Every effect must fall under the journal's roots; an effect elsewhere, a
// mutating step that proceeds without calling its hook, or a journal that
// runs out of room makes the cut fail rather than pass over a change it
// could not undo.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs::fault {

namespace detail {
// The journal's memory, shared by the recording process and its parent.
struct PowerCutShared;
}  // namespace detail

// What one power cut found.
struct PowerCutReport {
  std::size_t effects = 0;  // effects the process recorded that happened
  std::size_t lost = 0;     // of those, the ones no sync covered: undone
};

class PowerCutJournal {
 public:
  // A journal for effects under `roots` (existing directories), with its
  // graveyard made beside the first of them on the same file system.
  static IoResult<PowerCutJournal> create(const std::vector<std::string>& roots);

  PowerCutJournal(PowerCutJournal&& other) noexcept;
  PowerCutJournal& operator=(PowerCutJournal&&) = delete;
  PowerCutJournal(const PowerCutJournal&) = delete;
  PowerCutJournal& operator=(const PowerCutJournal&) = delete;
  // Unmaps the journal and removes the graveyard.
  ~PowerCutJournal();

  // From now on, every mutating step of this process records its effect
  // here: called in the forked child before its first step, or in a process
  // that cuts its own power.
  void record();
  // This process records nothing more.
  static void stop_recording();

  // Where removed inodes are kept: a directory beside the first root.
  const std::string& graveyard() const { return graveyard_; }

  // Undoes every recorded effect that no sync covered, as described above.
  // Called once the recording process has ended or stopped recording.
  IoResult<PowerCutReport> cut_power();

 private:
  using Shared = detail::PowerCutShared;
  PowerCutJournal(Shared* shared, std::vector<std::string> roots, std::string graveyard, DirFd graveyard_dir)
      : shared_(shared),
        roots_(std::move(roots)),
        graveyard_(std::move(graveyard)),
        graveyard_dir_(std::move(graveyard_dir)) {}

  Shared* shared_ = nullptr;
  std::vector<std::string> roots_;
  std::string graveyard_;
  // The graveyard's directory, held open for the whole journal (its
  // descriptor is the one the shared record names); closed last but one.
  std::optional<DirFd> graveyard_dir_;
};

}  // namespace quorl::unix_fs::fault
