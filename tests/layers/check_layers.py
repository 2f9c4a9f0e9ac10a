#!/usr/bin/env python3
"""Holds the layers to what they may see: preprocesses every source file of
common/, trailplot/, trailstep/ and window/ as the build compiles it, and
fails when the project's own text in the result (the file and every project
header it pulls in) shows the run-time's machinery: MPFR or GMP, long
double, inline assembly, or one of the run-time's private headers; and
when a file above window/ sees a Qt header or windows.h at all.

Usage: check_layers.py BUILD_DIR SOURCE_DIR (BUILD_DIR holds compile_commands.json).
"""
import json
import os
import re
import shlex
import subprocess
import sys

LAYERS = ("common", "trailplot", "trailstep", "window")
ABOVE_WINDOW = ("common", "trailplot", "trailstep")
PRIVATE_HEADERS = ("runtime/extended/ExtendedAccess.h", "runtime/extended/ArcKernel.h", "runtime/extended/ExactTrig.h")
MACHINERY = re.compile(r"\blong\s+double\b|\b__asm__\b|\basm\b|\bmpfr|\b__gmp|\bgmp_|\bmp_limb_t\b|__MPFR")
MARKER = re.compile(r'^# \d+ "([^"]*)"')


def preprocess(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a in ("-c",) or a.startswith("-flto"):
            continue
        out.append(a)
    out += ["-E", "-o", "-"]
    return subprocess.run(out, cwd=entry["directory"], capture_output=True, text=True, check=True).stdout


def faults(source, text, root):
    rel = os.path.relpath(source, root)
    found, current, seen = [], source, set()
    for line in text.splitlines():
        m = MARKER.match(line)
        if m:
            current = os.path.normpath(os.path.join(os.path.dirname(source), m.group(1)))
            seen.add(current)
            continue
        if current.startswith(root + os.sep) and MACHINERY.search(line):
            found.append(f"{os.path.relpath(current, root)}: {line.strip()[:120]}")
    for path in sorted(seen):
        if any(path.endswith(os.sep + p) for p in PRIVATE_HEADERS):
            found.append(f"includes the private header {os.path.relpath(path, root)}")
        base = os.path.basename(path)
        if base in ("mpfr.h", "gmp.h"):
            found.append(f"includes {path}")
        if rel.split(os.sep)[0] in ABOVE_WINDOW and (os.sep + "qt6" + os.sep in path or "/Qt" in path):
            found.append(f"sees the Qt header {path}")
            break
        if rel.split(os.sep)[0] in ABOVE_WINDOW and base.lower() == "windows.h":
            found.append(f"sees the Windows header {path}")
            break
    return found


def main():
    build, root = (os.path.realpath(p) for p in sys.argv[1:3])
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    checked, failed = 0, False
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        rel = os.path.relpath(source, root)
        if rel.split(os.sep)[0] not in LAYERS or not rel.endswith((".c", ".cc", ".cpp")):
            continue  # resource scripts and the like hold no code
        checked += 1
        for fault in faults(source, preprocess(entry), root):
            print(f"{rel}: {fault}")
            failed = True
    if checked == 0:
        print("no source file of the layers in compile_commands.json")
        return 1
    print(f"{checked} files checked")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
