#!/usr/bin/env python3
"""Writes SITE/service-worker.js from TEMPLATE: the files it keeps (every
file of SITE but itself and the modules' copies inside scripts,
*-module.js, which only a page opened as a file loads, and no worker serves
a file) and the name of the cache that keeps them,
kelvara-VERSION-DIGEST, DIGEST a hash of their names and bytes, so that a
change to any of them is a new cache, which browsers take on their next
visit with the network. Written only when it changes.

Usage: web/service_worker.py TEMPLATE SITE VERSION
"""
import hashlib
import json
import pathlib
import sys

WORKER = "service-worker.js"


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    template, site, version = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    files = sorted(f.name for f in site.iterdir()
                   if f.is_file() and f.name != WORKER and not f.name.endswith("-module.js"))
    digest = hashlib.sha256()
    for name in files:
        data = (site / name).read_bytes()
        digest.update(b"%s %d\n" % (name.encode(), len(data)))
        digest.update(data)
    text = (template.read_text().replace("@CACHE@", "kelvara-%s-%s" % (version, digest.hexdigest()[:16]))
            .replace("@FILES@", json.dumps(files)))
    out = site / WORKER
    if not out.is_file() or out.read_text() != text:
        out.write_text(text)


if __name__ == "__main__":
    main()
