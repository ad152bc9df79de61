// swap.cpp - putting the converted pair in the old pair's place without
// ever leaving the directory without a complete copy of the listings
// (database.h).
//
// The new files are renamed over the old ones, table first, index second;
// nothing old is deleted beforehand.  Before the first rename the old table
// gets a second name, the hard link kSafetyLink, so that it can come back
// when the second rename fails.  A process that dies between the two
// renames leaves the new table under the old table's name, its index as
// the new index's name beside it and the old table as kSafetyLink: one
// rename of the index finishes the job.
#include <string>

#include "converter/console.h"
#include "converter/database.h"
#include "converter/hooks.h"

namespace renovo {

namespace {

StrP arg(const std::string &name) { return const_cast<StrP>(name.c_str()); }
StrP arg(const char *name) { return const_cast<StrP>(name); }

void dropSafetyLink() {
  if (TFLDELETE(arg(kSafetyLink)) != 0)
    diagSys("deleting %s (a second name of the old table) failed; it can be deleted by hand",
            kSafetyLink);
}

}  // namespace

bool swapIn(const Database &db) {
  if (TFLLINK(arg(db.oldTableName), arg(kSafetyLink)) != 0) {
    diagSys("swap: making the safety link %s to %s failed (if %s is left from an earlier "
            "run, delete it and run again); nothing was changed",
            kSafetyLink, db.oldTableName.c_str(), kSafetyLink);
    removeNewPair(db);
    return false;
  }
  hooks::point("linked");

  if (TFLRENAME(arg(db.newTableName), arg(db.oldTableName)) != 0) {
    diagSys("swap: renaming %s to %s failed; nothing was changed", db.newTableName.c_str(),
            db.oldTableName.c_str());
    dropSafetyLink();
    removeNewPair(db);
    return false;
  }
  hooks::point("between-renames");

  if (TFLRENAME(arg(db.newIndexName), arg(db.oldIndexName)) != 0) {
    diagSys("swap: renaming %s to %s failed", db.newIndexName.c_str(),
            db.oldIndexName.c_str());
    if (TFLRENAME(arg(kSafetyLink), arg(db.oldTableName)) != 0) {
      diagSys("swap: putting the old table back from %s failed. Nothing more is touched: "
              "%s and %s hold the converted database (rename %s to %s to use it); "
              "%s and %s hold the old one",
              kSafetyLink, db.oldTableName.c_str(), db.newIndexName.c_str(),
              db.newIndexName.c_str(), db.oldIndexName.c_str(), kSafetyLink,
              db.oldIndexName.c_str());
      return false;
    }
    diag("swap: the old table is back under %s; the old database is unchanged",
         db.oldTableName.c_str());
    if (TFLDELETE(arg(db.newIndexName)) != 0)
      diagSys("deleting %s failed; it can be deleted by hand", db.newIndexName.c_str());
    if (TFLSYNCDIR(arg(db.oldTableName)) != 0)
      diagSys("forcing the directory to disk failed");
    return false;
  }
  hooks::point("swapped");

  if (TFLSYNCDIR(arg(db.oldTableName)) != 0)
    diagSys("warning: forcing the directory to disk after the renames failed; the "
            "converted files are in place");
  dropSafetyLink();
  return true;
}

}  // namespace renovo
