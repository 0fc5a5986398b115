// The strict walk of one kind's object namespace behind
// store::ObjectStore::list_ids.
//
// The namespace may hold only what the store writes: objects/<kind> holding
// nothing or exactly "v1", which holds nothing or exactly "b3", whose entries
// are fanout directories of 2 lowercase hex digits, each holding regular
// files of 62 lowercase hex digits. Anything else (a stray file, a symbolic
// link, a wrongly named entry) is InvalidRepository naming the offending
// path, never skipped. Object files are neither opened nor read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "error/error.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::store {

// Whether `name` is exactly `length` lowercase hexadecimal digits: the names
// of fanout directories (2) and object files (62).
bool is_lower_hex_name(std::string_view name, std::size_t length);

// InvalidRepository at `path` for `reason`.
error::Error invalid_namespace(std::string_view path, std::string reason);

// Every entry name of the directory, sorted by raw bytes.
Result<std::vector<std::string>> list_namespace_names(const unix_fs::DirFd& dir, std::string_view path);

// Nothing when the entry does not exist, else the entry opened as a real
// directory (a file or symbolic link in its place is refused).
Result<std::optional<unix_fs::DirFd>> open_optional_namespace_directory(const unix_fs::DirFd& parent,
                                                                        std::string_view name,
                                                                        std::string_view path);

// As the optional form, for an entry just listed: its absence means it
// vanished during the walk.
Result<unix_fs::DirFd> open_required_namespace_directory(const unix_fs::DirFd& parent, std::string_view name,
                                                         std::string_view path);

// Nothing when the directory is empty, else its one entry `expected` opened;
// any other entry is refused.
Result<std::optional<unix_fs::DirFd>> open_only_expected_directory(const unix_fs::DirFd& dir, std::string_view path,
                                                                   std::string_view expected);

}  // namespace quorl::store
