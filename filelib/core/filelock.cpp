// filelock.cpp - waiting a bounded time for a whole-file advisory lock
// (flock(2)), the wait that the table layer's and the index layer's
// writers share.  What the lock guards is theirs to say.
#include <errno.h>
#include <sys/file.h>
#include <time.h>

#include "filelib/core/core.h"
#include "filelib/core/seam.h"

namespace tf {

namespace {
constexpr long kPollNanos = 10L * 1000 * 1000;
}  // namespace

int waitForLock(int fd, int operation) {
  long waited = 0;
  for (;;) {
    if (seam::shouldFail(seam::kLock)) {
      errno = EIO;
      return -1;
    }
    if (seam::sys.flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return -1;
    if (waited >= TfLockWait) return 1;
    timespec pause{0, kPollNanos};
    nanosleep(&pause, nullptr);
    waited += kPollNanos / 1000000;
  }
}

}  // namespace tf
