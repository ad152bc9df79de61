// held.cpp - the identities (device and inode) of the files this process
// created, by the name they were created under.
//
// A file the library creates is created exclusively, without following a
// link, and its identity is taken from the descriptor the creation
// returned.  From then until it is renamed into place or deleted, whoever
// may write the directory could put another file or a link under its name.
// Every use of the name in the access layer (fileio.cpp) therefore opens
// without following a link and compares what it opened with the identity
// kept here, and a rename first looks at the name itself; another file is
// refused, never written, chmod-ed or renamed.
//
// The records sit in a fixed table, so that keeping them allocates nothing
// and a signal handler can walk it: the name is written before the record
// is marked in use, and the mark is cleared before the name changes.
#include "filelib/core/held.h"

#include <csignal>
#include <cstring>
#include <mutex>

#include "filelib/core/core.h"
#include "filelib/core/seam.h"

namespace tf::held {

namespace {

// Enough for a pack with its indexes and every sort run they keep at once;
// a name too long for a record is not recorded (and not checked).
constexpr int kRecords = 256;
constexpr std::size_t kNameRoom = 256;

struct Record {
  volatile std::sig_atomic_t inUse = 0;
  volatile std::sig_atomic_t temporary = 0;
  unsigned long age = 0;
  int fd = -1;  // the creation's descriptor while it is open
  Identity id;
  // The directory the name was in: a relative name used after the process
  // changed its working directory, or a name in a directory that took the
  // old one's place, is another file's name.
  Identity dir;
  char name[kNameRoom] = {};
};

Record records[kRecords];
unsigned long ticks = 0;
// Every thread creates and uses files; the records change under this lock
// (removeTemporaries, for signal handlers, takes none).
std::mutex recordsLock;

Record *recordOf(const char *name) {
  for (Record &r : records)
    if (r.inUse != 0 && std::strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

// The identity of the directory `name` lies in; false when it cannot be
// looked at.
bool directoryOf(const char *name, Identity *dir) {
  char path[kNameRoom];
  const std::size_t n = std::strlen(name);
  if (n >= kNameRoom) return false;
  std::memcpy(path, name, n + 1);
  char *slash = std::strrchr(path, '/');
  if (slash == nullptr)
    std::strcpy(path, ".");
  else
    slash[slash == path ? 1 : 0] = '\0';
  struct stat st;
  if (seam::sys.stat(path, &st) != 0) return false;
  dir->dev = st.st_dev;
  dir->ino = st.st_ino;
  return true;
}

bool sameIdentity(const Identity &a, const Identity &b) { return a.dev == b.dev && a.ino == b.ino; }

Record *freeRecord() {
  Record *oldest = &records[0];
  for (Record &r : records) {
    if (r.inUse == 0) return &r;
    if (r.age < oldest->age) oldest = &r;
  }
  oldest->inUse = 0;
  return oldest;
}

}  // namespace

void remember(const char *name, int fd) {
  struct stat st;
  Identity dir;
  if (std::strlen(name) >= kNameRoom || seam::sys.fstat(fd, &st) != 0 || !directoryOf(name, &dir))
    return;
  std::lock_guard<std::mutex> lock(recordsLock);
  Record *r = recordOf(name);
  if (r != nullptr) {
    r->inUse = 0;
  } else {
    r = freeRecord();
    std::memcpy(r->name, name, std::strlen(name) + 1);
  }
  r->id.dev = st.st_dev;
  r->id.ino = st.st_ino;
  r->dir = dir;
  r->temporary = 0;
  r->fd = fd;
  r->age = ++ticks;
  r->inUse = 1;
}

void markTemporary(const char *name) {
  std::lock_guard<std::mutex> lock(recordsLock);
  if (Record *r = recordOf(name)) r->temporary = 1;
}

bool find(const char *name, Identity *id) {
  Identity dir;
  {
    std::lock_guard<std::mutex> lock(recordsLock);
    const Record *r = recordOf(name);
    if (r == nullptr) return false;
    *id = r->id;
    dir = r->dir;
  }
  // The same name in another directory names a file this process did not
  // create.  A directory that cannot be looked at keeps the record in force.
  Identity now;
  return !directoryOf(name, &now) || sameIdentity(now, dir);
}

bool sameFile(int fd, const Identity &id) {
  struct stat st;
  return seam::sys.fstat(fd, &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino;
}

bool nameHolds(const char *name, const Identity &id) {
  struct stat st;
  return seam::sys.lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == id.dev &&
         st.st_ino == id.ino;
}

const char *nameOf(int fd) {
  thread_local char name[kNameRoom];
  std::lock_guard<std::mutex> lock(recordsLock);
  for (const Record &r : records)
    if (r.inUse != 0 && r.fd == fd) return std::strcpy(name, r.name);
  return nullptr;
}

void forgetDescriptor(int fd) {
  std::lock_guard<std::mutex> lock(recordsLock);
  for (Record &r : records)
    if (r.fd == fd) r.fd = -1;
}

void forget(const char *name) {
  std::lock_guard<std::mutex> lock(recordsLock);
  if (Record *r = recordOf(name)) r->inUse = 0;
}

void removeTemporaries() {
  for (Record &r : records) {
    if (r.inUse == 0 || r.temporary == 0) continue;
    r.inUse = 0;
    seam::sys.unlink(r.name);
  }
}

}  // namespace tf::held
