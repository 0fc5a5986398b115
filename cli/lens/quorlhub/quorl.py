"""Bounded adapter over QUORL's public JSON machine interface.

The inspector never opens repository files itself: every fact it shows comes
from one of the read commands below, run as a child process with a cleaned
environment, a deadline and a per-stream output bound. Each answer is checked
against the machine envelope and against the shape the inspector relies on;
every failure becomes a `QuorlHubError` with a fixed, path-free message.

A client holds no mutable state after construction, so one client is shared
by every request thread and its calls run in parallel. Constructing one
checks the repository and the executable only: what running a command needs
(subprocess, selectors, json) is imported on the first command, so the
inspector can announce itself before paying for it.
"""

from __future__ import annotations

import os
import re
import stat
from collections.abc import Callable

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import Any

from .errors import BadRequestError, CommandError, NotFoundError, RepositoryError

MACHINE_ENVELOPE_VERSION = 1
DEFAULT_CAPTURE_LIMIT = 4_300_000
DEFAULT_TIMEOUT_SECONDS = 15.0
FSCK_MINIMUM_TIMEOUT_SECONDS = 60.0
READ_CHUNK_BYTES = 65_536
ID_PATTERN = re.compile(r"^(?P<kind>[a-z][a-z0-9-]*):v1:b3:[0-9a-f]{64}$")

SAFE_MESSAGES = {
    "INTEGRITY_CHECK_FAILED": "QUORL found integrity issues in immutable repository authority.",
    "MACHINE_OUTPUT_LIMIT_EXCEEDED": "The QUORL result exceeded its published machine-output bound.",
    "QUERY_LIMIT_EXCEEDED": "This repository exceeds a bounded QUORL query limit.",
    "QUERY_CURSOR_MISMATCH": "The frozen history cursor no longer matches this query.",
    "UNSUPPORTED_REPOSITORY_FORMAT": "This repository format is not supported by the installed QUORL.",
    "UNSUPPORTED_FORMAT": "This repository format is not supported by the installed QUORL.",
    "REPOSITORY_NOT_FOUND": "The selected path is not an inspectable QUORL repository.",
    "NOT_A_REPOSITORY": "The selected path is not an inspectable QUORL repository.",
    "OBJECT_NOT_FOUND": "The requested QUORL record does not exist at this history snapshot.",
}
DEFAULT_SAFE_MESSAGE = "QUORL could not complete this repository read."

# What every navigation page must declare about itself: the inspector draws
# these rows as a derived, newest-first view and says so.
LIST_PROJECTION = {
    "document": "sqlite-history-navigation-page",
    "version": 1,
    "algorithm": "sqlite_history_navigation_page:v1",
    "authority": "derived",
    "epistemic": "derived",
    "authoritative_coverage": False,
    "order": "timestamp_descending",
}

Runner = Callable[..., tuple[int, bytes, bytes]]


class ListCollection:
    """One checked navigation page: an immutable value, equal to another
    page with the same fields."""

    __slots__ = ("items", "projection", "count", "limit", "offset", "returned", "truncated", "next_offset")

    def __init__(self, items: list[dict[str, Any]], projection: dict[str, Any], count: int | None, limit: int,
                 offset: int, returned: int, truncated: bool, next_offset: int | None) -> None:
        for name, value in zip(self.__slots__, (items, projection, count, limit, offset, returned, truncated,
                                                next_offset)):
            object.__setattr__(self, name, value)

    def _fields(self) -> tuple[Any, ...]:
        return tuple(getattr(self, name) for name in self.__slots__)

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError(f"cannot assign to field {name!r}")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"cannot delete field {name!r}")

    def __eq__(self, other: object) -> bool:
        if other.__class__ is not self.__class__:
            return NotImplemented
        return self._fields() == other._fields()

    def __hash__(self) -> int:
        return hash(self._fields())

    def __repr__(self) -> str:
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__slots__)
        return f"ListCollection({fields})"


def _output_too_large() -> CommandError:
    return CommandError("QUORL_OUTPUT_TOO_LARGE",
                        "The QUORL process produced more output than QuorlHub will retain.", 502)


