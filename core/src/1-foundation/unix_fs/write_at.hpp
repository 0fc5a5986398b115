// unix_fs::write_all_at: a write at a given offset of an open file, for a
// caller that places its writes itself (a SQLite VFS writes pages and
// journal records at offsets of its choosing).
//
// It moves the file's position to `offset` and writes there with
// File::write_all, so it is one Write step of the fault seam like any other
// write: counted, failed or stopped by a plan, and recorded for a power cut
// at the position it writes. The position is left after the bytes written;
// a caller that writes one file from several threads must not use it.
#pragma once

#include <cstdint>
#include <string_view>

#include "unix_fs/unix_fs.hpp"

namespace quorl::unix_fs {

IoResult<void> write_all_at(File& file, std::string_view bytes, std::uint64_t offset);

}  // namespace quorl::unix_fs
