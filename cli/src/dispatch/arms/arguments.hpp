// Reading a command's record inside its dispatcher arm.
//
// The parse an arm receives came from the same grammar tables as the reader
// it calls, so a reader failure, or a group record holding another
// subcommand, is a defect of the program: it stops the process instead of
// being reported as a usage error.
#pragma once

#include <utility>
#include <variant>

#include "dispatch/frame.hpp"
#include "grammar/matches.hpp"

namespace quorl::cli {

template <class T>
T read_or_defect(grammar::Read<T> read) {
  if (!read) fatal_internal_error(read.error().text);
  return std::move(*read);
}

// The arguments of subcommand T from a group's record.
template <class T, class... Alternatives>
T subcommand_arguments(grammar::Read<std::variant<Alternatives...>> command) {
  auto record = read_or_defect(std::move(command));
  T* args = std::get_if<T>(&record);
  if (args == nullptr) fatal_internal_error("dispatcher arm reached with another subcommand");
  return std::move(*args);
}

}  // namespace quorl::cli
