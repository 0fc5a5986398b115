// The command line's readers of caller text: the JSON-valued arguments, the
// path scopes, the identifier texts, and the grammar over whole command
// lines.
//
// Input: one byte choosing the reader (CliArgumentDecoder in selectors.hpp),
// then the text; for a command line, its words each ended by a zero byte,
// and so for the --resolution texts judged against a fixed Conflict Set.
//
// Properties: an accepted identifier or scope is written back as exactly the
// text it was read from (a capture scope "/**" as "**"), and a scope
// overlaps itself. Declarations accepted against a Conflict Set are one per
// Conflict, in the order given, each naming a Conflict of the Set once. Every refusal's
// message must render. A command line parsed for a person has the same
// outcome, and a usage error's text then holds UTF-8 with no control or
// bidirectional formatting character but its own line breaks.
#include <string>
#include <vector>

#include "args/conflict_resolutions.hpp"
#include "args/json_arguments.hpp"
#include "base/encoding.hpp"
#include "capture_policy/capture_policy.hpp"
#include "dispatch/command_line.hpp"
#include "dispatch/execute.hpp"
#include "dispatch/registry.hpp"
#include "error/error.hpp"
#include "fuzz/conflict_set_fixture.hpp"
#include "fuzz/selectors.hpp"
#include "fuzz/target.hpp"
#include "grammar/input.hpp"
#include "grammar/root.hpp"
#include "id/id.hpp"
#include "integration/ids.hpp"
#include "lease/scope.hpp"
#include "local_operation/record.hpp"
#include "render/human_helpers.hpp"
#include "workspace/ids.hpp"

namespace {

using namespace quorl;
using fuzz::CliArgumentDecoder;

constexpr std::string_view kTarget = "cli_arguments";

// The result, or its failure's message rendered.
template <class T>
const T* accepted(const Result<T>& result) {
  if (!result) {
    (void)result.error().message();
    return nullptr;
  }
  fuzz::accepted();
  return &*result;
}

template <class Id>
void identifier(std::string_view text) {
  auto id = Id::parse(text);
  if (const auto* value = accepted(id))
    QUORL_FUZZ_REQUIRE(kTarget, value->to_string() == text, "accepted identifier is written as other text");
}

// The pattern a scope of either family is written as.
template <class Scope>
std::string pattern(const Scope& scope, bool prefix) {
  if (!prefix) return scope.path;
  return scope.path.empty() ? std::string("**") : scope.path + "/**";
}

void intent_path_scope(std::string_view text) {
  auto scope = cli::parse_intent_path_scope(text);
  const auto* value = accepted(scope);
  if (value == nullptr) return;
  QUORL_FUZZ_REQUIRE(kTarget, pattern(*value, value->kind == lease::LeaseScopeKind::Prefix) == text,
                     "accepted path scope is written as another pattern");
  QUORL_FUZZ_REQUIRE(kTarget, value->overlaps(*value), "a path scope does not overlap itself");
}

void capture_scope(std::string_view text) {
  auto scope = cli::parse_capture_scope(text);
  const auto* value = accepted(scope);
  if (value == nullptr) return;
  // "/**" is the whole repository's second spelling among capture scopes.
  const std::string_view canonical = text == "/**" ? "**" : text;
  QUORL_FUZZ_REQUIRE(kTarget, pattern(*value, value->kind == capture_policy::ScopeKind::Prefix) == canonical,
                     "accepted capture scope is written as another pattern");
}

// The texts each ended by a zero byte; what follows the last is dropped.
std::vector<std::string> zero_ended(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t end; (end = text.find('\0')) != std::string_view::npos; text.remove_prefix(end + 1))
    words.emplace_back(text.substr(0, end));
  return words;
}

void conflict_resolution_declarations(std::string_view text) {
  namespace set = fuzz::conflict_set_fixture;
  const std::vector<std::string> texts = zero_ended(text);
  const std::vector<integration::ConflictRecord> conflicts = set::records();
  const auto judged = cli::judge_conflict_resolution_arguments(set::set_id(), conflicts, texts, set::reused_entry);
  const auto* specs = accepted(judged);
  if (specs == nullptr) return;
  QUORL_FUZZ_REQUIRE(kTarget, specs->size() == conflicts.size(), "accepted declarations are not one per Conflict");
  for (std::size_t i = 0; i < specs->size(); ++i) {
    const auto declared = cli::parse_conflict_resolution_argument(texts[i]);
    QUORL_FUZZ_REQUIRE(kTarget, declared && declared->fingerprint == (*specs)[i].fingerprint,
                       "an accepted declaration moved or changed its fingerprint");
    for (std::size_t j = 0; j < i; ++j)
      QUORL_FUZZ_REQUIRE(kTarget, (*specs)[j].fingerprint != (*specs)[i].fingerprint,
                         "one Conflict was resolved twice");
  }
}

void command_line(std::string_view text) {
  const std::vector<std::string> words = zero_ended(text);
  const auto outcome = cli::parse_command_line(words);
  if (!std::holds_alternative<cli::grammar::UsageError>(outcome)) fuzz::accepted();
  const auto for_person = cli::parse_command_line(words, &cli::escape_line);
  QUORL_FUZZ_REQUIRE(kTarget, for_person.index() == outcome.index(), "the output mode changed a parse outcome");
  if (const auto* usage = std::get_if<cli::grammar::UsageError>(&for_person)) {
    const std::string& text = usage->text;
    for (std::size_t i = 0; i < text.size();) {
      const encoding::Utf8Char c = encoding::utf8_char_at(text, i);
      QUORL_FUZZ_REQUIRE(kTarget, c.well_formed && (c.code_point == '\n' || !encoding::is_unprintable(c.code_point)),
                         "a human usage error shows a caller's byte unescaped");
      i += c.length;
    }
  }
  const auto* parsed = std::get_if<cli::grammar::ParsedCommandLine>(&outcome);
  if (parsed == nullptr) return;
  (void)cli::GlobalOptions::read(parsed->root());
  QUORL_FUZZ_REQUIRE(kTarget, cli::find_entry(parsed->leaf().command()) != nullptr,
                     "a parsed command line selects a command without an entry");
}

}  // namespace

QUORL_FUZZ_TARGET(cli_arguments) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (static_cast<CliArgumentDecoder>(data[0])) {
    case CliArgumentDecoder::context_entry:
      (void)accepted(cli::parse_context_entry_argument(text));
      break;
    case CliArgumentDecoder::conflict_resolution:
      (void)accepted(cli::parse_conflict_resolution_argument(text));
      break;
    case CliArgumentDecoder::intent_path_scope:
      intent_path_scope(text);
      break;
    case CliArgumentDecoder::capture_scope:
      capture_scope(text);
      break;
    case CliArgumentDecoder::object_id:
      identifier<id::ObjectId>(text);
      break;
    case CliArgumentDecoder::local_operation_id:
      identifier<local_operation::LocalOperationId>(text);
      break;
    case CliArgumentDecoder::workspace_id:
      identifier<workspace::WorkspaceId>(text);
      break;
    case CliArgumentDecoder::conflict_fingerprint:
      identifier<integration::ConflictFingerprint>(text);
      break;
    case CliArgumentDecoder::command_line:
      command_line(text);
      break;
    case CliArgumentDecoder::conflict_resolution_declarations:
      conflict_resolution_declarations(text);
      break;
  }
  return 0;
}
