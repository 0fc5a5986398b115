// A directory's names with the inode number the directory read reports for
// each. The number comes with the name in the same records, so a listing
// learns it without a status of any entry, and without bringing any
// entry's inode into memory: where a caller already holds an entry's full
// identity (identity.hpp) from an earlier status, the number tells whether
// the name now leads to another inode (the entry was replaced by a rename,
// or made anew as another file) at no cost per entry.
//
// What the number does not tell: a change to the file behind the same inode
// (its bytes rewritten in place, its mode or times changed), and, where the
// file system reuses the number of a removed file for the next one it makes,
// a file removed and made anew that got the same number back. A number of
// zero is no number: some file systems report none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs {

struct NumberedEntry {
  std::string name;
  EntryType type = EntryType::Unknown;
  std::uint64_t inode = 0;  // 0: none reported
};

// list_entries_bounded, each entry with its reported inode number: sorted
// by name unless it holds more than `limit` entries (then the first limit
// + 1 in read order).
IoResult<std::vector<NumberedEntry>> list_numbered_entries_bounded(const DirFd& dir, std::size_t limit);

}  // namespace quorl::unix_fs
