// The outcome of one invocation as the process prints it.
//
// JSON mode (--json without --human) prints exactly one line on standard
// output: the success envelope
//   {"command":…,"data":…,"ok":true,"schema_version":1}
// or the error envelope
//   {"command":…,"error":{"code":…,"details":…,"message":…},"ok":false,"schema_version":1}
// compact, keys in ascending byte order, then one newline. A machine line
// holds at most 4,194,304 bytes with its newline; a larger success becomes a
// MACHINE_OUTPUT_LIMIT_EXCEEDED error and a larger error envelope a small
// fixed replacement that still names the original code.
//
// Human mode prints the human text and a newline (or raw bytes as they are) on
// standard output, after the success's warnings, if any, on standard error;
// and a failure as "error [CODE]: message" on standard error.
//
// When standard output itself cannot be written, the only report left is the
// line "error [IO_ERROR]: <os description>" on standard error, exit status 1.
// The entry ignores SIGPIPE so a closed pipe arrives here as EPIPE.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "error/error.hpp"

namespace quorl::cli {

class Failure;
struct CommandOutput;

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the command or its output failed
inline constexpr int kExitUsage = 2;

// The most bytes one machine line may hold, its newline included.
inline constexpr std::uint64_t kMachineLineMaxBytes = 4'194'304;

// Where output goes; tests point these at pipes or files.
struct Streams {
  int out = 1;
  int err = 2;
};

// JSON mode is --json without --human; every other combination is human.
constexpr bool json_mode(bool json, bool human) { return json && !human; }

// Writes every byte of `bytes` to `fd`, resuming after EINTR and short
// writes. The first other failure is returned.
std::expected<void, error::OsError> write_all(int fd, std::string_view bytes);

nlohmann::json success_envelope(std::string_view command, nlohmann::json data);
nlohmann::json error_envelope(std::string_view command, std::string_view code, std::string_view message,
                              nlohmann::json details);

// Writes the error envelope as one line on standard output, or its fixed
// replacement when it is over the bound. Returns the I/O error that stopped
// the write (a serialisation failure counts as one); nothing is printed about
// it here.
std::expected<void, error::OsError> write_json_error(std::string_view command, std::string_view code,
                                                     std::string_view message, nlohmann::json details,
                                                     const Streams& streams = {});

// Prints the one report of a failure under `command`: the error envelope in
// JSON mode (or the I/O failure line when that cannot be written), else the
// human failure line, plus one "  Kind: message" line per issue of an
// integrity failure. Never fails; the exit status that follows is 1.
void report_failure(bool json_flag, bool human_flag, std::string_view command, const Failure& failure,
                    const Streams& streams = {});

// The usage-error envelope (command "cli", code "CLI_USAGE", details {}) for
// a parser error rendered as plain text, which becomes the message as it is
// (the parser's final line break included). Returns the exit status: 2, or 1
// after the I/O failure line when the envelope could not be written.
int report_usage_error(std::string_view plain_text, const Streams& streams = {});

// What a caller may assume about a command whose success document was too
// large to print: whether its effect may have happened, whether a retry must
// reuse the idempotency key, and whether recovery needs an identity.
struct OutputLimitDisposition {
  bool mutation_may_have_completed = false;
  bool retry_key_required_after_mutation_ambiguity = false;
  bool recovery_identity_required = false;
};
// The disposition of a success identity.
using DispositionLookup = std::function<OutputLimitDisposition(std::string_view command)>;

// Prints a success and returns the exit status: 0, or 1 when the document is
// over the bound (reported as MACHINE_OUTPUT_LIMIT_EXCEEDED under the
// success's own identity, with `disposition` asked about it) or when
// standard output cannot be written.
// A document given as its ready-made compact text (CommandOutput::json_text)
// prints the very line its tree would, bound and failures alike.
int print_success(CommandOutput output, bool json_flag, bool human_flag, const DispositionLookup& disposition,
                  const Streams& streams = {});

// "error [IO_ERROR]: <description>" and a newline on standard error.
void print_output_failure(const error::OsError& error, const Streams& streams = {});

}  // namespace quorl::cli
