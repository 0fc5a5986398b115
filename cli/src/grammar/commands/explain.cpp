#include "grammar/commands/explain.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace {

constexpr ArgSpec kExplainArgs[] = {
    positional("path", "PATH", path_value()).as_required(),
    flag("history", "history").with_help("Return every accepted revision of this path, oldest first"),
};
constexpr ArgSet kExplainSets[] = {{"Explain", kExplainArgs}};

}  // namespace

constinit const CommandSpec kExplainCommand{
    .name = "explain",
    .about = "Explain exact, attempted, and accepted provenance for one repository-relative path",
    .arg_sets = kExplainSets,
};

}  // namespace grammar

grammar::Read<ExplainArguments> ExplainArguments::read(const grammar::Matches& explain) {
  ExplainArguments out;
  out.path = QUORL_TRY(explain.required<std::string>("path"));
  out.history = QUORL_TRY(explain.flag("history"));
  return out;
}

}  // namespace quorl::cli
