// checks.cpp - the old table's fields against OldBbsFields and the old
// index's key against the board name (checks.h).  Both read the open
// slot that the library filled from the file's own header.
#include "converter/checks.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "converter/console.h"
#include "converter/listings.h"
#include "filelib/core/ascii.h"

namespace renovo {

namespace {

// Formats a field as name, type and width for a mismatch message, so a 40-wide character field
// NAME reads "NAME C 40".
std::string describe(const TvarT &f) {
  char text[64];
  // A name may fill fnam with no terminator; the extra zeroed byte ends the copy for %s.
  char name[sizeof f.fnam + 1] = {};
  for (std::size_t i = 0; i < sizeof f.fnam && f.fnam[i] != '\0'; ++i) name[i] = f.fnam[i];
  // The type byte comes from the file, so one outside printable ASCII shows as '?'.
  std::snprintf(text, sizeof text, "%s %c %u", name, f.ftyp >= 0x20 && f.ftyp < 0x7F ? f.ftyp : '?',
                f.flen);
  return text;
}

}  // namespace

std::string oldTableMismatch(HdlDbf table) {
  if (TfFile[table].kind != TF_KIND_TABLE) return "not an open table";
  const SlotT &slot = TfFile[table];
  if (slot.nflds != kOldBbsFieldCount || slot.fields == nullptr)
    return "it has " + std::to_string(slot.nflds) + " fields, a 1.6.8 listing table has " +
           std::to_string(kOldBbsFieldCount);
  for (IntT i = 0; i < kOldBbsFieldCount; ++i) {
    const TvarT &have = slot.fields[i];
    const TvarT &want = OldBbsFields[i];
    if (!tf::asciiEqualIgnoringCase(have.fnam, want.fnam, sizeof want.fnam) ||
        have.ftyp != want.ftyp || have.flen != want.flen)
      return "field " + std::to_string(i + 1) + " is " + describe(have) + ", expected " +
             describe(want);
  }
  return {};
}

std::string oldIndexMismatch(HdlNdx index) {
  if (TfFile[index].kind != TF_KIND_NDX) return "not an open NDX index";
  const SlotT &slot = TfFile[index];
  if (slot.keytype != 0) return "its keys are numbers, not board names";
  if (slot.keylen != kBbsNameWidth)
    return "its keys are " + std::to_string(slot.keylen) + " characters long, expected " +
           std::to_string(kBbsNameWidth);
  return {};
}

bool convertedTableFits(const Database &db, const char *stage) {
  constexpr RNum kMostListings = 0xFFFFFFFF;  // what a table's header counts
  RNum count = TFDSIZE(db.oldTable);
  if (count >= 0 && count <= kMostListings) return true;
  diag("%s: %s holds %lld listings, but a table holds at most %lld records. Nothing was changed",
       stage, db.oldTableName.c_str(), static_cast<long long>(count),
       static_cast<long long>(kMostListings));
  return false;
}

}  // namespace renovo
