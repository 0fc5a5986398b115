// `object put` and `object get`: store exact bytes as a Blob and read the
// canonical payload of any object.
//
// The grammar only types the arguments. A lone "-" is a value, not an
// option: it reaches the dispatcher as the path "-" (standard input for put,
// standard output for get), and nothing is opened here. For get, the grammar
// enforces only that a key comes with --output; whether --output names a
// file or "-", and so whether the key is required or refused, is the
// dispatcher's rule.
#pragma once

#include <optional>
#include <string>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "id/id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `object` (position 33 of the root): put, get.
extern const CommandSpec kObjectCommand;
// Its subcommands.
extern const CommandSpec kObjectPutCommand;
extern const CommandSpec kObjectGetCommand;
}  // namespace grammar

struct ObjectPutArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kObjectPutCommand;

  std::optional<std::string> input;  // non-empty; absent or "-" means standard input
  std::string idempotency_key;

  // Reads `input`, then `idempotency_key`, from the matches of `object put`.
  static grammar::Read<ObjectPutArguments> read(const grammar::Matches& put);

  friend bool operator==(const ObjectPutArguments&, const ObjectPutArguments&) = default;
};

struct ObjectGetArguments {
  // The grammar table these arguments are read from.
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kObjectGetCommand;

  id::ObjectId id;                             // any of the object kinds
  std::optional<std::string> output;           // non-empty; absent or "-" means standard output
  std::optional<std::string> idempotency_key;  // only together with `output`

  // Reads `id`, `output`, then `idempotency_key`, from the matches of `object get`.
  static grammar::Read<ObjectGetArguments> read(const grammar::Matches& get);

  friend bool operator==(const ObjectGetArguments&, const ObjectGetArguments&) = default;
};

}  // namespace quorl::cli
