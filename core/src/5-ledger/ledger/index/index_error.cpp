/*
 * Gives failures of the query index one public form: index_path supplies the location,
 * index_reason builds the error on it, and the two functions that start from another error go
 * through index_reason to rewrap its text.
 */
#include "ledger/index/index_error.hpp"

#include "repository/paths.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger {

std::string index_path(std::string_view control_path) { return repository::join_path(control_path, kIndexFileName); }

error::Error index_reason(std::string_view control_path, std::string reason) {
  return error::Error::index_corrupt(index_path(control_path), std::move(reason));
}

error::Error index_error(std::string_view control_path, const error::Error& cause) {
  return index_reason(control_path, cause.message());
}

error::Error normalize_index_failure(std::string_view control_path, error::Error failure) {
  // An IndexCorrupt error passes through untouched, so its text is not nested in a second one and
  // normalizing twice changes nothing.
  if (failure.variant() == error::Variant::IndexCorrupt || unix_fs::is_resource_exhaustion(failure) ||
      unix_fs::is_storage_failure(failure))
    return failure;
  return index_error(control_path, failure);
}

}  // namespace quorl::ledger
