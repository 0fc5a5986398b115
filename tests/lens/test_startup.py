"""Start-up through the bootstrap text, exactly as the launcher runs it."""

from __future__ import annotations

import base64
import importlib.util
import json
import os
import py_compile
import re
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
from pathlib import Path

import support
from support import Inspector, listening_addresses, make_repository, mode_of, wait_until, write_script

from quorlhub.launcher import _options, _parser, _path_record


class StartupCase(unittest.TestCase):
    def setUp(self) -> None:
        self.temp = tempfile.TemporaryDirectory()
        self.dir = Path(self.temp.name)
        self.repo = make_repository(self.dir)
        self.qz = write_script(self.dir / "qz", "print('{}')\n")
        self.record = self.dir / "opener.json"
        self.opener = write_script(self.dir / "opener", f"""
            import json, os, sys
            with open({str(self.record)!r} + ".tmp", "w") as out:
                json.dump({{"argv": sys.argv, "environ": dict(os.environ), "cwd": os.getcwd(),
                           "sid": os.getsid(0) == os.getpid()}}, out)
            os.rename({str(self.record)!r} + ".tmp", {str(self.record)!r})
        """)
        self.inspectors: list[Inspector] = []

    def tearDown(self) -> None:
        for inspector in self.inspectors:
            inspector.kill()
        self.temp.cleanup()

    def start(self, *extra: str, repository: Path | None = None, runtime: Path | None = None) -> Inspector:
        inspector = Inspector(repository or self.repo, str(self.qz), *extra, runtime=runtime)
        self.inspectors.append(inspector)
        return inspector


class StartupTest(StartupCase):
    def test_json_line_launch_page_and_opener(self) -> None:
        inspector = self.start("--port", "0", "--open-command", str(self.opener))
        line = inspector.startup
        self.assertEqual(list(line), ["schema_version", "command", "ok", "data"])
        self.assertEqual((line["schema_version"], line["command"], line["ok"]), (1, "lens", True))
        data = line["data"]
        self.assertEqual(list(data), ["url", "repository_root", "host", "port", "read_only", "browser_open_requested"])
        port = data["port"]
        self.assertNotEqual(port, 0)
        self.assertEqual((data["host"], data["read_only"], data["browser_open_requested"]), ("127.0.0.1", True, True))
        self.assertEqual(data["repository_root"], {"display": str(self.repo), "bytes_base64": base64.b64encode(
            os.fsencode(self.repo)).decode()})
        prefix = f"http://127.0.0.1:{port}/#token="
        self.assertTrue(data["url"].startswith(prefix))
        token = urllib.parse.unquote(data["url"][len(prefix):])
        self.assertEqual(len(token), 43)

        self.assertTrue(wait_until(self.record.exists))
        opened = json.loads(self.record.read_text())
        launch_page = inspector.runtime / "launch.html"
        self.assertEqual(opened["argv"][1:], [launch_page.as_uri()])
        self.assertEqual(opened["cwd"], "/")
        self.assertTrue(opened["sid"])
        for value in opened["argv"] + list(opened["environ"].values()) + list(opened["environ"]):
            self.assertNotIn(token, value)
        self.assertEqual(mode_of(launch_page), 0o600)
        self.assertIn(data["url"], launch_page.read_text())

        self.assertEqual(listening_addresses(port), {"127.0.0.1"})
        inspector.wait_serving()
        status, out, err = inspector.stop(signal.SIGINT)
        self.assertEqual((status, out), (0, ""))
        self.assertFalse(inspector.runtime.exists())

    def test_stop_signals_end_cleanly(self) -> None:
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                inspector = self.start("--port", "0", "--no-open")
                self.assertTrue(inspector.runtime.exists())
                port = inspector.startup["data"]["port"]
                inspector.wait_serving()
                status, out, err = inspector.stop(signum)
                self.assertEqual(status, 0, err)
                self.assertEqual(out, "")
                self.assertFalse(inspector.runtime.exists())
                with self.assertRaises(OSError):
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()

    def test_human_line(self) -> None:
        inspector = self.start("--port", "0", "--no-open", "--human")
        port = int(inspector.line.split("| port=")[1].split(" ")[0])
        self.assertRegex(inspector.line, r"^QUORL Lens \| url=http://127\.0\.0\.1:\d+/#token=[A-Za-z0-9_-]{43}"
                                         r" \| repository=" + re.escape(str(self.repo)) +
                         rf" \| host=127\.0\.0\.1 \| port={port} \| read_only=true \| stop=Ctrl-C\n$")
        self.assertIn(f":{port}/", inspector.line)
        inspector.wait_serving()
        self.assertEqual(inspector.stop(signal.SIGINT)[0], 0)

    def test_no_open_and_no_opener(self) -> None:
        inspector = self.start("--port", "0", "--no-open", "--open-command", str(self.opener))
        self.assertFalse(inspector.startup["data"]["browser_open_requested"])
        inspector.wait_serving()
        status, _, err = inspector.stop(signal.SIGINT)
        self.assertEqual((status, err), (0, ""))
        self.assertFalse(self.record.exists())

        inspector = self.start("--port", "0")
        self.assertTrue(inspector.startup["ok"])
        inspector.wait_serving()
        status, _, err = inspector.stop(signal.SIGINT)
        self.assertEqual(status, 0)
        self.assertEqual(err, "QUORL Lens could not find the platform browser opener; open the printed URL manually.\n")

    def test_planted_launch_page_is_never_followed(self) -> None:
        runtime = support.lay_out_runtime()
        victim = self.dir / "victim"
        victim.write_text("untouched")
        (runtime / "launch.html").symlink_to(victim)
        inspector = self.start("--port", "0", "--open-command", str(self.opener), runtime=runtime)
        self.assertTrue(inspector.startup["ok"])
        inspector.wait_serving()
        status, _, err = inspector.stop(signal.SIGINT)
        self.assertEqual(status, 0)
        self.assertEqual(err, "QUORL Lens could not open a browser; open the printed URL manually.\n")
        self.assertEqual(victim.read_text(), "untouched")
        self.assertFalse(self.record.exists())


