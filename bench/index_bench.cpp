// The query index at 1,000, 10,000 and 100,000 Events: installing an index
// (build in memory, structural checks, export, fsync, rename), the cost of
// a browse page on the installed file, and the read budget's headroom for a
// reader that reads the whole index once.
//
// Part one: the rows are synthetic, in the shape a history of N Events projects to:
// per Event one `events` row with 240 bytes of Event encoding and one
// `event_parents` row; one Run and one Evidence record per 5 Events, one
// Change per 10, and 10 Actors. The build's own check here is the
// structural one (quick check, foreign keys, meta rows); the comparison
// with replayed history is not part of these figures. A browse page is read
// at offset 0 and at offset 1,000,000, with the read-budget calls each used.
//
// Part two: a real history of the same size written through the append
// (bench/history_writer.hpp), then as the commands do: `index rebuild`'s
// work (lock, load, install, full verification), the full verification
// alone against a loaded snapshot beside the stamp path of the same reader
// (the file's bytes hashed and the stamp proven, schema and meta rows, no
// row comparison), the install of the index after one more Event by the
// full build beside the delta build from the stamped index of the Events
// before it, in place and from its image, the fast path of a verified query (the
// Event IDs enumerated, the checks and the catalogue, no replay) with the
// budget calls it used, and the derived Event browse page (25 items) at
// offset 0 and at offset 1,000,000.
//
// Usage: index_bench [parent directory] [sizes...]   (default /tmp and
// 1,000, 10,000, 100,000; use a real disk, since flushes on a memory file
// system cost nothing)
//        index_bench --install-after <root> [repeats]   (the three installs after one
//        Event alone, on a repository written before, e.g. by
//        `lifecycle_bench --write`)
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "history_writer.hpp"
#include "ledger/index/browse.hpp"
#include "ledger/index/insert_statements.hpp"
#include "ledger/index/install.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/open.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/index/schema_check.hpp"
#include "ledger/index/snapshot_install.hpp"
#include "ledger/index/verify.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/replay/replay.hpp"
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
  QUORL_CHECK(quorl::ledger::write_meta_rows(statements, events, quorl::ledger::event_set_fingerprint(std::span<const quorl::id::ObjectId>{})));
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
// navigation index and the head, then 26 rows newest first from `offset`;
// the rows read and the read-budget calls the page used.
struct PageRead {
  std::size_t rows = 0;
  std::uint64_t budget_calls = 0;
};

Result<PageRead> browse_page(const ControlDir& control, std::uint64_t offset) {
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
      "INDEXED BY events_timestamp ORDER BY seconds DESC, nanoseconds DESC, event_id DESC LIMIT 26 OFFSET " +
      std::to_string(offset)));
  PageRead read;
  while (QUORL_TRY(page.step())) {
    QUORL_TRY(page.bytes_view(1));
    ++read.rows;
  }
  read.budget_calls = quorl::ledger::index_read_budget(std::filesystem::file_size(control.path + "/index.db")) -
                      connection.remaining_read_budget();
  return read;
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

void run_synthetic(const std::string& parent, std::uint64_t events) {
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
  std::vector<double> far_pages;
  PageRead first;
  PageRead far;
  for (int i = 0; i < 51; ++i) {
    auto page_start = std::chrono::steady_clock::now();
    first = must(browse_page(control, 0), "browse");
    pages.push_back(seconds_since(page_start));
    if (first.rows != std::min<std::uint64_t>(26, events)) std::exit(1);
    page_start = std::chrono::steady_clock::now();
    far = must(browse_page(control, 1'000'000), "browse far");
    far_pages.push_back(seconds_since(page_start));
  }

  std::uint64_t budget = 0;
  const std::uint64_t spent = must(budget_for_full_read(control, &budget), "full read");
  std::printf("synthetic %7llu events: install (median of 5) %8.1f ms, index %7.1f MB; browse page median %6.2f ms "
              "(max %6.2f, %llu budget calls), at offset 10^6 %6.2f ms (%llu calls); "
              "full read %8llu of %8llu budget calls (headroom %.1fx)\n",
              static_cast<unsigned long long>(events), install * 1e3, static_cast<double>(size) / 1e6,
              median(pages) * 1e3, *std::max_element(pages.begin(), pages.end()) * 1e3,
              static_cast<unsigned long long>(first.budget_calls), median(far_pages) * 1e3,
              static_cast<unsigned long long>(far.budget_calls), static_cast<unsigned long long>(spent),
              static_cast<unsigned long long>(budget), static_cast<double>(budget) / static_cast<double>(spent));
  std::fflush(stdout);
}

// Median milliseconds of `repeats` calls of `step`.
template <class Step>
double median_ms(int repeats, Step step) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    times.push_back(seconds_since(start) * 1e3);
  }
  return median(times);
}

// The install of the index after one more Event, median of `repeats` each: the
// full build; the delta applied in place to the stamped index of every
// Event but the last in causal order; the same delta applied to that
// index's image in memory and installed by rename, the file's mtime moved
// first so that its stamp still proves its bytes but no longer identifies
// it.
struct InstallAfter {
  double full = 0;
  double in_place = 0;
  double image = 0;
};

