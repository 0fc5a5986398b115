// The one paging contract shared by the list commands and the top-level
// `log`, stated under the handoff member `list_and_log_pagination`: which
// commands take --count, --limit and --offset, what each does, where the
// page object stands in a response and what its fields mean, when paging is
// switched on, the two commands whose responses keep an older shape, how a
// reader walks from page to page and what consistency it gets, and what work
// paging does not save.
//
// The limits it states are the ones the commands enforce (the shared page
// limit, the local-operation list maximum) and its list of commands is every
// leaf whose dotted identity ends in ".list"; the tests hold both to the
// program. Installed guidance: takes nothing, reads nothing, cannot fail.
#pragma once

#include <array>
#include <string_view>

#include "load/text_tables.hpp"

namespace quorl::load {

// The dotted identities of the literal list commands, in command-table order.
extern const std::array<std::string_view, 18> kLiteralListCommands;

Json list_and_log_pagination_model();

}  // namespace quorl::load
