// The parsers of the values stored in `index.db`'s columns: identifier
// texts, Timestamps held in two columns, the status, mode and Event type
// names, and the integer booleans.
//
// Input: one byte choosing the parser (IndexColumnDecoder in selectors.hpp),
// then the column value. Text columns take the rest as their text; an
// object-ID column first takes one byte, the kind code it expects. Integer
// columns are big-endian: a Timestamp is i64 seconds then u32 nanoseconds
// (12 bytes); an optional Timestamp is one byte whose bit 0 says the seconds
// column is present and bit 1 the nanoseconds column, then the present
// columns in that order; a boolean is one i64. Other lengths are skipped.
//
// Properties: an accepted value is written back as exactly the column value
// it was read from, and every refusal is INDEX_CORRUPT whose message renders.
#include <cstdint>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "fuzz/selectors.hpp"
#include "fuzz/target.hpp"
#include "history/event_type.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/replay/records.hpp"

namespace {
namespace index_columns_target {

using namespace quorl;
using fuzz::IndexColumnDecoder;

constexpr std::string_view kTarget = "index_columns";
constexpr std::string_view kControl = "/srv/repo/.quorl";

// The parsed value, or nothing after checking the refusal's shape.
template <class T>
const T* accepted(const Result<T>& result) {
  if (!result) {
    QUORL_FUZZ_REQUIRE(kTarget, result.error().variant() == error::Variant::IndexCorrupt,
                       "a column refusal is not INDEX_CORRUPT");
    (void)result.error().message();
    return nullptr;
  }
  fuzz::accepted();
  return &*result;
}
template <class T>
const T* accepted(const Result<T>&&) = delete;

void require_same(bool same, std::string_view what) {
  QUORL_FUZZ_REQUIRE(kTarget, same, "accepted " + std::string(what) + " is written as another column value");
}

// Reads `width` big-endian bytes from the front of `bytes`.
std::uint64_t take_be(std::string_view& bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
  bytes.remove_prefix(width);
  return value;
}

void put_be(std::string& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<char>(value >> (8 * i)));
}

template <auto Parse>
void typed_id(std::string_view text) {
  const auto parsed = Parse(kControl, text);
  if (const auto* id = accepted(parsed)) require_same(id->to_string() == text, "identifier");
}

void object_id(std::string_view bytes) {
  if (bytes.empty()) return;
  auto kind = id::kind_from_code(static_cast<std::uint8_t>(bytes[0]));
  if (!kind) return;
  const std::string_view text = bytes.substr(1);
  const auto parsed = ledger::parse_object_id(kControl, text, *kind);
  if (const auto* id = accepted(parsed)) {
    require_same(id->to_string() == text, "object ID");
    QUORL_FUZZ_REQUIRE(kTarget, id->kind == *kind, "accepted object ID of another kind");
  }
}

std::string timestamp_columns(const history::Timestamp& timestamp) {
  std::string out;
  put_be(out, static_cast<std::uint64_t>(timestamp.seconds), 8);
  put_be(out, timestamp.nanoseconds, 4);
  return out;
}

void timestamp(std::string_view bytes) {
  if (bytes.size() != 12) return;
  std::string_view rest = bytes;
  const auto seconds = static_cast<std::int64_t>(take_be(rest, 8));
  const auto nanoseconds = static_cast<std::uint32_t>(take_be(rest, 4));
  const auto parsed = ledger::parse_timestamp(kControl, seconds, nanoseconds);
  if (const auto* value = accepted(parsed))
    require_same(timestamp_columns(*value) == bytes, "Timestamp");
}

void optional_timestamp(std::string_view bytes) {
  if (bytes.empty() || static_cast<std::uint8_t>(bytes[0]) > 3) return;
  const bool has_seconds = (bytes[0] & 1) != 0;
  const bool has_nanoseconds = (bytes[0] & 2) != 0;
  if (bytes.size() != std::size_t{1} + (has_seconds ? 8 : 0) + (has_nanoseconds ? 4 : 0)) return;
  std::string_view rest = bytes.substr(1);
  std::optional<std::int64_t> seconds;
  std::optional<std::uint32_t> nanoseconds;
  if (has_seconds) seconds = static_cast<std::int64_t>(take_be(rest, 8));
  if (has_nanoseconds) nanoseconds = static_cast<std::uint32_t>(take_be(rest, 4));
  const auto parsed = ledger::parse_optional_timestamp(kControl, seconds, nanoseconds, "partial Timestamp");
  const auto* value = accepted(parsed);
  if (value == nullptr) return;
  const std::string written = value->has_value() ? "\x03" + timestamp_columns(**value) : std::string(1, '\0');
  require_same(written == bytes, "optional Timestamp");
}

template <auto Parse>
void named(std::string_view text) {
  const auto parsed = Parse(kControl, text);
  if (const auto* value = accepted(parsed)) require_same(as_str(*value) == text, "name");
}

void run_mode(std::string_view text) {
  const auto parsed = ledger::parse_run_mode(kControl, text);
  if (const auto* mode = accepted(parsed))
    require_same(history::as_str(*mode) == text, "Run mode");
}

void event_type(std::string_view text) {
  const auto parsed = ledger::parse_event_type(kControl, text);
  if (const auto* type = accepted(parsed))
    require_same(history::as_str(*type) == text, "Event type");
}

void index_bool(std::string_view bytes) {
  if (bytes.size() != 8) return;
  std::string_view rest = bytes;
  const auto value = static_cast<std::int64_t>(take_be(rest, 8));
  const auto parsed = ledger::parse_index_bool(kControl, value, "flag");
  if (const auto* flag = accepted(parsed))
    require_same(value == (*flag ? 1 : 0), "boolean");
}

using Decoder = void (*)(std::string_view);

Decoder decoder(std::uint8_t selector) {
  switch (static_cast<IndexColumnDecoder>(selector)) {
    case IndexColumnDecoder::run_id: return &typed_id<&ledger::parse_run_id>;
    case IndexColumnDecoder::actor_id: return &typed_id<&ledger::parse_actor_id>;
    case IndexColumnDecoder::change_id: return &typed_id<&ledger::parse_change_id>;
    case IndexColumnDecoder::lease_id: return &typed_id<&ledger::parse_lease_id>;
    case IndexColumnDecoder::evidence_id: return &typed_id<&ledger::parse_evidence_id>;
    case IndexColumnDecoder::intent_reservation_id: return &typed_id<&ledger::parse_intent_reservation_id>;
    case IndexColumnDecoder::object_id: return &object_id;
    case IndexColumnDecoder::timestamp: return &timestamp;
    case IndexColumnDecoder::optional_timestamp: return &optional_timestamp;
    case IndexColumnDecoder::run_mode: return &run_mode;
    case IndexColumnDecoder::run_status: return &named<&ledger::parse_run_status>;
    case IndexColumnDecoder::change_status: return &named<&ledger::parse_change_status>;
    case IndexColumnDecoder::event_type: return &event_type;
    case IndexColumnDecoder::index_bool: return &index_bool;
  }
  return nullptr;
}

}  // namespace index_columns_target
}  // namespace

QUORL_FUZZ_TARGET(index_columns) {
  using namespace index_columns_target;
  if (size == 0) return 0;
  if (const Decoder decode = decoder(data[0])) decode(fuzz::as_text(data + 1, size - 1));
  return 0;
}
