/*
 * Declares a group that stores and fetches objects, and reads each subcommand's matches into its
 * own struct. Both use the shared idempotency key under different rules: put demands it, while get
 * ties it to another option and so reads it as optional.
 */
#include "grammar/commands/object.hpp"

#include "grammar/idempotency_key.hpp"
#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace object_tables {

// INPUT is not marked required, so a put given only a key passes and its input is read as empty.
constexpr ArgSpec kPutArgs[] = {
    positional("input", "INPUT", path_value()),
    kIdempotencyKeyArg.as_required(),
};
constexpr ArgSet kPutSets[] = {{"Put", kPutArgs}};

// The requirement runs one way: a key without --output is refused, while --output without a key
// passes the grammar and leaves the key field empty.
constexpr ArgSpec kGetArgs[] = {
    positional("id", "ID", typed<id::ObjectId>()).as_required(),
    option("output", "output", "PATH", path_value())
        .with_help("Write payload bytes to a new file, or `-` for stdout"),
    kIdempotencyKeyArg.with_requirements("output")
        .with_help("Required when --output names a filesystem path; stdout remains read-only"),
};
constexpr ArgSet kGetSets[] = {{"Get", kGetArgs}};

}  // namespace object_tables

constinit const CommandSpec kObjectPutCommand{
    .name = "put",
    .about = "Store exact bytes as a Blob. Reads stdin when INPUT is omitted or `-`",
    .arg_sets = object_tables::kPutSets,
};

constinit const CommandSpec kObjectGetCommand{
    .name = "get",
    .about = "Read the uncompressed canonical payload for an object",
    .arg_sets = object_tables::kGetSets,
};

namespace object_tables {
constexpr const CommandSpec* kObjectSubcommands[] = {&kObjectPutCommand, &kObjectGetCommand};
}  // namespace object_tables

constinit const CommandSpec kObjectCommand{
    .name = "object",
    .about = "Read and write low-level immutable objects",
    .subcommands = object_tables::kObjectSubcommands,
    .group = true,
};

}  // namespace grammar

grammar::Read<ObjectPutArguments> ObjectPutArguments::read(const grammar::Matches& put) {
  auto input = put.optional<std::string>("input");
  auto idempotency_key = QUORL_TRY(put.required<std::string>("idempotency_key"));
  return ObjectPutArguments{std::move(input), std::move(idempotency_key)};
}

grammar::Read<ObjectGetArguments> ObjectGetArguments::read(const grammar::Matches& get) {
  const auto id = QUORL_TRY(get.required<id::ObjectId>("id"));
  auto output = get.optional<std::string>("output");
  auto idempotency_key = get.optional<std::string>("idempotency_key");
  // The values must follow the field order id, output, idempotency_key. The last two have the same
  // type, so swapping them would still compile.
  return ObjectGetArguments{id, std::move(output), std::move(idempotency_key)};
}

}  // namespace quorl::cli
