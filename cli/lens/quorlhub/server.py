"""The inspector's loopback HTTP server: three static files and a read-only API.

Only a page opened from the launch URL can use the API: every API request
carries the launch token in a header, names the exact loopback host and port
and uses a local path. The integrity check, the one request that starts work
of its own, must also come from the page's own origin with an exact, empty
JSON body. Concurrency (16 connections), socket time (10 seconds per read or
write) and response size (6,000,000 bytes) are all bounded, and every
response carries the same set of protective headers and no cross-origin
permission.

The listening socket can be made on its own (listen_loopback) before the
HTTP machinery is loaded: this module imports http.server, and whatever a
request alone needs, on first use, so the start-up can bind and announce the
port first.
"""

from __future__ import annotations

import json
import os
import re
import socket
import sys
import threading

from .errors import QuorlHubError

TYPE_CHECKING = False
if TYPE_CHECKING:
    import urllib.parse
    from collections.abc import Callable
    from typing import Any

TOKEN_HEADER = "X-QuorlHub-Token"
MAX_RESPONSE_BYTES = 6_000_000
MAX_CONCURRENT_REQUESTS = 16
REQUEST_QUEUE_SIZE = 32
REQUEST_SOCKET_TIMEOUT_SECONDS = 10.0
DEFAULT_PAGE_LIMIT = 25
MAX_PAGE_LIMIT = 100
MAX_PAGE_OFFSET = 2**63 - 1
MAX_QUERY_LENGTH = 128
HOST = "127.0.0.1"

CHANGE_ROUTE = re.compile(r"^/api/changes/([^/]+)$")
CHANGE_RUNS_ROUTE = re.compile(r"^/api/changes/([^/]+)/runs$")
CHANGE_EVENTS_ROUTE = re.compile(r"^/api/changes/([^/]+)/events$")
RUN_ROUTE = re.compile(r"^/api/runs/([^/]+)$")
RUN_EVIDENCE_ROUTE = re.compile(r"^/api/runs/([^/]+)/evidence$")
RAW_ROUTE = re.compile(r"^/api/raw/([a-z-]+)/([^/]+)$")

HTML_TYPE = "text/html; charset=utf-8"
JSON_TYPE = "application/json; charset=utf-8"
STATIC_FILES = {
    "/": ("index.html", HTML_TYPE),
    "/index.html": ("index.html", HTML_TYPE),
    "/styles.css": ("styles.css", "text/css; charset=utf-8"),
    "/app.js": ("app.js", "text/javascript; charset=utf-8"),
}

HTML_POLICY = ("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
               "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
               "object-src 'none'")
OTHER_POLICY = "default-src 'none'"

PAGINATION_MESSAGE = "Use one decimal limit from 1 through 100 and one nonnegative decimal offset."
NO_QUERY_MESSAGE = "This local API route accepts no query parameters."
NO_ROUTE_MESSAGE = "That local API route does not exist."
FSCK_NO_DATA_MESSAGE = "The fsck route accepts no request data."
_DIGITS = re.compile(r"[0-9]{1,19}")


def _utc_now() -> str:
    import datetime

    return datetime.datetime.now(datetime.timezone.utc).isoformat().replace("+00:00", "Z")


def _bad_pagination(message: str = PAGINATION_MESSAGE) -> QuorlHubError:
    return QuorlHubError("BAD_PAGINATION", message, 400)


def _bad_request(message: str) -> QuorlHubError:
    return QuorlHubError("BAD_REQUEST", message, 400)


