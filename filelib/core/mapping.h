// mapping.h - read-only maps of a file for the layers above the access
// layer, and the copy out of a map that survives the file being cut short
// under it.  Not part of the public surface.
//
// A map's pages are the page cache's own: reading them costs no system
// call and no copy by the kernel, and they count as the file's memory, not
// the process's.  A page that the file no longer holds (another program
// truncated it) raises SIGBUS when touched; guardedCopy() turns that into
// a failed copy instead of the end of the process.
#ifndef FILELIB_CORE_MAPPING_H
#define FILELIB_CORE_MAPPING_H

#include <cstddef>

namespace tf::mapping {

// A read-only map of the first `length` bytes of `fd`, or null with errno
// set.  Counts as a map for the fault injector.
const unsigned char *map(int fd, std::size_t length);
// Gives the map back; null is ignored.
void unmap(const unsigned char *base, std::size_t length);
// Bytes of the map that are in memory now, or -1 when that is not known.
long long resident(const unsigned char *base, std::size_t length);

// Whether guardedCopy() can work: its SIGBUS handler is in place (it is
// installed at the first call of either).  A map that no copy can read
// safely should not be made.
bool guardReady();

// Copies `n` bytes from `from`, inside a map, to `to`: true, or false when
// a page of the source is no longer backed by the file (`to` then holds
// part of the bytes).  Safe from any thread: each thread has its own
// guard; a SIGBUS that no copy of this thread caused goes to the handler
// that was there before (or ends the process as it would have).
bool guardedCopy(void *to, const void *from, std::size_t n);

}  // namespace tf::mapping

#endif  // FILELIB_CORE_MAPPING_H
