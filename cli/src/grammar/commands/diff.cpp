/*
 * Declares a single leaf command with two positionals and two options, and reads its matches into
 * one struct.
 */
#include "grammar/commands/diff.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace diff_tables {

// BEFORE and AFTER share one type, so only their order here and their ids tell them apart;
// swapping them would still compile.
constexpr ArgSpec kDiffArgs[] = {
    positional("before", "BEFORE", typed<id::ObjectId>()).as_required(),
    positional("after", "AFTER", typed<id::ObjectId>()).as_required(),
    repeated("path", "path", "PATH", os_string_value())
        .with_help("Restrict output to an exact raw-byte path and its descendants. May be repeated"),
    flag("patch", "patch").with_help("Include deterministic byte-safe patch details"),
};
constexpr ArgSet kDiffSets[] = {{"Diff", kDiffArgs}};

}  // namespace diff_tables

constinit const CommandSpec kDiffCommand{
    .name = "diff",
    .about = "Compare two explicit Checkpoints structurally",
    .arg_sets = diff_tables::kDiffSets,
};

}  // namespace grammar

grammar::Read<DiffArguments> DiffArguments::read(const grammar::Matches& diff) {
  const auto before = QUORL_TRY(diff.required<id::ObjectId>("before"));
  const auto after = QUORL_TRY(diff.required<id::ObjectId>("after"));
  // An empty list is valid here and means that no --path was given, so no missing-argument check
  // follows.
  auto path = diff.list<std::string>("path");
  const bool patch = QUORL_TRY(diff.flag("patch"));
  return DiffArguments{before, after, std::move(path), patch};
}

}  // namespace quorl::cli
