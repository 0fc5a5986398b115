// The query index at 1,000, 10,000 and 100,000 Events: installing an index
// (build in memory, structural checks, export, fsync, rename), the cost of
// a browse page on the installed file, and the read budget's headroom for a
// reader that reads the whole index once.
//
// The rows are synthetic, in the shape a history of N Events projects to:
// per Event one `events` row with 240 bytes of Event encoding and one
// `event_parents` row; one Run and one Evidence record per 5 Events, one
// Change per 10, and 10 Actors. The build's own check here is the
// structural one (quick check, foreign keys, meta rows); the comparison
// with replayed history is not part of these figures.
//
// Usage: index_bench [parent directory]   (default /tmp; use a real disk,
// since flushes on a memory file system cost nothing)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "ledger/index/insert_statements.hpp"
#include "ledger/index/install.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/open.hpp"
#include "ledger/index/schema_check.hpp"
#include "unix_fs/unix_fs.hpp"

namespace {

namespace index_writer = quorl::ledger::index_writer;
namespace sql = quorl::ledger::sql;
using quorl::Result;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class T>
T must(Result<T> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().message().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A fresh control directory with its `tmp`, removed at the end.
std::string make_control_dir(const std::string& parent) {
  std::string pattern = parent + "/quorl-index-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::filesystem::create_directory(pattern + "/tmp");
  return pattern;
}

struct ControlDir {
  explicit ControlDir(const std::string& parent)
      : path(make_control_dir(parent)), dir(quorl::unix_fs::DirFd::open_ambient(path).value()) {}
  ~ControlDir() { std::filesystem::remove_all(path); }

  std::string path;
  quorl::unix_fs::DirFd dir;
};

std::string id_text(std::string_view kind, std::uint64_t n) {
  char digits[65];
  std::snprintf(digits, sizeof digits, "%064llx", static_cast<unsigned long long>(n * 0x9e3779b97f4a7c15ull));
  return std::string(kind) + ":v1:b3:" + digits;
}

Result<void> fill(index_writer::IndexInsertStatements& statements, std::uint64_t events) {
  std::mt19937_64 random(events);
  std::string payload(240, '\0');
  QUORL_CHECK(quorl::ledger::write_meta_rows(statements, events, quorl::ledger::event_set_fingerprint({})));
  for (std::uint64_t a = 0; a < 10; ++a) {
    QUORL_CHECK(statements.execute(
        index_writer::kInsertActors,
        {sql::Value::text(id_text("actor", a)), sql::Value::text(id_text("event", 1'000'000'000 + a)),
         sql::Value::integer(0), sql::Value::u32(0), sql::Value::text("agent"), sql::Value::text("agent " + std::to_string(a)),
         sql::Value::null(), sql::Value::null(), sql::Value::null()}));
  }
  for (std::uint64_t i = 0; i < events; i += 10) {
    QUORL_CHECK(statements.execute(
        index_writer::kInsertChanges,
        {sql::Value::text(id_text("change", i)), sql::Value::text(id_text("event", i)), sql::Value::integer(i),
         sql::Value::u32(0), sql::Value::text(id_text("actor", i % 10)), sql::Value::text("an intent of some length"),
         sql::Value::text("open"), sql::Value::null(), sql::Value::null(), sql::Value::null(), sql::Value::null(),
         sql::Value::null(), sql::Value::null(), sql::Value::null()}));
  }
  for (std::uint64_t i = 0; i < events; i += 5) {
    QUORL_CHECK(statements.execute(
        index_writer::kInsertRuns,
        {sql::Value::text(id_text("run", i)), sql::Value::text(id_text("event", i + 1)), sql::Value::integer(i),
         sql::Value::u32(1), sql::Value::null(), sql::Value::null(), sql::Value::null(),
         sql::Value::text(id_text("change", i / 10 * 10)), sql::Value::text(id_text("actor", i % 10)),
         sql::Value::text(id_text("checkpoint", i)), sql::Value::text("normal"), sql::Value::text("active"),
         sql::Value::null(), sql::Value::null(), sql::Value::integer(0)}));
    for (char& c : payload) c = static_cast<char>(random());
    QUORL_CHECK(statements.execute(
        index_writer::kInsertEvidence,
        {sql::Value::text(id_text("evidence", i)), sql::Value::text(id_text("event", i + 2)), sql::Value::integer(i),
         sql::Value::u32(2), sql::Value::text(id_text("actor", i % 10)), sql::Value::text(id_text("change", i / 10 * 10)),
         sql::Value::text(id_text("run", i)), sql::Value::text(id_text("checkpoint", i)), sql::Value::text("test"),
         sql::Value::text("passed"), sql::Value::text("make check"), sql::Value::null(),
         sql::Value::bytes(std::string_view(payload).substr(0, 200))}));
  }
  static const char* const kTypes[] = {"change_created", "run_started", "evidence_attached", "lease_acquired",
                                       "run_completed"};
  for (std::uint64_t i = 0; i < events; ++i) {
    for (char& c : payload) c = static_cast<char>(random());
    const std::string event = id_text("event", i);
    QUORL_CHECK(statements.execute(
        index_writer::kInsertEvents,
        {sql::Value::text(event), sql::Value::bytes(payload), sql::Value::integer(i), sql::Value::text(kTypes[i % 5]),
         sql::Value::integer(1'700'000'000 + i), sql::Value::u32(static_cast<std::uint32_t>(i % 1000)),
         sql::Value::text(id_text("actor", i % 10)), sql::Value::text(id_text("change", i / 10 * 10)),
         sql::Value::text(id_text("run", i / 5 * 5)), sql::Value::null(), sql::Value::null(), sql::Value::null(),
         sql::Value::null(), sql::Value::null(), sql::Value::null(), sql::Value::null(), sql::Value::null(),
         sql::Value::null()}));
    if (i > 0)
      QUORL_CHECK(statements.execute(index_writer::kInsertEventParents,
                                     {sql::Value::text(event), sql::Value::text(id_text("event", i - 1))}));
  }
  return {};
}

Result<void> structural_check(const sql::Connection& connection) {
  QUORL_CHECK(quorl::ledger::verify_index_quick_check(connection));
  QUORL_CHECK(quorl::ledger::verify_index_foreign_keys(connection));
  QUORL_TRY(quorl::ledger::read_index_meta(connection));
  return {};
}

// One browse page of Events as a page query reads it: meta form, the head's
// navigation index and the head, then 26 rows newest first.
Result<std::size_t> browse_page(const ControlDir& control) {
  sql::Connection connection = QUORL_TRY(quorl::ledger::open_index_read_only(control.path, control.dir));
  const quorl::ledger::IndexMeta meta = QUORL_TRY(quorl::ledger::read_index_meta(connection));
  if (!quorl::ledger::browse_event_count(meta)) return quorl::fail(connection.reason("meta"));
  QUORL_CHECK(quorl::ledger::verify_derived_navigation_index(connection, "events", "events_topo_head"));
  QUORL_CHECK(quorl::ledger::verify_derived_navigation_index(connection, "events", "events_timestamp"));
  sql::Statement head = QUORL_TRY(connection.prepare(
      "SELECT event_id FROM events INDEXED BY events_topo_head ORDER BY topo_position DESC, event_id DESC LIMIT 1"));
  QUORL_CHECK(head.step_row());
  sql::Statement page = QUORL_TRY(connection.prepare(
      "SELECT event_id, event_bytes, event_type, seconds, nanoseconds, actor_id, change_id, run_id FROM events "
      "INDEXED BY events_timestamp ORDER BY seconds DESC, nanoseconds DESC, event_id DESC LIMIT 26 OFFSET 0"));
  std::size_t rows = 0;
  while (QUORL_TRY(page.step())) {
    QUORL_TRY(page.bytes_view(1));
    ++rows;
  }
  return rows;
}

// Everything a full verification reads once: the checks and every row.
Result<std::uint64_t> budget_for_full_read(const ControlDir& control, std::uint64_t* budget) {
  sql::Connection connection = QUORL_TRY(quorl::ledger::open_index_read_only(control.path, control.dir));
  *budget = connection.remaining_read_budget();
  QUORL_CHECK(structural_check(connection));
  for (const index_writer::TableInsert& insert : index_writer::kTableInserts) {
    sql::Statement all = QUORL_TRY(connection.prepare("SELECT * FROM " + std::string(insert.table)));
    while (QUORL_TRY(all.step())) {
    }
  }
  sql::Statement ordered = QUORL_TRY(connection.prepare("SELECT * FROM events ORDER BY topo_position"));
  while (QUORL_TRY(ordered.step())) {
  }
  return *budget - connection.remaining_read_budget();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void run(const std::string& parent, std::uint64_t events) {
  ControlDir control(parent);
  // Five installs over the last one, as every write does; the median, since
  // a shared machine makes single runs noisy.
  std::vector<double> installs;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    must(index_writer::install_index_image(control.path, control.dir,
                                           [&](auto& s) { return fill(s, events); }, structural_check),
         "install");
    installs.push_back(seconds_since(start));
  }
  const double install = median(installs);
  const auto size = std::filesystem::file_size(control.path + "/index.db");

  std::vector<double> pages;
  for (int i = 0; i < 51; ++i) {
    const auto page_start = std::chrono::steady_clock::now();
    const std::size_t rows = must(browse_page(control), "browse");
    pages.push_back(seconds_since(page_start));
    if (rows != std::min<std::uint64_t>(26, events)) std::exit(1);
  }

  std::uint64_t budget = 0;
  const std::uint64_t spent = must(budget_for_full_read(control, &budget), "full read");
  std::printf("%7llu events: install (median of 5) %8.1f ms, index %7.1f MB; browse page median %6.2f ms (max %6.2f); "
              "full read %8llu of %8llu budget calls (headroom %.1fx)\n",
              static_cast<unsigned long long>(events), install * 1e3, static_cast<double>(size) / 1e6,
              median(pages) * 1e3, *std::max_element(pages.begin(), pages.end()) * 1e3, static_cast<unsigned long long>(spent),
              static_cast<unsigned long long>(budget), static_cast<double>(budget) / static_cast<double>(spent));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string parent = argc > 1 ? argv[1] : "/tmp";
  for (const std::uint64_t events : {1'000ull, 10'000ull, 100'000ull}) run(parent, events);
  return 0;
}
