#!/usr/bin/env python3
"""Holds the layers to what they may see: preprocesses every source file of
the rooms below as the build compiles it, and fails when the project's own
text in the result (the file and every project header it pulls in)

- comes from a room the file's room may not see (the arrows run one way:
  console <- extended <- realformat inside the run-time, the run-time <-
  common and window <- the programs);
- is a header that says it is private ("// Private to ..." on its first
  line) and lies in another room;
- shows the run-time's machinery above the run-time: MPFR or GMP, long
  double, inline assembly;
- or, above window/, is a Qt header or windows.h at all.

Usage: check_layers.py BUILD_DIR SOURCE_DIR (BUILD_DIR holds compile_commands.json).
"""
import json
import os
import re
import shlex
import subprocess
import sys

RUNTIME = ("runtime/console", "runtime/extended", "runtime/realformat")
# Each room and the rooms it may see besides itself.
SEES = {
    "runtime/console": (),
    "runtime/extended": ("runtime/console",),
    "runtime/realformat": ("runtime/extended",),
    "common": RUNTIME,
    "window": RUNTIME,
    "trailstep": ("common",) + RUNTIME,
    "trailplot": ("common", "window") + RUNTIME,
}
ABOVE_RUNTIME = ("common", "trailplot", "trailstep", "window")
ABOVE_WINDOW = ("common", "trailplot", "trailstep")
MACHINERY = re.compile(r"\blong\s+double\b|\b__asm__\b|\basm\b|\bmpfr|\b__gmp|\bgmp_|\bmp_limb_t\b|__MPFR")
MARKER = re.compile(r'^# \d+ "([^"]*)"')
PRIVATE = re.compile(r"^//\s*Private to\b")


def room_of(rel):
    """The room a path relative to the source root lies in, or None."""
    parts = rel.split(os.sep)
    for depth in (2, 1):
        if len(parts) > depth and "/".join(parts[:depth]) in SEES:
            return "/".join(parts[:depth])
    return None


def is_private(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return bool(PRIVATE.match(f.readline()))
    except OSError:
        return False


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
    room = room_of(rel)
    top = rel.split(os.sep)[0]
    found, current, seen = [], source, set()
    for line in text.splitlines():
        m = MARKER.match(line)
        if m:
            current = os.path.normpath(os.path.join(os.path.dirname(source), m.group(1)))
            seen.add(current)
            continue
        if top in ABOVE_RUNTIME and current.startswith(root + os.sep) and MACHINERY.search(line):
            found.append(f"{os.path.relpath(current, root)}: {line.strip()[:120]}")
    for path in sorted(seen):
        base = os.path.basename(path)
        if base in ("mpfr.h", "gmp.h"):
            found.append(f"includes {path}")
        if top in ABOVE_WINDOW and (os.sep + "qt6" + os.sep in path or "/Qt" in path):
            found.append(f"sees the Qt header {path}")
            break
        if top in ABOVE_WINDOW and base.lower() == "windows.h":
            found.append(f"sees the Windows header {path}")
            break
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            continue
        header = os.path.relpath(path, root)
        other = room_of(header)
        if other is None or other == room:
            continue
        if other not in SEES[room]:
            found.append(f"sees {header}, of the room {other}/, which {room}/ stands below")
        elif is_private(path):
            found.append(f"includes the private header {header}")
    return found


def main():
    build, root = (os.path.realpath(p) for p in sys.argv[1:3])
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    checked, failed = 0, False
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        rel = os.path.relpath(source, root)
        if room_of(rel) is None or not rel.endswith((".c", ".cc", ".cpp")):
            continue  # tests, tools, resource scripts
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
