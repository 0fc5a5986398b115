"""Start-up of the inspector: the module whose `main` the bootstrap runs.

It reads the options `quorl lens` passed, builds the command client, the view
service and the loopback server, draws the launch token, prints exactly one
start-up line on standard output, asks the browser opener to show the page,
serves until interrupted (Ctrl-C, SIGTERM or SIGHUP) and removes its private
runtime directory on the way out.

The launch token lives only in memory, in the start-up line (standard output
belongs to the caller) and in `launch.html`, a private file in the private
runtime directory that forwards to the tokenized URL. The opener receives the
file's URL, so the token never appears in any process's arguments or
environment.

The start-up line is printed as soon as the answer it gives is true: the
options read, the repository and the executable checked, the loopback port
bound and listening. Only then are the HTTP machinery and the view service
loaded; a browser that connects meanwhile waits in the listening queue.
"""

from __future__ import annotations

import base64
import json
import os
import signal
import sys
import threading
import unicodedata

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from typing import Any

HOST = "127.0.0.1"
LAUNCH_PAGE = "launch.html"
SERVE_POLL_SECONDS = 0.25
TOKEN_BYTES = 32
VALUE_OPTIONS = ("--repository", "--quorl", "--port", "--open-command")
FLAG_OPTIONS = ("--human", "--no-open")


def _write_line(stream: Any, line: str) -> None:
    stream.write(line + "\n")
    stream.flush()


def _compact(document: dict[str, Any]) -> str:
    return json.dumps(document, ensure_ascii=True, separators=(",", ":"))


def _emit_error(human: bool, code: str, message: str) -> None:
    if human:
        _write_line(sys.stderr, f"error [{code}]: {message}")
    else:
        _write_line(sys.stdout, _compact({"schema_version": 1, "command": "lens", "ok": False,
                                          "error": {"code": code, "message": message, "details": {}}}))


def _path_record(path: str | os.PathLike[str]) -> dict[str, str]:
    """The path as exact bytes and as a display text that is always printable."""
    raw = os.fsencode(path)
    try:
        display = raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError:
        display = ""
    if not display or any(unicodedata.category(ch).startswith("C") for ch in display):
        chunks = []
        for byte in raw:
            if byte == 0x5C:
                chunks.append("\\\\")
            elif byte == 0x2F or 0x20 <= byte <= 0x7E:
                chunks.append(chr(byte))
            else:
                chunks.append(f"\\x{byte:02x}")
        display = "".join(chunks)
    return {"display": display, "bytes_base64": base64.b64encode(raw).decode("ascii")}


def _emit_startup(human: bool, root: str, port: int, url: str, open_browser: bool) -> None:
    if human:
        _write_line(sys.stdout, f"QUORL Lens | url={url} | repository={_path_record(root)['display']}"
                                f" | host={HOST} | port={port} | read_only=true | stop=Ctrl-C")
    else:
        _write_line(sys.stdout, _compact({
            "schema_version": 1, "command": "lens", "ok": True,
            "data": {"url": url, "repository_root": _path_record(root), "host": HOST, "port": port,
                     "read_only": True, "browser_open_requested": open_browser}}))


def _write_launch_page(runtime_root: str, url: str) -> str:
    """Write the private page that forwards to `url`; answer its file URL."""
    import html
    from pathlib import Path

    target = html.escape(url, quote=True)
    text = ("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"referrer\" content=\"no-referrer\">"
            f"<meta http-equiv=\"refresh\" content=\"0;url={target}\">"
            "<title>QUORL Lens</title></head>"
            f"<body><p><a href=\"{target}\">Open QUORL Lens</a></p></body></html>\n")
    path = Path(runtime_root, LAUNCH_PAGE)
    # Created new and private: a file planted under this name is never
    # trusted or followed.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        handle.write(text)
    return path.as_uri()


def _open_browser(opener: str | None, url: str, runtime_root: str) -> None:
    import subprocess

    if opener is None:
        _write_line(sys.stderr, "QUORL Lens could not find the platform browser opener; open the printed URL manually.")
        return
    try:
        page = _write_launch_page(runtime_root, url)
        subprocess.Popen([opener, page], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, cwd="/", close_fds=True, start_new_session=True)
    except (OSError, ValueError, subprocess.SubprocessError):
        _write_line(sys.stderr, "QUORL Lens could not open a browser; open the printed URL manually.")


def _parser() -> argparse.ArgumentParser:
    import argparse

    parser = argparse.ArgumentParser(prog="quorl lens", add_help=False, allow_abbrev=False)
    parser.add_argument("--repository", required=True)
    parser.add_argument("--quorl", required=True)
    parser.add_argument("--port", required=True, type=int)
    parser.add_argument("--human", action="store_true")
    parser.add_argument("--no-open", action="store_true")
    parser.add_argument("--open-command")
    return parser


