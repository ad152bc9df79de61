#!/usr/bin/python3
"""gen_vfp.py N DIR - writes DIR/vfp.dbf and DIR/vfp.fpt: a Visual FoxPro
table (version byte 0x30, with its memo file) of N records, laid out byte
by byte, for the reading benchmark of run.sh.

Fields: NAME C(20) nullable, QTY I, PRICE Y, AT T, RATE B, BORN D, OK L,
NOTES M (a block number in four bytes; every other record has a memo of
20 to 59 bytes in 64-byte blocks), _NullFlags.  Every 97th NAME is null.
"""
import os
import random
import struct
import sys

BLOCK = 64


def main():
    n, out = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(2024)
    fields = [("NAME", b"C", 20, 0x02), ("QTY", b"I", 4, 0), ("PRICE", b"Y", 8, 0),
              ("AT", b"T", 8, 0), ("RATE", b"B", 8, 0), ("BORN", b"D", 8, 0),
              ("OK", b"L", 1, 0), ("NOTES", b"M", 4, 0), ("_NullFlags", b"0", 1, 0x05)]
    reclen = 1 + sum(f[2] for f in fields)
    hdrlen = 32 + 32 * len(fields) + 1 + 263
    head = struct.pack("<B3BIHH16xBB2x", 0x30, 124, 1, 3, n, hdrlen, reclen, 0x02, 0x03)
    descs = b""
    at = 1
    for name, typ, width, flags in fields:
        descs += struct.pack("<11ssIBBB13x", name.encode(), typ, at, width, 0, flags)
        at += width
    next_block = 512 // BLOCK
    memo = bytearray(512)
    with open(os.path.join(out, "vfp.dbf"), "wb") as dbf:
        dbf.write(head + descs + b"\r" + bytes(263))
        chunk = []
        for i in range(n):
            null = i % 97 == 0
            name = b" " * 20 if null else ("board %d %s" % (i, "x" * (i % 7))).encode().ljust(20)[:20]
            block = 0
            if i % 2 == 0:
                text = ("memo of record %d " % i + "y" * rng.randrange(30)).encode()
                block = next_block
                data = struct.pack(">II", 1, len(text)) + text
                data += bytes(-len(data) % BLOCK)
                memo += data
                next_block += len(data) // BLOCK
            day = 2451545 + i % 9000
            rec = b" " + name + struct.pack(
                "<iqiid", i - n // 2, i * 12345, day, (i * 1000) % 86400000, i / 7) + \
                ("%04d%02d%02d" % (1950 + i % 70, 1 + i % 12, 1 + i % 28)).encode() + \
                (b"T" if i % 3 else b"F") + struct.pack("<I", block) + bytes([1 if null else 0])
            chunk.append(rec)
            if len(chunk) == 10000:
                dbf.write(b"".join(chunk))
                chunk = []
        dbf.write(b"".join(chunk) + b"\x1a")
    memo[0:4] = struct.pack(">I", next_block)
    memo[6:8] = struct.pack(">H", BLOCK)
    with open(os.path.join(out, "vfp.fpt"), "wb") as fpt:
        fpt.write(memo)


if __name__ == "__main__":
    main()
