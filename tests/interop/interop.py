#!/usr/bin/python3
"""Interoperability cases: our files read by other software, theirs by ours.

Each case runs in a fresh scratch directory.  Our side is the pair of small
front ends tftable and tfindex (built from the library); the peers are
xbase64 3.1.2 i386 (the oracle program xbpeer and the utility checkndx),
Perl XBase (peers/*.pl) and python3-dbfread / python3-dbf (peers/*.py and
this driver).  A peer that is missing is a failure with a message that says
how to install it, never a skip.

usage: interop.py --xbpeer PATH --checkndx PATH --perl PATH
                  [--tftable PATH] [--tfindex PATH] [--renovo PATH] [--dbftool PATH] CASE
"""
import argparse
import datetime
import decimal
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "peers")
FIXTURES = os.path.join(HERE, "fixtures")
PYTHON = "/usr/bin/python3"
INSTALL_HINT = "install the peers with tools/install.d/peers.sh (as root), then re-run cmake"

# The 16 fields of the new listing layout, and the 15 of the old one.
NEW_BBS_FIELDS = [
    ("USER", "C", 25, 0), ("EXPFLAG", "C", 1, 0), ("BBSNAME", "C", 40, 0),
    ("LOCATION", "C", 40, 0), ("SYSOP", "C", 40, 0), ("PHONE", "C", 13, 0),
    ("BAUD", "C", 6, 0), ("HOURS", "C", 20, 0), ("FIDOADDR", "C", 40, 0),
    ("SOFTWARE", "C", 40, 0), ("FEE", "C", 20, 0), ("COMMENT1", "C", 40, 0),
    ("COMMENT2", "C", 40, 0), ("COMMENT3", "C", 40, 0), ("VERIFIED", "C", 1, 0),
    ("VERDATE", "D", 8, 0)]
OLD_BBS_FIELDS = [f for f in NEW_BBS_FIELDS if f[0] != "EXPFLAG"]


class CaseFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailure(message)


def run(cmd, stdin="", expect_rc=0):
    """Runs cmd; returns (stdout, stderr, exit code), the texts in latin-1 so
    that every byte survives; an exit code other than expect_rc fails."""
    proc = subprocess.run(cmd, input=stdin.encode("latin-1"), capture_output=True)
    out = proc.stdout.decode("latin-1")
    err = proc.stderr.decode("latin-1")
    if expect_rc is not None and proc.returncode != expect_rc:
        raise CaseFailure(f"{' '.join(cmd)} exited with {proc.returncode}, "
                          f"expected {expect_rc}\nstderr:\n{err}\nstdout (start):\n{out[:2000]}")
    return out, err, proc.returncode


def table_text(fields, records):
    """The tab-separated table text that tftable and xbpeer build read."""
    lines = ["\t".join(f"{n}:{t}:{w}:{d}" for n, t, w, d in fields)]
    lines += ["\t".join(r) for r in records]
    return "\n".join(lines) + "\n"


def find_name(name):
    """The entry of the current directory equal to name ignoring case."""
    hits = [e for e in os.listdir(".") if e.lower() == name.lower()]
    check(len(hits) == 1, f"expected one file named {name} (any case), found {hits}")
    return hits[0]


class Peers:
    def __init__(self, args):
        self.args = args

    def need(self, path, what):
        if not path or not os.path.exists(path):
            raise CaseFailure(f"{what} is missing ({path}): {INSTALL_HINT}")
        return path

    def tftable(self, *argv, stdin="", expect_rc=0):
        tool = self.need(self.args.tftable, "our table front end tftable")
        return run([tool, *argv], stdin, expect_rc)

    def tfindex(self, *argv, stdin="", expect_rc=0):
        tool = self.need(self.args.tfindex, "our index front end tfindex")
        return run([tool, *argv], stdin, expect_rc)

    def xbpeer(self, *argv, stdin=""):
        tool = self.need(self.args.xbpeer, "the xbase64 i386 oracle xbpeer")
        return run([tool, *argv], stdin)[0]

    def checkndx(self, dbf, ndx, records):
        """xbase64's own integrity check: every record's key found, code 0.
        checkndx exits with 0 whatever it found, so its report is read."""
        tool = self.need(self.args.checkndx, "xbase64's checkndx (libxbase64-bin:i386)")
        out = run([tool, dbf, ndx])[0]
        check("Ndx integrity check = 0\n" in out,
              "checkndx reports a damaged index:\n" +
              "\n".join(l for l in out.splitlines() if not l.startswith("Checking Record")))
        check(f"Total records checked = {records}\n" in out,
              f"checkndx did not check all {records} records")

    def perl(self, script, *argv, stdin=""):
        perl = self.need(self.args.perl, "perl")
        probe = subprocess.run([perl, "-MXBase", "-MXBase::Index", "-e", "1"], capture_output=True)
        if probe.returncode != 0:
            raise CaseFailure(f"Perl XBase (libdbd-xbase-perl) is missing: {INSTALL_HINT}")
        return run([perl, os.path.join(PEERS, script), *argv], stdin)[0]

    @property
    def dbftool(self):
        return self.need(self.args.dbftool, "dbftool")

    def dbftool_text(self, *argv, stdin="", expect_rc=0):
        """dbftool with UTF-8 text in and out: (stdout, stderr)."""
        tool = self.need(self.args.dbftool, "dbftool")
        proc = subprocess.run([tool, *argv], input=stdin.encode(), capture_output=True)
        out, err = proc.stdout.decode(), proc.stderr.decode()
        if proc.returncode != expect_rc:
            raise CaseFailure(f"dbftool {' '.join(argv)} exited with {proc.returncode}, "
                              f"expected {expect_rc}\nstderr:\n{err}")
        return out, err

    def gdal(self, program, *argv):
        """ogr2ogr or ogrinfo of gdal-bin: stdout as UTF-8."""
        tool = shutil.which(program)
        if tool is None:
            raise CaseFailure(f"{program} (gdal-bin) is missing: install the packages of "
                              "tools/packages.txt")
        proc = subprocess.run([tool, *argv], capture_output=True)
        if proc.returncode != 0:
            raise CaseFailure(f"{program} {' '.join(argv)} exited with {proc.returncode}:\n"
                              f"{proc.stderr.decode(errors='replace')}")
        return proc.stdout.decode()

    def python_peer(self, script, *argv):
        """A script run with the system python that has dbfread and dbf; its
        stdout parsed as JSON."""
        for module, package in (("dbfread", "python3-dbfread"), ("dbf", "python3-dbf")):
            probe = subprocess.run([PYTHON, "-c", f"import {module}"], capture_output=True)
            if probe.returncode != 0:
                raise CaseFailure(f"{package} is missing: {INSTALL_HINT}")
        proc = subprocess.run([PYTHON, "-c", script, *argv], capture_output=True)
        if proc.returncode != 0:
            raise CaseFailure(f"peer script failed:\n{proc.stderr.decode(errors='replace')}")
        return json.loads(proc.stdout.decode())

    def dbfread(self, *argv):
        probe = subprocess.run([PYTHON, "-c", "import dbfread"], capture_output=True)
        if probe.returncode != 0:
            raise CaseFailure(f"python3-dbfread is missing: {INSTALL_HINT}")
        return run([PYTHON, os.path.join(PEERS, "dbfread_dump.py"), *argv])[0]


# ---- helpers over index listings -------------------------------------------

def parse_entries(text):
    """'key<TAB>record' lines into a list of (key, record)."""
    out = []
    for line in text.split("\n")[:-1] if text else []:
        key, _, rec = line.rpartition("\t")
        out.append((key, int(rec)))
    return out


def compare_entries(who, got, expected):
    for i, (g, e) in enumerate(zip(got, expected)):
        check(g == e, f"{who}: entry {i + 1} is {g!r}, expected {e!r}")
    check(len(got) == len(expected), f"{who}: {len(got)} entries, expected {len(expected)}")


def ndx_depth(path):
    """Levels of an NDX tree, following first children from the root."""
    with open(path, "rb") as f:
        data = f.read()
    page = struct.unpack_from("<I", data, 0)[0]
    depth = 1
    while depth <= 32:
        child = struct.unpack_from("<I", data, page * 512 + 4)[0]
        if child == 0:
            return depth
        page, depth = child, depth + 1
    raise CaseFailure(f"{path}: no leaf within 32 levels")


def random_names(rng, count):
    """Board names with unique upper-cased forms, mixed case, in random order."""
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -'&"
    names = {}
    while len(names) < count:
        n = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 40))).strip()
        if n and n.upper() not in names:
            names[n.upper()] = n
    out = list(names.values())
    rng.shuffle(out)
    return out


