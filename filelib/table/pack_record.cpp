// pack_record.cpp - the record of a pack's renames ("<table>.packing"),
// and finishing a pack that a kill or a power loss stopped among them.
//
// A pack with indexes replaces several files, and no system call renames
// several names at once.  So before its first rename the pack writes down
// every rename it is about to make, forces that record to disk, and only
// then renames; the record goes once the last rename is on disk.  Whoever
// finds a record later (TFDOPEN, TFDPACKFINISH, dbftool) finishes the
// renames it names: every packed copy is complete and on disk before the
// record is written, so going forward is always possible, and the names
// hold the whole old set until the record is in place and the whole new
// set once it is finished.  The memo file is no part of it: a pack leaves
// it as it is.
//
// The record is text, one line each:
//
//   LINE   DESCRIPTION
//   first  kMagic
//   each   "move <dev> <ino> <size> <ctime s> <ctime ns> <old dev> <old ino>
//          <n>:<temporary> <n>:<name>" for one file, the table first: the
//          packed copy's identity, length and status-change time (which no
//          one can set, so a file made later under a reused inode number is
//          told apart), and the identity of the file it replaces (0 0 when
//          there was none); each
//          name with its length in bytes, without its directory (every
//          file is in the record's directory)
//   last   "sum <16 hex digits>": FNV-1a 64 of every byte before this line
//
// It is written under a temporary name, forced to disk, locked (exclusive
// flock, held until it is removed) and then renamed to its name, which
// must not exist; the directory is then forced, and that is the moment
// from which the pack is certain to happen.  A record is trusted only when
// it is a regular file with one name, owned by this user or root, its sum
// right, and every name one the pack itself makes: the table's own name
// first, then other files, each beside a temporary name as TempFile forms
// it with the pack's tags, all bare names in the record's directory.  A
// file is moved only while its name holds the recorded identity, so that
// nobody who may write the directory can use a record to move another file
// into place, and no record, however made, can rename or remove a file of
// another name or directory.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "filelib/core/core.h"
#include "filelib/core/held.h"
#include "filelib/core/seam.h"
#include "filelib/table/table.h"

namespace tf::table {

namespace {

constexpr char kMagic[] = "filelib pack record 1\n";
constexpr char kSuffix[] = ".packing";
constexpr std::size_t kRecordMax = 64 * 1024;
constexpr std::size_t kNameMax = kTempNameMax;

std::uint64_t fnv(const char *p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(p[i]);
    h *= 1099511628211ULL;
  }
  return h;
}

// The directory part of `path` with its slash ("" for none).
std::string directoryOf(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash == nullptr ? std::string() : std::string(path, slash + 1);
}

// A name as the record keeps it: bare, within the record's directory;
// false for a file in another directory, which a record never names.
bool recordedName(const std::string &dir, const char *path, std::string *out) {
  if (directoryOf(path) != dir) return false;
  *out = path + dir.size();
  return true;
}

// The path of a recorded name.
std::string pathOf(const std::string &dir, const std::string &name) { return dir + name; }

bool identityOf(const char *path, held::Identity *id) {
  struct stat st;
  if (seam::sys.lstat(path, &st) != 0) return false;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  return true;
}

// Whether `path` itself is the regular file `id`; a packed copy (`single`)
// has one name, the file it replaces may have more.
bool holds(const std::string &path, const held::Identity &id, bool single = true) {
  struct stat st;
  return id.ino != 0 && seam::sys.lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_nlink == 1 || !single) && st.st_dev == id.dev && st.st_ino == id.ino;
}

// One parsed line of a record.
struct Move {
  held::Identity fresh, old;
  std::uint64_t size = 0, ctimeSec = 0, ctimeNsec = 0;
  std::string temporary, target;  // paths
};

// Reads "<n>:<bytes>" at `*p`.
bool takeName(const char **p, const char *end, std::string *out) {
  char *after = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(*p, &after, 10);
  if (errno != 0 || after == *p || after >= end || *after != ':' || n == 0 || n >= kNameMax)
    return false;
  ++after;
  if (static_cast<std::size_t>(end - after) < n) return false;
  out->assign(after, n);
  if (out->find('\0') != std::string::npos) return false;
  *p = after + n;
  return true;
}

