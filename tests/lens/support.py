"""Shared helpers of the Lens tests: the package on the import path, the
runtime layout the launcher writes, fake programs and raw HTTP exchanges."""

from __future__ import annotations

import http.client
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("QUORL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
LENS_DIR = SOURCE_DIR / "cli" / "lens"
OUTPUT_DIR = Path(os.environ.get("QUORL_LENS_TEST_OUTPUT", tempfile.gettempdir()))
QZ = os.environ.get("QUORL_QZ")

if str(LENS_DIR) not in sys.path:
    sys.path.insert(0, str(LENS_DIR))

# The program text the launcher hands the interpreter, byte for byte.
BOOTSTRAP = (
    "import sys\n"
    "sys.dont_write_bytecode=True\n"
    "runtime_root=sys.argv.pop(1)\n"
    "sys.path.insert(0,runtime_root)\n"
    "try:\n"
    " from quorlhub.launcher import main\n"
    " status=main()\n"
    "finally:\n"
    " import shutil;shutil.rmtree(runtime_root,ignore_errors=True)\n"
    "raise SystemExit(status)\n"
)
assert len(BOOTSTRAP.encode()) == 253

RUNTIME_FILES = (
    "quorlhub/__init__.py",
    "quorlhub/errors.py",
    "quorlhub/launcher.py",
    "quorlhub/server.py",
    "quorlhub/service.py",
    "quorlhub/quorl.py",
    "web/index.html",
    "web/styles.css",
    "web/app.js",
)


def lay_out_runtime(parent: str | None = None) -> Path:
    """A private runtime directory holding the sources, as the launcher
    writes it (with an empty bytecode directory: none carried)."""
    root = Path(tempfile.mkdtemp(prefix="quorl-lens-test-", dir=parent))
    os.chmod(root, 0o700)
    for sub in ("quorlhub", "quorlhub/__pycache__", "web"):
        (root / sub).mkdir(mode=0o700)
    for relative in RUNTIME_FILES:
        fd = os.open(root / relative, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as handle:
            handle.write((LENS_DIR / relative).read_bytes())
    return root


def write_script(path: Path, body: str) -> Path:
    path.write_text(f"#!{sys.executable}\n" + textwrap.dedent(body))
    path.chmod(0o700)
    return path


def make_repository(parent: Path, name: str = "repo") -> Path:
    root = parent / name
    (root / ".quorl").mkdir(parents=True)
    return root


class Inspector:
    """One inspector process started through the bootstrap."""

    def __init__(self, repository: Path, quorl: str, *extra: str, runtime: Path | None = None,
                 env: dict[str, str] | None = None) -> None:
        self.runtime = runtime or lay_out_runtime()
        argv = [sys.executable, "-I", "-S", "-B", "-c", BOOTSTRAP, str(self.runtime), "--repository", str(repository),
                "--quorl", quorl, *extra]
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd="/", env=env)
        self.line = self.process.stdout.readline().decode()

    @property
    def startup(self) -> dict:
        return json.loads(self.line)

    def wait_serving(self) -> None:
        """Return once the serve loop answers, so start-up has finished."""
        port = json.loads(self.line)["data"]["port"] if self.line.startswith("{") else int(
            self.line.split("| port=")[1].split(" ")[0])
        raw_exchange(port, build_request("GET", "/styles.css", port))

    def stop(self, signum: int, timeout: float = 10) -> tuple[int, str, str]:
        self.process.send_signal(signum)
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out.decode(), err.decode()

    def wait(self, timeout: float = 10) -> tuple[int, str, str]:
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, self.line + out.decode(), err.decode()

    def kill(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        shutil.rmtree(self.runtime, ignore_errors=True)


def raw_exchange(port: int, request: bytes, timeout: float = 10) -> http.client.HTTPResponse:
    """Send `request` as written and parse the one response."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        sock.sendall(request)
        response = http.client.HTTPResponse(sock, method=request.split(b" ", 1)[0].decode())
        response.begin()
        response.body = response.read()
        return response
    finally:
        sock.close()


def build_request(method: str, target: str, port: int, headers: list[tuple[str, str]] | None = None,
                  body: bytes = b"", host: str | None = "default") -> bytes:
    lines = [f"{method} {target} HTTP/1.1"]
    if host == "default":
        lines.append(f"Host: 127.0.0.1:{port}")
    elif host is not None:
        lines.append(f"Host: {host}")
    for name, value in headers or []:
        lines.append(f"{name}: {value}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def wait_until(predicate, timeout: float = 5.0, step: float = 0.01) -> bool:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def mode_of(path: Path) -> int:
    return stat.S_IMODE(os.lstat(path).st_mode)


def qz(root: Path, *args: str) -> dict:
    """Run the built program in `root` and answer its success data."""
    result = subprocess.run([QZ, *args], cwd=root, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    document = json.loads(result.stdout)
    if result.returncode != 0 or not document.get("ok"):
        raise AssertionError(f"qz {' '.join(args)} failed: {result.stdout!r} {result.stderr!r}")
    return document["data"]


def scratch_repository(parent: Path, intent: str = "Teach the parser new tricks") -> dict[str, str]:
    """A repository with one accepted Change (a Candidate Run with Evidence)
    and one open Change; answers the root and the IDs."""
    root = parent / "scratch"
    root.mkdir()
    qz(parent, "init", str(root), "--idempotency-key", "repo")
    actor = qz(root, "actor", "register", "--type", "agent", "--name", "bot", "--idempotency-key", "a")["actor_id"]
    (root / "main.c").write_text("int main() { return 0; }\n")
    base = qz(root, "checkpoint", "create", "--idempotency-key", "base")["checkpoint_id"]
    change = qz(root, "change", "create", "--actor", actor, "--intent", intent, "--idempotency-key", "c")["change_id"]
    run = qz(root, "run", "start", "--change", change, "--actor", actor, "--base-checkpoint", base,
             "--idempotency-key", "r")["run_id"]
    (root / "main.c").write_text("int main() { return 1; }\n")
    result = qz(root, "checkpoint", "create", "--parent", base, "--idempotency-key", "result")["checkpoint_id"]
    evidence = qz(root, "evidence", "attach", "--actor", actor, "--run", run, "--checkpoint", result, "--type",
                  "test", "--result", "pass", "--idempotency-key", "e")["evidence"]["evidence_id"]
    qz(root, "run", "complete", run, "--checkpoint", result, "--candidate", "--idempotency-key", "done")
    selection_event = qz(root, "change", "accept", change, "--candidate", run, "--actor", actor,
                         "--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded",
                         "--rationales-not-recorded", "--idempotency-key", "accept")["operation_id"]
    open_change = qz(root, "change", "create", "--actor", actor, "--intent", "Second thoughts",
                     "--idempotency-key", "c2")["change_id"]
    return {"root": str(root), "actor": actor, "base": base, "result": result, "change": change, "run": run,
            "evidence": evidence, "selection_event": selection_event, "open_change": open_change}


def listening_addresses(port: int) -> set[str]:
    """The local addresses with a listening TCP socket on `port`."""
    found = set()
    for table, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except FileNotFoundError:
            continue
        for line in lines:
            fields = line.split()
            address, hex_port = fields[1].split(":")
            if int(hex_port, 16) == port and fields[3] == "0A":
                found.add(address if width == 32 else socket.inet_ntoa(bytes.fromhex(address)[::-1]))
    return found
