// dirguard.cpp - what a program needs to work safely in a directory that
// other processes and other users may also write: an exclusive lock on the
// directory, held by one process at a time, and the removal of stale names
// before a file of that name is created afresh.
//
// The lock is flock(2) on a descriptor of the directory itself: no lock
// file is left behind for a link to be planted on, and the kernel drops
// the lock when its holder ends, however it ends, so a killed run never
// blocks the next one.  Removing a name unlinks it; that never touches the
// file a symbolic link points to, and a hard link's other names keep their
// file.  Both go through the fault seam.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <cstring>

#include "filelib/core/core.h"
#include "filelib/core/names.h"
#include "filelib/core/seam.h"

namespace {

using tf::seam::shouldFail;
using tf::seam::sys;

// The directory part of `name` ("." when it has none) into `out`.
bool directoryOf(const char *name, char *out, std::size_t room) {
  const char *slash = std::strrchr(name, '/');
  if (slash == nullptr) {
    std::strcpy(out, ".");
    return true;
  }
  std::size_t n = slash == name ? 1 : static_cast<std::size_t>(slash - name);
  if (n >= room) return false;
  std::memcpy(out, name, n);
  out[n] = '\0';
  return true;
}

struct Removal {
  int removed = 0;
  bool failed = false;
  int failedErrno = 0;
};

}  // namespace

extern "C" {

HdlT TFLLOCKDIR(StrP name) {
  char dir[4096];
  if (name == nullptr || !directoryOf(name, dir, sizeof dir)) return tf::fail(TFE_LLOCK_OPEN);
  if (shouldFail(tf::seam::kOpen)) {
    errno = EIO;
    return tf::fail(TFE_LLOCK_OPEN);
  }
  int fd = sys.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return tf::fail(TFE_LLOCK_OPEN);
  int rc;
  if (shouldFail(tf::seam::kLock)) {
    errno = EIO;
    rc = -1;
  } else {
    do {
      rc = sys.flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
  }
  if (rc != 0) {
    int why = errno;
    sys.close(fd);
    errno = why;
    return tf::fail(why == EWOULDBLOCK ? TFE_LLOCK_BUSY : TFE_LLOCK_LOCK);
  }
  if (fd > 0x7FFF) {
    sys.close(fd);
    errno = EMFILE;
    return tf::fail(TFE_LLOCK_OPEN);
  }
  return static_cast<HdlT>(fd);
}

IntT TFLLISTTWINS(StrP name, void (*visit)(StrP path, AnyP context), AnyP context) {
  if (name == nullptr || visit == nullptr) return tf::fail(TFE_LREMOVE_LIST);
  struct Relay {
    void (*visit)(StrP, AnyP);
    AnyP context;
  } relay{visit, context};
  int n = tf::forEachCaseTwin(
      name,
      [](const char *path, void *c) {
        auto *r = static_cast<Relay *>(c);
        r->visit(const_cast<StrP>(path), r->context);
      },
      &relay);
  if (n < 0) return tf::fail(TFE_LREMOVE_LIST);
  return static_cast<IntT>(n);
}

IntT TFLDELETEALL(StrP name) {
  Removal removal;
  IntT n = TFLLISTTWINS(
      name,
      [](StrP path, AnyP c) {
        auto *r = static_cast<Removal *>(c);
        if (r->failed) return;
        if (TFLDELETE(path) == 0) {
          ++r->removed;
        } else if (errno != ENOENT) {
          r->failed = true;
          r->failedErrno = errno;
        }
      },
      &removal);
  if (n < 0) return -1;
  if (removal.failed) {
    errno = removal.failedErrno;
    return tf::fail(TFE_LREMOVE);
  }
  return static_cast<IntT>(removal.removed);
}

}  // extern "C"
