/*
 * Computes a digest of a file, a symlink or a whole directory tree, and fails with SourceChanged
 * when an entry is seen to change meanwhile. `start_entry` inspects an entry and hashes it at once
 * if it is a leaf, on crew threads for the children of a directory. Directories come back
 * unopened, and `walk` opens them one at a time on an explicit stack. A directory's hasher takes
 * its header, then the name and digest of each child in listing order, so thread timing does not
 * affect the result. One name budget serves the whole walk.
 */
#include "workspace/scan/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/thread_pool.hpp"
#include "error/error.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/status.hpp"
#include "workspace/ids.hpp"
#include "workspace/scan/scan.hpp"

namespace quorl::workspace {

namespace fingerprint_encoding {

// Each entry's hash input starts here, with the domain and then the kind; the helpers below append
// to it, so their order of calls is part of the format.
digest::Hasher begin(std::uint8_t kind) {
  digest::Hasher hasher = digest::Hasher::with_domain(kEntryFingerprintDomain);
  hasher.u8(kind);
  return hasher;
}

// The size stands ahead of the contents and so fixes where they end.
void file_header(digest::Hasher& hasher, std::uint32_t permission_bits, std::uint64_t size) {
  hasher.u32(permission_bits).u64(size);
}

void symlink_target(digest::Hasher& hasher, std::string_view target) {
  hasher.u64(target.size()).update(target);
}

// The layout equals that of `file_header`: an empty file and an empty directory, both of mode
// 0755, append the same values here. The kind byte from `begin` keeps their digests apart.
void directory_header(digest::Hasher& hasher, std::uint32_t permission_bits, std::uint64_t children) {
  hasher.u32(permission_bits).u64(children);
}

// The length in front marks where the name stops and the child's digest begins; without it bytes
// could shift between the two.
void child_name(digest::Hasher& hasher, std::string_view name) {
  hasher.u32(static_cast<std::uint32_t>(name.size())).update(name);
}

}  // namespace fingerprint_encoding

namespace {

namespace enc = fingerprint_encoding;

constexpr std::size_t kReadBuffer = 65'536;
// How many names of one directory are started ahead of the walk at a time:
// enough to keep a few threads reading, few enough that a huge directory
// holds little.
constexpr std::size_t kAheadWindow = 128;
// No thread is started for fewer names than this each.
constexpr std::size_t kNamesPerThread = 4;

// Setuid, setgid and sticky bits are masked out and do not affect a fingerprint.
std::uint32_t permission_bits(const struct stat& status) { return status.st_mode & 0777; }

// Excess depth and an exhausted name budget share this error, so a caller cannot tell them apart.
error::Error traversal_limits() {
  return error::Error::invalid_workspace(std::nullopt, "Workspace restore fingerprint exceeds traversal limits");
}

// An entry finished as soon as it was started: a file or a symlink.
struct Leaf {
  digest::Digest digest;
  RestoreIdentity identity;
};

// A directory inspected and not yet opened: the walk opens it in its turn,
// so that descriptors are held for the directories on the stack only.
struct DirectoryToOpen {
  struct stat status;
  RestoreIdentity identity;
};

using Started = std::variant<Leaf, DirectoryToOpen>;

Result<Leaf> fingerprint_symlink(const unix_fs::DirFd& parent, std::string_view name, const std::string& display,
                                 const struct stat& first, RestoreIdentity identity) {
  digest::Hasher hasher = enc::begin(kFingerprintSymlink);
  auto target = parent.read_link(name);
  if (!target) return fail(error::Error::io("read Workspace restore fingerprint symlink", display, std::move(target.error())));
  enc::symlink_target(hasher, *target);
  // The link is read by name with no handle held, so comparing the status from before and after
  // the read is what ties the target to the inspected link.
  auto again = parent.lstat(name);
  if (!again) return fail(error::Error::io("reinspect Workspace restore fingerprint symlink", display, std::move(again.error())));
  if (!unix_fs::same_status(first, *again)) return fail(error::Error::source_changed(display));
  return Leaf{hasher.finish(), identity};
}

Result<Leaf> fingerprint_file(const unix_fs::DirFd& parent, std::string_view name, const std::string& display,
                              const struct stat& first) {
  auto file = parent.open_regular(name);
  if (!file) return fail(error::Error::io("open Workspace restore fingerprint file", display, std::move(file.error())));
  auto opened = file->stat();
  if (!opened) return fail(error::Error::io("inspect Workspace restore fingerprint file", display, std::move(opened.error())));
  const RestoreIdentity identity = QUORL_TRY(restore_identity(*opened, display));
  // The entry may have been replaced between the caller's lstat and the open; the handle must
  // still show the inspected status before its bytes count.
  if (identity.kind != kFingerprintFile || !unix_fs::same_status(first, *opened))
    return fail(error::Error::source_changed(display));
  digest::Hasher hasher = enc::begin(kFingerprintFile);
  const auto size = static_cast<std::uint64_t>(first.st_size);
  enc::file_header(hasher, permission_bits(first), size);
  QUORL_TRY(hash_fingerprint_file(*file, size, hasher, display));
  // Taken after the last read, so that a change made during hashing is noticed even when the
  // length stayed the same.
  auto again = file->stat();
  if (!again) return fail(error::Error::io("reinspect Workspace restore fingerprint file", display, std::move(again.error())));
  if (!unix_fs::same_status(first, *again)) return fail(error::Error::source_changed(display));
  // The handle speaks only for the open file; this asks whether the name still leads to it.
  auto same = parent.entry_matches_file(name, *file);
  if (!same) return fail(error::Error::io("verify Workspace restore fingerprint file", display, std::move(same.error())));
  if (!*same) return fail(error::Error::source_changed(display));
  return Leaf{hasher.finish(), identity};
}

// Starts one entry: files and symlinks are fingerprinted whole, a directory
// is only inspected.
Result<Started> start_entry(const unix_fs::DirFd& parent, std::string_view name, const std::string& display,
                            std::uint64_t depth, const FingerprintLimits& limits) {
  // The root has depth 0, so a `max_depth` of 2 admits depths 0, 1 and 2. A directory at the limit
  // passes while it is empty, and its first child fails.
  if (depth > limits.max_depth) return fail(traversal_limits());
  auto status = parent.lstat(name);
  if (!status) return fail(error::Error::io("inspect Workspace restore fingerprint entry", display, std::move(status.error())));
  const RestoreIdentity identity = QUORL_TRY(restore_identity(*status, display));
  switch (identity.kind) {
    case kFingerprintSymlink: return Started{QUORL_TRY(fingerprint_symlink(parent, name, display, *status, identity))};
    case kFingerprintFile: {
      Leaf leaf = QUORL_TRY(fingerprint_file(parent, name, display, *status));
      return Started{leaf};
    }
    // `restore_identity` returns one of three kinds or an error, so only directories arrive here.
    default: return Started{DirectoryToOpen{*status, identity}};
  }
}

// One open directory on the walk's stack. `hasher` has taken the header and the names before
// `cursor`; if the latest of these is a directory still being walked, its digest is the one part
// outstanding.
struct FingerprintDirectoryFrame {
  std::string name;
  std::string display;
  unix_fs::DirFd dir;
  struct stat status;  // when it was opened
  RestoreIdentity identity;
  digest::Hasher hasher;
  std::vector<std::string> names;
  std::size_t cursor = 0;
  std::uint64_t depth = 0;
  // The names [ahead_from, ahead_from + ahead.size()) started ahead.
  std::size_t ahead_from = 0;
  // One slot for each name of the window, empty until its task fills it. A slot may hold an error,
  // which waits there until the walk reaches that name.
  std::vector<std::optional<Result<Started>>> ahead;
};

Result<FingerprintDirectoryFrame> open_directory(const unix_fs::DirFd& parent, std::string name, std::string display,
                                                 const DirectoryToOpen& inspected, std::uint64_t depth,
                                                 WorkspaceEntryBudget& budget) {
  auto dir = parent.open_dir_no_xdev(name);
  if (!dir) return fail(error::Error::io("open Workspace restore fingerprint directory", display, std::move(dir.error())));
  auto opened = dir->stat();
  if (!opened)
    return fail(error::Error::io("inspect Workspace restore fingerprint directory", display, std::move(opened.error())));
  // The inspection may lie well back, since a whole window of names is started before the walk
  // opens this directory.
  if (!S_ISDIR(opened->st_mode) || !unix_fs::same_status(inspected.status, *opened))
    return fail(error::Error::source_changed(display));
  auto names = budget.list_names(*dir, false);
  if (!names) return fail(error::Error::io("list Workspace restore fingerprint directory", display, std::move(names.error())));
  // An empty optional inside a successful result means that the budget did not cover the listing.
  if (!*names) return fail(traversal_limits());
  digest::Hasher hasher = enc::begin(kFingerprintDirectory);
  // The child count goes in ahead of the children, so the listing has to be complete before
  // hashing starts.
  enc::directory_header(hasher, permission_bits(*opened), (*names)->size());
  return FingerprintDirectoryFrame{.name = std::move(name),
                                   .display = std::move(display),
                                   .dir = std::move(*dir),
                                   .status = *opened,
                                   .identity = inspected.identity,
                                   .hasher = hasher,
                                   .names = std::move(**names),
                                   .cursor = 0,
                                   .depth = depth,
                                   .ahead_from = 0,
                                   .ahead = {}};
}

// The directory's handle still has the status it had when opened, and its
// name below `parent` still denotes it.
Result<void> reinspect_directory(const unix_fs::DirFd& parent, const FingerprintDirectoryFrame& frame) {
  // Called once all children are hashed, so the comparison with the opening status spans the whole
  // time the directory was in use.
  auto again = frame.dir.stat();
  if (!again)
    return fail(error::Error::io("reinspect Workspace restore fingerprint directory", frame.display, std::move(again.error())));
  if (!unix_fs::same_status(frame.status, *again)) return fail(error::Error::source_changed(frame.display));
  auto named = parent.lstat(frame.name);
  if (!named)
    return fail(error::Error::io("verify Workspace restore fingerprint directory", frame.display, std::move(named.error())));
  auto handle = frame.dir.stat();
  if (!handle)
    return fail(error::Error::io("verify Workspace restore fingerprint directory", frame.display, std::move(handle.error())));
  // The handle's status was settled above; here name and handle need only be the same directory.
  if (!S_ISDIR(named->st_mode) || !S_ISDIR(handle->st_mode) || !unix_fs::same_identity(*named, *handle))
    return fail(error::Error::source_changed(frame.display));
  return {};
}

// Starts the frame's next window of names on the crew's threads.
void start_ahead(FingerprintDirectoryFrame& frame, thread_pool::Crew& crew, const FingerprintLimits& limits) {
  const std::size_t from = frame.cursor;
  // A directory of 300 names is started in windows of 128, 128 and 44.
  const std::size_t count = std::min(kAheadWindow, frame.names.size() - from);
  frame.ahead_from = from;
  // The slots exist before the tasks run and the vector is not resized meanwhile, so each task
  // writes its own element only. The walk reads the slots straight after this call and relies on
  // `run` having finished them all.
  frame.ahead.assign(count, std::nullopt);
  crew.run(
      count,
      [&](std::size_t i) {
        const std::string& name = frame.names[from + i];
        frame.ahead[i] = start_entry(frame.dir, name, unix_fs::join_path(frame.display, name), frame.depth + 1, limits);
      },
      kNamesPerThread);
}

Result<EntryFingerprint> walk(const unix_fs::DirFd& parent, std::string_view name, std::string_view display,
                              const FingerprintLimits& limits, thread_pool::Crew& crew) {
  const std::string root_display(display);
  Started root = QUORL_TRY(start_entry(parent, name, root_display, 0, limits));
  // A root that is a file or symlink ends here, without a frame or any use of the name budget.
  if (const Leaf* leaf = std::get_if<Leaf>(&root)) return EntryFingerprint{leaf->digest, leaf->identity};

  WorkspaceEntryBudget budget{limits.max_names};
  std::vector<FingerprintDirectoryFrame> stack;
  stack.push_back(QUORL_TRY(
      open_directory(parent, std::string(name), root_display, std::get<DirectoryToOpen>(root), 0, budget)));
  while (true) {
    FingerprintDirectoryFrame& frame = stack.back();
    if (frame.cursor < frame.names.size()) {
      // A new frame has an empty window at 0, so cursor 0 starts the first one; cursor 128 then
      // meets the end at 0 + 128 and starts the second.
      if (frame.cursor >= frame.ahead_from + frame.ahead.size()) start_ahead(frame, crew, limits);
      // The cursor moves on before a child directory is pushed, so the frame resumes at the next
      // name once that child is popped.
      const std::size_t at = frame.cursor++;
      Result<Started> started = std::move(*frame.ahead[at - frame.ahead_from]);
      // Errors surface in walk order: a failure found ahead for a later name does not overtake an
      // earlier one, whichever thread finished first.
      if (!started) return fail(std::move(started.error()));
      const std::string& child = frame.names[at];
      // The name precedes the digest. A leaf's digest follows at once, a directory's when its
      // frame is popped; until then the child's frame is on top and nothing else enters this
      // hasher.
      enc::child_name(frame.hasher, child);
      if (const Leaf* leaf = std::get_if<Leaf>(&*started)) {
        frame.hasher.update(leaf->digest);
        continue;
      }
      auto opened = open_directory(frame.dir, child, unix_fs::join_path(frame.display, child),
                                   std::get<DirectoryToOpen>(*started), frame.depth + 1, budget);
      if (!opened) return fail(std::move(opened.error()));
      stack.push_back(std::move(*opened));  // `frame` is not used past here
      continue;
    }
    // The directory that holds the frame's name: the caller's `parent` for the root, otherwise the
    // frame below. With three frames that is index 1.
    const unix_fs::DirFd& above = stack.size() == 1 ? parent : stack[stack.size() - 2].dir;
    QUORL_TRY(reinspect_directory(above, frame));
    const digest::Digest digest = frame.hasher.finish();
    if (stack.size() == 1) return EntryFingerprint{digest, frame.identity};
    // The pop destroys `frame`, which is why the digest was copied out first; the parent is then
    // on top and takes it.
    stack.pop_back();
    stack.back().hasher.update(digest);
  }
}

}  // namespace

// Sockets, pipes and devices are refused, so the initial 0 of `kind` is never returned.
Result<RestoreIdentity> restore_identity(const struct stat& status, std::string_view display) {
  std::uint8_t kind = 0;
  if (S_ISREG(status.st_mode))
    kind = kFingerprintFile;
  else if (S_ISDIR(status.st_mode))
    kind = kFingerprintDirectory;
  else if (S_ISLNK(status.st_mode))
    kind = kFingerprintSymlink;
  else
    return fail(error::Error::unsupported_file_type(std::string(display)));
  return RestoreIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), kind};
}

