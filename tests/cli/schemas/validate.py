#!/usr/bin/env python3
"""Judges schemas and documents with the independent Draft 2020-12 validator.

Reads one JSON file: {"schemas": [S, ...], "cases": [{"schema": S, "instance": I}, ...]}.
Writes one JSON object: {"schemas": [null or the meta-schema error, ...],
"cases": [null when valid, else the most relevant error's message, ...]}.
"""
import json
import sys

from jsonschema import Draft202012Validator
from jsonschema.exceptions import SchemaError, best_match


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as source:
        request = json.load(source)
    checked = []
    for schema in request.get("schemas", []):
        try:
            Draft202012Validator.check_schema(schema)
            checked.append(None)
        except SchemaError as error:
            checked.append(error.message)
    answers = []
    for case in request.get("cases", []):
        validator = Draft202012Validator(case["schema"])
        error = best_match(validator.iter_errors(case["instance"]))
        answers.append(None if error is None else error.message)
    json.dump({"schemas": checked, "cases": answers}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