def _is_int(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def _is_count(value: Any) -> bool:
    return _is_int(value) and value >= 0


def default_runner(argv: list[str], *, stdin: Any, stdout: Any, stderr: Any, cwd: str,
                   env: dict[str, str], timeout: float, capture_limit: int) -> tuple[int, bytes, bytes]:
    """Drain both pipes without retaining more than the per-stream capture bound.

    Raises `subprocess.TimeoutExpired` when the deadline passes and the
    output-too-large `CommandError` as soon as a stream passes the bound; in
    both cases, and on any other failure, the child is killed and reaped
    first.
    """
    import selectors
    import subprocess
    import time

    deadline = time.monotonic() + timeout
    process = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=stderr, cwd=cwd, env=env,
                               close_fds=True)
    try:
        buffers: dict[int, bytearray] = {}
        with selectors.DefaultSelector() as selector:
            for pipe in (process.stdout, process.stderr):
                fd = pipe.fileno()
                os.set_blocking(fd, False)
                buffers[fd] = bytearray()
                selector.register(fd, selectors.EVENT_READ)
            while selector.get_map():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise subprocess.TimeoutExpired(argv, timeout)
                for key, _ in selector.select(remaining):
                    fd = key.fd
                    buffer = buffers[fd]
                    # One byte beyond the room left tells "exactly the
                    # bound" apart from "over the bound".
                    want = min(READ_CHUNK_BYTES, capture_limit - len(buffer) + 1)
                    try:
                        chunk = os.read(fd, want)
                    except BlockingIOError:
                        continue
                    if not chunk:
                        selector.unregister(fd)
                        continue
                    buffer += chunk
                    if len(buffer) > capture_limit:
                        raise _output_too_large()
        returncode = process.wait(timeout=max(0.0, deadline - time.monotonic()))
        return (returncode, bytes(buffers[process.stdout.fileno()]),
                bytes(buffers[process.stderr.fileno()]))
    except BaseException:
        process.kill()
        process.wait()
        raise
    finally:
        process.stdout.close()
        process.stderr.close()


def validate_typed_id(value: Any, kinds: str | Iterable[str]) -> str:
    """Return `value` when it is one whole typed ID of one of `kinds`."""
    expected = (kinds,) if isinstance(kinds, str) else tuple(kinds)
    # fullmatch: "$" would also accept one trailing line feed.
    match = ID_PATTERN.fullmatch(value) if isinstance(value, str) else None
    if match is None or match.group("kind") not in expected:
        raise BadRequestError("Expected one complete {} ID.".format(" or ".join(expected)))
    return value


