#!/usr/bin/env python3
"""Writes the script that carries a module to a page opened as a file,
which may fetch nothing: the module's bytes in base64, for the page's
script to compile (window/web/kelvara.js). A served page fetches the
module itself and compiles it as it arrives.

Usage: window/web/module_script.py MODULE SCRIPT
"""
import base64
import pathlib
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    module, script = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    text = ("// %s for a page opened as a file (window/web/module_script.py).\n"
            "window.kelvaraModule = '%s';\n" % (module.name, base64.b64encode(module.read_bytes()).decode()))
    script.write_text(text)


if __name__ == "__main__":
    main()
