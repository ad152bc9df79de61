// batchio.h - positioned reads in batches for the layers above the access
// layer: one system call for a whole batch where the kernel queues reads
// (seam queueRead), one pread each otherwise.  Not part of the public
// surface.
#ifndef FILELIB_CORE_BATCHIO_H
#define FILELIB_CORE_BATCHIO_H

#include "filelib/core/seam.h"

namespace tf::batch {

// The most reads one batch takes.
constexpr unsigned kMaxReads = 64;

// A queue for batches of up to kMaxReads reads, or null where the system
// has none (the batches are then read one pread at a time).  The set-up
// counts as an open for the fault injector; an injected failure gives null.
void *openQueue();
// Gives the queue back; null is ignored.
void closeQueue(void *queue);

// Reads each of `reads[0..n)` (n at most kMaxReads) whole: its `result`
// becomes the bytes read, which is less than `count` only where the file
// ends first, or -1 when the read failed.  A read that the queue left
// short or failed is read again by pread, so a short result is the file's
// own length.  Each read counts as one read for the fault injector.
// Handles with buffered transfers are read through their buffers.
void read(void *queue, seam::BatchRead *reads, unsigned n);

}  // namespace tf::batch

#endif  // FILELIB_CORE_BATCHIO_H
