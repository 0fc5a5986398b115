"""The HTTP server over a real loopback socket, with a recording fake service."""

from __future__ import annotations

import json
import socket
import threading
import unittest

import support
from support import build_request, raw_exchange, wait_until

from quorlhub.errors import BadRequestError, CommandError
from quorlhub.server import MAX_RESPONSE_BYTES, create_server
from quorlhub.service import QuorlHubService

TOKEN = "t0ken-abc_DEF"
CHANGE_ID = "change:v1:b3:" + "a" * 64
HEADER_ORDER = ["Server", "Date", "Content-Type", "Content-Length", "Cache-Control", "Connection",
                "Content-Security-Policy", "X-Content-Type-Options", "Referrer-Policy", "Cross-Origin-Opener-Policy",
                "Cross-Origin-Resource-Policy", "Permissions-Policy"]
HTML_POLICY = ("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
               "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'")


class FakeService:
    """Records each view called; answers a small payload."""

    def __init__(self) -> None:
        self.calls = []
        self.gate: threading.Event | None = None
        self.entered = 0
        self.lock = threading.Lock()

    def _answer(self, name, *args):
        with self.lock:
            self.calls.append((name, *args))
            self.entered += 1
        if self.gate is not None:
            self.gate.wait(10)
        return {"view": name, "args": list(args), "text": "caf\u00e9"}

    def __getattr__(self, name):
        if name in ("bootstrap", "changes", "selections", "events", "change", "change_runs", "change_events", "run",
                    "run_evidence", "integrity_check", "raw"):
            return lambda *args: self._answer(name, *args)
        raise AttributeError(name)


class ServerCase(unittest.TestCase):
    def setUp(self) -> None:
        self.runtime = support.lay_out_runtime()
        self.service = FakeService()
        self.server = create_server(self.service, TOKEN, 0, self.runtime / "web")
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()

    def tearDown(self) -> None:
        if self.service.gate is not None:
            self.service.gate.set()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(5)
        import shutil
        shutil.rmtree(self.runtime, ignore_errors=True)

    def get(self, target, headers=None, token=True, **keywords):
        headers = list(headers or [])
        if token:
            headers.append(("X-QuorlHub-Token", TOKEN))
        return raw_exchange(self.port, build_request("GET", target, self.port, headers, **keywords))

    def post_fsck(self, headers=None, body=b"{}", target="/api/fsck", token=True):
        base = {"Origin": f"http://127.0.0.1:{self.port}", "Sec-Fetch-Site": "same-origin",
                "Content-Type": "application/json; charset=utf-8", "Content-Length": str(len(body))}
        base.update(headers or {})
        pairs = [(k, v) for k, v in base.items() if v is not None]
        if token:
            pairs.append(("X-QuorlHub-Token", TOKEN))
        return raw_exchange(self.port, build_request("POST", target, self.port, pairs) + body)

    def assert_header_set(self, response, html=False) -> None:
        names = [name for name, _ in response.getheaders()]
        expected = [name for name in HEADER_ORDER if name != "Connection" or "Connection" in names]
        self.assertEqual(names, expected)
        self.assertFalse([n for n in names if n.lower().startswith("access-control-")])
        self.assertEqual(response.getheader("Server"), "QuorlHub/0.1")
        if response._method != "HEAD":
            self.assertEqual(response.getheader("Content-Length"), str(len(response.body)))
        self.assertEqual(response.getheader("Content-Security-Policy"), HTML_POLICY if html else "default-src 'none'")
        self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")
        self.assertEqual(response.getheader("Referrer-Policy"), "no-referrer")
        self.assertEqual(response.getheader("Cross-Origin-Opener-Policy"), "same-origin")
        self.assertEqual(response.getheader("Cross-Origin-Resource-Policy"), "same-origin")
        self.assertEqual(response.getheader("Permissions-Policy"), "camera=(), microphone=(), geolocation=()")


