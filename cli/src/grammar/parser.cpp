/*
 * Reads command-line words against a grammar table and yields typed matches, a help or version
 * request, or a usage error. `run` hands each word to `step`, which routes it to option,
 * subcommand or positional handling; choosing a subcommand pushes a Level, and later words are
 * judged against the deepest one. After the last word the levels are validated from the deepest up
 * to the root, and defaults are filled in last. The first outcome that any step returns ends the
 * parse.
 */
#include "grammar/parser.hpp"

#include <algorithm>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "error/error.hpp"
#include "grammar/similar.hpp"
#include "grammar/text.hpp"

namespace quorl::cli::grammar {
namespace {

// `substr` stops at the end of `text`, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The code point at the front of `text` and its length in bytes; an
// ill-formed sequence counts as one U+FFFD byte.
std::pair<char32_t, std::size_t> front_code_point(std::string_view text) {
  // Callers pass non-empty text: `short_options` loops while letters remain, and `names_option` is
  // asked only about words longer than "-". The length of 1 for a bad byte keeps the letter loop
  // moving forward.
  const encoding::Utf8Char c = encoding::utf8_char_at(text, 0);
  if (!c.well_formed) return {encoding::kReplacementCharacter, 1};
  return {c.code_point, c.length};
}

std::string quoted_list(std::span<const std::string_view> items) {
  std::string out;
  for (const std::string_view item : items) out += (out.empty() ? "'" : ", '") + std::string(item) + "'";
  return out;
}

std::string possible_values_line(const ArgSpec& arg) {
  const auto values = possible_values(arg);
  if (values.empty()) return {};
  // Begins with a line break because callers append it straight to their message; an argument
  // without a fixed set of values adds nothing.
  std::string out = "\n  [possible values: ";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::string(values[i]);
  return out + "]";
}

UsageError usage_error(std::string_view message, std::vector<std::string> tips,
                       std::optional<std::string> usage) {
  return UsageError{error_text(message, tips, usage)};
}

}  // namespace

// State of one parse. `run` moves the root Matches out at the end, so a Parser serves a single
// run. The grammar table and the words are held by reference and must outlive it; the Level
// entries point into the tree that `root_matches_` owns.
class Parser {
 public:
  Parser(const CommandSpec& root, std::span<const std::string> words, ShowCallerText show)
      : root_(root),
        words_(words),
        show_(show),
        root_matches_(std::make_unique<Matches>(root, root, nullptr)) {
    // The root level is pushed here and no level is ever popped, so `level()` and `view()` have an
    // entry to return.
    levels_.push_back(Level{root_view(root), root_matches_.get(), {}, 0});
  }

  ParseOutcome run() {
    // The position is a member because `help_subcommand` and `subcommand_flag_tip` look at the
    // words after the current one.
    for (index_ = 0; index_ < words_.size(); ++index_)
      if (auto out = step(words_[index_])) return std::move(*out);
    // The line ended right after an option that needs a value, as in a final `--limit`.
    if (pending_ != nullptr) return empty_value(*pending_);
    // Counts down with an unsigned index: for three levels it visits 2, 1 and 0. A fault in the
    // selected command is thus reported before one in its parents.
    for (std::size_t i = levels_.size(); i-- > 0;)
      if (auto out = validate(levels_[i], i == 0)) return std::move(*out);
    if (auto out = apply_defaults()) return std::move(*out);
    return ParsedCommandLine(std::move(root_matches_));
  }

 private:
  // One selected command on the way down: its grammar view, the Matches that receives its values,
  // and how far its positionals are filled. `next_positional` indexes `view.positionals`.
  struct Level {
    CommandView view;
    Matches* matches;
    std::vector<const ArgSpec*> used;  // given at this level, in order of first use
    std::size_t next_positional;
  };
  // nullopt: carry on with the next word.
  using Step = std::optional<ParseOutcome>;

  Level& level() { return levels_.back(); }
  const CommandView& view() { return levels_.back().view; }

  // What the caller wrote, as a usage error's text shows it.
  std::string shown(std::string_view text) const { return show_ != nullptr ? show_(text) : lossy(text); }

