// Sample restore journals for the tests of the journal, its file, the
// residue scan and the fuzz seeds: a keyed journal with every optional part,
// and the keyless form older builds wrote. Header-only, since the test build
// compiles only *_test.cpp files.
#pragma once

#include <string>

#include "support/bytes.hpp"
#include "workspace/restore_journal/journal.hpp"

namespace quorl::workspace::test_journal {

inline constexpr std::string_view kKey = "restore-key";
inline constexpr std::string_view kPath = "src/lib/a.c";

inline WorkspaceId sample_workspace(std::uint8_t byte = 0xa1) { return WorkspaceId{quorl::test::nonce(byte)}; }

// A keyed journal replacing `path` of `workspace` with an executable file,
// over an existing file, with its source staged.
inline RestoreJournal keyed(const WorkspaceId& workspace = sample_workspace(), std::string_view path = kPath,
                            std::string_view key = kKey) {
  const auto actor = quorl::test::typed<history::ActorId>(0x55);
  const std::size_t slash = path.rfind('/');
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return RestoreJournal{
      .workspace_id = workspace,
      .run = quorl::test::typed<history::RunId>(0x11),
      .checkpoint = quorl::test::oid(id::ObjectKind::Checkpoint, 0x22),
      .capture_policy = quorl::test::typed<capture_policy::CapturePolicyId>(0x33),
      .request_digest = quorl::test::filled(0x44),
      .authority = RestoreRetryAuthority{actor, std::string(key), workspace_operation_id(actor, key)},
      .path = std::string(path),
      .parent_identity = {0x0102030405060708, 0x1112131415161718, 2},
      .desired_entry = object::TreeEntry::make(name, object::EntryKind::File, true, quorl::test::oid(id::ObjectKind::Blob, 0x66))
                     .value(),
      .original_entry = RestoreOriginalEntry{{7, 8, 1}, quorl::test::filled(0x77)},
      .staged_identity = RestoreIdentity{9, 10, 1},
      .source_name = restore_source_name(restore_token(workspace, path, key), quorl::test::nonce(0x88)),
  };
}

// The keyless form: a deletion of the path, nothing staged.
inline RestoreJournal keyless(const WorkspaceId& workspace = sample_workspace()) {
  RestoreJournal journal = keyed(workspace);
  journal.authority.reset();
  journal.desired_entry.reset();
  journal.staged_identity.reset();
  journal.source_name.reset();
  return journal;
}

}  // namespace quorl::workspace::test_journal
