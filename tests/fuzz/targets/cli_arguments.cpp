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
#include <algorithm>
#include <string>
#include <vector>

#include "args/conflict_resolutions.hpp"
#include "args/json_arguments.hpp"
#include "args/run_context_request.hpp"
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
#include "intent/intent.hpp"
#include "render/human_helpers.hpp"
#include "run_context/coordination.hpp"
#include "run_context/query.hpp"
#include "run_context/subject.hpp"
#include "workspace/ids.hpp"

namespace {
namespace cli_arguments_target {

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

// A sorted sequence without repeats.
template <class T>
bool strictly_ascending(const std::vector<T>& values) {
  for (std::size_t i = 1; i < values.size(); ++i)
    if (!(values[i - 1] < values[i])) return false;
  return true;
}

// The intent filters of `run context` read as the command reads them, then
// made anchors of a prospective subject. Properties: every given scope is
// kept and overlaps itself; anchors are sorted and distinct, never more
// than was given, each normalized anchor the normal form of a target; and a
// reservation declaring exactly the filters overlaps their anchors.
void run_context_filters(std::string_view text) {
  cli::RunContextArguments args;
  args.change = history::ChangeId::from_digest({});
  args.actor = history::ActorId::from_digest({});
  args.base_checkpoint = cli::CheckpointId::from_digest({});
  std::size_t scopes = 0;
  for (const std::string& word : zero_ended(text)) {
    if (word.empty()) continue;
    std::string value = word.substr(1);
    switch (word[0]) {
      case 't': args.target.push_back(std::move(value)); break;
      case 's': args.path_scope.push_back(std::move(value)); ++scopes; break;
      case 'g': args.tag.push_back(std::move(value)); break;
      case 'o': args.operation = std::move(value); break;
      default: break;
    }
  }
  const auto built = cli::run_context_request(args);
  if (!built) {
    (void)built.error().message();
    return;
  }
  const run_context::RunContextRequest& request = *built;
  QUORL_FUZZ_REQUIRE(kTarget, request.path_scopes.size() == scopes, "a path scope was lost or added");
  for (const lease::LeaseScope& scope : request.path_scopes)
    QUORL_FUZZ_REQUIRE(kTarget, scope.overlaps(scope), "a path scope does not overlap itself");
  QUORL_FUZZ_REQUIRE(kTarget, request.targets == args.target && request.tags == args.tag,
                     "targets or tags changed on their way into the request");
  if (const auto valid = run_context::validate_run_context_request(request); !valid) {
    (void)valid.error().message();
    return;
  }
  fuzz::accepted();

  agent_query::AgentQueryData data;
  const run_context::RunContextSubject subject{
      .kind = run_context::RunContextSubjectKind::ProspectiveRun,
      .run = std::nullopt,
      .change = ledger::ChangeView{.change_id = *args.change,
                                   .created_event_id = {},
                                   .created_at = {},
                                   .created_by_actor_id = *args.actor,
                                   .intent = {},
                                   .status = ledger::ChangeStatus::Open,
                                   .decision_event_id = std::nullopt,
                                   .decided_at = std::nullopt,
                                   .decision_actor_id = std::nullopt,
                                   .accepted_candidate_run_id = std::nullopt,
                                   .successor_change_id = std::nullopt,
                                   .decision_reason = std::nullopt,
                                   .run_ids = {}},
      .actor = ledger::ActorView{.actor_id = *args.actor,
                                 .registration_event_id = {},
                                 .registered_at = {},
                                 .actor_type = {},
                                 .name = {},
                                 .system = std::nullopt,
                                 .model = std::nullopt,
                                 .principal = std::nullopt},
      .base_checkpoint_id = args.base_checkpoint->id()};
  const auto anchors = run_context::context_anchors(data, subject, request);
  QUORL_FUZZ_REQUIRE(kTarget, anchors.has_value(), "anchors of a bounded request exceeded their bound");
  QUORL_FUZZ_REQUIRE(kTarget,
                     strictly_ascending(anchors->targets) && strictly_ascending(anchors->normalized_targets) &&
                         strictly_ascending(anchors->path_scopes) && strictly_ascending(anchors->tags),
                     "anchors are not sorted and distinct");
  QUORL_FUZZ_REQUIRE(kTarget,
                     anchors->targets.size() <= request.targets.size() &&
                         anchors->normalized_targets.size() <= anchors->targets.size() &&
                         anchors->path_scopes.size() <= request.path_scopes.size() &&
                         anchors->tags.size() <= request.tags.size(),
                     "anchors outnumber what was given");
  for (const std::string& normalized : anchors->normalized_targets)
    QUORL_FUZZ_REQUIRE(kTarget,
                       std::any_of(request.targets.begin(), request.targets.end(),
                                   [&](const std::string& t) { return intent::normalize_intent_target(t) == normalized; }),
                       "a normalized anchor is no target's normal form");
  const ledger::IntentReservationView declared{.intent_reservation_id = intent::IntentReservationId::from_digest({}),
                                               .actor_id = *args.actor,
                                               .change_id = *args.change,
                                               .run_id = history::RunId::from_digest({}),
                                               .operation = request.operation.value_or(""),
                                               .summary = {},
                                               .targets = ledger::intent_target_views(request.targets),
                                               .path_scopes = request.path_scopes,
                                               .tags = request.tags,
                                               .status = ledger::IntentReservationStatus::Active,
                                               .reserved_at = {},
                                               .released_at = std::nullopt,
                                               .reservation_event_id = {},
                                               .latest_event_id = {}};
  const bool declares = !request.targets.empty() || !request.path_scopes.empty() || !request.tags.empty();
  QUORL_FUZZ_REQUIRE(kTarget, run_context::intent_overlap_reasons(declared, *anchors).empty() != declares,
                     "a reservation of exactly the filters does not overlap them");
}

}  // namespace cli_arguments_target
}  // namespace

QUORL_FUZZ_TARGET(cli_arguments) {
  using namespace cli_arguments_target;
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
    case CliArgumentDecoder::run_context_filters:
      run_context_filters(text);
      break;
  }
  return 0;
}
