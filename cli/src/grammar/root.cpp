/*
 * Reads the three global options from the root's matches in a fixed order; a failed flag ends it.
 */
#include "grammar/root.hpp"

namespace quorl::cli {

grammar::Read<GlobalOptions> GlobalOptions::read(const grammar::Matches& root) {
  GlobalOptions out;
  out.repository = root.optional<std::string>("repository");
  out.json = QUORL_TRY(root.flag("json"));
  out.human = QUORL_TRY(root.flag("human"));
  return out;
}

}  // namespace quorl::cli