InstallAfter time_install_after(const quorl::repository::Repository& repo, int repeats = 5) {
  namespace index_writer = quorl::ledger::index_writer;
  const quorl::ledger::HistoryLock lock = must(quorl::ledger::lock_repository_control_with(repo, true), "lock");
  const quorl::ledger::LedgerSnapshot snapshot = must(quorl::ledger::load_history_locked(repo), "load");
  quorl::ledger::EventMap earlier = snapshot.events;
  earlier.erase(snapshot.order.back());
  const quorl::ledger::LedgerSnapshot before = must(quorl::ledger::replay_events(repo, std::move(earlier)), "replay");
  const index_writer::IndexPredecessor predecessor{before.events.size(), before.event_set_fingerprint()};
  const std::string index = repo.control_path + "/index.db";
  InstallAfter out;
  out.full = median_ms(repeats, [&] { must(index_writer::install_index(repo, lock, snapshot), "full install"); });
  for (const bool in_place : {true, false}) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
      must(index_writer::install_index(repo, lock, before), "install before");
      if (!in_place) {
        const struct timespec moved[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
        if (::utimensat(AT_FDCWD, index.c_str(), moved, 0) != 0) std::abort();
      }
      const auto start = std::chrono::steady_clock::now();
      must(index_writer::install_index_after(repo, lock, snapshot, predecessor), "delta install");
      times.push_back(seconds_since(start) * 1e3);
    }
    (in_place ? out.in_place : out.image) = median(times);
    must(quorl::ledger::verify_index(repo, lock.directory(), snapshot), "delta verifies");
  }
  return out;
}

void run_history(const std::string& parent, std::uint64_t events) {
  const std::string dir = quorl::bench::scratch_directory(parent, "index-history");
  const std::string root = dir + "/repo";
  const auto write_start = std::chrono::steady_clock::now();
  {
    quorl::bench::Writer writer(root);
    writer.write(events);
  }
  const double written = seconds_since(write_start);
  const quorl::repository::Repository repo = must(quorl::repository::Repository::open_root(root), "open");

  const double rebuild = median_ms(3, [&] { must(quorl::ledger::rebuild_index(repo), "rebuild"); });
  const auto size = std::filesystem::file_size(repo.control_path + "/index.db");

  double full = 0;
  std::uint64_t full_calls = 0;
  std::uint64_t fast_calls = 0;
  double fast = 0;
  double stamped = 0;
  const std::uint64_t budget = quorl::ledger::index_read_budget(size);
  {
    const quorl::ledger::HistoryLock lock = must(quorl::ledger::lock_repository_control_with(repo, false), "lock");
    const quorl::ledger::LedgerSnapshot snapshot = must(quorl::ledger::load_history_locked(repo), "load");
    full = median_ms(5, [&] {
      sql::Connection connection =
          must(quorl::ledger::open_fully_verified_index(repo, lock.directory(), snapshot), "full verification");
      full_calls = budget - connection.remaining_read_budget();
    });
    stamped = median_ms(5, [&] {
      must(quorl::ledger::open_verified_current_index(repo, lock.directory(), snapshot), "stamp verification");
    });
    fast = median_ms(5, [&] {
      const std::vector<quorl::id::ObjectId> ids =
          must(quorl::ledger::event_namespace_with_limit(repo, std::nullopt), "enumerate").event_ids.to_vector();
      auto verified = must(quorl::ledger::open_verified_event_catalog_index(repo, lock.directory(), ids), "fast path");
      fast_calls = budget - verified.second.remaining_read_budget();
    });
  }
  const InstallAfter after = time_install_after(repo);
  auto page_at = [&](std::uint64_t offset) {
    return median_ms(21, [&] {
      must(quorl::ledger::browse_derived_events_page(repo, {}, {.offset = offset, .limit = 25}), "browse");
    });
  };
  const double first_page = page_at(0);
  const double far_page = page_at(1'000'000);
  std::printf("history   %7llu events (written in %.1f s): index rebuild (median of 3) %8.1f ms, index %7.1f MB; "
              "full verification %8.1f ms (%llu of %llu budget calls, headroom %.1fx), stamp path %7.1f ms; "
              "install after one Event: full build %8.1f ms, delta in place %8.1f ms, delta from the image %8.1f ms; "
              "fast path %7.1f ms (%llu calls, headroom %.1fx); browse page %6.2f ms, at offset 10^6 %6.2f ms\n",
              static_cast<unsigned long long>(events), written, rebuild, static_cast<double>(size) / 1e6, full,
              static_cast<unsigned long long>(full_calls), static_cast<unsigned long long>(budget),
              static_cast<double>(budget) / static_cast<double>(std::max<std::uint64_t>(full_calls, 1)), stamped,
              after.full, after.in_place, after.image, fast,
              static_cast<unsigned long long>(fast_calls),
              static_cast<double>(budget) / static_cast<double>(std::max<std::uint64_t>(fast_calls, 1)), first_page,
              far_page);
  std::fflush(stdout);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "--install-after") {
    const quorl::repository::Repository repo = must(quorl::repository::Repository::open_root(argv[2]), "open");
    const int repeats = argc == 4 ? std::max(1, std::atoi(argv[3])) : 5;
    must(quorl::ledger::rebuild_index(repo), "rebuild");
    const InstallAfter after = time_install_after(repo, repeats);
    std::printf("install after one Event: full build %8.1f ms, delta in place %8.1f ms, delta from the image %8.1f ms "
                "(medians of %d), index %.1f MB\n",
                after.full, after.in_place, after.image, repeats,
                static_cast<double>(std::filesystem::file_size(repo.control_path + "/index.db")) / 1e6);
    return 0;
  }
  const std::string parent = argc > 1 ? argv[1] : "/tmp";
  std::vector<std::uint64_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1'000, 10'000, 100'000};
  for (const std::uint64_t events : sizes) run_synthetic(parent, events);
  for (const std::uint64_t events : sizes) run_history(parent, events);
  return 0;
}
