// Response command routing: the published exception is the program's only
// envelope identity that is not its leaf's dotted name, its leaves are
// catalogue rows, and its routes are the effects the compensation document
// prints.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "command/identities.hpp"
#include "ledger/mutations/operation_repair.hpp"
#include "load/command_guide.hpp"
#include "load/response_routing.hpp"

namespace quorl::load {
namespace {
namespace response_routing_test {

TEST(ResponseCommandRouting, TheSectionIsItsConstant) {
  const Json routing = response_command_routing_json();
  EXPECT_EQ(routing, Json::parse(R"({
    "aliases": [{
      "pre_success_errors": {
        "guidance": "Before success data exists, retain the exact invoked leaf; the shared error-envelope command alone cannot distinguish the compensation effect.",
        "leaf_commands": ["operation.compensate.release", "operation.compensate.revert-accepted"],
        "resolution": "exact_invoked_leaf"},
      "reason": "stable compatibility envelope shared by both compensation leaves",
      "response_command": "operation.compensate",
      "success_discriminator": "data.effect",
      "success_routes": [
        {"data_effect": "lease_released", "leaf_command": "operation.compensate.release"},
        {"data_effect": "intent_released", "leaf_command": "operation.compensate.release"},
        {"data_effect": "revert_integration_started", "leaf_command": "operation.compensate.revert-accepted"}]}],
    "default": {
      "condition": "response command equals the exact invoked command_catalog leaf name",
      "resolution": "direct"},
    "unknown_response_command": "unsupported_do_not_guess"
  })"));
  EXPECT_EQ(response_command_routing_json(), routing);
}

TEST(ResponseCommandRouting, EveryExceptionIsRealAndNoneIsMissing) {
  const Json alias = response_command_routing_json().at("aliases").at(0);
  const std::string shared = alias.at("response_command");
  std::set<std::string> leaves;
  for (const Json& leaf : alias.at("pre_success_errors").at("leaf_commands")) leaves.insert(leaf);

  // Every leaf answers with its dotted name, except exactly the alias's
  // leaves, which answer with the shared identity.
  std::set<std::string> answering_shared;
  for (const cli::CommandIdentity& leaf : cli::command_identities()) {
    std::string dotted(leaf.path);
    for (char& c : dotted)
      if (c == ' ') c = '.';
    ASSERT_NE(find_command_guide_row(dotted), nullptr) << dotted;
    if (leaf.identity != dotted) {
      EXPECT_EQ(leaf.identity, shared) << dotted;
      answering_shared.insert(dotted);
    }
  }
  EXPECT_EQ(answering_shared, leaves);
  EXPECT_EQ(find_command_guide_row(shared), nullptr);

  // The routes are the compensation document's effects, each to its leaf.
  using Effect = ledger::OperationCompensationEffect;
  const Json& routes = alias.at("success_routes");
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].at("data_effect"), ledger::as_str(Effect::LeaseReleased));
  EXPECT_EQ(routes[1].at("data_effect"), ledger::as_str(Effect::IntentReleased));
  EXPECT_EQ(routes[2].at("data_effect"), ledger::as_str(Effect::RevertIntegrationStarted));
  for (const Json& route : routes) EXPECT_TRUE(leaves.contains(route.at("leaf_command").get<std::string>()));
}

}  // namespace response_routing_test
}  // namespace
}  // namespace quorl::load
