// error::OsError: the failure of one I/O step, as the file layer reports it.
//
// Either an operating-system error number, or an error of the file layer's
// own with a message (number 0). The file layer needs nothing more of the
// error model; callers wrap an OsError in error::Error's Io variant with
// their own action text and path.
#pragma once

#include <cstdint>
#include <string>

namespace quorl::error {

struct OsError {
  enum class Kind : std::uint8_t { Os, InvalidInput, InvalidData, Other };

  Kind kind = Kind::Os;
  int number = 0;
  std::string message;

  static OsError from_errno(int number) { return {Kind::Os, number, {}}; }
  static OsError invalid_input(std::string message) {
    return {Kind::InvalidInput, 0, std::move(message)};
  }
  static OsError invalid_data(std::string message) {
    return {Kind::InvalidData, 0, std::move(message)};
  }
  static OsError other(std::string message) { return {Kind::Other, 0, std::move(message)}; }

  bool is(int errnum) const { return kind == Kind::Os && number == errnum; }
  bool already_exists() const;
  // "<strerror text> (os error N)" for an error number, else the message.
  std::string to_string() const;
};

}  // namespace quorl::error
