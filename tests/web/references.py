"""What the pages are held to: the programs built for this machine.

- rendered(presses): the picture the plotting code draws for that many
  presses without a window (build/tests/render_picture, the desktop's
  reference), at the canvas's size;
- native(n): the first n bytes build/bin/trailstep writes with no input,
  native_lines(first, last) its lines;
- CANVAS_RGB: the script that reads the page's canvas back, RGB bytes in
  base64, for Picture.

$RENDER_PICTURE and $TRAILSTEP name the programs (scripts/cross-test.sh
web sets both), else they are taken from build/; missing() says which is
not there.
"""

import os
import pathlib
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from xsession import FACE, Picture  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
RENDER_PICTURE = os.environ.get("RENDER_PICTURE") or str(REPO / "build" / "tests" / "render_picture")
TRAILSTEP = os.environ.get("TRAILSTEP") or str(REPO / "build" / "bin" / "trailstep")

WIDTH, HEIGHT = 700, 306  # the canvas: the client area a standard frame leaves of 708 x 333
LINE = 51                 # one step's line with its CR LF

CANVAS_RGB = """(() => {
  const c = document.getElementById('canvas');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const out = new Uint8Array(c.width * c.height * 3);
  for (let i = 0, j = 0; i < d.length; i += 4) { out[j++] = d[i]; out[j++] = d[i + 1]; out[j++] = d[i + 2]; }
  let text = '';
  for (let i = 0; i < out.length; i += 0x8000) text += String.fromCharCode.apply(null, out.subarray(i, i + 0x8000));
  return [c.width, c.height, btoa(text)];
})()"""


def missing():
    """The reference programs that are not there (scripts/build.sh builds them)."""
    return [p for p in (RENDER_PICTURE, TRAILSTEP) if not os.access(p, os.X_OK)]


_rendered = {}


def rendered(presses):
    """The desktop's picture after that many presses, at the canvas's size."""
    if presses == 0:
        return Picture.filled(WIDTH, HEIGHT, FACE)
    key = 1 if presses % 2 else 2  # press 3 gives press 1's picture again, and so on
    if key not in _rendered:
        out = subprocess.run([RENDER_PICTURE, str(WIDTH), str(HEIGHT), str(key)], stdout=subprocess.PIPE,
                             check=True, timeout=60).stdout
        _rendered[key] = Picture.from_ppm(out)
    return _rendered[key]


_native = b""


def native(n):
    """The first n bytes the native program writes with no input."""
    global _native
    if len(_native) < n:
        with subprocess.Popen([TRAILSTEP], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE) as p:
            data = p.stdout.read(n)
            p.kill()
        if len(data) < n:
            raise AssertionError("%s wrote %d bytes, not %d" % (TRAILSTEP, len(data), n))
        _native = data
    return _native[:n]


def native_lines(first, last):
    """The native program's lines first..last (1-based), without line ends."""
    return native(last * LINE)[(first - 1) * LINE:].decode("ascii").split("\r\n")[:-1]
