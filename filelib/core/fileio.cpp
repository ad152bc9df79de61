// fileio.cpp - the file access layer: create, open, close, positioned read
// and write, seek, tell and length on operating-system handles; delete,
// rename, hard link, forcing to disk and copying permission bits by name;
// the write-behind hint; and the public wrappers of the long codec.
//
// Each transfer is one system call (pread/pwrite), unless the owner of the
// handle switched it to buffered transfers (iobuffer.cpp), whose write-out
// failures every later call reports.  The layer keeps each
// handle's position itself, so a transfer at the position where the file
// already stands needs no seek, and position -1 means "where the file stands
// now".  Positions are computed in 64 bits; one that PosT cannot hold is a
// failure, never a wrap to -1.  A write that cannot write everything is a
// failure.  The DOS access flags and permission bits of the settings are
// translated to their POSIX meaning; no locks are taken.  Every open takes
// a regular file only, without waiting on a FIFO or device, and a name this
// process created is checked against the identity recorded at its creation
// (held.cpp) before it is opened, chmod-ed, forced or renamed.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#include "filelib/core/codec.h"
#include "filelib/core/core.h"
#include "filelib/core/held.h"
#include "filelib/core/iobuffer.h"
#include "filelib/core/names.h"
#include "filelib/core/seam.h"

