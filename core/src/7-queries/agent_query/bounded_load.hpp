// The bounded history load behind the sparse query load and the run
// context's newer load: every Event of the namespace read once under two
// graph budgets (Event count, and the canonical bytes each Event's verified
// frame header declares, charged before its payload is decoded), optionally
// narrowed to the causal closure of a frozen cut checked exactly as the
// full load checks it (load.hpp), the definition objects the replay of the
// kept Events will read measured from their frame headers under two more
// budgets, and only the kept Events replayed.
//
// Exceeding a budget fails the whole call with QueryLimitExceeded naming
// it; nothing is truncated. Running sums saturate at the largest 64-bit
// value; a value equal to its maximum passes. The checks run in this order:
// the graph budgets while reading, the legacy Event cutoff, the causal
// order, the cut (presence, fingerprint, frontier), the admission, the
// replay. The caller holds the history lock; the namespace's directories
// are proved in place before each shard is opened, when it is left and at
// the end.
//
// When the replay checkpoint proves as every load proves it (load.hpp),
// the covered Events are neither read nor replayed: their recorded lengths
// are charged among those of the Events read, in ID order, so that the
// byte budget runs out at the same Event with the same sum; a cut is taken
// from it only when it keeps every covered Event. Whatever else, and any
// failure but that budget's, is answered by the load above. The only write
// is the checkpoint's refresh after a replay of the whole graph (more than
// 256 Events no checkpoint covered).
//
// The checkpoint is decoded while the namespace is walked. The definitions
// the replay reads are gathered once per load (a long Event map walked in
// slices cut at evenly spread digests on the pool, repeats dropped through a
// table of positions) and measured from their headers or, for files
// unchanged since, from the recorded definitions: shard by shard on the
// pool, every recorded one on a thread of its own from the start of the
// load and those of the checkpoint's Events on another once they are
// decoded, only successes kept. The fingerprint of a start from the
// checkpoint is taken from the namespace's sorted ID list less the unkept
// chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "agent_query/data.hpp"
#include "base/result.hpp"
#include "ledger/replay/causal_order.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::agent_query {

inline constexpr std::string_view kGraphEventsBound = "query_v2_graph_events";
inline constexpr std::string_view kGraphCanonicalBytesBound = "query_v2_graph_canonical_bytes";
inline constexpr std::string_view kReplayDefinitionsBound = "query_v2_replay_definitions";
inline constexpr std::string_view kReplayDefinitionBytesBound = "query_v2_replay_definition_bytes";
inline constexpr std::string_view kRequestedCausalCutCoverage = "requested_causal_cut";

struct GraphBounds {
  std::uint64_t events = 1'000'000;
  std::uint64_t canonical_bytes = 536'870'912;
};

struct ReplayDefinitionBounds {
  std::uint64_t definitions = 1'000'000;
  std::uint64_t canonical_bytes = 536'870'912;
};

// The replayed kept Events and the record of what was read: coverage
// "requested_causal_cut" (also without a cut), the Events and bytes of the
// whole graph, the Events replayed, the definitions admitted and their
// bytes, the four maxima, and `projected_records` 0 for the caller to set.
// Failures: the namespace's (its bound "query_v2_graph_events" among them);
// InvalidHistory "cannot reopen enumerated Event shard: {}" (an I/O failure
// when descriptors or memory ran out) and "Event namespace resolved to {}";
// "query_v2_graph_canonical_bytes"; the store's read errors; the cutoff's,
// the causal order's; the cut's QueryCursorInvalid texts (load.hpp); the
// admission's; the replay's.
Result<std::pair<ledger::LedgerSnapshot, AgentQueryHistoryValidation>> load_agent_query_history_v2(
    const repository::Repository& repo, const std::optional<AgentQuerySnapshot>& frozen,
    const GraphBounds& graph = {}, const ReplayDefinitionBounds& definitions = {});

// The distinct definition objects replaying `events` reads (the records
// each Event type names, a wrapper's effect's), in ascending Event ID
// order, each measured once from its frame header (the headers read on
// the thread pool, examined in that order): their number and canonical
// byte sum. Checkpoints, Trees and Blobs are never admitted.
// QueryLimitExceeded "query_v2_replay_definitions" (the maximum plus one)
// or "query_v2_replay_definition_bytes" (the sum); the store's failure to
// read a header.
// `measured`, when given, holds canonical lengths of definition objects whose
// headers this process read successfully moments before (objects are
// immutable): those are taken from it instead of being read again.
using MeasuredDefinitions = std::unordered_map<id::ObjectId, std::uint64_t>;
Result<std::pair<std::uint64_t, std::uint64_t>> admit_query_replay_definitions(
    const repository::Repository& repo, const ledger::EventMap& events, const ReplayDefinitionBounds& bounds = {},
    const MeasuredDefinitions* measured = nullptr);

}  // namespace quorl::agent_query
