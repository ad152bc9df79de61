// module.cpp - the loadable extension's entry point and the module `dbf`:
//
//   CREATE VIRTUAL TABLE callers USING dbf('callers.dbf', 'callers.ndx', ...)
//
// opens the table, then each index file named after it, attaches every
// index to the table (so that every write keeps them in step) and declares
// the columns: one per field, then the hidden recno, deleted and one
// key_<base name of the index file> per index.  The files stay open while
// the virtual table is connected; DROP TABLE closes them and leaves them on
// disk.  Planning lives in plan.cpp, reading in cursor.cpp, writing and the
// transaction in update.cpp.
#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "sqlite/vtab.h"

SQLITE_EXTENSION_INIT1

namespace dbfsql {

void VTable::setError(std::string_view message) {
  sqlite3_free(base.zErrMsg);
  base.zErrMsg = sqlite3_mprintf("%.*s", static_cast<int>(message.size()), message.data());
}

namespace {

// A module argument as written, without its quotes ('a''b' -> a'b).
std::string unquote(std::string_view arg) {
  while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.front())))
    arg.remove_prefix(1);
  while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.back()))) arg.remove_suffix(1);
  if (arg.size() < 2 || (arg.front() != '\'' && arg.front() != '"') || arg.back() != arg.front())
    return std::string(arg);
  char quote = arg.front();
  std::string out;
  for (std::size_t i = 1; i + 1 < arg.size(); ++i) {
    out += arg[i];
    if (arg[i] == quote && arg[i + 1] == quote) ++i;
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An SQL identifier in double quotes.
std::string identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// `wanted`, or with underscores after it until no name taken has it.
std::string freeName(std::string wanted, std::set<std::string> &taken) {
  while (taken.count(lower(wanted)) != 0) wanted += '_';
  taken.insert(lower(wanted));
  return wanted;
}

// The field whose bare name is the index's expression and whose values
// order as the index orders its keys, or -1.
int bareField(const filelib::Table &table, const filelib::Index &index) {
  std::string expression = lower(unquote(index.expression()));
  const auto &fields = table.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (lower(fields[i].name) != expression) continue;
    char type = fields[i].type;
    bool numeric = type == 'N' || type == 'F' || type == 'D';
    if (index.key_type() == 'C' ? type == 'C' : numeric) return static_cast<int>(i);
  }
  return -1;
}

const char *sqlType(char type) {
  switch (type) {
    case 'N':
    case 'F':
      return "NUMERIC";
    case 'L':
      return "INTEGER";
    default:
      return "TEXT";  // C, M, and D as YYYY-MM-DD
  }
}

std::string schemaOf(VTable &vt) {
  std::set<std::string> taken;
  std::string sql = "CREATE TABLE x(";
  for (const filelib::Field &f : vt.table.fields()) {
    taken.insert(lower(f.name));
    sql += identifier(f.name) + " " + sqlType(f.type) + ", ";
  }
  vt.recnoColumn = freeName(vt.recnoColumn, taken);
  vt.deletedColumn = freeName(vt.deletedColumn, taken);
  sql += identifier(vt.recnoColumn) + " INTEGER HIDDEN, " + identifier(vt.deletedColumn) +
         " INTEGER HIDDEN";
  for (IndexInfo &ix : vt.indexes) {
    ix.column = freeName("key_" + std::filesystem::path(ix.file).stem().string(), taken);
    sql += ", " + identifier(ix.column) + (ix.index.key_type() == 'C' ? " TEXT" : " NUMERIC") +
           " HIDDEN";
  }
  return sql + ")";
}

int connect(sqlite3 *db, void *, int argc, const char *const *argv, sqlite3_vtab **out,
            char **error) {
  // argv: module name, database name, table name, then the arguments.
  if (argc < 4) {
    *error = sqlite3_mprintf("dbf: name the table file: USING dbf('table.dbf', 'index.ndx', ...)");
    return SQLITE_ERROR;
  }
  auto vt = std::make_unique<VTable>();
  try {
    vt->table = filelib::Table::open(unquote(argv[3]));
    vt->codepage = filelib::CodePage(vt->table.codepage());
    for (int i = 4; i < argc; ++i) {
      IndexInfo ix{filelib::Index::open(unquote(argv[i])), unquote(argv[i]), {}, -1};
      // One file attached twice would take every key twice.
      for (const IndexInfo &other : vt->indexes) {
        std::error_code ec;
        if (std::filesystem::equivalent(other.index.path(), ix.index.path(), ec)) {
          *error = sqlite3_mprintf("dbf: %s is named twice", ix.file.c_str());
          return SQLITE_ERROR;
        }
      }
      vt->table.attach(ix.index);
      ix.field = bareField(vt->table, ix.index);
      vt->indexes.push_back(std::move(ix));
    }
  } catch (const filelib::Error &e) {
    *error = sqlite3_mprintf("dbf: %s", e.what());
    return SQLITE_ERROR;
  }
  int rc = sqlite3_declare_vtab(db, schemaOf(*vt).c_str());
  if (rc != SQLITE_OK) {
    *error = sqlite3_mprintf("dbf: %s", sqlite3_errmsg(db));
    return rc;
  }
  *out = &vt.release()->base;
  return SQLITE_OK;
}

int disconnect(sqlite3_vtab *vtab) {
  auto *vt = reinterpret_cast<VTable *>(vtab);
  // Indexes close first: each ends its attachment to the table.
  try {
    for (IndexInfo &ix : vt->indexes) ix.index.close();
    vt->table.close();
  } catch (const filelib::Error &e) {
    sqlite3_log(SQLITE_IOERR, "dbf: %s", e.what());
  }
  sqlite3_free(vt->base.zErrMsg);
  delete vt;
  return SQLITE_OK;
}

const sqlite3_module kModule = {
    2,            // iVersion: with savepoints
    connect,      // xCreate: the files must exist, as for xConnect
    connect,      // xConnect
    bestIndex,    // xBestIndex
    disconnect,   // xDisconnect
    disconnect,   // xDestroy: the files stay
    openCursor,   // xOpen
    closeCursor,  // xClose
    filter,       // xFilter
    next,         // xNext
    eof,          // xEof
    column,       // xColumn
    rowid,        // xRowid
    update,       // xUpdate
    begin,        // xBegin
    sync,         // xSync
    commit,       // xCommit
    rollback,     // xRollback
    nullptr,      // xFindFunction
    nullptr,      // xRename
    savepoint,    // xSavepoint
    release,      // xRelease
    rollbackTo,   // xRollbackTo
    nullptr,      // xShadowName
};

}  // namespace
}  // namespace dbfsql

// The entry point SQLite looks for in filelib_dbf.so.
extern "C" __attribute__((visibility("default"))) int sqlite3_filelibdbf_init(
    sqlite3 *db, char **, const sqlite3_api_routines *api) {
  SQLITE_EXTENSION_INIT2(api);
  // The module carries its own copy of the library, whose state (the slot
  // blocks, each thread's settings and error) lives as long as the process:
  // it stays loaded when the connection that loaded it closes.
  Dl_info self;
  if (dladdr(reinterpret_cast<void *>(&sqlite3_filelibdbf_init), &self) != 0 &&
      self.dli_fname != nullptr)
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return sqlite3_create_module_v2(db, "dbf", &dbfsql::kModule, nullptr, nullptr);
}
