// listing.h - the 16-field listing schema of the new layout and its record
// structure, shared by the table tests and the table benchmark.
#ifndef TESTS_TABLE_LISTING_H
#define TESTS_TABLE_LISTING_H

#include "filelib/filelib.h"

namespace table_test {

// The new listing layout: 15 C fields and one D field, 415-byte records.
inline TvarT NewBbsFields[] = {
    {"USER", 'C', 25, 0},     {"EXPFLAG", 'C', 1, 0},   {"BBSNAME", 'C', 40, 0},
    {"LOCATION", 'C', 40, 0}, {"SYSOP", 'C', 40, 0},    {"PHONE", 'C', 13, 0},
    {"BAUD", 'C', 6, 0},      {"HOURS", 'C', 20, 0},    {"FIDOADDR", 'C', 40, 0},
    {"SOFTWARE", 'C', 40, 0}, {"FEE", 'C', 20, 0},      {"COMMENT1", 'C', 40, 0},
    {"COMMENT2", 'C', 40, 0}, {"COMMENT3", 'C', 40, 0}, {"VERIFIED", 'C', 1, 0},
    {"VERDATE", 'D', 8, 0},
};
constexpr IntT kNewBbsCount = 16;

#pragma pack(push, 1)
struct NewBbs {
  char user[26], expflag[2], bbsname[41], location[41], sysop[41], phone[14], baud[7],
      hours[21], fidoaddr[41], software[41], fee[21], comment1[41], comment2[41],
      comment3[41], verified[2];
  LngT verdate;
};
#pragma pack(pop)
static_assert(sizeof(NewBbs) == 406 + 15 + 4, "C widths and their NULs, 4 bytes of date");

}  // namespace table_test

#endif  // TESTS_TABLE_LISTING_H
