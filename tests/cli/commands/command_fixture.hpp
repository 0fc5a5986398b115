// Running the real program against real directories: a fresh canonical
// temporary directory per test, the program run inside it, and its answer
// read back as a parsed envelope. Header-only, since the test build compiles
// only *_test.cpp files.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "cli/document_shapes.hpp"
#include "local_operation/record.hpp"
#include "repository/repo_fixture.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace quorl::cli::command_test {

namespace fs = std::filesystem;

// The switches named set for one scope.
struct Switched {
  explicit Switched(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& name : names_) ::setenv(name.c_str(), "1", 1);
  }
  ~Switched() {
    for (const std::string& name : names_) ::unsetenv(name.c_str());
  }
  Switched(const Switched&) = delete;
  Switched& operator=(const Switched&) = delete;

 private:
  std::vector<std::string> names_;
};

using nlohmann::json;

inline const std::string kQz = QUORL_QZ_PATH;

using quorl::test::mode_of;
using quorl::test::read_file;
using quorl::test::write_file;

// The text of the local operation ID that idempotency key `key` names.
inline std::string operation_id_for(const std::string& key) {
  return local_operation::LocalOperationId::for_key(key).value().to_string();
}

// The envelope the program printed in JSON mode: exactly one line, and that
// line is the envelope's own compact form (no whitespace, keys in byte order,
// no key printed twice, which parsing alone would hide).
inline json envelope(const test::ProcessResult& r) {
  EXPECT_FALSE(r.out.empty()) << r.err;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
  EXPECT_EQ(r.err, "");
  json doc = json::parse(r.out, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(doc.is_discarded()) << r.out;
  if (!doc.is_discarded()) {
    EXPECT_EQ(r.out, doc.dump() + "\n") << "not in compact form";
  }
  return doc;
}

// The "data" of a success envelope carrying `command`; a failure fails the test.
inline json success_data(const test::ProcessResult& r, std::string_view command) {
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  const json doc = envelope(r);
  EXPECT_EQ(doc.value("command", ""), command) << r.out;
  EXPECT_EQ(doc.value("ok", false), true) << r.out;
  return doc.contains("data") ? doc["data"] : json();
}

// The "error" of a failure envelope carrying `command`, exit status 1.
inline json failure_error(const test::ProcessResult& r, std::string_view command) {
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  const json doc = envelope(r);
  EXPECT_EQ(doc.value("command", ""), command) << r.out;
  EXPECT_EQ(doc.value("ok", true), false) << r.out;
  return doc.contains("error") ? doc["error"] : json();
}

// The words of a command line joined by single spaces, for failure messages.
inline std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// The human text of a successful run (exit status 0, nothing on standard
// error), without the final newline the program adds.
inline std::string human_text(const test::ProcessResult& r) {
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.empty() || r.out.ends_with("\n")) << r.out;
  return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
}

// "{seconds}.{nanoseconds, nine digits}" of a Timestamp document, as human
// texts write a Timestamp.
inline std::string time_text(const json& timestamp) {
  std::string nanos = std::to_string(timestamp["nanoseconds"].get<std::uint64_t>());
  return std::to_string(timestamp["seconds"].get<std::int64_t>()) + "." + std::string(9 - nanos.size(), '0') + nanos;
}

// {"bytes_base64", "display"} of a printable ASCII path, displayed as itself.
inline json ascii_path_json(const std::string& path) {
  return json{{"bytes_base64", encoding::base64_encode(path)}, {"display", path}};
}