class FailureTest(StartupCase):
    def test_failures(self) -> None:
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        busy_port = str(busy.getsockname()[1])
        plain = self.dir / "plain"
        plain.mkdir()
        cases = [
            ("bind", ["--port", busy_port, "--no-open"], self.repo, "LENS_BIND_FAILED",
             "QUORL Lens could not bind the requested loopback port."),
            ("port range", ["--port", "65536"], self.repo, "LENS_INVALID_PORT",
             "The Lens port must be between 0 and 65535."),
            ("negative port", ["--port", "-1"], self.repo, "LENS_INVALID_PORT", None),
            ("not a repository", ["--port", "0"], plain, "LENS_REPOSITORY_UNAVAILABLE",
             "QUORL Lens could not inspect the selected repository."),
        ]
        try:
            for name, extra, repository, code, message in cases:
                for human in (False, True):
                    with self.subTest(name, human=human):
                        inspector = self.start(*extra, *(["--human"] if human else []), repository=repository)
                        status, out, err = inspector.wait()
                        self.assertEqual(status, 1)
                        self.assertFalse(inspector.runtime.exists())
                        if human:
                            self.assertEqual(out, "")
                            self.assertTrue(err.startswith(f"error [{code}]: "))
                            self.assertEqual(err.count("\n"), 1)
                        else:
                            document = json.loads(out)
                            self.assertEqual(document, {"schema_version": 1, "command": "lens", "ok": False,
                                                        "error": {"code": code, "message": document["error"]["message"],
                                                                  "details": {}}})
                            if message is not None:
                                self.assertEqual(document["error"]["message"], message)
        finally:
            busy.close()

    def test_unknown_option_is_a_usage_error(self) -> None:
        inspector = self.start("--port", "0", "--verbose")
        status, out, err = inspector.wait()
        self.assertEqual((status, out), (2, ""))
        self.assertIn("usage:", err)
        self.assertFalse(inspector.runtime.exists())


class BytecodeTest(StartupCase):
    def test_bytecode_runs_only_under_its_own_magic_and_none_is_written(self) -> None:
        # Bytecode compiled from a marked copy of the package's first module
        # shows which ran: the bytecode (it writes a line) or the source.
        marked = self.dir / "__init__.py"
        marked.write_text((support.LENS_DIR / "quorlhub" / "__init__.py").read_text()
                          + "\nimport sys\nsys.stderr.write('from bytecode\\n')\n")
        magic = importlib.util.MAGIC_NUMBER
        other_magic = bytes([magic[0] ^ 0x5A]) + magic[1:]
        cases = [("no bytecode", None, ""), ("this interpreter's magic", magic, "from bytecode\n"),
                 ("another magic", other_magic, "")]
        for name, header, expected_err in cases:
            with self.subTest(name):
                runtime = support.lay_out_runtime()
                cache = runtime / "quorlhub" / "__pycache__"
                if header is not None:
                    target = cache / f"__init__.{sys.implementation.cache_tag}.pyc"
                    py_compile.compile(str(marked), cfile=str(target), dfile="quorlhub/__init__.py", doraise=True,
                                       invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)
                    target.write_bytes(header + target.read_bytes()[4:])
                before = sorted(path.name for path in cache.iterdir())
                inspector = self.start("--port", "0", "--no-open", runtime=runtime)
                self.assertTrue(inspector.startup["ok"])
                inspector.wait_serving()
                # Nothing compiled at run time is ever written.
                self.assertEqual(sorted(path.name for path in cache.iterdir()), before)
                self.assertEqual(inspector.stop(signal.SIGINT), (0, "", expected_err))


