#!/usr/bin/env python3
"""Checks a shared library's dynamic symbol table against its allow-list.

Usage: check_exports.py LIBRARY ALLOW [REQUIRED]

ALLOW and REQUIRED hold one Python regular expression per line (blank lines
and lines starting with '#' are ignored), matched in full against the
demangled names that `nm -DC --defined-only` prints. Every defined dynamic
symbol must match some ALLOW line; every REQUIRED line must match at least
one symbol.

A line `@define NAME = a | b | c` lets later lines use {NAME}: such a line
stands for one line per value, with the value regex-escaped. Several names
vary together with `@define N1, N2 = a1, a2 | b1, b2`. A line with several
placeholders stands for every combination.
"""
import itertools
import re
import subprocess
import sys

DEFINE = re.compile(r"@define\s+([\w\s,]+?)\s*=\s*(.*)")


def expand(line, defines):
    """The lines `line` stands for, one per combination of its placeholders."""
    used = [names for names in defines if any("{%s}" % n in line for n in names)]
    out = []
    for combo in itertools.product(*(defines[names] for names in used)):
        text = line
        for names, values in zip(used, combo):
            for name, value in zip(names, values):
                text = text.replace("{%s}" % name, re.escape(value))
        out.append(text)
    return out


def patterns(path):
    defines = {}
    result = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = DEFINE.fullmatch(line.strip())
            if m:
                names = tuple(n.strip() for n in m.group(1).split(","))
                values = [tuple(v.strip() for v in alt.split(","))
                          for alt in m.group(2).split("|")]
                if any(len(v) != len(names) for v in values):
                    sys.exit(f"{path}:{number}: each value needs {len(names)} parts")
                defines[names] = values
                continue
            for text in expand(line, defines):
                if re.search(r"\{\w+\}", text):
                    sys.exit(f"{path}:{number}: undefined placeholder in {text}")
                result.append((text, re.compile(text)))
    return result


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

    stray = sorted(set(n for n in names if not any(p.fullmatch(n) for _, p in allow)))
    missing = [text for text, p in required if not any(p.fullmatch(n) for n in names)]

    for n in stray:
        print(f"not allowed: {n}")
    for text in missing:
        print(f"missing: {text}")
    print(f"{lib}: {len(names)} exported, {len(stray)} not allowed, {len(missing)} missing")
    return 1 if stray or missing else 0


if __name__ == "__main__":
    sys.exit(main())
