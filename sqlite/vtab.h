// vtab.h - what the files of the SQL extension share: the virtual table of
// one opened table with its indexes, the cursor over it, the plan a query
// chose, and the routines that move values between fields and SQL.
//
// Column numbers of a virtual table: first every field of the table in its
// order, then the hidden columns recno (the record number, also the rowid)
// and deleted (1 for a record marked deleted), then one hidden key column
// per index, holding each record's key under that index's expression.
#ifndef SQLITE_VTAB_H
#define SQLITE_VTAB_H

#include <sqlite3ext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filelib/filelib.hpp"

// The routines of SQLite come through the table the extension is handed when
// it is loaded (module.cpp defines it).
SQLITE_EXTENSION_INIT3

namespace dbfsql {

// One index of the table, with what a query can do through it.
struct IndexInfo {
  filelib::Index index;
  std::string file;    // as given in CREATE VIRTUAL TABLE
  std::string column;  // name of its hidden key column
  // The field whose bare name is the index's expression and whose values
  // order as the keys do (C under a character key, N, F or D under a
  // numeric key), or -1: then only the key column walks the index.
  int field = -1;
};

// An undo step of the open transaction: what to do to put one change back.
struct Undo {
  enum Kind { kRewrite, kRecall, kErase, kUnappend } kind;
  std::int64_t recno;
  std::optional<filelib::Record> old;  // kRewrite: the image to write back
};

struct VTable {
  sqlite3_vtab base{};  // first member: SQLite hands out &base
  filelib::Table table;
  // The code page of the table's text (and of its character keys).
  filelib::CodePage codepage{0};
  std::vector<IndexInfo> indexes;
  std::string recnoColumn = "recno";
  std::string deletedColumn = "deleted";
  // The undo steps since the transaction began, and where each open
  // savepoint starts in them.
  std::vector<Undo> journal;
  std::vector<std::size_t> savepoints;
  // Cursors reading the whole table in record order: while there are any,
  // the table's file is read a window at a time.
  int scans = 0;

  int fieldCount() const { return static_cast<int>(table.fields().size()); }
  int recnoCol() const { return fieldCount(); }
  int deletedCol() const { return fieldCount() + 1; }
  int keyCol(std::size_t index) const { return fieldCount() + 2 + static_cast<int>(index); }
  // The index whose key column is `column`, or -1.
  int indexOfKeyCol(int column) const {
    int i = column - fieldCount() - 2;
    return i >= 0 && i < static_cast<int>(indexes.size()) ? i : -1;
  }
  // Sets the error message SQLite reports for this table.
  void setError(std::string_view message);
};

// The plan of a query, packed into idxNum: which index (0: none), the
// bounds it was given, and whether deleted records are shown.
namespace plan {
constexpr int kEqual = 1;         // argv[0] is the key
constexpr int kLower = 2;         // argv[0] is the lowest key
constexpr int kUpper = 4;         // the next argv is the highest key
constexpr int kRecno = 8;         // the bounds are record numbers
constexpr int kShowDeleted = 16;  // deleted records are not skipped
constexpr int kIndexShift = 8;    // idxNum >> kIndexShift: index + 1
}  // namespace plan

// The bounds of a walk, as xFilter made them from the query's values.
struct Bounds {
  bool empty = false;                           // no record can qualify
  std::optional<std::string> lowKey, highKey;   // character keys
  std::optional<double> lowNumber, highNumber;  // numeric keys, record numbers
};

struct Cursor {
  sqlite3_vtab_cursor base{};  // first member
  VTable *vt = nullptr;
  bool showDeleted = false;
  bool eof = true;
  std::int64_t recno = 0;
  std::int64_t last = 0;  // a walk in record order ends after it
  std::optional<filelib::Record> record;
  // A walk of an index: its number, where it stands, and its bounds.
  int index = -1;
  filelib::IndexIterator at, end;
  Bounds bounds;
  bool scanning = false;  // counted in vt->scans
};

// values.cpp: a field's value as an SQL result, and an SQL value into a
// field of a record.  Both throw filelib::Error.
// The field is given by its position in the schema.
void resultField(sqlite3_context *ctx, const VTable &vt, const filelib::Record &record,
                 std::size_t position);
void resultKey(sqlite3_context *ctx, const VTable &vt, const filelib::Index &index,
               const filelib::Record &record);
void setField(const VTable &vt, filelib::Record &record, std::size_t position,
              sqlite3_value *value);
// The text of an SQL value (its UTF-8), and the bytes of a character key
// trimmed of the blanks that pad it.
std::string_view textOf(sqlite3_value *value);
std::string_view trimmedKey(std::string_view key);

// plan.cpp, cursor.cpp, update.cpp: the methods of the module.
int bestIndex(sqlite3_vtab *vtab, sqlite3_index_info *info);
int openCursor(sqlite3_vtab *vtab, sqlite3_vtab_cursor **cursor);
int closeCursor(sqlite3_vtab_cursor *cursor);
int filter(sqlite3_vtab_cursor *cursor, int idxNum, const char *idxStr, int argc,
           sqlite3_value **argv);
int next(sqlite3_vtab_cursor *cursor);
int eof(sqlite3_vtab_cursor *cursor);
int column(sqlite3_vtab_cursor *cursor, sqlite3_context *ctx, int column);
int rowid(sqlite3_vtab_cursor *cursor, sqlite3_int64 *rowid);
int update(sqlite3_vtab *vtab, int argc, sqlite3_value **argv, sqlite3_int64 *rowid);
int begin(sqlite3_vtab *vtab);
int sync(sqlite3_vtab *vtab);
int commit(sqlite3_vtab *vtab);
int rollback(sqlite3_vtab *vtab);
int savepoint(sqlite3_vtab *vtab, int level);
int release(sqlite3_vtab *vtab, int level);
int rollbackTo(sqlite3_vtab *vtab, int level);

}  // namespace dbfsql

#endif  // SQLITE_VTAB_H
