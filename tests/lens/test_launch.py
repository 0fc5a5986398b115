"""`qz lens` as a user runs it: the program writes its private runtime
directory, replaces itself with the interpreter, and the inspector serves
the repository until it is stopped, leaving nothing behind."""

from __future__ import annotations

import importlib.util
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
from pathlib import Path

import support
from support import build_request, listening_addresses, raw_exchange, scratch_repository, wait_until, write_script


@unittest.skipUnless(support.QZ, "QUORL_QZ names the program under test")
class LaunchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.temp = tempfile.TemporaryDirectory()
        cls.ids = scratch_repository(Path(cls.temp.name))

    @classmethod
    def tearDownClass(cls) -> None:
        cls.temp.cleanup()

    def start(self, *args: str, env: dict[str, str] | None = None, cwd: str | None = None) -> subprocess.Popen:
        process = subprocess.Popen([support.QZ, "lens", *args], cwd=cwd or self.ids["root"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=env)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def runtime_env(self) -> tuple[dict[str, str], Path]:
        tmp = Path(tempfile.mkdtemp(dir=self.temp.name))
        env = dict(os.environ, TMPDIR=str(tmp))
        return env, tmp

    def test_serves_the_repository_on_loopback_and_stops_cleanly(self) -> None:
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum):
                env, tmp = self.runtime_env()
                process = self.start("--no-open", "--port", "0", env=env)
                line = process.stdout.readline().decode()
                envelope = json.loads(line)
                self.assertEqual(envelope["command"], "lens")
                self.assertTrue(envelope["ok"], line)
                data = envelope["data"]
                port = data["port"]
                self.assertTrue(data["url"].startswith(f"http://127.0.0.1:{port}/"), data["url"])
                self.assertEqual(listening_addresses(port), {"127.0.0.1"})
                runtime = [p for p in tmp.iterdir() if p.name.startswith(f"quorl-lens-{process.pid}-")]
                self.assertEqual(len(runtime), 1, list(tmp.iterdir()))
                self.assertEqual(runtime[0].stat().st_mode & 0o777, 0o700)
                token = urllib.parse.unquote(data["url"].split("#token=")[1])
                response = raw_exchange(port, build_request("GET", "/api/changes", port,
                                                            [("X-QuorlHub-Token", token)]))
                self.assertEqual(response.status, 200)
                changes = json.loads(response.body)["changes"]
                self.assertEqual({card["id"] for card in changes}, {self.ids["change"], self.ids["open_change"]})
                process.send_signal(signum)
                self.assertEqual(process.wait(timeout=20), 0, process.stderr.read())
                self.assertEqual(list(tmp.iterdir()), [])

    def test_the_carried_bytecode_is_that_of_the_carried_sources(self) -> None:
        # The bytecode is trusted without its source: a stale file would run
        # old code, so each must carry the hash of the source beside it.
        env, tmp = self.runtime_env()
        process = self.start("--no-open", "--port", "0", env=env)
        self.assertTrue(json.loads(process.stdout.readline())["ok"])
        (runtime,) = tmp.iterdir()
        for compiled in sorted((runtime / "quorlhub" / "__pycache__").iterdir()):
            with self.subTest(compiled.name):
                stem, tag, suffix = compiled.name.split(".")
                data = compiled.read_bytes()
                source = (runtime / "quorlhub" / f"{stem}.py").read_bytes()
                self.assertEqual(source, (support.LENS_DIR / "quorlhub" / f"{stem}.py").read_bytes())
                self.assertEqual((suffix, data[2:4], data[4:8]), ("pyc", b"\r\n", b"\x01\x00\x00\x00"))
                if tag == sys.implementation.cache_tag and data[:4] == importlib.util.MAGIC_NUMBER:
                    self.assertEqual(data[8:16], importlib.util.source_hash(source))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertEqual(list(tmp.iterdir()), [])

    def test_the_opener_never_sees_the_token(self) -> None:
        env, tmp = self.runtime_env()
        bin_dir = Path(tempfile.mkdtemp(dir=self.temp.name))
        record = bin_dir / "record.json"
        write_script(bin_dir / "xdg-open", f"""
            import json, os, sys
            cmdlines = []
            for pid in os.listdir("/proc"):
                if pid.isdigit():
                    try:
                        cmdlines.append(open(f"/proc/{{pid}}/cmdline", "rb").read().decode(errors="replace"))
                    except OSError:
                        pass
            # Published by rename: the test must never read a half-written record.
            with open({str(record)!r} + ".tmp", "w") as out:
                json.dump({{"argv": sys.argv, "env": dict(os.environ), "cmdlines": cmdlines}}, out)
            os.rename({str(record)!r} + ".tmp", {str(record)!r})
        """)
        env["PATH"] = f"{bin_dir}:{env['PATH']}"
        process = self.start("--port", "0", env=env)
        data = json.loads(process.stdout.readline())["data"]
        token = urllib.parse.unquote(data["url"].split("#token=")[1])
        self.assertTrue(wait_until(record.exists, timeout=10))
        seen = json.loads(record.read_text())
        self.assertEqual(len(seen["argv"]), 2)
        self.assertTrue(seen["argv"][1].startswith("file://"), seen["argv"])
        self.assertNotIn(token, json.dumps(seen["argv"]))
        self.assertNotIn(token, json.dumps(seen["env"]))
        self.assertFalse(any(token in cmdline for cmdline in seen["cmdlines"]))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertEqual(list(tmp.iterdir()), [])

    def test_two_at_once_and_a_port_already_bound(self) -> None:
        env, tmp = self.runtime_env()
        first = self.start("--no-open", "--port", "0", env=env)
        second = self.start("--no-open", "--port", "0", env=env)
        ports = [json.loads(p.stdout.readline())["data"]["port"] for p in (first, second)]
        self.assertNotEqual(ports[0], ports[1])
        self.assertEqual(len(list(tmp.iterdir())), 2)
        third = self.start("--no-open", "--port", str(ports[0]), env=env)
        refused = json.loads(third.stdout.readline())
        self.assertEqual(third.wait(timeout=20), 1)
        self.assertEqual((refused["command"], refused["ok"], refused["error"]["code"]),
                         ("lens", False, "LENS_BIND_FAILED"))
        for process in (first, second):
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(timeout=20), 0)
        self.assertEqual(list(tmp.iterdir()), [])

    def test_outside_a_repository(self) -> None:
        env, tmp = self.runtime_env()
        outside = tempfile.mkdtemp(dir=self.temp.name)
        process = self.start("--no-open", cwd=outside, env=env)
        out, _ = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 1)
        envelope = json.loads(out)
        self.assertEqual((envelope["command"], envelope["error"]["code"]), ("lens", "REPOSITORY_NOT_FOUND"))
        self.assertEqual(list(tmp.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
