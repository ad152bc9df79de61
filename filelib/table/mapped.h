// mapped.h - the records of a table open for reading only, read through a
// read-only map of its file (mapped.cpp).  Internal to the table layer.
#ifndef FILELIB_TABLE_MAPPED_H
#define FILELIB_TABLE_MAPPED_H

#include <cstdint>

#include "filelib/filelib.h"

namespace tf::table {

enum class FromMap { kNotMapped, kCopied, kCut };

// Copies the `slot->reclen` bytes at `pos` of the slot's file into its
// record buffer from the map, which is made at the first call for a table
// open for reading only: kCopied; kCut (with the slot gone back to reads
// for good) when the file was cut short under the map; kNotMapped when
// the table has no map or the record does not lie wholly inside it (the
// caller then reads the file).
FromMap copyFromMap(SlotT *slot, std::int64_t pos);

// Whether the record at `pos` lies wholly inside the slot's map and the
// map's pages are in memory, so that reading it ahead would gain nothing.
// Makes the map at the first call, and looks at the page cache again now
// and then while the pages are not in memory.
bool servedByMap(SlotT *slot, std::int64_t pos);

// Asks the processor to bring the record at `pos` of the slot's map into
// its caches, so that a copy of it a little later finds it there.  Does
// nothing without a map or outside it; a prefetch never faults, even on
// pages the file no longer holds.
void prefetchFromMap(SlotT *slot, std::int64_t pos);

}  // namespace tf::table

#endif  // FILELIB_TABLE_MAPPED_H