class QuorlClient:
    """Runs QUORL's read commands for one validated repository."""

    def __init__(self, repository: str, binary: str = "quorl", timeout: float = DEFAULT_TIMEOUT_SECONDS,
                 capture_limit: int = DEFAULT_CAPTURE_LIMIT, runner: Runner | None = None) -> None:
        self.repository = self._validate_repository(repository)
        self.binary = self._resolve_binary(binary)
        self.timeout = timeout
        self.capture_limit = capture_limit
        self.runner = runner if runner is not None else default_runner

    @staticmethod
    def _validate_repository(repository: str) -> str:
        if not isinstance(repository, str) or not os.path.isabs(repository):
            raise RepositoryError("REPOSITORY_PATH_NOT_ABSOLUTE", "Choose the repository with an absolute path.", 400)
        root = os.path.normpath(repository)
        try:
            info = os.lstat(root)
        except (OSError, ValueError):
            raise RepositoryError("REPOSITORY_UNAVAILABLE", "The selected repository directory is unavailable.",
                                  400) from None
        if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode):
            raise RepositoryError("REPOSITORY_ROOT_UNSAFE",
                                  "The repository root must be a real local directory, not a symlink.", 400)
        try:
            control = os.lstat(os.path.join(root, ".quorl"))
        except (OSError, ValueError):
            raise RepositoryError("NOT_A_QUORL_REPOSITORY",
                                  "The selected directory does not contain a QUORL repository.", 400) from None
        if stat.S_ISLNK(control.st_mode) or not stat.S_ISDIR(control.st_mode):
            raise RepositoryError("QUORL_CONTROL_PATH_UNSAFE",
                                  "The repository's QUORL control directory is not a real local directory.", 400)
        return root

    @staticmethod
    def _resolve_binary(binary: str) -> str:
        if os.sep not in binary:
            import shutil

            found = shutil.which(binary)
            if found is None:
                raise RepositoryError("QUORL_NOT_INSTALLED", "The QUORL executable could not be found.", 400)
            binary = found
        # A missing file raises the operating system's own error here.
        resolved = os.path.realpath(binary, strict=True)
        info = os.stat(resolved)
        if not stat.S_ISREG(info.st_mode) or not os.access(resolved, os.X_OK):
            raise RepositoryError("QUORL_NOT_EXECUTABLE", "The selected QUORL executable is not a runnable file.",
                                  400)
        return resolved

    # -- running one command -------------------------------------------------

    def _invoke(self, words: list[str], repository: bool, expected: str,
                timeout: float | None = None) -> dict[str, Any]:
        import json
        import subprocess

        argv = [self.binary]
        if repository:
            argv += ["--repository", self.repository]
        argv += words
        if "--json" not in argv:
            argv.append("--json")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        try:
            returncode, out, err = self.runner(
                argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd="/",
                env=env, timeout=timeout if timeout is not None else self.timeout,
                capture_limit=self.capture_limit)
        except subprocess.TimeoutExpired:
            raise CommandError("QUORL_TIMEOUT", "QUORL did not finish this bounded read in time.", 504) from None
        except OSError:
            raise CommandError("QUORL_EXECUTION_FAILED", "The installed QUORL executable could not be started.",
                               502) from None
        if len(out) > self.capture_limit or len(err) > self.capture_limit:
            raise _output_too_large()
        try:
            document = json.loads(out.decode("utf-8", errors="strict"))
        except (UnicodeDecodeError, ValueError, RecursionError):
            raise CommandError("INVALID_MACHINE_OUTPUT", "QUORL returned an invalid machine-readable response.",
                               502) from None
        if not isinstance(document, dict):
            raise CommandError("INVALID_MACHINE_ENVELOPE", "QUORL returned an unexpected machine-response shape.", 502)
        version = document.get("schema_version")
        if not _is_int(version) or version != MACHINE_ENVELOPE_VERSION:
            raise CommandError("UNSUPPORTED_MACHINE_ENVELOPE",
                               "The installed QUORL uses an unsupported machine-response version.", 502)
        if document.get("command") != expected or not isinstance(document.get("ok"), bool):
            raise CommandError("INVALID_MACHINE_ENVELOPE", "QUORL returned an incomplete machine-response envelope.",
                               502)
        if document["ok"] is False:
            error = document.get("error")
            error = error if isinstance(error, dict) else {}
            code = error.get("code") if isinstance(error.get("code"), str) else "QUORL_READ_FAILED"
            details = error.get("details") if isinstance(error.get("details"), dict) else {}
            # The command's own message may name paths: only the fixed text
            # chosen by its code goes on.
            raise CommandError(code, SAFE_MESSAGES.get(code, DEFAULT_SAFE_MESSAGE), 422, details)
        data = document.get("data")
        if returncode != 0 or not isinstance(data, dict):
            raise CommandError("INVALID_MACHINE_SUCCESS", "QUORL returned an inconsistent success response.", 502)
        return data

    # -- installed documents -------------------------------------------------

    def load(self) -> dict[str, Any]:
        return self._invoke(["load"], False, "load")

    def capabilities(self) -> dict[str, Any]:
        return self._invoke(["capabilities"], False, "capabilities")

    # -- exact records -------------------------------------------------------

    def _show(self, words: list[str], expected: str, timeout: float | None = None) -> dict[str, Any]:
        return self._invoke(words, True, expected, timeout)

    @staticmethod
    def _require(ok: bool, code: str, message: str) -> None:
        if not ok:
            raise CommandError(code, message, 502)

    def actor_show(self, actor_id: str, timeout: float | None = None) -> dict[str, Any]:
        validate_typed_id(actor_id, "actor")
        return self._show(["actor", "show", actor_id], "actor.show", timeout)

    def change_show(self, change_id: str) -> dict[str, Any]:
        validate_typed_id(change_id, "change")
        data = self._show(["change", "show", change_id], "change.show")
        self._require(data.get("change_id") == change_id and isinstance(data.get("intent"), str)
                      and isinstance(data.get("status"), str),
                      "INVALID_CHANGE_RESULT", "QUORL returned an incomplete exact Change record.")
        return data

    def run_show(self, run_id: str) -> dict[str, Any]:
        validate_typed_id(run_id, "run")
        data = self._show(["run", "show", run_id], "run.show")
        self._require(data.get("run_id") == run_id and isinstance(data.get("change_id"), str)
                      and isinstance(data.get("status"), str),
                      "INVALID_RUN_RESULT", "QUORL returned an incomplete exact Run record.")
        return data

    def evidence_show(self, evidence_id: str) -> dict[str, Any]:
        validate_typed_id(evidence_id, "evidence")
        data = self._show(["evidence", "show", evidence_id], "evidence.show")
        self._require(data.get("evidence_id") == evidence_id and isinstance(data.get("type"), str)
                      and isinstance(data.get("result"), str),
                      "INVALID_EVIDENCE_RESULT", "QUORL returned an incomplete exact Evidence record.")
        return data

    def operation_show(self, event_id: str) -> dict[str, Any]:
        validate_typed_id(event_id, "event")
        try:
            data = self._show(["operation", "show", event_id], "operation.show")
        except CommandError as error:
            if error.code == "OPERATION_NOT_FOUND":
                raise NotFoundError() from None
            raise
        summary = data.get("summary")
        self._require(isinstance(summary, dict) and summary.get("operation_id") == event_id
                      and isinstance(summary.get("semantic_event_type"), str)
                      and all(isinstance(data.get(key), dict) for key in ("effect", "before", "after")),
                      "INVALID_OPERATION_RESULT", "QUORL returned an incomplete exact Operation record.")
        return data

    def selection_show(self, event_id: str) -> dict[str, Any]:
        validate_typed_id(event_id, "event")
        data = self._show(["selection", "show", event_id], "selection.show")
        self._require(data.get("acceptance_event_id") == event_id and isinstance(data.get("change_id"), str)
                      and isinstance(data.get("selected_candidate_run_id"), str),
                      "INVALID_SELECTION_RESULT", "QUORL returned an incomplete exact Selection record.")
        return data

    def checkpoint_show(self, checkpoint_id: str) -> dict[str, Any]:
        validate_typed_id(checkpoint_id, "checkpoint")
        data = self._show(["checkpoint", "show", checkpoint_id], "checkpoint.show")
        self._require(data.get("checkpoint_id") == checkpoint_id,
                      "INVALID_CHECKPOINT_RESULT", "QUORL returned an incomplete exact Checkpoint record.")
        return data

    # -- navigation pages ----------------------------------------------------

    def change_page(self, limit: int, offset: int) -> ListCollection:
        return self._list_page("change", [], limit, offset)

    def run_page(self, change_id: str | None, limit: int, offset: int) -> ListCollection:
        words = []
        if change_id is not None:
            words = ["--change", validate_typed_id(change_id, "change")]
        return self._list_page("run", words, limit, offset)

    def evidence_page(self, run_id: str, limit: int, offset: int) -> ListCollection:
        return self._list_page("evidence", ["--run", validate_typed_id(run_id, "run")], limit, offset)

    def selection_page(self, limit: int, offset: int) -> ListCollection:
        return self._list_page("selection", [], limit, offset)

    def log_page(self, change_id: str | None, run_id: str | None, limit: int, offset: int) -> ListCollection:
        words = []
        if change_id is not None:
            words += ["--change", validate_typed_id(change_id, "change")]
        if run_id is not None:
            words += ["--run", validate_typed_id(run_id, "run")]
        return self._list_page("event", words, limit, offset)

    def _list_page(self, kind: str, filters: list[str], limit: Any, offset: Any) -> ListCollection:
        if not _is_int(limit) or not 1 <= limit <= 100:
            raise BadRequestError("QUORL Lens pages must contain between 1 and 100 items.")
        if not _is_count(offset):
            raise BadRequestError("The QUORL Lens page offset must be nonnegative.")
        data = self._invoke(["index", "browse", kind, *filters, "--limit", str(limit), "--offset", str(offset)],
                            True, "index.browse")
        projection = data.get("projection")
        if (not isinstance(projection, dict) or data.get("kind") != kind
                or any(not _same_json(projection.get(key, _MISSING), value)
                       for key, value in LIST_PROJECTION.items())):
            raise CommandError("INVALID_LIST_PROJECTION",
                               "QUORL returned an incompatible derived navigation projection.", 502)
        items = data.get("items")
        if not isinstance(items, list) or any(not isinstance(item, dict) or item.get("kind") != kind
                                              for item in items):
            raise CommandError("INVALID_LIST_RESULT", "QUORL returned an invalid paginated collection.", 502)
        page = data.get("page")
        if not isinstance(page, dict):
            raise CommandError("INVALID_LIST_RESULT", "QUORL omitted paginated collection metadata.", 502)
        if not _page_consistent(page, limit, offset, len(items)):
            raise CommandError("INVALID_LIST_RESULT", "QUORL returned inconsistent paginated collection metadata.",
                               502)
        return ListCollection(items=items, projection=projection, count=page["count"], limit=page["limit"],
                              offset=page["offset"], returned=page["returned"], truncated=page["truncated"],
                              next_offset=page["next_offset"])

    # -- integrity -----------------------------------------------------------

    def fsck(self) -> dict[str, Any]:
        """Answer {"healthy": bool, "report": object}; a reported integrity
        failure is an unhealthy result, not an error."""
        try:
            data = self._invoke(["fsck"], True, "fsck", max(self.timeout, FSCK_MINIMUM_TIMEOUT_SECONDS))
        except CommandError as error:
            if error.code != "INTEGRITY_CHECK_FAILED":
                raise
            details = error.details
            if not _is_count(details.get("objects_checked")) or not isinstance(details.get("issues"), list):
                raise CommandError("INVALID_FSCK_RESULT", "QUORL returned an incomplete integrity failure report.",
                                   502) from None
            return {"healthy": False, "report": details}
        checked, valid = data.get("objects_checked"), data.get("valid_objects")
        if (data.get("ok") is not True or not isinstance(data.get("issues"), list) or not _is_count(checked)
                or not _is_count(valid) or valid > checked):
            raise CommandError("INVALID_FSCK_RESULT", "QUORL returned an incomplete integrity result.", 502)
        return {"healthy": True, "report": data}


_MISSING = object()


def _same_json(actual: Any, expected: Any) -> bool:
    """Equality that keeps JSON's types apart (1 is not true, false is not 0)."""
    return type(actual) is type(expected) and actual == expected


def _page_consistent(page: dict[str, Any], limit: int, offset: int, item_count: int) -> bool:
    count, returned = page.get("count", _MISSING), page.get("returned")
    truncated, next_offset = page.get("truncated"), page.get("next_offset", _MISSING)
    if not (_is_int(page.get("limit")) and page["limit"] == limit
            and _is_int(page.get("offset")) and page["offset"] == offset):
        return False
    if not (count is None or _is_count(count)):
        return False
    if not (_is_int(returned) and returned == item_count and returned <= limit):
        return False
    if not isinstance(truncated, bool) or not (next_offset is None or _is_count(next_offset)):
        return False
    if truncated != (next_offset is not None):
        return False
    if next_offset is not None and next_offset != offset + returned:
        return False
    if count is None:
        return not truncated or returned >= 1
    if offset + returned > max(offset, count):
        return False
    if truncated:
        return returned >= 1 and next_offset < count
    return offset >= count or offset + returned >= count
