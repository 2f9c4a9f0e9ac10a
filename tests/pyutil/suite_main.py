"""The entry point of the suite's Python unittest scripts.

unittest exits 0 when a test is skipped, so CTest would show a skip as a
pass. main() runs the tests of __main__ and exits with

- 0 when every test ran and passed,
- SKIPPED (77, the tests' SKIP_RETURN_CODE) when none failed but some were
  skipped: CTest then shows the test as skipped, and what was skipped and
  why is listed at the end of the output,
- 1 on any failure or error, or when no test ran at all.

A script imports it with tests/pyutil on its path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'pyutil'))
    import suite_main
    ...
    if __name__ == "__main__":
        suite_main.main()
"""

import sys
import unittest

SKIPPED = 77


def main():
    result = unittest.main(module="__main__", exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun == 0 and not result.skipped:
        print("no test ran", file=sys.stderr)
        sys.exit(1)
    if result.skipped:
        print("\nSKIPPED %d (exit code %d):" % (len(result.skipped), SKIPPED), file=sys.stderr)
        for test, reason in result.skipped:
            print("  %s: %s" % (test, reason), file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)
