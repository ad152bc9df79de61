"""filelib.Table: opening modes, the schema, records as dicts of Python
values, the writers, and filelib.Error."""

import datetime
import decimal
import os

import dbfread

import filelib
from support import ROWS, SCHEMA, ScratchTest


class TableTest(ScratchTest):
    def test_records_read_back_as_written_values_of_every_type(self):
        path = self.make_table()
        with filelib.Table(path) as t:
            self.assertEqual(len(t), 3)
            self.assertEqual(t.fields, [filelib.Field("NAME", "C", 12, 0),
                                        filelib.Field("CALLS", "N", 6, 0),
                                        filelib.Field("RATE", "N", 7, 2),
                                        filelib.Field("SEEN", "D", 8, 0),
                                        filelib.Field("OK", "L", 1, 0),
                                        filelib.Field("NOTES", "M", 10, 0)])
            self.assertEqual(list(t), ROWS)
            self.assertEqual([t[n] for n in (1, 2, 3)], ROWS)
            self.assertIs(type(t[1]["CALLS"]), int)
            self.assertIs(type(t[1]["RATE"]), float)
        with filelib.Table(path, decimals=True) as t:
            self.assertEqual(t[3]["RATE"], decimal.Decimal("1234.56"))

    def test_another_reader_reads_what_the_module_wrote(self):
        # Text in the table's code page (437), numbers, dates, logicals and
        # memo texts as an independent reader decodes them.
        path = self.make_table()
        peer = [dict(r) for r in dbfread.DBF(path, encoding="cp437", char_decode_errors="strict")]
        self.assertEqual([r["NAME"] for r in peer], ["Night Owl", "Acme", "K\u00f6ln Caf\u00e9"])
        self.assertEqual([r["CALLS"] for r in peer], [120, None, -7])
        self.assertEqual([r["RATE"] for r in peer], [2.5, None, 1234.56])
        self.assertEqual([r["SEEN"] for r in peer], [datetime.date(1994, 3, 1), None,
                                                     datetime.date(2000, 2, 29)])
        self.assertEqual([r["OK"] for r in peer], [True, None, False])
        self.assertEqual(peer[2]["NOTES"], "line one\r\nline two")

    def test_update_delete_recall_and_pack(self):
        path = self.make_table()
        with filelib.Table(path, "r+") as t:
            t.update(2, {"calls": 5, "OK": True})  # names in any case
            self.assertEqual(t[2]["CALLS"], 5)
            self.assertEqual(t[2]["NAME"], "Acme")  # the other fields stay
            t.delete(1)
            self.assertTrue(t.deleted(1))
            self.assertEqual([r["NAME"] for r in t], ["Acme", "K\u00f6ln Caf\u00e9"])
            self.assertEqual([n for n, _ in t.records()], [2, 3])
            t.recall(1)
            self.assertFalse(t.deleted(1))
            t.delete(2)
            t.pack()
            self.assertEqual(len(t), 2)
            self.assertEqual([r["NAME"] for r in t], ["Night Owl", "K\u00f6ln Caf\u00e9"])
        with filelib.Table(path) as t:
            self.assertEqual(len(t), 2)

    def test_refusals(self):
        path = self.make_table()
        cases = [  # (what, expected exception, code or None)
            (lambda t: t.append({"NOPE": 1}), filelib.Error, 851),
            (lambda t: t.append({"CALLS": "many"}), filelib.Error, 858),
            (lambda t: t.append({"CALLS": 1234567}), filelib.Error, 859),
            (lambda t: t.append({"NAME": "x" * 13}), filelib.Error, 857),
            (lambda t: t.append({"NAME": "\u20ac"}), filelib.Error, 3904),  # not in 437
            (lambda t: t.append({"SEEN": 3.5}), filelib.Error, 3900),
            (lambda t: t.append({"NAME": object()}), TypeError, None),
            (lambda t: t.update(9, {"CALLS": 1}), IndexError, None),
            (lambda t: t[0], IndexError, None),
        ]
        with filelib.Table(path, "r+") as t:
            for action, kind, code in cases:
                with self.assertRaises(kind) as caught:
                    action(t)
                if code is not None:
                    self.assertEqual(caught.exception.code, code, str(caught.exception))
            self.assertEqual(len(t), 3)  # nothing refused was appended
            self.assertEqual(list(t), ROWS)

    def test_read_only_mode_refuses_writes(self):
        path = self.make_table()
        with filelib.Table(path) as t:
            self.assertEqual(t.mode, "r")
            with self.assertRaises(filelib.Error):
                t.update(1, {"CALLS": 1})
            with self.assertRaises(filelib.Error):
                t.delete(1)
        with filelib.Table(path) as t:
            self.assertEqual(t[1], ROWS[0])

    def test_error_carries_code_file_and_cause(self):
        missing = self.path("missing.dbf")
        with self.assertRaises(filelib.Error) as caught:
            filelib.Table(missing)
        e = caught.exception
        self.assertEqual(e.code, 701)
        self.assertEqual(e.file, missing)
        self.assertTrue(e.cause)
        self.assertIn("missing.dbf", str(e))
        with self.assertRaises(ValueError):
            filelib.Table(missing, "a")

    def test_create_refuses_an_existing_table_unless_told_to_overwrite(self):
        path = self.make_table()
        with self.assertRaises(filelib.Error) as caught:
            filelib.Table.create(path, [("A", "C", 1)])
        self.assertEqual(caught.exception.file, path)
        with filelib.Table(path) as t:
            self.assertEqual(len(t), 3)  # untouched
        with filelib.Table.create(path, [("A", "C", 1)], overwrite=True) as t:
            self.assertEqual(len(t), 0)
        with filelib.Table(path, "w", [("B", "N", 2)]) as t:
            self.assertEqual(t.fields, [filelib.Field("B", "N", 2, 0)])

    def test_closed_table(self):
        t = filelib.Table(self.make_table())
        t.close()
        self.assertTrue(t.closed)
        with self.assertRaises(filelib.Error):
            t[1]
        with self.assertRaises(filelib.Error):
            list(t)

    def test_reads_a_table_another_program_wrote(self):
        import dbf
        path = self.path("peer.dbf")
        peer = dbf.Table(path, "NAME C(10); CALLS N(5,0); SEEN D; OK L", dbf_type="db3",
                         codepage="cp437")
        peer.open(dbf.READ_WRITE)
        peer.append(("Caf\u00e9", 42, datetime.date(1993, 12, 31), True))
        peer.append(("", None, None, None))
        peer.close()
        with filelib.Table(path) as t:
            self.assertEqual(list(t), [
                {"NAME": "Caf\u00e9", "CALLS": 42, "SEEN": datetime.date(1993, 12, 31), "OK": True},
                {"NAME": None, "CALLS": None, "SEEN": None, "OK": None}])

    def test_text_through_the_code_page_the_table_records(self):
        # The same characters stored in three code pages: another reader
        # finds the page's bytes, and the module reads them back as str.
        text = "Caf\u00e9 \u00e0 la cr\u00e8me"
        for codepage, encoding in ((437, "cp437"), (1252, "cp1252"), (65001, "utf-8")):
            with self.subTest(codepage=codepage):
                path = self.path("cp%d.dbf" % codepage)
                with filelib.Table.create(path, [("NAME", "C", 30)], codepage=codepage) as t:
                    self.assertEqual(t.codepage, codepage)
                    t.append({"NAME": text})
                with open(path, "rb") as f:
                    self.assertIn(text.encode(encoding), f.read())
                with filelib.Table(path) as t:
                    self.assertEqual(t[1]["NAME"], text)
                    self.assertEqual(list(t.columns()["NAME"]), [text])
                    self.assertEqual(list(t.columns(text="bytes")["NAME"]), [text.encode(encoding)])
        # 0x81 is no character of 1252: reading it is refused, not guessed.
        path = self.path("cp1252.dbf")
        with filelib.Table(path, "r+") as t:
            t.update(1, {"NAME": b"\x81"})
            with self.assertRaises(filelib.Error) as caught:
                t[1]
            self.assertEqual(caught.exception.code, 3906)
            self.assertEqual(caught.exception.file, t.path)
        with filelib.Table(self.make_table()) as t:
            self.assertEqual(t.codepage, 437)  # none recorded

    def test_path_like_names(self):
        import pathlib
        path = pathlib.Path(self.make_table())
        with filelib.Table(path) as t:
            self.assertEqual(os.path.basename(t.path), "calls.dbf")