class OptionsTest(unittest.TestCase):
    def test_direct_reading_agrees_with_the_full_parser(self) -> None:
        # The options the command line writes are read without the full
        # parser; every vector must come out as the full parser reads it, or
        # be refused as it refuses it.
        base = ["--repository", "/srv/repo", "--quorl", "/usr/bin/qz"]
        cases = [
            base + ["--port", "0"],
            base + ["--port", "65535", "--no-open", "--human"],
            base + ["--port", "8080", "--human", "--open-command", "/usr/bin/xdg-open"],
            ["--port", "1", "--no-open", "--quorl", "q", "--repository", ""],
            base + ["--port", "007"],
            base + ["--port", "-1"],
            base + ["--port", "+5"],
            base + ["--port", " 5"],
            base + ["--port", "1_0"],
            base + ["--port", "\u0665"],
            base + ["--port", "65536"],
            base + ["--port", "x"],
            base + ["--port"],
            base + ["--port=9"],
            base + ["--port", "1", "--port", "2"],
            base + ["--port", "1", "--human", "--human"],
            base + ["--port", "1", "--no-o"],
            base + ["--port", "1", "--verbose"],
            base + ["--port", "1", "extra"],
            base + ["--port", "1", "--"],
            ["--repository", "-x", "--quorl", "q", "--port", "1"],
            ["--repository", "--quorl", "q", "--port", "1"],
            ["--quorl", "q", "--port", "1"],
            ["--repository", "/srv/repo", "--port", "1"],
            base,
            [],
        ]
        for argv in cases:
            with self.subTest(argv=argv):
                expected = self.outcome(lambda: vars(_parser().parse_args(argv)))
                self.assertEqual(self.outcome(lambda: vars(_options(argv))), expected)

    @staticmethod
    def outcome(read):
        try:
            return read()
        except SystemExit as stop:
            return ("exit", stop.code)


class StartupImportTest(unittest.TestCase):
    def test_the_start_up_line_needs_no_http_machinery(self) -> None:
        # What the launcher loads before printing its line: the HTTP server
        # stack, the view service and the heavy helpers wait until it is out.
        program = ("import sys\n"
                   "sys.path.insert(0, sys.argv[1])\n"
                   "import quorlhub.launcher, quorlhub.errors, quorlhub.quorl, quorlhub.server\n"
                   "print(' '.join(sorted(sys.modules)))\n")
        loaded = subprocess.run([sys.executable, "-I", "-S", "-B", "-c", program, str(support.LENS_DIR)],
                                capture_output=True, text=True, check=True).stdout.split()
        heavy = {"http.server", "http.client", "email", "socketserver", "ssl", "hashlib", "hmac", "secrets",
                 "argparse", "dataclasses", "inspect", "typing", "pathlib", "subprocess", "datetime", "html",
                 "urllib.parse", "runpy", "shutil", "quorlhub.service"}
        self.assertEqual(heavy & set(loaded), set())

    def test_the_http_machinery_loads_no_optional_library_and_leaves_each_importable(self) -> None:
        # After the machinery is loaded: whether each library came with it,
        # and whether it imports whole afterwards.
        program = ("import sys\n"
                   "sys.path.insert(0, sys.argv[1])\n"
                   "from quorlhub.server import _server_classes\n"
                   "_server_classes()\n"
                   "loaded = [name for name in ('ssl', 'bz2', 'lzma') if name in sys.modules]\n"
                   "import http.client, ssl, bz2, lzma\n"
                   "print(loaded, hasattr(ssl, 'SSLContext'), hasattr(bz2, 'BZ2File'), hasattr(lzma, 'LZMAFile'),\n"
                   "      hasattr(http.client, 'HTTPConnection'))\n")
        answer = subprocess.run([sys.executable, "-I", "-S", "-B", "-c", program, str(support.LENS_DIR)],
                                capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(answer, "[] True True True True")


class PathRecordTest(unittest.TestCase):
    def test_display_escapes_what_is_not_printable(self) -> None:
        cases = [
            ("/srv/repo", "/srv/repo"),
            ("/srv/caf\u00e9", "/srv/caf\u00e9"),
            (b"/srv/a\nb", "/srv/a\\x0ab"),
            (b"/srv/\xff\\x", "/srv/\\xff\\\\x"),
            (b"/srv/\xe2\x80\x8b", "/srv/\\xe2\\x80\\x8b"),
        ]
        for path, display in cases:
            with self.subTest(path=path):
                record = _path_record(os.fsdecode(path) if isinstance(path, bytes) else path)
                raw = path if isinstance(path, bytes) else path.encode()
                self.assertEqual(record, {"display": display, "bytes_base64": base64.b64encode(raw).decode()})


if __name__ == "__main__":
    unittest.main()
