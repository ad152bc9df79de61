// database.h - the two databases of a conversion run, the old pair that is
// read and the new pair that replaces it, and the file work done on them
// once the listings are copied: closing, forcing to disk, swapping in, or
// removing the new pair after a failure.
#ifndef CONVERTER_DATABASE_H
#define CONVERTER_DATABASE_H

#include <string>

#include "filelib/filelib.h"

namespace renovo {

// Name of the hard link that keeps the old table reachable while the new
// pair is renamed over the old one; removed once both renames are done.
inline constexpr const char *kSafetyLink = "rnvo_old.dbf";

struct Database {
  HdlDbf oldTable = -1;
  HdlDbf newTable = -1;
  HdlNdx oldIndex = -1;
  HdlNdx newIndex = -1;
  // Names of the files really opened, as they stand in the directory.
  std::string oldTableName, oldIndexName, newTableName, newIndexName;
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

// Renames the secured new pair over the old one.  True when both files are
// in place.  False when a step failed: the old pair is then back under its
// own names and the new pair removed, except when putting the old table
// back failed too, which leaves every file where it is and says so.
bool swapIn(const Database &db);

}  // namespace renovo

#endif  // CONVERTER_DATABASE_H