namespace {

using tf::seam::shouldFail;
using tf::seam::sys;

constexpr std::int64_t kPosMax = std::numeric_limits<PosT>::max();
constexpr int kMaxHandle = std::numeric_limits<IntT>::max();

// The position of each open handle; handles are 16-bit, so the table is
// indexed directly.  One handle is used by one thread at a time, but a
// number closed in one thread may be opened again in another at once: the
// entries are atomic (relaxed, so plain moves) so that the reuse is no race.
std::atomic<std::int64_t> position[kMaxHandle + 1];

std::int64_t positionOf(int handle) { return position[handle].load(std::memory_order_relaxed); }
void setPosition(int handle, std::int64_t at) {
  position[handle].store(at, std::memory_order_relaxed);
}

thread_local char openedName[4096];

bool validHandle(HdlT h) { return h >= 0; }

// Translates DOS access flags (binary ignored) into open(2) flags.
int posixFlags(unsigned mode) {
  int flags = O_CLOEXEC;
  if (mode & TF_MODE_RDWR)
    flags |= O_RDWR;
  else if (mode & TF_MODE_WRONLY)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (mode & TF_MODE_CREATE) flags |= O_CREAT;
  if (mode & TF_MODE_TRUNC) flags |= O_TRUNC;
  if (mode & TF_MODE_EXCL) flags |= O_EXCL;
  return flags;
}

// Translates DOS permission bits into the mode of a new file; the user's
// umask applies as for every other program.
mode_t posixPermit(unsigned permit) {
  mode_t m = 0;
  if (permit & TF_PERMIT_READ) m |= 0444;
  if (permit & TF_PERMIT_WRITE) m |= 0222;
  return m;
}

// Whether a file found under a name recorded as created here (held.cpp)
// may be used although it is not the file recorded: one that has no other
// name and belongs to this process's user, so that nothing but what that
// user could write anyway is reached through it.  Another program of the
// same user may have replaced the file in the meantime (a pack, a
// rebuild); a link to a file elsewhere, or a file of another user, is
// refused.
bool mayStandIn(const struct stat &st) { return st.st_nlink == 1 && st.st_uid == geteuid(); }

// Opens `name` with open(2), flags as given, for a handle of the layer or a
// call on the descriptor.  Only a regular file is opened: anything else
// (directory, FIFO, device, socket) is refused at once, never waited on.
// A name recorded as created here is opened without following a link, and
// only while it holds that file or one that may stand in for it.  -1 with
// errno (EISDIR or ENOTSUP for what is not a regular file, ELOOP for a
// link, ESTALE for a file that may not stand in).  An exclusive creation
// makes a new file, whatever was recorded under its name before.
int openRegular(const char *name, int flags, mode_t mode) {
  tf::held::Identity id;
  bool recorded = (flags & O_EXCL) == 0 && tf::held::find(name, &id);
  if (recorded) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = sys.open(name, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  int why = 0;
  if (sys.fstat(fd, &st) != 0)
    why = errno;
  else if (!S_ISREG(st.st_mode))
    why = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
  else if (recorded && (st.st_dev != id.dev || st.st_ino != id.ino) && !mayStandIn(st))
    why = ESTALE;
  if (why != 0) {
    sys.close(fd);
    errno = why;
    return -1;
  }
  return fd;
}

// Opens `name` through the seam as a handle of the layer; a creation
// (`op` kCreate) records the file as created here.  Returns a handle that
// fits in HdlT, or -1.
HdlT openHandle(const char *name, int flags, mode_t mode, tf::seam::Op op) {
  if (shouldFail(op)) {
    errno = EIO;
    return -1;
  }
  int fd = openRegular(name, flags, mode);
  if (fd < 0) return -1;
  if (fd > kMaxHandle) {
    sys.close(fd);
    errno = EMFILE;
    return -1;
  }
  if (op == tf::seam::kCreate) tf::held::remember(name, fd);
  setPosition(fd, 0);
  std::size_t n = std::strlen(name);
  if (n >= sizeof openedName) n = sizeof openedName - 1;
  std::memcpy(openedName, name, n);
  openedName[n] = '\0';
  return static_cast<HdlT>(fd);
}

// An injected failure of a call outside the transfers: -1 with errno set
// as the system would set it.
IntT injected() {
  errno = EIO;
  return -1;
}

// A failed call on the file `name`: errno and the name as the cause of the
// call that failed; -1, errno kept.
IntT nameFail(const char *name) {
  int why = errno;
  tf::noteSystemCause(why, name);
  errno = why;
  return -1;
}

// The name of the file open on `handle` in a slot, for a failure's cause.
const char *fileOf(HdlT handle) {
  for (int n = 1, made = TFSLOTCOUNT(); n <= made; ++n) {
    const SlotT *s = TFSLOT(static_cast<IntT>(n));
    if (s != nullptr && s->kind != TF_KIND_FREE && s->oshandle == handle) return s->name;
  }
  return tf::held::nameOf(handle);
}

// A failed system call of the layer: errno and the file as the cause,
// then `code` as TfErr.
int sysFail(int code, const char *file) {
  tf::noteSystemCause(errno, file);
  return tf::fail(code);
}

IntT syncPath(const char *path, int flags) {
  if (shouldFail(tf::seam::kSync)) return nameFail((injected(), path));
  int fd = sys.open(path, flags | O_CLOEXEC, 0);
  if (fd < 0) return nameFail(path);
  int rc = sys.fsync(fd);
  int why = errno;
  sys.close(fd);
  errno = why;
  return rc == 0 ? 0 : nameFail(path);
}

// Runs `call` on a descriptor of the regular file `name`, opened without
// following a link (openRegular); its result, or -1 with errno.
template <class Call>
IntT onDescriptor(const char *name, Call call) {
  int fd = openRegular(name, O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return -1;
  IntT rc = call(fd);
  int why = errno;
  sys.close(fd);
  errno = why;
  return rc;
}
}  // namespace

namespace tf {
const char *lastOpenedName() { return openedName; }
}  // namespace tf

extern "C" {

HdlT TFLCREATE(StrP name) {
  if (name == nullptr) return tf::fail(TFE_LCREATE);
  // A name whose only case-insensitive twin exists truncates that twin
  // rather than making a second file beside it.  A name that does not
  // exist is created exclusively, so that a link planted under it in the
  // meantime makes the creation fail instead of writing through the link;
  // an existing name that is a symbolic link is refused as well.
  // A file created here is emptied only once it is known to be that file.
  const char *existing = tf::resolveName(name);
  if (existing == nullptr) return TFLCREATENEW(name);
  tf::held::Identity id;
  bool recorded = tf::held::find(existing, &id);
  HdlT h =
      openHandle(existing, O_RDWR | O_NOFOLLOW | (recorded ? 0 : O_TRUNC), 0666, tf::seam::kCreate);
  if (h < 0) return sysFail(TFE_LCREATE, existing);
  if (recorded && sys.ftruncate(h, 0) != 0) {
    int why = errno;
    sys.close(h);
    errno = why;
    return sysFail(TFE_LCREATE, existing);
  }
  return h;
}

HdlT TFLCREATENEW(StrP name) {
  if (name == nullptr) return tf::fail(TFE_LCREATE);
  HdlT h = openHandle(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666, tf::seam::kCreate);
  if (h < 0) return sysFail(TFE_LCREATE, name);
  return h;
}

HdlT TFLOPEN(StrP name) {
  if (name == nullptr) return tf::fail(TFE_LOPEN);
  int flags = posixFlags(TfFileMode);
  mode_t mode = posixPermit(TfFilePermit);
  HdlT h = openHandle(name, flags, mode, tf::seam::kOpen);
  if (h < 0 && errno == ENOENT) {
    const char *twin = tf::resolveName(name);
    if (twin != nullptr && std::strcmp(twin, name) != 0)
      h = openHandle(twin, flags, mode, tf::seam::kOpen);
  }
  if (h < 0) return sysFail(TFE_LOPEN, name);
  return h;
}

IntT TFLCLOSE(HdlT handle) {
  if (!validHandle(handle)) return tf::fail(TFE_LCLOSE);
  int pending = tf::iobuf::release(handle);
  tf::held::forgetDescriptor(handle);
  if (shouldFail(tf::seam::kClose)) {
    // The descriptor is released all the same, as close(2) does on error.
    sys.close(handle);
    return tf::fail(TFE_LCLOSE);
  }
  if (sys.close(handle) != 0 && errno != EINTR) return sysFail(TFE_LCLOSE, fileOf(handle));
  if (pending != 0) return tf::fail(pending);
  return 0;
}

LngT TFLREAD(HdlT handle, PosT pos, AnyP buffer, LenT count) {
  if (!validHandle(handle) || pos < -1) return tf::fail(TFE_LREAD_SEEK);
  std::int64_t at = pos == -1 ? positionOf(handle) : pos;
  if (count > kPosMax - at) return tf::fail(TFE_LREAD_SEEK);
  if (shouldFail(tf::seam::kRead)) return sysFail(TFE_LREAD, fileOf(handle));
  std::int64_t done;
  if (tf::iobuf::buffered(handle)) {
    int code = 0;
    done = tf::iobuf::read(handle, buffer, count, at, &code);
    if (done < 0) return tf::fail(code);
  } else {
    // A short count is the end of the file, not a failure.
    done = tf::iobuf::readRaw(handle, buffer, count, at);
    if (done < 0) return sysFail(TFE_LREAD, fileOf(handle));
  }
  setPosition(handle, at + done);
  return static_cast<LngT>(done);
}

LngT TFLWRITE(HdlT handle, PosT pos, AnyP buffer, LenT count) {
  if (!validHandle(handle) || pos < -1) return tf::fail(TFE_LWRITE_SEEK);
  std::int64_t at = pos == -1 ? positionOf(handle) : pos;
  if (count > kPosMax - at) return tf::fail(TFE_LWRITE_SEEK);
  if (shouldFail(tf::seam::kWrite)) return sysFail(TFE_LWRITE, fileOf(handle));
  if (tf::iobuf::buffered(handle)) {
    if (int code = tf::iobuf::write(handle, buffer, count, at)) return tf::fail(code);
  } else if (!tf::iobuf::writeRaw(handle, buffer, count, at)) {
    return sysFail(TFE_LWRITE, fileOf(handle));
  }
  setPosition(handle, at + count);
  return static_cast<LngT>(count);
}

PosT TFLSEEK(HdlT handle, PosT offset, int origin) {
  if (!validHandle(handle)) return tf::fail(TFE_LSEEK);
  if (shouldFail(tf::seam::kSeek)) return tf::fail(TFE_LSEEK);
  if (int code = tf::iobuf::failure(handle)) return tf::fail(code);
  std::int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = positionOf(handle);
      break;
    case 2: {
      if (int code = tf::iobuf::settle(handle)) return tf::fail(code);
      struct stat st;
      if (sys.fstat(handle, &st) != 0) return tf::fail(TFE_LSEEK);
      base = st.st_size;
      break;
    }
    default:
      return tf::fail(TFE_LSEEK);
  }
  std::int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return tf::fail(TFE_LSEEK);
  setPosition(handle, target);
  return static_cast<PosT>(target);
}

IntT TFLTRUNCATE(HdlT handle, PosT length) {
  if (!validHandle(handle) || length < 0) return tf::fail(TFE_LWRITE_SEEK);
  if (tf::iobuf::settle(handle) != 0) return tf::fail(TFE_LWRITE);
  if (shouldFail(tf::seam::kWrite)) return tf::fail(TFE_LWRITE);
  if (sys.ftruncate(handle, length) != 0) return sysFail(TFE_LWRITE, fileOf(handle));
  return 0;
}

PosT TFLTELL(HdlT handle) {
  if (!validHandle(handle)) return -1;
  return static_cast<PosT>(positionOf(handle));
}

PosT TFLFLEN(HdlT handle) {
  if (!validHandle(handle)) return tf::fail(TFE_LSEEK);
  if (shouldFail(tf::seam::kSeek)) return tf::fail(TFE_LSEEK);
  if (int code = tf::iobuf::settle(handle)) return tf::fail(code);
  struct stat st;
  if (sys.fstat(handle, &st) != 0 || st.st_size > kPosMax) return tf::fail(TFE_LSEEK);
  return static_cast<PosT>(st.st_size);
}

IntT _TFLNG2IEEE(LngT value, ChrP dest) {
  tf::putLE32s(tf::bytes(dest), value);
  return 0;
}

LngT _TFIEEE2LNG(ChrP src) { return tf::getLE32s(tf::bytes(src)); }

IntT TFLDELETE(StrP name) {
  if (name == nullptr) return -1;
  if (shouldFail(tf::seam::kDelete)) return nameFail((injected(), name));
  if (sys.unlink(name) != 0) {
    // A name already gone is what a clean-up expects: no cause.
    return errno == ENOENT ? -1 : nameFail(name);
  }
  tf::held::forget(name);
  return 0;
}

namespace {

// TFLRENAME without the cause: -1 with errno, `*file` the name at fault.
IntT renameHeld(StrP from, StrP to, const char **file) {
  *file = from;
  // A file created here moves only while its name still holds it, and the
  // move counts only when the new name holds it afterwards.
  tf::held::Identity id;
  bool recorded = tf::held::find(from, &id);
  if (recorded && !tf::held::nameHolds(from, id)) {
    errno = ESTALE;
    return -1;
  }
  // Where the file system can swap two names in one step, a file of ours
  // replaces the old one by a swap: when the swap brought something else
  // under `to` (a link put under `from` in the meantime), a second swap
  // puts the old file back, so the old file is never lost to a link.
  if (recorded) {
    if (sys.exchange(from, to) == 0) {
      if (!tf::held::nameHolds(to, id)) {
        sys.exchange(from, to);
        *file = to;
        errno = ESTALE;
        return -1;
      }
      tf::held::forget(from);
      tf::held::forget(to);
      sys.unlink(from);  // the old file, now under the temporary name
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != ENOENT) return -1;
  }
  if (sys.rename(from, to) != 0) return -1;
  // What was recorded under `to` has lost its name.
  tf::held::forget(to);
  if (!recorded) return 0;
  tf::held::forget(from);
  if (!tf::held::nameHolds(to, id)) {
    *file = to;
    errno = ESTALE;
    return -1;
  }
  return 0;
}

}  // namespace

IntT TFLRENAME(StrP from, StrP to) {
  if (from == nullptr || to == nullptr) return -1;
  if (shouldFail(tf::seam::kRename)) return nameFail((injected(), from));
  const char *file = from;
  return renameHeld(from, to, &file) == 0 ? 0 : nameFail(file);
}

IntT TFLLINK(StrP from, StrP to) {
  if (from == nullptr || to == nullptr) return -1;
  if (shouldFail(tf::seam::kLink)) return nameFail((injected(), to));
  return sys.link(from, to) == 0 ? 0 : nameFail(to);
}

IntT TFLCOPYMODE(StrP from, StrP to) {
  if (from == nullptr || to == nullptr) return -1;
  return onDescriptor(to, [from](int fd) { return tf::copyModeTo(from, static_cast<HdlT>(fd)); });
}

IntT TFLSYNCFILE(StrP name) {
  if (name == nullptr) return -1;
  if (!tf::iobuf::settleName(name)) return -1;
  return onDescriptor(name, [](int fd) -> IntT {
    if (shouldFail(tf::seam::kSync)) return injected();
    return sys.fsync(fd) == 0 ? 0 : -1;
  });
}

IntT TFLSYNCDIR(StrP name) {
  if (name == nullptr) return -1;
  const char *slash = std::strrchr(name, '/');
  if (slash == nullptr) return syncPath(".", O_RDONLY | O_DIRECTORY);
  std::size_t n = static_cast<std::size_t>(slash - name);
  char dir[4096];
  if (n == 0) n = 1;  // the root directory
  if (n >= sizeof dir) return -1;
  std::memcpy(dir, name, n);
  dir[n] = '\0';
  return syncPath(dir, O_RDONLY | O_DIRECTORY);
}

}  // extern "C"

namespace tf {

int copyModeTo(const char *from, HdlT handle) {
  if (shouldFail(tf::seam::kStat)) return injected();
  struct stat old;
  struct stat now;
  if (sys.stat(from, &old) != 0 || sys.fstat(handle, &now) != 0) return -1;
  // The owner first: a change of owner clears the set-id bits.  Only a
  // process with the right may give a file away; without it the file stays
  // the caller's, which the caller can tell by comparing owners.
  if (old.st_uid != now.st_uid || old.st_gid != now.st_gid) {
    if (sys.fchown(handle, old.st_uid, old.st_gid) != 0) sys.fchown(handle, now.st_uid, old.st_gid);
  }
  if (shouldFail(tf::seam::kChmod)) return injected();
  return sys.fchmod(handle, old.st_mode & 07777) == 0 ? 0 : -1;
}

int syncHandle(HdlT handle) {
  if (tf::iobuf::settle(handle) != 0) return -1;
  if (shouldFail(tf::seam::kSync)) return injected();
  return sys.fsync(handle) == 0 ? 0 : -1;
}

}  // namespace tf
