"""What the module's tests share: a scratch directory per test, and a
small table of every field type made through the module."""

import datetime
import os
import shutil
import tempfile
import unittest

import filelib

SCHEMA = [
    ("NAME", "C", 12),
    ("CALLS", "N", 6),
    ("RATE", "N", 7, 2),
    ("SEEN", "D", 8),
    ("OK", "L", 1),
    ("NOTES", "M", 10),
]

ROWS = [
    {"NAME": "Night Owl", "CALLS": 120, "RATE": 2.5, "SEEN": datetime.date(1994, 3, 1),
     "OK": True, "NOTES": "open all night"},
    {"NAME": "Acme", "CALLS": None, "RATE": None, "SEEN": None, "OK": None, "NOTES": None},
    {"NAME": "K\u00f6ln Caf\u00e9", "CALLS": -7, "RATE": 1234.56,
     "SEEN": datetime.date(2000, 2, 29), "OK": False, "NOTES": "line one\r\nline two"},
]


class ScratchTest(unittest.TestCase):
    """Runs each test in a directory of its own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="filelib-py-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def make_table(self, name="calls.dbf", rows=ROWS):
        with filelib.Table.create(self.path(name), SCHEMA) as t:
            for row in rows:
                t.append(row)
        return self.path(name)
