// old_database.cpp - the writer of 1.6.8 listing databases (old_database.h).
#include "converter/old_database.h"

#include <cstring>

#include "filelib/core/ascii.h"

namespace renovo {

namespace {

// Builds a 1.6.8 database through the file library, one listing at a time. A caller fills in a
// blank listing, then calls create once, add for each listing and close at the end. The two
// handles are shared by these calls, and the first failing step leaves its text in error_.
void blank(char *field, std::size_t size) {
  std::memset(field, ' ', size - 1);
  field[size - 1] = '\0';
}

}  // namespace

OLD_BBS blankListing() {
  OLD_BBS l{};
  blank(l.user, sizeof l.user);
  blank(l.bbsname, sizeof l.bbsname);
  blank(l.location, sizeof l.location);
  blank(l.sysop, sizeof l.sysop);
  blank(l.phone, sizeof l.phone);
  blank(l.baud, sizeof l.baud);
  blank(l.hours, sizeof l.hours);
  blank(l.fido_addr, sizeof l.fido_addr);
  blank(l.bbs_software, sizeof l.bbs_software);
  blank(l.fee, sizeof l.fee);
  blank(l.comment1, sizeof l.comment1);
  blank(l.comment2, sizeof l.comment2);
  blank(l.comment3, sizeof l.comment3);
  blank(l.verified, sizeof l.verified);
  l.verified_date = 0;
  return l;
}

// Reads TfErr, so it has to run before another library call can change it.
bool OldDatabaseWriter::fail(const char *what) {
  error_ = std::string(what) + " (library error " + std::to_string(TfErr) + ": " +
           TFERRTEXT(TfErr) + ")";
  return false;
}

bool OldDatabaseWriter::create(const char *name, bool dups) {
  StrP n = const_cast<StrP>(name);
  if (TFDCREATE(n, kOldBbsFieldCount, schemaArg(OldBbsFields)) < 0)
    return fail("creating the table");
  if (TFICREATE(n, kBbsNameWidth, 'C', dups ? 1 : 0, const_cast<ChrP>("UPPER(BBSNAME)")) < 0)
    return fail("creating the index");
  table_ = TFDOPEN(n);
  if (table_ < 0) return fail("opening the table");
  index_ = TFIOPEN(n);
  if (index_ < 0) return fail("opening the index");
  return true;
}

// The key is the name in upper case, padded to 40: "Abc" gives "ABC" and 37 blanks, with zeros
// behind. This must match what UPPER(BBSNAME) yields.
RNum OldDatabaseWriter::add(const OLD_BBS &listing) {
  char key[TF_KEY_MAX + 1] = {};
  // Bounded, so a name that fills its field without a NUL is not overrun.
  std::size_t length = strnlen(listing.bbsname, kBbsNameWidth);
  std::memset(key, ' ', kBbsNameWidth);
  for (std::size_t i = 0; i < length; ++i) key[i] = tf::asciiUpper(listing.bbsname[i]);
  RNum rec = TFDNEWREC(table_);
  // The comma drops fail's false, which would otherwise return as record number 0.
  if (rec < 0) return fail("appending a record"), -1;
  if (TFIPUTKEY(index_, key, rec) < 0) return fail("inserting a key"), -1;
  OLD_BBS copy = listing;
  if (TFDWRITE(table_, rec, &copy) < 0) return fail("writing a record"), -1;
  return rec;
}

bool OldDatabaseWriter::close() {
  bool ok = true;
  // Both closes are tried even if the first fails; error_ then tells of the index.
  if (table_ >= 0 && TFDCLOSE(table_) < 0) ok = fail("closing the table");
  if (index_ >= 0 && TFICLOSE(index_) < 0) ok = fail("closing the index");
  // Makes a second close do nothing and return true.
  table_ = index_ = -1;
  return ok;
}

}  // namespace renovo
