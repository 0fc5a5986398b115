#include "dispatch/execute.hpp"

#include <string>

#include "dispatch/arms/checkpoint.hpp"
#include "dispatch/arms/diff.hpp"
#include "dispatch/arms/init.hpp"
#include "dispatch/arms/local_operation.hpp"
#include "dispatch/arms/object.hpp"

namespace quorl::cli {
namespace {

// Commands add their arms here as they are built.
constexpr Arm kArms[] = {
    {"init", &run_init},
    {"local-operation list", &run_local_operation_list},
    {"local-operation show", &run_local_operation_show},
    {"object put", &run_object_put},
    {"object get", &run_object_get},
    {"checkpoint create", &run_checkpoint_create},
    {"checkpoint show", &run_checkpoint_show},
    {"checkpoint materialize", &run_checkpoint_materialize},
    {"diff", &run_diff},
};

}  // namespace

std::span<const Arm> dispatch_arms() { return kArms; }

std::string command_path(const grammar::ParsedCommandLine& parsed) {
  std::string path;
  for (std::string_view word : parsed.path()) {
    if (!path.empty()) path += ' ';
    path += word;
  }
  return path;
}

Dispatched execute(const grammar::ParsedCommandLine& parsed, const GlobalOptions& globals) {
  const std::string path = command_path(parsed);
  for (const Arm& arm : dispatch_arms())
    if (arm.path == path) return arm.handler(parsed, globals);
  fatal_internal_error("no dispatcher arm for command `" + path + "`");
}

}  // namespace quorl::cli
