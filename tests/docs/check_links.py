#!/usr/bin/env python3
"""Holds the documentation's relative links to the tree: every link and
image in README.md and docs/*.md that is not a web address must name a file
or folder that exists, and where it names a heading (#anchor), a heading of
that Markdown file, by GitHub's rule for heading anchors (lower case,
spaces to '-', punctuation other than '-' and '_' dropped, a repeated
heading's anchor suffixed -1, -2, ...).

Usage: check_links.py SOURCE_DIR. Exits 1, naming each file, link and fault.
"""
import os
import re
import sys
import unicodedata
import urllib.parse

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target) and ![alt](target); the target may sit in <...> and be
# followed by a title.
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)(?:\s+[\"'(].*?[\"')])?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_LINK = re.compile(r"<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*[\"']([^\"']*)[\"']", re.IGNORECASE)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text):
    """The file's lines outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        m = FENCE.match(line)
        if fence:
            if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence):
                fence = None
            continue
        if m:
            fence = m.group(1)
            continue
        yield number, line


def slug(heading):
    """GitHub's anchor for a heading's text."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link shows its text
    text = re.sub(r"<[^>]+>", "", text)
    text = text.strip().lower()
    # Kept: letters, marks, numbers, connector punctuation, '-' and ' '.
    text = "".join(c for c in text if c in "- " or unicodedata.category(c)[0] in "LMN" or unicodedata.category(c) == "Pc")
    return text.replace(" ", "-")


def anchors(text):
    """Every heading anchor of a Markdown file, duplicates numbered."""
    seen, result = {}, set()
    for _, line in prose_lines(text):
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else f"{base}-{n}")
    return result


def links(text):
    """(line number, target) of every link outside code."""
    for number, line in prose_lines(text):
        bare = CODE_SPAN.sub("", line)
        for pattern in (INLINE_LINK, REFERENCE_DEFINITION, HTML_LINK):
            for m in pattern.finditer(bare):
                target = m.group(1)
                if target.startswith("<") and target.endswith(">"):
                    target = target[1:-1]
                yield number, target


def documents(root):
    names = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        names += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    return [n for n in names if os.path.isfile(n)]


def faults(root):
    """(document, line, link, why) for every broken link under root."""
    root = os.path.realpath(root)
    cache = {}

    def anchors_of(path):
        if path not in cache:
            with open(path, encoding="utf-8") as f:
                cache[path] = anchors(f.read())
        return cache[path]

    for document in documents(root):
        rel = os.path.relpath(document, root)
        with open(document, encoding="utf-8") as f:
            text = f.read()
        for number, link in links(text):
            if SCHEME.match(link) or link.startswith("//"):
                continue  # a web address or mail: not the tree's to check
            path, _, anchor = link.partition("#")
            path = urllib.parse.unquote(path)
            anchor = urllib.parse.unquote(anchor)
            target = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
            if path and not os.path.exists(target):
                yield rel, number, link, f"no file {os.path.relpath(target, root)}"
                continue
            if not (os.path.realpath(target) + os.sep).startswith(root + os.sep) and os.path.realpath(target) != root:
                yield rel, number, link, "points outside the repository"
                continue
            if not anchor:
                if not path:
                    yield rel, number, link, "an empty link"
            elif not target.endswith(".md") or os.path.isdir(target):
                yield rel, number, link, f"an anchor into {os.path.relpath(target, root)}, which has no headings"
            elif anchor not in anchors_of(target):
                yield rel, number, link, f"no heading with anchor #{anchor} in {os.path.relpath(target, root)}"


def main():
    if len(sys.argv) != 2:
        print("usage: check_links.py SOURCE_DIR", file=sys.stderr)
        return 2
    found = list(faults(sys.argv[1]))
    for rel, number, link, why in found:
        print(f"{rel}:{number}: broken link ({link}): {why}")
    checked = len(documents(sys.argv[1]))
    if not checked:
        print("no README.md or docs/*.md found")
        return 1
    if found:
        return 1
    print(f"{checked} files checked, every relative link resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main())
