/*
 * Wraps SQLite's C interface in two move-only owners, a connection and its statements, and turns
 * result codes into the ledger's errors. The connection's state lives on the heap, and statements
 * and the progress callback hold plain pointers to it, so it stays in place when the connection
 * moves and must outlive its statements' use. A statement is bound, stepped, read by column and
 * reset before it is bound again. Column reads are strict about type and never let SQLite convert
 * a value. Rows and bound values also share one byte encoding, which row_key::values decodes.
 */
#include "ledger/index/sqlite.hpp"

#include <sqlite3.h>

#include <cerrno>

#include <climits>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "ledger/index/index_error.hpp"

namespace quorl::ledger::sql {

namespace {

// SQLite out of memory says nothing of the index: it is the I/O failure of
// exhausted memory, as the file layer reports ENOMEM, so that no caller is
// told the index is corrupt (or repairs it) when a retry may succeed.
bool sqlite_out_of_memory(int extended_code) {
  // The low byte of an extended code is its primary code. SQLITE_IOERR_NOMEM has SQLITE_IOERR
  // there, not SQLITE_NOMEM, so it needs a test of its own.
  return (extended_code & 0xff) == SQLITE_NOMEM || extended_code == SQLITE_IOERR_NOMEM;
}

error::Error memory_exhausted(std::string_view control_path) {
  return error::Error::io("use query index", index_path(control_path), error::OsError::from_errno(ENOMEM));
}

}  // namespace

// What a connection and its statements share: the handle, the path named in errors, the progress
// callbacks still allowed and the memory kept alive for the handle.
struct ConnectionState {
  sqlite3* db = nullptr;
  std::string control_path;
  std::uint64_t read_budget = 0;
  // Memory the handle's databases use in place. Every owner of this state
  // closes `db` before it releases the state, and so this memory.
  std::vector<std::shared_ptr<void>> kept;

