// A string of a given length whose bytes the caller is about to fill whole
// (a read into it), made without first clearing them.
//
// std::string::resize_and_overwrite is the way to skip the clearing, and a
// trap in the library this program is built with: where the string must
// grow, its callback is handed the grown capacity rather than the length
// asked for, and the string takes whatever length the callback returns. A
// callback returning the size it is handed then leaves a string longer than
// asked (an empty string asked for 16 to 29 bytes comes back 30 long, with
// bytes nobody wrote at its end). So the length is returned as asked, here,
// once.
#pragma once

#include <cstddef>
#include <string>

namespace quorl::base {

inline std::string unfilled_string(std::size_t length) {
  std::string bytes;
  bytes.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
  return bytes;
}

}  // namespace quorl::base
