// The stable code of each error variant without an error at hand: for a
// caller that names codes as data (a recovery hint) and must show that every
// code it names is one the program reports. The codes are those of the one
// table in error.cpp.
#pragma once

#include <string_view>

#include "error/error.hpp"

namespace quorl::error {

std::string_view variant_code(Variant variant);

}  // namespace quorl::error
