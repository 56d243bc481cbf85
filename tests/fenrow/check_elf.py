#!/usr/bin/env python3
"""Checks that libfenrow needs no library of the project, no OpenSSL and no
libcurl, and carries no RPATH or RUNPATH (an empty RUNPATH entry would make
ld.so search the current directory for a bare library name).

Usage: check_elf.py LIBRARY
       check_elf.py --install BUILD_DIR PREFIX RELATIVE_LIBRARY
The second form installs the build into PREFIX first and checks the copy.
"""
import re
import shutil
import subprocess
import sys

ALLOWED = re.compile(r"lib(c|m|stdc\+\+|gcc_s|asan|ubsan)\.so(\.\d+)*|ld-linux-x86-64\.so\.2")


def check(path):
    out = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    bad = []
    for line in out.splitlines():
        m = re.search(r"\((NEEDED|RPATH|RUNPATH)\)\s+.*\[(.*)\]", line)
        if not m:
            continue
        kind, value = m.groups()
        if kind != "NEEDED":
            bad.append(f"{kind} {value!r}")
        elif not ALLOWED.fullmatch(value):
            bad.append(f"NEEDED {value}")
    for b in bad:
        print(f"{path}: {b}")
    if not re.search(r"\(NEEDED\)", out):
        print(f"{path}: no dynamic section read")
        return 1
    return 1 if bad else 0


def main(argv):
    if len(argv) == 2:
        return check(argv[1])
    if len(argv) == 5 and argv[1] == "--install":
        build, prefix, rel = argv[2:]
        shutil.rmtree(prefix, ignore_errors=True)
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        return check(f"{prefix}/{rel}")
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