  // The order of the tests is the rule: a waiting option claims the word first, then "--" and
  // options are recognized, then subcommand names, and what is left is a positional. After "--"
  // only the last case remains.
  Step step(const std::string& word) {
    if (pending_ != nullptr) {
      // A lone "-" is an ordinary value here. A word that happens to name a subcommand is also
      // taken as the value.
      if (word == "-" || !starts_with(word, "-")) {
        const ArgSpec& arg = *std::exchange(pending_, nullptr);
        return record_value(arg, word);
      }
      // An option where a value was due: the value is missing, unless the
      // word is no option of ours, which is then the error to report.
      if (word == "--" || names_option(word)) return empty_value(*pending_);
    }
    if (!trailing_) {
      // The first "--" is consumed; a later one is an ordinary positional, since `trailing_` is
      // then set.
      if (word == "--") {
        trailing_ = true;
        return std::nullopt;
      }
      if (starts_with(word, "--")) return long_option(std::string_view(word).substr(2));
      // The length test lets a lone "-" through as a positional word.
      if (word.size() > 1 && word[0] == '-') return short_options(std::string_view(word).substr(1));
      if (view().command->group && !group_positional(word)) return subcommand_word(word);
    }
    return positional_word(word);
  }

  // A group may take positionals of its own before its subcommand (`operation
  // compensate ID ... release`): a word that names no subcommand fills the
  // next one while any is left.
  bool group_positional(const std::string& word) {
    // "help" is reserved and never fills a positional here. Once a subcommand is chosen its own
    // level receives the words, so a group's positionals have to come before it.
    return word != "help" && view().find_subcommand(word) == nullptr &&
           level().next_positional < level().view.positionals.size();
  }

  bool names_option(std::string_view word) {
    if (starts_with(word, "--")) {
      const std::string_view body = word.substr(2);
      // "--limit=5" is looked up as "limit"; without an "=" the search gives npos and the whole
      // body is the name.
      return view().find_long(body.substr(0, body.find('='))) != nullptr;
    }
    // The first letter alone decides, as the rest may be more flags or an attached value.
    return view().find_short(front_code_point(word.substr(1)).first) != nullptr;
  }

  // ---- options ----

  Step long_option(std::string_view body) {
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    // `--name=` attaches an empty value, which goes to the value parser; `--name` attaches none
    // and waits for the next word.
    std::optional<std::string_view> attached;
    if (eq != std::string_view::npos) attached = body.substr(eq + 1);
    const ArgSpec* arg = view().find_long(name);
    if (arg == nullptr) return unknown_long(name);
    return use(*arg, attached);
  }

  // A cluster of short letters: flags one after the other; an option takes
  // the rest of the word (after an optional "=") or the next word.
  Step short_options(std::string_view letters) {
    while (!letters.empty()) {
      const auto [letter, length] = front_code_point(letters);
      const ArgSpec* arg = view().find_short(letter);
      if (arg == nullptr) return unknown_short("-" + shown(letters.substr(0, length)));
      letters.remove_prefix(length);
      if (arg->is_builtin()) return use(*arg, std::nullopt);  // "-hx" still asks for help
      // For a letter n that takes a value, `-n5` and `-n=5` both give "5". The rest of the cluster
      // is consumed, so no flag can follow such a letter.
      if (arg->takes_value()) {
        if (!letters.empty() && letters.front() == '=') letters.remove_prefix(1);
        if (letters.empty()) return use(*arg, std::nullopt);
        return use(*arg, letters);
      }
      if (auto out = record_flag(*arg)) return out;
    }
    return std::nullopt;
  }

  Step use(const ArgSpec& arg, std::optional<std::string_view> attached) {
    // Tested before `is_builtin`, whose branch answers with help.
    if (arg.action == Action::Version) {
      if (attached) return unexpected_value(arg, *attached);
      return VersionRequest{version_text(root_)};
    }
    if (arg.is_builtin()) {
      if (attached) return unexpected_value(arg, *attached);
      // Returning a request ends the parse before any validation, so help works with required
      // arguments absent. An error in an earlier word still comes first.
      return HelpRequest{help_text(view())};
    }
    if (arg.is_flag()) {
      if (attached) return unexpected_value(arg, *attached);
      return record_flag(arg);
    }
    if (attached) return record_value(arg, *attached);
    pending_ = &arg;
    return std::nullopt;
  }

