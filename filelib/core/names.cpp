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

char fixedName[TF_NAME_MAX];
char foundName[4096];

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

// What a directory listing looks for: the entries equal to `base` ignoring
// ASCII case, and the last one seen.
struct TwinSearch {
  const char *base;
  int matches = 0;
  char match[sizeof foundName] = {};
};

void visitEntry(const char *entry, void *context) {
  auto *search = static_cast<TwinSearch *>(context);
  if (!tf::asciiEqualIgnoringCase(entry, search->base)) return;
  ++search->matches;
  std::size_t n = std::strlen(entry);
  if (n >= sizeof search->match) n = sizeof search->match - 1;
  std::memcpy(search->match, entry, n);
  search->match[n] = '\0';
}

}  // namespace

namespace tf {

const char *resolveName(const char *name) {
  if (name == nullptr || std::strlen(name) >= sizeof foundName) return nullptr;
  if (nameExists(name)) {
    std::strcpy(foundName, name);
    return foundName;
  }
  // The directory part keeps its trailing slash, so that directory and
  // entry join by plain concatenation.
  const char *slash = std::strrchr(name, '/');
  const char *base = slash == nullptr ? name : slash + 1;
  if (*base == '\0') return nullptr;
  std::size_t dirLen = static_cast<std::size_t>(base - name);
  char dir[sizeof foundName];
  if (dirLen == 0) {
    std::strcpy(dir, ".");
  } else {
    std::memcpy(dir, name, dirLen);
    dir[dirLen] = '\0';
  }
  TwinSearch search;
  search.base = base;
  if (tf::seam::shouldFail(tf::seam::kList)) {
    errno = EIO;
    return nullptr;
  }
  if (tf::seam::sys.listdir(dir, visitEntry, &search) != 0) return nullptr;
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
  if (name == nullptr || std::strlen(name) > TF_NAME_MAX - 1) return nullptr;
  if (TfForceExts == 0) {
    std::strcpy(fixedName, name);
    return fixedName;
  }
  return tf::applyExtension(name, ext, fixedName) ? fixedName : nullptr;
}

}  // extern "C"
