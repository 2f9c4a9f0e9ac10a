#!/usr/bin/env python3
"""Makes an installer database from wixl the same bytes for the same content.

wixl (msitools) writes three things of its own into the summary information
of every database it builds, none of which its input can set: a random
package code (the revision number, PID 9) and the clock's time as the
creation and last-save times (PID 12, 13). This rewrites them in place:

- both times become SOURCE_DATE_EPOCH;
- the package code becomes a name-based UUID (uuid5) of a SHA-256 of the
  whole database with those times and an all-zero code in its place, so
  that it stays the same for the same content and changes with any byte of
  it, as Windows Installer wants of a package code.

Nothing else moves: the new values take the old ones' bytes exactly, so the
compound file's layout is untouched. Running it again changes nothing.

Usage: packaging/msi_reproducible.py FILE.msi        (rewrites FILE.msi)
       packaging/msi_reproducible.py --show FILE.msi (prints the three)
"""
import datetime
import hashlib
import os
import struct
import sys
import uuid

# Names the package codes of Kelvara's installers; fixed for good, so the
# same content gives the same code from every build.
NAMESPACE = uuid.UUID("6f1c2a0e-5d43-4b8e-9a37-2c9e7b1d4f50")
ZERO_CODE = "{00000000-0000-0000-0000-000000000000}"

PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
FREE, END_OF_CHAIN = 0xFFFFFFFF, 0xFFFFFFFE
FILETIME_EPOCH = 11644473600  # seconds from 1601-01-01 to 1970-01-01


