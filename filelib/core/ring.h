// ring.h - batches of positioned reads through the kernel's submission and
// completion rings (io_uring), the real entry points behind the seam's
// queueOpen, queueRead and queueClose.  Not part of the public surface.
#ifndef FILELIB_CORE_RING_H
#define FILELIB_CORE_RING_H

#include "filelib/core/seam.h"

namespace tf::seam::ring {

// Sets up a ring of at least `depth` entries: 0 and `*queue`, or -1 with
// errno (ENOSYS or EPERM where the kernel has none or forbids it).
int open(unsigned depth, void **queue);
// Runs the reads and waits for every one of them (see seam.h).
int read(void *queue, BatchRead *reads, unsigned n);
// Unmaps and closes the ring; no read is in flight by then.
void close(void *queue);

}  // namespace tf::seam::ring

#endif  // FILELIB_CORE_RING_H
