// Command lines quoted in the guidance texts, checked against the program's
// own grammar so that a renamed command or option makes the text fail here
// instead of misleading a reader.
//
// A text names the program "quorl" and keeps placeholders such as "<RUN>"
// literally. Before parsing, each placeholder is replaced by a value its
// option accepts: identities of the right kind in canonical text, a path, a
// number. A placeholder without a value here fails the test, so a new one is
// noticed and given a value rather than skipped.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dispatch/command_line.hpp"
#include "id/id.hpp"
#include "working_copy/identity.hpp"
#include "workspace/ids.hpp"

namespace quorl::load::test {

inline std::string object_text(id::ObjectKind kind) {
  id::Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return id::ObjectId{kind, digest}.to_string();
}

inline digest::Digest some_digest() {
  digest::Digest d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 5 + 1);
  return d;
}

inline std::string workspace_text() {
  workspace::WorkspaceId w;
  for (std::size_t i = 0; i < w.bytes.size(); ++i) w.bytes[i] = static_cast<std::uint8_t>(i + 1);
  return w.to_string();
}

// The value each placeholder stands for in a parse.
inline const std::map<std::string, std::string>& placeholder_values() {
  static const std::map<std::string, std::string> values = {
      {"<command>", "change"},
      {"<family>", "workspace"},
      {"<ACTOR>", object_text(id::ObjectKind::Actor)},
      {"<CHANGE>", object_text(id::ObjectKind::Change)},
      {"<RUN>", object_text(id::ObjectKind::Run)},
      {"<CANDIDATE>", object_text(id::ObjectKind::Run)},
      {"<CHECKPOINT>", object_text(id::ObjectKind::Checkpoint)},
      {"<OLD>", object_text(id::ObjectKind::Checkpoint)},
      {"<NEW>", object_text(id::ObjectKind::Checkpoint)},
      {"<PARENT>", object_text(id::ObjectKind::Checkpoint)},
      {"<EVENT>", object_text(id::ObjectKind::Event)},
      {"<MAIN_EVENT>", object_text(id::ObjectKind::Event)},
      {"<OPERATION>", object_text(id::ObjectKind::Event)},
      {"<LEASE>", object_text(id::ObjectKind::Lease)},
      {"<EVIDENCE>", object_text(id::ObjectKind::Evidence)},
      {"<SET>", object_text(id::ObjectKind::ConflictSet)},
      {"<WORKSPACE>", workspace_text()},
      {"<WORKSPACE_OPERATION>", workspace::WorkspaceRecoveryOperationId{some_digest()}.to_string()},
      {"<WORKING_COPY_OPERATION>", working_copy::WorkingCopyOperationId::from_digest(some_digest()).to_string()},
      {"<PATH>", "src/lib.rs"},
      {"<SCOPE>", "src"},
      {"<KEY>", "key-1"},
      {"<TEXT>", "text"},
      {"<NAME>", "actor-1"},
      {"<TYPE>", "test"},
      {"<RESULT>", "pass"},
      {"<JSON>", R"({"version":2})"},
      {"<N>", "20"},
      {"<SECONDS>", "600"},
  };
  return values;
}

// The words of a command line after "quorl", placeholders replaced. A
// placeholder without a value is reported and left as it stands.
inline std::vector<std::string> argument_words(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> words;
  std::string word;
  in >> word;
  EXPECT_EQ(word, "quorl") << line;
  while (in >> word) {
    std::string out;
    for (std::size_t i = 0; i < word.size();) {
      if (word[i] == '<') {
        const std::size_t close = word.find('>', i);
        if (close != std::string::npos) {
          const std::string name = word.substr(i, close - i + 1);
          const auto found = placeholder_values().find(name);
          EXPECT_NE(found, placeholder_values().end()) << "no value for " << name << " in: " << line;
          out += found != placeholder_values().end() ? found->second : name;
          i = close + 1;
          continue;
        }
      }
      out += word[i++];
    }
    words.push_back(out);
  }
  return words;
}

// Whether the top-level command a line names is built in this program. The
// registry keeps a slot for every top-level command, built or not; a line
// naming no slot at all is a fault either way.
inline bool top_level_built(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word.starts_with("-")) continue;
    for (const cli::grammar::TopLevelSlot& slot : cli::program_grammar().slots)
      if (slot.name == word) return slot.built;
    ADD_FAILURE() << "no top-level command " << word;
    return false;
  }
  return true;  // only global options: the root itself
}

// A complete command line: it parses to a command, or to a help request
// when it asks for help. A line whose top-level command is not yet in this
// build is only checked to name a slot.
inline void expect_command_line_parses(std::string_view line) {
  SCOPED_TRACE(std::string(line));
  const std::vector<std::string> words = argument_words(line);
  if (!top_level_built(words)) return;
  const cli::grammar::ParseOutcome outcome = cli::parse_command_line(words);
  const bool asks_help = std::find(words.begin(), words.end(), "--help") != words.end();
  if (asks_help) {
    EXPECT_TRUE(std::holds_alternative<cli::grammar::HelpRequest>(outcome));
  } else if (const auto* error = std::get_if<cli::grammar::UsageError>(&outcome)) {
    ADD_FAILURE() << error->text;
  } else {
    EXPECT_TRUE(std::holds_alternative<cli::grammar::ParsedCommandLine>(outcome));
  }
}

// A mention of a command ("run keyed quorl migrate", "quorl operation
// log/show"): the words after "quorl" up to the first option or placeholder
// name a command path, each "a/b" word standing for either alternative.
// Every path it stands for must be a real command: asking it for help is a
// help request, not a usage error.
inline void expect_command_path_exists(std::string_view mention) {
  SCOPED_TRACE(std::string(mention));
  std::istringstream in{std::string(mention)};
  std::string word;
  in >> word;
  std::vector<std::vector<std::string>> paths = {{}};
  while (in >> word && !word.starts_with("-") && !word.starts_with("<")) {
    std::vector<std::string> alternatives;
    for (std::size_t start = 0;;) {
      const std::size_t slash = word.find('/', start);
      alternatives.push_back(word.substr(start, slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    std::vector<std::vector<std::string>> next;
    for (const auto& path : paths)
      for (const std::string& alternative : alternatives) {
        next.push_back(path);
        next.back().push_back(alternative);
      }
    paths = std::move(next);
  }
  for (std::vector<std::string> path : paths) {
    if (!top_level_built(path)) continue;
    path.push_back("--help");
    EXPECT_TRUE(std::holds_alternative<cli::grammar::HelpRequest>(cli::parse_command_line(path))) << path[0];
  }
}

// Every mention of a command in prose: each "quorl " that starts a word, up
// to the next " and ", " or ", ";" or ", " (the ways the texts join two
// commands or a command and its remark).
inline std::vector<std::string> command_mentions(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = text.find("quorl "); at != std::string_view::npos; at = text.find("quorl ", at + 1)) {
    if (at > 0 && text[at - 1] != ' ') continue;  // ".quorl " names the directory
    std::string_view rest = text.substr(at);
    std::size_t end = rest.size();
    for (std::string_view stop : {" and ", " or ", ";", ", "}) end = std::min(end, rest.find(stop));
    out.emplace_back(rest.substr(0, end));
  }
  return out;
}

}  // namespace quorl::load::test
