/*
 * Describes, as one constant JSON object, how list commands and log page their output; no paging
 * is done here. Two tables supply the command names, and the remaining texts and numbers are
 * written in place. Because nothing is read from the code that does the paging, a changed default,
 * maximum or field name has to be repeated here by hand.
 */
#include "load/pagination_model.hpp"

namespace quorl::load {

// The size is fixed: a nineteenth name does not compile until 18 is raised, while a removed name
// would leave an empty view that is published as "". Two of the names, local-operation.list and
// relation.list, also have entries under "compatibility_exceptions" below, so a rename must reach
// both places.
const std::array<std::string_view, 18> kLiteralListCommands = {
    "schema.list",         "local-operation.list", "change.list",        "run.list",
    "workspace.recovery.list", "lease.list",       "intent.list",        "evidence.list",
    "rationale.list",      "context-manifest.list", "selection.list",    "candidate.list",
    "relation.list",       "tag.list",             "integration.list",   "conflict-set.list",
    "conflict-resolution.list", "checkpoint.list",
};

namespace {

// Kept apart because "log" is not a list command by name, yet follows the same paging rule. An
// array of one is still published as an array, matching "literal_list_commands".
constexpr std::array<std::string_view, 1> kTopLevelCommands = {"log"};

}  // namespace

Json list_and_log_pagination_model() {
  // With 60 matching records and a limit of 25, the contract gives 25 records at offset 0 with
  // next_offset 25, 25 more at offset 25 with next_offset 50, then 10 at offset 50 with truncated
  // false and next_offset null, which ends the loop.
  return Json{
      {"arguments",
       Json{
           {"count",
            "Include the exact filtered total when the response contract has an optional count; exact counting may "
            "require scanning every filtered record."},
           {"limit",
            "Return at most this many records. Shared list/log paging defaults to 100 and has a maximum of 100."},
           {"offset",
            "Skip this many records in the command's deterministic filtered order; the default is 0 when paging is "
            "active."},
       }},
      {"compatibility_exceptions",
       Json{
           {"local-operation.list",
            Json{
                {"cursor_mode", "--after and/or --limit without --count or --offset retains next_cursor."},
                {"maximum_limit", 1000},
                {"offset_mode", "--count or --offset adds data.page; --after and --offset conflict."},
            }},
           {"relation.list",
            Json{
                {"continuation", "data.bounds.next_offset"},
                {"exact_filtered_total", "data.bounds.matched"},
                {"response", "Retains relation-projection v1 bounds instead of data.page."},
            }},
       }},
      {"continuation",
       Json{
           {"consistency",
            "List/log offsets continue a live projection, not a frozen snapshot. Concurrent changes can cause skips or "
            "duplicates; deduplicate by stable identity or use query.select with its frozen cursor when snapshot "
            "consistency is required."},
           {"first_page", "qz <list command> --count --limit 25 --offset 0"},
           {"next_page",
            "Repeat the identical filters and limit with --offset <data.page.next_offset>; stop when next_offset is "
            "null."},
       }},
      {"performance_boundary",
       "Active repository-backed pagination serializes only returned response items. Readers that select identities "
       "first defer rich output hydration until the page is chosen, and streaming readers can stop after one "
       "continuation sentinel without --count. Ordering, filters, recovery derivation, Local Operation decoding, "
       "strict replay, and direct-history validation may still inspect or retain state outside the page; --count "
       "scans every filtered match, and unpaged compatibility calls still construct the complete legacy result."},
      {"scope",
       Json{
           {"literal_list_commands", texts_json(kLiteralListCommands)},
           {"rule", "Every literal list command and top-level log accepts --count, --limit, and --offset."},
           {"top_level_commands", texts_json(kTopLevelCommands)},
       }},
      {"shared_page_contract",
       Json{
           {"activation",
            "For historically unbounded lists and log, any of --count, --limit, or --offset activates paging; "
            "omitting all three preserves the legacy complete response shape."},
           {"applies_to", "All commands in scope except relation.list; local-operation.list uses it only in "
                          "count/offset mode."},
           {"fields",
            Json{
                {"count", "exact filtered total when --count was requested, otherwise null"},
                {"limit", "resolved maximum records in this page"},
                {"next_offset", "next numeric offset when truncated, otherwise null"},
                {"offset", "resolved starting offset"},
                {"returned", "records serialized in this page"},
                {"truncated", "true when records remain after this page"},
            }},
           {"location", "data.page"},
       }},
  };
}

}  // namespace quorl::load
