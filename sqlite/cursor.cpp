// cursor.cpp - reading: xFilter turns the plan of plan.cpp and the query's
// values into a walk (record numbers from one to another, or index entries
// from a seek to a last key), xNext steps it past records marked deleted
// unless they are shown, and xColumn hands out the current record's
// fields, hidden columns and keys.
//
// A bound is only ever widened, never narrowed, so the walk yields at least
// every record that meets the query's conditions (SQLite then tests them):
// a value that has no key (NULL) yields nothing; one that cannot become a
// key (a text for a numeric key, a character the code page lacks), and a
// range bound of text outside printable ASCII, whose order among the keys
// may differ from SQL's order of UTF-8 text, leaves that end open.
#include <cmath>
#include <cstring>

#include "sqlite/vtab.h"

namespace dbfsql {

namespace {

Cursor &cursorOf(sqlite3_vtab_cursor *c) { return *reinterpret_cast<Cursor *>(c); }

// A record number or numeric key from an SQL value; none for text that is
// no number (and for NULL, which the caller handles).
std::optional<double> numberOf(sqlite3_value *value) {
  switch (sqlite3_value_numeric_type(value)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
      return sqlite3_value_double(value);
    default:
      return std::nullopt;
  }
}

bool printableAscii(std::string_view text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

// The key for a bound of index `ix`: character keys as stored bytes, cut to
// the key length; numeric keys as numbers, a date given as 'YYYY-MM-DD'
// through the key the index makes of such a date.
void keyBound(const VTable &vt, const IndexInfo &ix, sqlite3_value *value, bool range,
              std::optional<std::string> &key, std::optional<double> &number) {
  if (ix.index.key_type() == 'C') {
    std::string stored;
    if (sqlite3_value_type(value) == SQLITE_BLOB)
      stored.assign(textOf(value));
    else if (!vt.codepage.encode(textOf(value), stored))
      return;
    if (range && !printableAscii(stored)) return;
    stored.resize(std::min(stored.size(), static_cast<std::size_t>(ix.index.key_length())));
    key = stored;
    return;
  }
  number = numberOf(value);
  if (number || ix.field < 0 || sqlite3_value_type(value) != SQLITE_TEXT) return;
  auto position = static_cast<std::size_t>(ix.field);
  if (vt.table.fields()[position].type != 'D') return;
  filelib::Record probe = vt.table.blank();
  try {
    setField(vt, probe, position, value);
  } catch (const filelib::Error &) {
    return;  // no date: that end stays open
  }
  number = filelib::key_number(ix.index.key_of(probe));
}

// Whether the entry lies past the walk's last key.
bool pastHigh(const Cursor &c, const filelib::Entry &entry) {
  if (c.bounds.highNumber) return filelib::key_number(entry.key) > *c.bounds.highNumber;
  if (!c.bounds.highKey) return false;
  // Character keys order as unsigned bytes; an entry whose first bytes
  // equal the last key is not past it.
  const std::string &high = *c.bounds.highKey;
  return std::memcmp(entry.key.data(), high.data(), std::min(entry.key.size(), high.size())) > 0;
}

// Counts the cursor among the scans of its table or takes it out; the first
// scan switches the table's file to reads a window at a time, the last one
// back (a failure only leaves the reads as they were).
void countScan(Cursor &c, bool scanning) {
  if (c.scanning == scanning) return;
  c.scanning = scanning;
  int &scans = c.vt->scans;
  scans += scanning ? 1 : -1;
  if (scans == (scanning ? 1 : 0))
    (void)TFBUFFER(c.vt->table.handle(), scanning ? TF_BUFFER_READAHEAD : TF_BUFFER_NONE);
}

// Moves the walk on from where it stands to the first record it may yield
// (the one it stands on counts), or to its end.
void settle(Cursor &c) {
  const VTable &vt = *c.vt;
  c.eof = true;
  c.record.reset();
  if (c.bounds.empty) return;
  if (c.index < 0) {
    for (; c.recno <= c.last; ++c.recno) {
      c.record = vt.table.read(c.recno);
      if (c.showDeleted || !c.record->deleted()) break;
    }
    c.eof = c.recno > c.last;
    if (c.eof) countScan(c, false);
    return;
  }
  for (; c.at != c.end; ++c.at) {
    filelib::Entry entry = *c.at;
    if (pastHigh(c, entry)) return;
    c.recno = entry.recno;
    c.record = vt.table.read(c.recno);
    if (c.showDeleted || !c.record->deleted()) {
      c.eof = false;
      return;
    }
  }
}

void start(Cursor &c, int idxNum, sqlite3_value *low, sqlite3_value *high) {
  const VTable &vt = *c.vt;
  Bounds &b = c.bounds;
  b = Bounds{};
  for (sqlite3_value *v : {low, high})
    if (v != nullptr && sqlite3_value_type(v) == SQLITE_NULL) b.empty = true;
  if (c.index < 0) {
    if (idxNum & plan::kRecno) {
      if (low != nullptr) b.lowNumber = numberOf(low);
      if (high != nullptr) b.highNumber = numberOf(high);
    }
    double last = vt.table.size();
    double first = b.lowNumber ? std::max(1.0, std::ceil(*b.lowNumber)) : 1.0;
    if (b.highNumber) last = std::max(0.0, std::min(last, std::floor(*b.highNumber)));
    c.recno = static_cast<std::int64_t>(std::min(first, last + 1));
    c.last = static_cast<std::int64_t>(last);
    // Every record, or most of them: read ahead.
    countScan(c, (idxNum & plan::kRecno) == 0);
  } else {
    countScan(c, false);
    const IndexInfo &ix = vt.indexes[static_cast<std::size_t>(c.index)];
    bool range = (idxNum & plan::kEqual) == 0;
    if (low != nullptr && !b.empty) keyBound(vt, ix, low, range, b.lowKey, b.lowNumber);
    if (high != nullptr && !b.empty) keyBound(vt, ix, high, range, b.highKey, b.highNumber);
    // An equality whose value has no key matches no record.
    if (!range && !b.lowKey && !b.lowNumber && ix.index.key_type() == 'C') b.empty = true;
    // Every entry: the cursor itself tells deleted records apart.
    const filelib::AllEntries every = ix.index.all();
    c.end = every.end();
    c.at = b.lowKey      ? every.seek(*b.lowKey)
           : b.lowNumber ? every.seek(*b.lowNumber)
                         : every.begin();
  }
  settle(c);
}

}  // namespace

int openCursor(sqlite3_vtab *vtab, sqlite3_vtab_cursor **out) {
  auto *c = new Cursor;
  c->vt = reinterpret_cast<VTable *>(vtab);
  *out = &c->base;
  return SQLITE_OK;
}

int closeCursor(sqlite3_vtab_cursor *cursor) {
  countScan(cursorOf(cursor), false);
  delete &cursorOf(cursor);
  return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor *cursor, int idxNum, const char *, int argc, sqlite3_value **argv) {
  Cursor &c = cursorOf(cursor);
  c.showDeleted = (idxNum & plan::kShowDeleted) != 0;
  c.index = (idxNum >> plan::kIndexShift) - 1;
  sqlite3_value *low = nullptr, *high = nullptr;
  int a = 0;
  if (idxNum & plan::kEqual) {
    low = high = argv[a++];
  } else {
    if (idxNum & plan::kLower) low = argv[a++];
    if (idxNum & plan::kUpper) high = argv[a++];
  }
  if (a > argc) return SQLITE_INTERNAL;
  try {
    start(c, idxNum, low, high);
  } catch (const filelib::Error &e) {
    c.eof = true;
    c.vt->setError(e.what());
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor *cursor) {
  Cursor &c = cursorOf(cursor);
  try {
    if (c.index < 0)
      ++c.recno;
    else
      ++c.at;
    settle(c);
  } catch (const filelib::Error &e) {
    c.eof = true;
    c.vt->setError(e.what());
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor *cursor) { return cursorOf(cursor).eof ? 1 : 0; }

int column(sqlite3_vtab_cursor *cursor, sqlite3_context *ctx, int col) {
  Cursor &c = cursorOf(cursor);
  const VTable &vt = *c.vt;
  // An UPDATE asks for the columns it leaves alone this way: they stay.
  if (sqlite3_vtab_nochange(ctx) && col != vt.recnoCol()) return SQLITE_OK;
  try {
    if (col < vt.fieldCount()) {
      resultField(ctx, vt, *c.record, static_cast<std::size_t>(col));
    } else if (col == vt.recnoCol()) {
      sqlite3_result_int64(ctx, c.recno);
    } else if (col == vt.deletedCol()) {
      sqlite3_result_int(ctx, c.record->deleted() ? 1 : 0);
    } else if (int k = vt.indexOfKeyCol(col); k >= 0) {
      resultKey(ctx, vt, vt.indexes[static_cast<std::size_t>(k)].index, *c.record);
    }
  } catch (const filelib::Error &e) {
    sqlite3_result_error(ctx, e.what(), -1);
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor *cursor, sqlite3_int64 *out) {
  *out = cursorOf(cursor).recno;
  return SQLITE_OK;
}

}  // namespace dbfsql
