/*
 * Walks the command guide and publishes each effective profile from the first row that resolves to
 * it, using later rows of that profile only as a consistency check.
 */
#include "load/mutation_profiles.hpp"

#include <string>

#include "command/frame.hpp"

namespace quorl::load {

Json behavior_json(const CommandBehavior& behavior) {
  return Json{
      {"writes", behavior.writes},
      {"state_class", behavior.state_class},
      {"authority_effect", behavior.authority_effect},
      {"idempotency", behavior.idempotency},
      {"key_scope", behavior.key_scope},
      {"operation_identity", behavior.operation_identity},
  };
}

Json mutation_profiles_json() {
  Json profiles = Json::object();
  for (const CommandGuideRow& row : command_guide()) {
    const std::string profile(effective_profile(row));
    Json published = behavior_json(row.behavior);
    // Derived from the command name, not the profile, so it must be added before the comparison
    // below; otherwise rows that differ only here would pass as equal.
    published["derived_index_reconciliation"] = derived_index_reconciliation(row.name);
    if (const auto found = profiles.find(profile); found != profiles.end()) {
      if (*found != published) cli::fatal_internal_error("mutation profile " + profile + " has inconsistent definitions");
      continue;
    }
    profiles.emplace(profile, std::move(published));
  }
  return profiles;
}

}  // namespace quorl::load
