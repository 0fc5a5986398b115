// Argument helpers: the small conversions between a parsed argument and a
// core input. Each returns its value or an error::Error, prints nothing, and
// its failures are the command's own (exit status 1), never usage errors.
//
// Repository discovery (discover_repository) joins these with the repository
// module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture_policy/capture_policy.hpp"
#include "error/error.hpp"
#include "lease/scope.hpp"

namespace quorl::cli {

// The largest input read_input accepts; one more byte is refused.
inline constexpr std::uint64_t kInputLimit = 67'108'864;

// The exact bytes of an input operand. Absent or exactly "-": standard input
// (named "<stdin>" in errors). Otherwise the file at `path`, opened read-only,
// without following a symbolic link in its last component, non-blocking (a
// named pipe is refused at once instead of waiting for a writer) and
// close-on-exec; it must be a regular file of at most kInputLimit bytes.
// Never more than kInputLimit + 1 bytes are read, however long the stream.
Result<std::string> read_input(const std::optional<std::string>& path);

// While one lives, standard input is read at most once: every read_input of
// it answers what the first read took. The process entry holds one across a
// command and the run of it again from the start (the replay checkpoint
// failing under it), so that both read the same bytes. Not nested.
class StandardInputKept {
 public:
  StandardInputKept();
  ~StandardInputKept();
  StandardInputKept(const StandardInputKept&) = delete;
  StandardInputKept& operator=(const StandardInputKept&) = delete;
};

// The bytes unchanged when at most kInputLimit long, else PayloadTooLarge with
// their length and the limit.
Result<std::string> enforce_input_size(std::string bytes);

// An operating-system string argument as its exact bytes.
std::string os_string_bytes(std::string_view value);

// The process's current directory; IO_ERROR "read current directory at" ".".
Result<std::string> current_directory();

// One --untrack/--exclude/--include value: exactly "**" is the whole
// repository; a value longer than two bytes ending in "/**" the prefix scope
// of what precedes it ("/**" alone is the whole repository too); anything
// else, the empty value included, the exact scope of the whole value. The
// scope constructors judge the path; their errors pass unchanged.
Result<capture_policy::ExcludedScope> parse_capture_scope(std::string_view value);

// Checks a candidate idempotency key (the local-operation key rules); its
// error's message is quoted in the refusal.
using IdempotencyKeyCheck = Result<void> (*)(std::string_view key);

// The idempotency key `init` uses when none is given: the final component of
// the target's canonical path (of the target as given when it does not exist
// yet), which must be valid UTF-8 and pass `check_key`.
Result<std::string> default_init_idempotency_key(const std::string& target, IdempotencyKeyCheck check_key);

// A lease time-to-live in whole seconds: 1 to 86,400, else InvalidArgument
// "Lease TTL must be in 1..=86400 seconds".
Result<std::uint32_t> lease_ttl(std::uint64_t seconds);

// The scope of `lease acquire` from the exact bytes of --scope: without a
// kind, the pattern syntax (lease::LeaseScope::parse_pattern); with one,
// that kind's constructor on the unchanged bytes. Empty bytes are refused
// first, whatever the kind, with InvalidArgument "Lease scope must not be
// empty; use `**` for the repository root", so that a value that expanded
// to nothing never claims the whole repository; the constructors' refusals
// pass unchanged.
Result<lease::LeaseScope> lease_scope(std::string bytes, std::optional<lease::LeaseScopeKind> kind);

}  // namespace quorl::cli
