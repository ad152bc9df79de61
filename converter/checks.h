// checks.h - what the converter demands of the old database before it
// reads a single listing from it.
#ifndef CONVERTER_CHECKS_H
#define CONVERTER_CHECKS_H

#include <string>

#include "converter/database.h"
#include "filelib/filelib.h"

namespace renovo {

// Empty when the open table's fields match OldBbsFields (names ignoring
// case, types and widths, in order); otherwise the reason, for a person.
// The record conversion fills OLD_BBS by the file's own fields, so a table
// of any other layout would be written past the structure's end.
std::string oldTableMismatch(HdlDbf table);

// Empty when the open index is a character index with keys of the board
// name's width; otherwise the reason.
std::string oldIndexMismatch(HdlNdx index);

// Whether the converted table of the open old table stays within what a
// table holds (4294967295 records; positions are 64-bit, so its length is
// never the limit): the one place of that rule, for the run and for the
// check alike.  False, said on stderr after `stage`, when it would not.
bool convertedTableFits(const Database &db, const char *stage);

}  // namespace renovo

#endif  // CONVERTER_CHECKS_H
