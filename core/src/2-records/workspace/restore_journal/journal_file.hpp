// The restore journal as a file in the control directory's `tmp`, and the
// other reserved names of a restore there.
//
// Publication writes the whole journal under a fresh staging name
// ("restore-journal-source-" and 32 random hex digits, created exclusively
// with mode 0600), syncs it, proves the name still denotes the open file,
// renames it to the journal name without replacing, proves that name too and
// syncs `tmp`. A journal name is therefore either absent or a complete,
// durable journal; a staging file is never removed on failure, and the
// residue scan knows it for untouched staging.
//
// Loading opens the name as a no-follow regular file, requires mode 0600 and
// at most 8,192 bytes, reads it, and proves that the file's status did not
// change while it was read and that the name still denotes it, before it
// decodes. A loaded journal keeps its file open.
//
// Callers hold the repository control lock and pass `tmp` opened by
// open_temporary. A step that ran out of descriptors or memory is the I/O
// failure it is, never damage of the journal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "unix_fs/unix_fs.hpp"
#include "workspace/ids.hpp"
#include "workspace/restore_journal/journal.hpp"

namespace quorl::workspace {

// A decoded journal with its still open file; dropping it closes the file.
struct LoadedRestoreJournal {
  RestoreJournal journal;
  unix_fs::File file;
};

// The attempts a fresh random name gets before allocation gives up.
inline constexpr int kRestoreNameAttempts = 128;

// Writes and publishes `journal` as `name` in `tmp`. Errors (J the journal's
// display path, T that of `tmp`):
//   SourceChanged on J when the name exists, or when the staging or the
//     journal name stops denoting the written file;
//   InvalidWorkspace for the journal's Workspace "restore journal exceeds its
//     supported size", or "invalid restore journal: {}" for a journal whose
//     bytes the decoder would refuse (never written: it could not be read);
//   Io "generate Workspace randomness for" T, "create Workspace restore
//     journal staging file" T, "write Workspace restore journal" J, "sync
//     Workspace restore journal" J, "verify Workspace restore journal" J,
//     "publish Workspace restore journal" J, "verify published Workspace
//     restore journal" J, "sync published Workspace restore journal" T;
//   InvalidWorkspace (no Workspace) "could not allocate a Workspace restore
//     journal staging file" after 128 taken names.
Result<void> publish_restore_journal(std::string_view control_path, const unix_fs::DirFd& tmp, std::string_view name,
                                     const RestoreJournal& journal);

// The journal `name` of `tmp`, or nothing when no such entry exists. Errors
// (D the display path; InvalidWorkspace names `workspace`):
//   InvalidWorkspace "cannot open restore journal as a no-follow regular
//     file: {}", "cannot inspect restore journal: {}", "restore journal has
//     an invalid mode or size", "cannot read restore journal: {}", "cannot
//     reinspect restore journal: {}", "invalid restore journal: {}" around
//     the decoder's reason;
//   SourceChanged on D when the file changed while it was read or the name
//     no longer denotes it; Io "verify Workspace restore journal" D;
//   Io "open", "read" Workspace restore journal D when descriptors or memory
//     ran out.
Result<std::optional<LoadedRestoreJournal>> load_restore_journal(const unix_fs::DirFd& tmp,
                                                                 std::string_view control_path, std::string_view name,
                                                                 const WorkspaceId& workspace);

// A source name of the journal's token absent from `tmp`: Io "generate
// Workspace randomness for" or "inspect Workspace restore source name" on
// the path of `tmp`; InvalidWorkspace (no Workspace) "could not allocate a
// private Workspace restore source name" after 128 taken names.
Result<std::string> allocate_restore_source_name(std::string_view control_path, const unix_fs::DirFd& tmp,
                                                 std::string_view journal_name);

// Nothing when `name` is absent from `dir` (not following a link);
// SourceChanged on `display` when it exists; Io "inspect Workspace restore
// reserved name" on `display` otherwise.
Result<void> require_restore_name_absent(const unix_fs::DirFd& dir, std::string_view name, std::string_view display);

}  // namespace quorl::workspace
