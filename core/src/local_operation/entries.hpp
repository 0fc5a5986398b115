// Reading one directory's entry names one at a time, in directory order.
//
// The namespace walks must report the first bad entry they meet and must hold
// only one name at a time however many receipts exist, so they read entries
// through their own descriptor instead of taking a whole sorted listing. The
// reader never moves the position of the handle it was opened from.
#pragma once

#include <optional>
#include <string>

#include "unix_fs.hpp"

namespace quorl::local_operation::detail {

class EntryReader {
 public:
  // A second read-only descriptor on `dir` (same status flags, close-on-exec).
  static unix_fs::IoResult<EntryReader> open(const unix_fs::DirFd& dir);

  // The next name other than "." and "..", or none at the end.
  unix_fs::IoResult<std::optional<std::string>> next();

 private:
  explicit EntryReader(unix_fs::File file) : file_(std::move(file)) {}

  unix_fs::File file_;
  std::string buffer_;
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace quorl::local_operation::detail