def _pagination(query: str) -> tuple[int, int]:
    """The (limit, offset) of a list query, else the one paging refusal."""
    if query == "":
        return DEFAULT_PAGE_LIMIT, 0
    if len(query) > MAX_QUERY_LENGTH:
        raise _bad_pagination()
    import urllib.parse

    try:
        fields = urllib.parse.parse_qsl(query, keep_blank_values=True, strict_parsing=True, max_num_fields=2,
                                        errors="strict")
    except (ValueError, UnicodeError):
        raise _bad_pagination() from None
    values: dict[str, str] = {}
    for name, value in fields:
        if name not in ("limit", "offset") or name in values:
            raise _bad_pagination()
        if _DIGITS.fullmatch(value) is None:
            raise _bad_pagination()
        values[name] = value
    limit = int(values.get("limit", DEFAULT_PAGE_LIMIT))
    offset = int(values.get("offset", 0))
    if not 1 <= limit <= MAX_PAGE_LIMIT or offset > MAX_PAGE_OFFSET:
        raise _bad_pagination()
    return limit, offset


def _decode_segment(segment: str) -> str:
    """The record identity carried by one path segment."""
    import urllib.parse

    try:
        decoded = urllib.parse.unquote(segment, encoding="utf-8", errors="strict")
    except UnicodeError:
        raise _bad_request("The record identity in this URL is malformed.") from None
    if decoded == "" or "/" in decoded or "%" in decoded:
        raise _bad_request("The record identity in this URL is malformed.")
    return decoded


def _error_body(code: str, message: str) -> bytes:
    body = {
        "error": {"code": code, "message": message},
        "meta": {"observedAt": _utc_now(), "commands": [], "snapshots": [], "classifications": [], "bounds": [],
                 "usage": [], "complete": False, "truncated": False, "crossSnapshot": False},
    }
    return json.dumps(body, ensure_ascii=True, separators=(",", ":")).encode("ascii")


def listen_loopback(port: int) -> socket.socket:
    """A TCP socket bound to the loopback address at `port` (0: a free port
    the system picks) and listening with the server's queue length. The
    address is never marked for reuse: a port another socket holds is
    refused."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        listener.bind((HOST, port))
        listener.listen(REQUEST_QUEUE_SIZE)
    except BaseException:
        listener.close()
        raise
    return listener


class _LoopbackServer:
    """The server's own behaviour, put in front of http.server's threading
    server (see _server_classes): it serves on a socket listen_loopback
    made, at most 16 connections at once, and drops, unanswered, any
    connection beyond them."""

    allow_reuse_address = False
    daemon_threads = True
    request_queue_size = REQUEST_QUEUE_SIZE

    def __init__(self, listener: socket.socket, handler: type) -> None:
        import socketserver

        self.slots = threading.BoundedSemaphore(MAX_CONCURRENT_REQUESTS)
        # The socket is already bound and listening: the base server's own
        # socket, binding and host name lookup are skipped.
        socketserver.BaseServer.__init__(self, listener.getsockname(), handler)
        self.socket = listener
        self.server_name = HOST
        self.server_port = self.server_address[1]

    def get_request(self) -> tuple[Any, Any]:
        connection, address = super().get_request()
        connection.settimeout(REQUEST_SOCKET_TIMEOUT_SECONDS)
        return connection, address

    def process_request(self, request: Any, client_address: Any) -> None:
        if not self.slots.acquire(blocking=False):
            self.shutdown_request(request)
            return
        try:
            thread = threading.Thread(target=self._serve_then_release, args=(request, client_address),
                                      daemon=True)
            thread.start()
        except BaseException:
            self.slots.release()
            self.shutdown_request(request)
            raise

    def _serve_then_release(self, request: Any, client_address: Any) -> None:
        try:
            self.process_request_thread(request, client_address)
        finally:
            self.slots.release()

    def handle_error(self, request: Any, client_address: Any) -> None:
        # A client that went away is no fault of the server. Anything else is
        # named by its type only: a traceback might carry request text.
        kind = sys.exc_info()[0]
        if kind is not None and issubclass(kind, OSError):
            return
        print("QuorlHub request failed: " + (kind.__name__ if kind else "unknown"), file=sys.stderr, flush=True)


_classes: tuple[type, type] | None = None
_classes_lock = threading.Lock()


class _WithoutOptionalLibraries:
    """While it is entered, importing ssl, bz2 or lzma fails unless the
    module is loaded already.

    The HTTP machinery probes for them only to offer what this server never
    uses: http.client, which http.server imports for its message parsing,
    loads ssl (and with it the TLS library) to offer HTTPS client
    connections, and shutil, which http.server imports for its file-serving
    handler, loads bz2 and lzma to offer compressed archives. Both go
    without them when the import fails. The loads cost several milliseconds
    of the machinery's import, which stands between the start-up line and
    the first answer. Leaving restores the module table, so a later import
    of any of them works as usual."""

    MODULES = ("ssl", "bz2", "lzma")

    def __enter__(self) -> None:
        self.blocked = [name for name in self.MODULES if name not in sys.modules]
        for name in self.blocked:
            sys.modules[name] = None  # type: ignore[assignment]

    def __exit__(self, *exc_info: Any) -> None:
        for name in self.blocked:
            if name in sys.modules and sys.modules[name] is None:
                del sys.modules[name]


def _server_classes() -> tuple[type, type]:
    """The server and handler bases: this server's behaviour in front of
    http.server's, made once, on first use."""
    global _classes
    with _classes_lock:
        if _classes is None:
            with _WithoutOptionalLibraries():
                from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

            class QuorlHubHTTPServer(_LoopbackServer, ThreadingHTTPServer):
                pass

            class QuorlHubHandler(_QuorlHubHandler, BaseHTTPRequestHandler):
                pass

            _classes = (QuorlHubHTTPServer, QuorlHubHandler)
        return _classes


