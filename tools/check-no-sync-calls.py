#!/usr/bin/env python3
"""Fails on a call of a GLib/GIO `..._sync(` function in src/linux outside
start-up code.

The event loop never waits: after start-up every D-Bus call and every I/O on
the main thread is asynchronous. A call that may wait because it runs only
while the client starts carries the comment `// start-up: may wait` on its
own line or on the line just above it; one that cannot wait the event loop
(it runs on a worker thread, or returns a connection that is already open)
carries `// no wait: ` and the reason. Lists every other call, file and line.
"""
import pathlib
import re
import sys

MARKER = "// start-up: may wait"
NO_WAIT = "// no wait: "
SYNC_CALL = re.compile(r"\b\w+_sync\s*\(")
STRING = re.compile(r'"(?:\\.|[^"\\])*"')

root = pathlib.Path(__file__).resolve().parent.parent


def code_of(line):
    """The line without string literals and without its // comment."""
    return STRING.sub('""', line).split("//", 1)[0]


problems = []
for path in sorted((root / "src" / "linux").rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
    in_block_comment = False
    for number, line in enumerate(lines, start=1):
        code = line
        if in_block_comment:
            if "*/" not in code:
                continue
            code = code.split("*/", 1)[1]
            in_block_comment = False
        if "/*" in code and "*/" not in code.split("/*", 1)[1]:
            in_block_comment = True
            code = code.split("/*", 1)[0]
        if not SYNC_CALL.search(code_of(code)):
            continue
        above = lines[number - 2] if number > 1 else ""
        if any(mark in text for mark in (MARKER, NO_WAIT) for text in (line, above)):
            continue
        problems.append(f"src/linux/{path.relative_to(root / 'src' / 'linux')}:{number}: {line.strip()}")

if problems:
    print("A call that waits, outside code marked '" + MARKER + "':", file=sys.stderr)
    for problem in problems:
        print("  " + problem, file=sys.stderr)
    sys.exit(1)
