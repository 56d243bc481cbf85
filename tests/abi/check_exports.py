#!/usr/bin/env python3
"""Checks a shared library's dynamic symbol table against its allow-list.

Usage: check_exports.py LIBRARY ALLOW [REQUIRED]

ALLOW and REQUIRED hold one Python regular expression per line (blank lines
and lines starting with '#' are ignored), matched in full against the
demangled names that `nm -DC --defined-only` prints. Every defined dynamic
symbol must match some ALLOW line; every REQUIRED line must match at least
one symbol.
"""
import re
import subprocess
import sys


def patterns(path):
    with open(path, encoding="utf-8") as f:
        return [(line.rstrip("\n"), re.compile(line.rstrip("\n")))
                for line in f if line.strip() and not line.lstrip().startswith("#")]


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    lib = sys.argv[1]
    allow = patterns(sys.argv[2])
    required = patterns(sys.argv[3]) if len(sys.argv) == 4 else []

    out = subprocess.run(["nm", "-DC", "--defined-only", lib],
                         check=True, capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split(None, 2)          # address, type, name
        if len(parts) == 3:
            names.append(parts[2])

    stray = sorted(n for n in names if not any(p.fullmatch(n) for _, p in allow))
    missing = [text for text, p in required if not any(p.fullmatch(n) for n in names)]

    for n in stray:
        print(f"not allowed: {n}")
    for text in missing:
        print(f"missing: {text}")
    print(f"{lib}: {len(names)} exported, {len(stray)} not allowed, {len(missing)} missing")
    return 1 if stray or missing else 0


if __name__ == "__main__":
    sys.exit(main())