  // Global values are stored at the root, whatever level they were written at. The dereference
  // relies on the argument being declared by the owner's command: at the root for a global one, at
  // the current level for the rest.
  Matches::Slot& slot_of(const ArgSpec& arg) {
    Matches* owner = arg.global ? root_matches_.get() : level().matches;
    return *owner->slot(arg);
  }

  // Notes one occurrence; a second occurrence of a single argument is refused.
  Step occurrence(const ArgSpec& arg) {
    // Because a global option has one slot, giving a single one both before and after a subcommand
    // is also refused.
    if (slot_of(arg).source == ValueSource::CommandLine && arg.single())
      return usage_error("the argument '" + display(arg) + "' cannot be used multiple times", {},
                         full_usage(view()));
    // `used` records the level where the argument was written, and `globals_given_` gathers global
    // ones from every depth for the root's validation.
    insert_unique(level().used, &arg);
    if (arg.global) insert_unique(globals_given_, &arg);
    slot_of(arg).source = ValueSource::CommandLine;
    return std::nullopt;
  }

  Step record_flag(const ArgSpec& arg) {
    if (auto out = occurrence(arg)) return out;
    Matches::Slot& slot = slot_of(arg);
    // Each occurrence adds one to the stored number, so three of them leave 3. The 64-bit type
    // matches the one `apply_defaults` uses for counts.
    if (arg.action == Action::Count) {
      const std::uint64_t n = slot.values.empty() ? 0 : slot.values.front().as<std::uint64_t>();
      slot.values = {Value(n + 1)};
    } else {
      // SetTrue stores true; a flag with another action stores false when given.
      slot.values = {Value(arg.action == Action::SetTrue)};
    }
    return std::nullopt;
  }