bool takeNumber(const char **p, std::uint64_t *out) {
  char *after = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(*p, &after, 10);
  if (errno != 0 || after == *p || *after != ' ') return false;
  *out = v;
  *p = after + 1;
  return true;
}

// Whether `name` is a bare name of a file: no directory, no "." or "..".
bool bareName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\n') == std::string::npos;
}

// Whether `s` holds decimal digits from `at` up to `end` (at least one).
bool digitsBetween(const std::string &s, std::size_t at, std::size_t end) {
  if (at >= end || end > s.size()) return false;
  for (std::size_t i = at; i < end; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Whether the names of the move `index` (0: the table's) are the pack's
// own: the table's own name first and no other move naming it, each
// temporary name the one TempFile gives a copy of its file for the pack
// ("<table>.pack<pid>-<n>", "<index>.rb<n>"; pack.cpp, rebuild.cpp).
bool ownNames(int index, const std::string &temporary, const std::string &target,
              const std::string &table) {
  if (!bareName(target) || !bareName(temporary) || (target == table) != (index == 0) ||
      temporary.compare(0, target.size(), target) != 0)
    return false;
  const std::string tag = index == 0 ? ".pack" : ".rb";
  const std::size_t at = target.size() + tag.size();
  if (temporary.compare(target.size(), tag.size(), tag) != 0) return false;
  if (index != 0) return digitsBetween(temporary, at, temporary.size());
  const std::size_t dash = temporary.find('-', at);
  return dash != std::string::npos && digitsBetween(temporary, at, dash) &&
         digitsBetween(temporary, dash + 1, temporary.size());
}

// Parses the record's text into `moves`; false when it is not whole.
bool parse(const char *text, std::size_t n, const std::string &dir, const std::string &table,
           Move *moves, int *count) {
  const std::size_t magic = sizeof kMagic - 1;
  if (n < magic || std::memcmp(text, kMagic, magic) != 0) return false;
  const char *sum = nullptr;
  for (std::size_t i = n; i-- > 0;)
    if (i > 0 && text[i - 1] == '\n' && std::strncmp(text + i, "sum ", 4) == 0) {
      sum = text + i;
      break;
    }
  if (sum == nullptr) return false;
  char expected[32];
  std::snprintf(expected, sizeof expected, "sum %016" PRIx64 "\n",
                fnv(text, static_cast<std::size_t>(sum - text)));
  if (static_cast<std::size_t>(text + n - sum) != std::strlen(expected) ||
      std::memcmp(sum, expected, std::strlen(expected)) != 0)
    return false;
  *count = 0;
  for (const char *p = text + magic; p < sum;) {
    if (*count >= TF_PACKALL_MAX + 1 || std::strncmp(p, "move ", 5) != 0) return false;
    p += 5;
    std::uint64_t v[7];
    for (std::uint64_t &x : v)
      if (!takeNumber(&p, &x)) return false;
    std::string temporary, target;
    if (!takeName(&p, sum, &temporary) || p >= sum || *p++ != ' ' || !takeName(&p, sum, &target) ||
        p >= sum || *p++ != '\n' || !ownNames(*count, temporary, target, table))
      return false;
    for (int i = 0; i < *count; ++i)
      if (moves[i].target == pathOf(dir, target)) return false;
    Move &m = moves[(*count)++];
    m.fresh = {static_cast<dev_t>(v[0]), static_cast<ino_t>(v[1])};
    m.size = v[2];
    m.ctimeSec = v[3];
    m.ctimeNsec = v[4];
    m.old = {static_cast<dev_t>(v[5]), static_cast<ino_t>(v[6])};
    m.temporary = pathOf(dir, temporary);
    m.target = pathOf(dir, target);
  }
  return *count > 0;
}

int lockRecord(int fd, int operation) {
  if (seam::shouldFail(seam::kLock)) return TFE_PACKFIN_BUSY;
  long waited = 0;
  for (;;) {
    if (seam::sys.flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return TFE_PACKFIN_READ;
    if (waited >= TfLockWait) return TFE_PACKFIN_BUSY;
    usleep(10000);
    waited += 10;
  }
}

// Whether `st` is the packed copy of `m` as the record found it.
bool untouched(const struct stat &st, const Move &m) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_dev == m.fresh.dev &&
         st.st_ino == m.fresh.ino && static_cast<std::uint64_t>(st.st_size) == m.size &&
         static_cast<std::uint64_t>(st.st_ctim.tv_sec) == m.ctimeSec &&
         static_cast<std::uint64_t>(st.st_ctim.tv_nsec) == m.ctimeNsec;
}

// Whether the packed copy of `m` waits under its temporary name.
bool waiting(const Move &m) {
  struct stat st;
  return seam::sys.lstat(m.temporary.c_str(), &st) == 0 && untouched(st, m);
}

// Whether the packed copy of `m` is in place (a rename changes its
// status-change time, not its identity or length).
bool inPlace(const Move &m) {
  struct stat st;
  return seam::sys.lstat(m.target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_dev == m.fresh.dev && st.st_ino == m.fresh.ino &&
         static_cast<std::uint64_t>(st.st_size) == m.size;
}

// Moves the packed copy of `m` over its file, unless it is there already;
// 0 or a code.
int finishMove(const Move &m) {
  if (waiting(m)) {
    int fd = seam::sys.open(m.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    struct stat st;
    if (fd < 0 || seam::sys.fstat(fd, &st) != 0 || !untouched(st, m)) {
      if (fd >= 0) seam::sys.close(fd);
      noteSystemCause(ESTALE, m.temporary.c_str());
      return TFE_PACKFIN_RENAME;
    }
    // Recorded as this process's own, the copy moves by the checked swap
    // of every rename of the library.
    held::remember(m.temporary.c_str(), fd);
    int rc = TFLRENAME(const_cast<StrP>(m.temporary.c_str()), const_cast<StrP>(m.target.c_str()));
    int why = errno;
    held::forget(m.temporary.c_str());
    held::forgetDescriptor(fd);
    seam::sys.close(fd);
    if (rc != 0) {
      noteSystemCause(why, m.target.c_str());
      return TFE_PACKFIN_RENAME;
    }
    return 0;
  }
  if (!inPlace(m)) {
    noteSystemCause(ENOENT, m.target.c_str());
    return TFE_PACKFIN_GONE;
  }
  // In place; a swap killed before its last step left the old file under
  // the temporary name.
  if (holds(m.temporary, m.old, false)) seam::sys.unlink(m.temporary.c_str());
  return 0;
}

// Whether nothing has moved yet and a packed copy cannot: every name still
// holds its old file, so giving the pack up leaves the whole old set.
bool mayGiveUp(const Move *moves, int count) {
  bool stuck = false;
  for (int i = 0; i < count; ++i) {
    const Move &m = moves[i];
    if (inPlace(m)) return false;
    if (m.old.ino != 0 && !holds(m.target, m.old, false)) return false;
    if (!waiting(m)) stuck = true;
  }
  return stuck;
}

int syncDirectories(const Move *moves, int count) {
  for (int i = 0; i < count; ++i)
    if (TFLSYNCDIR(const_cast<StrP>(moves[i].target.c_str())) != 0) {
      noteSystemCause(errno, moves[i].target.c_str());
      return TFE_PACKFIN_SYNC;
    }
  return 0;
}

}  // namespace

std::string packRecordName(const char *table) { return std::string(table) + kSuffix; }

PackRecord::~PackRecord() {
  if (fd_ >= 0) TFLCLOSE(static_cast<HdlT>(fd_));
}

int PackRecord::write(const char *table, const PackMove *moves, int count) {
  std::string dir = directoryOf(table);
  std::string text = kMagic;
  for (int i = 0; i < count; ++i) {
    struct stat st;
    if (seam::sys.fstat(moves[i].handle, &st) != 0) return fail(TFE_PACKALL_RECORD);
    // A copy whose name no longer holds it (a link renamed over it) could
    // not be moved: the pack stops here, with nothing changed.
    if (!held::nameHolds(moves[i].temporary, held::Identity{st.st_dev, st.st_ino})) {
      noteSystemCause(ESTALE, moves[i].temporary);
      return fail(TFE_PACKALL_RECORD);
    }
    held::Identity old;
    if (moves[i].oldHandle >= 0) {
      struct stat o;
      if (seam::sys.fstat(moves[i].oldHandle, &o) != 0) return fail(TFE_PACKALL_RECORD);
      old = {o.st_dev, o.st_ino};
    } else if (!identityOf(moves[i].target, &old)) {
      old = {};
    }
    // What the record names, recovery must accept: an index in another
    // directory stops the pack here, with nothing changed.
    std::string temporary, target;
    if (!recordedName(dir, moves[i].temporary, &temporary) ||
        !recordedName(dir, moves[i].target, &target) ||
        !ownNames(i, temporary, target, moves[0].target + dir.size()) ||
        std::any_of(moves, moves + i, [&](const PackMove &m) {
          return std::strcmp(m.target, moves[i].target) == 0;
        })) {
      noteSystemCause(EINVAL, moves[i].target);
      return fail(TFE_PACKALL_RECORD);
    }
    char numbers[192];
    std::snprintf(numbers, sizeof numbers, "move %ju %ju %ju %ju %ju %ju %ju ",
                  static_cast<uintmax_t>(st.st_dev), static_cast<uintmax_t>(st.st_ino),
                  static_cast<uintmax_t>(st.st_size), static_cast<uintmax_t>(st.st_ctim.tv_sec),
                  static_cast<uintmax_t>(st.st_ctim.tv_nsec), static_cast<uintmax_t>(old.dev),
                  static_cast<uintmax_t>(old.ino));
    text += numbers + std::to_string(temporary.size()) + ":" + temporary + " " +
            std::to_string(target.size()) + ":" + target + "\n";
  }
  char sum[32];
  std::snprintf(sum, sizeof sum, "sum %016" PRIx64 "\n", fnv(text.data(), text.size()));
  text += sum;
  if (text.size() > kRecordMax) return fail(TFE_PACKALL_RECORD);

  TempFile draft;
  if (!draft.create(table, "record")) return fail(TFE_PACKALL_RECORD);
  auto len = static_cast<LenT>(text.size());
  if (TFLWRITE(draft.handle(), 0, text.data(), len) != len || syncHandle(draft.handle()) != 0)
    return fail(TFE_PACKALL_RECORD);
  if (lockRecord(draft.handle(), LOCK_EX) != 0) return fail(TFE_PACKALL_RECORD);
  // A record already under the name (one nobody has finished) is never
  // replaced; the rename checks that the name holds the draft afterwards.
  std::string name = packRecordName(table);
  struct stat st;
  if (seam::sys.lstat(name.c_str(), &st) == 0 || errno != ENOENT) {
    noteSystemCause(EEXIST, name.c_str());
    return fail(TFE_PACKALL_RECORD);
  }
  if (TFLRENAME(draft.name(), name.data()) != 0) {
    noteSystemCause(errno, name.c_str());
    return fail(TFE_PACKALL_RECORD);
  }
  held::remember(name.c_str(), draft.handle());
  name_ = name;
  draft.keep();  // its name is the record's now
  fd_ = draft.release();
  return 0;
}

int PackRecord::commit(const char *table) {
  if (TFLSYNCDIR(const_cast<StrP>(table)) == 0) return 0;
  // Not certain to be on disk: the pack does not happen.  Should the
  // record reach the disk all the same, its packed copies will be gone and
  // the record is given up (finishPack).
  noteSystemCause(errno, table);
  TFLDELETE(name_.data());
  name_.clear();
  return fail(TFE_PACKALL_RECORD);
}

int PackRecord::remove(const char *table) {
  held::Identity id;
  if (!held::find(name_.c_str(), &id) || !held::nameHolds(name_.c_str(), id) ||
      TFLDELETE(name_.data()) != 0 || TFLSYNCDIR(const_cast<StrP>(table)) != 0)
    return fail(TFE_PACKFIN_SYNC);
  name_.clear();
  return 0;
}

int finishPack(const char *table, int apply, IntT *left) {
  const bool partly = apply == 2;
  int lost = 0;
  std::string firstLost;
  if (left != nullptr) *left = 0;
  std::string name = packRecordName(table);
  struct stat st;
  if (seam::sys.lstat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : fail(TFE_PACKFIN_READ);
  if (seam::shouldFail(seam::kOpen)) return fail(TFE_PACKFIN_READ);
  int fd = seam::sys.open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    noteSystemCause(errno, name.c_str());
    return fail(errno == ELOOP ? TFE_PACKFIN_FOREIGN : TFE_PACKFIN_READ);
  }
  struct Closer {
    int fd;
    ~Closer() { seam::sys.close(fd); }
  } closer{fd};
  if (seam::sys.fstat(fd, &st) != 0) return fail(TFE_PACKFIN_READ);
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || (st.st_uid != geteuid() && st.st_uid != 0)) {
    noteSystemCause(EPERM, name.c_str());
    return fail(TFE_PACKFIN_FOREIGN);
  }
  // The pack that wrote it may still be at work: its lock says so.
  if (int code = lockRecord(fd, apply != 0 ? LOCK_EX : LOCK_SH)) return fail(code);
  held::Identity id{st.st_dev, st.st_ino};
  if (!holds(name, id)) return 0;  // finished and removed meanwhile
  if (static_cast<std::size_t>(st.st_size) > kRecordMax) return fail(TFE_PACKFIN_DAMAGED);
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (seam::shouldFail(seam::kRead) ||
      seam::sys.pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return fail(TFE_PACKFIN_READ);
  Move moves[TF_PACKALL_MAX + 1];
  int count = 0;
  const std::string dir = directoryOf(table);
  if (!parse(text.data(), text.size(), dir, table + dir.size(), moves, &count)) {
    noteSystemCause(EINVAL, name.c_str());
    return fail(TFE_PACKFIN_DAMAGED);
  }
  IntT pending = 0;
  for (int i = 0; i < count; ++i)
    if (!inPlace(moves[i])) ++pending;
  if (left != nullptr) *left = pending;
  if (!apply) return 1;

  if (mayGiveUp(moves, count)) {
    // A packed copy lost before anything moved (its name taken by another
    // file): the old set stays, and so do the copies still whole.
    for (int i = 0; i < count; ++i)
      if (waiting(moves[i])) seam::sys.unlink(moves[i].temporary.c_str());
  } else {
    // With `partly`, a packed copy that is gone (another file put under its
    // name) leaves its file as it is, to be rebuilt; the rest is finished.
    for (int i = 0; i < count; ++i) {
      int code = finishMove(moves[i]);
      if (code == TFE_PACKFIN_GONE && partly) {
        if (lost++ == 0) firstLost = moves[i].target;
        continue;
      }
      if (code != 0) return fail(code);
    }
    if (int code = syncDirectories(moves, count)) return fail(code);
  }
  if (!holds(name, id) || seam::sys.unlink(name.c_str()) != 0 ||
      TFLSYNCDIR(const_cast<StrP>(name.c_str())) != 0)
    return fail(TFE_PACKFIN_SYNC);
  if (lost == 0) return 1;
  if (left != nullptr) *left = lost;
  clearCause();
  noteSystemCause(ENOENT, firstLost.c_str());
  noteCode(TFE_PACKFIN_GONE);
  return 2;
}

}  // namespace tf::table

extern "C" {

IntT TFDPACKFINISH(ChrP name, FlgT apply, IntT *left) {
  tf::clearCause();
  if (left != nullptr) *left = 0;
  if (name == nullptr) return tf::fail(TFE_PACKFIN_READ);
  StrP fixed = TFLFIXF(name, const_cast<StrP>("DBF"));
  if (fixed == nullptr) return tf::fail(TFE_PACKFIN_READ);
  char table[TF_NAME_MAX];
  std::snprintf(table, sizeof table, "%s", fixed);
  StrP found = TFLFINDNAME(table);
  if (found != nullptr) std::snprintf(table, sizeof table, "%s", found);
  if (apply > 2) return tf::fail(TFE_PACKFIN_READ);
  return static_cast<IntT>(tf::table::finishPack(table, apply, left));
}

}  // extern "C"
