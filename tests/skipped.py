"""Runs a unittest module so that CTest can tell a skip from a pass.

unittest exits 0 when tests were skipped. Through main() a module exits
SKIPPED (77) instead when anything was skipped and nothing failed, and its
CTest entry carries SKIP_RETURN_CODE 77, so a skip shows as skipped.
"""

import sys
import unittest

SKIPPED = 77


def main():
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)
