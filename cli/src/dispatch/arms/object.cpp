/*
 * Moves bytes into and out of the object store: put stores its input as a blob, and get sends a
 * canonical payload to standard output or to a file. run_object_get chooses between two helpers
 * whose rules on the idempotency key are opposite. Put and the file form of get both return an
 * outcome whose operation ID, request digest and replay flag are wrapped around the command's own
 * fields.
 */
#include "dispatch/arms/object.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "args/repository.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "grammar/input.hpp"
#include "local_commands/local_commands.hpp"
#include "output/envelope.hpp"
#include "render/json_helpers.hpp"
#include "render/object_json.hpp"

namespace quorl::cli {
namespace {

// Standard output is named by an absent --output or the single word "-".
bool names_standard_output(const std::optional<std::string>& output) { return !output || *output == "-"; }

ArmResult get_to_standard_output(const repository::Repository& repo, const ObjectGetArguments& args) {
  // This path records no receipt, so a key could have no effect; it is refused, not silently
  // ignored.
  if (args.idempotency_key)
    return std::unexpected(
        error::Error::invalid_argument("--idempotency-key is only valid when --output names a file"));
  std::string payload = QUORL_TRY(repo.objects.canonical_payload(args.id));
  // The document must be built before the payload is moved into the human output on the next line;
  // in the other order it would describe a moved-from string.
  nlohmann::json document = object_payload_json(args.id, payload);
  return Rendered{std::move(document), HumanOutput::bytes(std::move(payload))};
}

ArmResult get_to_file(const repository::Repository& repo, const ObjectGetArguments& args) {
  // Checked before the write is started, so a call without a key leaves no file behind.
  if (!args.idempotency_key)
    return std::unexpected(
        error::Error::invalid_argument("--idempotency-key is required when --output names a file"));
  // Dereferencing args.output relies on the caller: run_object_get comes here only when an output
  // is given and is not "-".
  const auto outcome =
      QUORL_TRY(local_commands::get_object_to_path_idempotent(repo, *args.idempotency_key, args.id, *args.output));
  nlohmann::json document = local_operation_result_json(object_output_json(outcome), outcome.operation_id.to_string(),
                                                        outcome.request_digest.bytes(), outcome.replayed);
  return Rendered{std::move(document),
                  HumanOutput::text(quorl::format("Wrote {} canonical bytes", outcome.canonical_bytes))};
}

}  // namespace

ArmResult run_object_put(const ObjectPutArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // Read after the repository is found, so standard input is not consumed when discovery fails.
  const std::string bytes = QUORL_TRY(read_input(args.input));
  const auto outcome = QUORL_TRY(local_commands::put_blob_idempotent(repo, args.idempotency_key, bytes));
  nlohmann::json document = local_operation_result_json(blob_put_json(outcome), outcome.operation_id.to_string(),
                                                        outcome.request_digest.bytes(), outcome.replayed);
  return Rendered{std::move(document), HumanOutput::text(outcome.id.to_string())};
}

ArmResult run_object_get(const ObjectGetArguments& args, const GlobalOptions& globals) {
  const repository::Repository repo = QUORL_TRY(discover_repository(globals));
  // The envelope owns standard output in JSON mode: refused before the
  // object is read.
  if (json_mode(globals.json, globals.human) && args.output && *args.output == "-")
    return std::unexpected(
        error::Error::invalid_argument("`--output -` requires `--human` because JSON output owns stdout"));
  // JSON mode gets here with "-" already refused, so it takes this branch only when --output is
  // absent, and the payload then travels inside the document.
  if (names_standard_output(args.output)) return get_to_standard_output(repo, args);
  return get_to_file(repo, args);
}

}  // namespace quorl::cli
