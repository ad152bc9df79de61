// copy.h - the copy loop: every listing of the old database, in the order
// of the old index, into the new layout and on to a sink (the new pair in
// a conversion; nothing in `renovo --check`).
#ifndef CONVERTER_COPY_H
#define CONVERTER_COPY_H

#include "converter/database.h"
#include "converter/listings.h"

extern OLD_BBS *OldBBS;  // one listing as read from the old table
extern NEW_BBS *NewBBS;  // the same listing in the new layout

namespace renovo {

enum class CopyResult { kCopied, kEmpty, kFailed };

// Where the copy loop puts each listing once it stands in the new layout,
// its key (the upper-cased board name, padded) beside it: as a new record
// image made by the record plan (record_plan.h), or, where the plan does
// not hold, in NewBBS.
class ListingSink {
 public:
  virtual ~ListingSink() = default;
  // The number the next listing takes in the new table, `taken` having
  // gone before; -1, said on stderr, stops the loop.
  virtual RNum number(RNum taken) = 0;
  // Takes the listing: the new record image `image` (kNewBbsRecordLength
  // bytes), or NewBBS when `image` is null; false, said on stderr, stops
  // the loop.
  virtual bool take(const char *key, RNum oldRecord, RNum newRecord, const char *image) = 0;
};

// How the loop speaks: the stage that prefixes its diagnostics ("copy",
// "check"), the verb of its progress line, and whether this is a second
// walk over a database whose faults the first one has reported already
// (then the loop says nothing about the old index and its records).
struct WalkStyle {
  const char *stage;
  const char *verb;
  bool again = false;
};

// The loop itself: reads the old index from its first entry and every old
// record it reaches, maps each to NewBBS and hands it to the sink.  It
// fails on an index that names a record beyond the table or one record
// twice, or that misses a live listing (a deleted one it misses is only
// counted), and on a failed read or step, each said on stderr with the
// command that rebuilds the index.  Listings that are marked deleted but
// that the index reaches are handed on like live ones and counted in a
// note.  kEmpty: the old table and its index hold nothing.
CopyResult walkListings(Database &db, ListingSink &sink, const WalkStyle &style);

// The conversion's copy: walkListings into the open new pair, numbered 1,
// 2, 3... in old-index order, each key into the new index before its
// record is written.  kFailed: a step failed, said on stderr; nothing old
// was changed.
CopyResult copyListings(Database &db);

// The old listing's fields into the new layout, EXPFLAG "Y"; every string
// copy bounded by the capacity of its destination.
void mapListing(const OLD_BBS &from, NEW_BBS &to);

// The index key of a new listing: the board name as the new record stores
// it (its text up to a NUL, then blanks to the full width) and a NUL.
void boardKey(const NEW_BBS &listing, char (&key)[TF_KEY_MAX + 1]);

// The board name of a key, without its padding, for a person.
std::string shownName(const char *key);

}  // namespace renovo

#endif  // CONVERTER_COPY_H