def create_server(service: Any, token: str, port: int, static_directory: str | os.PathLike[str],
                  listener: socket.socket | None = None) -> Any:
    """A bound, not yet serving server for `service` behind `token`: on
    `listener` when given (the server then owns it), else on a socket bound
    here to `port`."""
    static_root = os.path.realpath(static_directory, strict=True)
    if listener is None:
        listener = listen_loopback(port)
    server_class, handler_base = _server_classes()

    class Handler(handler_base):
        pass

    Handler.service = service
    Handler.token = token
    Handler.static_root = static_root
    return server_class(listener, Handler)


class _QuorlHubHandler:
    """The request handling, put in front of http.server's request handler
    (see _server_classes), whose parsing, framing and standard replies it
    uses."""

    protocol_version = "HTTP/1.1"
    server_version = "QuorlHub/0.1"
    sys_version = ""

    service: Any = None
    token: str = ""
    static_root: str = "/nonexistent"

    # -- framing -------------------------------------------------------------

    def version_string(self) -> str:
        return self.server_version

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002 - the base class's name
        pass

    def _send(self, status: int, body: bytes, content_type: str, cache_control: str, close: bool = False,
              write_body: bool = True) -> None:
        if close:
            self.close_connection = True
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", cache_control)
            if self.close_connection:
                self.send_header("Connection", "close")
            self.send_header("Content-Security-Policy",
                             HTML_POLICY if content_type.startswith("text/html") else OTHER_POLICY)
            self.send_header("X-Content-Type-Options", "nosniff")
            self.send_header("Referrer-Policy", "no-referrer")
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Resource-Policy", "same-origin")
            self.send_header("Permissions-Policy", "camera=(), microphone=(), geolocation=()")
            self.end_headers()
            if write_body:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            # The client went away; nothing is left to tell it.
            self.close_connection = True

    def _error(self, status: int, code: str, message: str, write_body: bool = True) -> None:
        # A refused request may still have an unread or ambiguously framed
        # body: the connection ends with the answer.
        self._send(status, _error_body(code, message), JSON_TYPE, "no-store", close=True, write_body=write_body)

    def _fail(self, error: QuorlHubError) -> None:
        self._error(error.status, error.code, error.message)

    def send_error(self, code: int, message: str | None = None, explain: str | None = None) -> None:
        # The standard reply to malformed requests and unknown methods, with
        # this server's header set.
        import html

        try:
            short, long = self.responses[code]
        except KeyError:
            short, long = "???", "???"
        body = (self.error_message_format % {
            "code": code, "message": html.escape(message or short, quote=False),
            "explain": html.escape(explain or long, quote=False)}).encode("utf-8", "replace")
        self._send(code, body, self.error_content_type, "no-store", close=True,
                   write_body=self.command != "HEAD" and code >= 200 and code not in (204, 304))

    # -- checks shared by every method ---------------------------------------

    def _check_host(self) -> None:
        hosts = self.headers.get_all("Host") or []
        if len(hosts) != 1 or hosts[0] != f"{HOST}:{self.server.server_address[1]}":
            raise QuorlHubError("BAD_HOST", "Use the exact local launch URL.", 421)

    def _check_target(self) -> urllib.parse.SplitResult:
        import urllib.parse

        # The target as the client wrote it: the base class folds a leading
        # "//" into "/", which would hide an authority.
        words = self.requestline.split()
        target = words[1] if len(words) == 3 else self.path
        refused = _bad_request("Use a local path without an authority or fragment.")
        if not target.startswith("/") or not target.isascii() or "#" in target:
            raise refused
        if any(ord(ch) < 32 or ord(ch) == 127 for ch in target):
            raise refused
        try:
            parts = urllib.parse.urlsplit(target)
        except ValueError:
            raise refused from None
        if parts.scheme or parts.netloc or parts.fragment:
            raise refused
        return parts

    def _authorized(self) -> bool:
        values = self.headers.get_all(TOKEN_HEADER) or []
        if len(values) != 1:
            return False
        value = values[0]
        if not value or not value.isascii():
            return False
        # A constant-time comparison without hmac, whose import loads
        # hashlib and the TLS library behind it, a few milliseconds before
        # the first API answer: this is the comparison hmac.compare_digest
        # itself falls back on, and it gives the same answer.
        from _operator import _compare_digest

        return _compare_digest(value.encode("ascii"), self.token.encode("ascii"))

    def _require_token(self) -> None:
        if not self._authorized():
            raise QuorlHubError("UNAUTHORIZED", "The launch token is missing or invalid.", 401)

    # -- methods -------------------------------------------------------------

    def do_GET(self) -> None:  # noqa: N802 - the base class's naming
        try:
            self._check_host()
            parts = self._check_target()
            lengths = self.headers.get_all("Content-Length") or []
            if self.headers.get_all("Transfer-Encoding") or not (
                    not lengths or (len(lengths) == 1 and lengths[0] == "0")):
                raise _bad_request("GET requests must not contain a body.")
            if parts.path.startswith("/api/"):
                self._require_token()
                self._call(self._dispatch_get(parts.path, parts.query))
            else:
                self._serve_static(parts.path)
        except QuorlHubError as error:
            self._fail(error)

    def _dispatch_get(self, path: str, query: str) -> Callable[[], Any]:
        service = self.service
        if path == "/api/bootstrap":
            if query:
                raise _bad_pagination(NO_QUERY_MESSAGE)
            return service.bootstrap
        top = {"/api/changes": service.changes, "/api/selections": service.selections,
               "/api/events": service.events}.get(path)
        if top is not None:
            limit, offset = _pagination(query)
            return lambda: top(limit, offset)
        for route, view in ((CHANGE_RUNS_ROUTE, service.change_runs), (CHANGE_EVENTS_ROUTE, service.change_events),
                            (RUN_EVIDENCE_ROUTE, service.run_evidence)):
            match = route.fullmatch(path)
            if match:
                limit, offset = _pagination(query)
                identity = _decode_segment(match.group(1))
                return lambda view=view: view(identity, limit, offset)
        if query:
            raise _bad_pagination(NO_QUERY_MESSAGE)
        for route, view in ((CHANGE_ROUTE, service.change), (RUN_ROUTE, service.run)):
            match = route.fullmatch(path)
            if match:
                identity = _decode_segment(match.group(1))
                return lambda view=view: view(identity)
        match = RAW_ROUTE.fullmatch(path)
        if match:
            kind, identity = match.group(1), _decode_segment(match.group(2))
            return lambda: service.raw(kind, identity)
        raise QuorlHubError("NOT_FOUND", NO_ROUTE_MESSAGE, 404)

    def do_POST(self) -> None:  # noqa: N802
        try:
            self._check_host()
            parts = self._check_target()
            self._require_token()
            if parts.path != "/api/fsck":
                raise QuorlHubError("NOT_FOUND", NO_ROUTE_MESSAGE, 404)
            if parts.query:
                raise _bad_pagination(NO_QUERY_MESSAGE)
            port = self.server.server_address[1]
            origins = self.headers.get_all("Origin") or []
            sites = self.headers.get_all("Sec-Fetch-Site") or []
            if origins != [f"http://{HOST}:{port}"] or sites != ["same-origin"]:
                raise QuorlHubError("CROSS_ORIGIN_REQUEST", "The fsck request must come from this QUORL Lens page.",
                                    403)
            if self.headers.get_all("Transfer-Encoding"):
                raise _bad_request("Transfer-encoded request bodies are not accepted.")
            types = self.headers.get_all("Content-Type") or []
            if len(types) != 1 or types[0].split(";", 1)[0].strip().lower() != "application/json":
                raise QuorlHubError("UNSUPPORTED_MEDIA_TYPE", "The fsck route accepts only JSON.", 415)
            lengths = self.headers.get_all("Content-Length") or []
            if lengths and (len(lengths) != 1 or lengths[0] not in ("0", "2")):
                raise _bad_request(FSCK_NO_DATA_MESSAGE)
            if lengths == ["2"]:
                try:
                    body = self.rfile.read(2)
                except TimeoutError:
                    raise QuorlHubError("REQUEST_TIMEOUT", "The request body was not received in time.",
                                        408) from None
                except OSError:
                    raise _bad_request("The request body could not be read.") from None
                if body != b"{}":
                    raise _bad_request(FSCK_NO_DATA_MESSAGE)
            self._call(self.service.integrity_check)
        except QuorlHubError as error:
            self._fail(error)

    def do_OPTIONS(self) -> None:  # noqa: N802
        self._error(405, "METHOD_NOT_ALLOWED", "Cross-origin requests are not enabled.")

    def do_HEAD(self) -> None:  # noqa: N802
        self._error(405, "METHOD_NOT_ALLOWED", "Use GET for local resources.", write_body=False)

    # -- answers -------------------------------------------------------------

    def _call(self, view: Callable[[], Any]) -> None:
        try:
            payload = view()
        except QuorlHubError as error:
            self._fail(error)
            return
        except Exception as error:  # noqa: BLE001 - every other fault is one fixed answer
            print("QuorlHub request failed: " + type(error).__name__, file=sys.stderr, flush=True)
            self._error(500, "INTERNAL_ERROR", "QuorlHub could not finish this local read.")
            return
        body = json.dumps(payload, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        if len(body) > MAX_RESPONSE_BYTES:
            self._error(507, "RESPONSE_TOO_LARGE", "This view exceeds QuorlHub's local response bound.")
            return
        self._send(200, body, JSON_TYPE, "no-store")

    def _serve_static(self, path: str) -> None:
        entry = STATIC_FILES.get(path)
        if entry is None:
            raise QuorlHubError("NOT_FOUND", "That local resource does not exist.", 404)
        name, content_type = entry
        try:
            with open(os.path.join(self.static_root, name), "rb") as asset:
                body = asset.read()
        except OSError:
            raise QuorlHubError("STATIC_ASSET_UNAVAILABLE", "A QuorlHub interface asset is unavailable.",
                                500) from None
        self._send(200, body, content_type, "no-store" if name == "index.html" else "private, max-age=3600")

