// guard.h - what the run does before it creates a single file: take the
// directory's lock, check the old table's size against its header, and
// clear the names the run is about to create.
#ifndef CONVERTER_GUARD_H
#define CONVERTER_GUARD_H

#include <string>

#include "filelib/filelib.h"

namespace renovo {

// What to do when the old index misses listings or is damaged.  The one
// place for this advice, so that it changes in one place when a tool of
// our own can rebuild the index.
inline constexpr const char *kRebuildHint =
    "the index dialbook.ndx must be rebuilt from dialbook.dbf (with the reindex "
    "command of a program that maintains these files), then run renovo again";

// Takes the exclusive lock of the current directory, held until the
// process ends.  False, said on stderr, when another run holds it or it
// cannot be taken; nothing has been touched then.
bool lockDirectory();

// Gives the lock back, for a caller that runs more than one conversion in
// one process; a program that ends does not need to.
void unlockDirectory();

// Whether the old table's size agrees with its header: header length plus
// records times record length, and at most one end-of-file byte more.  A
// table that cannot be opened passes (opening it later says why).  False,
// said on stderr with both sizes, when they disagree.
bool oldTableSizeAgrees(const char *oldName);

// Removes what earlier runs left under the names this run creates (the
// temporary pair in any case, a stale second name of the old table), and
// picks the free name that the swap gives the old table.  False, said on
// stderr, when an interrupted swap left files that still matter or a
// stale name cannot be removed; nothing of value was touched then.
bool clearStaleNames(std::string &safetyName);

}  // namespace renovo

#endif  // CONVERTER_GUARD_H
