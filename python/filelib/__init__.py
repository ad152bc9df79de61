"""dBASE-style tables with their memo files and NDX/NTX indexes.

Table(path, mode="r") opens a table ("r" read only, "r+" read and write;
"x" creates one with fields, "w" the same overwriting an existing one); records come as dicts of Python values, and
columns() gives the live records as NumPy arrays.  Index(path) opens an
index; Index.create builds one over a table.  Every failure of the library
raises Error, carrying its code, the file and the cause.
"""

import collections
import os

from ._filelib import Error, Index
from . import _filelib

__all__ = ["Error", "Field", "Index", "Table"]

Field = collections.namedtuple("Field", "name type width decimals")
Field.__doc__ = "One field of a table: name, type letter (C N F D L M), width, decimals."


class Table(_filelib.Table):
    """An open table.

    len(t) is its record count, deleted records included; t[recno] is
    record recno (1 to len(t)) as a dict; iterating gives the live records
    in record order.  Values: str for text (decoded from the code page the
    table records, t.codepage; 437 when it records none), int for numbers without decimals, float for numbers with
    decimals (decimal.Decimal when opened with decimals=True),
    datetime.date, bool, and None for a blank field of any type.
    """

    def __init__(self, path, mode="r", fields=None, decimals=False, codepage=0):
        super().__init__(os.fspath(path), mode, fields, decimals, codepage)

    @classmethod
    def create(cls, path, fields, codepage=0, overwrite=False):
        """Creates the table path with fields, a list of (name, type,
        width[, decimals]), recording codepage (437, 850, 1252, ..., 65001
        for UTF-8; 0 records none, read as 437), and opens it for reading
        and writing.  A table of that name (or its memo file) is refused
        unless overwrite is true; the same as Table(path, "x" or "w",
        fields)."""
        return cls(path, "w" if overwrite else "x", fields, codepage=codepage)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def fields(self):
        """The schema: a list of Field(name, type, width, decimals)."""
        return [Field(*f) for f in self._fields()]

    def __iter__(self):
        for _, record in self.records():
            yield record

    def records(self):
        """The live records in record order, as (recno, dict)."""
        recno = 1
        while True:
            found = self._next_live(recno)
            if found is None:
                return
            recno, record = found
            yield recno, record
            recno += 1

    def columns(self, fields=None, text="str"):
        """The live records' fields (all, or those named) as a dict of
        NumPy arrays in record order: numbers as masked int64 (no
        decimals) or float64 arrays whose mask marks blanks, dates as
        datetime64[D] (NaT when blank), logicals as masked bool arrays
        (the mask marks unknown values), text as object arrays of str
        (None when blank) or, with text="bytes", as fixed-width bytes
        arrays.  The key "recno" is not used: see to_pandas."""
        return self._read_columns(fields, text)[1]

    def _read_columns(self, fields, text):
        import numpy
        if text not in ("str", "bytes"):
            raise ValueError('text is "str" or "bytes"')
        if isinstance(fields, str):
            fields = [fields]
        live, recnos, columns = self._columns(fields, text == "bytes")
        out = {}
        for name, kind, values, mask in columns:
            values = values[:live]
            if kind == "D":
                values = values.view("datetime64[D]")
            if mask is not None:
                values = numpy.ma.masked_array(values, mask=mask[:live])
            out[name] = values
        return recnos[:live], out

    def to_pandas(self, fields=None, text="str"):
        """The live records as a pandas DataFrame indexed by record number;
        blank numbers and logicals become missing values (nullable Int64
        and boolean columns, NaN in float columns)."""
        import pandas
        recnos, columns = self._read_columns(fields, text)
        frame = {}
        for name, values in columns.items():
            if hasattr(values, "mask"):
                data = values.data
                mask = values.mask
                if data.dtype.kind == "i":
                    values = pandas.arrays.IntegerArray(data, mask)
                elif data.dtype.kind == "b":
                    values = pandas.arrays.BooleanArray(data, mask)
                else:
                    values = values.filled(float("nan"))
            frame[name] = values
        return pandas.DataFrame(frame, index=pandas.Index(recnos, name="recno"))
