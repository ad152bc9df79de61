// names.cpp - file names: applying the default extension (TFLFIXF) and
// finding the file a name denotes on a file system that distinguishes case.
//
// Databases of this kind were made on systems whose names ignore case, so a
// table asked for as "dialbook.DBF" may be stored as "dialbook.dbf" or
// "DIALBOOK.DBF".  A name that does not exist as written resolves to the one
// entry of its directory that equals it ignoring ASCII case; none, or more
// than one, resolves to nothing.  Names are built in fixed buffers, and the
// directory is listed through the fault seam.
#include <errno.h>

#include <cstring>

#include "filelib/core/ascii.h"
#include "filelib/core/core.h"
#include "filelib/core/names.h"
#include "filelib/core/seam.h"

namespace {

// Per thread: the results stay valid until the thread's next call.
thread_local char fixedName[TF_NAME_MAX];
thread_local char foundName[4096];

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Whether a file of exactly this name exists (or cannot be examined).
bool nameExists(const char *name) {
  struct stat st;
  if (tf::seam::shouldFail(tf::seam::kStat)) {
    errno = EIO;
    return false;
  }
  return tf::seam::sys.stat(name, &st) == 0 || errno != ENOENT;
}

// Lists the directory of `name` through the seam and hands `visit` every
// entry equal to its last component ignoring ASCII case.  The directory
// part, kept with its trailing slash so that directory and entry join by
// plain concatenation, is `dirLen` bytes of `name`.  -1 when the name has no
// last component or the directory cannot be read.
int listCaseTwins(const char *name, std::size_t *dirLen,
                  void (*visit)(const char *entry, void *context), void *context) {
  const char *slash = std::strrchr(name, '/');
  const char *base = slash == nullptr ? name : slash + 1;
  if (*base == '\0') return -1;
  *dirLen = static_cast<std::size_t>(base - name);
  char dir[sizeof foundName];
  if (*dirLen == 0) {
    std::strcpy(dir, ".");
  } else {
    std::memcpy(dir, name, *dirLen);
    dir[*dirLen] = '\0';
  }
  struct Filter {
    const char *base;
    void (*visit)(const char *, void *);
    void *context;
  } filter{base, visit, context};
  if (tf::seam::shouldFail(tf::seam::kList)) {
    errno = EIO;
    return -1;
  }
  return tf::seam::sys.listdir(
      dir,
      [](const char *entry, void *c) {
        auto *f = static_cast<Filter *>(c);
        if (tf::asciiEqualIgnoringCase(entry, f->base)) f->visit(entry, f->context);
      },
      &filter);
}

// The twins of a name, counted, and the last one seen.
struct TwinSearch {
  int matches = 0;
  char match[sizeof foundName] = {};
};

void keepTwin(const char *entry, void *context) {
  auto *search = static_cast<TwinSearch *>(context);
  ++search->matches;
  std::size_t n = std::strlen(entry);
  if (n >= sizeof search->match) n = sizeof search->match - 1;
  std::memcpy(search->match, entry, n);
  search->match[n] = '\0';
}

// The twins of a name gathered as NUL-terminated entries one after another
// in a block from ALLOCN that grows as needed.
struct TwinList {
  char *names = nullptr;
  DwdT used = 0;
  DwdT room = 0;
  int count = 0;
  bool noMemory = false;
};

void gatherTwin(const char *entry, void *context) {
  auto *list = static_cast<TwinList *>(context);
  if (list->noMemory) return;
  DwdT n = static_cast<DwdT>(std::strlen(entry) + 1);
  if (list->used + n > list->room) {
    DwdT room = list->room == 0 ? 256 : list->room;
    while (room < list->used + n) room *= 2;
    char *grown = static_cast<char *>(ALLOCN(room));
    if (grown == nullptr) {
      list->noMemory = true;
      return;
    }
    if (list->used > 0) std::memcpy(grown, list->names, list->used);
    FREEN(list->names);
    list->names = grown;
    list->room = room;
  }
  std::memcpy(list->names + list->used, entry, n);
  list->used += n;
  ++list->count;
}

}  // namespace

