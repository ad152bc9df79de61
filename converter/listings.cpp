// listings.cpp - the field tables of the two listing layouts (listings.h).
// All fields have 0 decimals.
#include "converter/listings.h"

// Spells out both layouts for table creation, each row in the place of its member in OLD_BBS or
// NEW_BBS, so row and member must change together. The old widths add up to 413; the deletion mark
// makes 414.
const TvarT OldBbsFields[kOldBbsFieldCount] = {
    {"USER", 'C', 25, 0},     {"BBSNAME", 'C', 40, 0},  {"LOCATION", 'C', 40, 0},
    {"SYSOP", 'C', 40, 0},    {"PHONE", 'C', 13, 0},    {"BAUD", 'C', 6, 0},
    {"HOURS", 'C', 20, 0},    {"FIDOADDR", 'C', 40, 0}, {"SOFTWARE", 'C', 40, 0},
    {"FEE", 'C', 20, 0},      {"COMMENT1", 'C', 40, 0}, {"COMMENT2", 'C', 40, 0},
    {"COMMENT3", 'C', 40, 0}, {"VERIFIED", 'C', 1, 0},  {"VERDATE", 'D', 8, 0},
};

// A missing row would still compile, as a zeroed last entry.
const TvarT NewBbsFields[kNewBbsFieldCount] = {
    {"USER", 'C', 25, 0},     {"EXPFLAG", 'C', 1, 0},   {"BBSNAME", 'C', 40, 0},
    {"LOCATION", 'C', 40, 0}, {"SYSOP", 'C', 40, 0},    {"PHONE", 'C', 13, 0},
    {"BAUD", 'C', 6, 0},      {"HOURS", 'C', 20, 0},    {"FIDOADDR", 'C', 40, 0},
    {"SOFTWARE", 'C', 40, 0}, {"FEE", 'C', 20, 0},      {"COMMENT1", 'C', 40, 0},
    {"COMMENT2", 'C', 40, 0}, {"COMMENT3", 'C', 40, 0}, {"VERIFIED", 'C', 1, 0},
    {"VERDATE", 'D', 8, 0},
};
