// guard.h - what the run does before it creates a single file: take the
// directory's lock, check the old table's size against its header, and
// clear the names the run is about to create.
#ifndef CONVERTER_GUARD_H
#define CONVERTER_GUARD_H

#include <string>

#include "filelib/filelib.h"

namespace renovo {

// The command that rebuilds the old index from the old table, named on
// standard error whenever the old index is damaged, empty, missing or does
// not belong to the table; the one place for it.
inline constexpr const char *kRepairCommand = "dbftool reindex dialbook.ndx dialbook.dbf";
// What the command needs besides when the index's header cannot be read
// (a missing index, or one of another shape): the listing index's format,
// key length, unique flag and key expression.
inline constexpr const char *kRepairShape =
    " --format ndx --keylen 40 --unique --expr \"UPPER(BBSNAME)\"";

// What to do when the old index misses listings or is damaged.
inline const std::string kRebuildHint = std::string("rebuild the index with `") + kRepairCommand +
                                        "`, then run renovo again";
// The same for an index whose header is gone or of another shape.
inline const std::string kRebuildShapeHint = std::string("make the index anew with `") +
                                             kRepairCommand + kRepairShape +
                                             "`, then run renovo again";

// Takes the exclusive lock of the current directory, held until the
// process ends.  False, said on stderr, when another run holds it or it
// cannot be taken; nothing has been touched then.
bool lockDirectory();

// Gives the lock back, for a caller that runs more than one conversion in
// one process; a program that ends does not need to.
void unlockDirectory();

// Whether the old table's size agrees with its header: header length plus
// records times record length, then at most 127 end-of-file bytes (0x1A:
// one is what other writers end a table with, more what file transfers pad
// the last block with).  A table that cannot be opened passes (opening it
// later says why), but for one whose record length disagrees with its
// fields.  False, said on stderr with both sizes (or the record length),
// when they disagree.  With `driver`, also gives the old table's
// language-driver byte, which the new table keeps (0 when the table cannot
// be opened); false, said on stderr, when it cannot be read.
bool oldTableSizeAgrees(const char *oldName, BytT *driver = nullptr);

// Whether the directory holds something to convert: dialbook.dbf (in any
// case), or the second name a stopped swap gave it.  When it does not, the
// run creates nothing, not even the memory checker's report.
bool oldTablePresent();

// Says on stderr, prefixed by `stage`, that there is no old table here and
// where renovo is to be run.
void diagNoOldTable(const char *stage);

// Removes what earlier runs left under the names this run creates (the
// temporary pair in any case, a stale second name of the old table), and
// picks the free name that the swap gives the old table.  False, said on
// stderr, when an interrupted swap left files that still matter or a
// stale name cannot be removed; nothing of value was touched then.
bool clearStaleNames(std::string &safetyName);

// Whether the swap will be allowed to replace the old pair: in a directory
// with the sticky bit only the owner of a file (or of the directory) may
// remove or rename it.  False, said on stderr naming the sticky bit, before
// anything is created, rather than after every listing was copied.
bool oldPairReplaceable();

}  // namespace renovo

#endif  // CONVERTER_GUARD_H
