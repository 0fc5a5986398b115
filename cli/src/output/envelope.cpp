#include "output/envelope.hpp"

#include <limits>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "command/frame.hpp"
#include "command/identities.hpp"
#include "output/bounded_writer.hpp"
#include "render/human_helpers.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

// ---- serialisation ----

using output::OverBound;
// One outcome of the bounded writer, its failure folded in.
using Serialized = std::variant<std::string, OverBound, error::OsError>;

Serialized serialize(const json& document) {
  auto result = output::serialize_json_bounded(document);
  if (!result) return std::move(result).error();
  if (auto* bytes = std::get_if<std::string>(&*result)) return std::move(*bytes);
  return std::get<OverBound>(*result);
}

// A success line as the parts it is written in: the line whole in `head`
// (its newline included), or, for a document given as its compact text,
// the envelope's text up to that document, the document's text where the
// program keeps it (never copied into a line of its own: the largest
// schema runs to 300 KB) and the rest of the line.
struct SuccessLine {
  std::string head;
  std::string_view body;
  std::string tail;
};
using SerializedSuccess = std::variant<SuccessLine, OverBound, error::OsError>;

SerializedSuccess serialize_success(std::string_view command, json data) {
  Serialized line = serialize(success_envelope(command, std::move(data)));
  if (auto* bytes = std::get_if<std::string>(&line)) {
    *bytes += '\n';
    return SuccessLine{std::move(*bytes), {}, {}};
  }
  if (auto* over = std::get_if<OverBound>(&line)) return *over;
  return std::get<error::OsError>(std::move(line));
}

// The success envelope of a document given as its compact text: the
// writer's own text of the envelope with a null "data", split where that
// null stands, so the line is byte for byte the one a tree of the document
// would print, and it is refused over the bound alike.
SerializedSuccess serialize_success_around(std::string_view command, std::string_view data_text) {
  Serialized shell = serialize(success_envelope(command, json(nullptr)));
  if (auto* over = std::get_if<OverBound>(&shell)) return *over;
  if (auto* failed = std::get_if<error::OsError>(&shell)) return std::move(*failed);
  const std::string& text = std::get<std::string>(shell);
  // The member is found by its neighbours' commas: a quote inside the
  // command's string is escaped, so no text there can match.
  constexpr std::string_view kNullData = ",\"data\":null,";
  const std::size_t at = text.find(kNullData);
  if (at == std::string::npos) return error::OsError::other("success envelope without its data member");
  const std::size_t value_at = at + kNullData.size() - 5;  // the "null"
  const std::uint64_t size = text.size() - 4 + data_text.size();
  if (size > output::kMachineDocumentMaxBytes) return OverBound{size};
  return SuccessLine{text.substr(0, value_at), data_text, text.substr(value_at + 4) + '\n'};
}

// The size a refused line would have had with its newline.
std::uint64_t line_size(std::uint64_t document_bytes) {
  return document_bytes == std::numeric_limits<std::uint64_t>::max() ? document_bytes : document_bytes + 1;
}

// ---- writing ----

std::expected<void, error::OsError> write_line(int fd, std::string line) {
  line += '\n';
  return write_all(fd, line);
}

// Standard error has no fallback of its own: a failed write there is dropped.
void write_err(const Streams& streams, std::string_view text) { (void)write_all(streams.err, text); }

// Texts enter a document only as valid UTF-8.
std::string utf8_text(std::string_view s) {
  return encoding::utf8_valid(s) ? std::string(s) : encoding::utf8_lossy(s);
}

std::string human_failure_text(const Failure& failure) {
  // A message can carry caller text (keys, reasons, paths): escaped so it can
  // neither break the line nor reorder what the reader sees.
  std::string out = "error [" + std::string(failure.code()) + "]: " + escape_line(failure.message()) + "\n";
  for (const IntegrityIssueLine& issue : failure.integrity_issues())
    out += "  " + issue.kind + ": " + escape_line(issue.message) + "\n";
  return out;
}

}  // namespace

std::expected<void, error::OsError> write_all(int fd, std::string_view bytes) {
  return unix_fs::write_stream_all(fd, bytes);
}

json success_envelope(std::string_view command, json data) {
  json envelope = json::object();
  envelope["schema_version"] = 1u;
  envelope["command"] = command;
  envelope["ok"] = true;
  envelope["data"] = std::move(data);
  return envelope;
}

json error_envelope(std::string_view command, std::string_view code, std::string_view message, json details) {
  json error = json::object();
  error["code"] = code;
  error["message"] = utf8_text(message);
  error["details"] = std::move(details);
  json envelope = json::object();
  envelope["schema_version"] = 1u;
  envelope["command"] = command;
  envelope["ok"] = false;
  envelope["error"] = std::move(error);
  return envelope;
}

