// fieldcheck.h - whether a field's bytes in the record buffer are valid for
// its type, as check reports it and salvage relies on it.
#ifndef TOOL_FIELDCHECK_H
#define TOOL_FIELDCHECK_H

#include <string>

#include "tool/common.h"

namespace dbftool {

// Empty when field `i` of the record buffer holds a valid value (or blanks)
// for its type, else what is wrong, its bytes quoted.  A memo field is
// checked for a block number only; its text is not read.
// `at` is the field's offset in the record image (fieldOffsets).
std::string fieldProblem(const Table &t, int i, int at);

}  // namespace dbftool

#endif  // TOOL_FIELDCHECK_H