def _options(argv: list[str] | None) -> Any:
    """The options, read directly when they come in the one form the command
    line writes: each of the options below at most once, every value its own
    word not starting with "-", the port plain decimal digits. Any other form
    (an unknown, repeated or abbreviated option, `--name=value`, a missing
    value, a port such as "-1") goes to the full parser, which answers exactly
    as it does for every form."""
    words = sys.argv[1:] if argv is None else argv
    found: dict[str, Any] = {}
    at = 0
    while at < len(words):
        word = words[at]
        if word in found:
            return _parser().parse_args(argv)
        if word in FLAG_OPTIONS:
            found[word] = True
            at += 1
        elif word in VALUE_OPTIONS and at + 1 < len(words) and not words[at + 1].startswith("-"):
            found[word] = words[at + 1]
            at += 2
        else:
            return _parser().parse_args(argv)
    port = found.get("--port")
    if ("--repository" not in found or "--quorl" not in found or port is None
            or not (port.isascii() and port.isdigit())):
        return _parser().parse_args(argv)
    from types import SimpleNamespace

    return SimpleNamespace(repository=found["--repository"], quorl=found["--quorl"], port=int(port),
                           human="--human" in found, no_open="--no-open" in found,
                           open_command=found.get("--open-command"))


def _new_token() -> str:
    """A fresh launch token: 32 random bytes from the system's source in
    URL-safe base64 without padding, so it needs no escaping in a URL."""
    return base64.urlsafe_b64encode(os.urandom(TOKEN_BYTES)).rstrip(b"=").decode("ascii")


def _remove_runtime(runtime_root: str) -> None:
    import shutil

    failed = []

    def note(function: Any, path: str, exc_info: Any) -> None:
        if not isinstance(exc_info[1], FileNotFoundError):
            failed.append(path)

    shutil.rmtree(runtime_root, onerror=note)
    if failed:
        _write_line(sys.stderr, "QUORL Lens could not remove its private temporary runtime.")


def main(argv: list[str] | None = None) -> int:
    runtime_root = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    listener = None
    server = None
    serving = False
    previous: dict[int, Any] = {}
    status = 1

    def stop(signum: int, frame: Any) -> None:
        # While serving, the loop is asked to end between two polls: an
        # exception raised into the middle of accepting a connection could be
        # lost there. Before that, the start-up is simply interrupted.
        if serving and server is not None:
            threading.Thread(target=server.shutdown, daemon=True).start()
        else:
            raise KeyboardInterrupt

    if threading.current_thread() is threading.main_thread():
        # Ctrl-C, a terminal hang-up and a polite kill all end the run the
        # same way: the server closes and the runtime directory goes.
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            previous[signum] = signal.signal(signum, stop)
    try:
        if sys.version_info < (3, 11):
            _emit_error(False, "LENS_PYTHON_UNAVAILABLE", "QUORL Lens requires Python 3.11 or newer.")
            return 1
        options = _options(argv)
        if not 0 <= options.port <= 65535:
            _emit_error(options.human, "LENS_INVALID_PORT", "The Lens port must be between 0 and 65535.")
            return 1
        from .errors import QuorlHubError
        from .quorl import QuorlClient
        from .server import listen_loopback
        try:
            client = QuorlClient(options.repository, options.quorl, timeout=15)
            web_root = os.path.realpath(os.path.join(runtime_root, "web"), strict=True)
            listener = listen_loopback(options.port)
        except QuorlHubError:
            _emit_error(options.human, "LENS_REPOSITORY_UNAVAILABLE",
                        "QUORL Lens could not inspect the selected repository.")
            return 1
        except OSError:
            _emit_error(options.human, "LENS_BIND_FAILED", "QUORL Lens could not bind the requested loopback port.")
            return 1
        token = _new_token()
        port = listener.getsockname()[1]
        # The token's alphabet is URL-safe: it goes into the URL unescaped.
        url = f"http://{HOST}:{port}/#token={token}"
        _emit_startup(options.human, client.repository, port, url, not options.no_open)
        if not options.no_open:
            _open_browser(options.open_command, url, runtime_root)
        try:
            from .server import create_server
            from .service import QuorlHubService

            server = create_server(QuorlHubService(client), token, port, web_root, listener)
            listener = None
            serving = True
            server.serve_forever(poll_interval=SERVE_POLL_SECONDS)
            status = 0
        except OSError:
            _write_line(sys.stderr, "QUORL Lens stopped after a local server error.")
            status = 1
        return status
    except KeyboardInterrupt:
        return 0
    finally:
        serving = False
        if server is not None:
            server.server_close()
        if listener is not None:
            listener.close()
        _remove_runtime(runtime_root)
        for signum, handler in previous.items():
            signal.signal(signum, handler)


if __name__ == "__main__":
    raise SystemExit(main())