class RefusalTest(ServerCase):
    def test_every_refusal(self) -> None:
        port_host = lambda: f"127.0.0.1:{self.port}"  # noqa: E731
        cases = [
            ("localhost host", lambda: self.get("/api/changes", host=f"localhost:{self.port}"), 421, "BAD_HOST",
             "Use the exact local launch URL."),
            ("two hosts", lambda: self.get("/api/changes", [("Host", port_host())]), 421, "BAD_HOST", None),
            ("no host", lambda: self.get("/api/changes", host=None), 421, "BAD_HOST", None),
            ("wrong port", lambda: self.get("/api/changes", host="127.0.0.1:1"), 421, "BAD_HOST", None),
            ("absolute target", lambda: self.get(f"http://{port_host()}/api/changes"), 400, "BAD_REQUEST",
             "Use a local path without an authority or fragment."),
            ("authority", lambda: self.get("//evil/api/changes"), 400, "BAD_REQUEST", None),
            ("fragment", lambda: self.get("/api/changes#x"), 400, "BAD_REQUEST", None),
            ("non-ascii", lambda: self.get("/api/changes\u00e9"), 400, "BAD_REQUEST", None),
            ("control", lambda: self.get("/api/changes\x7f"), 400, "BAD_REQUEST", None),
            ("get with body", lambda: self.get("/api/changes", [("Content-Length", "2")], body=b"{}"), 400,
             "BAD_REQUEST", "GET requests must not contain a body."),
            ("get chunked", lambda: self.get("/api/changes", [("Transfer-Encoding", "chunked")], body=b"0\r\n\r\n"),
             400, "BAD_REQUEST", "GET requests must not contain a body."),
            ("no token", lambda: self.get("/api/changes", token=False), 401, "UNAUTHORIZED",
             "The launch token is missing or invalid."),
            ("wrong token", lambda: self.get("/api/changes", [("X-QuorlHub-Token", "x")], token=False), 401,
             "UNAUTHORIZED", None),
            ("token twice, both right", lambda: self.get("/api/changes", [("X-QuorlHub-Token", TOKEN)]), 401,
             "UNAUTHORIZED", None),
            ("empty token", lambda: self.get("/api/changes", [("X-QuorlHub-Token", "")], token=False), 401,
             "UNAUTHORIZED", None),
            ("limit 101", lambda: self.get("/api/changes?limit=101"), 400, "BAD_PAGINATION",
             "Use one decimal limit from 1 through 100 and one nonnegative decimal offset."),
            ("limit 0", lambda: self.get("/api/changes?limit=0"), 400, "BAD_PAGINATION", None),
            ("limit twice", lambda: self.get("/api/changes?limit=1&limit=2"), 400, "BAD_PAGINATION", None),
            ("other field", lambda: self.get("/api/changes?page=1"), 400, "BAD_PAGINATION", None),
            ("signed", lambda: self.get("/api/changes?limit=+5"), 400, "BAD_PAGINATION", None),
            ("129 characters", lambda: self.get("/api/changes?offset=" + "0" * 122), 400, "BAD_PAGINATION", None),
            ("offset 2^63", lambda: self.get("/api/events?offset=9223372036854775808"), 400, "BAD_PAGINATION", None),
            ("nested list paging", lambda: self.get(f"/api/changes/{CHANGE_ID}/runs?limit=x"), 400,
             "BAD_PAGINATION", None),
            ("bootstrap query", lambda: self.get("/api/bootstrap?x"), 400, "BAD_PAGINATION",
             "This local API route accepts no query parameters."),
            ("unknown route with query", lambda: self.get("/api/nothing?limit=1"), 400, "BAD_PAGINATION",
             "This local API route accepts no query parameters."),
            ("exact record with query", lambda: self.get(f"/api/changes/{CHANGE_ID}?limit=1"), 400,
             "BAD_PAGINATION", None),
            ("unknown route", lambda: self.get("/api/nothing"), 404, "NOT_FOUND", "That local API route does not exist."),
            ("unknown static", lambda: self.get("/favicon.ico", token=False), 404, "NOT_FOUND",
             "That local resource does not exist."),
            ("encoded slash", lambda: self.get("/api/changes/a%2Fb"), 400, "BAD_REQUEST",
             "The record identity in this URL is malformed."),
            ("invalid utf-8", lambda: self.get("/api/changes/%ff%fe"), 400, "BAD_REQUEST",
             "The record identity in this URL is malformed."),
            ("encoded percent", lambda: self.get("/api/changes/%25"), 400, "BAD_REQUEST", None),
            ("fsck from elsewhere", lambda: self.post_fsck({"Origin": "http://evil.example"}), 403,
             "CROSS_ORIGIN_REQUEST", "The fsck request must come from this QUORL Lens page."),
            ("fsck cross site", lambda: self.post_fsck({"Sec-Fetch-Site": "cross-site"}), 403,
             "CROSS_ORIGIN_REQUEST", None),
            ("fsck without origin", lambda: self.post_fsck({"Origin": None}), 403, "CROSS_ORIGIN_REQUEST", None),
            ("fsck plain text", lambda: self.post_fsck({"Content-Type": "text/plain"}), 415,
             "UNSUPPORTED_MEDIA_TYPE", "The fsck route accepts only JSON."),
            ("fsck length 3", lambda: self.post_fsck(body=b"{} "), 400, "BAD_REQUEST",
             "The fsck route accepts no request data."),
            ("fsck other body", lambda: self.post_fsck(body=b"[]"), 400, "BAD_REQUEST",
             "The fsck route accepts no request data."),
            ("fsck chunked", lambda: self.post_fsck({"Transfer-Encoding": "chunked", "Content-Length": None},
                                                    body=b"0\r\n\r\n"), 400, "BAD_REQUEST",
             "Transfer-encoded request bodies are not accepted."),
            ("fsck query", lambda: self.post_fsck(target="/api/fsck?x=1"), 400, "BAD_PAGINATION",
             "This local API route accepts no query parameters."),
            ("post elsewhere", lambda: self.post_fsck(target="/api/changes"), 404, "NOT_FOUND",
             "That local API route does not exist."),
            ("fsck without token", lambda: self.post_fsck(token=False), 401, "UNAUTHORIZED", None),
            ("fsck bad host", lambda: raw_exchange(self.port, build_request("POST", "/api/fsck", self.port,
                                                                            host="localhost")), 421, "BAD_HOST", None),
            ("options", lambda: raw_exchange(self.port, build_request("OPTIONS", "/api/changes", self.port)), 405,
             "METHOD_NOT_ALLOWED", "Cross-origin requests are not enabled."),
        ]
        for name, send, status, code, message in cases:
            with self.subTest(name):
                response = send()
                self.assertEqual(response.status, status)
                body = json.loads(response.body)
                self.assertEqual(body["error"]["code"], code)
                if message is not None:
                    self.assertEqual(body["error"]["message"], message)
                self.assertEqual(list(body["meta"]), ["observedAt", "commands", "snapshots", "classifications",
                                                      "bounds", "usage", "complete", "truncated", "crossSnapshot"])
                self.assertEqual(response.getheader("Connection"), "close")
                self.assertEqual(response.getheader("Cache-Control"), "no-store")
                self.assert_header_set(response)
        self.assertEqual(self.service.calls, [])

    def test_body_that_never_arrives(self) -> None:
        import quorlhub.server as server_module
        saved = server_module.REQUEST_SOCKET_TIMEOUT_SECONDS
        server_module.REQUEST_SOCKET_TIMEOUT_SECONDS = 0.3
        try:
            headers = [("Origin", f"http://127.0.0.1:{self.port}"), ("Sec-Fetch-Site", "same-origin"),
                       ("Content-Type", "application/json"), ("Content-Length", "2"), ("X-QuorlHub-Token", TOKEN)]
            response = raw_exchange(self.port, build_request("POST", "/api/fsck", self.port, headers) + b"{")
        finally:
            server_module.REQUEST_SOCKET_TIMEOUT_SECONDS = saved
        self.assertEqual(response.status, 408)
        self.assertEqual(json.loads(response.body)["error"], {
            "code": "REQUEST_TIMEOUT", "message": "The request body was not received in time."})
        self.assert_header_set(response)
        self.assertEqual(self.service.calls, [])

    def test_head_has_no_body(self) -> None:
        response = raw_exchange(self.port, build_request("HEAD", "/", self.port))
        self.assertEqual(response.status, 405)
        self.assertEqual(response.body, b"")
        self.assertGreater(int(response.getheader("Content-Length")), 0)
        self.assert_header_set(response)

    def test_unknown_method_gets_the_standard_reply_with_the_header_set(self) -> None:
        response = raw_exchange(self.port, build_request("PUT", "/", self.port))
        self.assertEqual(response.status, 501)
        self.assert_header_set(response, html=True)

    def test_service_errors_and_internal_faults(self) -> None:
        def bad_request(*_):
            raise BadRequestError("Expected one complete change ID.")

        def unavailable(*_):
            raise CommandError("QUORL_TIMEOUT", "QUORL did not finish this bounded read in time.", 504)

        def crash(*_):
            raise RuntimeError("/private/path")

        def too_large(*_):
            return {"blob": "x" * MAX_RESPONSE_BYTES}

        cases = [(bad_request, 400, "BAD_REQUEST", "Expected one complete change ID."),
                 (unavailable, 504, "QUORL_TIMEOUT", "QUORL did not finish this bounded read in time."),
                 (crash, 500, "INTERNAL_ERROR", "QuorlHub could not finish this local read."),
                 (too_large, 507, "RESPONSE_TOO_LARGE", "This view exceeds QuorlHub's local response bound.")]
        for view, status, code, message in cases:
            self.service.change = view
            with self.subTest(code):
                response = self.get(f"/api/changes/{CHANGE_ID}")
                self.assertEqual(response.status, status)
                self.assertEqual(json.loads(response.body)["error"], {"code": code, "message": message})
                self.assertNotIn(b"private", response.body)
                self.assert_header_set(response)


