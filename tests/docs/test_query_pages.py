"""The examples of the query language pages, run against the built program.

Each page under docs/ that documents a query language shows its examples as
fenced `sh` blocks, one `qz` command per block, optionally followed at once
by a fenced `json` block: a fragment of the envelope the command prints.
This suite builds one small repository through the program, then runs every
example of every page in page order and requires each to succeed, or, where
the page shows output, to print every field the fragment shows.

A fragment matches when every key it shows is present with a matching value,
every array it shows begins with the elements it shows, and every other
value is equal, except the string "…", which stands for any value. The
words `$ACTOR`, `$CHANGE`, `$RUN`, `$BASE`, `$RESULT`, `$EVIDENCE` and
`$MAIN` stand for the records of that repository, and `$CURSOR` for the last
`next_cursor` an example of the page printed.
"""

from __future__ import annotations

import json
import os
import re
import shlex
import subprocess
import tempfile
import unittest
from pathlib import Path

QZ = os.environ.get("QUORL_QZ", "")
SOURCE_DIR = Path(os.environ.get("QUORL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PAGES = ("QUORL_QUERY_V1.md", "QUORL_QUERY_V2.md", "QUORL_SEMANTIC_QUERY_V1.md")

ANY = "…"
FENCE = re.compile(r"^```(\w*)[^\n]*\n(.*?)^```\s*$", re.S | re.M)
PLACEHOLDER = re.compile(r"\$([A-Z_]+)")

LIB_BEFORE = "pub fn add(a: i32, b: i32) -> i32 {\n    a + b\n}\n\npub struct Point {\n    pub x: i32,\n}\n"
LIB_AFTER = (
    "pub fn add(a: i32, b: i32) -> i32 {\n    a + b\n}\n\npub fn sub(a: i32, b: i32) -> i32 {\n    a - b\n}\n\n"
    "pub struct Point {\n    pub x: i32,\n    pub y: i32,\n}\n"
)


class Example:
    def __init__(self, line: int, command: str, shown: object | None) -> None:
        self.line = line
        self.command = command
        self.shown = shown


def examples_of(text: str) -> list[Example]:
    """Every `sh` block of a page, with the `json` block right after it, if any."""
    blocks = [(m.group(1), m.group(2), m.start(), m.end()) for m in FENCE.finditer(text)]
    found: list[Example] = []
    for i, (language, body, start, end) in enumerate(blocks):
        if language != "sh":
            continue
        shown = None
        if i + 1 < len(blocks) and blocks[i + 1][0] == "json" and not text[end:blocks[i + 1][2]].strip():
            shown = json.loads(blocks[i + 1][1])
        found.append(Example(text.count("\n", 0, start) + 1, body, shown))
    return found


def mismatch(shown: object, actual: object, where: str = "") -> str | None:
    """Where `actual` fails to show what `shown` shows, or None."""
    if shown == ANY:
        return None
    if isinstance(shown, dict):
        if not isinstance(actual, dict):
            return f"{where or '/'}: expected an object, found {json.dumps(actual)[:200]}"
        for key, value in shown.items():
            if key not in actual:
                return f"{where}/{key}: missing"
            if (found := mismatch(value, actual[key], f"{where}/{key}")) is not None:
                return found
        return None
    if isinstance(shown, list):
        if not isinstance(actual, list) or len(actual) < len(shown):
            return f"{where}: expected at least {len(shown)} elements, found {json.dumps(actual)[:200]}"
        for i, value in enumerate(shown):
            if (found := mismatch(value, actual[i], f"{where}/{i}")) is not None:
                return found
        return None
    if shown != actual or type(shown) is not type(actual):
        return f"{where}: expected {json.dumps(shown)}, found {json.dumps(actual)[:200]}"
    return None


def substitute(value: object, names: dict[str, str]) -> object:
    if isinstance(value, str):
        return PLACEHOLDER.sub(lambda m: names[m.group(1)], value)
    if isinstance(value, list):
        return [substitute(v, names) for v in value]
    if isinstance(value, dict):
        return {k: substitute(v, names) for k, v in value.items()}
    return value


class QueryPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        if not QZ:
            raise unittest.SkipTest("QUORL_QZ names the program under test")
        cls.temp = tempfile.TemporaryDirectory()
        cls.root = Path(cls.temp.name).resolve() / "repo"
        cls.root.mkdir()
        cls.names = cls.build_repository()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.temp.cleanup()

    @classmethod
    def qz(cls, *words: str) -> dict:
        done = subprocess.run([QZ, *words], cwd=cls.root, capture_output=True, encoding="utf-8", check=False)
        envelope = json.loads(done.stdout)
        if not envelope.get("ok"):
            raise AssertionError(f"qz {' '.join(words)}: {done.stdout}")
        return envelope["data"]

    @classmethod
    def build_repository(cls) -> dict[str, str]:
        """One accepted Change: a Run from $BASE to $RESULT with Evidence, and a Tag on main."""
        cls.qz("init", "--idempotency-key", "init")
        (cls.root / "src").mkdir()
        (cls.root / "src" / "lib.rs").write_text(LIB_BEFORE)
        actor = cls.qz("actor", "register", "--type", "agent", "--name", "docs", "--idempotency-key", "actor")
        base = cls.qz("checkpoint", "create", "--idempotency-key", "base")["checkpoint_id"]
        change = cls.qz("change", "create", "--actor", actor["actor_id"], "--intent", "Add subtraction",
                        "--idempotency-key", "change")["change_id"]
        run = cls.qz("run", "start", "--change", change, "--actor", actor["actor_id"], "--base-checkpoint", base,
                     "--idempotency-key", "run")["run_id"]
        (cls.root / "src" / "lib.rs").write_text(LIB_AFTER)
        result = cls.qz("checkpoint", "create", "--parent", base, "--idempotency-key", "result")["checkpoint_id"]
        cls.qz("run", "complete", run, "--checkpoint", result, "--candidate", "--idempotency-key", "complete")
        evidence = cls.qz("evidence", "attach", "--actor", actor["actor_id"], "--run", run, "--checkpoint", result,
                          "--type", "test", "--result", "pass", "--idempotency-key", "evidence")
        accepted = cls.qz("change", "accept", change, "--candidate", run, "--actor", actor["actor_id"],
                          "--evaluated-not-recorded", "--criteria-not-recorded", "--evidence-not-recorded",
                          "--rationales-not-recorded", "--idempotency-key", "accept")
        main = accepted["canonical_ref"]["update_event_id"]
        cls.qz("tag", "create", "v1.0", "--actor", actor["actor_id"], "--expected-main-event", main,
               "--idempotency-key", "tag")
        return {"ACTOR": actor["actor_id"], "CHANGE": change, "RUN": run, "BASE": base, "RESULT": result,
                "EVIDENCE": evidence["evidence"]["evidence_id"], "MAIN": main}

    def check_example(self, example: Example, names: dict[str, str]) -> None:
        """Runs one example; the `next_cursor` it prints becomes `$CURSOR`."""
        unknown = set(PLACEHOLDER.findall(example.command)) - set(names)
        self.assertFalse(unknown, f"unknown placeholders {sorted(unknown)}")
        words = shlex.split(PLACEHOLDER.sub(lambda m: names[m.group(1)], example.command.replace("\\\n", " ")),
                            comments=True)
        self.assertEqual(words[:1], ["qz"], "an example is one qz command")
        done = subprocess.run([QZ, *words[1:]], cwd=self.root, capture_output=True, encoding="utf-8", check=False)
        envelope = json.loads(done.stdout)
        cursor = (envelope.get("data") or {}).get("page", {}).get("next_cursor")
        if isinstance(cursor, str):
            names["CURSOR"] = cursor
        # Success is exit status 0; a failure 1, or 2 for a usage error.
        self.assertEqual(done.returncode == 0, envelope.get("ok") is True, done.stdout[:2000])
        if example.shown is None:
            self.assertTrue(envelope.get("ok"), done.stdout[:2000])
        else:
            found = mismatch(substitute(example.shown, names), envelope)
            self.assertIsNone(found, done.stdout[:2000])

    def test_every_example_runs_as_shown(self) -> None:
        for page in PAGES:
            examples = examples_of((SOURCE_DIR / "docs" / page).read_text(encoding="utf-8"))
            with self.subTest(page=page):
                self.assertTrue(examples, "the page shows no runnable example")
            names = dict(self.names)
            for example in examples:
                with self.subTest(page=page, line=example.line):
                    self.check_example(example, names)


class FragmentTest(unittest.TestCase):
    """The matcher itself: a fragment that shows a wrong field never passes."""

    def test_matches_only_what_the_fragment_shows(self) -> None:
        actual = {"ok": True, "data": {"page": {"matched": 2, "items": [1, 2, 3]}, "id": "x"}}
        cases = [
            ({"ok": True}, True),
            ({"data": {"page": {"items": [1, 2]}}}, True),
            ({"data": {"id": ANY, "page": ANY}}, True),
            ({"ok": False}, False),
            ({"data": {"page": {"matched": 3}}}, False),
            ({"data": {"page": {"items": [2]}}}, False),
            ({"data": {"missing": ANY}}, False),
            ({"data": {"page": {"items": [1, 2, 3, 4]}}}, False),
            ({"data": {"page": {"matched": 2.0}}}, False),
        ]
        for shown, matches in cases:
            with self.subTest(shown=shown):
                self.assertEqual(mismatch(shown, actual) is None, matches)

    def test_reads_a_command_and_the_output_right_after_it(self) -> None:
        text = "Text.\n\n```sh\nqz a\n```\n\n```json\n{\"ok\": true}\n```\n\n```sh\nqz b\n```\n\nNot next:\n\n```json\n{}\n```\n"
        found = examples_of(text)
        self.assertEqual([(e.line, e.command, e.shown) for e in found], [(3, "qz a\n", {"ok": True}), (11, "qz b\n", None)])


if __name__ == "__main__":
    unittest.main()