class CompoundFile:
    """The sectors of a compound file (MS-CFB) as far as reading and
    rewriting one stream in place needs them."""

    def __init__(self, data):
        if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            raise SystemExit("msi_reproducible.py: not a compound file")
        self.data = data
        self.sector = 1 << struct.unpack_from("<H", data, 30)[0]
        self.mini = 1 << struct.unpack_from("<H", data, 32)[0]
        first_dir, = struct.unpack_from("<I", data, 48)
        self.cutoff, first_minifat, n_minifat, first_difat, n_difat = struct.unpack_from("<IIIII", data, 56)
        difat = list(struct.unpack_from("<109I", data, 76))
        sid = first_difat
        for _ in range(n_difat):
            words = struct.unpack_from(f"<{self.sector // 4}I", data, self.offset(sid))
            difat += words[:-1]
            sid = words[-1]
        self.fat = []
        for sid in difat:
            if sid != FREE:
                self.fat += struct.unpack_from(f"<{self.sector // 4}I", data, self.offset(sid))
        self.minifat = []
        for sid in self.chain(first_minifat) if n_minifat else []:
            self.minifat += struct.unpack_from(f"<{self.sector // 4}I", data, self.offset(sid))
        self.entries = []
        for sid in self.chain(first_dir):
            base = self.offset(sid)
            for at in range(base, base + self.sector, 128):
                name_len, kind = struct.unpack_from("<HB", data, at + 64)
                name = data[at:at + max(name_len - 2, 0)].decode("utf-16-le")
                start, size = struct.unpack_from("<IQ", data, at + 116)
                if self.sector == 512:
                    size &= 0xFFFFFFFF  # version 3 files keep junk in the high half
                self.entries.append((name, kind, start, size))
        root = self.entries[0]
        self.ministream = [self.offset(s) for s in self.chain(root[2])] if root[3] else []

    def offset(self, sid):
        return (sid + 1) * self.sector

    def chain(self, sid):
        seen = []
        while sid not in (END_OF_CHAIN, FREE):
            if len(seen) > len(self.fat):
                raise SystemExit("msi_reproducible.py: a sector chain loops")
            seen.append(sid)
            sid = self.fat[sid]
        return seen

    def stream_offsets(self, name):
        """The file offset of each byte of stream NAME, in order."""
        for entry_name, kind, start, size in self.entries:
            if kind == 2 and entry_name == name:
                break
        else:
            raise SystemExit(f"msi_reproducible.py: no stream {name!r}")
        offsets = []
        if size < self.cutoff:
            sid = start
            while sid not in (END_OF_CHAIN, FREE) and len(offsets) < size:
                at = sid * self.mini
                base = self.ministream[at // self.sector] + at % self.sector
                offsets += range(base, base + self.mini)
                sid = self.minifat[sid]
        else:
            for sid in self.chain(start):
                offsets += range(self.offset(sid), self.offset(sid) + self.sector)
        if len(offsets) < size:
            raise SystemExit(f"msi_reproducible.py: stream {name!r} is cut short")
        return offsets[:size]


def properties(stream):
    """PID -> (type, offset of the value in the stream, value) of the first
    property section."""
    section, = struct.unpack_from("<I", stream, 28 + 16)
    _, count = struct.unpack_from("<II", stream, section)
    found = {}
    for i in range(count):
        pid, rel = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        at = section + rel
        kind, = struct.unpack_from("<I", stream, at)
        if kind == VT_LPSTR:
            length, = struct.unpack_from("<I", stream, at + 4)
            found[pid] = (kind, at + 8, stream[at + 8:at + 8 + length].rstrip(b"\0").decode("latin-1"))
        elif kind == VT_FILETIME:
            found[pid] = (kind, at + 4, struct.unpack_from("<Q", stream, at + 4)[0])
        else:
            found[pid] = (kind, at + 4, None)
    return found


SUMMARY = "\x05SummaryInformation"


def summary(data):
    cf = CompoundFile(data)
    offsets = cf.stream_offsets(SUMMARY)
    stream = bytes(data[o] for o in offsets)
    return offsets, stream, properties(stream)


def rewrite(data, epoch, code):
    """DATA with both times set to EPOCH and the package code to CODE."""
    offsets, stream, props = summary(data)
    stream = bytearray(stream)
    filetime = struct.pack("<Q", (epoch + FILETIME_EPOCH) * 10_000_000)
    for pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
        kind, at, _ = props.get(pid, (None, 0, None))
        if kind != VT_FILETIME:
            raise SystemExit(f"msi_reproducible.py: the summary holds no time as property {pid}")
        stream[at:at + 8] = filetime
    kind, at, old = props.get(PID_REVNUMBER, (None, 0, None))
    if kind != VT_LPSTR or len(old) != len(code):
        raise SystemExit(f"msi_reproducible.py: the package code is not a braced UUID: {old!r}")
    stream[at:at + len(code)] = code.encode("ascii")
    out = bytearray(data)
    for o, b in zip(offsets, stream):
        out[o] = b
    return out


def package_code(zeroed):
    """The package code of a database whose code is ZERO_CODE."""
    return "{" + str(uuid.uuid5(NAMESPACE, hashlib.sha256(zeroed).hexdigest())).upper() + "}"


def main():
    args = sys.argv[1:]
    if args[:1] == ["--show"] and len(args) == 2:
        _, _, props = summary(open(args[1], "rb").read())
        print("package code:", props[PID_REVNUMBER][2])
        for pid, what in ((PID_CREATE_DTM, "created"), (PID_LASTSAVE_DTM, "last saved")):
            ticks = props[pid][2]
            when = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(microseconds=ticks // 10)
            print(f"{what}: {when.isoformat()}")
        return
    if len(args) != 1 or args[0].startswith("-"):
        raise SystemExit(__doc__.strip().split("Usage: ", 1)[1])
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch or not epoch.isdigit():
        raise SystemExit("msi_reproducible.py: SOURCE_DATE_EPOCH must be set (seconds since 1970)")
    path = args[0]
    data = open(path, "rb").read()
    zeroed = rewrite(data, int(epoch), ZERO_CODE)
    final = rewrite(zeroed, int(epoch), package_code(zeroed))
    if final != data:
        with open(path + ".part", "wb") as f:
            f.write(final)
        os.replace(path + ".part", path)


if __name__ == "__main__":
    main()
