#include "dispatch/arms/init.hpp"

#include <string>

#include "error/error.hpp"
#include "grammar/input.hpp"
#include "guide/guide.hpp"
#include "local_operation/record.hpp"
#include "render/init_json.hpp"
#include "repository/init.hpp"

namespace quorl::cli {
namespace {

// The receipt identity derived from a key is only a check here; the key
// itself is what init records.
Result<void> check_local_operation_key(std::string_view key) {
  QUORL_CHECK(local_operation::LocalOperationId::for_key(key));
  return ok();
}

Result<std::string> init_target(const InitArguments& args, const GlobalOptions& globals) {
  if (args.path) return *args.path;
  if (globals.repository) return *globals.repository;
  return current_directory();
}

}  // namespace

ArmResult run_init(const InitArguments& args, const GlobalOptions& globals) {
  const std::string target = QUORL_TRY(init_target(args, globals));
  // An explicit key goes on unchanged, even empty: the initialisation's own
  // key rules judge it.
  std::string key;
  if (args.idempotency_key) {
    key = *args.idempotency_key;
  } else {
    key = QUORL_TRY(default_init_idempotency_key(target, &check_local_operation_key));
  }
  const auto init = QUORL_TRY(
      repository::Repository::init_idempotent_with_guide(target, key, guide::repository_guide_text()));
  return Rendered{init_json(init), HumanOutput::text(display_init(init))};
}

}  // namespace quorl::cli
