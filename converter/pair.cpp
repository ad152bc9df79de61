// pair.cpp - closing the four files of the run, securing the new pair on
// disk before anything old is touched, and removing it after a failure
// (database.h).  All file work goes through the library's access layer.
#include <errno.h>

#include <string>

#include "converter/console.h"
#include "converter/database.h"

namespace renovo {

namespace {

// The name under which the file of an open slot stands in the directory.
std::string realName(HdlT handle) {
  const char *opened = TfFile[handle].name;
  const char *found = TFLFINDNAME(const_cast<StrP>(opened));
  return found != nullptr ? found : opened;
}

StrP arg(const std::string &name) { return const_cast<StrP>(name.c_str()); }

// Closes one file with the table's or the index's close; true when it
// closed cleanly.
bool closeOne(IntT (*close)(HdlT), HdlT &handle, const char *kind, const std::string &name) {
  if (handle < 0) return true;
  bool ok = close(handle) == 0;
  if (!ok) diagLib("closing the %s %s failed", kind, name.c_str());
  handle = -1;
  return ok;
}

}  // namespace

void recordNames(Database &db) {
  db.oldTableName = realName(db.oldTable);
  db.newTableName = realName(db.newTable);
  db.oldIndexName = realName(db.oldIndex);
  db.newIndexName = realName(db.newIndex);
}

bool closeAll(Database &db) {
  closeOne(TFDCLOSE, db.oldTable, "table", db.oldTableName);
  bool tableOk = closeOne(TFDCLOSE, db.newTable, "table", db.newTableName);
  closeOne(TFICLOSE, db.oldIndex, "index", db.oldIndexName);
  bool indexOk = closeOne(TFICLOSE, db.newIndex, "index", db.newIndexName);
  return tableOk && indexOk;
}

bool secureNewPair(const Database &db) {
  const std::string *pairs[2][2] = {{&db.oldTableName, &db.newTableName},
                                    {&db.oldIndexName, &db.newIndexName}};
  for (auto &p : pairs) {
    if (TFLCOPYMODE(arg(*p[0]), arg(*p[1])) != 0) {
      bool replaced = errno == ELOOP || errno == ESTALE;
      diagSys("giving %s the permission bits of %s failed", p[1]->c_str(), p[0]->c_str());
      if (replaced)
        diag("%s is no longer the file this run created: another process put a link or "
             "another file under its name; nothing was written through it",
             p[1]->c_str());
      return false;
    }
  }
  for (const std::string *name : {&db.newTableName, &db.newIndexName}) {
    if (TFLSYNCFILE(arg(*name)) != 0) {
      diagSys("forcing %s to disk failed", name->c_str());
      return false;
    }
  }
  if (TFLSYNCDIR(arg(db.newTableName)) != 0) {
    diagSys("forcing the directory of %s to disk failed", db.newTableName.c_str());
    return false;
  }
  return true;
}

void removeNewPair(const Database &db) {
  for (const std::string *name : {&db.newTableName, &db.newIndexName}) {
    if (!name->empty() && TFLDELETE(arg(*name)) != 0)
      diagSys("deleting %s failed; it can be deleted by hand", name->c_str());
  }
}

}  // namespace renovo
