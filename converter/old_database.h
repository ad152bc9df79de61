// old_database.h - writes a listing database in the 1.6.8 layout, as the
// old door program kept it: a table of OldBbsFields and an NDX index over
// "UPPER(BBSNAME)".  Not used by the converter itself; the tests and the
// benchmark's database generator make their input with it.
#ifndef CONVERTER_OLD_DATABASE_H
#define CONVERTER_OLD_DATABASE_H

#include <string>

#include "converter/listings.h"

namespace renovo {

class OldDatabaseWriter {
 public:
  // Creates and opens `name`.DBF and `name`.NDX.  With `dups` the index
  // accepts equal keys (two listings whose names differ only in case).
  bool create(const char *name, bool dups = false);
  // Appends the listing and inserts its upper-cased, blank-padded board
  // name with the new record number.  Returns the record number, or -1.
  RNum add(const OLD_BBS &listing);
  // Closes both files.
  bool close();
  // What failed, with the library's code.
  const std::string &error() const { return error_; }

 private:
  bool fail(const char *what);
  HdlDbf table_ = -1;
  HdlNdx index_ = -1;
  std::string error_;
};

// A listing whose every character field is blank-padded to its width, as a
// record read back from a table delivers it.
OLD_BBS blankListing();

}  // namespace renovo

#endif  // CONVERTER_OLD_DATABASE_H
