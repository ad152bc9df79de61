// update.cpp - writing: INSERT appends a record, UPDATE writes one back,
// DELETE marks one deleted, each through the table, which keeps every
// attached index in step; the hidden deleted column marks and recalls.
// recno and the key columns follow from the table and cannot be set.
//
// The transaction: the library writes each change to the files at once, so
// every change made since BEGIN (or a savepoint) is kept as an undo step,
// and ROLLBACK takes the steps back, newest first: a rewritten record gets
// its old image back (and its old keys), a deleted one is recalled, a
// recalled one deleted again, and an appended one is marked deleted (it
// stays in the table, its keys in the indexes, until a pack).  What the
// files held before cannot always come back whole: see docs/sqlite.md.
#include <cmath>

#include "sqlite/vtab.h"

namespace dbfsql {

namespace {

VTable &tableOf(sqlite3_vtab *v) { return *reinterpret_cast<VTable *>(v); }

// While a write runs, the library writes the table's header, the memo
// file's and every changed index page at once, so that each change is in
// the files whole when the statement (and so a COMMIT) returns.
class WriteThrough {
 public:
  WriteThrough() : before_(TfAutoFlush) { TfAutoFlush = 1; }
  ~WriteThrough() { TfAutoFlush = before_; }
  WriteThrough(const WriteThrough &) = delete;
  WriteThrough &operator=(const WriteThrough &) = delete;

 private:
  FlgT before_;
};

// A write SQLite must not make: the message says why.
struct Refusal {
  std::string message;
};

bool given(sqlite3_value *v) {
  return !sqlite3_value_nochange(v) && sqlite3_value_type(v) != SQLITE_NULL;
}

// Whether an SQL value equals the record's key under index `ix`, as the key
// column shows it.
bool sameKey(const VTable &vt, const IndexInfo &ix, const filelib::Record &record,
             sqlite3_value *value) {
  std::string key = ix.index.key_of(record);
  if (ix.index.key_type() != 'C')
    return sqlite3_value_numeric_type(value) != SQLITE_TEXT &&
           sqlite3_value_double(value) == filelib::key_number(key);
  std::string utf8;
  if (!vt.codepage.decode(trimmedKey(key), utf8)) utf8 = trimmedKey(key);
  return textOf(value) == utf8;
}

// Refuses a value for a column that follows from the table: recno other
// than `recno`, a key column other than the record's key.
void checkComputed(const VTable &vt, sqlite3_value **columns, std::int64_t recno,
                   const filelib::Record *record) {
  sqlite3_value *r = columns[vt.recnoCol()];
  if (given(r) && (recno == 0 || sqlite3_value_int64(r) != recno))
    throw Refusal{vt.recnoColumn + " is the record number the table gives; it cannot be set"};
  for (std::size_t k = 0; k < vt.indexes.size(); ++k) {
    sqlite3_value *v = columns[vt.keyCol(k)];
    if (given(v) && (record == nullptr || !sameKey(vt, vt.indexes[k], *record, v)))
      throw Refusal{vt.indexes[k].column + " holds each record's key; set the fields instead"};
  }
}

bool truthy(sqlite3_value *v) { return sqlite3_value_double(v) != 0; }

// Whether setting the memo field at `position` to `value` would store the text it
// holds (a new memo would be written all the same).
bool sameMemo(const VTable &vt, const filelib::Record &record, std::size_t position,
              sqlite3_value *value) {
  std::string stored;
  return sqlite3_value_type(value) == SQLITE_TEXT && vt.codepage.encode(textOf(value), stored) &&
         record.field(position).as<std::string>() == stored;
}

std::int64_t insertRecord(VTable &vt, sqlite3_value **argv) {
  sqlite3_value **columns = argv + 2;
  if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
    throw Refusal{vt.recnoColumn + " is the record number the table gives; it cannot be set"};
  checkComputed(vt, columns, 0, nullptr);
  filelib::Record record = vt.table.blank();
  const auto &fields = vt.table.fields();
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (given(columns[i])) setField(vt, record, i, columns[i]);
  std::int64_t recno = vt.table.append(record);
  vt.journal.push_back({Undo::kUnappend, recno, std::nullopt});
  if (given(columns[vt.deletedCol()]) && truthy(columns[vt.deletedCol()])) vt.table.erase(recno);
  return recno;
}

void updateRecord(VTable &vt, sqlite3_value **argv) {
  sqlite3_value **columns = argv + 2;
  auto recno = static_cast<std::int64_t>(sqlite3_value_int64(argv[0]));
  if (sqlite3_value_int64(argv[1]) != recno)
    throw Refusal{vt.recnoColumn + " is the record number the table gives; it cannot be set"};
  filelib::Record before = vt.table.read(recno);
  checkComputed(vt, columns, recno, &before);
  filelib::Record record = before;
  const auto &fields = vt.table.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (sqlite3_value_nochange(columns[i])) continue;
    if (fields[i].type == 'M' && sameMemo(vt, before, i, columns[i])) continue;
    setField(vt, record, i, columns[i]);
  }
  if (record.image() != before.image()) {
    vt.table.write(recno, record);
    vt.journal.push_back({Undo::kRewrite, recno, before});
  }
  sqlite3_value *mark = columns[vt.deletedCol()];
  if (sqlite3_value_nochange(mark) || truthy(mark) == before.deleted()) return;
  if (truthy(mark)) {
    vt.table.erase(recno);
    vt.journal.push_back({Undo::kRecall, recno, std::nullopt});
  } else {
    vt.table.recall(recno);
    vt.journal.push_back({Undo::kErase, recno, std::nullopt});
  }
}

void deleteRecord(VTable &vt, std::int64_t recno) {
  if (vt.table.read(recno).deleted()) return;
  vt.table.erase(recno);
  vt.journal.push_back({Undo::kRecall, recno, std::nullopt});
}

// Takes back the undo steps after the first `keep`, newest first.  A step
// that fails is logged and the others are still taken.
void undoTo(VTable &vt, std::size_t keep) {
  WriteThrough through;
  while (vt.journal.size() > keep) {
    Undo step = std::move(vt.journal.back());
    vt.journal.pop_back();
    try {
      switch (step.kind) {
        case Undo::kRewrite:
          vt.table.write(step.recno, *step.old);
          break;
        case Undo::kRecall:
          vt.table.recall(step.recno);
          break;
        case Undo::kErase:
        case Undo::kUnappend:
          vt.table.erase(step.recno);
          break;
      }
    } catch (const filelib::Error &e) {
      sqlite3_log(SQLITE_IOERR, "dbf: rolling back record %d: %s", static_cast<int>(step.recno),
                  e.what());
    }
  }
}

}  // namespace

