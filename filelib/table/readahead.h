// readahead.h - the record images that TFDREADAHEAD keeps for the TFDREAD
// calls after it (readahead.cpp).  Internal to the table layer.
#ifndef FILELIB_TABLE_READAHEAD_H
#define FILELIB_TABLE_READAHEAD_H

#include "filelib/filelib.h"

namespace tf::table {

enum class Ahead { kNotKept, kTaken, kFailed };

// Serves record `number` of the table in `slot` from the images read ahead:
// kTaken with the image in the slot's record buffer, kFailed with `*code`
// set when its read failed or came back short, kNotKept when it was not
// read ahead.
Ahead takeAhead(SlotT *slot, RNum number, int *code);

}  // namespace tf::table

#endif  // FILELIB_TABLE_READAHEAD_H
