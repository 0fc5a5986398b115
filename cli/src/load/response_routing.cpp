/*
 * Publishes how to get from an envelope's command back to the invoked leaf.
 * `response_command_routing_json` states the direct rule and embeds the single alias made by
 * `compensation_alias`, which turns the route table into JSON.
 */
#include "load/response_routing.hpp"

#include <string_view>

namespace quorl::load {
namespace {

constexpr std::string_view kReleaseLeaf = "operation.compensate.release";
constexpr std::string_view kRevertAcceptedLeaf = "operation.compensate.revert-accepted";

// Several effects may share a leaf: `lease_released` and `intent_released` both lead to
// `operation.compensate.release`, so the lookup runs from effect to leaf and cannot be reversed.
struct SuccessRoute {
  std::string_view data_effect;
  std::string_view leaf_command;
};

// The "effect" values of the compensation document, lease, intent, revert.
constexpr SuccessRoute kCompensationRoutes[] = {
    {"lease_released", kReleaseLeaf},
    {"intent_released", kReleaseLeaf},
    {"revert_integration_started", kRevertAcceptedLeaf},
};

Json compensation_alias() {
  Json routes = Json::array();
  for (const SuccessRoute& route : kCompensationRoutes)
    routes.push_back({{"data_effect", route.data_effect}, {"leaf_command", route.leaf_command}});
  // The leaf names come from the same constants as the routes, so the error and success branches
  // cannot drift apart.
  return Json{
      {"pre_success_errors",
       {{"guidance",
         "Before success data exists, retain the exact invoked leaf; the shared error-envelope command alone cannot "
         "distinguish the compensation effect."},
        {"leaf_commands", Json::array({kReleaseLeaf, kRevertAcceptedLeaf})},
        {"resolution", "exact_invoked_leaf"}}},
      {"reason", "stable compatibility envelope shared by both compensation leaves"},
      {"response_command", "operation.compensate"},
      {"success_discriminator", "data.effect"},
      {"success_routes", std::move(routes)},
  };
}

}  // namespace

Json response_command_routing_json() {
  // `Json::array` keeps `aliases` a list even with one element; plain braces around a single JSON
  // value may just copy that value.
  return Json{
      {"aliases", Json::array({compensation_alias()})},
      {"default",
       {{"condition", "response command equals the exact invoked command_catalog leaf name"}, {"resolution", "direct"}}},
      {"unknown_response_command", "unsupported_do_not_guess"},
  };
}

}  // namespace quorl::load