  Step record_value(const ArgSpec& arg, std::string_view raw) {
    if (auto out = occurrence(arg)) return out;
    std::vector<std::string_view> pieces;
    // "a,,b" gives "a", "" and "b", each parsed on its own, so the value parser also judges the
    // empty piece. At the last piece `comma` is npos, and the overlong count makes `substr` run to
    // the end.
    if (arg.split_commas) {
      for (std::size_t start = 0;;) {
        const std::size_t comma = raw.find(',', start);
        pieces.push_back(raw.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    } else {
      pieces.push_back(raw);
    }
    Matches::Slot& slot = slot_of(arg);
    // Set replaces what an earlier occurrence left; otherwise the pieces are added after the
    // values already held, which keeps command-line order.
    if (arg.action == Action::Set) slot.values.clear();
    for (const std::string_view piece : pieces) {
      auto value = parse_value(arg.value, piece);
      // Pieces before the refused one may already be stored, which does no harm since the error
      // ends the parse and the matches are dropped.
      if (!value) return refusal(arg, piece, value.error());
      slot.values.push_back(std::move(*value));
    }
    return std::nullopt;
  }

  // ---- words ----

  Step subcommand_word(const std::string& word) {
    // Checked before the table, so the word "help" asks for help whatever subcommands the group
    // declares.
    if (word == "help") return help_subcommand();
    const CommandSpec* sub = view().find_subcommand(word);
    if (sub == nullptr) return unrecognized_subcommand(word);
    CommandView child = child_view(view(), *sub);
    auto matches = std::make_unique<Matches>(*sub, root_, root_matches_.get(), level().matches);
    // The plain pointer is taken before ownership passes to the parent's `sub_`; the new Level
    // needs it.
    Matches* m = matches.get();
    level().matches->sub_ = std::move(matches);
    // The push may relocate the vector, so a reference from `level()` or `view()` must not be kept
    // across it.
    levels_.push_back(Level{std::move(child), m, {}, 0});
    return std::nullopt;
  }

  Step positional_word(const std::string& word) {
    // A group's word arrives here either to fill one of its positionals or after "--". In the
    // second case a subcommand name is not selected, and the tip tells the caller how to reach it.
    if (view().command->group && !group_positional(word)) {
      if (trailing_ && view().find_subcommand(word) != nullptr)
        return usage_error("unexpected argument '--' found",
                           {"subcommand '" + word + "' exists; to use it, remove the '--' before it"},
                           full_usage(view()));
      return unrecognized_subcommand(word);
    }
    Level& l = level();
    if (l.next_positional >= l.view.positionals.size())
      return usage_error("unexpected argument '" + shown(word) + "' found", {}, full_usage(view()));
    const ArgSpec& arg = *l.view.positionals[l.next_positional];
    // An Append positional does not advance, so it collects all the positional words that follow.
    if (arg.action != Action::Append) ++l.next_positional;
    return record_value(arg, word);
  }

  // `help [COMMAND]...`: the help of the named command, as a help request.
  Step help_subcommand() {
    // Walks down on a separate view, leaving `levels_` untouched. For `help tag list` the target
    // becomes tag and then list.
    CommandView target = view();
    for (std::size_t i = index_ + 1; i < words_.size(); ++i) {
      const std::string& word = words_[i];
      // A command that is not a group has nothing below it, so any further word is refused,
      // options included.
      const CommandSpec* sub = target.command->group ? target.find_subcommand(word) : nullptr;
      if (sub != nullptr) {
        target = child_view(target, *sub);
      } else if (target.command->group && word == "help") {
        target = help_command_view(target);
      } else {
        return usage_error("unrecognized subcommand '" + shown(word) + "'", {}, full_usage(target));
      }
    }
    return HelpRequest{help_text(target)};
  }

  // ---- errors while reading ----

  UsageError empty_value(const ArgSpec& arg) {
    return usage_error(
        "a value is required for '" + display(arg) + "' but none was supplied" + possible_values_line(arg),
        {}, std::nullopt);
  }

  UsageError refusal(const ArgSpec& arg, std::string_view text, const Refusal& why) {
    switch (why.kind) {
      case Refusal::Kind::Utf8:
        // Names neither the argument nor its value, unlike the other refusals.
        return usage_error("invalid UTF-8 was detected in one or more arguments", {}, full_usage(view()));
      case Refusal::Kind::Empty:
        return empty_value(arg);
      case Refusal::Kind::Invalid: {
        std::vector<std::string> tips;
        // Suggestions come from the argument's fixed values; the text is made printable first so
        // that it can be compared with them.
        const auto similar = similar_candidates(lossy(text), possible_values(arg));
        if (!similar.empty()) tips.push_back("a similar value exists: '" + std::string(similar.back()) + "'");
        return usage_error(
            "invalid value '" + shown(text) + "' for '" + display(arg) + "'" + possible_values_line(arg),
            std::move(tips), std::nullopt);
      }
      case Refusal::Kind::Validation:
        break;
    }
    // The refusal may quote the value in turn.
    const std::string reason = show_ != nullptr ? show_(why.message) : why.message;
    return usage_error("invalid value '" + shown(text) + "' for '" + display(arg) + "': " + reason, {},
                       std::nullopt);
  }

  std::vector<UsageItem> used_items() {
    std::vector<UsageItem> out;
    // A UsageItem stands for an argument or for a group, with the other pointer null.
    for (const ArgSpec* arg : level().used) out.push_back({arg, nullptr});
    return out;
  }

  UsageError unexpected_value(const ArgSpec& arg, std::string_view value) {
    std::vector<UsageItem> used = used_items();
    // `use` refuses the value before `occurrence` runs, so the argument may not be in `used` yet;
    // adding it here puts it among the items for the usage line.
    insert_unique(used, UsageItem{&arg, nullptr});
    return usage_error(
        "unexpected value '" + shown(value) + "' for '" + display(arg) + "' found; no more were expected", {},
        smart_usage(view(), required_items(view()), used));
  }

  UsageError unknown_long(std::string_view raw_name) {
    const std::string name = lossy(raw_name);
    // Two forms of the name are needed: `name` is matched against known options, while `option` is
    // what the message displays.
    const std::string option = "--" + shown(raw_name);
    std::vector<std::string> tips;
    std::vector<UsageItem> used = used_items();

    const std::vector<std::string_view> longs = view().long_names();
    const auto similar = similar_candidates(name, longs);
    if (!similar.empty()) {
      tips.push_back("a similar argument exists: '--" + std::string(similar.back()) + "'");
      // The suggested option joins the items for the usage line, so that line fits the tip.
      insert_unique(used, UsageItem{view().find_long(similar.back()), nullptr});
    } else {
      if (!trailing_ && !view().positionals.empty())
        tips.push_back("to pass '" + option + "' as a value, use '-- " + option + "'");
      if (auto tip = subcommand_flag_tip(name)) tips.push_back(*tip);
    }
    return usage_error("unexpected argument '" + option + "' found", std::move(tips),
                       smart_usage(view(), required_items(view()), used));
  }

  // A long option that one of the subcommands named later on the line has.
  std::optional<std::string> subcommand_flag_tip(const std::string& name) {
    std::optional<std::string> best;
    // Starts past the last word, so any subcommand found on the line is nearer. Of the subcommands
    // that have a similar option, the one named earliest after the current word wins.
    std::size_t best_position = words_.size();
    for (const CommandSpec* sub : view().command->subcommands) {
      const auto at =
          std::find(words_.begin() + static_cast<std::ptrdiff_t>(index_) + 1, words_.end(), sub->name);
      const auto position = static_cast<std::size_t>(at - words_.begin());
      if (at == words_.end() || position >= best_position) continue;
      const CommandView child = child_view(view(), *sub);
      const auto similar = similar_candidates(name, child.long_names());
      if (similar.empty()) continue;
      best_position = position;
      best = "'" + std::string(sub->name) + " --" + std::string(similar.back()) + "' exists";
    }
    return best;
  }

  // `option`: the letter as shown, after its "-".
  UsageError unknown_short(const std::string& option) {
    std::vector<std::string> tips;
    if (!trailing_ && !view().positionals.empty())
      tips.push_back("to pass '" + option + "' as a value, use '-- " + option + "'");
    return usage_error("unexpected argument '" + option + "' found", std::move(tips), full_usage(view()));
  }

  UsageError unrecognized_subcommand(std::string_view word) {
    const std::vector<std::string_view> names = view().subcommand_names();
    const auto similar = similar_candidates(lossy(word), names);
    std::vector<std::string> tips;
    if (similar.size() == 1)
      tips.push_back("a similar subcommand exists: '" + std::string(similar.front()) + "'");
    else if (similar.size() > 1)
      tips.push_back("some similar subcommands exist: " + quoted_list(similar));
    return usage_error("unrecognized subcommand '" + shown(word) + "'", std::move(tips), full_usage(view()));
  }

  // ---- checks after the words ----

  static bool conflict(const CommandView& v, const ArgSpec& a, const ArgSpec& b) {
    // A conflict declared on either side counts for both, so a table needs to state it once.
    return list_contains(a.conflicts, b.id) || list_contains(b.conflicts, a.id) || v.exclusive(a, b);
  }

  Step validate(Level& l, bool is_root) {
    const CommandView& v = l.view;
    if (v.command->group && l.matches->subcommand() == nullptr) {
      // A group called with nothing at all answers with its full help as the error text; if
      // anything was given at this level, the shorter error below names the subcommands.
      if (l.used.empty()) return UsageError{help_text(v)};
      std::string names;
      for (const std::string_view n : v.subcommand_names())
        names += (names.empty() ? "" : ", ") + std::string(n);
      return usage_error(
          "'" + v.path + "' requires a subcommand but one was not provided\n  [subcommands: " + names + "]",
          {}, full_usage(v));
    }
    // What was given at this level; the root answers for global options
    // given at any depth.
    std::vector<const ArgSpec*> given = is_root ? globals_given_ : l.used;
    // A global option written at the root itself is in both lists, hence the unique insertion.
    if (is_root)
      for (const ArgSpec* arg : l.used) insert_unique(given, arg);
    // Conflicts come first, so a line with both faults is told about the conflict and not about
    // what is missing.
    if (auto out = check_conflicts(l, given)) return out;
    return check_required(l, given);
  }

  Step check_conflicts(const Level& l, const std::vector<const ArgSpec*>& given) {
    const CommandView& v = l.view;
    // The first given argument with any conflict makes the whole report, listing every other given
    // argument it clashes with.
    for (const ArgSpec* a : given) {
      std::vector<const ArgSpec*> others;
      for (const ArgSpec* b : given)
        if (b != a && conflict(v, *a, *b)) insert_unique(others, b);
      if (others.empty()) continue;
      std::string message = "the argument '" + display(*a) + "' cannot be used with";
      if (others.size() == 1) {
        message += " '" + display(*others.front()) + "'";
      } else {
        message += ":";
        for (const ArgSpec* o : others) message += "\n  " + display(*o);
      }
      // The usage names what stays valid: the rest of the line and what it requires.
      std::vector<UsageItem> kept;
      for (const ArgSpec* g : given)
        if (std::find(others.begin(), others.end(), g) == others.end()) kept.push_back({g, nullptr});
      std::vector<UsageItem> used;
      // Adds what the kept arguments require, leaving out unknown identifiers, those in conflict
      // and those already kept. The `return` in the lambda skips one identifier, not the whole
      // search.
      for (const UsageItem& k : kept)
        for_each_word(k.arg->requirements, [&](std::string_view id) {
          const ArgSpec* r = v.find(id);
          if (r == nullptr || std::find(others.begin(), others.end(), r) != others.end()) return;
          if (std::find(kept.begin(), kept.end(), UsageItem{r, nullptr}) != kept.end()) return;
          used.push_back({r, nullptr});
        });
      used.insert(used.end(), kept.begin(), kept.end());
      return usage_error(message, {}, smart_usage(v, required_items(v), used));
    }
    return std::nullopt;
  }

  bool is_present(const Level& l, const ArgSpec& arg) {
    const Matches* owner = arg.global ? root_matches_.get() : l.matches;
    // `given` is true for command-line values alone, so a default does not satisfy a requirement.
    return owner->given(arg.id);
  }

  Step check_required(const Level& l, const std::vector<const ArgSpec*>& given) {
    const CommandView& v = l.view;
    std::vector<UsageItem> required = required_items(v);
    // Requirements of the given arguments join the command's fixed ones. The argument itself is
    // filtered out; a group item has a null `arg` and passes the test.
    for (const ArgSpec* g : given) {
      const UsageItem self{g, nullptr};
      for (const UsageItem& r : unroll_requirements(v, std::span(&self, 1)))
        if (r.arg != g) insert_unique(required, r);
    }
    // One given member is enough to satisfy a group.
    const auto group_given = [&](const GroupSpec& group) {
      bool any = false;
      for_each_word(group.members, [&](std::string_view id) {
        const ArgSpec* m = v.find(id);
        any = any || (m != nullptr && is_present(l, *m));
      });
      return any;
    };

    std::vector<UsageItem> missing;
    for (const UsageItem& item : required) {
      if (item.group != nullptr) {
        if (!group_given(*item.group)) missing.push_back(item);
        continue;
      }
      if (is_present(l, *item.arg)) continue;
      // An argument in conflict with one given is not missing.
      bool excused = false;
      // If A is required but conflicts with a given B, asking for A could not help, so it is
      // dropped from the missing items.
      for (const ArgSpec* g : given) excused = excused || conflict(v, *item.arg, *g);
      if (!excused) missing.push_back(item);
    }
    // Any one of the arguments named in `required_unless` lifts the demand; with none of them
    // given, the argument is missing.
    for (const ArgSpec* arg : v.args) {
      if (arg->required_unless.empty() || is_present(l, *arg)) continue;
      bool satisfied = false;
      for_each_word(arg->required_unless, [&](std::string_view id) {
        const ArgSpec* other = v.find(id);
        satisfied = satisfied || (other != nullptr && is_present(l, *other));
      });
      if (!satisfied) missing.push_back({arg, nullptr});
    }
    // The positionals before a missing one are shown as missing too.
    std::size_t highest = 0;
    // With positionals A, B and C, A given and C missing, `highest` is 2 and B is added. When the
    // first positional or none is missing, `highest` stays 0 and the next loop does nothing.
    for (std::size_t i = 0; i < v.positionals.size(); ++i)
      for (const UsageItem& m : missing)
        if (m.arg == v.positionals[i]) highest = std::max(highest, i);
    for (std::size_t i = 0; i < highest; ++i)
      if (!is_present(l, *v.positionals[i])) insert_unique(missing, UsageItem{v.positionals[i], nullptr});
    if (missing.empty()) return std::nullopt;

    std::string message = "the following required arguments were not provided:";
    for (const std::string& entry : missing_entries(l, required, missing)) message += "\n  " + entry;
    std::vector<UsageItem> used;
    for (const ArgSpec* g : given) used.push_back({g, nullptr});
    used.insert(used.end(), missing.begin(), missing.end());
    return usage_error(message, {}, smart_usage(v, required, used));
  }

  // The entries the missing-argument error lists: options, then groups, then
  // positionals in their order; nothing that was given.
  std::vector<std::string> missing_entries(const Level& l, std::span<const UsageItem> required,
                                           std::span<const UsageItem> missing) {
    const CommandView& v = l.view;
    std::vector<UsageItem> all = unroll_requirements(v, required);
    all.insert(all.end(), missing.begin(), missing.end());
    std::vector<std::string> groups;
    std::vector<const ArgSpec*> members;
    // Groups are handled first because their members must be known before single arguments are
    // listed: an unsatisfied group appears as one entry, and its members are not repeated below.
    for (const UsageItem& item : all) {
      if (item.group == nullptr) continue;
      bool any_given = false;
      std::vector<const ArgSpec*> these;
      for_each_word(item.group->members, [&](std::string_view id) {
        if (const ArgSpec* m = v.find(id)) {
          these.push_back(m);
          any_given = any_given || is_present(l, *m);
        }
      });
      if (any_given) continue;
      insert_unique(groups, format_group(v, *item.group));
      members.insert(members.end(), these.begin(), these.end());
    }
    std::vector<std::string> options;
    std::vector<const ArgSpec*> positionals;
    for (const UsageItem& item : all) {
      if (item.arg == nullptr || is_present(l, *item.arg)) continue;
      if (std::find(members.begin(), members.end(), item.arg) != members.end()) continue;
      if (item.arg->positional())
        insert_unique(positionals, item.arg);
      else
        insert_unique(options, display(*item.arg, true));
    }
    std::vector<std::string> out = std::move(options);
    out.insert(out.end(), groups.begin(), groups.end());
    // The items were gathered in the order of discovery; walking the view's list restores the
    // order in which positionals are written.
    for (const ArgSpec* p : v.positionals)
      if (std::find(positionals.begin(), positionals.end(), p) != positionals.end())
        out.push_back(display(*p, true));
    return out;
  }

  // Every argument not given takes its default text through its own value
  // parser; flags not given hold false.
  Step apply_defaults() {
    // Covers the root and each selected command; subcommands that were not selected have no
    // Matches to fill.
    for (Level& l : levels_) {
      for (Matches::Slot& slot : l.matches->slots_) {
        if (slot.source != ValueSource::Absent) continue;
        const ArgSpec& arg = *slot.arg;
        const std::string_view text = effective_default(arg);
        // An empty text is a default only when `has_default` says so; otherwise the slot stays
        // Absent and optional readers find nothing.
        if (text.empty() && !arg.has_default) continue;
        // Flags are parsed as the types `record_flag` stores, Bool or a 64-bit count, so a reader
        // sees the same type whether or not the flag was given.
        const ValueType type = arg.is_flag() && arg.action != Action::Count ? ValueType{ValueKind::Bool}
                               : arg.action == Action::Count                ? u64_value()
                                                                            : arg.value;
        auto value = parse_value(type, text);
        if (!value) return refusal(arg, text, value.error());
        slot.values = {std::move(*value)};
        // Marked Default so that `values` returns it while `given` still answers false.
        slot.source = ValueSource::Default;
      }
    }
    return std::nullopt;
  }

  const CommandSpec& root_;
  std::span<const std::string> words_;
  ShowCallerText show_;  // nullptr: as it is
  std::unique_ptr<Matches> root_matches_;
  // Runs from the root to the deepest selected command, which is the last entry.
  std::vector<Level> levels_;
  std::vector<const ArgSpec*> globals_given_;  // in order of first use, any depth
  std::size_t index_ = 0;
  const ArgSpec* pending_ = nullptr;  // an option waiting for its value
  bool trailing_ = false;             // after "--"
};

// A successful result keeps pointers into `root`, so the grammar table must outlive it.
ParseOutcome parse(const CommandSpec& root, std::span<const std::string> words, ShowCallerText show) {
  return Parser(root, words, show).run();
}

}  // namespace quorl::cli::grammar
