// batchio.cpp - batches of positioned reads (batchio.h): the fault
// injector's count per read, the handles with buffered transfers, the
// queue, and pread for whatever the queue did not read whole.
#include "filelib/core/batchio.h"

#include <errno.h>

#include "filelib/core/iobuffer.h"

namespace tf::batch {

void *openQueue() {
  if (seam::shouldFail(seam::kOpen)) return nullptr;
  void *queue = nullptr;
  if (seam::sys.queueOpen == nullptr || seam::sys.queueOpen(kMaxReads, &queue) != 0) return nullptr;
  return queue;
}

void closeQueue(void *queue) {
  if (queue != nullptr && seam::sys.queueClose != nullptr) seam::sys.queueClose(queue);
}

void read(void *queue, seam::BatchRead *reads, unsigned n) {
  // The reads the queue is to run, by their place in `reads`.
  seam::BatchRead queued[kMaxReads];
  unsigned place[kMaxReads];
  unsigned m = 0;
  for (unsigned i = 0; i < n && i < kMaxReads; ++i) {
    seam::BatchRead &r = reads[i];
    if (seam::shouldFail(seam::kRead)) {
      r.result = -1;
    } else if (iobuf::buffered(r.fd)) {
      int code = 0;
      r.result = iobuf::read(r.fd, r.buf, r.count, r.offset, &code);
    } else {
      r.result = -EIO;  // read below
      queued[m] = r;
      place[m++] = i;
    }
  }
  bool ran = queue != nullptr && m > 0 && seam::sys.queueRead(queue, queued, m) == 0;
  for (unsigned k = 0; k < m; ++k) {
    seam::BatchRead &r = reads[place[k]];
    ssize_t got = ran ? queued[k].result : -1;
    if (got < 0 || static_cast<std::size_t>(got) != r.count)
      got = iobuf::readRaw(r.fd, r.buf, r.count, r.offset);
    r.result = got;
  }
}

}  // namespace tf::batch
