// `capture-policy show`: one immutable Capture Policy by its identifier,
// and optionally the classification of raw-byte paths under it.
//
// Each --path is kept byte for byte (it need not be UTF-8, and a comma is
// part of it), in the order given, duplicates included; whether it is a
// valid repository path is checked when the command runs.
#pragma once

#include <string>
#include <vector>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `capture-policy` (position 14 of the root): show.
extern const CommandSpec kCapturePolicyCommand;
extern const CommandSpec kCapturePolicyShowCommand;
}  // namespace grammar

struct CapturePolicyShowArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kCapturePolicyShowCommand;

  capture_policy::CapturePolicyId id;
  std::vector<std::string> path;  // raw bytes

  static grammar::Read<CapturePolicyShowArguments> read(const grammar::Matches& show);
};

}  // namespace quorl::cli
