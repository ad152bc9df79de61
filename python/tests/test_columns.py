"""Table.columns and Table.to_pandas: the live records as NumPy arrays and a
DataFrame, with masks for blanks, against the records read one by one."""

import datetime

import numpy
import pandas

import filelib
from support import ROWS, ScratchTest


class ColumnsTest(ScratchTest):
    def setUp(self):
        super().setUp()
        path = self.make_table()
        with filelib.Table(path, "r+") as t:
            t.append(ROWS[0])
            t.delete(1)  # live records: 2, 3, 4
        self.table = filelib.Table(path)
        self.addCleanup(self.table.close)

    def test_every_type_into_its_array(self):
        c = self.table.columns()
        self.assertEqual(list(c), ["NAME", "CALLS", "RATE", "SEEN", "OK", "NOTES"])
        cases = [  # (field, dtype, values of the live records, mask or None)
            ("NAME", object, ["Acme", "K\u00f6ln Caf\u00e9", "Night Owl"], None),
            ("CALLS", numpy.int64, [0, -7, 120], [True, False, False]),
            ("RATE", numpy.float64, [0.0, 1234.56, 2.5], [True, False, False]),
            ("SEEN", numpy.dtype("datetime64[D]"),
             numpy.array(["NaT", "2000-02-29", "1994-03-01"], dtype="datetime64[D]"), None),
            ("OK", numpy.bool_, [False, False, True], [True, False, False]),
            ("NOTES", object, [None, "line one\r\nline two", "open all night"], None),
        ]
        for name, dtype, values, mask in cases:
            with self.subTest(field=name):
                column = c[name]
                self.assertEqual(column.dtype, dtype)
                self.assertEqual(len(column), 3)
                if mask is None:
                    numpy.testing.assert_array_equal(column, values)
                else:
                    numpy.testing.assert_array_equal(column.data, values)
                    numpy.testing.assert_array_equal(column.mask, mask)

    def test_columns_equal_the_records(self):
        c = self.table.columns()
        for row, record in enumerate(self.table):
            for name, value in record.items():
                cell = c[name][row]
                if value is None:
                    self.assertTrue(cell is None or cell is numpy.ma.masked or numpy.isnat(cell),
                                    (name, cell))
                elif isinstance(value, datetime.date):
                    self.assertEqual(cell, numpy.datetime64(value, "D"))
                else:
                    self.assertEqual(cell, value, name)

    def test_fields_by_name_and_text_as_bytes(self):
        c = self.table.columns(["ok", "NAME"], text="bytes")
        self.assertEqual(list(c), ["OK", "NAME"])
        self.assertEqual(c["NAME"].dtype, numpy.dtype("S12"))
        self.assertEqual(list(c["NAME"]), [b"Acme", "K\u00f6ln Caf\u00e9".encode("cp437"),
                                           b"Night Owl"])
        with self.assertRaises(filelib.Error) as caught:
            self.table.columns(["NOPE"])
        self.assertEqual(caught.exception.code, 851)
        with self.assertRaises(ValueError):
            self.table.columns(text="utf-8")

    def test_to_pandas(self):
        frame = self.table.to_pandas()
        self.assertEqual(list(frame.index), [2, 3, 4])
        self.assertEqual(frame.index.name, "recno")
        self.assertEqual(str(frame["CALLS"].dtype), "Int64")
        self.assertEqual(str(frame["OK"].dtype), "boolean")
        self.assertTrue(pandas.isna(frame.loc[2, "CALLS"]))
        self.assertTrue(pandas.isna(frame.loc[2, "RATE"]))
        self.assertTrue(pandas.isna(frame.loc[2, "SEEN"]))
        self.assertEqual(frame.loc[3, "CALLS"], -7)
        self.assertEqual(frame.loc[4, "SEEN"], pandas.Timestamp("1994-03-01"))
        self.assertEqual(frame.loc[3, "NAME"], "K\u00f6ln Caf\u00e9")

    def test_a_fraction_in_a_field_without_decimals(self):
        # Another program stored 2.5 in CALLS (N 6, no decimals) of the
        # third live record: that record reads it as a float, and the
        # column becomes float64 with the earlier rows kept.
        path = self.table.path
        self.table.close()
        with open(path, "r+b") as f:
            head = f.read(12)
            header, length = int.from_bytes(head[8:10], "little"), int.from_bytes(head[10:12], "little")
            f.seek(header + 3 * length + 1 + 12)  # record 4, after the mark and NAME
            f.write(b"   2.5")
        with filelib.Table(path) as t:
            self.assertEqual(t[4]["CALLS"], 2.5)
            calls = t.columns(["CALLS"])["CALLS"]
        self.assertEqual(calls.dtype, numpy.float64)
        numpy.testing.assert_array_equal(calls.data, [0.0, -7.0, 2.5])
        numpy.testing.assert_array_equal(calls.mask, [True, False, False])

    def test_many_records_across_chunks(self):
        # More records than one chunk read without the interpreter lock,
        # with deleted ones spread over them.
        path = self.path("many.dbf")
        count = 40000
        with filelib.Table.create(path, [("N", "N", 6), ("T", "C", 8)]) as t:
            for i in range(1, count + 1):
                t.append({"N": i, "T": "r%d" % i})
            for i in range(7, count + 1, 7):
                t.delete(i)
        with filelib.Table(path) as t:
            c = t.columns()
        expected = [i for i in range(1, count + 1) if i % 7]
        numpy.testing.assert_array_equal(c["N"].data, expected)
        self.assertEqual(c["T"][-1], "r%d" % expected[-1])
        self.assertFalse(c["N"].mask.any())
