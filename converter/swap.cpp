// swap.cpp - putting the converted pair in the old pair's place without
// ever leaving the directory without a complete copy of the listings
// (database.h).
//
// The new files are renamed over the old ones, table first, index second;
// nothing old is deleted beforehand.  Before the first rename the old table
// gets a second name (db.safetyName): a hard link, or, on a file system
// without hard links, the old table itself renamed to it.  Either way the
// old table stays whole under a known name until both renames are done,
// and can come back when a later step fails.  A process that dies between
// the two renames leaves the new table under the old table's name, its
// index as the new index's name beside it and the old table under the
// second name: one rename of the index finishes the job.
#include <errno.h>

#include <cstring>
#include <string>

#include "converter/console.h"
#include "converter/database.h"
#include "converter/guard.h"
#include "converter/hooks.h"

namespace renovo {

namespace {

StrP arg(const std::string &name) { return const_cast<StrP>(name.c_str()); }

void dropSafetyName(const Database &db) {
  if (TFLDELETE(arg(db.safetyName)) != 0)
    diagSys("deleting %s (a second name of the old table) failed; it can be deleted by hand",
            db.safetyName.c_str());
}

// Gives the old table its second name.  `moved` tells whether the old
// table left its own name for it (no hard links here).
// A hard link that the system refuses (a file system without them, or a
// table of another user that the system will not let this one link to)
// is no fault: the rename keeps the old table as safe, so nothing is said
// unless the rename fails too.
bool keepOldTable(const Database &db, bool &moved) {
  moved = false;
  if (TFLLINK(arg(db.oldTableName), arg(db.safetyName)) == 0) return true;
  int linkErrno = errno;
  if (TFLRENAME(arg(db.oldTableName), arg(db.safetyName)) == 0) {
    moved = true;
    return true;
  }
  diagSys("swap: neither a hard link %s to %s (%s) nor renaming %s to %s could be made; "
          "nothing was changed",
          db.safetyName.c_str(), db.oldTableName.c_str(), std::strerror(linkErrno),
          db.oldTableName.c_str(), db.safetyName.c_str());
  return false;
}

// Brings the old table back under its own name after a failed step.
Swap putBack(const Database &db, bool newTableMoved) {
  if (TFLRENAME(arg(db.safetyName), arg(db.oldTableName)) != 0) {
    if (newTableMoved)
      diagSys("swap: putting the old table back from %s failed. Nothing more is touched: "
              "%s and %s hold the converted database (rename %s to %s to use it); "
              "%s and %s hold the old one",
              db.safetyName.c_str(), db.oldTableName.c_str(), db.newIndexName.c_str(),
              db.newIndexName.c_str(), db.oldIndexName.c_str(), db.safetyName.c_str(),
              db.oldIndexName.c_str());
    else
      diagSys("swap: putting the old table back from %s failed. Nothing more is touched: "
              "%s and %s hold the old database (rename %s to %s to use it); %s and %s "
              "hold the converted one",
              db.safetyName.c_str(), db.safetyName.c_str(), db.oldIndexName.c_str(),
              db.safetyName.c_str(), db.oldTableName.c_str(), db.newTableName.c_str(),
              db.newIndexName.c_str());
    return Swap::kStuck;
  }
  diag("swap: the old table is back under %s; the old database is unchanged",
       db.oldTableName.c_str());
  // Renamed over a second name of itself, the old table kept both names.
  TFLDELETE(arg(db.safetyName));
  if (!newTableMoved) {
    removeNewPair(db);
  } else if (TFLDELETE(arg(db.newIndexName)) != 0) {
    diagSys("deleting %s failed; it can be deleted by hand", db.newIndexName.c_str());
  }
  if (TFLSYNCDIR(arg(db.oldTableName)) != 0) diagSys("forcing the directory to disk failed");
  return Swap::kUndone;
}

}  // namespace

Swap swapIn(const Database &db) {
  bool moved = false;
  if (!keepOldTable(db, moved)) {
    removeNewPair(db);
    return Swap::kUndone;
  }
  hooks::point("linked");

  if (TFLRENAME(arg(db.newTableName), arg(db.oldTableName)) != 0) {
    // ESTALE: another process put something else under the new table's
    // name, which the rename may have carried over the old table's name;
    // the old table comes back from its second name either way.
    bool replaced = errno == ESTALE;
    diagSys("swap: renaming %s to %s failed", db.newTableName.c_str(), db.oldTableName.c_str());
    if (replaced)
      diag("swap: %s no longer held the converted table: another process changed the "
           "directory during the run; nothing was written outside it",
           db.newTableName.c_str());
    if (moved || replaced) return putBack(db, false);
    diag("swap: nothing was changed");
    dropSafetyName(db);
    removeNewPair(db);
    return Swap::kUndone;
  }
  hooks::point("between-renames");

  if (TFLRENAME(arg(db.newIndexName), arg(db.oldIndexName)) != 0) {
    bool replaced = errno == ESTALE;
    diagSys("swap: renaming %s to %s failed", db.newIndexName.c_str(), db.oldIndexName.c_str());
    if (replaced)
      diag("swap: %s no longer held the converted index: another process changed the "
           "directory during the run; nothing was written outside it; if %s is not an "
           "index any more, build it again: %s",
           db.newIndexName.c_str(), db.oldIndexName.c_str(), kRebuildShapeHint.c_str());
    return putBack(db, true);
  }
  hooks::point("swapped");

  if (TFLSYNCDIR(arg(db.oldTableName)) != 0)
    diagSys("warning: forcing the directory to disk after the renames failed; the "
            "converted files are in place");
  dropSafetyName(db);
  return Swap::kDone;
}

}  // namespace renovo