Result<void> hash_fingerprint_file(const unix_fs::File& file, std::uint64_t expected_size, digest::Hasher& hasher,
                                   std::string_view display) {
  std::vector<char> buffer(kReadBuffer);
  // Reading one byte past the expected size exposes growth: with 10 expected, a file now 12 long
  // stops at 11, and one cut to 7 stops at 7; both fail the final comparison. The largest value is
  // left alone because adding one would wrap to 0.
  const std::uint64_t bound = expected_size == UINT64_MAX ? expected_size : expected_size + 1;
  std::uint64_t total = 0;
  while (total < bound) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, bound - total));
    // The offset is `total`, so a short read simply continues where it stopped.
    auto got = file.pread(std::span<char>(buffer.data(), want), total);
    if (!got) return fail(error::Error::io("read Workspace restore fingerprint file", std::string(display), std::move(got.error())));
    if (*got == 0) break;
    // Bytes are hashed before the length is proved, so after an error the hasher holds partial
    // input and must be dropped.
    hasher.update(buffer.data(), *got);
    total += *got;
  }
  if (total != expected_size) return fail(error::Error::source_changed(std::string(display)));
  return {};
}

Result<EntryFingerprint> fingerprint_named_entry(const unix_fs::DirFd& parent, std::string_view name,
                                                 std::string_view display, const FingerprintLimits& limits) {
  // The crew's callback returns nothing, so the result leaves through this variable; the
  // dereference below relies on the callback having run.
  std::optional<Result<EntryFingerprint>> answer;
  thread_pool::with_crew(0, [&](thread_pool::Crew& crew) { answer = walk(parent, name, display, limits, crew); });
  return std::move(*answer);
}

}  // namespace quorl::workspace
