// held.h - the files this process created, remembered by identity, so that
// every later use of such a file by name can tell whether the name still
// holds it (held.cpp).  Internal to the foundation layer.
#ifndef FILELIB_CORE_HELD_H
#define FILELIB_CORE_HELD_H

#include <sys/stat.h>
#include <sys/types.h>

namespace tf::held {

// Device and inode number of a file.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
};

// Records that `name` was created here and is the file open on `fd`.  A
// name already recorded takes the new identity.  When every place is
// taken, the oldest record is dropped; a name of 256 bytes or more is not
// recorded.
void remember(const char *name, int fd);
// Marks a recorded name as a temporary file, one that removeTemporaries()
// deletes.
void markTemporary(const char *name);
// The identity recorded for `name`; false when it is not recorded.
bool find(const char *name, Identity *id);
// Whether the file open on `fd` is the one recorded.
bool sameFile(int fd, const Identity &id);
// Whether `name` itself, without following a link, is the file recorded.
bool nameHolds(const char *name, const Identity &id);
// The name recorded for the file open on `fd`, or null; forgetDescriptor()
// says that `fd` is closed.
const char *nameOf(int fd);
void forgetDescriptor(int fd);
// Drops the record of `name`, if any.
void forget(const char *name);
// Deletes every temporary file still recorded and drops the records.
// Only unlink(2) is called, so a signal handler may call it.
void removeTemporaries();

}  // namespace tf::held

#endif  // FILELIB_CORE_HELD_H
