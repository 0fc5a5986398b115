#include "grammar/option_sets.hpp"

namespace quorl::cli {

grammar::Read<PaginationArguments> PaginationArguments::read(const grammar::Matches& matches) {
  PaginationArguments out;
  out.count = QUORL_TRY(matches.flag("count"));
  out.limit = matches.optional<std::uint16_t>("limit");
  out.offset = matches.optional<std::uint64_t>("offset");
  return out;
}

grammar::Read<ListProjectionArguments> ListProjectionArguments::read(const grammar::Matches& matches) {
  ListProjectionArguments out;
  out.detail = matches.optional<ListDetailArgument>("detail");
  out.expand = matches.list<ListExpansionArgument>("expand");
  return out;
}

}  // namespace quorl::cli
