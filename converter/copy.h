// copy.h - the copy stage: every listing of the old database, in the order
// of the old index, into the new layout.
#ifndef CONVERTER_COPY_H
#define CONVERTER_COPY_H

#include "converter/database.h"
#include "converter/listings.h"

extern OLD_BBS *OldBBS;  // one listing as read from the old table
extern NEW_BBS *NewBBS;  // the same listing in the new layout

namespace renovo {

enum class CopyResult { kCopied, kEmpty, kFailed };

// Copies the listings of the open old pair into the open new pair.  The
// new records are numbered 1, 2, 3... in old-index order; each listing's
// upper-cased board name goes into the new index before its record is
// written.  kEmpty: the old table and its index hold nothing.  kFailed: a
// step failed, said on stderr; nothing old was changed.
CopyResult copyListings(Database &db);

// The old listing's fields into the new layout, EXPFLAG "Y"; every string
// copy bounded by the capacity of its destination.
void mapListing(const OLD_BBS &from, NEW_BBS &to);

// The index key of a new listing: the board name as the new record stores
// it (its text up to a NUL, then blanks to the full width) and a NUL.
void boardKey(const NEW_BBS &listing, char (&key)[TF_KEY_MAX + 1]);

}  // namespace renovo

#endif  // CONVERTER_COPY_H
