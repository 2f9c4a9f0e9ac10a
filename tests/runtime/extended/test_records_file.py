#!/usr/bin/env python3
"""The check of the web build's arithmetic takes only a whole records file: the records its header counts and not a
byte more. Run here on the native build's check (the x87 against itself), on a file extended_records writes and on
damaged copies of it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "pyutil"))
import suite_main  # noqa: E402

RECORDS = os.environ.get("EXTENDED_RECORDS", "")
CHECK = os.environ.get("CHECK_EXTENDED", "")


class RecordsFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="records.")
        cls.file = os.path.join(cls.dir, "records")
        subprocess.run([RECORDS, "3000", cls.file], check=True)
        with open(cls.file, "rb") as f:
            cls.data = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def check(self, data):
        path = os.path.join(self.dir, "copy")
        with open(path, "wb") as f:
            f.write(data)
        return subprocess.run([CHECK, path], capture_output=True, text=True, timeout=120)

    def count(self):
        count = int.from_bytes(self.data[8:16], "little")
        self.assertEqual(count % 3000, 0, "3000 of each kind")
        return count

    def test_a_whole_file_passes(self):
        done = self.check(self.data)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn(f"{self.count()} operations, 0 differ", done.stdout)

    def test_a_damaged_file_fails_and_says_how(self):
        count = self.count()
        cases = {
            "49 stray bytes after the records": (self.data + bytes(range(49)), "bytes after its"),
            "one record cut short": (self.data[:-20], "whole records of the"),
            "the last records missing": (self.data[: len(self.data) // 2], "whole records of the"),
            "a count above the records": (self.data[:8] + (count + 1).to_bytes(8, "little") + self.data[16:],
                                          "whole records of the"),
            "a count below them": (self.data[:8] + (count - 1).to_bytes(8, "little") + self.data[16:],
                                   "bytes after its"),
            "no header": (self.data[16:], "no records file"),
            "no records": (self.data[:8] + bytes(8), "no records file"),
            "nothing": (b"", "no records file"),
        }
        for name, (data, says) in cases.items():
            with self.subTest(name):
                done = self.check(data)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(says, done.stdout)


if __name__ == "__main__":
    if not (RECORDS and CHECK):
        print("EXTENDED_RECORDS and CHECK_EXTENDED name the tools", file=sys.stderr)
        sys.exit(2)
    suite_main.main()
