"""Random and seeded inputs for the two request parsers that read raw URL text:
each answers a valid value or its one exact refusal, never anything else."""

from __future__ import annotations

import os
import random
import unittest
from pathlib import Path

import support  # noqa: F401 - puts the package on the import path

from quorlhub.errors import QuorlHubError
from quorlhub.server import MAX_PAGE_OFFSET, _decode_segment, _pagination

CORPUS = Path(__file__).resolve().parent / "corpus"
ALPHABET = list("limitoffset=&;%+-_ 0123456789aAfFzZ/#?\x00\x7f\u00e9\u0663") + ["%2F", "%25", "%ff", "%C3%A9",
                                                                               "%0A", "limit=", "offset=", "&"]
ITERATIONS = int(os.environ.get("QUORL_LENS_FUZZ_ITERATIONS", "3000"))


def seeds(kind: str) -> list[str]:
    return [path.read_bytes().decode("latin-1") for path in sorted((CORPUS / kind).iterdir())]


def mutate(rng: random.Random, text: str) -> str:
    chunks = list(text)
    for _ in range(rng.randint(1, 4)):
        action = rng.randrange(3)
        position = rng.randint(0, len(chunks))
        if action == 0:
            chunks.insert(position, rng.choice(ALPHABET))
        elif action == 1 and chunks:
            del chunks[min(position, len(chunks) - 1)]
        elif chunks:
            chunks[min(position, len(chunks) - 1)] = rng.choice(ALPHABET)
    return "".join(chunks)


def inputs(kind: str) -> list[str]:
    rng = random.Random(20261218)
    corpus = seeds(kind)
    generated = list(corpus)
    for _ in range(ITERATIONS):
        if rng.random() < 0.5:
            generated.append(mutate(rng, rng.choice(corpus)))
        else:
            generated.append("".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, 40))))
    return generated


class PaginationFuzzTest(unittest.TestCase):
    def check(self, query: str) -> None:
        try:
            limit, offset = _pagination(query)
        except QuorlHubError as error:
            self.assertEqual((error.status, error.code, error.message), (
                400, "BAD_PAGINATION", "Use one decimal limit from 1 through 100 and one nonnegative decimal offset."))
            return
        self.assertIs(type(limit), int)
        self.assertIs(type(offset), int)
        self.assertTrue(1 <= limit <= 100 and 0 <= offset <= MAX_PAGE_OFFSET, query)
        self.assertLessEqual(len(query), 128)

    def test_corpus_and_random_inputs(self) -> None:
        for query in inputs("pagination"):
            with self.subTest(query=query):
                self.check(query)

    def test_corpus_answers(self) -> None:
        expected = {"empty": (25, 0), "defaults": (25, 0), "max-limit": (100, 0),
                    "max-offset": (25, MAX_PAGE_OFFSET), "encoded-digit": (5, 0), "leading-zeros": (7, 0),
                    "exactly-128": (50, 0)}
        for name in sorted(os.listdir(CORPUS / "pagination")):
            query = (CORPUS / "pagination" / name).read_text()
            with self.subTest(name):
                if name in expected:
                    self.assertEqual(_pagination(query), expected[name])
                else:
                    with self.assertRaises(QuorlHubError):
                        _pagination(query)


class SegmentFuzzTest(unittest.TestCase):
    def check(self, segment: str) -> None:
        try:
            decoded = _decode_segment(segment)
        except QuorlHubError as error:
            self.assertEqual((error.status, error.code, error.message),
                             (400, "BAD_REQUEST", "The record identity in this URL is malformed."))
            return
        self.assertIsInstance(decoded, str)
        self.assertTrue(decoded)
        self.assertNotIn("/", decoded)
        self.assertNotIn("%", decoded)

    def test_corpus_and_random_inputs(self) -> None:
        for segment in inputs("segment"):
            with self.subTest(segment=segment):
                self.check(segment)

    def test_corpus_answers(self) -> None:
        accepted = {"plain": "change:v1:b3:" + "a" * 64, "encoded-colon": "change:v1:b3:" + "a" * 64,
                    "space": "a b", "unicode": "caf\u00e9", "nul": "\x00",
                    "line-feed": "change:v1:b3:" + "a" * 64 + "\n"}
        for name in sorted(os.listdir(CORPUS / "segment")):
            segment = (CORPUS / "segment" / name).read_text()
            with self.subTest(name):
                if name in accepted:
                    self.assertEqual(_decode_segment(segment), accepted[name])
                else:
                    with self.assertRaises(QuorlHubError):
                        _decode_segment(segment)


if __name__ == "__main__":
    unittest.main()
