// listings.h - the two layouts of a Dialbook listing: the 1.6.8 layout that
// the old database holds and the 1.8.0 layout that the converter writes.
//
// Each layout comes twice: as a field table (the schema a table file is
// created from) and as a record structure (what a record is read into and
// written from).  A record structure has one member per field, in field
// order, packed: a character field of width n is a char[n + 1] holding the
// text and its NUL, a date field a LngT day number (0 for no date).
//
// The 1.8.0 layout is the 1.6.8 one with EXPFLAG inserted as the second
// field.  Record images are 414 (old) and 415 (new) bytes long.
//
// This is the one definition of the layouts: the converter, its tests, the
// table tests and benchmark and the fuzz targets all include it (and link
// renovo_listings for the field tables).  The library knows no listings.
#ifndef CONVERTER_LISTINGS_H
#define CONVERTER_LISTINGS_H

#include <cstddef>

#include "filelib/filelib.h"

constexpr IntT kOldBbsFieldCount = 15;
constexpr IntT kNewBbsFieldCount = 16;
constexpr std::size_t kBbsNameWidth = 40;  // BBSNAME, also the key length
// The 1.8.0 table as the door reads it: a header of 545 bytes (the 16
// descriptors and the terminator included) and records of 415 bytes (the
// deletion mark included).
constexpr LenT kNewBbsHeaderLength = 545;
constexpr LenT kNewBbsRecordLength = 415;

extern const TvarT OldBbsFields[kOldBbsFieldCount];
extern const TvarT NewBbsFields[kNewBbsFieldCount];

#pragma pack(push, 1)

// One listing in the 1.6.8 layout.
//   OFFSET SIZE DESCRIPTION
//   0      26   user          USER      C 25
//   26     41   bbsname       BBSNAME   C 40
//   67     41   location      LOCATION  C 40
//   108    41   sysop         SYSOP     C 40
//   149    14   phone         PHONE     C 13
//   163    7    baud          BAUD      C 6
//   170    21   hours         HOURS     C 20
//   191    41   fido_addr     FIDOADDR  C 40
//   232    41   bbs_software  SOFTWARE  C 40
//   273    21   fee           FEE       C 20
//   294    41   comment1      COMMENT1  C 40
//   335    41   comment2      COMMENT2  C 40
//   376    41   comment3      COMMENT3  C 40
//   417    2    verified      VERIFIED  C 1
//   419    4    verified_date VERDATE   D, day number
struct OLD_BBS {
  char user[26];
  char bbsname[41];
  char location[41];
  char sysop[41];
  char phone[14];
  char baud[7];
  char hours[21];
  char fido_addr[41];
  char bbs_software[41];
  char fee[21];
  char comment1[41];
  char comment2[41];
  char comment3[41];
  char verified[2];
  LngT verified_date;
};

// One listing in the 1.8.0 layout: the old one with expflag after user,
// every later member two bytes further on.
//   OFFSET SIZE DESCRIPTION
//   0      26   user          USER      C 25
//   26     2    expflag       EXPFLAG   C 1
//   28     41   bbsname       BBSNAME   C 40
//   69     41   location      LOCATION  C 40
//   110    41   sysop         SYSOP     C 40
//   151    14   phone         PHONE     C 13
//   165    7    baud          BAUD      C 6
//   172    21   hours         HOURS     C 20
//   193    41   fido_addr     FIDOADDR  C 40
//   234    41   bbs_software  SOFTWARE  C 40
//   275    21   fee           FEE       C 20
//   296    41   comment1      COMMENT1  C 40
//   337    41   comment2      COMMENT2  C 40
//   378    41   comment3      COMMENT3  C 40
//   419    2    verified      VERIFIED  C 1
//   421    4    verified_date VERDATE   D, day number
struct NEW_BBS {
  char user[26];
  char expflag[2];
  char bbsname[41];
  char location[41];
  char sysop[41];
  char phone[14];
  char baud[7];
  char hours[21];
  char fido_addr[41];
  char bbs_software[41];
  char fee[21];
  char comment1[41];
  char comment2[41];
  char comment3[41];
  char verified[2];
  LngT verified_date;
};

#pragma pack(pop)

static_assert(sizeof(OLD_BBS) == 423, "OLD_BBS is packed");
static_assert(offsetof(OLD_BBS, user) == 0);
static_assert(offsetof(OLD_BBS, bbsname) == 26);
static_assert(offsetof(OLD_BBS, location) == 67);
static_assert(offsetof(OLD_BBS, sysop) == 108);
static_assert(offsetof(OLD_BBS, phone) == 149);
static_assert(offsetof(OLD_BBS, baud) == 163);
static_assert(offsetof(OLD_BBS, hours) == 170);
static_assert(offsetof(OLD_BBS, fido_addr) == 191);
static_assert(offsetof(OLD_BBS, bbs_software) == 232);
static_assert(offsetof(OLD_BBS, fee) == 273);
static_assert(offsetof(OLD_BBS, comment1) == 294);
static_assert(offsetof(OLD_BBS, comment2) == 335);
static_assert(offsetof(OLD_BBS, comment3) == 376);
static_assert(offsetof(OLD_BBS, verified) == 417);
static_assert(offsetof(OLD_BBS, verified_date) == 419);
static_assert(sizeof(OLD_BBS::verified_date) == sizeof(LngT));

static_assert(sizeof(NEW_BBS) == 425, "NEW_BBS is packed");
static_assert(offsetof(NEW_BBS, user) == 0);
static_assert(offsetof(NEW_BBS, expflag) == 26);
static_assert(offsetof(NEW_BBS, bbsname) == 28);
static_assert(offsetof(NEW_BBS, location) == 69);
static_assert(offsetof(NEW_BBS, sysop) == 110);
static_assert(offsetof(NEW_BBS, phone) == 151);
static_assert(offsetof(NEW_BBS, baud) == 165);
static_assert(offsetof(NEW_BBS, hours) == 172);
static_assert(offsetof(NEW_BBS, fido_addr) == 193);
static_assert(offsetof(NEW_BBS, bbs_software) == 234);
static_assert(offsetof(NEW_BBS, fee) == 275);
static_assert(offsetof(NEW_BBS, comment1) == 296);
static_assert(offsetof(NEW_BBS, comment2) == 337);
static_assert(offsetof(NEW_BBS, comment3) == 378);
static_assert(offsetof(NEW_BBS, verified) == 419);
static_assert(offsetof(NEW_BBS, verified_date) == 421);
static_assert(sizeof(NEW_BBS::verified_date) == sizeof(LngT));

// Schema as TFDCREATE takes it (the library's signature is not const).
inline TvarT *schemaArg(const TvarT *fields) { return const_cast<TvarT *>(fields); }

#endif  // CONVERTER_LISTINGS_H
