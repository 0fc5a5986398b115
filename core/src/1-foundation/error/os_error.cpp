/*
 * Words a stored failure: an Os error from its number through strerror, any other from its
 * message.
 */
#include "error/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace quorl::error {

bool OsError::already_exists() const { return is(EEXIST); }

std::string OsError::to_string() const {
  if (kind != Kind::Os) return message;
  return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")";
}

}  // namespace quorl::error
