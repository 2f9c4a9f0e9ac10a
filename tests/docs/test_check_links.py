#!/usr/bin/env python3
"""check_links.py on small trees of its own: the broken links it must name,
the links it must let pass, and GitHub's anchors for headings."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "pyutil"))
import check_links  # noqa: E402
import suite_main  # noqa: E402

PAGE = """# A page

## `trailstep` (console)

## Exit codes, per platform

## Why: the x87's bits

## Notes

## Notes

```
[inside a fence](missing.md) is code, not a link
```

Text with `[a code span](missing.md)` and a [web link](https://example.invalid/x.md).
"""


class Tree:
    """A scratch repository root with README.md, docs/page.md and a file,
    removed when the test that made it ends."""

    def __init__(self, test, readme):
        self.dir = tempfile.TemporaryDirectory()
        test.addCleanup(self.dir.cleanup)
        root = self.dir.name
        os.makedirs(os.path.join(root, "docs"))
        os.makedirs(os.path.join(root, "scripts"))
        self.write("docs/page.md", PAGE)
        self.write("docs/picture.png", "")
        self.write("scripts/run.sh", "")
        self.write("README.md", readme)

    def write(self, rel, text):
        with open(os.path.join(self.dir.name, rel), "w", encoding="utf-8") as f:
            f.write(text)

    def faults(self):
        return [(doc, link, why) for doc, _, link, why in check_links.faults(self.dir.name)]


class Anchors(unittest.TestCase):
    def test_slugs_follow_githubs_rule(self):
        cases = [
            ("`trailstep` (console)", "trailstep-console"),
            ("Exit codes, per platform", "exit-codes-per-platform"),
            ("Why: the x87's bits", "why-the-x87s-bits"),
            ("The `trailplot.exe` window", "the-trailplotexe-window"),
            ("snake_case and-dash", "snake_case-and-dash"),
            ("Über π/2", "über-π2"),
            ("[Linked](x.md) heading", "linked-heading"),
        ]
        for heading, anchor in cases:
            with self.subTest(heading=heading):
                self.assertEqual(check_links.slug(heading), anchor)

    def test_repeated_headings_are_numbered(self):
        anchors = check_links.anchors(PAGE)
        self.assertIn("notes", anchors)
        self.assertIn("notes-1", anchors)
        self.assertNotIn("notes-2", anchors)

    def test_headings_inside_a_fence_are_not_headings(self):
        self.assertNotIn("not-a-heading", check_links.anchors("```\n# Not a heading\n```\n"))


class Links(unittest.TestCase):
    def test_good_links_pass(self):
        tree = Tree(self, "[a](docs/page.md) [b](docs/page.md#trailstep-console) "
                    "![c](docs/picture.png) [d](scripts/) [e](#top) [f](docs/page.md#notes-1)\n"
                    "# Top\n[g]: docs/page.md#why-the-x87s-bits\n")
        self.assertEqual(tree.faults(), [])

    def test_broken_links_are_named(self):
        cases = [
            ("[x](docs/gone.md)", "no file docs/gone.md"),
            ("![x](docs/gone.png)", "no file docs/gone.png"),
            ("[x](docs/page.md#console)", "no heading with anchor #console in docs/page.md"),
            ("[x](docs/page.md#notes-2)", "no heading with anchor #notes-2 in docs/page.md"),
            ("[x](#nowhere)", "no heading with anchor #nowhere in README.md"),
            ("[x](scripts/run.sh#top)", "an anchor into scripts/run.sh, which has no headings"),
            ("[x](../outside.md)", None),
            ("[x]: docs/gone.md", "no file docs/gone.md"),
            ('<a href="docs/gone.md">x</a>', "no file docs/gone.md"),
        ]
        for text, why in cases:
            with self.subTest(link=text):
                faults = Tree(self, text + "\n").faults()
                self.assertEqual(len(faults), 1, faults)
                doc, _, reason = faults[0]
                self.assertEqual(doc, "README.md")
                if why:
                    self.assertEqual(reason, why)

    def test_links_from_a_page_resolve_from_its_folder(self):
        tree = Tree(self, "")
        tree.write("docs/other.md", "[up](../README.md) [side](page.md#notes) [wrong](README.md)\n")
        self.assertEqual(tree.faults(), [("docs/other.md", "README.md", "no file docs/README.md")])

    def test_the_command_names_file_line_and_link_and_fails(self):
        tree = Tree(self, "fine\n\nsee [the page](docs/page.md#gone)\n")
        run = subprocess.run([sys.executable, os.path.join(HERE, "check_links.py"), tree.dir.name],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("README.md:3: broken link (docs/page.md#gone): no heading with anchor #gone in docs/page.md",
                      run.stdout)


if __name__ == "__main__":
    suite_main.main()
