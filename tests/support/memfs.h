// memfs.h - an in-memory file system behind the fault seam, for fuzz targets
// and fast tests that should not touch the disk.
//
// `MemFs::install()` points tf::seam::sys at the functions below; the access
// layer then creates, opens, reads and writes byte vectors held in a map of
// names.  Descriptors are small numbers handed out lowest first, as the
// system does.  A file may not grow beyond the limit given to install()
// (the write fails with EFBIG), so a hostile header that asks for a write at
// a huge offset costs no memory.  Opening a directory (for the directory
// sync) gives a descriptor without a file.  A read-only map is a copy of
// the file's bytes, wholly in memory, that later writes to the file also
// change (a cut leaves the copy as it was).  Names are taken as written:
// nothing resolves "./" or case, and no directory can be listed.
#ifndef TESTS_SUPPORT_MEMFS_H
#define TESTS_SUPPORT_MEMFS_H

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filelib/core/seam.h"

namespace testing_support {

class MemFs {
 public:
  using Bytes = std::vector<unsigned char>;

  static void install(std::size_t maxFileSize = 16u << 20) {
    state().limit = maxFileSize;
    tf::seam::sys = tf::seam::Sys{open,   close,     pread,     pwrite,     fstat,   stat,
                                  unlink, rename,    link,      fsync,      listdir, chmod,
                                  flock,  queueOpen, queueRead, queueClose, fchmod,  fchown,
                                  stat,   ftruncate, exchange,  map,        unmap,   resident};
  }
  static void uninstall() { tf::seam::sys = tf::seam::kRealSys; }