  // The failure SQLite reports for the last call on `db`.
  error::Error failure() const {
    // This must run before another call on the handle replaces its error. Without a handle there
    // is no error to ask for, and exhausted memory is reported.
    if (db == nullptr || sqlite_out_of_memory(sqlite3_extended_errcode(db))) return memory_exhausted(control_path);
    return index_reason(control_path, sqlite3_errmsg(db));
  }
  error::Error reason(std::string_view text) const { return index_reason(control_path, std::string(text)); }
};

namespace {

// Never a null pointer for an empty value: SQLite would bind NULL.
const char* non_null(std::string_view bytes) { return bytes.empty() ? "" : bytes.data(); }

// SQLite's progress callback: a nonzero answer interrupts the running statement, whose step then
// fails. With a budget of 3, three calls pass and count down to 0, and the fourth stops the
// statement.
int budget_progress(void* context) {
  auto* state = static_cast<ConnectionState*>(context);
  if (state->read_budget == 0) return 1;
  --state->read_budget;
  return 0;
}

// The approximate number of virtual machine instructions between two progress callbacks, and so
// the unit of the read budget: a budget of 5 allows about 5000 instructions before the next
// callback interrupts.
constexpr int kProgressInstructions = 1000;

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// The statement held so far is finalized first, or it would leak and keep its connection busy.
// Without the self check, a self-move would finalize the statement and then keep the dead pointer.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    state_ = std::exchange(other.state_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

error::Error Statement::failure() const { return state_->failure(); }
error::Error Statement::mismatch() const { return state_->reason(kDatatypeMismatch); }

// Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy text and blobs before the call
// returns, so the viewed bytes need not outlive it. A statement that has been stepped must be
// reset first, or SQLite refuses the binding.
Result<void> Statement::bind(int index, const Value& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<Value::Null>(value.held_)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (const auto* text = std::get_if<std::string_view>(&value.held_)) {
    rc = sqlite3_bind_text64(stmt_, index, non_null(*text), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (const auto* bytes = std::get_if<Value::Bytes>(&value.held_)) {
    rc = sqlite3_bind_blob64(stmt_, index, non_null(bytes->bytes), bytes->bytes.size(), SQLITE_TRANSIENT);
  } else {
    rc = sqlite3_bind_int64(stmt_, index, std::get<std::int64_t>(value.held_));
  }
  if (rc != SQLITE_OK) return fail(failure());
  return {};
}

// Binds values[0] to parameter 1 and so on. Parameters past the end of the span keep what they
// held, since a reset does not clear bindings.
Result<void> Statement::bind_all(std::span<const Value> values) {
  for (std::size_t i = 0; i < values.size(); ++i) QUORL_CHECK(bind(static_cast<int>(i + 1), values[i]));
  return {};
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(failure());
}

// For a statement that must give a row: finishing without one is an error here, not an answer.
Result<void> Statement::step_row() {
  if (!QUORL_TRY(step())) return fail(state_->reason(kNoRows));
  return {};
}

Result<void> Statement::step_done() {
  if (QUORL_TRY(step())) return fail(state_->reason("statement returned a row where none was expected"));
  return {};
}

// SQLite repeats the error of a failed step when the statement is reset, so this can fail although
// the reset took place.
Result<void> Statement::reset() {
  if (sqlite3_reset(stmt_) != SQLITE_OK) return fail(failure());
  return {};
}

const std::string& Statement::control_path() const { return state_->control_path; }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

namespace {

// Big-endian, highest byte first: 258 at width 4 becomes 00 00 01 02.
void append_u64(std::string& out, std::uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The length ahead of the bytes keeps neighbouring values apart whatever they contain. The text
// "ab" becomes T, 00 00 00 02, a, b: seven bytes.
void append_key_bytes(std::string& out, char kind, std::string_view bytes) {
  out.push_back(kind);
  append_u64(out, bytes.size(), 4);
  out.append(bytes);
}

std::uint64_t read_u64(std::string_view bytes) {
  std::uint64_t value = 0;
  for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

}  // namespace

// The kind letter keeps equal bytes of different types distinct, as text and blob. Keys suit
// equality, not ordering: the length comes first, so "b" sorts before "aa".
void Value::append_key(std::string& out) const {
  if (std::holds_alternative<Null>(held_)) {
    out.push_back('N');
  } else if (const auto* text = std::get_if<std::string_view>(&held_)) {
    append_key_bytes(out, 'T', *text);
  } else if (const auto* bytes = std::get_if<Bytes>(&held_)) {
    append_key_bytes(out, 'B', bytes->bytes);
  } else {
    out.push_back('I');
    append_u64(out, static_cast<std::uint64_t>(std::get<std::int64_t>(held_)), 8);
  }
}

// Must give the same bytes as Value::append_key for the same value, or a row read back would not
// match a key built from values. A floating-point column has no encoding and is a mismatch.
Result<void> Statement::append_column_key(int column, std::string& out) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL: out.push_back('N'); return {};
    case SQLITE_INTEGER:
      out.push_back('I');
      append_u64(out, static_cast<std::uint64_t>(sqlite3_column_int64(stmt_, column)), 8);
      return {};
    case SQLITE_TEXT: append_key_bytes(out, 'T', QUORL_TRY(text_view(column))); return {};
    case SQLITE_BLOB: append_key_bytes(out, 'B', QUORL_TRY(bytes_view(column))); return {};
    default: return fail(mismatch());
  }
}

namespace row_key {

// Reverses append_key for a run of values; an empty key gives an empty list. An unknown kind
// letter or a value cut short gives none. Text and blob values are views into `key`, so its bytes
// must outlive the result.
std::optional<std::vector<Value>> values(std::string_view key) {
  std::vector<Value> out;
  while (!key.empty()) {
    const char kind = key.front();
    key.remove_prefix(1);
    if (kind == 'N') {
      out.push_back(Value::null());
      continue;
    }
    if (kind == 'I') {
      if (key.size() < 8) return std::nullopt;
      // The cast back to signed restores negative numbers: -1 was written as eight ff bytes and
      // reads back as -1.
      out.push_back(Value::integer(static_cast<std::int64_t>(read_u64(key.substr(0, 8)))));
      key.remove_prefix(8);
      continue;
    }
    if ((kind != 'T' && kind != 'B') || key.size() < 4) return std::nullopt;
    const std::uint64_t length = read_u64(key.substr(0, 4));
    key.remove_prefix(4);
    // The length comes from the key itself, so it is held against the bytes left before anything
    // is cut out.
    if (key.size() < length) return std::nullopt;
    const std::string_view bytes = key.substr(0, length);
    key.remove_prefix(length);
    out.push_back(kind == 'T' ? Value::text(bytes) : Value::bytes(bytes));
  }
  return out;
}

}  // namespace row_key

// The view points into SQLite's own memory and ends with the next step, reset or finalize of this
// statement; text() gives a copy that lasts.
Result<std::string_view> Statement::text_view(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(mismatch());
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return fail(failure());  // out of memory converting
  // Asked after the text, because fetching the text may convert its encoding and so change its
  // length in bytes.
  const int size = sqlite3_column_bytes(stmt_, column);
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

Result<std::string> Statement::text(int column) const { return std::string(QUORL_TRY(text_view(column))); }

// Only NULL gives the empty optional; a value of another type is still a mismatch. The other
// optional readers follow the same rule.
Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string>();
  return std::optional<std::string>(QUORL_TRY(text(column)));
}

Result<std::string_view> Statement::bytes_view(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return fail(mismatch());
  const void* bytes = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  // Tested before the pointer, so that a null pointer below can only mean a failure.
  if (size == 0) return std::string_view();  // an empty blob has no pointer
  if (bytes == nullptr) return fail(failure());
  return std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

Result<std::string> Statement::bytes(int column) const { return std::string(QUORL_TRY(bytes_view(column))); }

Result<std::optional<std::string>> Statement::optional_bytes(int column) const {
  if (is_null(column)) return std::optional<std::string>();
  return std::optional<std::string>(QUORL_TRY(bytes(column)));
}

// The type is checked first because SQLite would otherwise convert silently, reading the text
// "abc" as 0.
Result<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(mismatch());
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(QUORL_TRY(integer(column)));
}

Result<std::uint32_t> Statement::u32(int column) const {
  const std::int64_t value = QUORL_TRY(integer(column));
  // Checked before narrowing: -1 and 4294967296 are mismatches, not wrapped values.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return fail(mismatch());
  return static_cast<std::uint32_t>(value);
}

Result<std::optional<std::uint32_t>> Statement::optional_u32(int column) const {
  if (is_null(column)) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(QUORL_TRY(u32(column)));
}

// ---- Connection ----

Connection::Connection(std::unique_ptr<ConnectionState> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Closed before the old state is released, since the handle may still use the progress context
    // and the kept memory in it.
    if (state_) sqlite3_close_v2(state_->db);
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() {
  if (state_) sqlite3_close_v2(state_->db);
}

// Runs once per process, and every later call returns the first result, so a failed initialization
// is not tried again.
int initialize() {
  static const int rc = [] {
    // Only before initialisation; a program that initialised SQLite itself
    // keeps its own settings.
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_initialize();
  }();
  return rc;
}

Result<Connection> Connection::open(std::string control_path, const char* filename, int flags, const char* vfs) {
  auto state = std::make_unique<ConnectionState>();
  state->control_path = std::move(control_path);
  if (const int rc = initialize(); rc != SQLITE_OK)
    return fail(sqlite_out_of_memory(rc) ? memory_exhausted(state->control_path) : state->reason(sqlite3_errstr(rc)));
  const int rc = sqlite3_open_v2(filename, &state->db, flags, vfs);
  if (rc != SQLITE_OK) {
    // Without a handle (out of memory) only the result code has a text.
    error::Error failure = sqlite_out_of_memory(rc) || state->db == nullptr
                               ? memory_exhausted(state->control_path)
                               : state->reason(sqlite3_errmsg(state->db));
    // SQLite usually hands out a handle even when opening fails, and it must still be closed. The
    // error is built first because its message belongs to the handle.
    sqlite3_close_v2(state->db);
    return fail(std::move(failure));
  }
  return Connection(std::move(state));
}

// The text is copied because sqlite3_exec needs a terminating zero, which a view does not promise.
// Statements run in order up to the first failure; without a transaction around them, the earlier
// ones stay in effect.
Result<void> Connection::execute_batch(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    error::Error failure = message && !sqlite_out_of_memory(sqlite3_extended_errcode(state_->db))
                               ? state_->reason(message)
                               : state_->failure();
    sqlite3_free(message);
    return fail(std::move(failure));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view head, std::string_view tail) const {
  std::string sql;
  sql.reserve(head.size() + tail.size());
  sql.append(head).append(tail);
  return prepare(sql);
}

Result<Statement> Connection::prepare(std::string_view sql) const {
  // SQLite takes the length as an int, so a longer text could not be passed whole.
  if (sql.size() >= static_cast<std::size_t>(INT_MAX)) return fail(state_->reason("statement text is too long"));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(state_->db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK)
    return fail(state_->failure());
  // Owned before the checks below, so that a refused statement is finalized on return.
  Statement statement(state_.get(), stmt);
  // One text, one statement: anything after the first would be ignored.
  const std::string_view rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  // SQLite gives no statement for a blank text or one of comments alone. After "SELECT 1;"
  // trailing spaces pass, but a second statement or a comment is refused.
  if (stmt == nullptr || rest.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos)
    return fail(state_->reason("statement text must hold exactly one statement"));
  return statement;
}

// False while a transaction is open. SQLite rolls back by itself after some errors, so this tells
// whether one is still there to end.
bool Connection::autocommit() const { return sqlite3_get_autocommit(state_->db) != 0; }

// Counts the rows of the latest completed INSERT, UPDATE or DELETE; other statements leave the
// number as it was.
std::uint64_t Connection::changes() const { return static_cast<std::uint64_t>(sqlite3_changes64(state_->db)); }

// The budget is shared by all statements of this connection and is not refilled between them;
// calling this again sets a new one.
void Connection::install_read_budget(std::uint64_t calls) {
  state_->read_budget = calls;
  sqlite3_progress_handler(state_->db, kProgressInstructions, budget_progress, state_.get());
}

std::uint64_t Connection::remaining_read_budget() const { return state_->read_budget; }

// Unlike the destructor's sqlite3_close_v2, this fails while a statement is still open, and the
// handle then stays usable. On success the null handle turns the destructor's close into a no-op.
Result<void> Connection::close() {
  if (sqlite3_close(state_->db) != SQLITE_OK) return fail(state_->failure());
  state_->db = nullptr;
  return {};
}

// The memory is held until the connection's state goes, not merely until close() succeeds.
void Connection::keep_until_released(std::shared_ptr<void> memory) { state_->kept.push_back(std::move(memory)); }

error::Error Connection::failure() const { return state_->failure(); }
error::Error Connection::reason(std::string reason) const { return state_->reason(reason); }
const std::string& Connection::control_path() const { return state_->control_path; }
sqlite3* Connection::handle() const { return state_->db; }

}  // namespace quorl::ledger::sql