def board_names(rng, count, dups):
    """count board names; with dups about ten records share each name."""
    names = random_names(rng, count // 10 if dups else count)
    return [rng.choice(names) for _ in range(count)] if dups else names


def key40(name):
    return name.upper().ljust(40)[:40]


def listing_records(rng, names, layout):
    """Records of a listing table for the given names (one each)."""
    recs = []
    for i, name in enumerate(names):
        values = {
            "USER": f"User {i}", "EXPFLAG": "", "BBSNAME": name,
            "LOCATION": rng.choice(["Springfield, IL", "Oslo", ""]),
            "SYSOP": f"Sysop {rng.randint(1, 999)}", "PHONE": "1-555-0100",
            "BAUD": rng.choice(["2400", "14400", "33600"]), "HOURS": "24h",
            "FIDOADDR": f"1:{rng.randint(1, 999)}/{rng.randint(1, 999)}",
            "SOFTWARE": "Door", "FEE": rng.choice(["none", "$5/yr"]),
            "COMMENT1": "first", "COMMENT2": "", "COMMENT3": "third",
            "VERIFIED": rng.choice(["Y", "N"]),
            "VERDATE": rng.choice(["", "19991231", "20000101", "19940715"]),
        }
        recs.append([values[f[0]] for f in layout])
    return recs


# ---- table cases -------------------------------------------------------------

def case_created_schema(p):
    """A table created from the 16-field listing schema, read by the peers."""
    p.tftable("mktable", "LISTING", stdin=table_text(NEW_BBS_FIELDS, []))
    dbf = find_name("LISTING.DBF")
    check(os.path.getsize(dbf) == 545, f"{dbf} is {os.path.getsize(dbf)} bytes, expected 545")
    expected = [list(f) for f in NEW_BBS_FIELDS]
    for who, text in (("python3-dbfread", p.dbfread(dbf)),
                      ("Perl XBase", p.perl("xbase_dump.pl", dbf)),
                      ("xbase64", p.xbpeer("dump", dbf))):
        table = json.loads(text)
        check(table["fields"] == expected, f"{who} reads the fields as {table['fields']}")
        check(table["records"] == [], f"{who} reads records from an empty table")


def case_widest_table(p):
    """The largest table creation accepts, 128 C fields of width 255 (a
    record of 32641 bytes), written here with two records, read by the
    three readers with the same texts."""
    fields = [(f"F{i}", "C", 255, 0) for i in range(128)]
    records = [[(f"r{r}f{i}-" * 40)[:255 - i] for i in range(128)] for r in (1, 2)]
    p.tftable("mktable", "WIDE", stdin=table_text(fields, records))
    dbf = find_name("WIDE.DBF")
    check(os.path.getsize(dbf) == 32 + 32 * 128 + 1 + 2 * 32641, f"{dbf} has the wrong size")
    for who, text in (("python3-dbfread", p.dbfread(dbf)),
                      ("Perl XBase", p.perl("xbase_dump.pl", dbf)),
                      ("xbase64", p.xbpeer("dump", dbf))):
        table = json.loads(text)
        check(table["fields"] == [list(f) for f in fields], f"{who} reads other fields")
        got = [[v.rstrip(" ") for v in r["values"]] for r in table["records"]]
        check(got == records, f"{who} reads other texts")


# Records of the five-type table: C, D, L, M, N (two widths).
FIVE_FIELDS = [("NAME", "C", 12, 0), ("BORN", "D", 8, 0), ("OK", "L", 1, 0),
               ("NOTES", "M", 10, 0), ("AMOUNT", "N", 8, 2), ("COUNT", "N", 5, 0)]
FIVE_RECORDS = [
    ["Alpha", "20000101", "T", "1", "3.14159", "42"],
    ["beta gamma", "19991231", "F", "2", "-12.5", "0"],
    ["", "", "?", "0", "0", "-7"],
    ["exactly12chr", "20240229", "Y", "3", "99999.99", "12345"],
    ["  leading", "18991231", "n", "0", "0.005", "-9999"],
]
MEMO_TEXTS = {1: "first memo", 2: "x" * 700, 3: "third memo\r\nwith two lines"}  # blocks 1, 2, 4


def memo_blocks_of(texts):
    """Where each memo text goes in a dBASE III memo file of 512-byte
    blocks: {number: (first block, bytes ending with 0x1A 0x1A)}, block 1
    first, in the order of the numbers."""
    out, block = {}, 1
    for n in sorted(texts):
        body = texts[n].encode("latin-1") + b"\x1a\x1a"
        out[n] = (block, body)
        block += (len(body) + 511) // 512
    return out


def write_memo_blocks(dbt, texts):
    """Appends the memo texts to a new memo file as memo_blocks_of lays
    them out and stores the next free block in its header."""
    with open(dbt, "r+b") as f:
        data = bytearray(f.read())
        check(len(data) == 512 and data[4] == 0x1A and struct.unpack_from("<i", data, 0)[0] == 1,
              f"{dbt} is not the 512-byte header of a new memo file")
        for block, body in sorted(memo_blocks_of(texts).values()):
            check(len(data) == block * 512, "memo blocks out of place")
            data += body.ljust((len(body) + 511) // 512 * 512, b"\0")
        struct.pack_into("<i", data, 0, len(data) // 512)
        f.seek(0)
        f.write(data)


def image_text(field, value):
    """The record-image text of a field value, as the library writes it."""
    _, t, w, d = field
    if t == "C":
        return value[:w].ljust(w)
    if t == "D":
        return value.ljust(8)
    if t == "L":
        return value[:1] or " "
    if t == "M":  # block 0, no memo, is left blank as other writers do
        block = int(value or 0)
        return (("%10d" % block) if block else "")[:w].ljust(w)
    return ("%*.*f" % (w, d, float(value)))[:w].ljust(w)


def canonical(field, value, memo_text):
    """A peer-neutral form of a value: C without trailing blanks, D as
    YYYYMMDD or '', L as True/False/None, M as the memo text, N as a float
    rounded to the decimals."""
    _, t, w, d = field
    if t == "C":
        return (value or "").rstrip(" ")
    if t == "D":
        return str(value or "").strip()
    if t == "L":
        if value is True or value is False or value is None:
            return value
        if isinstance(value, int):
            return bool(value)
        return {"T": True, "t": True, "Y": True, "y": True,
                "F": False, "f": False, "N": False, "n": False}.get(value)
    if t == "M":
        return memo_text(value)
    return round(float(value if value not in (None, "") else 0), d)


def case_five_types(p):
    """C, D, L, M and N written here, read by python3-dbfread, Perl XBase and
    xbase64 with the same values; memo fields hold block numbers."""
    blocks = {n: block for n, (block, _) in memo_blocks_of(MEMO_TEXTS).items()}
    records = [r[:3] + [str(blocks.get(int(r[3]), 0))] + r[4:] for r in FIVE_RECORDS]
    p.tftable("mktable", "FIVE", stdin=table_text(FIVE_FIELDS, records))
    dbf, dbt = find_name("FIVE.DBF"), find_name("FIVE.dbt")
    write_memo_blocks(dbt, MEMO_TEXTS)
    by_block = {blocks[n]: t for n, t in MEMO_TEXTS.items()}
    expected_image = [[image_text(f, v) for f, v in zip(FIVE_FIELDS, r)] for r in records]

    # xbase64 hands out the field texts as stored: byte for byte the image.
    # It looks for the memo file under the table's name with the case of the
    # table's extension (FIVE.DBF -> FIVE.DBT), which is how the library
    # names it.
    check(os.path.basename(dbt) == "FIVE.DBT", f"memo file named {dbt}")
    table = json.loads(p.xbpeer("dump", dbf))
    check([r["values"] for r in table["records"]] == expected_image,
          f"xbase64 reads the fields as\n{table['records']}\nexpected\n{expected_image}")
    # python3-dbfread's raw mode shows the same, the memo block numbers too.
    table = json.loads(p.dbfread(dbf, "--raw"))
    check([r["values"] for r in table["records"]] == expected_image,
          f"python3-dbfread (raw) reads\n{table['records']}\nexpected\n{expected_image}")

    def expected_memo(image):
        return by_block.get(int(image.strip() or 0), "")

    want = [[canonical(f, img, expected_memo) for f, img in zip(FIVE_FIELDS, row)]
            for row in expected_image]
    for who, text in (("python3-dbfread", p.dbfread(dbf)),
                      ("Perl XBase", p.perl("xbase_dump.pl", dbf))):
        table = json.loads(text)
        check(table["fields"] == [list(f) for f in FIVE_FIELDS],
              f"{who} reads the fields as {table['fields']}")
        got = [[canonical(f, v, lambda m: m or "") for f, v in zip(FIVE_FIELDS, r["values"])]
               for r in table["records"]]
        check(not any(r["deleted"] for r in table["records"]), f"{who} sees deleted records")
        check(got == want, f"{who} reads\n{got}\nexpected\n{want}")


def dbt_text(dbt, block):
    """The memo text of a dBASE III memo file at a block (up to 0x1A)."""
    if block == 0:
        return ""
    with open(dbt, "rb") as f:
        f.seek(block * 512)
        data = f.read()
    end = data.find(b"\x1a")
    return data[:end if end >= 0 else len(data)].decode("latin-1")


PEER_MEMO_FIELDS = [["NAME", "C", 15, 0], ["BORN", "D", 8, 0], ["OK", "L", 1, 0],
                    ["AMOUNT", "N", 10, 2], ["NOTES", "M", 10, 0]]
PEER_MEMO_ROWS = [
    ("Alpha", (2000, 1, 1), True, 3.14, "first memo"),
    ("beta gamma", (1999, 12, 31), False, -12.5, "second\r\nmemo"),
    ("", None, None, 0.0, ""),
    ("Zed", (2024, 2, 29), True, 1234567.89, "y" * 1000),
]

# python3-dbf's own reading of a table, as JSON rows like PEER_MEMO_ROWS.
PEER_MEMO_READ = """
import dbf, json, sys
t = dbf.Table(sys.argv[1])
t.open(dbf.READ_ONLY)
rows = [[r.name.rstrip(), [r.born.year, r.born.month, r.born.day] if r.born else None,
         r.ok, float(r.amount), r.notes] for r in t]
t.close()
print(json.dumps(rows))
"""


def memo_table_by_python3_dbf(p, name):
    probe = subprocess.run([PYTHON, "-c", "import dbf"], capture_output=True)
    if probe.returncode != 0:
        raise CaseFailure(f"python3-dbf is missing: {INSTALL_HINT}")
    schema = "; ".join(f"{n} {t}({w},{d})" if t == "N" else f"{n} {t}({w})" if t == "C"
                       else f"{n} {t}" for n, t, w, d in PEER_MEMO_FIELDS)
    script = f"""
import datetime, dbf
t = dbf.Table({name!r}, {schema!r}, dbf_type='db3')
t.open(dbf.READ_WRITE)
for name, born, ok, amount, notes in {PEER_MEMO_ROWS!r}:
    t.append((name, datetime.date(*born) if born else None, ok, amount, notes))
t.close()
"""
    run([PYTHON, "-c", script])


def memo_table_by_perl_xbase(p, name):
    rows = [[n, "%04d%02d%02d" % b if b else None, None if ok is None else int(ok), a, m]
            for n, b, ok, a, m in PEER_MEMO_ROWS]
    p.perl("xbase_write.pl", name + ".dbf",
           stdin=json.dumps({"fields": PEER_MEMO_FIELDS, "records": rows}))


def case_peer_memo_tables(p):
    """dBASE III tables with a memo field written by python3-dbf and by Perl
    XBase, opened and read here with the same values; the memo block
    numbers we read lead to the texts the peer stored.  A record appended
    here is then read by python3-dbf, python3-dbfread and Perl XBase next to
    the others."""
    for writer, name in ((memo_table_by_python3_dbf, "pydbf"), (memo_table_by_perl_xbase, "perl")):
        writer(p, name)
        dbf_name, dbt = find_name(name + ".dbf"), find_name(name + ".dbt")
        with open(dbf_name, "rb") as f:
            version = f.read(1)[0]
        check(version == 0x83, f"{writer.__name__} wrote version byte {version:#x}, not 0x83")
        table = json.loads(p.tftable("dump", name)[0])
        check(table["fields"] == PEER_MEMO_FIELDS, f"we read the fields as {table['fields']}")
        rows = PEER_MEMO_ROWS
        check(len(table["records"]) == len(rows), f"we read {len(table['records'])} records")
        blocks = []
        for i, (row, rec) in enumerate(zip(rows, table["records"])):
            at = f"{dbf_name} record {i + 1}"
            n, born, ok, amount, notes = row
            got_name, got_born, got_ok, got_amount, got_block = rec["values"]
            want_born = "%04d%02d%02d" % born if born else ""
            want_ok = {True: "T", False: "F", None: "?"}[ok]
            check(not rec["deleted"], f"{at} reads as deleted")
            check(got_name == n.ljust(15), f"{at}: NAME {got_name!r}")
            check(got_born == want_born, f"{at}: BORN {got_born!r}, expected {want_born!r}")
            check(got_ok == want_ok, f"{at}: OK {got_ok!r}, expected {want_ok!r}")
            check(abs(got_amount - amount) < 0.005, f"{at}: AMOUNT {got_amount}")
            check(dbt_text(dbt, got_block) == notes,
                  f"{at}: memo block {got_block} holds {dbt_text(dbt, got_block)[:40]!r}")
            blocks.append(got_block)
        check_append_to_peer_table(p, name, dbf_name, blocks[0])


def check_append_to_peer_table(p, name, dbf_name, block):
    """Appends a record here and has the peers read the whole table: the
    header count and the record land where they look.  The memo field names
    the block of the first record's memo."""
    rows = PEER_MEMO_ROWS
    p.tftable("append", name, stdin=f"Added here\t19991231\tF\t-1.5\t{block}\n")
    added = ("Added here", (1999, 12, 31), False, -1.5, rows[0][4])
    want = [[r[0], list(r[1]) if r[1] else None, r[2], r[3], r[4]] for r in rows + [added]]
    got = json.loads(run([PYTHON, "-c", PEER_MEMO_READ, dbf_name])[0])
    check(got == want, f"python3-dbf reads {dbf_name} after our append\n{got}\nexpected\n{want}")
    want = [[r[0], "%04d%02d%02d" % r[1] if r[1] else None, r[2], r[3], r[4]]
            for r in rows + [added]]
    for who, text in (("python3-dbfread", p.dbfread(dbf_name)),
                      ("Perl XBase", p.perl("xbase_dump.pl", dbf_name))):
        got = [[canonical(f, v, lambda m: m or None) for f, v in zip(PEER_MEMO_FIELDS, r["values"])]
               for r in json.loads(text)["records"]]
        check(got == [[canonical(f, v, lambda m: m or None) for f, v in zip(PEER_MEMO_FIELDS, r)]
                      for r in want],
              f"{who} reads {dbf_name} after our append\n{got}\nexpected\n{want}")


# ---- deleted records, packing and memo texts ------------------------------------

NOTE_FIELDS = [["NAME", "C", 20, 0], ["BORN", "D", 8, 0], ["OK", "L", 1, 0],
               ["AMOUNT", "N", 10, 2], ["NOTES", "M", 10, 0]]
# (state, NAME, BORN, OK, AMOUNT, NOTES) as tftable fill takes them.
NOTE_ROWS = [
    ("live", "Alpha", "20000101", "T", "3.14", "first memo"),
    ("deleted", "Beta", "19991231", "F", "-12.5", "second\\r\\nmemo"),
    ("live", "", "", "?", "0", ""),
    ("released", "Gamma", "20240229", "T", "1", "on the chain"),
    ("live", "Zed", "20240229", "N", "1234567.89", "y" * 1000),
    ("deleted", "Eta", "", "Y", "-0.5", "kept in the memo file"),
]

# python3-dbf's reading of any table: deletion flag and values per record,
# dates as YYYYMMDD ('' for none).
PY_DBF_ROWS = """
import dbf, json, sys
t = dbf.Table(sys.argv[1])
t.open(dbf.READ_ONLY)
rows = []
for r in t:
    values = []
    for name in t.field_names:
        v = r[name]
        if hasattr(v, "strftime") or type(v).__name__ == "Date":
            v = v.strftime("%Y%m%d") if v else ""
        values.append(v)
    rows.append({"deleted": bool(dbf.is_deleted(r)), "values": values})
t.close()
print(json.dumps(rows, default=str))
"""

# python3-dbf writes NOTE_ROWS (the memo escapes as the bytes) and deletes
# the rows not live; it cannot put records on our chain, so "released" rows
# are only marked.
PY_DBF_WRITE_NOTES = """
import datetime, dbf, sys
rows = %r
t = dbf.Table(sys.argv[1], "NAME C(20); BORN D; OK L; AMOUNT N(10,2); NOTES M", dbf_type="db3")
t.open(dbf.READ_WRITE)
for state, name, born, ok, amount, notes in rows:
    date = datetime.date(int(born[:4]), int(born[4:6]), int(born[6:])) if born else None
    logical = {"T": True, "Y": True, "F": False, "N": False}.get(ok)
    t.append((name, date, logical, float(amount), notes.replace("\\\\r", "\\r").replace("\\\\n", "\\n")))
    if state != "live":
        dbf.delete(t[-1])
t.close()
"""


def note_values(row):
    """A NOTE_ROWS row as canonical values."""
    _, name, born, ok, amount, notes = row
    text = notes.replace("\\r", "\r").replace("\\n", "\n")
    return [canonical(f, v, lambda m: m or "")
            for f, v in zip(NOTE_FIELDS, [name, born, ok, amount, text])]


def peer_rows(p, who, dbf_name):
    """[(deleted, canonical values)] in file order as a peer reads them.
    python3-dbfread lists the deleted records after the others, so its
    order is that of each group."""
    if who == "python3-dbf":
        rows = json.loads(run([PYTHON, "-c", PY_DBF_ROWS, dbf_name])[0])
    elif who == "python3-dbfread":
        rows = json.loads(p.dbfread(dbf_name))["records"]
    else:
        rows = json.loads(p.perl("xbase_dump.pl", dbf_name))["records"]
    return [(r["deleted"], [canonical(f, v, lambda m: m or "") for f, v in zip(NOTE_FIELDS, r["values"])])
            for r in rows]


def check_peers_read(p, dbf_name, rows):
    """Every peer reads the table as `rows` (NOTE_ROWS entries): deletion
    flags and values equal, in order.  A record on our chain of deleted
    records carries the chain link in its first four data bytes, so its
    NAME is not compared."""
    want = [(state != "live", note_values((state,) + tuple(rest))) for state, *rest in rows]
    released = [state == "released" for state, *_ in rows]
    for who in ("python3-dbf", "python3-dbfread", "Perl XBase"):
        got = peer_rows(p, who, dbf_name)
        expect, skip = want, released
        if who == "python3-dbfread":
            order = [i for i, w in enumerate(want) if not w[0]] + [i for i, w in enumerate(want) if w[0]]
            expect, skip = [want[i] for i in order], [released[i] for i in order]
        check(len(got) == len(expect), f"{who} reads {len(got)} records of {dbf_name}, expected {len(expect)}")
        for i, ((gd, gv), (wd, wv), s) in enumerate(zip(got, expect, skip)):
            check(gd == wd, f"{who}: record {i + 1} of {dbf_name} deleted={gd}, expected {wd}")
            if s:
                gv, wv = gv[1:], wv[1:]
            check(gv == wv, f"{who}: record {i + 1} of {dbf_name} reads\n{gv}\nexpected\n{wv}")


def case_deletions_and_memos_written_here(p):
    """A table with memo texts and deleted records (marked, and on the chain
    of deleted records) written here through the field and memo routines:
    python3-dbf, python3-dbfread and Perl XBase read the same values, memo
    texts and deletion flags.  Packed here, all three read the live records
    alone, in their order, with their memo texts."""
    p.tftable("mktable", "NOTES", stdin=table_text(NOTE_FIELDS, []))
    p.tftable("fill", "NOTES", stdin="".join("\t".join(r) + "\n" for r in NOTE_ROWS))
    dbf_name = find_name("NOTES.DBF")
    check_peers_read(p, dbf_name, NOTE_ROWS)
    p.tftable("pack", "NOTES")
    check_peers_read(p, dbf_name, [r for r in NOTE_ROWS if r[0] == "live"])
    check(not [e for e in os.listdir(".") if ".pack" in e], f"pack left {os.listdir('.')}")


def case_deletions_and_memos_by_python3_dbf(p):
    """Memo texts and deleted records written by python3-dbf are read here
    with the same values, texts and flags; the table packed here is read by
    all three peers with the live records alone."""
    probe = subprocess.run([PYTHON, "-c", "import dbf"], capture_output=True)
    if probe.returncode != 0:
        raise CaseFailure(f"python3-dbf is missing: {INSTALL_HINT}")
    rows = [("deleted" if s != "live" else s,) + tuple(r) for s, *r in NOTE_ROWS]
    run([PYTHON, "-c", PY_DBF_WRITE_NOTES % (rows,), "pydbf.dbf"])
    dbf_name = find_name("pydbf.dbf")
    got = json.loads(p.tftable("text", "pydbf")[0])["records"]
    want = [(state != "live", note_values((state,) + tuple(rest))) for state, *rest in rows]
    got = [(r["deleted"], [canonical(f, v, lambda m: m or "") for f, v in zip(NOTE_FIELDS, r["values"])])
           for r in got]
    check(got == want, f"we read the table of python3-dbf as\n{got}\nexpected\n{want}")
    p.tftable("pack", "pydbf")
    check_peers_read(p, dbf_name, [r for r in rows if r[0] == "live"])


# ---- other table versions ------------------------------------------------------

# python3-dbfread's reading of any table, each value in a peer-neutral text:
# date and time as YYYYMMDDhhmmss[.fff], currency with four decimals,
# binary as latin-1; the writer's own null flags left out.
DBFREAD_TYPED = r"""
import base64, datetime, decimal, json, sys
import dbfread
t = dbfread.DBF(sys.argv[1], load=True, encoding="latin-1", ignore_missing_memofile=True)
def norm(v):
    if isinstance(v, datetime.datetime):
        ms = v.microsecond // 1000
        return v.strftime("%Y%m%d%H%M%S") + (".%03d" % ms if ms else "")
    if isinstance(v, datetime.date):
        return v.strftime("%Y%m%d")
    if isinstance(v, decimal.Decimal):
        return format(v, ".4f")
    if isinstance(v, bytes):
        return v.decode("latin-1")
    return v
keep = [f.name for f in t.fields if f.type != "0"]
types = [f.type for f in t.fields if f.type != "0"]
rows = [[d, [norm(r[k]) for k in keep]] for d, rs in ((False, t.records), (True, t.deleted))
        for r in rs]
print(json.dumps({"types": types, "rows": rows}))
"""

# Memo texts around the edges of 64- and 512-byte blocks.
EDGE_MEMOS = ["", "a", "b" * 55, "c" * 56, "d" * 57, "e" * 503, "f" * 504, "g" * 1100]


def typed_value(t, text):
    """Our field text (tftable text) in the form DBFREAD_TYPED gives; a
    null (which python3-dbfread does not know) as the blank field it reads."""
    if text is None:
        return "" if t == "C" else None
    if t in "NFBI":
        return None if text == "" else float(text)
    if t in "DT":
        return text or None
    if t == "L":
        return {"T": True, "F": False}.get(text)
    if t == "C":
        return text.rstrip()
    return text


def peer_typed(value, t, memo_excess):
    if t in "NFBI" and value is not None:
        return float(value)
    if t in "MGPW" and value is None:
        return ""
    if t == "M" and value:
        return value[:len(value) - memo_excess]
    if t == "C" and value is not None:
        return value.rstrip()
    return value


def check_read_as_dbfread(p, name, version, memo_excess=0):
    """Our reading of table name (version byte, every value of every record,
    deleted ones too) equals python3-dbfread's; returns our rows.  The peer
    reads memo_excess bytes past each memo text: it takes a dBASE IV memo's
    length for that of its text alone, while the writers count the 8-byte
    block head in it."""
    ours = json.loads(p.tftable("text", name)[0])
    check(ours["version"] == version, f"{name}: version {ours['version']:#x}, not {version:#x}")
    peer = json.loads(run([PYTHON, "-c", DBFREAD_TYPED, find_name(name + ".dbf")])[0])
    types = peer["types"]
    got = sorted(json.dumps([r["deleted"], [typed_value(t, v) for t, v in zip(types, r["values"])]])
                 for r in ours["records"])
    want = sorted(json.dumps([d, [peer_typed(v, t, memo_excess) for t, v in zip(types, vals)]])
                  for d, vals in peer["rows"])
    check(got == want, f"{name}: we read\n{got}\npython3-dbfread reads\n{want}")
    return ours["records"]


PY_DBF_VERSIONS = r"""
import datetime, decimal, dbf, sys
kind, memos = sys.argv[1], %r
field_lists = {
  "db3": "name C(10); amount N(8,2); born D; ok L; notes M",
  "fp": "name C(10); amount N(8,2); rate F(10,3); born D; ok L; notes M",
  "vfp": "name C(10) null; amount N(8,2) null; qty I; price Y; at T; rate B; born D; ok L;"
         " notes M; pic G",
}
t = dbf.Table(kind, field_lists[kind], dbf_type=kind)
t.open(dbf.READ_WRITE)
for i, memo in enumerate(memos):
    row = ["n%%d" %% i, i * 1.25 - 3, datetime.date(2000 + i, 1 + i %% 12, 1 + i), i %% 2 == 0, memo]
    if kind == "fp":
        row.insert(2, i / 8)
    if kind == "vfp":
        row = row[:2] + [i * 1000 - 3000, decimal.Decimal(i) / 7,
                         datetime.datetime(2020, 2, 29, i, 2 * i, 3 * i, 1000 * i), i / 3] \
              + row[2:] + [memo.encode()]
        if i == 2:
            row[0] = dbf.Null
        if i == 3:
            row[1] = dbf.Null
    t.append(tuple(row))
for i, r in enumerate(t):
    if i %% 3 == 1:
        dbf.delete(r)
t.close()
"""

PERL_V4 = r"""
use XBase;
my ($name, @memos) = @ARGV;
my $t = XBase->create("name" => $name, "version" => 4,
  "field_names" => ["NAME", "AMOUNT", "BORN", "OK", "NOTES"],
  "field_types" => ["C", "N", "D", "L", "M"],
  "field_lengths" => [10, 8, 8, 1, 10], "field_decimals" => [0, 2, 0, 0, 0]) or die XBase->errstr;
for my $i (0 .. $#memos) {
  $t->set_record($i, "p$i", $i * 2.5, sprintf("19%02d0%d1%d", 50 + $i, 1 + $i % 9, $i % 10),
                 $i % 2, $memos[$i]);
  $t->delete_record($i) if $i % 3 == 1;
}
$t->close;
"""


def case_versions_by_peers(p):
    """dBASE III, FoxPro 2 and Visual FoxPro tables by python3-dbf (every
    type it writes, nullable fields, memos around the block edges, deleted
    records) and a version 4 table with memos by Perl XBase: every value we
    read equals python3-dbfread's, and our nulls are python3-dbf's."""
    probe = subprocess.run([PYTHON, "-c", "import dbf"], capture_output=True)
    if probe.returncode != 0:
        raise CaseFailure(f"python3-dbf is missing: {INSTALL_HINT}")
    for kind, version in (("db3", 0x83), ("fp", 0xF5), ("vfp", 0x30)):
        run([PYTHON, "-c", PY_DBF_VERSIONS % (EDGE_MEMOS,), kind])
        records = check_read_as_dbfread(p, kind, version)
        if kind == "vfp":
            nulls = [[i for i, v in enumerate(r["values"]) if v is None] for r in records]
            check(nulls[2] == [0] and nulls[3] == [1] and not any(nulls[:2] + nulls[4:]),
                  f"vfp: nulls at {nulls}")
    perl = p.need(p.args.perl, "perl")
    run([perl, "-e", PERL_V4, "v4.dbf", *EDGE_MEMOS[1:]])
    check_read_as_dbfread(p, "v4", 0x84, memo_excess=8)



# ---- tables of every version written here -----------------------------------

# The schema of each family as `dbftool create --version` takes it, and rows
# in tftable fill's form (\N a null); python3-dbf reads no 0x32 table and no
# peer reads V or Q, so those are versions_written_here's own small table.
WRITTEN_FIELDS = {
    "db3": ["name,C,10", "amount,N,8,2", "wide,N,24,15", "born,D", "ok,L", "notes,M"],
    "db4": ["name,C,10", "amount,N,8,2", "rate,F,10,3", "wide,N,24,15", "born,D", "ok,L",
            "notes,M"],
    "fp": ["name,C,10", "amount,N,8,2", "rate,F,10,3", "wide,N,24,15", "born,D", "ok,L",
           "notes,M"],
    "vfp": ["name,C,10,null", "amount,N,8,2,null", "qty,I", "price,Y", "at,T", "rate,B,8,2",
            "born,D", "ok,L", "notes,M", "id,I,autoinc"],
}
WRITTEN_VERSION = {"db3": 0x83, "db4": 0x8B, "fp": 0xF5, "vfp": 0x31}
WRITTEN_ROWS = {
    "db3": [["live", "ab", "1.5", "-1.000000000000001", "20240229", "T", "memo one"],
            ["live", "", "", "", "", "?", ""],
            ["deleted", "zz", "-2", "12345678.123456789012345", "17520914", "F", "x" * 600],
            ["live", "cd", "99999.99", "0", "19991231", "F", "b" * 500]],
    "db4": [["live", "ab", "1.5", "-0.125", "-1.000000000000001", "20240229", "T"],
            ["live", "", "", "", "", "", "?"],
            ["deleted", "zz", "-2", "1e3", "12345678.123456789012345", "17520914", "F"],
            ["live", "cd", "99999.99", "3.5", "0", "19991231", "F"]],
    "vfp": [["live", "ab", "1.5", "-7", "-12.34", "20200229010203.004", "0.25", "20240101", "T", "0"],
            ["live", "\\N", "\\N", "3", "5", "", "1e3", "", "F", "0"],
            ["deleted", "zz", "2", "0", "0", "20000101", "0", "19991231", "?", "0"],
            ["live", "cd", "-0.5", "2147483647", "922337203685477.5807", "99991231235959.999",
             "-1e-300", "17520914", "F", "0"],
            ["deleted", "ef", "0", "-1", "0.0001", "19000101120000", "3", "20000101", "T", "0"]],
}
# Memo texts around the edges of the 64- and 512-byte blocks (the 8-byte
# block head of the dBASE IV and FoxPro formats counted; 504 and 56 fill a
# block, after which the writer leaves one block more: Perl XBase reads
# the block after such a memo too).
WRITTEN_MEMOS = ["memo one", "", "x" * 600, "b" * 504, "c" * 56]
for kind in ("db4", "vfp"):
    for i, r in enumerate(WRITTEN_ROWS[kind]):
        r.insert(len(r) - (kind == "vfp"), WRITTEN_MEMOS[i])
WRITTEN_ROWS["fp"] = WRITTEN_ROWS["db4"]
# Changes (record, field, text) and the rows appended after them.
WRITTEN_PUTS = {
    "db3": [(1, "NAME", "changed"), (4, "AMOUNT", "-0.01"), (2, "WIDE", "1.5")],
    "db4": [(1, "NAME", "changed"), (4, "AMOUNT", "-0.01"), (2, "RATE", "-999.999")],
    "vfp": [(1, "NAME", "changed"), (2, "QTY", "-2147483648"), (4, "NAME", "\\N"),
            (1, "AMOUNT", "99999.99"), (2, "PRICE", "-922337203685477.5807")],
}
WRITTEN_PUTS["fp"] = WRITTEN_PUTS["db4"]
WRITTEN_MORE = {
    "db3": [["live", "new", "7", "7", "20000101", "T", "grown " * 99 + "end"]],
    "db4": [["live", "new", "7", "7.25", "7", "20000101", "T", "grown " * 99 + "end"]],
    "vfp": [["live", "new", "7", "70", "7.5", "20240101000000", "7", "20000101", "T",
             "grown " * 99 + "end", "0"],
            ["live", "\\N", "8", "80", "8", "", "8", "", "?", "d" * 55, "0"]],
}
WRITTEN_MORE["fp"] = WRITTEN_MORE["db4"]

# python3-dbf's reading of a table: deletion flags and values in file order,
# nulls as null, dates and date-times in our text forms, currency exact.
PY_DBF_TYPED = r"""
import datetime, decimal, json, sys
import dbf
t = dbf.Table(sys.argv[1])
t.open(dbf.READ_ONLY)
def norm(v):
    if v is None or type(v).__name__ in ("NullType", "Null"):
        return None
    if isinstance(v, (datetime.datetime, dbf.DateTime)):
        if not v:
            return None
        v = datetime.datetime(v.year, v.month, v.day, v.hour, v.minute, v.second, v.microsecond)
        ms = v.microsecond // 1000
        return v.strftime("%Y%m%d%H%M%S") + (".%03d" % ms if ms else "")
    if isinstance(v, (datetime.date, dbf.Date)):
        return "%04d%02d%02d" % (v.year, v.month, v.day) if v else None
    if isinstance(v, decimal.Decimal):
        return format(v, ".4f")
    if type(v).__name__ == "Logical" or isinstance(v, bool):
        return None if v is None or v is dbf.Unknown else bool(v)
    if isinstance(v, str):
        return v.rstrip()
    return v
rows = [[bool(dbf.is_deleted(r)), [norm(r[n]) for n in t.field_names]] for r in t]
t.close()
print(json.dumps(rows, default=str))
"""


def written_model(kind, rows):
    """[(deleted, values)] of tftable fill rows in our text forms, the
    autoincrement ID counted on from 1; None for a null."""
    out, next_id = [], 1
    for state, *values in rows:
        values = [None if v == "\\N" else v for v in values]
        if kind == "vfp":
            values[-1] = str(next_id)
            next_id += 1
        out.append([state != "live", values])
    return out


def canon_value(t, v, knows_null=True):
    """One value as every reader is compared: numbers as floats (currency
    exact to ten-thousandths), dates and date-times as our texts, logicals
    as booleans, text without trailing blanks; a null that a reader does
    not know as the blank it reads."""
    if v is None:
        return None if knows_null or t != "C" else ""
    if t in "NFBI":
        return None if v == "" else float(v)
    if t == "Y":
        return format(decimal.Decimal(str(v)), ".4f")
    if t == "T" and len(v) == 8:
        return v + "000000"
    if t in "DT":
        return v or None
    if t == "L":
        return {"T": True, "F": False, "?": None, "": None}.get(v, v) if isinstance(v, str) else v
    return v.rstrip() if isinstance(v, str) and t == "C" else v


def perl_value(t, v):
    """Perl XBase's reading in our forms: it reads I as unsigned, Y as the
    stored count of ten-thousandths and T as seconds since 1970; an empty
    memo as undefined."""
    if v is None:
        return "" if t in "MGPW" else None
    if t == "I":
        return float(v - 2 ** 32 if v >= 2 ** 31 else v)
    if t == "Y":
        return format(decimal.Decimal(int(v)) / 10000, ".4f")
    if t == "T":
        if v <= -210866803200:  # day 0: no date and time
            return None
        when = datetime.datetime(1970, 1, 1) + datetime.timedelta(milliseconds=round(v * 1000))
        ms = when.microsecond // 1000
        return when.strftime("%Y%m%d%H%M%S") + (".%03d" % ms if ms else "")
    if t == "L":
        return None if v is None else bool(v)
    if t == "D":
        return str(v) if v else None
    return v


def check_written_everywhere(p, kind, model):
    """Our reading, python3-dbfread's, python3-dbf's and Perl XBase's of
    table `kind` all equal the model (deleted records too)."""
    name = find_name(kind + ".dbf")
    types = [f.split(",")[1] for f in WRITTEN_FIELDS[kind]]
    def canon(rows, knows_null=True):
        return [[d, [canon_value(t, v, knows_null) for t, v in zip(types, vals)]] for d, vals in rows]
    want = canon(model)
    ours = json.loads(p.tftable("text", kind)[0])
    check(ours["version"] == WRITTEN_VERSION[kind], f"{kind}: version {ours['version']:#x}")
    got = canon([[r["deleted"], r["values"]] for r in ours["records"]])
    check(got == want, f"{kind}: we read\n{got}\nexpected\n{want}")
    # python3-dbfread lists the deleted records last, reads no nulls, and
    # reads up to 8 bytes past each dBASE IV memo (the length it takes for
    # the text's counts the block head too; fewer at the end of the file).
    peer = json.loads(run([PYTHON, "-c", DBFREAD_TYPED, name])[0])
    by_dbfread = [m for m in model if not m[0]] + [m for m in model if m[0]]
    expect = canon(by_dbfread, knows_null=False)
    got = canon([[d, ["" if v is None and t in "MGPW" else v for t, v in zip(types, vals)]]
                 for d, vals in peer["rows"]])
    if kind == "db4":
        for g, w in zip(got, expect):
            for i, t in enumerate(types):
                if t == "M" and isinstance(g[1][i], str) and g[1][i].startswith(w[1][i]) \
                        and len(g[1][i]) - len(w[1][i]) <= 8:
                    g[1][i] = w[1][i]
    diff = [(g, w) for g, w in zip(got, expect) if g != w] or [(got, expect)]
    check(got == expect, f"{kind}: python3-dbfread reads\n{diff[0][0]}\nexpected\n{diff[0][1]}")
    # python3-dbf opens no dBASE IV table with memo (0x8B).
    if WRITTEN_VERSION[kind] != 0x8B:
        peer = json.loads(run([PYTHON, "-c", PY_DBF_TYPED, name])[0])
        got = canon(peer)
        check(got == want, f"{kind}: python3-dbf reads\n{got}\nexpected\n{want}")
    # Perl prints its numbers to 15 significant digits.
    def digits15(rows):
        return [[d, [float("%.15g" % v) if isinstance(v, float) else v for v in vals]]
                for d, vals in rows]
    rows = json.loads(p.perl("xbase_dump.pl", name))["records"]
    got = digits15(canon([[r["deleted"], [perl_value(t, v) for t, v in zip(types, r["values"])]]
                          for r in rows], knows_null=False))
    want = digits15(canon(model, knows_null=False))
    check(got == want, f"{kind}: Perl XBase reads\n{got}\nexpected\n{want}")


def case_versions_written_here(p):
    """Tables of each family created by `dbftool create --version` (wide N
    fields, nullable fields, I, Y, T and B, an autoincrement) and filled
    here field by field, then changed, appended to and packed here: after
    each step python3-dbfread, python3-dbf and Perl XBase read what we
    read, which is what was written.  A Visual FoxPro table with V and Q
    fields reads back here as written, and dbfread sees V's length byte
    where the null flags say."""
    for kind in ("db3", "db4", "fp", "vfp"):
        args = ["create", kind + ".dbf", "--version", kind]
        for f in WRITTEN_FIELDS[kind]:
            args += ["--field", f]
        p.dbftool_text(*args)
        rows = WRITTEN_ROWS[kind]
        p.tftable("fill", kind, stdin="".join("\t".join(r) + "\n" for r in rows))
        model = written_model(kind, rows)
        check_written_everywhere(p, kind, model)
        names = [f.split(",")[0].upper() for f in WRITTEN_FIELDS[kind]]
        p.tftable("put", kind, stdin="".join(f"{r}\t{f}\t{v}\n" for r, f, v in WRITTEN_PUTS[kind]))
        for r, f, v in WRITTEN_PUTS[kind]:
            model[r - 1][1][names.index(f)] = None if v == "\\N" else v
        # Memos grown past their blocks, shrunk and removed.
        memos = [(1, "g" * 1500), (3, "s"), (4, "")]
        p.tftable("rememo", kind, stdin="".join(f"{r}\tNOTES\t{m.encode().hex()}\n"
                                                for r, m in memos))
        for r, m in memos:
            model[r - 1][1][names.index("NOTES")] = m
        check_written_everywhere(p, kind, model)
        more = WRITTEN_MORE[kind]
        p.tftable("fill", kind, stdin="".join("\t".join(r) + "\n" for r in more))
        extra = written_model(kind, rows + more)[len(rows):]
        model += extra
        check_written_everywhere(p, kind, model)
        p.tftable("pack", kind)
        model = [m for m in model if not m[0]]
        check_written_everywhere(p, kind, model)
    p.dbftool_text("create", "vq.dbf", "--version", "vfp", "--field", "v,V,8,null",
                   "--field", "n,N,3")
    p.tftable("fill", "vq", stdin="live\tab\t1\nlive\t12345678\t2\nlive\t\\N\t3\n")
    ours = json.loads(p.tftable("text", "vq")[0])["records"]
    check([r["values"] for r in ours] == [["ab", "1"], ["12345678", "2"], [None, "3"]],
          f"vq: we read {ours}")
    peer = json.loads(p.dbfread("vq.dbf"))["records"]
    check([r["values"][0] for r in peer] == ["ab     \x02", "12345678", ""],
          f"vq: python3-dbfread reads {peer}")

# Tables with memos by the peers, for memos rewritten here: python3-dbf's
# FoxPro 2 and Visual FoxPro tables (text memos, and object memos in a G
# field) and Perl XBase's version 4 table.
PY_DBF_MEMO_TABLE = r"""
import dbf, sys
kind, count = sys.argv[1], int(sys.argv[2])
fields = {"fp": "name C(10); notes M", "vfp": "name C(10); notes M; pic G"}[kind]
t = dbf.Table(kind, fields, dbf_type=kind)
t.open(dbf.READ_WRITE)
for i in range(count):
    t.append(("r%d" % i, "memo %d" % i) + ((b"\x00pic" + bytes([i]),) if kind == "vfp" else ()))
t.close()
"""

PERL_V4_MEMOS = r"""
use XBase;
my ($name, $count) = @ARGV;
my $t = XBase->create("name" => $name, "version" => 4, "field_names" => ["NAME", "NOTES"],
  "field_types" => ["C", "M"], "field_lengths" => [10, 10], "field_decimals" => [0, 0])
  or die XBase->errstr;
$t->set_record($_, "r$_", "memo $_") for 0 .. $count - 1;
$t->close;
"""

# Each peer's memos of a table, record by record: {field: latin-1 text}.
DBFREAD_MEMOS = r"""
import json, sys
import dbfread
t = dbfread.DBF(sys.argv[1], load=True, encoding="latin-1")
keep = [f.name for f in t.fields if f.type in "MGPW"]
def text(v):
    return v.decode("latin-1") if isinstance(v, bytes) else (v or "")
print(json.dumps([{k: text(r[k]) for k in keep} for r in t.records]))
"""

PY_DBF_MEMOS = r"""
import json, sys
import dbf
t = dbf.Table(sys.argv[1], codepage="cp1252")
t.open(dbf.READ_ONLY)
keep = [n for n in t.field_names if t.field_info(n).field_type in (ord("M"), ord("G"))]
def text(v):
    return bytes(v).decode("latin-1") if isinstance(v, (bytes, bytearray)) else (v or "")
print(json.dumps([{k.upper(): text(r[k]) for k in keep} for r in t]))
t.close()
"""


def memo_block_size(memo):
    with open(memo, "rb") as f:
        head = f.read(22)
    if memo.lower().endswith(".fpt"):
        return struct.unpack(">H", head[6:8])[0]
    return struct.unpack("<H", head[20:22])[0] or 512


def memo_edits(bs, binary):
    """Record by record, the memos written here: lengths at the edges of the
    file's blocks (the 8-byte block head counted), a memo grown past three
    blocks, one shrunk to a byte and one removed; binary ones with every
    byte value, text ones printable."""
    lengths = [bs - 8, bs - 1, bs, bs + 1, 3 * bs + 5, 1, 0, bs - 9]
    rng = random.Random(24)
    edits = []
    for i, n in enumerate(lengths):
        if binary:
            data = bytes(rng.randrange(256) for _ in range(n))
        else:
            data = bytes(rng.choice(b"abcdefghij \r\n") for _ in range(n))
        edits.append((i + 1, data))
    return edits


def case_memos_rewritten_here(p):
    """Memos of dBASE IV (Perl XBase) and FoxPro 2 and Visual FoxPro
    (python3-dbf) tables rewritten here through TFDPUTMEMO and TFDWRITE, at
    the edges of each file's blocks, grown, shrunk and removed, binary ones
    in G fields: python3-dbfread, python3-dbf and Perl XBase read every
    memo as written, and the other fields as before."""
    probe = subprocess.run([PYTHON, "-c", "import dbf"], capture_output=True)
    if probe.returncode != 0:
        raise CaseFailure(f"python3-dbf is missing: {INSTALL_HINT}")
    perl = p.need(p.args.perl, "perl")
    count = 8
    for kind, ext in (("v4", "dbt"), ("fp", "fpt"), ("vfp", "fpt")):
        if kind == "v4":
            run([perl, "-e", PERL_V4_MEMOS, "v4.dbf", str(count)])
        else:
            run([PYTHON, "-c", PY_DBF_MEMO_TABLE, kind, str(count)])
        dbf_name, memo = find_name(kind + ".dbf"), find_name(f"{kind}.{ext}")
        bs = memo_block_size(memo)
        want = [{"NOTES": f"memo {i}"} for i in range(count)]
        if kind == "vfp":
            for i in range(count):
                want[i]["PIC"] = "\x00pic" + chr(i)
        lines = []
        for field, binary in (("NOTES", False), ("PIC", True)) if kind == "vfp" else (("NOTES", False),):
            for r, data in memo_edits(bs, binary):
                lines.append(f"{r}\t{field}\t{data.hex()}")
                want[r - 1][field] = data.decode("latin-1")
        before = json.loads(p.tftable("text", kind)[0])
        p.tftable("rememo", kind, stdin="\n".join(lines) + "\n")
        after = json.loads(p.tftable("text", kind)[0])
        memo_at = [i for i, v in enumerate(before["records"][0]["values"]) if v.startswith("memo ")]
        check(len(memo_at) == 1, f"{kind}: no NOTES value among {before['records'][0]}")
        for b, a, w in zip(before["records"], after["records"], want):
            kept = [v for i, v in enumerate(b["values"]) if i < memo_at[0]]
            check(a["values"][:memo_at[0]] == kept, f"{kind}: other fields changed: {b} -> {a}")
            check(a["values"][memo_at[0]] == w["NOTES"], f"{kind}: we read {a} for {w}")
        # python3-dbfread reads up to 8 bytes past a dBASE IV memo (the
        # length it takes for the text's counts the block head too).
        excess = 8 if kind == "v4" else 0
        got = json.loads(run([PYTHON, "-c", DBFREAD_MEMOS, dbf_name])[0])
        got = [{k: w[k] if v.startswith(w[k]) and len(v) - len(w[k]) <= excess else v
                for k, v in r.items()} for r, w in zip(got, want)]
        check(got == want, f"{kind}: python3-dbfread reads\n{got}\nwritten were\n{want}")
        xb = json.loads(p.perl("xbase_dump.pl", dbf_name))
        names = [f[0] for f in xb["fields"]]
        got = [{k: (r["values"][names.index(k)] or "") for k in w} for r, w in zip(xb["records"], want)]
        check(got == want, f"{kind}: Perl XBase reads\n{got}\nwritten were\n{want}")
        if kind != "v4":
            got = json.loads(run([PYTHON, "-c", PY_DBF_MEMOS, dbf_name])[0])
            check(got == want, f"{kind}: python3-dbf reads\n{got}\nwritten were\n{want}")



def case_dbase4_by_xbase64(p):
    """A dBASE IV table with memos written by xbase64 (version 0x8B and its
    .dbt, memos around the 512-byte block edges, a deleted record): every
    value we read equals python3-dbfread's; a record appended here with a
    memo reads back in python3-dbfread and in xbase64's own dump."""
    fields = [("NAME", "C", 10, 0), ("AMOUNT", "N", 8, 2), ("BORN", "D", 8, 0),
              ("OK", "L", 1, 0), ("NOTES", "M", 10, 0)]
    rows = [["live", "ab", "1.50", "20240229", "T", "memo one"],
            ["live", "", "", "", "", ""],
            ["deleted", "zz", "-2.00", "17520914", "F", "x" * 600],
            ["live", "cd", "99999.99", "19991231", "F", "b" * 502],
            ["live", "ef", "0.01", "20000101", "T", "c" * 300]]
    # xbase64 counts a memo's blocks by its text alone, without the 8-byte
    # head: a text of 505 to 511 bytes runs into the block after its own
    # (cut at the end of the file when last, which we refuse: 1723).
    p.xbpeer("table", "x4.dbf", "4", stdin=table_text(fields, rows))
    check_read_as_dbfread(p, "x4", 0x8B, memo_excess=8)
    p.tftable("fill", "x4", stdin="live\tnew\t7\t20010101\tT\t" + "n" * 700 + "\n")
    records = check_read_as_dbfread(p, "x4", 0x8B, memo_excess=8)
    check(records[-1]["values"] == ["new", "7.00", "20010101", "T", "n" * 700],
          f"x4: the appended record reads {records[-1]}")
    peer = json.loads(p.xbpeer("dump", "x4.dbf"))
    check(len(peer["records"]) == 6, f"xbase64 reads {len(peer['records'])} records of x4.dbf")

# ---- index cases -------------------------------------------------------------

def listing_with_index(p, name, count, seed, ntx=False, dups=False):
    """A listing table written here and its UPPER(BBSNAME) index (NTX in
    this library's own arrangement), keys
    inserted in random order; returns the entries in key order.  With dups
    the names repeat (about ten records a name) and the index accepts
    duplicate keys, which it orders by record number."""
    rng = random.Random(seed)
    names = board_names(rng, count, dups)
    p.tftable("mktable", name, stdin=table_text(NEW_BBS_FIELDS,
                                                listing_records(rng, names, NEW_BBS_FIELDS)))
    entries = [(key40(n), i + 1) for i, n in enumerate(names)]
    order = entries[:]
    rng.shuffle(order)
    extra = ["own"] if ntx else []
    p.tfindex("mkindex", name, "40", "1" if dups else "0", "UPPER(BBSNAME)", *extra,
              stdin="".join(f"{k}\t{r}\n" for k, r in order))
    return sorted(entries)


def check_ndx_everywhere(p, name, count, expected, levels):
    """Table NAME.DBF and its index NAME.NDX of `count` records: at least
    `levels` levels, xbase64's integrity check clean, the expected entries
    in our traversal, in xbase64's, in a Perl leaf walk and in Perl XBase's
    own traversal, each entry once (interior entries hold record number 0,
    as xbase64 writes them, duplicate keys or not)."""
    dbf, ndx = find_name(name + ".DBF"), find_name(name + ".NDX")
    check(ndx_depth(ndx) >= levels, f"{ndx} has only {ndx_depth(ndx)} levels")
    p.checkndx(dbf, ndx, count)
    compare_entries(f"our traversal of {ndx}", parse_entries(p.tfindex("walk", name)[0]),
                    expected)
    compare_entries(f"xbase64 on {ndx}", parse_entries(p.xbpeer("walk", dbf, ndx)), expected)
    check_perl_reads_ndx(p, ndx, expected)


def check_perl_reads_ndx(p, ndx, expected):
    """Perl XBase's leaf walk and its own traversal read exactly `expected`."""
    compare_entries(f"Perl XBase leaf walk of {ndx}",
                    parse_entries(p.perl("xbase_leaves.pl", ndx)), expected)
    compare_entries(f"Perl XBase fetch of {ndx}",
                    parse_entries(p.perl("xbase_fetch.pl", ndx)), expected)


def case_ndx_written_here(p):
    """An NDX written here (listing index, a few thousand keys, several
    levels; unique, and with duplicate keys) passes xbase64's integrity
    check and is read in the same order with the same record numbers by
    xbase64 and by a Perl leaf walk."""
    count = 3000
    for name, dups in (("LISTING", False), ("DUPS", True)):
        expected = listing_with_index(p, name, count, seed=4, dups=dups)
        check_ndx_everywhere(p, name, count, expected, levels=4)


def case_ndx_after_deletions(p):
    """An NDX written here that held three times the table's entries, two
    thirds of them then deleted (which empties leaves and merges interior
    pages) along with a third of the table's own, which are inserted again,
    passes xbase64's integrity check and reads in the same order
    with the same record numbers in xbase64 and in a Perl leaf walk."""
    count = 2000
    for name, dups in (("DELLIST", False), ("DELDUPS", True)):
        rng = random.Random(11)
        expected = listing_with_index(p, name, count, seed=5, dups=dups)
        if dups:
            ghosts = [(k, count + i + 1) for i, (k, _) in enumerate(expected * 2)]
        else:
            # Beside the real keys ("NAME ~1"): no real name holds a tilde.
            ghosts = [(f"{k[:30].rstrip()} ~{i}".ljust(40), i + 1)
                      for i, (k, _) in enumerate(expected * 2)]
        rng.shuffle(ghosts)
        p.tfindex("edit", name, stdin="".join(f"+{k}\t{r}\n" for k, r in ghosts))
        again = rng.sample(expected, count // 3)
        ops = [("-", k, r) for k, r in ghosts] + [("-", k, r) for k, r in again]
        rng.shuffle(ops)
        ops += [("+", k, r) for k, r in again]
        p.tfindex("edit", name, stdin="".join(f"{o}{k}\t{r}\n" for o, k, r in ops))
        check_ndx_everywhere(p, name, count, expected, levels=3)


def peer_built_index(p, base, ext, count, seed, dups=False):
    """A table and index built by xbase64 (records in random order, keys
    added in key order); returns the entries in key order.  With dups the
    names repeat and the index accepts duplicate keys."""
    rng = random.Random(seed)
    names = board_names(rng, count, dups)
    fields = [("USER", "C", 25, 0), ("BBSNAME", "C", 40, 0), ("VERDATE", "D", 8, 0)]
    records = [[f"user {i}", n, rng.choice(["", "19991231", "20000101"])]
               for i, n in enumerate(names)]
    p.xbpeer("build", f"{base}.dbf", f"{base}.{ext}", "UPPER(BBSNAME)", *(["dups"] if dups else []),
             stdin=table_text(fields, records))
    return sorted((key40(n), i + 1) for i, n in enumerate(names))


def case_ndx_built_by_xbase64(p):
    """An NDX that xbase64 builds over a table (unique, and with duplicate
    keys) is traversed here in the same order with the same record
    numbers."""
    for base, dups in (("peer", False), ("peerdups", True)):
        expected = peer_built_index(p, base, "ndx", 3000, seed=5, dups=dups)
        check(ndx_depth(base + ".ndx") >= 3, "the peer's index is too shallow to be a test")
        compare_entries(f"xbase64 on {base}.ndx",
                        parse_entries(p.xbpeer("walk", base + ".dbf", base + ".ndx")), expected)
        compare_entries(f"our traversal of {base}.ndx",
                        parse_entries(p.tfindex("walk", base)[0]), expected)
        # Keys inserted here land all over the peer's tree: the checks that
        # insertion makes on every descent accept the peer's pages, and
        # both sides read the result in the same order.
        rng = random.Random(11)
        added = []
        for i, (k, _) in enumerate(rng.sample(expected, 300)):
            new = (k.rstrip() + "+").ljust(40)[:40]
            if new.rstrip() != k.rstrip():
                added.append((new, 90000 + i))
        p.tfindex("addkeys", base, stdin="".join(f"{k}\t{r}\n" for k, r in added))
        grown = sorted(set(expected) | set(added))
        compare_entries(f"our traversal of {base}.ndx after insertions",
                        parse_entries(p.tfindex("walk", base)[0]), grown)
        # (xbase64's walk reads each record, and the added ones have none.)
        compare_entries(f"Perl XBase leaf walk of {base}.ndx after our insertions",
                        parse_entries(p.perl("xbase_leaves.pl", base + ".ndx")), grown)


def numeric_entries(text):
    return [(float(k), r) for k, r in parse_entries(text)]


def case_ndx_numeric(p):
    """A numeric NDX (8-byte doubles, negative numbers and duplicates)
    written here passes checkndx, whose keys xbase64 computes from the
    records itself, and is read in the same order by xbase64 and a Perl leaf
    walk; one that xbase64 builds is traversed here in the same order."""
    rng = random.Random(9)
    count = 3000
    values = ["%.2f" % (rng.randint(-9999999, 9999999) / 100) for _ in range(count // 10 * 9)]
    values += [rng.choice(values) for _ in range(count - len(values))]
    rng.shuffle(values)
    fields = [("NAME", "C", 10, 0), ("AMOUNT", "N", 10, 2)]
    records = [[f"n{i}", v] for i, v in enumerate(values)]
    expected = sorted((float(v), i + 1) for i, v in enumerate(values))

    p.tftable("mktable", "NUM", stdin=table_text(fields, records))
    order = [(v, i + 1) for i, v in enumerate(values)]
    rng.shuffle(order)
    p.tfindex("mkindex", "NUM", "8", "1", "AMOUNT", "num",
              stdin="".join(f"{v}\t{r}\n" for v, r in order))
    dbf, ndx = find_name("NUM.DBF"), find_name("NUM.NDX")
    check(ndx_depth(ndx) >= 3, f"{ndx} has only {ndx_depth(ndx)} levels")
    p.checkndx(dbf, ndx, count)
    compare_entries("our traversal", numeric_entries(p.tfindex("walk", "NUM")[0]), expected)
    compare_entries("xbase64", numeric_entries(p.xbpeer("walk", dbf, ndx, "num")), expected)
    compare_entries("Perl XBase leaf walk", numeric_entries(p.perl("xbase_leaves.pl", ndx)),
                    expected)

    p.xbpeer("build", "numpeer.dbf", "numpeer.ndx", "AMOUNT", "dups", "num",
             stdin=table_text(fields, records))
    compare_entries("xbase64 on its own index",
                    numeric_entries(p.xbpeer("walk", "numpeer.dbf", "numpeer.ndx", "num")),
                    expected)
    compare_entries("our traversal of xbase64's index",
                    numeric_entries(p.tfindex("walk", "numpeer")[0]), expected)


def case_ntx_written_here(p):
    """An NTX written here in this library's own arrangement (unique, and
    with duplicate keys; files of earlier versions are in it) is read in the
    same order with the same record numbers by xbase64's traversal (a walk
    of the leaves) and by a Perl leaf walk; the unique one passes xbase64's integrity check (that
    check fails on xbase64's own NTX files with duplicate keys, so it
    proves nothing there)."""
    count = 3000
    for name, dups in (("LISTNTX", False), ("DUPSNTX", True)):
        expected = listing_with_index(p, name, count, seed=6, ntx=True, dups=dups)
        dbf, ntx = find_name(name + ".DBF"), find_name(name + ".NTX")
        compare_entries(f"our traversal of {ntx}",
                        parse_entries(p.tfindex("walk", name, "own")[0]), expected)
        compare_entries(f"xbase64 on {ntx}", parse_entries(p.xbpeer("walk", dbf, ntx)), expected)
        compare_entries(f"Perl XBase leaf walk of {ntx}",
                        parse_entries(p.perl("xbase_leaves.pl", ntx)), expected)
        if not dups:
            p.xbpeer("check", dbf, ntx)  # xbase64's check finds every record's key


def case_rebuilt_indexes(p):
    """Indexes rebuilt here from their tables (NDX and NTX in this library's
    own arrangement, which a rebuild keeps; unique and with
    duplicate keys, and a numeric NDX) pass xbase64's integrity check where
    it applies and are read in the same order with the same record numbers
    by xbase64, by a Perl leaf walk and by our own traversal."""
    count = 3000
    for name, ntx, dups in (("RLIST", False, False), ("RDUPS", False, True),
                            ("RLISTNTX", True, False), ("RDUPSNTX", True, True)):
        expected = listing_with_index(p, name, count, seed=8, ntx=ntx, dups=dups)
        extra = ["own"] if ntx else []
        p.tfindex("reindex", name, name, *extra)
        dbf, index = find_name(name + ".DBF"), find_name(name + (".NTX" if ntx else ".NDX"))
        if not ntx:
            check(ndx_depth(index) >= 4, f"{index} has only {ndx_depth(index)} levels")
            p.checkndx(dbf, index, count)
        elif not dups:
            p.xbpeer("check", dbf, index)
        compare_entries(f"our traversal of {index}",
                        parse_entries(p.tfindex("walk", name, *extra)[0]), expected)
        compare_entries(f"xbase64 on {index}", parse_entries(p.xbpeer("walk", dbf, index)),
                        expected)
        if ntx:
            compare_entries(f"Perl XBase leaf walk of {index}",
                            parse_entries(p.perl("xbase_leaves.pl", index)), expected)
        else:
            check_perl_reads_ndx(p, index, expected)

    rng = random.Random(10)
    values = ["%.2f" % (rng.randint(-999999, 999999) / 100) for _ in range(count // 2)]
    values += [rng.choice(values) for _ in range(count - len(values))]
    fields = [("NAME", "C", 10, 0), ("AMOUNT", "N", 10, 2)]
    p.tftable("mktable", "RNUM", stdin=table_text(fields, [[f"n{i}", v] for i, v in enumerate(values)]))
    p.tfindex("mkindex", "RNUM", "8", "1", "AMOUNT", "num", stdin="")
    p.tfindex("reindex", "RNUM", "RNUM")
    dbf, ndx = find_name("RNUM.DBF"), find_name("RNUM.NDX")
    p.checkndx(dbf, ndx, count)
    expected = sorted((float(v), i + 1) for i, v in enumerate(values))
    compare_entries("xbase64 on the rebuilt numeric index",
                    numeric_entries(p.xbpeer("walk", dbf, ndx, "num")), expected)
    compare_entries("our traversal of the rebuilt numeric index",
                    numeric_entries(p.tfindex("walk", "RNUM")[0]), expected)


def case_ndx_packed(p):
    """A table with duplicate names and an NDX accepting duplicates, every
    seventh record deleted and the table packed by dbftool (which rebuilds
    the index): xbase64's check, xbase64, a Perl leaf walk and Perl XBase's
    own traversal read the live records' entries, each once."""
    rng = random.Random(12)
    names = board_names(rng, 3000, dups=True)
    fields = [("BBSNAME", "C", 40, 0), ("USER", "C", 12, 0)]
    p.tftable("mktable", "PDUPS", stdin=table_text(fields, []))
    rows = [("deleted" if i % 7 == 3 else "live", n, f"user {i}") for i, n in enumerate(names)]
    p.tftable("fill", "PDUPS", stdin="".join("\t".join(r) + "\n" for r in rows))
    p.tfindex("mkindex", "PDUPS", "40", "1", "UPPER(BBSNAME)", stdin="")
    dbf, ndx = find_name("PDUPS.DBF"), find_name("PDUPS.NDX")
    p.dbftool_text("pack", dbf, ndx)
    live = [n for (state, n, _) in rows if state == "live"]
    expected = sorted((key40(n), i + 1) for i, n in enumerate(live))
    check_ndx_everywhere(p, "PDUPS", len(live), expected, levels=3)


def check_classic_reads(p, base, expected, dbf=None):
    """An NTX file in the classic arrangement: Perl XBase's own traversal
    reads `expected`, each entry once, and our walks read the same in both
    directions; with the table, xbase64's integrity check finds every
    record's key (of a unique index: that check fails on xbase64's own NTX
    files with duplicate keys, so it proves nothing there)."""
    ntx = find_name(base + ".NTX")
    compare_entries(f"Perl XBase's traversal of {ntx}",
                    parse_entries(p.perl("xbase_fetch.pl", ntx)), expected)
    compare_entries(f"our traversal of {ntx}",
                    parse_entries(p.tfindex("walk", base, "ntx")[0]), expected)
    back = parse_entries(p.tfindex("walk", base, "ntx", "back")[0])
    compare_entries(f"our backward traversal of {ntx}", back[::-1], expected)
    if dbf is not None and "unique: yes\n" in p.dbftool_text("info", ntx)[0]:
        p.xbpeer("check", dbf, ntx)
    # (A root that is the only page reads alike in either arrangement and
    # is named by the setting.)
    if os.path.getsize(ntx) > 2 * 1024:
        out, _ = p.dbftool_text("info", ntx)
        check("format: NTX, classic arrangement\n" in out, f"{ntx}: dbftool info says\n{out}")


def case_ntx_built_by_xbase64(p):
    """NTX files that xbase64 writes are in the classic arrangement
    (interior keys of their own, permuted offset tables): the lab fixtures
    and files xbase64 builds here (150 keys, unique and with duplicates) are
    walked here, both directions, exactly as Perl XBase's own traversal
    reads them, and dbftool's check and dump take them as sound.  (A file
    of xbase64's that is damaged, as its duplicate-key files of 150 keys
    are, is refused.)  Keys
    deleted and inserted here read back right in Perl XBase, and after the
    deletions in xbase64's walk too."""
    for name in ("xbase64.dbf", "xbase64.ntx", "xbase64.ntx.txt", "xbase64-inorder.ntx"):
        shutil.copy(os.path.join(FIXTURES, name), name)
    with open("xbase64.ntx.txt", encoding="latin-1") as f:
        truth = parse_entries(f.read())
    check(len(truth) > 100, "the fixture is too small to be a test")
    for base in ("xbase64", "xbase64-inorder"):
        p.xbpeer("check", "xbase64.dbf", base + ".ntx")  # sound for the peer that wrote it
        check_classic_reads(p, base, truth, "xbase64.dbf")
        out, err = p.dbftool_text("check", base + ".ntx")
        check("reindex" not in out + err, f"{base}.ntx: dbftool check says\n{out}{err}")
        out, _ = p.dbftool_text("dump", "xbase64.dbf", "--index", base + ".ntx")
        check(out.count("\n") >= len(truth), f"{base}.ntx: dbftool dump gave\n{out}")
    # xbase64's duplicate-key files put keys without a child into interior
    # pages: damage, refused, never read in a wrong order.
    peer_built_index(p, "xbcdups", "ntx", 60, seed=21, dups=True)
    out, err, rc = p.tfindex("walk", "xbcdups", "ntx", expect_rc=None)
    check(rc == 3 and "TFERR 3002 " in err and out == "",
          f"xbcdups.ntx: our walk of xbase64's damaged file ended with {rc}:\n{out}{err}")
    for base, dups, count in (("xbc", False, 150),):
        expected = peer_built_index(p, base, "ntx", count, seed=21, dups=dups)
        perl = parse_entries(p.perl("xbase_fetch.pl", base + ".ntx"))
        check(sorted(perl) == expected, f"{base}.ntx: Perl XBase does not read the peer's file")
        check_classic_reads(p, base, perl, base + ".dbf")
        rng = random.Random(23)
        gone = rng.sample(perl, count // 3)
        p.tfindex("edit", base, "ntx", stdin="".join(f"-{k}\t{r}\n" for k, r in gone))
        left = [e for e in perl if e not in gone]
        check_classic_reads(p, base, parse_entries(p.perl("xbase_fetch.pl", base + ".ntx")))
        check(sorted(parse_entries(p.perl("xbase_fetch.pl", base + ".ntx"))) == sorted(left),
              f"{base}.ntx: Perl XBase reads other entries after the deletions")
        # New keys, each its own: a number in front of a key of the table.
        added = [((f"{i:02d}" + k.rstrip()).ljust(40)[:40], 90000 + i)
                 for i, (k, _) in enumerate(rng.sample(left, count // 3))]
        p.tfindex("edit", base, "ntx", stdin="".join(f"+{k}\t{r}\n" for k, r in added))
        now = parse_entries(p.perl("xbase_fetch.pl", base + ".ntx"))
        check(sorted(now) == sorted(left + added),
              f"{base}.ntx: Perl XBase reads other entries after the insertions")
        check_classic_reads(p, base, now)


def classic_table(p, name, keylen, dups, count, rng):
    """A table of one key field KEY of `keylen` characters and `count`
    records (keys repeating with dups, else distinct); returns its entries."""
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    keys = []
    seen = set()
    while len(keys) < count:
        k = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, keylen))).ljust(keylen)
        if dups and keys and rng.random() < 0.5:
            k = rng.choice(keys)
        if not dups and k in seen:
            continue
        seen.add(k)
        keys.append(k)
    p.tftable("mktable", name, stdin=table_text([("KEY", "C", keylen, 0)], [[k] for k in keys]))
    return [(k, i + 1) for i, k in enumerate(keys)]


def case_ntx_classic_written_here(p):
    """NTX files written here in the classic arrangement (keys inserted one
    by one, then rebuilt; unique and with duplicates; key lengths 1, 10, 40
    and 100) read exactly, each entry once, in Perl XBase's own traversal,
    pass xbase64's integrity check, and after deletions and insertions here
    still read exactly.  FILELIB_CLASSIC_KEYS sets the number of keys."""
    count = int(os.environ.get("FILELIB_CLASSIC_KEYS", "3000"))
    rng = random.Random(31)
    for keylen in (1, 10, 40, 100):
        for dups in (False, True):
            name = f"C{keylen}{'D' if dups else 'U'}"
            n = min(count, 30) if keylen == 1 and not dups else count
            entries = classic_table(p, name, keylen, dups, n, rng)
            expected = sorted(entries)
            order = entries[:]
            rng.shuffle(order)
            p.tfindex("mkindex", name, str(keylen), "1" if dups else "0", "KEY", "ntx",
                      stdin="".join(f"{k}\t{r}\n" for k, r in order))
            dbf = find_name(name + ".DBF")
            check_classic_reads(p, name, expected, dbf)
            p.tfindex("reindex", name, name, "ntx")
            check_classic_reads(p, name, expected, dbf)
            # A third deleted and inserted again: the table's entries again.
            again = rng.sample(entries, len(entries) // 3)
            ops = [f"-{k}\t{r}\n" for k, r in again] + [f"+{k}\t{r}\n" for k, r in again]
            p.tfindex("edit", name, "ntx", stdin="".join(ops))
            check_classic_reads(p, name, expected, dbf)


# ---- the converter -------------------------------------------------------------

def old_database_here(p, old_records, entries, rng):
    """The old pair written by this library, keys inserted in random order,
    under the lower-case names users' doors have."""
    p.tftable("mktable", "dialbook", stdin=table_text(OLD_BBS_FIELDS, old_records))
    shuffled = entries[:]
    rng.shuffle(shuffled)
    p.tfindex("mkindex", "dialbook", "40", "0", "UPPER(BBSNAME)",
              stdin="".join(f"{k}\t{r}\n" for k, r in shuffled))
    os.rename(find_name("dialbook.DBF"), "dialbook.dbf")
    os.rename(find_name("dialbook.NDX"), "dialbook.ndx")


def old_database_by_xbase64(p, old_records, entries, rng):
    """The old pair written by xbase64, as a user's files written elsewhere."""
    p.xbpeer("build", "dialbook.dbf", "dialbook.ndx", "UPPER(BBSNAME)",
             stdin=table_text(OLD_BBS_FIELDS, old_records))


def case_converted_files(p):
    """renovo's converted files read by xbase64, Perl XBase and
    python3-dbfread: 16 fields, records in key order, the index in the same
    order with the right record numbers (xbase64 and a Perl leaf walk),
    checkndx clean.  The old database comes once from this library and once
    from xbase64."""
    renovo = p.need(p.args.renovo, "renovo")
    count = 2000
    for writer in (old_database_here, old_database_by_xbase64):
        rng = random.Random(8)
        names = random_names(rng, count)
        old_records = listing_records(rng, names, OLD_BBS_FIELDS)
        entries = [(key40(n), i + 1) for i, n in enumerate(names)]
        os.mkdir(writer.__name__)
        os.chdir(writer.__name__)
        writer(p, old_records, entries, rng)
        run([renovo], stdin="c\n")
        check_converted(p, writer.__name__, old_records, sorted(entries))
        os.chdir("..")


def check_converted(p, origin, old_records, by_key):
    """The converted pair in the current directory against the old records
    and the old index's entries in key order."""
    count = len(by_key)
    dbf, ndx = find_name("dialbook.dbf"), find_name("dialbook.ndx")
    # The new listing i is the old listing with the i-th key.
    want = []
    for _, old_rec in by_key:
        old = dict(zip([f[0] for f in OLD_BBS_FIELDS], old_records[old_rec - 1]))
        old["BBSNAME"] = old["BBSNAME"].upper()
        old["EXPFLAG"] = "Y"
        want.append([old[f[0]] for f in NEW_BBS_FIELDS])
    want_index = [(k, i + 1) for i, (k, _) in enumerate(by_key)]
    new_fields = [list(f) for f in NEW_BBS_FIELDS]
    for who, text in (("xbase64", p.xbpeer("dump", dbf)),
                      ("Perl XBase", p.perl("xbase_dump.pl", dbf)),
                      ("python3-dbfread", p.dbfread(dbf))):
        who = f"{who} ({origin})"
        table = json.loads(text)
        check(table["fields"] == new_fields, f"{who} reads the fields as {table['fields']}")
        got = [[canonical(f, v, None) for f, v in zip(NEW_BBS_FIELDS, r["values"])]
               for r in table["records"]]
        check(len(got) == count, f"{who} reads {len(got)} records, expected {count}")
        for i, (g, w) in enumerate(zip(got, want)):
            check(g == w, f"{who}: record {i + 1} is {g}, expected {w}")
    p.checkndx(dbf, ndx, count)
    compare_entries(f"xbase64 ({origin})", parse_entries(p.xbpeer("walk", dbf, ndx)), want_index)
    compare_entries(f"Perl XBase leaf walk ({origin})",
                    parse_entries(p.perl("xbase_leaves.pl", ndx)), want_index)
    # Perl XBase's own traversal (prepare_select, fetch) reads every listing
    # exactly once.
    compare_entries(f"Perl XBase fetch ({origin})",
                    parse_entries(p.perl("xbase_fetch.pl", ndx)), want_index)


# ---- code pages ---------------------------------------------------------------

# A text of each code page the tests cover, in characters that page holds
# and that its neighbours do not all hold.
CODE_PAGE_TEXTS = [
    (437, "Zürich Größe ½"), (850, "Øre Ça ß"), (852, "Łódź Čech ő"), (866, "Москва ё"),
    (1250, "Łódź Čech ő"), (1251, "Москва Київ"), (1252, "Café Zürich € œ"),
    (1253, "Αθήνα ά"), (857, "İstanbul Şişli ğ"), (932, "東京 ｶﾀｶﾅ"),
]

# Reads every table named on the command line with dbfread and python3-dbf,
# each choosing the code page from the table as it does: {name: {"dbfread":
# [[values]], "dbf": [[values]]}}, text values with trailing blanks cut.
PEERS_READ_TEXT = r"""
import json, sys, warnings
warnings.simplefilter("ignore")
import dbf, dbfread
out = {}
for name in sys.argv[1:]:
    got = {}
    got["dbfread"] = [[v if isinstance(v, str) else str(v) for v in r.values()]
                      for r in dbfread.DBF(name)]
    t = dbf.Table(name)
    t.open(dbf.READ_ONLY)
    got["dbf"] = [[v.rstrip(" ") if isinstance(v, str) else str(v) for v in r] for r in t]
    t.close()
    out[name] = got
print(json.dumps(out))
"""


def case_code_pages_by_python3_dbf(p):
    """Tables python3-dbf writes in each code page dump here as written."""
    script = r"""
import json, sys, dbf
for cp, text in json.loads(sys.argv[1]):
    t = dbf.Table("p%d.dbf" % cp, "NAME C(40)", dbf_type="db3", codepage="cp%d" % cp)
    t.open(dbf.READ_WRITE)
    t.append((text,))
    t.close()
print("[]")
"""
    p.python_peer(script, json.dumps(CODE_PAGE_TEXTS))
    for cp, text in CODE_PAGE_TEXTS:
        out, err = p.dbftool_text("dump", f"p{cp}.dbf")
        check(out == f"NAME\r\n{text}\r\n", f"code page {cp}: dumped {out!r}, written {text!r}")
        check(err == "", f"code page {cp}: dump said {err!r}")
        info, _ = p.dbftool_text("info", "--json", f"p{cp}.dbf")
        check(json.loads(info)["code_page"] == f"CP{cp}", f"code page {cp}: info says {info}")


def case_code_pages_written_here(p):
    """Tables created here in each code page and filled by import read back
    with the same texts in dbfread and python3-dbf."""
    names = []
    for cp, text in CODE_PAGE_TEXTS:
        name = f"h{cp}.dbf"
        p.dbftool_text("create", name, "--encoding", f"CP{cp}", "--field", "NAME,C,40",
                  "--field", "BORN,D")
        with open("in.csv", "w", encoding="utf-8") as f:
            f.write(f"NAME,BORN\r\n{text},2024-02-29\r\nplain,19991231\r\n")
        p.dbftool_text("import", name, "in.csv")
        names.append(name)
    read = p.python_peer(PEERS_READ_TEXT, *names)
    for cp, text in CODE_PAGE_TEXTS:
        want = [[text, "2024-02-29"], ["plain", "1999-12-31"]]
        for peer in ("dbfread", "dbf"):
            check(read[f"h{cp}.dbf"][peer] == want,
                  f"code page {cp}: {peer} reads {read[f'h{cp}.dbf'][peer]}, expected {want}")


def ogr_values(p, dbf_name, field):
    """The values of one field as ogrinfo lists them, in record order."""
    prefix = f"  {field} (String) = "
    return [line[len(prefix):] for line in p.gdal("ogrinfo", "-al", "-q", dbf_name).splitlines()
            if line.startswith(prefix)]


def case_gdal_code_pages(p):
    """Tables GDAL writes (language-driver byte 0x57, and byte 0 with a .cpg
    file for CP1251 and UTF-8) dump here as written; rows imported here read
    right in ogrinfo, dbfread and python3-dbf, and check finds nothing."""
    cases = [
        ("ldid.dbf", [], "Café Zürich", "Genève", 0x57, None, "Müller", "Genève"),
        ("cp1251.dbf", ["-lco", "ENCODING=CP1251"], "Москва", "Київ", 0, "CP1251", "Ёлка", "Львів"),
        ("utf8.dbf", ["-lco", "ENCODING=UTF-8"], "Café Москва", "東京", 0, "UTF-8", "Müller €", "Ἀθῆναι"),
    ]
    for name, options, first_name, first_city, driver, cpg, new_name, new_city in cases:
        with open("in.csv", "w", encoding="utf-8") as f:
            f.write(f"NAME,CITY\n{first_name},{first_city}\n")
        p.gdal("ogr2ogr", "-f", "ESRI Shapefile", name, "in.csv", *options)
        with open(name, "rb") as f:
            check(f.read(30)[29] == driver, f"{name}: GDAL wrote another language-driver byte")
        stem = name[:-4]
        check((cpg is None) == (not os.path.exists(stem + ".cpg")), f"{name}: .cpg file")
        out, err = p.dbftool_text("dump", name)
        check(out == f"NAME,CITY\r\n{first_name},{first_city}\r\n", f"{name}: dumped {out!r}")
        check(err == "", f"{name}: dump said {err!r}")
        with open("more.csv", "w", encoding="utf-8") as f:
            f.write(f"\ufeffNAME,CITY\r\n{new_name},{new_city}\r\n")
        p.dbftool_text("import", name, "more.csv")
        check(ogr_values(p, name, "NAME") == [first_name, new_name],
              f"{name}: ogrinfo reads NAME as {ogr_values(p, name, 'NAME')}")
        check(ogr_values(p, name, "CITY") == [first_city, new_city],
              f"{name}: ogrinfo reads CITY as {ogr_values(p, name, 'CITY')}")
        p.dbftool_text("check", name)
    # dbfread and python3-dbf choose the code page from the byte alone: the
    # table GDAL marked with 0x57 is the one they can read.
    read = p.python_peer(PEERS_READ_TEXT, "ldid.dbf")
    for peer in ("dbfread", "dbf"):
        check(read["ldid.dbf"][peer] == [["Café Zürich", "Genève"], ["Müller", "Genève"]],
              f"ldid.dbf: {peer} reads {read['ldid.dbf'][peer]}")


def case_gdal_wide_and_null_numbers(p):
    """A dBASE III table GDAL writes with wide N fields (24,15 and 20,0 for
    64-bit integers) and NULL numbers and dates (its '*' runs and zeros):
    every value we read equals python3-dbfread's, the 64-bit integers to
    the digit, and the NULLs are null for both.  (python3-dbf refuses the
    table: it reads GDAL's null date as the year 0.)"""
    with open("in.csv", "w") as f:
        f.write("NAME,WIDE,BIG,CNT,DAY\n"
                "ab,-1.000000000000001,123456789012345678,7,2024/02/29\n"
                "cd,,,,\n"
                "ef,12345678.123456789012345,-9223372036854775807,-2147483648,1752/09/14\n")
    with open("in.csvt", "w") as f:
        f.write('"String(10)","Real(24.15)","Integer64","Integer","Date"\n')
    p.gdal("ogr2ogr", "-f", "ESRI Shapefile", "g.dbf", "in.csv")
    ours = json.loads(p.tftable("text", "g")[0])
    check(ours["version"] == 0x03, f"g.dbf: version {ours['version']:#x}")
    peer = json.loads(p.dbfread("g.dbf"))
    types = [f[1] for f in peer["fields"]]
    check([f[:3] for f in peer["fields"]][1:4] == [["WIDE", "N", 24], ["BIG", "N", 20],
                                                   ["CNT", "N", 11]],
          f"g.dbf: GDAL wrote the fields {peer['fields']}")
    check(len(ours["records"]) == len(peer["records"]) == 3, "g.dbf: not 3 records")
    for i, (o, w) in enumerate(zip(ours["records"], peer["records"])):
        for t, ov, pv in zip(types, o["values"], w["values"]):
            if pv is None:
                same = ov == ""
            elif t == "N" and isinstance(pv, int):
                same = ov == str(pv)
            elif t == "N":
                same = float(ov) == pv
            else:
                same = ov.rstrip() == str(pv).rstrip()
            check(same, f"g.dbf: record {i + 1}: we read {ov!r}, python3-dbfread {pv!r}")
    p.dbftool_text("check", "g.dbf")

# ---- dbftool salvage against python3-dbfread ----------------------------------

SALVAGE_FIELDS = [("NAME", "C", 8, 0), ("BORN", "D", 8, 0), ("QTY", "N", 6, 1),
                  ("OK", "L", 1, 0), ("NOTE", "M", 10, 0)]
SALVAGE_ROWS = 30


def salvage_base(p):
    """base.dbf and base.dbt, written by dbftool: 30 records, a memo text in
    every other one.  Returns the table's bytes and the header fields."""
    fields = []
    for name, typ, width, dec in SALVAGE_FIELDS:
        fields += ["--field", f"{name},{typ},{width}" + (f",{dec}" if dec else "")]
    run([p.dbftool, "create", "base.dbf", *fields])
    lines = ["NAME,BORN,QTY,OK,NOTE"]
    for i in range(1, SALVAGE_ROWS + 1):
        note = f"memo text {i}, line one\r\nline two" if i % 2 else ""
        lines.append(f'N{i:03d},1999{1 + i % 12:02d}{1 + i % 28:02d},{i}.5,{"TF"[i % 2]},"{note}"')
    with open("rows.csv", "w", encoding="utf-8", newline="") as f:
        f.write("\n".join(lines) + "\n")
    run([p.dbftool, "import", "base.dbf", "rows.csv"])
    with open("base.dbf", "rb") as f:
        table = bytearray(f.read())
    hdrlen, reclen = struct.unpack("<HH", table[8:12])
    return table, hdrlen, reclen


def salvage_damages(table, hdrlen, reclen):
    """(name, damaged table bytes, table bytes python3-dbfread reads as the
    salvaged copy should read, a text salvage says) for each damage."""
    def count(b, n):
        b = bytearray(b)
        b[4:8] = struct.pack("<i", n)
        return b
    out = []
    out.append(("records beyond the count", count(table, 10), None, "the header counts 10 records"))
    # 17 more: the padding that makes the file as long as the header says
    # is 15 whole blank records, which python3-dbfread reads as records.
    longer = bytearray(table)
    longer[10:12] = struct.pack("<H", reclen + 17)
    out.append(("record length too large", longer, None, "record length"))
    padded = longer + b" " * (SALVAGE_ROWS * 17)
    out.append(("record length too large, padded", padded, None, "record length"))
    # The date descriptor of width 0, and records without its bytes.
    born = 1 + 8
    dzero = bytearray(table[:hdrlen])
    dzero[32 + 32 + 16] = 0
    dzero[10:12] = struct.pack("<H", reclen - 8)
    for r in range(SALVAGE_ROWS):
        rec = table[hdrlen + r * reclen:hdrlen + (r + 1) * reclen]
        dzero += rec[:born] + rec[born + 8:]
    out.append(("date of width 0", dzero, None, "field BORN: stored 0 bytes wide"))
    # An unknown type letter: the field's bytes read as text.
    xtype, as_text = bytearray(table), bytearray(table)
    xtype[32 + 2 * 32 + 11] = ord("X")
    as_text[32 + 2 * 32 + 11] = ord("C")
    as_text[32 + 2 * 32 + 17] = 0  # python3-dbfread takes a C field's decimals for width / 256
    out.append(("unknown type letter", xtype, as_text, "type letter 0x58"))
    # Cut inside the last record's memo field (its leading blanks): every
    # field before it is whole.  (python3-dbfread takes a logical field cut
    # off entirely for true.)
    cut = table[:hdrlen + (SALVAGE_ROWS - 1) * reclen + reclen - 8]
    out.append(("cut short", cut, None, f"cut short after {reclen - 8} of its"))
    return [(name, dbf, None, oracle, said) for name, dbf, oracle, said in out]


def salvage_memo_damages(table, memo):
    """Damaged memo files beside a sound table, as salvage_damages gives
    them: the header's next free block at 1, the last text without its
    terminator at the end of the file."""
    early = bytearray(memo)
    early[0:4] = struct.pack("<I", 1)
    last = struct.unpack("<I", memo[0:4])[0] - 1
    unterminated = memo[:last * 512 + 5]
    said = "0 memo texts left out"
    return [("memo header before the texts", table, early, None, said),
            ("last memo text unterminated", table, unterminated, None, said)]


def case_salvage_reads_what_dbfread_reads(p):
    """dbftool salvage of damaged tables: python3-dbfread reads the copy as
    it reads the damaged table (records beyond the header's count, a wrong
    record length, a date descriptor of width 0, an unknown type letter read
    as text, a last record cut short; memo texts throughout, also from a
    memo file whose header points before them or whose last text runs to
    its end), the copy checks clean, and a salvage that fails half way
    leaves no file behind."""
    table, hdrlen, reclen = salvage_base(p)
    with open("base.dbt", "rb") as f:
        memo = f.read()
    damages = salvage_damages(table, hdrlen, reclen) + salvage_memo_damages(table, memo)
    for name, damaged, damaged_memo, oracle, said in damages:
        for f in ("old.dbf", "new.dbf", "new.dbt", "oracle.dbf", "oracle.dbt"):
            if os.path.exists(f):
                os.remove(f)
        for path, data in (("old.dbf", damaged), ("oracle.dbf", oracle or damaged),
                           ("old.dbt", damaged_memo or memo), ("oracle.dbt", damaged_memo or memo)):
            with open(path, "wb") as f:
                f.write(data)
        _, err, _ = run([p.dbftool, "salvage", "old.dbf", "new.dbf"])
        check(said in err, f"{name}: salvage does not say {said!r}:\n{err}")
        want = json.loads(p.dbfread("oracle.dbf"))["records"]
        got = json.loads(p.dbfread("new.dbf"))["records"]
        check(len(want) >= SALVAGE_ROWS - 1, f"{name}: python3-dbfread reads only {len(want)} records")
        check(got == want, f"{name}: python3-dbfread reads the copy as\n{got}\nand the damaged table as\n{want}")
        out, _, rc = run([p.dbftool, "check", "new.dbf"], expect_rc=None)
        check(rc == 0, f"{name}: the copy does not check clean:\n{out}")
    # Writing the copy fails once it passes 4 KiB: nothing is left behind.
    os.remove("new.dbf")
    os.remove("new.dbt")
    with open("old.dbf", "wb") as f:
        f.write(table)

    def small_files():
        import resource
        import signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
    proc = subprocess.run([p.dbftool, "salvage", "old.dbf", "new.dbf"], capture_output=True,
                          preexec_fn=small_files)
    check(proc.returncode == 1, f"salvage under a 4 KiB file limit exited {proc.returncode}")
    left = sorted(n for n in os.listdir(".") if n.lower().startswith("new"))
    check(left == [], f"a failed salvage left {left}")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    ap = argparse.ArgumentParser()
    for opt in ("xbpeer", "checkndx", "perl", "tftable", "tfindex", "renovo", "dbftool"):
        ap.add_argument("--" + opt)
    ap.add_argument("case", choices=sorted(CASES))
    args = ap.parse_args()
    for opt in ("xbpeer", "checkndx", "perl", "tftable", "tfindex", "renovo", "dbftool"):
        if getattr(args, opt):
            setattr(args, opt, os.path.abspath(getattr(args, opt)))
    scratch = tempfile.mkdtemp(prefix=f"interop-{args.case}-")
    os.chdir(scratch)
    try:
        CASES[args.case](Peers(args))
    except CaseFailure as failure:
        print(f"FAIL {args.case}: {failure}\n(files kept in {scratch})", file=sys.stderr)
        return 1
    os.chdir("/")
    shutil.rmtree(scratch)
    print(f"PASS {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