int update(sqlite3_vtab *vtab, int argc, sqlite3_value **argv, sqlite3_int64 *rowid) {
  VTable &vt = tableOf(vtab);
  WriteThrough through;
  try {
    if (argc == 1)
      deleteRecord(vt, static_cast<std::int64_t>(sqlite3_value_int64(argv[0])));
    else if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
      *rowid = insertRecord(vt, argv);
    else
      updateRecord(vt, argv);
  } catch (const Refusal &r) {
    vt.setError(r.message);
    return SQLITE_CONSTRAINT;
  } catch (const filelib::Error &e) {
    vt.setError(e.what());
    // An attached unique index that holds the key already.
    return e.code() == TFE_IPUTKEY_DUPLICATE ? SQLITE_CONSTRAINT : SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int begin(sqlite3_vtab *vtab) {
  VTable &vt = tableOf(vtab);
  vt.journal.clear();
  vt.savepoints.clear();
  return SQLITE_OK;
}

int sync(sqlite3_vtab *vtab) {
  VTable &vt = tableOf(vtab);
  try {
    for (IndexInfo &ix : vt.indexes) ix.index.flush();
  } catch (const filelib::Error &e) {
    vt.setError(e.what());
    return SQLITE_IOERR;
  }
  return SQLITE_OK;
}

int commit(sqlite3_vtab *vtab) { return begin(vtab); }

int rollback(sqlite3_vtab *vtab) {
  undoTo(tableOf(vtab), 0);
  return begin(vtab);
}

int savepoint(sqlite3_vtab *vtab, int level) {
  VTable &vt = tableOf(vtab);
  auto n = static_cast<std::size_t>(level);
  vt.savepoints.resize(n + 1, vt.journal.size());
  vt.savepoints[n] = vt.journal.size();
  return SQLITE_OK;
}

int release(sqlite3_vtab *vtab, int level) {
  VTable &vt = tableOf(vtab);
  vt.savepoints.resize(std::min(vt.savepoints.size(), static_cast<std::size_t>(level)));
  return SQLITE_OK;
}

int rollbackTo(sqlite3_vtab *vtab, int level) {
  VTable &vt = tableOf(vtab);
  auto n = static_cast<std::size_t>(level);
  if (n < vt.savepoints.size()) {
    undoTo(vt, vt.savepoints[n]);
    vt.savepoints.resize(n + 1);
  }
  return SQLITE_OK;
}

}  // namespace dbfsql