namespace tf {

int forEachCaseTwin(const char *name, void (*visit)(const char *path, void *context),
                    void *context) {
  if (name == nullptr || std::strlen(name) >= sizeof foundName) return -1;
  std::size_t dirLen = 0;
  TwinList list;
  // Gathered first, so that a visitor may remove what it is given.
  int listed = listCaseTwins(name, &dirLen, gatherTwin, &list);
  if (listed == 0 && list.noMemory) errno = ENOMEM;
  if (listed != 0 || list.noMemory) {
    FREEN(list.names);
    return -1;
  }
  char path[sizeof foundName];
  std::memcpy(path, name, dirLen);
  for (DwdT at = 0; at < list.used;) {
    const char *entry = list.names + at;
    std::size_t n = std::strlen(entry);
    at += static_cast<DwdT>(n + 1);
    if (dirLen + n >= sizeof path) continue;  // no such path can be named
    std::memcpy(path + dirLen, entry, n + 1);
    visit(path, context);
  }
  FREEN(list.names);
  return list.count;
}

const char *resolveName(const char *name) {
  if (name == nullptr || std::strlen(name) >= sizeof foundName) return nullptr;
  if (nameExists(name)) {
    std::strcpy(foundName, name);
    return foundName;
  }
  std::size_t dirLen = 0;
  TwinSearch search;
  if (listCaseTwins(name, &dirLen, keepTwin, &search) != 0) return nullptr;
  if (search.matches != 1) return nullptr;
  std::size_t matchLen = std::strlen(search.match);
  if (dirLen + matchLen >= sizeof foundName) return nullptr;
  std::memcpy(foundName, name, dirLen);
  std::memcpy(foundName + dirLen, search.match, matchLen + 1);
  return foundName;
}

bool applyExtension(const char *name, const char *ext, char *out) {
  std::size_t len = std::strlen(name);
  if (len > TF_NAME_MAX - 1) return false;
  char buf[TF_NAME_MAX];
  std::memcpy(buf, name, len + 1);

  // Pass over a leading run of dots and separators (a relative prefix such
  // as "..\" or "../"); a name made only of them is taken from its start.
  std::size_t start = 0;
  while (start < len && (buf[start] == '.' || isSeparator(buf[start]))) ++start;
  if (start == len) start = 0;

  // Only a dot in the last path component starts an extension.
  std::size_t component = start;
  for (std::size_t i = start; i < len; ++i)
    if (isSeparator(buf[i])) component = i + 1;
  std::size_t keep = len;
  for (std::size_t i = component; i < len; ++i)
    if (buf[i] == '.') keep = i;

  std::size_t extLen = ext == nullptr ? 0 : std::strlen(ext);
  if (keep + 1 + extLen > TF_NAME_MAX - 1) return false;
  buf[keep] = '.';
  if (extLen > 0) std::memcpy(buf + keep + 1, ext, extLen);
  buf[keep + 1 + extLen] = '\0';
  std::memcpy(out, buf, keep + 2 + extLen);
  return true;
}

}  // namespace tf

extern "C" {

StrP TFLFINDNAME(StrP name) { return const_cast<StrP>(tf::resolveName(name)); }

StrP TFLFIXF(StrP name, StrP ext) {
  if (name == nullptr) return nullptr;
  bool fits = std::strlen(name) <= TF_NAME_MAX - 1;
  if (fits && TfForceExts == 0) {
    std::strcpy(fixedName, name);
    return fixedName;
  }
  if (fits && tf::applyExtension(name, ext, fixedName)) return fixedName;
  // The cause names the file; the system's text for ENAMETOOLONG names the
  // limit, which is TF_NAME_MAX - 1 bytes with the extension applied.
  errno = ENAMETOOLONG;
  tf::noteSystemCause(ENAMETOOLONG, name);
  return nullptr;
}

}  // extern "C"