class ServedTest(ServerCase):
    def test_api_routes_reach_their_views(self) -> None:
        quoted = CHANGE_ID.replace(":", "%3A")
        cases = [
            ("/api/bootstrap", ("bootstrap",)),
            ("/api/changes", ("changes", 25, 0)),
            ("/api/changes?limit=100&offset=0", ("changes", 100, 0)),
            ("/api/selections?offset=9223372036854775807", ("selections", 25, 9223372036854775807)),
            ("/api/events?limit=1", ("events", 1, 0)),
            (f"/api/changes/{quoted}/runs?offset=5", ("change_runs", CHANGE_ID, 25, 5)),
            (f"/api/changes/{CHANGE_ID}/events", ("change_events", CHANGE_ID, 25, 0)),
            ("/api/runs/r1/evidence?limit=2&offset=3", ("run_evidence", "r1", 2, 3)),
            (f"/api/changes/{quoted}", ("change", CHANGE_ID)),
            ("/api/runs/r2", ("run", "r2")),
            ("/api/raw/event/e%201", ("raw", "event", "e 1")),
        ]
        for target, call in cases:
            with self.subTest(target):
                response = self.get(target)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.getheader("Content-Type"), "application/json; charset=utf-8")
                self.assertEqual(response.getheader("Cache-Control"), "no-store")
                self.assertIsNone(response.getheader("Connection"))
                self.assertIn("café".encode(), response.body)
                self.assert_header_set(response)
                self.assertEqual(self.service.calls[-1], call)

    def test_fsck_with_exact_request(self) -> None:
        for body in (b"{}", b""):
            with self.subTest(body=body):
                response = self.post_fsck(body=body)
                self.assertEqual(response.status, 200)
                self.assertEqual(self.service.calls[-1], ("integrity_check",))

    def test_static_files_need_no_token(self) -> None:
        cases = [("/", "text/html; charset=utf-8", "no-store", "index.html"),
                 ("/index.html", "text/html; charset=utf-8", "no-store", "index.html"),
                 ("/styles.css?v=1", "text/css; charset=utf-8", "private, max-age=3600", "styles.css"),
                 ("/app.js", "text/javascript; charset=utf-8", "private, max-age=3600", "app.js")]
        for target, content_type, cache, name in cases:
            with self.subTest(target):
                response = self.get(target, token=False)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.getheader("Content-Type"), content_type)
                self.assertEqual(response.getheader("Cache-Control"), cache)
                self.assertEqual(response.body, (support.LENS_DIR / "web" / name).read_bytes())
                self.assert_header_set(response, html=name == "index.html")

    def test_missing_asset(self) -> None:
        (self.runtime / "web" / "app.js").unlink()
        response = self.get("/app.js", token=False)
        self.assertEqual((response.status, json.loads(response.body)["error"]["code"]),
                         (500, "STATIC_ASSET_UNAVAILABLE"))

    def test_persistent_connection_serves_requests_in_turn(self) -> None:
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        try:
            import http.client
            for _ in range(2):
                sock.sendall(build_request("GET", "/api/bootstrap", self.port, [("X-QuorlHub-Token", TOKEN)]))
                response = http.client.HTTPResponse(sock)
                response.begin()
                self.assertEqual(response.status, 200)
                response.read()
        finally:
            sock.close()

    def test_seventeenth_connection_is_closed_without_answer(self) -> None:
        self.service.gate = threading.Event()
        sockets = []
        try:
            for _ in range(16):
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                sock.sendall(build_request("GET", "/api/bootstrap", self.port, [("X-QuorlHub-Token", TOKEN)]))
                sockets.append(sock)
            self.assertTrue(wait_until(lambda: self.service.entered == 16))
            extra = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            try:
                try:
                    extra.sendall(build_request("GET", "/api/bootstrap", self.port, [("X-QuorlHub-Token", TOKEN)]))
                    answer = extra.recv(1024)
                except (BrokenPipeError, ConnectionResetError):
                    answer = b""
                self.assertEqual(answer, b"")
            finally:
                extra.close()
            self.service.gate.set()
            for sock in sockets:
                self.assertTrue(sock.recv(64).startswith(b"HTTP/1.1 200"))
        finally:
            for sock in sockets:
                sock.close()
        self.assertEqual(self.service.entered, 16)


class RealServiceTest(ServerCase):
    """The server over the real service: identity checks answer 400 before
    any command runs."""

    def test_identity_refusals_run_nothing(self) -> None:
        class NoClient:
            repository = "/r"

            def __getattr__(self, name):
                raise AssertionError("no command may run")

        self.server.RequestHandlerClass.service = QuorlHubService(NoClient())
        cases = [(f"/api/changes/{CHANGE_ID}%0A", "Expected one complete change ID."),
                 (f"/api/changes/{CHANGE_ID.upper()}", "Expected one complete change ID."),
                 (f"/api/runs/{CHANGE_ID}", "Expected one complete run ID."),
                 (f"/api/changes/{CHANGE_ID}%0A/runs", "Expected one complete change ID."),
                 (f"/api/raw/selection/{CHANGE_ID}", "Expected one complete event ID.")]
        for target, message in cases:
            with self.subTest(target):
                response = self.get(target)
                self.assertEqual(response.status, 400)
                self.assertEqual(json.loads(response.body)["error"], {"code": "BAD_REQUEST", "message": message})
        response = self.get(f"/api/raw/blob/{CHANGE_ID}")
        self.assertEqual(response.status, 404)


if __name__ == "__main__":
    unittest.main()
