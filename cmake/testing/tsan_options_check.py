#!/usr/bin/python3
"""Checks that the TSAN_OPTIONS of the ctest command reach every test of a ThreadSanitizer build,
together with the suppressions file.

    tsan_options_check.py <build folder> <suppressions file>

For each test that `ctest --show-only=json-v1` lists, the environment that ctest gives it is worked
out from the properties as ctest applies them (ENVIRONMENT first, then ENVIRONMENT_MODIFICATION,
each in order), starting from a command that sets TSAN_OPTIONS to the options below. The test
passes when, for every test, ThreadSanitizer would read each of those options with its value and
the suppressions file (the last setting of a flag wins, as in ThreadSanitizer's own parser). It
prints each test that fails and what it would see; exit status 1 then.
"""

import json
import re
import subprocess
import sys

# What the README's command gives.
COMMAND_OPTIONS = "halt_on_error=1 second_deadlock_stack=1"


def flags(options):
    """The flags ThreadSanitizer reads from an options text: separated by spaces, commas, colons
    or line breaks; the last setting of a flag wins."""
    result = {}
    for item in re.split(r"[ ,:\t\r\n]+", options):
        if "=" in item:
            name, value = item.split("=", 1)
            result[name] = value
    return result


def modify(environment, unmodified, operation):
    """Applies one ENVIRONMENT_MODIFICATION entry (NAME=op:value) as ctest does; reset goes back to
    the value before the modifications."""
    name, rest = operation.split("=", 1)
    op, _, value = rest.partition(":")
    current = environment.get(name)
    if op == "reset":
        environment.pop(name, None)
        if name in unmodified:
            environment[name] = unmodified[name]
    elif op == "set":
        environment[name] = value
    elif op == "unset":
        environment.pop(name, None)
    elif op == "string_append":
        environment[name] = (current or "") + value
    elif op == "string_prepend":
        environment[name] = value + (current or "")
    elif op in ("path_list_append", "cmake_list_append"):
        separator = ":" if op.startswith("path") else ";"
        environment[name] = value if not current else current + separator + value
    elif op in ("path_list_prepend", "cmake_list_prepend"):
        separator = ":" if op.startswith("path") else ";"
        environment[name] = value if not current else value + separator + current
    else:
        raise ValueError("unknown environment modification " + operation)


def environment_of(test):
    environment = {"TSAN_OPTIONS": COMMAND_OPTIONS}
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    for entry in properties.get("ENVIRONMENT", []):
        name, value = entry.split("=", 1)
        environment[name] = value
    unmodified = dict(environment)
    for entry in properties.get("ENVIRONMENT_MODIFICATION", []):
        modify(environment, unmodified, entry)
    return environment


def main():
    build, suppressions = sys.argv[1], sys.argv[2]
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    wanted = dict(flags(COMMAND_OPTIONS), suppressions=suppressions)
    failed = 0
    for test in tests:
        seen = flags(environment_of(test).get("TSAN_OPTIONS", ""))
        missing = {k: v for k, v in wanted.items() if seen.get(k) != v}
        if missing:
            failed += 1
            print("%s: TSAN_OPTIONS lacks %s; it reads %s" % (test["name"], missing, seen))
    print("%d of %d tests see the command's options and the suppressions" % (len(tests) - failed, len(tests)))
    return 1 if failed or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
