"""filelib.Index: creating an index over a table, seeking, walking both
ways, keeping an attached index in step, rebuilding, and NTX indexes."""

import datetime

import filelib
from support import ScratchTest

NAMES = ["Night Owl", "acme", "Kilroy", "Zebra", "Acme West"]


class IndexTest(ScratchTest):
    def setUp(self):
        super().setUp()
        self.table = filelib.Table.create(self.path("boards.dbf"),
                                          [("NAME", "C", 20), ("SEEN", "D", 8)])
        self.addCleanup(self.table.close)
        for i, name in enumerate(NAMES):
            self.table.append({"NAME": name, "SEEN": datetime.date(1990 + i, 1, 1)})

    def test_key_order_both_ways_and_seek(self):
        for ext in ("ndx", "ntx"):
            with self.subTest(format=ext):
                with filelib.Index.create(self.path("byname." + ext), self.table,
                                          "UPPER(NAME)") as idx:
                    self.assertEqual(idx.expression, "UPPER(NAME)")
                    self.assertEqual(idx.key_type, "C")
                    forward = list(idx)
                    self.assertEqual(forward, [("ACME", 2), ("ACME WEST", 5), ("KILROY", 3),
                                               ("NIGHT OWL", 1), ("ZEBRA", 4)])
                    self.assertEqual(list(reversed(idx)), forward[::-1])
                    self.assertEqual(idx.seek("KIL"), 3)
                    self.assertEqual(idx.seek("B"), 3)  # the first key not before it
                    self.assertIsNone(idx.seek("ZZ"))
                    self.assertEqual([r for _, r in idx.entries("ACME")], [2, 5, 3, 1, 4])
                    self.assertEqual([r for _, r in idx.entries("ACME", reverse=True)], [5, 2])
                    self.assertEqual(list(idx.entries("A", reverse=True)), forward[1::-1])
                    self.assertEqual(list(idx.entries("0", reverse=True)), [])
                    with self.assertRaises(TypeError):
                        idx.seek(3)

    def test_numeric_keys_of_dates(self):
        with filelib.Index.create(self.path("seen.ndx"), self.table, "SEEN") as idx:
            self.assertEqual(idx.key_type, "N")
            self.assertEqual([r for _, r in idx], [1, 2, 3, 4, 5])
            self.assertEqual(idx.seek(datetime.date(1992, 6, 1)), 4)
            with self.assertRaises(TypeError):
                idx.seek("1992")

    def test_attached_index_follows_writes_and_rebuild(self):
        path = self.path("byname.ndx")
        filelib.Index.create(path, self.table, "UPPER(NAME)", True).close()
        with filelib.Index(path) as idx:
            self.assertTrue(idx.unique)
            self.table.attach(idx)
            n = self.table.append({"NAME": "Bravo"})
            self.table.update(4, {"NAME": "Alpha"})
            self.assertEqual([k for k, _ in idx], ["ACME", "ACME WEST", "ALPHA", "BRAVO",
                                                   "KILROY", "NIGHT OWL"])
            self.assertEqual(idx.seek("BRAVO"), n)
            with self.assertRaises(filelib.Error) as caught:
                self.table.append({"NAME": "KILROY"})
            self.assertEqual(caught.exception.code, 2607)
            self.assertEqual(len(self.table), 6)
            self.table.delete(1)
            self.table.pack()  # renumbers, and rebuilds the attached index
            self.assertEqual(idx.seek("BRAVO"), 5)
            idx.rebuild(self.table)
            self.assertEqual(len(list(idx)), 5)

    def test_unique_index_over_equal_keys_is_refused(self):
        self.table.append({"NAME": "ACME"})
        with self.assertRaises(filelib.Error) as caught:
            filelib.Index.create(self.path("u.ndx"), self.table, "UPPER(NAME)", True)
        self.assertEqual(caught.exception.code, 3209)

    def test_keys_in_the_tables_code_page(self):
        with filelib.Table.create(self.path("cp.dbf"), [("NAME", "C", 10)], codepage=1252) as t:
            t.append({"NAME": "\u00e9t\u00e9"})
            t.append({"NAME": "abc"})
            with filelib.Index.create(self.path("cp.ndx"), t, "NAME") as idx:
                self.assertEqual(idx.codepage, 1252)
                self.assertEqual(idx.seek("\u00e9"), 1)
                self.assertEqual([k for k, _ in idx], ["abc", "\u00e9t\u00e9"])
            with filelib.Index(self.path("cp.ndx")) as idx:
                self.assertEqual(idx.codepage, 437)  # an index alone knows no table
                t.attach(idx)
                self.assertEqual(idx.codepage, 1252)
                self.assertEqual(list(idx)[1][0], "\u00e9t\u00e9")

    def test_missing_index(self):
        with self.assertRaises(filelib.Error) as caught:
            filelib.Index(self.path("none.ndx"))
        self.assertTrue(caught.exception.file.endswith("none.ndx"))
