// ledger::sql: the one SQLite layer of the query index. Every statement the
// index runs goes through these two classes, and only files of this folder
// include sqlite3.h.
//
//   Connection  owns one sqlite3 handle and the state tied to it (the read
//               budget of a read-only connection); closed when released.
//   Statement   owns one prepared statement of a Connection and must be
//               released before it; finalised when released.
//
// Every failure is already the index error (index_error.hpp) for the control
// directory the connection was opened for, its reason SQLite's own message
// ("no such table: x", "interrupted", "file is not a database").
//
// Binding never passes a null pointer to SQLite, which would bind SQL NULL:
// an empty text is bound as an empty text and an empty byte string as an
// empty blob. NULL is bound only on purpose (Value::null, an absent optional).
//
// Reading checks the stored type of every column first: a value of another
// type, or NULL where a value is required, fails with the reason
// "datatype mismatch"; so does an integer outside the unsigned 32-bit range
// read as one. A reader therefore never sees a value SQLite converted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "error/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorl::ledger::sql {

// The reason of a column whose stored type is not the one read.
inline constexpr std::string_view kDatatypeMismatch = "datatype mismatch";
// The reason of a statement that had to yield a row and yielded none.
inline constexpr std::string_view kNoRows = "query returned no rows";

// One value to bind, typed as the index stores it. Texts and bytes are
// views: a Value is bound before what it views goes away.
class Value {
 public:
  static Value null() { return Value(Null{}); }
  static Value text(std::string_view text) { return Value(text); }
  static Value optional_text(const std::optional<std::string>& text) {
    return text ? Value(std::string_view(*text)) : null();
  }
  static Value integer(std::int64_t value) { return Value(value); }
  static Value optional_integer(std::optional<std::int64_t> value) { return value ? Value(*value) : null(); }
  static Value u32(std::uint32_t value) { return Value(static_cast<std::int64_t>(value)); }
  static Value optional_u32(std::optional<std::uint32_t> value) {
    return value ? u32(*value) : null();
  }
  static Value bytes(std::string_view bytes) { return Value(Bytes{bytes}); }

  // Appends the value's row key to `out` (see RowKey below).
  void append_key(std::string& out) const;

  // The same value with its text or bytes, if it has any, first copied by
  // `keep` (a callable from the bytes to where their copy lies): a value
  // that outlives what this one views.
  template <class Keep>
  Value kept_by(Keep&& keep) const {
    if (const auto* text = std::get_if<std::string_view>(&held_)) return Value(Held(std::string_view(keep(*text))));
    if (const auto* bytes = std::get_if<Bytes>(&held_)) return Value(Held(Bytes{keep(bytes->bytes)}));
    return *this;
  }

 private:
  friend class Statement;
  struct Null {};
  struct Bytes {
    std::string_view bytes;
  };
  using Held = std::variant<Null, std::string_view, Bytes, std::int64_t>;
  explicit Value(Held held) : held_(held) {}

  Held held_;
};

// Row keys: a row of values as one byte string, so that two rows compare
// equal exactly when every value has the same storage class and content.
// Each value is one class byte then its content:
//   'N'                                   NULL
//   'I'  8 bytes, big-endian two's complement  INTEGER
//   'T'  4-byte big-endian length, the bytes   TEXT
//   'B'  4-byte big-endian length, the bytes   BLOB
// A value bound from a key binds what was keyed, so a key read from one
// database can address the same row in another.
namespace row_key {
// The values of `key`, viewing its bytes; none when the key is malformed.
std::optional<std::vector<Value>> values(std::string_view key);
}  // namespace row_key

class Connection;
// What a connection and its statements share: the handle, the control path
// and the read budget.
struct ConnectionState;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds `value` to the parameter `?index` (1-based). Texts and bytes are
  // copied, so they need not outlive the call.
  Result<void> bind(int index, const Value& value);
  // Binds the values to ?1, ?2, ... in order.
  Result<void> bind_all(std::span<const Value> values);

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps once and requires a row (kNoRows otherwise).
  Result<void> step_row();
  // Steps once and requires the statement to finish without a row.
  Result<void> step_done();
  // Makes the statement ready to run again; bindings are kept.
  Result<void> reset();

  // Column getters for the current row (0-based columns). The views stay
  // valid until the next step, reset or release.
  Result<std::string_view> text_view(int column) const;
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::string_view> bytes_view(int column) const;
  Result<std::string> bytes(int column) const;
  Result<std::optional<std::string>> optional_bytes(int column) const;
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  Result<std::uint32_t> u32(int column) const;
  Result<std::optional<std::uint32_t>> optional_u32(int column) const;
  // True when the column of the current row is NULL.
  bool is_null(int column) const;
  // Appends the row key of the column as stored; a REAL value (which no
  // index column holds) is a datatype mismatch.
  Result<void> append_column_key(int column, std::string& out) const;

  // The control directory whose index the statement reads, for the errors
  // of the parsers its values go through.
  const std::string& control_path() const;

 private:
  friend class Connection;
  Statement(const ConnectionState* state, sqlite3_stmt* stmt) : state_(state), stmt_(stmt) {}

  error::Error failure() const;
  error::Error mismatch() const;

  const ConnectionState* state_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Initialises SQLite once per process (every later call answers the first
// one's result code) with the settings of this program: no memory
// statistics, which would put one process-wide mutex around every
// allocation of every connection, and queue threads that read one image
// on several connections at once.
int initialize();

class Connection {
 public:
  // Opens `filename` with `flags` through the VFS named `vfs` (nullptr for
  // the default) for the index of `control_path`, which every error names.
  // The handle is closed again if the open fails.
  static Result<Connection> open(std::string control_path, const char* filename, int flags, const char* vfs);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of `sql` in order (sqlite3_exec); none may be
  // unfinished afterwards.
  Result<void> execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql) const;
  // The statement whose text is `head` then `tail`: a shared column list and
  // the clause of one query.
  Result<Statement> prepare(std::string_view head, std::string_view tail) const;

  // False while a transaction is open.
  bool autocommit() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::uint64_t changes() const;

  // Installs the read budget: a progress handler called every 1,000 virtual
  // machine instructions of any statement, which lets `calls` calls through
  // and interrupts every later one. The counter lives as long as the
  // connection and is never reset.
  void install_read_budget(std::uint64_t calls);
  // The calls the budget still lets through.
  std::uint64_t remaining_read_budget() const;

  // Closes the handle: every statement must have been released. A failure
  // leaves the connection open (it is closed when released).
  Result<void> close();

  // Keeps `memory` alive until this connection is released, after its
  // handle is closed: for memory one of its databases uses in place without
  // owning it (an image given to sqlite3_deserialize without FREEONCLOSE).
  void keep_until_released(std::shared_ptr<void> memory);

  // The index error naming SQLite's most recent message on this connection.
  error::Error failure() const;
  // The index error with `reason`.
  error::Error reason(std::string reason) const;
  const std::string& control_path() const;

  // The raw handle, for the few calls of this folder the layer does not wrap
  // (configuration, serialisation).
  sqlite3* handle() const;

 private:
  explicit Connection(std::unique_ptr<ConnectionState> state);

  // Boxed so that statements keep a stable pointer when the connection moves.
  std::unique_ptr<ConnectionState> state_;
};

}  // namespace quorl::ledger::sql
