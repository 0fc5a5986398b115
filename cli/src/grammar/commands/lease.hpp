// `lease acquire|renew|release|list|inspect`: a Run's time-limited claim on
// a scope of repository paths.
//
// The grammar checks only the form of each value: identifiers, enumerated
// tokens, an unsigned 64-bit TTL (0 included). The scope stays the exact
// argument bytes; the dispatcher reads it and bounds the TTL before the core
// is called, and the core decides everything that needs the repository.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/matches.hpp"
#include "grammar/option_sets.hpp"
#include "grammar/tables.hpp"
#include "id/typed_id.hpp"

namespace quorl::cli {

namespace grammar {
// The top-level group `lease` (position 15 of the root): acquire, renew,
// release, list, inspect.
extern const CommandSpec kLeaseCommand;
extern const CommandSpec kLeaseAcquireCommand;
extern const CommandSpec kLeaseRenewCommand;
extern const CommandSpec kLeaseReleaseCommand;
extern const CommandSpec kLeaseListCommand;
extern const CommandSpec kLeaseInspectCommand;
}  // namespace grammar

struct LeaseAcquireArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kLeaseAcquireCommand;

  history::RunId run;
  std::string scope;  // operating-system bytes, not necessarily UTF-8
  std::optional<LeaseScopeKindArgument> scope_kind;
  LeaseModeArgument mode = LeaseModeArgument::Advisory;
  std::uint64_t ttl = 0;
  std::string idempotency_key;

  static grammar::Read<LeaseAcquireArguments> read(const grammar::Matches& acquire);
};

struct LeaseRenewArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kLeaseRenewCommand;

  lease::LeaseId id;
  std::uint64_t ttl = 0;
  std::string idempotency_key;

  static grammar::Read<LeaseRenewArguments> read(const grammar::Matches& renew);
};

struct LeaseReleaseArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kLeaseReleaseCommand;

  lease::LeaseId id;
  std::string idempotency_key;

  static grammar::Read<LeaseReleaseArguments> read(const grammar::Matches& release);
};

struct LeaseListArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kLeaseListCommand;

  std::optional<history::ActorId> actor;
  std::optional<history::ChangeId> change;
  std::optional<history::RunId> run;
  std::optional<LeaseModeArgument> mode;
  std::optional<LeaseStatusArgument> status;
  PaginationArguments pagination;

  static grammar::Read<LeaseListArguments> read(const grammar::Matches& list);
};

struct LeaseInspectArguments {
  static constexpr const grammar::CommandSpec* kGrammar = &grammar::kLeaseInspectCommand;

  lease::LeaseId id;

  static grammar::Read<LeaseInspectArguments> read(const grammar::Matches& inspect);
};

}  // namespace quorl::cli
