// database.h - the two databases of a conversion run, the old pair that is
// read and the new pair that replaces it, and the file work done on them
// once the listings are copied: closing, forcing to disk, swapping in, or
// removing the new pair after a failure.
#ifndef CONVERTER_DATABASE_H
#define CONVERTER_DATABASE_H

#include <string>

#include "filelib/filelib.h"

namespace renovo {

// The second name that keeps the old table reachable while the new pair
// is renamed over the old one (a hard link, or the old table itself moved
// aside where the file system has no hard links); removed once both
// renames are done.  When a stale file that the run cannot remove holds
// it, the swap takes the first free spelling of kSafetyNames instead.
inline constexpr const char *kSafetyLink = "rnvo_old.dbf";
inline constexpr const char *kSafetyNames[] = {"rnvo_old.dbf", "RNVO_OLD.DBF", "Rnvo_old.dbf",
                                               "Rnvo_Old.Dbf"};

struct Database {
  HdlDbf oldTable = -1;
  HdlDbf newTable = -1;
  HdlNdx oldIndex = -1;
  HdlNdx newIndex = -1;
  // Names of the files really opened, as they stand in the directory.
  std::string oldTableName, oldIndexName, newTableName, newIndexName;
  // The free name that the swap gives the old table (kSafetyNames).
  std::string safetyName = kSafetyLink;
};

// Records the real names of the four open files (after the opens).
void recordNames(Database &db);

// Closes whatever is still open, old table, new table, old index, new
// index in this order.  True when the new table and the new index closed
// cleanly (their header and pages were written); a failed close of an old
// file is only reported.
bool closeAll(Database &db);

// Gives the closed new pair the old pair's permission bits and forces both
// files and the directory to disk.  False, reported, when any step fails.
bool secureNewPair(const Database &db);

// Deletes the new pair (after closeAll).  Failures are only reported.
void removeNewPair(const Database &db);

enum class Swap {
  kDone,    // the converted pair is in place under the old names
  kUndone,  // a step failed: the old pair is back, unchanged, the new removed
  kStuck    // putting the old table back failed too: both databases are
            // whole under the names stderr gives, nothing more was touched
};

// Renames the secured new pair over the old one, keeping the old table
// under db.safetyName until both renames are done.
Swap swapIn(const Database &db);

}  // namespace renovo

#endif  // CONVERTER_DATABASE_H
