"""The command client: repository checks, bounded runs, envelope and page checks."""

from __future__ import annotations

import json
import os
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import support  # noqa: F401 - puts the package on the import path
from support import make_repository, write_script

from quorlhub.errors import BadRequestError, CommandError, NotFoundError, RepositoryError
from quorlhub.quorl import DEFAULT_CAPTURE_LIMIT, QuorlClient, SAFE_MESSAGES

RUN_ID = "run:v1:b3:" + "a" * 64
CHANGE_ID = "change:v1:b3:" + "b" * 64
EVENT_ID = "event:v1:b3:" + "c" * 64

PROJECTION = {
    "document": "sqlite-history-navigation-page", "version": 1, "algorithm": "sqlite_history_navigation_page:v1",
    "authority": "derived", "epistemic": "derived", "authoritative_coverage": False, "order": "timestamp_descending",
    "validation": {"indexed_frontier": "max_topological_event_witnessed"},
}


def envelope(command: str, data=None, ok: bool = True, error=None) -> bytes:
    document = {"schema_version": 1, "command": command, "ok": ok}
    if ok:
        document["data"] = data if data is not None else {}
    else:
        document["error"] = error
    return json.dumps(document).encode()


class FakeRunner:
    """Answers every call with one fixed result and records what was run."""

    def __init__(self, returncode: int = 0, out: bytes = b"", err: bytes = b"", raises=None) -> None:
        self.result = (returncode, out, err)
        self.raises = raises
        self.calls: list[tuple[list[str], dict]] = []

    def __call__(self, argv, **keywords):
        self.calls.append((argv, keywords))
        if self.raises is not None:
            raise self.raises
        return self.result


def page_data(kind: str, items=None, **page) -> dict:
    items = items if items is not None else []
    values = {"limit": 25, "offset": 0, "count": len(items), "returned": len(items), "truncated": False,
              "next_offset": None}
    values.update(page)
    return {"projection": dict(PROJECTION), "kind": kind, "items": items, "page": values}


class ClientCase(unittest.TestCase):
    def setUp(self) -> None:
        self.temp = tempfile.TemporaryDirectory()
        self.dir = Path(self.temp.name)
        self.repo = make_repository(self.dir)
        self.qz = write_script(self.dir / "qz", "print('{}')\n")

    def tearDown(self) -> None:
        self.temp.cleanup()

    def client(self, runner=None, **keywords) -> QuorlClient:
        return QuorlClient(str(self.repo), str(self.qz), runner=runner, **keywords)

    def assert_error(self, error: Exception, kind: type, code: str, status: int, message: str | None = None):
        self.assertIsInstance(error, kind)
        self.assertEqual((error.code, error.status), (code, status))
        if message is not None:
            self.assertEqual(error.message, message)
            self.assertEqual(str(error), message)


class ConstructionTest(ClientCase):
    def test_unusable_repositories_and_executables_are_refused_in_order(self) -> None:
        plain = self.dir / "plain"
        plain.mkdir()
        link = self.dir / "link"
        link.symlink_to(self.repo)
        a_file = self.dir / "file"
        a_file.write_text("x")
        linked_control = self.dir / "linked-control"
        linked_control.mkdir()
        (linked_control / ".quorl").symlink_to(self.repo / ".quorl")
        file_control = self.dir / "file-control"
        file_control.mkdir()
        (file_control / ".quorl").write_text("x")
        not_runnable = self.dir / "not-runnable"
        not_runnable.write_text("x")
        not_runnable.chmod(0o600)
        cases = [
            ("relative", "repo", str(self.qz), "REPOSITORY_PATH_NOT_ABSOLUTE",
             "Choose the repository with an absolute path."),
            ("missing", str(self.dir / "missing"), str(self.qz), "REPOSITORY_UNAVAILABLE",
             "The selected repository directory is unavailable."),
            ("symlink root", str(link), str(self.qz), "REPOSITORY_ROOT_UNSAFE",
             "The repository root must be a real local directory, not a symlink."),
            ("file root", str(a_file), str(self.qz), "REPOSITORY_ROOT_UNSAFE",
             "The repository root must be a real local directory, not a symlink."),
            ("no control dir", str(plain), str(self.qz), "NOT_A_QUORL_REPOSITORY",
             "The selected directory does not contain a QUORL repository."),
            ("symlink control", str(linked_control), str(self.qz), "QUORL_CONTROL_PATH_UNSAFE",
             "The repository's QUORL control directory is not a real local directory."),
            ("file control", str(file_control), str(self.qz), "QUORL_CONTROL_PATH_UNSAFE",
             "The repository's QUORL control directory is not a real local directory."),
            ("not on PATH", str(self.repo), "quorl-lens-test-no-such-program", "QUORL_NOT_INSTALLED",
             "The QUORL executable could not be found."),
            ("not executable", str(self.repo), str(not_runnable), "QUORL_NOT_EXECUTABLE",
             "The selected QUORL executable is not a runnable file."),
            ("directory", str(self.repo), str(self.dir), "QUORL_NOT_EXECUTABLE",
             "The selected QUORL executable is not a runnable file."),
        ]
        for name, repository, binary, code, message in cases:
            with self.subTest(name), self.assertRaises(RepositoryError) as caught:
                QuorlClient(repository, binary)
            self.assert_error(caught.exception, RepositoryError, code, 400, message)

    def test_root_is_normalised_not_resolved_and_binary_is_resolved(self) -> None:
        link = self.dir / "qz-link"
        link.symlink_to(self.qz)
        client = QuorlClient(str(self.repo) + "/./sub/..", str(link))
        self.assertEqual(client.repository, str(self.repo))
        self.assertEqual(client.binary, os.path.realpath(self.qz))

    def test_missing_executable_path_is_an_operating_system_error(self) -> None:
        with self.assertRaises(OSError):
            QuorlClient(str(self.repo), str(self.dir / "absent"))


