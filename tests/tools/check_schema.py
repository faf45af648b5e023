#!/usr/bin/env python3
"""Validates vorn-extract output against its JSON Schema.

Usage: check_schema.py SCHEMA FILE [--lines]
With --lines every non-empty line of FILE is one document (--jsonl output).
Prints every violation and exits 1 when there is one.
"""
import json
import sys

import jsonschema


def main(argv):
    schema_path, data_path = argv[1], argv[2]
    lines = "--lines" in argv[3:]
    with open(schema_path, encoding="utf-8") as handle:
        schema = json.load(handle)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    with open(data_path, encoding="utf-8") as handle:
        text = handle.read()
    documents = [line for line in text.splitlines() if line.strip()] if lines else [text]
    failures = 0
    for number, document in enumerate(documents, 1):
        for error in validator.iter_errors(json.loads(document)):
            failures += 1
            where = "/".join(str(part) for part in error.absolute_path)
            print(f"document {number}: {where}: {error.message}")
    if not documents:
        print("no document")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