// The envelope form of a mutation that a command printed as its mutation
// document ({"actor_id", "idempotency_key", "request_digest_hex",
// "version"}): {"actor_id", "idempotency_key", "request_digest": the 32
// digest bytes as integers}, as documents that embed a record carry it. Null
// stays null.
inline json envelope_form_mutation(const json& printed) {
  if (printed.is_null()) return printed;
  const auto bytes = encoding::hex_decode_exact(printed.at("request_digest_hex").get<std::string>(), 32);
  EXPECT_TRUE(bytes.has_value()) << printed.dump();
  json digest = json::array();
  for (unsigned char byte : bytes.value_or(std::string())) digest.push_back(byte);
  return json{{"actor_id", printed.at("actor_id")},
              {"idempotency_key", printed.at("idempotency_key")},
              {"request_digest", std::move(digest)}};
}

// The data of `r`, a successful run of `args`, whose whole envelope must
// have `data` as the shape of its data (the test fails otherwise).
inline json shaped_success_data(const test::ProcessResult& r, const std::vector<std::string>& args,
                                const std::string& command, const test::shape::Shape& data) {
  EXPECT_EQ(r.exit_status, 0) << joined(args) << "\n" << r.out << r.err;
  const json doc = envelope(r);
  EXPECT_TRUE(test::shape::matches(doc, test::shapes::success(command, data))) << joined(args) << "\n" << r.out;
  return doc.contains("data") ? doc["data"] : json();
}

// A temporary directory by its canonical path, with the program run inside.
class CommandTest : public ::testing::Test {
 protected:
  // The canonical path of the test's own directory.
  const std::string& dir() const { return dir_; }

  // Runs qz with `args` in `cwd` (the test directory by default).
  test::ProcessResult qz(const std::vector<std::string>& args, std::optional<std::string> stdin_bytes = std::nullopt,
                         const std::string& cwd = {}) const {
    test::RunOptions options;
    options.working_directory = cwd.empty() ? dir_ : cwd;
    options.stdin_bytes = std::move(stdin_bytes);
    return test::run_program(kQz, args, options);
  }

  // The idempotency keys of every receipt of the repository at `root`, sorted.
  std::vector<std::string> receipt_keys(const std::string& root) const {
    const json data = success_data(qz({"local-operation", "list"}, std::nullopt, root), "local-operation.list");
    std::vector<std::string> keys;
    for (const json& row : data["operations"]) keys.push_back(row["idempotency_key"]);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  // Captures the repository root at `root` under `key`; the Checkpoint ID.
  std::string create_checkpoint(const std::string& root, const std::string& key) const {
    const json data = success_data(qz({"checkpoint", "create", "--idempotency-key", key}, std::nullopt, root),
                                   "checkpoint.create");
    return data.value("checkpoint_id", "");
  }

  // Initialises a repository at `root` with `key` and returns its document.
  json init_repository(const std::string& root, const std::string& key) const {
    return success_data(qz({"init", root, "--idempotency-key", key}), "init");
  }

 private:
  test::TempDir temp_{"quorl-cmd"};
  std::string dir_ = fs::canonical(temp_.path()).string();
};

// A CommandTest whose repository is initialised at `root_` (the test
// directory's "repo", holding one source file), commands run at its root.
class RepositoryCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    root_ = dir() + "/repo";
    init_repository(root_, "repo");
    write_file(root_ + "/main.c", "int main() {}\n");
  }

  test::ProcessResult run(const std::vector<std::string>& args, std::optional<std::string> stdin_bytes = {}) const {
    return qz(args, std::move(stdin_bytes), root_);
  }

  // The data of a successful command.
  json ok(const std::vector<std::string>& args, std::string_view command) const {
    return success_data(run(args), command);
  }

  // The data of a successful command whose whole envelope has `data` as the
  // shape of its data.
  json document(const std::vector<std::string>& args, const std::string& command, const test::shape::Shape& data,
                std::optional<std::string> stdin_bytes = {}) const {
    return shaped_success_data(run(args, std::move(stdin_bytes)), args, command, data);
  }

  // The human text of a successful command, without its final newline.
  std::string human(std::vector<std::string> args) const {
    args.insert(args.begin(), "--human");
    return human_text(run(args));
  }

  std::string root_;
};

}  // namespace quorl::cli::command_test
