#!/usr/bin/env python3
"""check_layers.py on small trees of its own, compiled as a build would:
what it must name (a private header seen from another room, a room that
sees one above it, the machinery above the run-time) and what it must let
pass."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pyutil"))
import suite_main  # noqa: E402

CHECK = os.path.join(HERE, "check_layers.py")
COMPILER = shutil.which("g++") or shutil.which("c++")
INCLUDES = ["runtime/console", "runtime/extended", "runtime/realformat", "common", "window"]

# A small house: one public and one private header in the arithmetic's
# room, a public header of the console's, and a public header that leaks
# the private one.
HEADERS = {
    "runtime/extended/Wide.h": "// Private to the extended arithmetic: its steps.\n#pragma once\nint Step();\n",
    "runtime/extended/Extended.h": "// Extended arithmetic.\n#pragma once\n#include \"Exceptions.h\"\nint Add();\n",
    "runtime/extended/Leaky.h": "// Seems public.\n#pragma once\n#include \"Wide.h\"\n",
    "runtime/console/Exceptions.h": "// Failures.\n#pragma once\nint Fail();\n",
    "common/Wiskunde.h": "// Vectors.\n#pragma once\n#include \"Extended.h\"\n",
}


class Tree:
    def __init__(self, test, sources):
        self.root = tempfile.mkdtemp(prefix="layers.")
        test.addCleanup(shutil.rmtree, self.root)
        build = os.path.join(self.root, "build")
        os.makedirs(build)
        entries = []
        for rel, text in {**HEADERS, **sources}.items():
            path = os.path.join(self.root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            if rel.endswith(".cpp"):
                flags = " ".join("-I" + os.path.join(self.root, d) for d in INCLUDES)
                entries.append({"directory": build, "file": path,
                                "command": f"{COMPILER} -std=c++20 {flags} -c {path} -o x.o"})
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump(entries, f)
        self.build = build

    def check(self):
        return subprocess.run([sys.executable, CHECK, self.build, self.root], capture_output=True, text=True)


@unittest.skipUnless(COMPILER, "no C++ compiler")
class CheckLayers(unittest.TestCase):
    def assertFaults(self, sources, *expected):
        r = Tree(self, sources).check()
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        for text in expected:
            self.assertIn(text, r.stdout)

    def test_names_a_private_header_seen_from_another_room(self):
        self.assertFaults({"common/Fysica.cpp": '#include "Wide.h"\nint f() { return Step(); }\n'},
                          "common/Fysica.cpp: includes the private header runtime/extended/Wide.h")

    def test_names_a_private_header_that_a_public_one_lets_through(self):
        self.assertFaults({"trailstep/trailstep.cpp": '#include "Leaky.h"\nint main() {}\n'},
                          "includes the private header runtime/extended/Wide.h")

    def test_names_a_room_that_sees_one_above_it(self):
        self.assertFaults({"runtime/console/TextIO.cpp": '#include "Extended.h"\nint g() { return Add(); }\n'},
                          "sees runtime/extended/Extended.h, of the room runtime/extended/, which runtime/console/ stands below")

    def test_names_the_machinery_above_the_run_time(self):
        self.assertFaults({"common/Wiskunde.cpp": "long double h() { return 1; }\n"}, "long double")

    def test_lets_each_room_see_what_lies_below_it_and_its_own_private_headers(self):
        r = Tree(self, {
            "common/Wiskunde.cpp": '#include "Wiskunde.h"\nint f() { return Add() + Fail(); }\n',
            "runtime/extended/Extended.cpp": '#include "Extended.h"\n#include "Leaky.h"\nint Add() { return Step(); }\n',
            "runtime/extended/Soft.cpp": "long double s() { return 1; }\n",
        }).check()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("3 files checked", r.stdout)


if __name__ == "__main__":
    suite_main.main()