std::expected<void, error::OsError> write_json_error(std::string_view command, std::string_view code,
                                                     std::string_view message, json details,
                                                     const Streams& streams) {
  Serialized first = serialize(error_envelope(command, code, message, std::move(details)));
  if (auto* failed = std::get_if<error::OsError>(&first)) return std::unexpected(std::move(*failed));
  if (auto* bytes = std::get_if<std::string>(&first)) return write_line(streams.out, std::move(*bytes));

  // Over the bound: a small fixed-shape replacement that still names the
  // code, so a caller can branch on it.
  const std::uint64_t total = std::get<OverBound>(first).total_bytes;
  json replacement_details = {
      {"actual_bytes", line_size(total)},
      {"maximum_bytes", kMachineLineMaxBytes},
      {"original_error_code", code},
  };
  Serialized replacement =
      serialize(error_envelope(command, "MACHINE_OUTPUT_LIMIT_EXCEEDED",
                               "machine-readable error document exceeds the installed output bound",
                               std::move(replacement_details)));
  if (auto* failed = std::get_if<error::OsError>(&replacement)) return std::unexpected(std::move(*failed));
  if (auto* bytes = std::get_if<std::string>(&replacement)) return write_line(streams.out, std::move(*bytes));
  return std::unexpected(error::OsError::other("replacement error document exceeds the output bound"));
}

void print_output_failure(const error::OsError& error, const Streams& streams) {
  write_err(streams, "error [IO_ERROR]: " + error.to_string() + "\n");
}

void report_failure(bool json_flag, bool human_flag, std::string_view command, const Failure& failure,
                    const Streams& streams) {
  if (!json_mode(json_flag, human_flag)) {
    // Details never show in human mode; standard output stays empty.
    write_err(streams, human_failure_text(failure));
    return;
  }
  auto written = write_json_error(command, failure.code(), failure.message(), failure.details(), streams);
  if (!written) print_output_failure(written.error(), streams);
}

int report_usage_error(std::string_view plain_text, const Streams& streams) {
  auto written = write_json_error(kUsageIdentity, "CLI_USAGE", plain_text, json::object(), streams);
  if (written) return kExitUsage;
  print_output_failure(written.error(), streams);
  return kExitFailure;
}

int print_success(CommandOutput output, bool json_flag, bool human_flag, const DispositionLookup& disposition,
                  const Streams& streams) {
  if (!json_mode(json_flag, human_flag)) {
    const HumanOutput& h = output.human;
    // Advice only: a warning that cannot be written changes nothing the
    // command did or prints.
    if (!h.warnings().empty()) (void)write_all(streams.err, h.warnings());
    auto written = h.form() == HumanOutput::Form::Bytes ? write_all(streams.out, h.content())
                                                        : write_line(streams.out, h.content());
    if (written) return kExitSuccess;
    print_output_failure(written.error(), streams);
    return kExitFailure;
  }

  SerializedSuccess serialized = output.json_text.empty()
                                     ? serialize_success(output.command, std::move(output.json))
                                     : serialize_success_around(output.command, output.json_text);
  if (auto* failed = std::get_if<error::OsError>(&serialized)) {
    print_output_failure(*failed, streams);
    return kExitFailure;
  }
  if (auto* line = std::get_if<SuccessLine>(&serialized)) {
    // The parts in order; the first that cannot be written is the failure.
    for (const std::string_view part : {std::string_view(line->head), line->body, std::string_view(line->tail)}) {
      if (part.empty()) continue;
      if (auto written = write_all(streams.out, part); !written) {
        print_output_failure(written.error(), streams);
        return kExitFailure;
      }
    }
    return kExitSuccess;
  }

  // The command's effect may already have happened; the disposition tells
  // the caller how to retry or recover without the document.
  const OutputLimitDisposition d = disposition(output.command);
  json details = {
      {"actual_bytes", line_size(std::get<OverBound>(serialized).total_bytes)},
      {"maximum_bytes", kMachineLineMaxBytes},
      {"success_was_computed", true},
      {"mutation_may_have_completed", d.mutation_may_have_completed},
      {"retry_key_required_after_mutation_ambiguity", d.retry_key_required_after_mutation_ambiguity},
      {"recovery_identity_required", d.recovery_identity_required},
  };
  auto written = write_json_error(output.command, "MACHINE_OUTPUT_LIMIT_EXCEEDED",
                                  "machine-readable success document exceeds the installed output bound",
                                  std::move(details), streams);
  if (!written) print_output_failure(written.error(), streams);
  return kExitFailure;
}

}  // namespace quorl::cli
