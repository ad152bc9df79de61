// dirrights.cpp - what a program that replaces files in a shared directory
// needs to know before it starts: whether the directory lets it remove or
// rename a given file there (TFLMAYREPLACE), and which process holds the
// directory's lock when TFLLOCKDIR finds it taken (TFLLOCKHOLDER).
//
// A directory with the sticky bit (mode 1777, as /tmp or a shared door
// directory) lets a user remove or rename only the files that user owns,
// unless the user owns the directory.  The kernel lists the flock(2) locks
// of the system in /proc/locks, one line each, with the holder's process
// and the device and inode of the locked file; where that list cannot be
// read the holder is unknown.  All calls go through the fault seam.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "filelib/core/core.h"
#include "filelib/core/seam.h"

namespace {

using tf::seam::sys;

// The directory part of `name` ("." when it has none).
std::string directoryOf(const char *name) {
  const char *slash = std::strrchr(name, '/');
  if (slash == nullptr) return ".";
  if (slash == name) return "/";
  return std::string(name, static_cast<std::size_t>(slash - name));
}

// The whole of a small file of the kernel's (/proc), at most `limit` bytes.
bool readAll(const char *path, std::string *out, std::size_t limit) {
  int fd = sys.open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = sys.pread(fd, buf, sizeof buf, static_cast<off_t>(out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || out->size() >= limit) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  sys.close(fd);
  return true;
}

// The lines of /proc/locks, "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"
// (a waiter's line has "->" after the number): the holder of a flock lock
// on device `dev`, inode `ino`; 0 when there is none.
long flockHolder(const std::string &locks, dev_t dev, ino_t ino) {
  std::size_t at = 0;
  while (at < locks.size()) {
    std::size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    std::string line = locks.substr(at, end - at);
    at = end + 1;
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    const char *p = std::strchr(line.c_str(), ':');
    if (p == nullptr || line.find("->") != std::string::npos) continue;
    if (std::sscanf(p + 1, "%15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid, &major, &minor,
                    &inode) != 7)
      continue;
    if (std::strcmp(kind, "FLOCK") == 0 && major == ::major(dev) && minor == ::minor(dev) &&
        inode == ino && pid > 0)
      return pid;
  }
  return 0;
}

constexpr std::size_t kLocksLimit = 1 << 20;

}  // namespace

extern "C" {

IntT TFLMAYREPLACE(StrP name) {
  if (name == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct stat file, dir;
  if (sys.lstat(name, &file) != 0) return errno == ENOENT ? 1 : -1;
  if (sys.stat(directoryOf(name).c_str(), &dir) != 0) return -1;
  if ((dir.st_mode & S_ISVTX) == 0) return 1;
  uid_t me = ::geteuid();
  return me == 0 || me == file.st_uid || me == dir.st_uid ? 1 : 0;
}

LngT TFLLOCKHOLDER(StrP name, ChrP command, LenT room) {
  if (command != nullptr && room > 0) command[0] = '\0';
  if (name == nullptr) return 0;
  struct stat dir;
  if (sys.stat(directoryOf(name).c_str(), &dir) != 0) return 0;
  std::string locks;
  if (!readAll("/proc/locks", &locks, kLocksLimit)) return 0;
  long pid = flockHolder(locks, dir.st_dev, dir.st_ino);
  if (pid <= 0) return 0;
  std::string comm;
  if (command != nullptr && room > 0 &&
      readAll(("/proc/" + std::to_string(pid) + "/comm").c_str(), &comm, room)) {
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' ')) comm.pop_back();
    std::size_t n = comm.size() < room - 1u ? comm.size() : room - 1u;
    std::memcpy(command, comm.data(), n);
    command[n] = '\0';
  }
  return static_cast<LngT>(pid);
}

}  // extern "C"
