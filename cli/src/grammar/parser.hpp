// The command-line parser: raw argument words in, one of four outcomes out.
//
//   ParsedCommandLine  the selected command path with typed values by identifier
//   HelpRequest        --help, -h or the `help` subcommand: print the text on
//                      standard output, exit 0, whatever the output mode
//   VersionRequest     --version or -V on the root: likewise ("quorl 0.3.0\n")
//   UsageError         everything else, including a bare group word (whose text
//                      is then the group's help): exit 2
//
// Rules of the command line:
// - Long options only (the built-in -h and -V aside), written "--name value"
//   or "--name=value". A value in its own word may not start with "-" unless
//   it is exactly "-"; "--" ends the options, every later word is positional.
// - A flag takes no value ("--json=false" is a usage error). A single option
//   takes one value and may be given once; a second occurrence is a usage
//   error, also for global options given at two depths. A repeatable option
//   adds one value per occurrence (split at "," where its table says so).
// - Global options of the root are accepted at every depth and stored once.
// - Every value passes its value parser while the words are read, so a parse
//   result holds typed values only; the first refusal ends the parse.
// - After the words: each level, the deepest first, is checked: a group
//   without a subcommand answers with its help when nothing was given at its
//   level and with the missing-subcommand error otherwise; then conflicts
//   (including groups of at most one member), then required arguments,
//   requirements and required-unless rules. Defaults are applied last, parsed
//   like typed values; every flag not given holds false.
//
// Nothing is read or written: parsing touches no file and prints nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "grammar/matches.hpp"
#include "grammar/tables.hpp"

namespace quorl::cli::grammar {

struct HelpRequest {
  std::string text;  // ends with a newline
};

struct VersionRequest {
  std::string text;  // ends with a newline
};

using ParseOutcome = std::variant<ParsedCommandLine, HelpRequest, VersionRequest, UsageError>;

// How a usage error's text shows what the caller wrote: the words it quotes,
// and the refusals of value parsers, which may quote a value in turn.
// Without one, the text shows them as they are (bytes that are not UTF-8
// replaced by U+FFFD), as a machine envelope carries them; for a person the
// entry passes the escaping of human failure lines, so that no caller byte
// can break a line, move the cursor or reorder what the reader sees.
using ShowCallerText = std::string (*)(std::string_view text);

// Parses `words`, the raw arguments without the program name (operating-system
// strings: any bytes), against the grammar rooted at `root`.
ParseOutcome parse(const CommandSpec& root, std::span<const std::string> words, ShowCallerText show = nullptr);

}  // namespace quorl::cli::grammar
