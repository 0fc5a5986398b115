// `query`: its arms and entries. Built so far: `query origin`, `query current-origin`, `query correlate`,
// `query regression`, `query select`.
#pragma once

#include "dispatch/arms/entry.hpp"
#include "dispatch/arms/query_regression.hpp"
#include "dispatch/arms/query_select.hpp"
#include "grammar/commands/query.hpp"
#include "grammar/commands/query_current_origin.hpp"
#include "grammar/commands/query_origin.hpp"
#include "grammar/commands/query_semantic_diff.hpp"

namespace quorl::cli {

// Correlates the paths AFTER adds to BEFORE (only --path when given, as raw
// bytes) under the two maxima; reads immutable objects only and takes no
// lock. The document is the correlation's projection document, the human
// text its one-line summary.
ArmResult run_query_correlate(const QueryCorrelateArguments& args, const GlobalOptions& globals);

// Attributes one range of PATH at --at to the bytes it came from at
// --before (dispatch/arms/query_origin.cpp).
ArmResult run_query_origin(const QueryOriginArguments& args, const GlobalOptions& globals);

// Traces one range of PATH in current canonical `main` back to the accepted
// transition that last changed it, with the other attempts at its Change
// (dispatch/arms/query_current_origin.cpp). Writes nothing; the snapshot
// load takes and releases the shared history lock.
ArmResult run_query_current_origin(const QueryCurrentOriginArguments& args, const GlobalOptions& globals);

// Compares the named Rust definitions of PATH between --before and --at, one
// page of changes (dispatch/arms/query_semantic_diff.cpp). Reads immutable
// objects only and takes no lock.
ArmResult run_query_semantic_diff(const QuerySemanticDiffArguments& args, const GlobalOptions& globals);

inline constexpr CommandEntry kQueryEntries[] = {
    command_entry<&run_query_select>("query.select"),
    command_entry<&run_query_origin>("query.origin"),
    command_entry<&run_query_current_origin>("query.current-origin"),
    command_entry<&run_query_correlate>("query.correlate"),
    command_entry<&run_query_regression>("query.regression"),
    command_entry<&run_query_semantic_diff>("query.semantic-diff"),
};
inline constexpr CommandGroup kQueryGroup{&grammar::kQueryCommand, kQueryEntries};

}  // namespace quorl::cli