class InvocationTest(ClientCase):
    def test_argument_vector_environment_and_streams(self) -> None:
        runner = FakeRunner(out=envelope("change.show", {"change_id": CHANGE_ID, "intent": "i", "status": "open"}))
        os.environ["PATH"] = os.environ.get("PATH", "") or "/usr/bin:/bin"
        self.client(runner).change_show(CHANGE_ID)
        argv, keywords = runner.calls[0]
        self.assertEqual(argv, [os.path.realpath(self.qz), "--repository", str(self.repo), "change", "show",
                                CHANGE_ID, "--json"])
        self.assertEqual(keywords["env"], {"PATH": os.environ["PATH"], "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        self.assertEqual(keywords["cwd"], "/")
        self.assertEqual(keywords["stdin"], subprocess.DEVNULL)
        self.assertEqual((keywords["timeout"], keywords["capture_limit"]), (15, DEFAULT_CAPTURE_LIMIT))

    def test_installed_documents_run_without_the_repository(self) -> None:
        runner = FakeRunner(out=envelope("load", {"anything": 1}))
        self.assertEqual(self.client(runner).load(), {"anything": 1})
        self.assertEqual(runner.calls[0][0][1:], ["load", "--json"])

    def test_envelope_faults(self) -> None:
        ok_change = {"change_id": CHANGE_ID, "intent": "i", "status": "open"}
        cases = [
            ("invalid utf-8", 0, b'{"a":"\xff"}', "INVALID_MACHINE_OUTPUT", 502,
             "QUORL returned an invalid machine-readable response."),
            ("not json", 0, b"hello", "INVALID_MACHINE_OUTPUT", 502, None),
            ("empty", 0, b"", "INVALID_MACHINE_OUTPUT", 502, None),
            ("array", 0, b"[]", "INVALID_MACHINE_ENVELOPE", 502, "QUORL returned an unexpected machine-response shape."),
            ("version 2", 0, b'{"schema_version":2,"command":"change.show","ok":true,"data":{}}',
             "UNSUPPORTED_MACHINE_ENVELOPE", 502, "The installed QUORL uses an unsupported machine-response version."),
            ("version true", 0, b'{"schema_version":true,"command":"change.show","ok":true,"data":{}}',
             "UNSUPPORTED_MACHINE_ENVELOPE", 502, None),
            ("version missing", 0, b'{"command":"change.show","ok":true,"data":{}}',
             "UNSUPPORTED_MACHINE_ENVELOPE", 502, None),
            ("other command", 0, envelope("run.show", ok_change), "INVALID_MACHINE_ENVELOPE", 502,
             "QUORL returned an incomplete machine-response envelope."),
            ("ok not boolean", 0, b'{"schema_version":1,"command":"change.show","ok":1,"data":{}}',
             "INVALID_MACHINE_ENVELOPE", 502, "QUORL returned an incomplete machine-response envelope."),
            ("success with status 1", 1, envelope("change.show", ok_change), "INVALID_MACHINE_SUCCESS", 502,
             "QUORL returned an inconsistent success response."),
            ("data not object", 0, b'{"schema_version":1,"command":"change.show","ok":true,"data":[]}',
             "INVALID_MACHINE_SUCCESS", 502, None),
            ("reported failure", 1, envelope("change.show", ok=False, error={
                "code": "OBJECT_NOT_FOUND", "message": "/secret/path missing", "details": {"x": 1}}),
             "OBJECT_NOT_FOUND", 422, SAFE_MESSAGES["OBJECT_NOT_FOUND"]),
            ("reported failure, unknown code", 0, envelope("change.show", ok=False, error={
                "code": "SOMETHING_ELSE", "message": "/secret/path"}),
             "SOMETHING_ELSE", 422, "QUORL could not complete this repository read."),
            ("reported failure without error", 1, envelope("change.show", ok=False, error=None),
             "QUORL_READ_FAILED", 422, "QUORL could not complete this repository read."),
            ("incomplete change", 0, envelope("change.show", {"change_id": CHANGE_ID, "status": "open"}),
             "INVALID_CHANGE_RESULT", 502, "QUORL returned an incomplete exact Change record."),
            ("other change", 0, envelope("change.show", dict(ok_change, change_id="change:v1:b3:" + "d" * 64)),
             "INVALID_CHANGE_RESULT", 502, None),
        ]
        for name, returncode, out, code, status, message in cases:
            with self.subTest(name), self.assertRaises(CommandError) as caught:
                self.client(FakeRunner(returncode, out)).change_show(CHANGE_ID)
            self.assert_error(caught.exception, CommandError, code, status, message)
            self.assertNotIn("secret", caught.exception.message)

    def test_reported_failure_keeps_details(self) -> None:
        runner = FakeRunner(1, envelope("change.show", ok=False, error={"code": "X", "details": {"k": [1]}}))
        with self.assertRaises(CommandError) as caught:
            self.client(runner).change_show(CHANGE_ID)
        self.assertEqual(caught.exception.details, {"k": [1]})

    def test_runner_failures(self) -> None:
        cases = [
            (subprocess.TimeoutExpired(["qz"], 1), "QUORL_TIMEOUT", 504,
             "QUORL did not finish this bounded read in time."),
            (FileNotFoundError(2, "gone"), "QUORL_EXECUTION_FAILED", 502,
             "The installed QUORL executable could not be started."),
        ]
        for raised, code, status, message in cases:
            with self.subTest(code), self.assertRaises(CommandError) as caught:
                self.client(FakeRunner(raises=raised)).load()
            self.assert_error(caught.exception, CommandError, code, status, message)

    def test_oversized_output_from_any_runner_is_refused(self) -> None:
        for name, out, err in (("stdout", b" " * 11 + b"{}", b""), ("stderr", envelope("load"), b"e" * 11)):
            with self.subTest(name), self.assertRaises(CommandError) as caught:
                self.client(FakeRunner(0, out, err), capture_limit=10).load()
            self.assertEqual(caught.exception.code, "QUORL_OUTPUT_TOO_LARGE")

    def test_operation_not_found_is_not_found(self) -> None:
        runner = FakeRunner(1, envelope("operation.show", ok=False, error={"code": "OPERATION_NOT_FOUND"}))
        with self.assertRaises(NotFoundError) as caught:
            self.client(runner).operation_show(EVENT_ID)
        self.assert_error(caught.exception, NotFoundError, "NOT_FOUND", 404, "That QUORL record was not found.")

    def test_exact_show_shapes(self) -> None:
        operation = {"summary": {"operation_id": EVENT_ID, "semantic_event_type": "x"}, "effect": {}, "before": {},
                     "after": {}}
        cases = [
            ("operation_show", EVENT_ID, "operation.show", operation, None),
            ("operation_show", EVENT_ID, "operation.show", dict(operation, after=None), "INVALID_OPERATION_RESULT"),
            ("selection_show", EVENT_ID, "selection.show",
             {"acceptance_event_id": EVENT_ID, "change_id": "c", "selected_candidate_run_id": "r"}, None),
            ("selection_show", EVENT_ID, "selection.show", {"acceptance_event_id": EVENT_ID, "change_id": "c"},
             "INVALID_SELECTION_RESULT"),
            ("run_show", RUN_ID, "run.show", {"run_id": RUN_ID, "change_id": "c", "status": "s"}, None),
            ("run_show", RUN_ID, "run.show", {"run_id": RUN_ID, "change_id": 1, "status": "s"}, "INVALID_RUN_RESULT"),
            ("evidence_show", "evidence:v1:b3:" + "e" * 64, "evidence.show",
             {"evidence_id": "evidence:v1:b3:" + "e" * 64, "type": "t", "result": "pass"}, None),
            ("evidence_show", "evidence:v1:b3:" + "e" * 64, "evidence.show",
             {"evidence_id": "evidence:v1:b3:" + "e" * 64, "type": "t"}, "INVALID_EVIDENCE_RESULT"),
            ("checkpoint_show", "checkpoint:v1:b3:" + "f" * 64, "checkpoint.show",
             {"checkpoint_id": "checkpoint:v1:b3:" + "0" * 64}, "INVALID_CHECKPOINT_RESULT"),
        ]
        for method, identity, command, data, code in cases:
            with self.subTest(method=method, code=code):
                call = getattr(self.client(FakeRunner(0, envelope(command, data))), method)
                if code is None:
                    self.assertEqual(call(identity), data)
                else:
                    with self.assertRaises(CommandError) as caught:
                        call(identity)
                    self.assertEqual((caught.exception.code, caught.exception.status), (code, 502))

    def test_identifiers_are_checked_before_anything_runs(self) -> None:
        cases = [
            ("upper case", "run:v1:b3:" + "A" * 64, "run"),
            ("other kind", CHANGE_ID, "run"),
            ("trailing line feed", RUN_ID + "\n", "run"),
            ("short digest", "run:v1:b3:" + "a" * 63, "run"),
            ("not text", 7, "run"),
        ]
        for name, identity, word in cases:
            runner = FakeRunner()
            with self.subTest(name), self.assertRaises(BadRequestError) as caught:
                self.client(runner).run_show(identity)
            self.assert_error(caught.exception, BadRequestError, "BAD_REQUEST", 400, f"Expected one complete {word} ID.")
            self.assertEqual(runner.calls, [])
        with self.assertRaises(BadRequestError) as caught:
            self.client(FakeRunner()).selection_show(RUN_ID)
        self.assertEqual(caught.exception.message, "Expected one complete event ID.")


class DefaultRunnerTest(ClientCase):
    """The real runner against fake programs."""

    def fake(self, body: str) -> QuorlClient:
        write_script(self.qz, body)
        return self.client()

    def test_output_bound_is_exact_per_stream(self) -> None:
        head = b'{"schema_version":1,"command":"load","ok":true,"data":{}}'
        params = self.dir / "params.json"
        client = self.fake(f"""
            import json, os
            head, total, stream = json.load(open({str(params)!r}))
            payload = head.encode() + b" " * (total - len(head))
            if stream == "err":
                os.write(1, head.encode())
            view = memoryview(payload)
            while view:
                view = view[os.write(2 if stream == "err" else 1, view):]
        """)
        cases = [("out", DEFAULT_CAPTURE_LIMIT, None), ("out", DEFAULT_CAPTURE_LIMIT + 1, "QUORL_OUTPUT_TOO_LARGE"),
                 ("err", DEFAULT_CAPTURE_LIMIT, None), ("err", DEFAULT_CAPTURE_LIMIT + 1, "QUORL_OUTPUT_TOO_LARGE")]
        for stream, total, code in cases:
            params.write_text(json.dumps([head.decode(), total, stream]))
            with self.subTest(stream=stream, total=total):
                if code is None:
                    self.assertEqual(client.load(), {})
                else:
                    with self.assertRaises(CommandError) as caught:
                        client.load()
                    self.assertEqual((caught.exception.code, caught.exception.status), (code, 502))

    def test_deadline_kills_the_child(self) -> None:
        marker = self.dir / "pid"
        client = self.fake(f"""
            import os, time
            open({str(marker)!r}, "w").write(str(os.getpid()))
            time.sleep(30)
        """)
        # Long enough for the child to have started and written its marker
        # on a loaded machine, far shorter than its sleep.
        client.timeout = 2.0
        started = time.monotonic()
        with self.assertRaises(CommandError) as caught:
            client.load()
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual((caught.exception.code, caught.exception.status), ("QUORL_TIMEOUT", 504))
        pid = int(marker.read_text())
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)

    def test_vanished_executable_cannot_start(self) -> None:
        client = self.client()
        self.qz.unlink()
        with self.assertRaises(CommandError) as caught:
            client.load()
        self.assertEqual(caught.exception.code, "QUORL_EXECUTION_FAILED")

    def test_failure_envelope_with_status_one(self) -> None:
        client = self.fake("""
            import json, sys
            print(json.dumps({"schema_version": 1, "command": "load", "ok": False,
                              "error": {"code": "INTEGRITY_CHECK_FAILED", "message": "m", "details": {}}}))
            sys.exit(1)
        """)
        with self.assertRaises(CommandError) as caught:
            client.load()
        self.assert_error(caught.exception, CommandError, "INTEGRITY_CHECK_FAILED", 422,
                          SAFE_MESSAGES["INTEGRITY_CHECK_FAILED"])


class ListPageTest(ClientCase):
    def page(self, data: dict, limit: int = 25, offset: int = 0, kind: str = "change"):
        runner = FakeRunner(0, envelope("index.browse", data))
        client = self.client(runner)
        return client._list_page(kind, [], limit, offset), runner

    def test_limits_and_offsets_are_refused_before_running(self) -> None:
        cases = [(True, 0, "QUORL Lens pages must contain between 1 and 100 items."),
                 (0, 0, "QUORL Lens pages must contain between 1 and 100 items."),
                 (101, 0, "QUORL Lens pages must contain between 1 and 100 items."),
                 (2.0, 0, "QUORL Lens pages must contain between 1 and 100 items."),
                 (25, -1, "The QUORL Lens page offset must be nonnegative."),
                 (25, False, "The QUORL Lens page offset must be nonnegative.")]
        for limit, offset, message in cases:
            runner = FakeRunner()
            with self.subTest(limit=limit, offset=offset), self.assertRaises(BadRequestError) as caught:
                self.client(runner).change_page(limit, offset)
            self.assertEqual(caught.exception.message, message)
            self.assertEqual(runner.calls, [])

    def test_argument_vectors_of_the_pages(self) -> None:
        runner = FakeRunner(0, envelope("index.browse", page_data("event", limit=5, offset=7, count=0)))
        self.client(runner).log_page(CHANGE_ID, RUN_ID, 5, 7)
        self.assertEqual(runner.calls[0][0][3:], ["index", "browse", "event", "--change", CHANGE_ID, "--run", RUN_ID,
                                                  "--limit", "5", "--offset", "7", "--json"])

    def test_page_consistency(self) -> None:
        item = {"kind": "change"}
        cases = [
            ("count 10, 5 items, not truncated", dict(count=10, returned=5, truncated=False), 5, 0, False),
            ("count 10, 5 items, truncated", dict(count=10, returned=5, truncated=True, next_offset=5), 5, 0, True),
            ("empty page past the end", dict(count=10, returned=0, offset=20), 0, 20, True),
            ("no count, truncated", dict(count=None, returned=2, truncated=True, next_offset=2), 2, 0, True),
            ("no count, not truncated", dict(count=None, returned=0), 0, 0, True),
            ("no count, truncated empty", dict(count=None, returned=0, truncated=True, next_offset=0), 0, 0, False),
            ("limit differs", dict(limit=24), 0, 0, False),
            ("offset differs", dict(offset=1), 0, 0, False),
            ("limit boolean", dict(limit=True), 0, 0, False),
            ("count negative", dict(count=-1), 0, 0, False),
            ("count missing", dict(count="absent"), 0, 0, False),
            ("returned differs from items", dict(count=3, returned=2), 3, 0, False),
            ("returned above limit", dict(count=30, returned=26), 26, 0, False),
            ("beyond count", dict(count=2, returned=3), 3, 0, False),
            ("truncated not boolean", dict(count=1, returned=1, truncated=0), 1, 0, False),
            ("truncated without next", dict(count=5, returned=1, truncated=True), 1, 0, False),
            ("next without truncated", dict(count=5, returned=5, next_offset=5), 5, 0, False),
            ("next offset wrong", dict(count=10, returned=5, truncated=True, next_offset=6), 5, 0, False),
            ("next offset at count", dict(count=5, returned=5, truncated=True, next_offset=5), 5, 0, False),
            ("truncated empty with count", dict(count=5, returned=0, truncated=True, next_offset=0), 0, 0, False),
            ("next offset boolean", dict(count=5, returned=1, truncated=True, next_offset=True), 1, 0, False),
        ]
        for name, page, items, offset, accepted in cases:
            data = page_data("change", [item] * items, offset=offset)
            for key, value in page.items():
                if value == "absent":
                    del data["page"][key]
                else:
                    data["page"][key] = value
            with self.subTest(name):
                if accepted:
                    collection, _ = self.page(data, offset=offset)
                    self.assertEqual(collection.returned, items)
                    self.assertEqual(collection.next_offset, data["page"]["next_offset"])
                else:
                    with self.assertRaises(CommandError) as caught:
                        self.page(data, offset=offset)
                    self.assert_error(caught.exception, CommandError, "INVALID_LIST_RESULT", 502,
                                      "QUORL returned inconsistent paginated collection metadata.")

    def test_projection_kind_items_and_page_shape(self) -> None:
        def altered(change):
            data = page_data("change", [{"kind": "change"}])
            change(data)
            return data

        cases = [
            ("coverage 0 is not false", altered(lambda d: d["projection"].update(authoritative_coverage=0)),
             "INVALID_LIST_PROJECTION", "QUORL returned an incompatible derived navigation projection."),
            ("version true", altered(lambda d: d["projection"].update(version=True)), "INVALID_LIST_PROJECTION", None),
            ("order missing", altered(lambda d: d["projection"].pop("order")), "INVALID_LIST_PROJECTION", None),
            ("projection list", altered(lambda d: d.update(projection=[])), "INVALID_LIST_PROJECTION", None),
            ("other kind", altered(lambda d: d.update(kind="run")), "INVALID_LIST_PROJECTION", None),
            ("item of other kind", altered(lambda d: d["items"].append({"kind": "run"})), "INVALID_LIST_RESULT",
             "QUORL returned an invalid paginated collection."),
            ("item not object", altered(lambda d: d["items"].append("x")), "INVALID_LIST_RESULT", None),
            ("items missing", altered(lambda d: d.pop("items")), "INVALID_LIST_RESULT", None),
            ("page missing", altered(lambda d: d.pop("page")), "INVALID_LIST_RESULT",
             "QUORL omitted paginated collection metadata."),
        ]
        for name, data, code, message in cases:
            with self.subTest(name), self.assertRaises(CommandError) as caught:
                self.page(data)
            self.assert_error(caught.exception, CommandError, code, 502, message)


class FsckTest(ClientCase):
    def fsck(self, returncode: int, out: bytes):
        runner = FakeRunner(returncode, out)
        return self.client(runner).fsck(), runner

    def test_results(self) -> None:
        healthy = {"ok": True, "issues": [], "objects_checked": 4, "valid_objects": 4, "blobs": 1}
        result, runner = self.fsck(0, envelope("fsck", healthy))
        self.assertEqual(result, {"healthy": True, "report": healthy})
        self.assertGreaterEqual(runner.calls[0][1]["timeout"], 60)

        details = {"objects_checked": 4, "issues": [{"kind": "x"}]}
        result, _ = self.fsck(1, envelope("fsck", ok=False, error={"code": "INTEGRITY_CHECK_FAILED",
                                                                   "details": details}))
        self.assertEqual(result, {"healthy": False, "report": details})

    def test_incomplete_results(self) -> None:
        cases = [
            (0, envelope("fsck", {"ok": True, "issues": [], "objects_checked": 1, "valid_objects": 2}),
             "QUORL returned an incomplete integrity result."),
            (0, envelope("fsck", {"ok": False, "issues": [], "objects_checked": 1, "valid_objects": 1}),
             "QUORL returned an incomplete integrity result."),
            (0, envelope("fsck", {"ok": True, "issues": {}, "objects_checked": 1, "valid_objects": 1}),
             "QUORL returned an incomplete integrity result."),
            (1, envelope("fsck", ok=False, error={"code": "INTEGRITY_CHECK_FAILED", "details": {"issues": []}}),
             "QUORL returned an incomplete integrity failure report."),
        ]
        for returncode, out, message in cases:
            with self.subTest(message), self.assertRaises(CommandError) as caught:
                self.fsck(returncode, out)
            self.assert_error(caught.exception, CommandError, "INVALID_FSCK_RESULT", 502, message)

    def test_other_failures_pass_on(self) -> None:
        with self.assertRaises(CommandError) as caught:
            self.fsck(1, envelope("fsck", ok=False, error={"code": "IO_ERROR"}))
        self.assertEqual((caught.exception.code, caught.exception.status), ("IO_ERROR", 422))


if __name__ == "__main__":
    unittest.main()
