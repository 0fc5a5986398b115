// The tag commands: their arms and entries. Every document is the tag
// projection {"document_kind": "quorl.tag_projection", "version": 1} with
// "tag" (create, show) or "tags" (list).
#pragma once

#include "dispatch/arms/entry.hpp"
#include "grammar/commands/tag.hpp"

namespace quorl::cli {

// Creates a Tag at the expected `main` Event; the projection with "tag",
// "operation_id" and "replayed", the human text display_tag.
ArmResult run_tag_create(const TagCreateArguments& args, const GlobalOptions& globals);

// One Tag by its exact name; TAG_NOT_FOUND otherwise.
ArmResult run_tag_show(const TagShowArguments& args, const GlobalOptions& globals);

// Always one page (offset 0 and limit 100 unless given), with its "page"
// object; one display_tag line per Tag.
ArmResult run_tag_list(const TagListArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kTagEntries[] = {
    command_entry<&run_tag_create>("tag.create"),
    command_entry<&run_tag_show>("tag.show"),
    command_entry<&run_tag_list>("tag.list"),
};
inline constexpr CommandGroup kTagGroup{&grammar::kTagCommand, kTagEntries};

}  // namespace quorl::cli