  // Forgets every file and every descriptor.
  static void clear() {
    state().files.clear();
    state().fds.clear();
  }
  static void put(const std::string &name, const unsigned char *data, std::size_t size) {
    state().files[name] = std::make_shared<Bytes>(data, data + size);
  }
  static void put(const std::string &name, const Bytes &bytes) {
    put(name, bytes.data(), bytes.size());
  }
  // The content of `name`, or null when it does not exist.
  static const Bytes *get(const std::string &name) {
    auto it = state().files.find(name);
    return it == state().files.end() ? nullptr : it->second.get();
  }
  static std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto &entry : state().files) out.push_back(entry.first);
    return out;
  }
  // Descriptors still open: a leak when nothing should be.
  static int openCount() {
    int n = 0;
    for (const auto &fd : state().fds) n += fd.open ? 1 : 0;
    return n;
  }

 private:
  static constexpr int kFirstFd = 3;
  static constexpr int kMaxFds = 64;

  struct Fd {
    bool open = false;
    bool dir = false;
    bool canRead = false;
    bool canWrite = false;
    std::shared_ptr<Bytes> file;
  };
  struct Mapped {
    std::shared_ptr<Bytes> file;
    unsigned char *copy;
    std::size_t length;
  };
  struct State {
    std::map<std::string, std::shared_ptr<Bytes>> files;
    std::vector<Mapped> maps;
    std::vector<Fd> fds;
    std::size_t limit = 0;
  };
  static State &state() {
    static State s;
    return s;
  }

  static Fd *fdOf(int fd) {
    std::size_t i = static_cast<std::size_t>(fd - kFirstFd);
    if (fd < kFirstFd || i >= state().fds.size() || !state().fds[i].open) {
      errno = EBADF;
      return nullptr;
    }
    return &state().fds[i];
  }

  static int newFd(const Fd &fd) {
    auto &fds = state().fds;
    std::size_t i = 0;
    while (i < fds.size() && fds[i].open) ++i;
    if (i >= static_cast<std::size_t>(kMaxFds)) {
      errno = EMFILE;
      return -1;
    }
    if (i == fds.size()) fds.emplace_back();
    fds[i] = fd;
    fds[i].open = true;
    return static_cast<int>(i) + kFirstFd;
  }

  static int open(const char *path, int flags, mode_t) {
    Fd fd;
    if (flags & O_DIRECTORY) {
      fd.dir = true;
      return newFd(fd);
    }
    auto &files = state().files;
    auto it = files.find(path);
    if (it == files.end()) {
      if (!(flags & O_CREAT)) {
        errno = ENOENT;
        return -1;
      }
      it = files.emplace(path, std::make_shared<Bytes>()).first;
    } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
      errno = EEXIST;
      return -1;
    }
    int access = flags & O_ACCMODE;
    fd.canRead = access == O_RDONLY || access == O_RDWR;
    fd.canWrite = access == O_WRONLY || access == O_RDWR;
    if ((flags & O_TRUNC) && fd.canWrite) it->second->clear();
    fd.file = it->second;
    return newFd(fd);
  }

  static int close(int fd) {
    Fd *f = fdOf(fd);
    if (f == nullptr) return -1;
    *f = Fd{};
    return 0;
  }

  static ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
    Fd *f = fdOf(fd);
    if (f == nullptr || f->dir || !f->canRead || offset < 0) {
      errno = EBADF;
      return -1;
    }
    const Bytes &b = *f->file;
    std::size_t at = static_cast<std::size_t>(offset);
    if (at >= b.size()) return 0;
    std::size_t n = std::min(count, b.size() - at);
    std::memcpy(buf, b.data() + at, n);
    return static_cast<ssize_t>(n);
  }

  static ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
    Fd *f = fdOf(fd);
    if (f == nullptr || f->dir || !f->canWrite || offset < 0) {
      errno = EBADF;
      return -1;
    }
    std::size_t at = static_cast<std::size_t>(offset);
    if (at > state().limit || count > state().limit - at) {
      errno = EFBIG;
      return -1;
    }
    if (count == 0) return 0;  // writes nothing, as the system does
    Bytes &b = *f->file;
    if (b.size() < at + count) b.resize(at + count);
    std::memcpy(b.data() + at, buf, count);
    for (const Mapped &m : state().maps)
      if (m.file == f->file && at < m.length)
        std::memcpy(m.copy + at, buf, std::min(count, m.length - at));
    return static_cast<ssize_t>(count);
  }

  // Batches of reads are served one plain read after the other.
  static int queueOpen(unsigned, void **queue) {
    static int token;
    *queue = &token;
    return 0;
  }
  static int queueRead(void *, tf::seam::BatchRead *reads, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      ssize_t got = pread(reads[i].fd, reads[i].buf, reads[i].count, reads[i].offset);
      reads[i].result = got < 0 ? -errno : got;
    }
    return 0;
  }
  static void queueClose(void *) {}

  // The map is a copy: bytes past the end of the file read as zeros.
  static int map(int fd, std::size_t length, const void **addr) {
    Fd *f = fdOf(fd);
    if (f == nullptr || f->dir || !f->canRead || length == 0) {
      errno = f == nullptr ? EBADF : EINVAL;
      return -1;
    }
    auto *copy = static_cast<unsigned char *>(std::calloc(length, 1));
    if (copy == nullptr) {
      errno = ENOMEM;
      return -1;
    }
    std::memcpy(copy, f->file->data(), std::min(length, f->file->size()));
    state().maps.push_back(Mapped{f->file, copy, length});
    *addr = copy;
    return 0;
  }
  static int unmap(const void *addr, std::size_t) {
    auto &maps = state().maps;
    auto it =
        std::find_if(maps.begin(), maps.end(), [addr](const Mapped &m) { return m.copy == addr; });
    if (it == maps.end()) {
      errno = EINVAL;
      return -1;
    }
    std::free(it->copy);
    maps.erase(it);
    return 0;
  }
  static long long resident(const void *, std::size_t length) {
    return static_cast<long long>(length);
  }

  // A file's inode number is its bytes' address: one per file, as long as
  // it lives, whatever names it has.
  static void fill(struct stat *st, std::size_t size, bool dir, const Bytes *file = nullptr) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    st->st_size = static_cast<off_t>(size);
    st->st_nlink = 1;
    st->st_ino = static_cast<ino_t>(reinterpret_cast<std::uintptr_t>(file));
  }

  static int fstat(int fd, struct stat *st) {
    Fd *f = fdOf(fd);
    if (f == nullptr) return -1;
    fill(st, f->dir ? 0 : f->file->size(), f->dir, f->dir ? nullptr : f->file.get());
    return 0;
  }

  // The file named `path`, or null with errno ENOENT.
  static std::shared_ptr<Bytes> fileNamed(const char *path) {
    auto it = state().files.find(path);
    if (it != state().files.end()) return it->second;
    errno = ENOENT;
    return nullptr;
  }

  static int stat(const char *path, struct stat *st) {
    // The working directory, which holds the files without a slash (see
    // listdir), is there as a directory.
    if (std::strcmp(path, ".") == 0) {
      fill(st, 0, true);
      return 0;
    }
    std::shared_ptr<Bytes> file = fileNamed(path);
    if (file == nullptr) return -1;
    fill(st, file->size(), false, file.get());
    return 0;
  }

  static int unlink(const char *path) {
    if (fileNamed(path) == nullptr) return -1;
    state().files.erase(path);
    return 0;
  }

  static int rename(const char *from, const char *to) {
    std::shared_ptr<Bytes> file = fileNamed(from);
    if (file == nullptr) return -1;
    state().files.erase(from);
    state().files[to] = file;
    return 0;
  }

  static int link(const char *from, const char *to) {
    std::shared_ptr<Bytes> file = fileNamed(from);
    if (file == nullptr) return -1;
    if (state().files.count(to) != 0) {
      errno = EEXIST;
      return -1;
    }
    state().files[to] = file;
    return 0;
  }

  static int fsync(int fd) { return fdOf(fd) == nullptr ? -1 : 0; }
  static int exchange(const char *a, const char *b) {
    std::shared_ptr<Bytes> fa = fileNamed(a), fb = fileNamed(b);
    if (fa == nullptr || fb == nullptr) return -1;
    state().files[a] = fb;
    state().files[b] = fa;
    return 0;
  }
  static int fchmod(int fd, mode_t) { return fdOf(fd) == nullptr ? -1 : 0; }
  static int fchown(int fd, uid_t, gid_t) { return fdOf(fd) == nullptr ? -1 : 0; }
  static int ftruncate(int fd, off_t length) {
    Fd *f = fdOf(fd);
    if (f == nullptr || f->dir || !f->canWrite || length < 0) {
      errno = EBADF;
      return -1;
    }
    f->file->resize(static_cast<std::size_t>(length));
    return 0;
  }

  // Lists the files of one directory: "." holds the names without a slash,
  // "d/" (or "d") those that continue "d/" without another slash.  The
  // names are gathered first, so that a visitor may change the files.
  static int listdir(const char *dir, tf::seam::ListVisit visit, void *context) {
    std::string prefix = dir;
    if (prefix == "." || prefix == "./")
      prefix.clear();
    else if (!prefix.empty() && prefix.back() != '/')
      prefix += '/';
    std::vector<std::string> entries;
    for (const auto &file : state().files) {
      const std::string &name = file.first;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      std::string rest = name.substr(prefix.size());
      if (!rest.empty() && rest.find('/') == std::string::npos) entries.push_back(rest);
    }
    for (const std::string &e : entries) visit(e.c_str(), context);
    return 0;
  }

  static int chmod(const char *path, mode_t) { return fileNamed(path) == nullptr ? -1 : 0; }

  // One process: every lock is granted.
  static int flock(int fd, int) { return fdOf(fd) == nullptr ? -1 : 0; }
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_MEMFS_H
