// What one invocation prints: the success and error envelopes byte for byte,
// the 4 MiB line bound on both (exactly at the bound and one byte over), the
// human forms, the usage-error envelope, output failures (a full device, a
// closed pipe), and a write loop that survives signals and short writes.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "command/frame.hpp"
#include "output/envelope.hpp"

namespace quorl::cli {
namespace {
namespace envelope_test {

using nlohmann::json;

// Standard output and standard error of one call, as files read back after.
class Capture {
 public:
  // Output goes to temporary files rather than pipes, so a call can write more than 4 MiB without
  // anyone reading meanwhile; a pipe would fill up and block the writer.
  Capture() : out_(std::tmpfile()), err_(std::tmpfile()) {}
  ~Capture() {
    std::fclose(out_);
    std::fclose(err_);
  }
  // Hands out raw descriptors that this object still owns, so the Capture must outlive the call
  // that writes to them.
  Streams streams() const { return {fileno(out_), fileno(err_)}; }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

 private:
  // Reads through the descriptor, because the code under test writes there and not through the
  // FILE buffer. The rewind comes first since the writes left the shared offset at the end, and it
  // also lets out() or err() be called more than once.
  static std::string slurp(std::FILE* f) {
    std::string data;
    char buf[65536];
    ::lseek(fileno(f), 0, SEEK_SET);
    // The count from read decides how much is appended, so NUL bytes in the output survive. End of
    // file (0) and an error (-1) both end the loop.
    for (ssize_t n; (n = ::read(fileno(f), buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
    return data;
  }
  std::FILE* out_;
  std::FILE* err_;
};

// Standard output on a device that refuses every write with ENOSPC.
class FullDevice {
 public:
  FullDevice() : fd_(::open("/dev/full", O_WRONLY | O_CLOEXEC)) {}
  ~FullDevice() { ::close(fd_); }
  // Standard error still goes to the Capture, so the report about the refused write can be read
  // back.
  Streams streams(const Capture& c) const { return {fd_, c.streams().err}; }

 private:
  int fd_;
};

// The tests compare this with the whole of standard error, so a second line or a different wording
// fails them.
const std::string kNoSpace = "error [IO_ERROR]: No space left on device (os error 28)\n";

// For calls whose limit flags are not checked; recording_disposition is used where they are.
OutputLimitDisposition no_disposition(std::string_view) { return {}; }

CommandOutput output(std::string_view command, json data, HumanOutput human = HumanOutput::text("t")) {
  return CommandOutput{command, std::move(data), std::move(human)};
}

// ---- success ----

TEST(SuccessOutput, JsonModePrintsOneSortedCompactLine) {
  Capture c;
  // The keys are given out of order on purpose: nlohmann::json keeps object keys sorted by byte,
  // so "alpha" comes before "zeta", and the key starting with 0xC3 comes after both. The non-ASCII
  // key and the slash must come out unescaped.
  const json data = {{"zeta", json::array()}, {"alpha", {{"b", 2}, {"a", nullptr}}}, {"\xC3\xA9", "/"}};
  EXPECT_EQ(print_success(output("change.accept", data), true, false, no_disposition, c.streams()), kExitSuccess);
  EXPECT_EQ(c.out(),
            "{\"command\":\"change.accept\",\"data\":{\"alpha\":{\"a\":null,\"b\":2},\"zeta\":[],\"\xC3\xA9\":\"/\"},"
            "\"ok\":true,\"schema_version\":1}\n");
  EXPECT_EQ(c.err(), "");
}

TEST(SuccessOutput, HumanModePrintsTextWithOneNewlineAndBytesAsTheyAre) {
  // Text gets one newline, even when it is empty, while bytes get none. With neither flag set the
  // human form is printed although the output is a file and not a terminal. The binary case passes
  // an explicit length because a C string would end at its leading NUL.
  const struct {
    HumanOutput human;
    bool json_flag;
    bool human_flag;
    std::string expected;
  } cases[] = {
      {HumanOutput::text("line one\nline two"), false, false, "line one\nline two\n"},
      {HumanOutput::text(""), false, false, "\n"},
      // Both flags: the parser refuses that, but the mode rule is human.
      {HumanOutput::text("t"), true, true, "t\n"},
      {HumanOutput::text("t"), false, true, "t\n"},
      {HumanOutput::bytes(std::string("\x00\xFFno newline", 13)), false, false, std::string("\x00\xFFno newline", 13)},
      {HumanOutput::bytes(""), false, false, ""},
  };
  for (const auto& k : cases) {
    Capture c;
    EXPECT_EQ(print_success(output("object.get", {{"x", 1}}, k.human), k.json_flag, k.human_flag, no_disposition,
                            c.streams()),
              kExitSuccess);
    EXPECT_EQ(c.out(), k.expected);
    EXPECT_EQ(c.err(), "");
  }
}

// Cleared before a call, so a name left over from an earlier call cannot pass for a fresh one.
std::string g_disposition_asked;
// One flag differs from the other two, so the false value landing under the wrong key shows up in
// the limit envelope. A swap of the two true flags would go unnoticed.
OutputLimitDisposition recording_disposition(std::string_view command) {
  g_disposition_asked = std::string(command);
  return {true, false, true};
}

TEST(SuccessOutput, LineBoundIsFourMebibytesWithTheNewline) {
  // A string document of L bytes gives an envelope of overhead + L bytes.
  const std::size_t overhead = success_envelope("log", "").dump().size();
  // The bound is 4 * 1024 * 1024 = 4194304 bytes including the newline, which leaves 4194303 for
  // the document. The overhead was measured with an empty string, so it already contains the two
  // quotes, and 'x' needs no escape, so each character adds exactly one byte.
  const std::size_t at_bound = 4'194'303 - overhead;

  {
    Capture c;
    EXPECT_EQ(print_success(output("log", std::string(at_bound, 'x')), true, false, no_disposition, c.streams()),
              kExitSuccess);
    const std::string line = c.out();
    EXPECT_EQ(line.size(), 4'194'304u);
    EXPECT_EQ(line.back(), '\n');
  }
  {
    Capture c;
    g_disposition_asked.clear();
    EXPECT_EQ(print_success(output("log", std::string(at_bound + 1, 'x')), true, false, recording_disposition,
                            c.streams()),
              kExitFailure);
    EXPECT_EQ(g_disposition_asked, "log");
    EXPECT_EQ(c.out(),
              "{\"command\":\"log\",\"error\":{\"code\":\"MACHINE_OUTPUT_LIMIT_EXCEEDED\",\"details\":{"
              "\"actual_bytes\":4194305,\"maximum_bytes\":4194304,\"mutation_may_have_completed\":true,"
              "\"recovery_identity_required\":true,\"retry_key_required_after_mutation_ambiguity\":false,"
              "\"success_was_computed\":true},\"message\":\"machine-readable success document exceeds the "
              "installed output bound\"},\"ok\":false,\"schema_version\":1}\n");
    EXPECT_EQ(c.err(), "");
  }
}

// A document handed on as its compact text prints the very line its tree
// would, under any identity, at the bound and over it, and fails alike
// where nothing can be written.
TEST(SuccessOutput, ADocumentGivenAsItsTextPrintsTheLineItsTreeWould) {
  // Measured again for this command, because its name is part of the envelope: "schema.show" is
  // eight bytes longer than "log".
  const std::size_t overhead = success_envelope("schema.show", "").dump().size();
  // The third case has quotes in the command name, which JSON must escape. The last two put the
  // line exactly at the bound and one byte over it, so the text form has to count its length just
  // as the tree form does.
  const struct {
    std::string_view command;
    json data;
  } cases[] = {
      {"schema.show", {{"$id", "urn:x"}, {"b", json::array({1, nullptr, "\u00e9"})}}},
      // The text of the slot the document takes, inside the document and
      // inside the identity.
      {"schema.show", {{"s", ",\"data\":null,"}}},
      {"x\",\"data\":null,\"", json::array()},
      {"schema.show", std::string(4'194'303 - overhead, 'x')},
      {"schema.show", std::string(4'194'303 - overhead + 1, 'x')},
  };
  for (const auto& k : cases) {
    const std::string text = k.data.dump();
    Capture tree, given;
    g_disposition_asked.clear();
    // The tree form serves as the reference here; its exact bytes are pinned by the tests above.
    const int tree_status = print_success(output(k.command, k.data), true, false, recording_disposition, tree.streams());
    // Saved before the next clear, so both runs can be compared on whether, and for which command,
    // the disposition was asked.
    const std::string tree_asked = g_disposition_asked;
    g_disposition_asked.clear();
    // The tree is left null and the document travels in json_text alone. If json_text were
    // ignored, the line would carry "data":null and differ in every case, as no case has null as
    // its document.
    CommandOutput as_text = output(k.command, nullptr);
    as_text.json_text = text;
    EXPECT_EQ(print_success(std::move(as_text), true, false, recording_disposition, given.streams()), tree_status);
    EXPECT_EQ(g_disposition_asked, tree_asked);
    // The message is cut to 80 bytes because the text of the largest cases runs to about 4 MiB.
    EXPECT_EQ(given.out(), tree.out()) << text.substr(0, 80);
    EXPECT_EQ(given.err(), tree.err());

    // And where standard output refuses every write.
    Capture tree_full, given_full;
    // One full device can serve both calls, since a refused write leaves nothing behind; the two
    // standard errors are kept apart for the comparison.
    FullDevice full;
    const int tree_full_status =
        print_success(output(k.command, k.data), true, false, no_disposition, full.streams(tree_full));
    CommandOutput full_text = output(k.command, nullptr);
    full_text.json_text = text;
    EXPECT_EQ(print_success(std::move(full_text), true, false, no_disposition, full.streams(given_full)),
              tree_full_status);
    EXPECT_EQ(given_full.err(), tree_full.err());
  }
}

TEST(SuccessOutput, OverBoundCountsTheWholeDocument) {
  // Ten mebibytes of escaped characters: each control byte costs six.
  Capture c;
  const std::size_t overhead = success_envelope("log", "").dump().size();
  print_success(output("log", std::string(2'000'000, '\x01')), true, false, no_disposition, c.streams());
  const json line = json::parse(c.out());
  EXPECT_EQ(line["error"]["details"]["actual_bytes"], overhead + 12'000'000 + 1);
}

TEST(SuccessOutput, UnwritableStandardOutputIsReportedOnStandardError) {
  for (const bool json_flag : {true, false}) {
    Capture c;
    FullDevice full;
    EXPECT_EQ(print_success(output("log", {{"a", 1}}), json_flag, false, no_disposition, full.streams(c)),
              kExitFailure);
    EXPECT_EQ(c.err(), kNoSpace);
  }
  // Over the bound and the limit error cannot be written either: still 1.
  Capture c;
  FullDevice full;
  // The string alone fills the bound before the envelope is added. The success line is therefore
  // replaced first and the write fails afterwards, and what reaches standard error is the write
  // failure, not the limit error.
  EXPECT_EQ(print_success(output("log", std::string(4'194'304, 'x')), true, false, no_disposition, full.streams(c)),
            kExitFailure);
  EXPECT_EQ(c.err(), kNoSpace);
}

TEST(SuccessOutput, ClosedPipeIsAnOutputFailureNotASignal) {
  // The entry ignores SIGPIPE; so does this test while it writes.
  struct sigaction ignore {}, previous{};
  // By default SIGPIPE would kill the test process. Ignored, it lets write return EPIPE, error 32,
  // which can then be reported.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  Capture c;
  // The read end is already closed, so the write fails at once. The status is kept and checked
  // after the old signal action is back in place.
  const int status = print_success(output("log", {{"a", 1}}), true, false, no_disposition, {fds[1], c.streams().err});
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(status, kExitFailure);
  EXPECT_EQ(c.err(), "error [IO_ERROR]: Broken pipe (os error 32)\n");
}

// ---- failures ----

TEST(FailureReport, JsonModePrintsTheErrorEnvelopeWithDetails) {
  // Keys are expected in sorted order at every level. An integrity failure gives its issues as a
  // count in the message and its document as the details. That case uses the R"j( delimiter
  // because "issue(s)" followed by a quote would end a plain raw string.
  const struct {
    Failure failure;
    std::string command;
    std::string expected;
  } cases[] = {
      // Empty details are still present.
      {Failure(error::Error::repository_not_found("/tmp/x")), "fsck",
       R"({"command":"fsck","error":{"code":"REPOSITORY_NOT_FOUND","details":{},"message":"no QUORL repository was found from /tmp/x"},"ok":false,"schema_version":1})"},
      {Failure(error::Error::tag_not_found("v1")), "tag.show",
       R"({"command":"tag.show","error":{"code":"TAG_NOT_FOUND","details":{"name":"v1"},"message":"Tag `v1` does not exist"},"ok":false,"schema_version":1})"},
      {Failure::command_line("SCHEMA_NOT_FOUND", "no \"x\" schema", {{"name", "x"}}), "schema.show",
       R"({"command":"schema.show","error":{"code":"SCHEMA_NOT_FOUND","details":{"name":"x"},"message":"no \"x\" schema"},"ok":false,"schema_version":1})"},
      {Failure::integrity({{"ok", false}}, {{"CorruptObject", "a"}, {"InvalidGraph", "b"}}), "fsck",
       R"j({"command":"fsck","error":{"code":"INTEGRITY_CHECK_FAILED","details":{"ok":false},"message":"repository integrity check failed with 2 issue(s)"},"ok":false,"schema_version":1})j"},
  };
  for (const auto& k : cases) {
    Capture c;
    report_failure(true, false, k.command, k.failure, c.streams());
    EXPECT_EQ(c.out(), k.expected + "\n");
    EXPECT_EQ(c.err(), "");
  }
}

TEST(FailureReport, MessageThatIsNotUtf8StillYieldsAnEnvelope) {
  // An argument echoed into a message may hold any bytes.
  Capture c;
  // By default nlohmann's dump throws on bytes that are not UTF-8. The stray 0xFF must instead
  // become one U+FFFD, the bytes EF BF BD, and the rest of the message must stay as it was.
  report_failure(true, false, "tag.show", Failure(error::Error::invalid_object_id("x\xFF", "bad")), c.streams());
  EXPECT_EQ(json::parse(c.out())["error"]["message"], "invalid object ID `x\xEF\xBF\xBD`: bad");
  EXPECT_EQ(c.err(), "");
}

TEST(FailureReport, HumanModePrintsOnlyTheCodeAndMessageLines) {
  const struct {
    Failure failure;
    std::string expected;
  } cases[] = {
      {Failure(error::Error::repository_not_found("/tmp/x")),
       "error [REPOSITORY_NOT_FOUND]: no QUORL repository was found from /tmp/x\n"},
      // Details are never printed in human mode.
      {Failure(error::Error::tag_not_found("v1")), "error [TAG_NOT_FOUND]: Tag `v1` does not exist\n"},
      {Failure::integrity({{"ok", false}}, {{"CorruptObject", "object a is corrupt"}, {"InvalidGraph", "cycle"}}),
       "error [INTEGRITY_CHECK_FAILED]: repository integrity check failed with 2 issue(s)\n"
       "  CorruptObject: object a is corrupt\n"
       "  InvalidGraph: cycle\n"},
  };
  for (const auto& k : cases) {
    // Every combination except JSON alone, which is the only one that selects the envelope.
    for (const auto& [json_flag, human_flag] : {std::pair{false, false}, {false, true}, {true, true}}) {
      Capture c;
      report_failure(json_flag, human_flag, "fsck", k.failure, c.streams());
      EXPECT_EQ(c.out(), "");
      EXPECT_EQ(c.err(), k.expected);
    }
  }
}

TEST(FailureReport, ErrorEnvelopeOverTheBoundIsReplaced) {
  // Built with the same command, code and empty details as the failures below, so the message
  // length is the one thing that varies.
  const std::size_t overhead = error_envelope("cli", "CODE_X", "", json::object()).dump().size();
  const std::size_t at_bound = 4'194'303 - overhead;
  {
    Capture c;
    report_failure(true, false, "cli", Failure::command_line("CODE_X", std::string(at_bound, 'm'), json::object()),
                   c.streams());
    EXPECT_EQ(c.out().size(), 4'194'304u);
  }
  {
    Capture c;
    // The replacement keeps the first error's code as original_error_code but drops its long
    // message, which is what brings the line back under the bound.
    report_failure(true, false, "cli",
                   Failure::command_line("CODE_X", std::string(at_bound + 1, 'm'), json::object()), c.streams());
    EXPECT_EQ(c.out(),
              R"({"command":"cli","error":{"code":"MACHINE_OUTPUT_LIMIT_EXCEEDED","details":{"actual_bytes":4194305,"maximum_bytes":4194304,"original_error_code":"CODE_X"},"message":"machine-readable error document exceeds the installed output bound"},"ok":false,"schema_version":1})"
              "\n");
  }
}

TEST(FailureReport, UnwritableStandardOutputLeavesOneStandardErrorLine) {
  Capture c;
  FullDevice full;
  report_failure(true, false, "fsck", Failure(error::Error::repository_not_found("/x")), full.streams(c));
  // The repository error is not repeated here; the write failure is the one line left.
  EXPECT_EQ(c.err(), kNoSpace);
}

TEST(UsageError, IsACliUsageEnvelopeWithEmptyDetails) {
  Capture c;
  // No command has been recognised at this point, so the envelope names "cli".
  EXPECT_EQ(report_usage_error("error: unrecognized subcommand 'frob'", c.streams()), kExitUsage);
  EXPECT_EQ(c.out(),
            R"({"command":"cli","error":{"code":"CLI_USAGE","details":{},"message":"error: unrecognized subcommand 'frob'"},"ok":false,"schema_version":1})"
            "\n");

  Capture d;
  FullDevice full;
  // An envelope that could not be delivered changes the status from kExitUsage to kExitFailure.
  EXPECT_EQ(report_usage_error("error: x", full.streams(d)), kExitFailure);
  EXPECT_EQ(d.err(), kNoSpace);
}

// ---- the write loop ----

void on_alarm(int) {}

TEST(WriteAll, DeliversEveryByteThroughSignalsAndShortWrites) {
  // A slow reader and a timer that interrupts the writer without
  // SA_RESTART: write(2) answers with short counts and EINTR.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Eight mebibytes is far more than a pipe normally holds, so the writer has to block and be
  // interrupted midway.
  std::string payload(8 << 20, '\0');
  // The first term repeats every 256 bytes; the second shifts the pattern by one for each
  // 4096-byte block. Offset 0 holds 0 and offset 4096 holds 1, so a lost, repeated or swapped
  // block does not go unseen.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 4096);

  sigset_t alarm_only, previous_mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  // Blocked before the thread starts and unblocked here afterwards, so the timer's signals reach
  // the writing thread and not the reader.
  pthread_sigmask(SIG_BLOCK, &alarm_only, &previous_mask);  // the reader inherits the block
  // The reader alone touches this until join, so it needs no lock.
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    // A result of 0 means the write end was closed, the one thing that ends this loop; errors are
    // retried.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
      if (n < 0) continue;
      received.append(buf, static_cast<std::size_t>(n));
      // True for about one read in every 256 KiB. The short sleep lets the pipe fill, which forces
      // the writer to wait.
      if (received.size() % (256 << 10) < sizeof buf) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

  struct sigaction on{}, old{};
  // A real handler is needed, even an empty one, because an ignored signal would not interrupt
  // write. It is installed before the timer starts, since the default action of SIGALRM ends the
  // process.
  on.sa_handler = on_alarm;  // no SA_RESTART
  ::sigaction(SIGALRM, &on, &old);
  // The interval comes first and the first delay second, both 100 microseconds.
  itimerval timer{{0, 100}, {0, 100}}, old_timer{};
  ::setitimer(ITIMER_REAL, &timer, &old_timer);

  // The result is checked only after the timer is stopped and the reader joined. A failed
  // assertion returns from the test, and destroying a thread that is still joinable would
  // terminate the process.
  const auto written = write_all(fds[1], payload);

  ::setitimer(ITIMER_REAL, &old_timer, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);
  ::close(fds[1]);
  // The write end must be closed before this, or the reader would never see the end of the file
  // and join would hang.
  reader.join();
  ::close(fds[0]);

  ASSERT_TRUE(written) << written.error().to_string();
  // Compares with EXPECT_TRUE so that a mismatch prints two sizes and not two 8 MiB strings.
  EXPECT_TRUE(received == payload) << "received " << received.size() << " of " << payload.size() << " bytes";
}

}  // namespace envelope_test
}  // namespace
}  // namespace quorl::cli
